// Sound start-up: with a device the effects are loaded and the physics' sound
// hooks reach the players; without one the run is silent and says so.
#include "app/winsound.h"

#include "physics/abreak.h"
#include "physics/acollision.h"
#include "platform/audio.h"
#include "sound_test_util.h"
#include "vehicles/soundeffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void emptyAllVoices()
{
    for (Voice& v : g_soundVoices) releaseVoice(v);
    g_mixEvents.clear();
}

}  // namespace

TEST(WinSound, StartsTheDeviceLoadsTheEffectsAndPlugsThePhysics)
{
    closeAudioDevice();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_soundOn = 1;
    g_playSoundEffect = nullptr;
    g_playSoundEffectAt = nullptr;
    // The build's show folder holds the six files; entry 7 names none.
    EXPECT_EQ(runLoggedIn(SHOW_DIR, initSound), " = 0\n");
    EXPECT_EQ(g_soundOn, 1);
    EXPECT_TRUE(audioDeviceOpen());
    for (int i = 0; i < 7; ++i) EXPECT_GT(g_soundVoices[i].dataSize, 0u) << i;

    // The collision and breaking sounds reach the players, which sound only
    // while effects are switched on (as shipped they are off).
    ASSERT_EQ(g_playSoundEffect, &playSoundEffect);
    ASSERT_NE(g_playSoundEffectAt, nullptr);
    EXPECT_EQ(g_soundEnabled, 0);
    g_playSoundEffect(1, 1.0f, 0.0f);
    EXPECT_EQ(g_soundVoices[1].copyCount, 0);
    g_soundEnabled = 1;
    g_playSoundEffect(1, 1.0f, 0.0f);
    g_playSoundEffectAt(2, vec3(0.0f, 0.0f, 0.0f), 1.0f, 0.95f);
    EXPECT_TRUE(voiceCopyPlaying(g_soundVoices[1], 0));
    EXPECT_TRUE(voiceCopyPlaying(g_soundVoices[2], 0));
    EXPECT_EQ(g_mixEvents.size(), 2u);
    g_soundEnabled = 0;
    stopAllSounds();
    emptyAllVoices();
}

TEST(WinSound, WithoutADeviceTheRunIsSilent)
{
    closeAudioDevice();
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    g_soundOn = 1;
    EXPECT_EQ(runLoggedIn(SHOW_DIR, initSound), "Failed to create Directsound device = 0\n");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(g_soundOn, 0);
    EXPECT_FALSE(audioDeviceOpen());
    for (const Voice& v : g_soundVoices) EXPECT_EQ(v.dataSize, 0u);
    g_soundEnabled = 1;
    playSoundEffect(1, 1.0f, 0.0f);
    EXPECT_EQ(playVoice(g_soundVoices[1], 0, 1.0f, 0), -1);
    EXPECT_EQ(g_mixEvents.size(), 0u);
    g_soundEnabled = 0;

    // Sound switched off from the start: nothing is opened or logged.
    EXPECT_EQ(runLoggedIn(SHOW_DIR, initSound), "");
    EXPECT_FALSE(audioDeviceOpen());
    g_soundOn = 1;
}

namespace {

// Strength of `hz` in `n` samples from `from` of a track at `rate` (Goertzel),
// as an amplitude: a full sine of amplitude A gives about A.
double toneStrength(const std::vector<int16_t>& s, size_t from, size_t n, double hz, double rate)
{
    const double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos(w);
    double a = 0.0, b = 0.0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
        const double x = s[i] + c * a - b;
        b = a;
        a = x;
    }
    return 2.0 * std::sqrt(std::max(a * a + b * b - c * a * b, 0.0)) / (double)n;
}

// Where the tone first reaches half of `full` after `from`, to the sample:
// a coarse search in steps of a window's eighth, then sample by sample.
double toneOnsetAt(const std::vector<int16_t>& s, size_t from, double hz, double rate, double full)
{
    const size_t window = (size_t)(rate / 300.0), step = window / 8;
    size_t i = from;
    while (i + window <= s.size() && toneStrength(s, i, window, hz, rate) < 0.5 * full) i += step;
    if (i + window > s.size()) return -1.0;
    size_t fine = i > step ? i - step : 0;
    while (toneStrength(s, fine, window, hz, rate) < 0.5 * full) ++fine;
    return (double)fine + (double)window / 2.0;
}

}  // namespace

