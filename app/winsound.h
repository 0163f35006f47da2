// Sound start-up: the audio device, the sound effects and the physics' sound hooks.
#pragma once

#include <cstdint>

// Sound wanted (1); cleared when the audio device cannot be opened.
extern int32_t g_soundOn;

// Plugs the physics' collision and breaking sounds into the effect players,
// opens the audio device and loads the sound effects. Without a device the
// program runs silent: no effect is loaded and every voice stays empty.
void initSound();
