// What the physics needs from the application shell and the editor, reached
// through function pointers so that the physics library does not depend on
// app/ or editor/. The shell plugs them at start-up; every hook may stay null,
// and the physics then does the plain thing noted beside it.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct PhysicsHooks {
    // Runs job(argument) on up to count - 1 pool workers and on the caller and
    // returns when all have finished (the shell's runOnWorkers with noWait
    // off). Null: the job runs once on the calling thread. Only used while the
    // world's threading switch is on, which nothing in the system turns on.
    void (*runOnWorkers)(void (*job)(void* argument), void* argument, int32_t count) = nullptr;
    // Sets the calling thread's floating-point mode before simulation work.
    void (*setFpuPrecision)() = nullptr;
    // Receives the step's timing and checksum lines (the per-step debug text).
    void (*appendDebugText)(const char* text) = nullptr;
    // The application mode (2 start-up, 0 play, 1 editor) and the editor's
    // sub-mode. Null reads as play mode and sub-mode 0.
    const int32_t* appMode = nullptr;
    const uint32_t* editorSubmode = nullptr;
    // Seam for the editor: ray-tests the level's helper poses after the objects
    // when the application is not in play mode.
    void (*pickHelperPoses)(RayHit& hit) = nullptr;
};

extern PhysicsHooks g_physicsHooks;

// Reads of the hooks above with their defaults.
int32_t physicsAppMode();
uint32_t physicsEditorSubmode();
void physicsDebugText(const char* text);
