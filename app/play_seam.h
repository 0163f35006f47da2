// Stand-ins until the per-tick driver, the game rules, the replays and the
// sound output land: what the level load, the network client and the menu
// call of them. Each does the least that keeps the program honest.
#pragma once

#include "core/buffer.h"

#include <cstdint>
#include <string>

// Stand-in: starts play on the loaded level (leaves the start-up mode 2 for
// play, mode 0).
void restartSimulation(uint8_t keepMode);

// Stand-in: the soundtrack stays silent.
void playMusic(int32_t track, int32_t flags);

// Stand-in: a recorded input stream with its header; none is recorded yet, so
// it writes the empty replay (u32 1, 60 header bytes, length 0).
struct Replay {
    uint8_t header[60] = {};
    Buffer events;
    // Stored form: u32 version, 60 header bytes, u32 n, n stream bytes.
    void write(Buffer& out) const;
    // Header zeroed, its word at offset 8 -1, the stream emptied.
    void clear();
    // Fewer than 4 bytes change nothing; the stream takes at most the bytes left.
    void read(Buffer& in);
};
extern Replay g_replay;
extern int32_t g_replayMode;  // 1 while a stored replay plays (the main loop defines it)

// Stand-ins for the driver's globals that the network client and the menu set.
extern uint8_t g_controlKeys[160];  // scan code per control channel (first 32 bytes)
extern std::string g_serverMessage; // last server text, shown with "Ok"
extern int32_t hw_phys_performance; // the start-up physics benchmark's figure
