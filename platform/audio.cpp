#include "platform/audio.h"

#include <SDL2/SDL.h>
#include <mpg123.h>

#include "core/fatal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A voice's samples as the mixer reads them: whole frames only, shared by all
// copies of the voice.
struct SoundSamples {
    std::vector<int16_t> samples;  // interleaved when stereo
    uint32_t frames = 0;
    uint32_t channels = 1;
};

struct SoundBuffer {
    std::shared_ptr<const SoundSamples> sound;
    uint32_t frequency = 0;  // Hz, within kMinVoiceFrequency..kMaxVoiceFrequency
    int32_t attenuation = 0;
    // The gain moves to its target in a short linear ramp, so that a change
    // of volume never shows as a step in the output.
    float gain = 1.0f;
    float targetGain = 1.0f;
    float gainStep = 0.0f;
    int32_t rampLeft = 0;
    uint64_t position = 0;  // in frames, 32.32 fixed point
    bool playing = false;
    bool looping = false;
    bool fadingOut = false;  // a stopped copy's tail: sounds its last ramp down to silence
};

float g_pitchFactor = 1.0f;
uint32_t g_nextPlayId = 1;

namespace {

SDL_AudioDeviceID g_device = 0;
// Guards the mixer's state against the device's callback and other threads.
std::recursive_mutex g_mixerMutex;
// Every created copy of every voice; the playing ones are mixed.
std::vector<SoundBuffer*> g_buffers;
// A volume change takes 5 ms.
constexpr int32_t kGainRampFrames = kMixRate / 200;
// What stopped copies still sound while they fade out. A copy is free as soon
// as it stops; its tail plays on here, so reusing the copy cuts nothing.
constexpr int32_t kFadingTailCount = 32;
SoundBuffer g_fadingTails[kFadingTailCount];

// The one soundtrack stream: the decoder, the decoded frames in stereo at the
// file's rate, and the position of the next device frame among them. The
// position advances by exactly rate / kMixRate source frames a device frame
// (a whole frame and a remainder counted in 1/kMixRate), so the music keeps
// the file's own clock however it is pulled: in device-sized blocks by the
// speakers or in video-frame blocks by a recording.
constexpr int32_t kSourceFrames = 8192;  // decoded frames held at once

struct Soundtrack {
    mpg123_handle* decoder = nullptr;
    std::string alias;
    bool playing = false;
    bool decoderDone = false;
    int32_t channels = 0;
    int32_t rate = 0;
    // Stereo frames; frame `at` is the one at or before the position, and
    // the frame before it is kept for the interpolation. Made at open, so the
    // audio thread allocates nothing.
    std::vector<int16_t> source;
    int32_t count = 0;
    int32_t at = 1;
    int64_t remainder = 0;  // the position past frame `at`, in 1/kMixRate of a frame
};

Soundtrack g_soundtrack;
bool g_mpg123Ready = false;
// Set while a recording takes the soundtrack frame by frame: the device's
// mix then leaves it out, so that it advances only with the recorded video.
bool g_soundtrackClockedByRecording = false;

void closeSoundtrack(Soundtrack& s)
{
    if (s.decoder) {
        mpg123_close(s.decoder);
        mpg123_delete(s.decoder);
    }
    s = Soundtrack();
}

int32_t openSoundtrack(const std::string& path, const std::string& alias)
{
    if (!g_mpg123Ready) {
        if (mpg123_init() != MPG123_OK) return 1;
        g_mpg123Ready = true;
    }
    Soundtrack s;
    int err = 0;
    s.decoder = mpg123_new(nullptr, &err);
    if (!s.decoder) return 2;
    // Quiet, and gapless: the encoder's delay and padding that the file's
    // header names are cut, so the music starts on time (setting the flags
    // replaces the library's defaults, which hold gapless).
    mpg123_param(s.decoder, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(s.decoder, path.c_str()) != MPG123_OK ||
        mpg123_getformat(s.decoder, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || rate > 192000 ||
        (channels != 1 && channels != 2)) {
        closeSoundtrack(s);
        return 3;
    }
    // Keep the file's rate and channels, in 16-bit samples; the resampling
    // below takes them to the mixer's rate.
    mpg123_format_none(s.decoder);
    if (mpg123_format(s.decoder, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
        closeSoundtrack(s);
        return 4;
    }
    s.channels = channels;
    s.rate = (int32_t)rate;
    // One silent frame before the music: the interpolation's frame before the first.
    s.source.assign((size_t)kSourceFrames * kMixChannels, 0);
    s.count = 1;
    s.at = 1;
    s.alias = alias;
    lockMixer();
    g_soundtrack = s;
    unlockMixer();
    return 0;
}

// Decodes until frame `at` + 2 is held or the file has ended; the frames
// already passed (all but the one before `at`) make room first.
void fillSource(Soundtrack& s)
{
    if (s.decoderDone || s.at + 2 < s.count) return;
    const int32_t keep = s.at - 1;
    if (keep > 0) {
        std::memmove(s.source.data(), s.source.data() + (size_t)keep * kMixChannels,
                     sizeof(int16_t) * (size_t)(s.count - keep) * kMixChannels);
        s.count -= keep;
        s.at -= keep;
    }
    int16_t chunk[4096];
    int emptyReads = 0;
    while (!s.decoderDone && s.at + 2 >= s.count) {
        const int32_t room = kSourceFrames - s.count;
        const size_t want = sizeof(int16_t) * (size_t)std::min<int32_t>(room, (int32_t)(4096 / s.channels)) * s.channels;
        size_t done = 0;
        int rc = mpg123_read(s.decoder, (unsigned char*)chunk, want, &done);
        const int32_t frames = (int32_t)(done / (sizeof(int16_t) * (size_t)s.channels));
        int16_t* to = s.source.data() + (size_t)s.count * kMixChannels;
        for (int32_t f = 0; f < frames; ++f) {
            to[2 * f] = chunk[f * s.channels];
            to[2 * f + 1] = chunk[f * s.channels + s.channels - 1];
        }
        s.count += frames;
        // A stream that keeps yielding nothing is treated as ended, so a
        // damaged file can never hold the audio thread.
        emptyReads = frames > 0 ? 0 : emptyReads + 1;
        if ((rc == MPG123_NEW_FORMAT || rc == MPG123_OK) && emptyReads < 64) continue;
        // End of the file or a damaged stream: play out what was decoded.
        s.decoderDone = true;
    }
}

float interpolate(float p0, float p1, float p2, float p3, float t);

// Takes up to `samples` interleaved samples of the playing soundtrack;
// returns how many it gave.
int pullSoundtrack(Soundtrack& s, int16_t* out, int samples)
{
    if (!s.playing || s.source.empty()) return 0;
    const int frames = samples / kMixChannels;
    auto sample = [&](int32_t frame, int channel) {
        return frame < s.count ? (float)s.source[(size_t)frame * kMixChannels + channel] : 0.0f;
    };
    int given = 0;
    while (given < frames) {
        fillSource(s);
        if (s.at >= s.count) {
            s.playing = false;
            break;
        }
        const float t = (float)((double)s.remainder / (double)kMixRate);
        for (int c = 0; c < kMixChannels; ++c) {
            const float v = s.remainder == 0 ? sample(s.at, c)
                                             : interpolate(sample(s.at - 1, c), sample(s.at, c), sample(s.at + 1, c),
                                                           sample(s.at + 2, c), t);
            const float r = std::nearbyint(v);
            out[given * kMixChannels + c] = (int16_t)(r > 32767.0f ? 32767 : r < -32768.0f ? -32768 : (int32_t)r);
        }
        ++given;
        s.remainder += s.rate;
        s.at += (int32_t)(s.remainder / kMixRate);
        s.remainder %= kMixRate;
    }
    return given * kMixChannels;
}

void audioCallback(void*, Uint8* stream, int len)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    mixAudio((int16_t*)stream, len / (int)(sizeof(int16_t) * kMixChannels));
}

// A sample of the sound at frame `index` (any integer): a looping copy reads
// around its loop, a single play reads silence before its start and past its end.
inline float sampleAt(const SoundSamples& s, int64_t index, uint32_t channel, bool looping)
{
    if (index < 0 || index >= (int64_t)s.frames) {
        if (!looping) return 0.0f;
        index %= (int64_t)s.frames;
        if (index < 0) index += s.frames;
    }
    return (float)s.samples[(size_t)index * s.channels + channel];
}

// Cubic (Catmull-Rom) interpolation at `t` (0..1) between p1 and p2.
float interpolate(float p0, float p1, float p2, float p3, float t)
{
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

// Adds `frames` frames of one playing copy into the stereo mix, resampled from
// its frequency to the device rate.
void mixBuffer(SoundBuffer& b, float* mix, int32_t frames)
{
    const SoundSamples& s = *b.sound;
    const uint64_t length = (uint64_t)s.frames << 32;
    const uint64_t step = ((uint64_t)b.frequency << 32) / (uint64_t)kMixRate;
    for (int32_t i = 0; i < frames; ++i) {
        if (b.position >= length) {
            if (!b.looping) {
                b.playing = b.fadingOut = false;
                return;
            }
            b.position %= length;
        }
        if (b.fadingOut && b.rampLeft == 0) {
            b.fadingOut = false;
            return;
        }
        const int64_t index = (int64_t)(b.position >> 32);
        const float t = (float)(uint32_t)b.position * (1.0f / 4294967296.0f);
        float value[2] = {0.0f, 0.0f};
        for (uint32_t c = 0; c < s.channels; ++c) {
            float p0, p1, p2, p3;
            if (index >= 1 && index + 2 < (int64_t)s.frames) {
                const int16_t* p = &s.samples[(size_t)(index - 1) * s.channels + c];
                p0 = p[0];
                p1 = p[s.channels];
                p2 = p[2 * s.channels];
                p3 = p[3 * s.channels];
            } else {
                p0 = sampleAt(s, index - 1, c, b.looping);
                p1 = sampleAt(s, index, c, b.looping);
                p2 = sampleAt(s, index + 1, c, b.looping);
                p3 = sampleAt(s, index + 2, c, b.looping);
            }
            value[c] = interpolate(p0, p1, p2, p3, t);
        }
        if (s.channels == 1) value[1] = value[0];
        if (b.rampLeft > 0) {
            b.gain = --b.rampLeft == 0 ? b.targetGain : b.gain + b.gainStep;
        }
        mix[2 * i] += value[0] * b.gain;
        mix[2 * i + 1] += value[1] * b.gain;
        b.position += step;
    }
}

float attenuationToGain(int32_t attenuation)
{
    if (attenuation <= kSilentAttenuation) return 0.0f;
    return (float)std::pow(10.0, (double)attenuation / 2000.0);
}

uint32_t frequencyWithin(double hz)
{
    if (!(hz >= (double)kMinVoiceFrequency)) return kMinVoiceFrequency;  // NaN too
    if (hz >= (double)kMaxVoiceFrequency) return kMaxVoiceFrequency;
    return (uint32_t)hz;
}

void setBufferFrequency(SoundBuffer& b, double hz) { b.frequency = frequencyWithin(hz); }

void setBufferVolume(SoundBuffer& b, int32_t attenuation)
{
    if (attenuation < kSilentAttenuation) attenuation = kSilentAttenuation;
    if (attenuation > 0) attenuation = 0;
    b.attenuation = attenuation;
    b.targetGain = attenuationToGain(attenuation);
    if (!b.playing) {
        b.gain = b.targetGain;
        b.rampLeft = 0;
        return;
    }
    b.gainStep = (b.targetGain - b.gain) / (float)kGainRampFrames;
    b.rampLeft = kGainRampFrames;
}

SoundBuffer* addBuffer(std::shared_ptr<const SoundSamples> sound)
{
    SoundBuffer* b = new SoundBuffer();
    b->sound = std::move(sound);
    g_buffers.push_back(b);
    return b;
}

// The first created copy playing under `playId`, copy 0 for -1, or null.
SoundBuffer* findCopy(Voice& voice, int32_t playId)
{
    if (playId == -1) return voice.copyCount > 0 ? voice.copies[0].buffer : nullptr;
    for (int32_t i = 0; i < voice.copyCount; ++i)
        if (voice.copies[i].playId == (uint32_t)playId) return voice.copies[i].buffer;
    return nullptr;
}

std::vector<std::string> splitWords(const char* command)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* c = command; *c; ++c) {
        if (*c == ' ' || *c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

void lockMixer() { g_mixerMutex.lock(); }

void unlockMixer() { g_mixerMutex.unlock(); }

void mixAudio(int16_t* out, int32_t frames)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    // Mixed in blocks on the stack: the audio thread allocates nothing.
    constexpr int32_t kBlockFrames = 1024;
    float mix[kBlockFrames * kMixChannels];
    int16_t music[kBlockFrames * kMixChannels];
    Soundtrack& s = g_soundtrack;
    for (int32_t first = 0; first < frames; first += kBlockFrames) {
        const int32_t n = frames - first < kBlockFrames ? frames - first : kBlockFrames;
        const int32_t samples = n * kMixChannels;
        memset(mix, 0, sizeof(float) * (size_t)samples);
        if (!g_soundtrackClockedByRecording) {
            const int gotSamples = pullSoundtrack(s, music, samples);
            for (int i = 0; i < gotSamples; ++i) mix[i] += (float)music[i];
        }
        for (SoundBuffer* b : g_buffers)
            if (b->playing) mixBuffer(*b, mix, n);
        for (SoundBuffer& tail : g_fadingTails)
            if (tail.fadingOut) mixBuffer(tail, mix, n);
        int16_t* dst = out + (size_t)first * kMixChannels;
        for (int32_t i = 0; i < samples; ++i) {
            const float v = std::nearbyint(mix[i]);
            dst[i] = (int16_t)(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : (int32_t)v);
        }
    }
}

void clockSoundtrackByCaller(bool byCaller)
{
    lockMixer();
    g_soundtrackClockedByRecording = byCaller;
    unlockMixer();
}

void mixSoundtrack(int16_t* out, int32_t frames)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    const int samples = frames > 0 ? frames * kMixChannels : 0;
    int done = 0;
    while (done < samples) {
        const int got = pullSoundtrack(g_soundtrack, out + done, samples - done);
        if (got <= 0) break;
        done += got;
    }
    memset(out + done, 0, sizeof(int16_t) * (size_t)(samples - done));
}

bool openAudioDevice()
{
    if (g_device) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "No sound: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want = {}, have = {};
    want.freq = kMixRate;
    want.format = AUDIO_S16SYS;
    want.channels = kMixChannels;
    want.samples = 1024;
    want.callback = audioCallback;
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_device) {
        fprintf(stderr, "No sound: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(g_device, 0);
    return true;
}

bool audioDeviceOpen() { return g_device != 0; }

void pauseAudioDevice(bool paused)
{
    if (g_device) SDL_PauseAudioDevice(g_device, paused ? 1 : 0);
}

void closeAudioDevice()
{
    if (!g_device) return;
    lockMixer();
    closeSoundtrack(g_soundtrack);
    unlockMixer();
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t soundtrackCommand(const char* command)
{
    std::vector<std::string> w = splitWords(command ? command : "");
    if (w.empty()) return 10;
    if (w[0] == "open") {
        // open <file> [type <kind>] alias <name>
        if (w.size() < 4 || w[w.size() - 2] != "alias") return 11;
        if (!g_soundtrack.alias.empty()) return 12;  // the name is taken
        if (!g_device) return 13;                    // nothing to play it on
        return openSoundtrack(w[1], w.back());
    }
    if (w.size() != 2 || w[1] != g_soundtrack.alias || g_soundtrack.alias.empty()) return 14;
    if (w[0] == "play") {
        lockMixer();
        g_soundtrack.playing = true;
        unlockMixer();
        return 0;
    }
    if (w[0] == "close") {
        lockMixer();
        closeSoundtrack(g_soundtrack);
        unlockMixer();
        return 0;
    }
    return 15;
}

bool soundtrackPlaying()
{
    lockMixer();
    bool playing = g_soundtrack.playing;
    unlockMixer();
    return playing;
}

// ---- Voices -------------------------------------------------------------------

int32_t volumeToAttenuation(float volume)
{
    if (!(volume >= 0.001f)) return -9999;
    const int32_t attenuation = (int32_t)(std::log(volume) * 1442.6951f);  // 1000 x log2
    return attenuation < -9999 ? -9999 : attenuation;
}

int32_t createVoiceCopy(Voice& voice)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    const int32_t n = voice.copyCount;
    if (n >= kVoiceCopyCount) return -1;
    if (n > 0) {
        voice.copies[n].buffer = addBuffer(voice.copies[0].buffer->sound);
        voice.copyCount = n + 1;
        return n;
    }
    // Copy 0 takes the samples: whole frames only, so a stereo voice of odd
    // length never reads past its data.
    auto sound = std::make_shared<SoundSamples>();
    sound->channels = voice.stereo ? 2 : 1;
    sound->frames = voice.data ? voice.dataSize / (2 * sound->channels) : 0;
    if (sound->frames == 0) return -1;
    sound->samples.assign(voice.data, voice.data + (size_t)sound->frames * sound->channels);
    voice.copies[0].buffer = addBuffer(std::move(sound));
    voice.copyCount = 1;
    return 0;
}

int32_t findFreeVoiceCopy(Voice& voice)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    for (int32_t i = 0; i < voice.copyCount; ++i)
        if (!voice.copies[i].buffer->playing) return i;
    if (voice.copyCount >= kVoiceCopyCount) return -1;
    if (createVoiceCopy(voice) < 0) return -1;
    return voice.copyCount - 1;
}

int32_t playVoice(Voice& voice, uint32_t frequency, float volume, uint8_t loop)
{
    const int32_t attenuation = volumeToAttenuation(volume);
    if (voice.dataSize == 0) return -1;
    voice.threeD = 0;
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    const int32_t copy = findFreeVoiceCopy(voice);
    if (copy < 0) return 0;
    ORV_CHECK(copy < voice.copyCount, "winsound", copy, voice.copyCount);
    SoundBuffer& b = *voice.copies[copy].buffer;
    b.position = 0;
    setBufferFrequency(b, (double)((float)(frequency ? frequency : voice.sampleRate) * g_pitchFactor));
    b.playing = false;  // a new play starts at its level, without a ramp
    setBufferVolume(b, attenuation);
    b.looping = (loop & 1) != 0;
    b.playing = true;
    voice.copies[copy].playId = g_nextPlayId;
    return (int32_t)g_nextPlayId++;
}

void setVoiceFrequency(Voice& voice, int32_t playId, float ratio)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    if (SoundBuffer* b = findCopy(voice, playId))
        setBufferFrequency(*b, (double)((float)voice.sampleRate * ratio * g_pitchFactor));
}

void setVoiceVolume(Voice& voice, int32_t playId, float volume)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    if (SoundBuffer* b = findCopy(voice, playId)) setBufferVolume(*b, volumeToAttenuation(volume));
}

