// What the level code needs from the application above it: starting play
// and showing a status line. The application installs them at start-up;
// without them (tools, tests) a load only leaves its status.
#pragma once

#include <cstdint>
#include <string>

struct LevelHooks {
    // Starts play on the prepared level (leaves the start-up mode).
    void (*restartSimulation)(int32_t mode) = nullptr;
    // Shows a short notice to the user for a number of ticks.
    void (*showStatus)(const char* text, int32_t ticks) = nullptr;
    // Rebuilds the level from an editor command stream (a level of kind 2);
    // returns 0 or the editor's status. Without it such levels are refused.
    int32_t (*replayCommandStream)(const uint8_t* bytes, uint32_t length) = nullptr;
    // Where and why the last replay stopped.
    std::string (*commandStreamError)() = nullptr;
};

extern LevelHooks g_levelHooks;
