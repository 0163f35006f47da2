// Sound start-up: the audio device, the sound effects and the physics' sound hooks.
#pragma once

#include <cstdint>

// Sound wanted (1); cleared when the audio device cannot be opened.
extern int32_t g_soundOn;

// Plugs the physics' collision and breaking sounds into the effect players,
// opens the audio device and loads the sound effects. Without a device the
// program runs silent: no effect is loaded and every voice stays empty.
void initSound();

// The sound of a video recording: the recording mix of the effects and the
// soundtrack the speakers would play, `count` mono samples at 44.1 kHz. While
// frames go into a recording the soundtrack is taken from the speakers and
// advanced by the recorded frames alone, so that it stays with the video.
void mixRecordingSound(int16_t* buffer, int32_t count);
// Hooks of the renderer: a recording starts (the mix keeps only the music)
// and frames start or stop going into it.
void restartRecordingSound();
void recordingSoundRuns(bool runs);
// Installs the three hooks above into the renderer.
void installRecordingSound();
