// Sound output: one SDL audio device (48 kHz, stereo, signed 16-bit) fed by
// our own mixer: the soundtrack decoded from MP3, and the voices (sounds held
// in memory, each played as up to 16 copies at once).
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
// Holds the device's callback off (true) or lets it run again; the mix then
// advances only when mixAudio is called.
void pauseAudioDevice(bool paused);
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

// While `byCaller` is set the device's mix leaves the soundtrack out and it
// advances only through mixSoundtrack: a video recording takes it frame by
// frame, so music and picture stay together however slowly frames are made.
void clockSoundtrackByCaller(bool byCaller);
// Fills `frames` stereo frames with the soundtrack alone (silence past its
// end or when none plays) and advances it by that much.
void mixSoundtrack(int16_t* out, int32_t frames);

// Fills `frames` stereo frames with the current mix (soundtrack and every
// playing voice copy). The device's callback
// calls it with the mixer locked; other callers take the lock around it.
void mixAudio(int16_t* out, int32_t frames);
// Keeps the device's callback out while the mixer's state is read or changed.
// Re-entrant; works with or without an open device.
void lockMixer();
void unlockMixer();

// ---- Voices -------------------------------------------------------------------

constexpr int32_t kVoiceCopyCount = 16;
// The device's frequency range; every frequency set is held within it.
constexpr uint32_t kMinVoiceFrequency = 100;
constexpr uint32_t kMaxVoiceFrequency = 200000;
// Attenuation in hundredths of a decibel: 0 is full level, -10000 silence.
constexpr int32_t kSilentAttenuation = -10000;

// One playing position on a sound's samples (a device sound buffer). Made and
// mixed here; callers only hold it through their voice.
struct SoundBuffer;

struct VoiceCopy {
    SoundBuffer* buffer = nullptr;  // null while not created
    uint32_t playId = 0;            // the id of the last play started on it
};

// A sound held as 16-bit PCM in memory (mono, or interleaved stereo), played
// through up to 16 copies that share its samples.
struct Voice {
    VoiceCopy copies[kVoiceCopyCount];
    int32_t copyCount = 0;  // copy 0 holds the samples, the others share them
    uint32_t sampleRate = 0;
    uint32_t dataSize = 0;    // bytes of sample data; 0 = the voice has no sound
    int16_t* data = nullptr;  // owned by the voice (std::malloc)
    uint8_t stereo = 0;
    uint8_t threeD = 0;  // kept from the sound files' records; cleared by a play
};

extern float g_pitchFactor;     // factor on every frequency set (1.0)
extern uint32_t g_nextPlayId;  // the next play id to hand out (from 1)

// Makes copy 0 from the voice's data, or a further copy sharing copy 0's
// samples. Returns the new copy's index, -1 when 16 exist or there is no data.
int32_t createVoiceCopy(Voice& voice);
// The first copy not playing; a new copy when all play and fewer than 16
// exist; -1 otherwise.
int32_t findFreeVoiceCopy(Voice& voice);
// Starts the voice at `frequency` Hz (0 = its own rate) times g_pitchFactor,
// at linear `volume`, looping when bit 0 of `loop` is set. Returns the play
// id, -1 when the voice has no data, 0 when no copy is free.
int32_t playVoice(Voice& voice, uint32_t frequency, float volume, uint8_t loop);
// Frequency of the first copy playing under `playId` (-1: copy 0) :=
// rate x ratio x g_pitchFactor. No matching copy: nothing happens.
void setVoiceFrequency(Voice& voice, int32_t playId, float ratio);
// Volume of the first copy under `playId` (-1: copy 0); the change is ramped
// over a few milliseconds so that per-tick changes do not crackle.
void setVoiceVolume(Voice& voice, int32_t playId, float volume);
// Stops every copy playing under `playId`; -1 stops them all.
void stopVoice(Voice& voice, int32_t playId);
// Linear volume to attenuation: 1000 x log2(volume), at least -9999; volumes
// below 0.001 (and NaN) give -9999.
int32_t volumeToAttenuation(float volume);
// Stops and frees the voice's copies and its data; the voice is empty again.
void releaseVoice(Voice& voice);

// What a copy is doing, for callers that watch their plays (and tests).
bool voiceCopyPlaying(const Voice& voice, int32_t copy);
uint32_t voiceCopyFrequency(const Voice& voice, int32_t copy);
int32_t voiceCopyAttenuation(const Voice& voice, int32_t copy);
