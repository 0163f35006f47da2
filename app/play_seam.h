// Stand-ins until the sound output and the game-server client land: what
// publishing calls of them. Each does the least that keeps the program honest.
#pragma once

#include "core/buffer.h"

#include <cstdint>

// Stand-in: the client before its handshake refuses every command (0).
int32_t sendCommand(int32_t command, Buffer& payload);

// Stand-in: the soundtrack stays silent.
void playMusic(int32_t track, int32_t flags);
