// Sound output: one SDL audio device (48 kHz, stereo, signed 16-bit) fed by
// our own mixer, and the soundtrack decoded from MP3 into that mixer.
//
// The device may be missing (no sound card, no audio server): everything here
// then does nothing and the program runs silent.
#pragma once

#include <cstdint>

constexpr int32_t kMixRate = 48000;
constexpr int32_t kMixChannels = 2;

// Starts the audio subsystem and opens the device; false when there is none.
bool openAudioDevice();
bool audioDeviceOpen();
// Stops and closes the device (the soundtrack is closed first).
void closeAudioDevice();

// The soundtrack's command strings:
//   "open <file> type mpegvideo alias <name>"   opens and prepares the file
//   "play <name>"                                starts or resumes playing
//   "close <name>"                               stops and forgets it
// Returns 0 on success and a non-zero code otherwise (a missing file, an
// unknown name, a file that is not MP3); callers may ignore it.
int32_t soundtrackCommand(const char* command);

// True while an opened soundtrack is playing and has samples left.
bool soundtrackPlaying();

// Fills `frames` stereo frames with the current mix. The device's callback
// calls it with the mixer locked; other callers take the lock around it.
void mixAudio(int16_t* out, int32_t frames);
// Keeps the device's callback out while the mixer's state is read or changed.
void lockMixer();
void unlockMixer();
