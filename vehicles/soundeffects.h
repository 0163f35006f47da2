// The game's sound effects: the table of WAV files loaded into voices, the
// players that collisions, breaking, figures and the drivetrain call, the
// music switch, and the software mix that gives a video recording its audio
// (44,100 Hz mono, the same sounds as the speakers get).
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"
#include "platform/audio.h"

#include <cstddef>
#include <cstdint>

// Index of a sound effect: 0 skid, 1..6 the engines' idle and accelerate loops.
typedef int32_t SoundId;

constexpr int32_t kSoundEffectCount = 8;
constexpr int32_t kSoundVoiceCount = 128;
constexpr int32_t kMusicVoiceCount = 4;

struct SoundEffect {
    char name[32];  // file name, zero-terminated; empty = no sound
    float volume;
};

extern SoundEffect g_soundEffects[kSoundEffectCount];
extern Voice g_soundVoices[kSoundVoiceCount];  // indexed by SoundId; 0..7 loaded
extern Voice g_musicVoices[kMusicVoiceCount];  // indexed by music track

// One started sound in the software mix.
struct MixEvent {
    Voice* voice;
    uint32_t position;      // read position in 16-bit units from the start of the data
    uint32_t fraction;      // fractional part of the position (1/2^32 unit)
    uint32_t step;          // whole 16-bit units per output sample
    uint32_t stepFraction;  // fractional part of the step (1/2^32)
    int32_t volume;         // 16.16 fixed point
    uint8_t loop;           // 1 for music, 0 for effects
    uint32_t serial;        // start order, so that the oldest effect can be dropped
};

// Effects kept in the mix at most; a further effect drops the oldest one.
constexpr uint32_t kMaxEffectEvents = 128;

struct SoftwareMixer {
    int32_t outputRate = 44100;
    arcvector<MixEvent> events;
    uint32_t nextSerial = 0;

    // Enters a started sound. A voice without a whole sample enters nothing.
    void addEvent(Voice& voice, float volume, float pitch, uint8_t loop);
    // Mixes every event into `count` samples (zeroed first) and advances them;
    // an event that reaches the end of its sound is dropped.
    void mix(int16_t* out, int32_t count);
};

extern SoftwareMixer g_softwareMixer;
extern arcvector<MixEvent>& g_mixEvents;

extern int32_t g_soundEnabled;  // the players do nothing while 0
extern int32_t g_musicEnabled;  // the music switch starts nothing while 0
extern int32_t g_musicTrack;    // -1 = none
extern float g_musicVolume;

// Bounds of the WAV loader: a file's sample data is cut to this many bytes.
constexpr uint32_t kMaxWavDataBytes = 64u << 20;
constexpr size_t kWavHeaderBytes = 44;

// Results of reading a WAV file; a failure leaves the voice empty and is
// logged with the file name and the code.
enum WavStatus : int32_t {
    kWavCannotOpen = 0,
    kWavBadChannels = 1,
    kWavBadSampleWidth = 2,
    kWavShortHeader = 3,
    kWavBadSampleRate = 4,
    kWavLoaded = -1,
};

// Reads a WAV file image (the 44-byte header, then the samples) into an empty
// voice: at most the bytes after the header, in whole samples (whole frames
// for stereo), under kMaxWavDataBytes.
WavStatus readWavBytes(const uint8_t* bytes, size_t size, Voice& voice);
// Opens `path` and reads it into the voice (emptied first).
WavStatus loadWavFile(const char* path, Voice& voice);

// Loads the table's files into voices 0..7 (relative to the current folder).
void loadSoundEffects();
// Starts effect `id` at volume x its table volume; pitch 0 keeps the voice's
// own rate. Ids outside the table do nothing. Takes lock 7.
void playSoundEffect(SoundId id, float volume, float pitch);
// The same; the position is not used.
void playSoundEffectAt(SoundId id, const vec3& at, float volume, float pitch);
void stopAllSounds();
// Switches the looping music to `track` (-1: none).
void playMusic(int32_t track, float volume);
// At the start of a video recording: keeps only the music in the mix.
void restartRecordingMix();
// The recording's audio: `count` samples at 44,100 Hz mono.
void mixRecordingAudio(int16_t* buffer, int32_t count);
