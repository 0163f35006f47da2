#include "platform/audio.h"

#include <SDL2/SDL.h>
#include <mpg123.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

SDL_AudioDeviceID g_device = 0;

// The one soundtrack stream: the decoder and a converter from the file's own
// rate and channel count to the mixer's.
struct Soundtrack {
    mpg123_handle* decoder = nullptr;
    SDL_AudioStream* converter = nullptr;
    std::string alias;
    bool playing = false;
    bool decoderDone = false;
};

Soundtrack g_soundtrack;
bool g_mpg123Ready = false;

void closeSoundtrack(Soundtrack& s)
{
    if (s.decoder) {
        mpg123_close(s.decoder);
        mpg123_delete(s.decoder);
    }
    if (s.converter) SDL_FreeAudioStream(s.converter);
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
    mpg123_param(s.decoder, MPG123_FLAGS, MPG123_QUIET, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_open(s.decoder, path.c_str()) != MPG123_OK ||
        mpg123_getformat(s.decoder, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 ||
        (channels != 1 && channels != 2)) {
        closeSoundtrack(s);
        return 3;
    }
    // Keep the file's rate and channels, in 16-bit samples; the converter
    // takes them to the mixer's format.
    mpg123_format_none(s.decoder);
    if (mpg123_format(s.decoder, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK) {
        closeSoundtrack(s);
        return 4;
    }
    s.converter = SDL_NewAudioStream(AUDIO_S16SYS, (Uint8)channels, (int)rate, AUDIO_S16SYS, kMixChannels, kMixRate);
    if (!s.converter) {
        closeSoundtrack(s);
        return 5;
    }
    s.alias = alias;
    lockMixer();
    g_soundtrack = s;
    unlockMixer();
    return 0;
}

// Decodes until the converter holds `bytes` bytes or the file has ended.
void fillConverter(Soundtrack& s, int bytes)
{
    unsigned char chunk[8192];
    int emptyReads = 0;
    while (!s.decoderDone && SDL_AudioStreamAvailable(s.converter) < bytes) {
        size_t done = 0;
        int rc = mpg123_read(s.decoder, chunk, sizeof chunk, &done);
        if (done > 0) SDL_AudioStreamPut(s.converter, chunk, (int)done);
        // A stream that keeps yielding nothing is treated as ended, so a
        // damaged file can never hold the audio thread.
        emptyReads = done > 0 ? 0 : emptyReads + 1;
        if ((rc == MPG123_NEW_FORMAT || rc == MPG123_OK) && emptyReads < 64) continue;
        // End of the file or a damaged stream: play out what was decoded.
        s.decoderDone = true;
        SDL_AudioStreamFlush(s.converter);
    }
}

void audioCallback(void*, Uint8* stream, int len)
{
    mixAudio((int16_t*)stream, len / (int)(sizeof(int16_t) * kMixChannels));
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

void lockMixer()
{
    if (g_device) SDL_LockAudioDevice(g_device);
}

void unlockMixer()
{
    if (g_device) SDL_UnlockAudioDevice(g_device);
}

void mixAudio(int16_t* out, int32_t frames)
{
    // Mixed in blocks on the stack: the audio thread allocates nothing.
    constexpr int32_t kBlockFrames = 1024;
    int32_t mix[kBlockFrames * kMixChannels];
    int16_t music[kBlockFrames * kMixChannels];
    Soundtrack& s = g_soundtrack;
    for (int32_t first = 0; first < frames; first += kBlockFrames) {
        const int32_t n = frames - first < kBlockFrames ? frames - first : kBlockFrames;
        const int32_t samples = n * kMixChannels;
        memset(mix, 0, sizeof(int32_t) * (size_t)samples);
        if (s.playing && s.converter) {
            const int bytes = samples * (int)sizeof(int16_t);
            fillConverter(s, bytes);
            const int got = SDL_AudioStreamGet(s.converter, music, bytes);
            const int gotSamples = got > 0 ? got / (int)sizeof(int16_t) : 0;
            for (int i = 0; i < gotSamples; ++i) mix[i] += music[i];
            if (s.decoderDone && SDL_AudioStreamAvailable(s.converter) == 0) s.playing = false;
        }
        int16_t* dst = out + (size_t)first * kMixChannels;
        for (int32_t i = 0; i < samples; ++i) {
            const int32_t v = mix[i];
            dst[i] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
    }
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
