// Stand-ins until the per-tick driver, the game rules, the replays and the
// game-server client land: what the level load and
// publishing call of them. Each does the least that keeps the program honest.
#pragma once

#include "core/buffer.h"

#include <cstdint>

// Stand-in: starts play on the loaded level (leaves the start-up mode 2 for
// play, mode 0).
void restartSimulation(uint8_t keepMode);

// Stand-in: the client before its handshake refuses every command (0).
int32_t sendCommand(int32_t command, Buffer& payload);

// Stand-in: the first word of the physics fingerprint, which the start-up
// benchmark computes.
extern uint32_t g_physicsFingerprintWord;

// Stand-in: a recorded input stream with its header; none is recorded yet, so
// it writes the empty replay (u32 1, 60 header bytes, length 0).
struct Replay {
    uint8_t header[60] = {};
    Buffer events;
    void write(Buffer& out) const;
};
extern Replay g_replay;