// The soundtrack keeps its own clock over a whole show, on the speakers and in
// a recording: two tone bursts 60 s apart in the file are 60 s apart in what
// is mixed, however the mix is pulled. (Each block once gave its share of
// frames rounded down: 52 ppm fast, a video frame after some 320 s.)
TEST(WinSound, TheSoundtrackKeepsItsClockOverAMinute)
{
    if (std::system("command -v lame > /dev/null") != 0) GTEST_SKIP() << "lame is needed";
    closeAudioDevice();
    openPausedAudio();
    // 64 s of silence at 44.1 kHz with a 1 kHz burst at 1 s and another at 61 s.
    constexpr double kHz = 1000.0, kLevel = 12000.0, kApart = 60.0;
    const std::string raw = "drift_soundtrack.raw", mp3 = "drift_soundtrack.mp3";
    {
        std::vector<int16_t> track(44100 * 64, 0);
        for (double start : {1.0, 1.0 + kApart})
            for (size_t i = (size_t)(start * 44100); i < (size_t)((start + 0.5) * 44100); ++i)
                track[i] = (int16_t)std::lround(kLevel * std::sin(2.0 * M_PI * kHz * (double)i / 44100.0));
        FILE* f = fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(track.data(), 2, track.size(), f);
        fclose(f);
    }
    ASSERT_EQ(std::system(("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 128 " + raw + " " +
                           mp3 + " 2>/dev/null")
                              .c_str()),
              0);

    struct Case {
        const char* path;
        bool recording;
        int32_t block;  // samples (recording, 44.1 kHz mono) or frames (speakers, 48 kHz) a pull
    };
    const Case cases[] = {
        {"recording at 60 frames/s", true, 735},
        {"recording at 30 frames/s", true, 1470},
        {"speakers in the device's blocks", false, 1024},
        {"speakers in odd blocks", false, 997},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(soundtrackCommand(("open " + mp3 + " type mpegvideo alias song1").c_str()), 0) << c.path;
        ASSERT_EQ(soundtrackCommand("play song1"), 0);
        const double rate = c.recording ? 44100.0 : (double)kMixRate;
        const size_t total = (size_t)(63.0 * rate);
        std::vector<int16_t> left(total);
        if (c.recording) {
            restartRecordingSound();
            recordingSoundRuns(true);
            for (size_t at = 0; at < total; at += (size_t)c.block) {
                const int32_t n = (int32_t)std::min<size_t>((size_t)c.block, total - at);
                std::memset(left.data() + at, 0, sizeof(int16_t) * (size_t)n);
                mixRecordingSound(left.data() + at, n);
            }
            recordingSoundRuns(false);
        } else {
            std::vector<int16_t> block((size_t)c.block * kMixChannels);
            for (size_t at = 0; at < total; at += (size_t)c.block) {
                const int32_t n = (int32_t)std::min<size_t>((size_t)c.block, total - at);
                lockMixer();
                mixAudio(block.data(), n);
                unlockMixer();
                for (int32_t k = 0; k < n; ++k) left[at + (size_t)k] = block[(size_t)k * kMixChannels];
            }
        }
        soundtrackCommand("close song1");
        const double full = toneStrength(left, (size_t)(1.2 * rate), (size_t)(0.2 * rate), kHz, rate);
        ASSERT_NEAR(full, kLevel, kLevel * 0.1) << c.path;
        const double first = toneOnsetAt(left, 0, kHz, rate, full);
        const double second = toneOnsetAt(left, (size_t)(first + 2.0 * rate), kHz, rate, full);
        ASSERT_GT(first, 0.0) << c.path;
        ASSERT_GT(second, 0.0) << c.path;
        // The first burst where the file has it (the encoder's delay is cut),
        // and the second 60 s later to 2 ppm (0.1 ms, against 52 ppm).
        EXPECT_NEAR(first / rate, 1.0, 0.002) << c.path;
        const double ppm = ((second - first) / (kApart * rate) - 1.0) * 1e6;
        EXPECT_NEAR(ppm, 0.0, 2.0) << c.path << ": " << (second - first) << " samples apart";
    }
    remove(raw.c_str());
    remove(mp3.c_str());
    closeAudioDevice();
}
