// Sound start-up: the audio device and the sound effects.
#pragma once

// Opens the audio device and loads the sound effects; without a device the
// program runs silent.
void initSound();
