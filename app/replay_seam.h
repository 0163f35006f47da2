// Stand-ins for names the per-tick driver and the replay record define
// (Replay, g_replay, g_controlKeys, g_serverMessage,
// hw_phys_performance, restartSimulation). The network client and the menu use them; when the
// driver lands this file goes and its names come from there.
#pragma once

#include "core/buffer.h"

#include <cstdint>
#include <string>

// A recorded input-event stream with its 60-byte header.
struct Replay {
    Buffer stream;
    uint8_t header[60] = {};

    // Header zeroed, its word at offset 8 -1, the stream emptied.
    void clear();
    // Stored form: u32 version, 60 header bytes, u32 n, n stream bytes. Fewer
    // than 4 bytes change nothing; the stream takes at most the bytes left.
    void read(Buffer& in);
    void write(Buffer& out) const;
};

extern Replay g_replay;
extern int32_t g_replayMode;  // 1 while a stored replay plays (the main loop defines it)
extern uint8_t g_controlKeys[160];  // scan code per control channel (first 32 bytes)
extern std::string g_serverMessage; // last server text, shown with "Ok"
extern int32_t hw_phys_performance; // the start-up physics benchmark's figure

// Restarts the loaded level (the start-up load and the editor call it).
void restartSimulation(uint8_t keepMode);