void stopVoice(Voice& voice, int32_t playId)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    for (int32_t i = 0; i < voice.copyCount; ++i) {
        if (playId != -1 && voice.copies[i].playId != (uint32_t)playId) continue;
        SoundBuffer& b = *voice.copies[i].buffer;
        if (!b.playing) continue;
        b.playing = false;
        // What the copy still sounds fades out in one ramp, so that a stop
        // does not click. With every tail busy the one nearest its end gives way.
        SoundBuffer* tail = &g_fadingTails[0];
        for (SoundBuffer& t : g_fadingTails) {
            if (!t.fadingOut) {
                tail = &t;
                break;
            }
            if (t.rampLeft < tail->rampLeft) tail = &t;
        }
        *tail = b;
        tail->fadingOut = true;
        tail->gainStep = -b.gain / (float)kGainRampFrames;
        tail->rampLeft = kGainRampFrames;
        tail->targetGain = 0.0f;
    }
}

void releaseVoice(Voice& voice)
{
    {
        std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
        if (voice.copyCount > 0) {
            const SoundSamples* sound = voice.copies[0].buffer->sound.get();
            for (SoundBuffer& tail : g_fadingTails)
                if (tail.sound.get() == sound) tail = SoundBuffer();
        }
        for (int32_t i = 0; i < voice.copyCount; ++i) {
            SoundBuffer* b = voice.copies[i].buffer;
            for (size_t k = 0; k < g_buffers.size(); ++k) {
                if (g_buffers[k] != b) continue;
                g_buffers.erase(g_buffers.begin() + (std::ptrdiff_t)k);
                break;
            }
            delete b;
        }
    }
    std::free(voice.data);
    voice = Voice();
}

bool voiceCopyPlaying(const Voice& voice, int32_t copy)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    return copy >= 0 && copy < voice.copyCount && voice.copies[copy].buffer->playing;
}

uint32_t voiceCopyFrequency(const Voice& voice, int32_t copy)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    return copy >= 0 && copy < voice.copyCount ? voice.copies[copy].buffer->frequency : 0;
}

int32_t voiceCopyAttenuation(const Voice& voice, int32_t copy)
{
    std::lock_guard<std::recursive_mutex> hold(g_mixerMutex);
    return copy >= 0 && copy < voice.copyCount ? voice.copies[copy].buffer->attenuation : kSilentAttenuation;
}
