// Stand-ins until the game-server client lands: what publishing calls of it.
// Each does the least that keeps the program honest.
#pragma once

#include "core/buffer.h"

#include <cstdint>

// Stand-in: the client before its handshake refuses every command (0).
int32_t sendCommand(int32_t command, Buffer& payload);
