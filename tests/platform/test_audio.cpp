#include "platform/audio.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A mono 44.1 kHz MP3 of a 440 Hz tone, made with the lame encoder.
std::string makeToneMp3(const char* dir, double seconds)
{
    std::string raw = std::string(dir) + "/tone.raw";
    std::string mp3 = std::string(dir) + "/tone.mp3";
    FILE* f = fopen(raw.c_str(), "wb");
    if (!f) return "";
    const int rate = 44100;
    for (int i = 0; i < (int)(rate * seconds); ++i) {
        int16_t s = (int16_t)(12000.0 * sin(2.0 * M_PI * 440.0 * i / rate));
        fwrite(&s, 2, 1, f);
    }
    fclose(f);
    std::string cmd = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m -b 96 " + raw + " " + mp3 + " 2>/dev/null";
    if (system(cmd.c_str()) != 0) return "";
    return mp3;
}

class Audio : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(openAudioDevice()) << SDL_GetError();
        // The device's own thread would mix (and use up) sound between the
        // test's steps, more of it the slower the build: only the test mixes.
        pauseAudioDevice(true);
    }
    void TearDown() override { soundtrackCommand("close song1"); }
};

// Mixes `frames` frames with the device's callback held off.
std::vector<int16_t> mixFrames(int32_t frames)
{
    std::vector<int16_t> out((size_t)frames * kMixChannels);
    lockMixer();
    mixAudio(out.data(), frames);
    unlockMixer();
    return out;
}

}  // namespace

TEST_F(Audio, MissingOrBadFilesGiveASilentRun)
{
    EXPECT_NE(soundtrackCommand("open no_such_file.mp3 type mpegvideo alias song1"), 0);
    EXPECT_NE(soundtrackCommand("play song1"), 0);
    EXPECT_FALSE(soundtrackPlaying());

    char dir[] = "/tmp/orv_audioXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string junk = std::string(dir) + "/junk.mp3";
    FILE* f = fopen(junk.c_str(), "wb");
    for (int i = 0; i < 5000; ++i) fputc((i * 7919) & 0xFF, f);
    fclose(f);
    std::string cmd = "open " + junk + " type mpegvideo alias song1";
    if (soundtrackCommand(cmd.c_str()) == 0) {
        // Some bytes may pass for a frame header; whatever decodes, it must end.
        EXPECT_EQ(soundtrackCommand("play song1"), 0);
        for (int i = 0; i < 50 && soundtrackPlaying(); ++i) mixFrames(4800);
        EXPECT_FALSE(soundtrackPlaying());
    }
    for (int16_t s : mixFrames(256)) EXPECT_EQ(s, 0);
    unlink(junk.c_str());
    rmdir(dir);
}

TEST_F(Audio, CommandStringsAreChecked)
{
    EXPECT_NE(soundtrackCommand(""), 0);
    EXPECT_NE(soundtrackCommand("open"), 0);
    EXPECT_NE(soundtrackCommand("open x.mp3 type mpegvideo"), 0);
    EXPECT_NE(soundtrackCommand("play"), 0);
    EXPECT_NE(soundtrackCommand("close nothing"), 0);
    EXPECT_NE(soundtrackCommand("stop song1"), 0);
    EXPECT_NE(soundtrackCommand(nullptr), 0);
}

TEST_F(Audio, SoundtrackPlaysAt48kStereoUntilClosed)
{
    char dir[] = "/tmp/orv_audioXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string mp3 = makeToneMp3(dir, 6.0);
    if (mp3.empty()) GTEST_SKIP() << "the lame encoder is not installed";

    std::string open = "open " + mp3 + " type mpegvideo alias song1";
    ASSERT_EQ(soundtrackCommand(open.c_str()), 0);
    EXPECT_NE(soundtrackCommand(open.c_str()), 0);  // the name is taken
    // Opened but not playing: silence.
    for (int16_t s : mixFrames(1024)) EXPECT_EQ(s, 0);

    ASSERT_EQ(soundtrackCommand("play song1"), 0);
    EXPECT_TRUE(soundtrackPlaying());
    mixFrames(4800);  // past the encoder's start-up delay
    std::vector<int16_t> second = mixFrames(kMixRate);
    // Both channels carry the mono tone; a 440 Hz tone resampled to 48 kHz
    // crosses zero upwards 440 times in a second of output.
    int crossings = 0, peak = 0;
    for (int32_t i = 1; i < kMixRate; ++i) {
        int16_t l = second[(size_t)i * 2], prev = second[(size_t)(i - 1) * 2];
        EXPECT_EQ(l, second[(size_t)i * 2 + 1]);
        if (prev < 0 && l >= 0) ++crossings;
        peak = std::max(peak, std::abs((int)l));
    }
    EXPECT_NEAR(crossings, 440, 3);
    EXPECT_GT(peak, 9000);
    EXPECT_LT(peak, 15000);

    ASSERT_EQ(soundtrackCommand("close song1"), 0);
    EXPECT_FALSE(soundtrackPlaying());
    for (int16_t s : mixFrames(1024)) EXPECT_EQ(s, 0);
    // The name is free again.
    EXPECT_EQ(soundtrackCommand(open.c_str()), 0);
    EXPECT_EQ(soundtrackCommand("close song1"), 0);

    unlink(mp3.c_str());
    unlink((std::string(dir) + "/tone.raw").c_str());
    rmdir(dir);
}

TEST_F(Audio, SoundtrackStopsAtItsEnd)
{
    char dir[] = "/tmp/orv_audioXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string mp3 = makeToneMp3(dir, 0.5);
    if (mp3.empty()) GTEST_SKIP() << "the lame encoder is not installed";
    std::string open = "open " + mp3 + " type mpegvideo alias song1";
    ASSERT_EQ(soundtrackCommand(open.c_str()), 0);
    ASSERT_EQ(soundtrackCommand("play song1"), 0);
    std::vector<int16_t> all = mixFrames(kMixRate);  // two seconds' worth of room for half a second
    EXPECT_FALSE(soundtrackPlaying());
    int32_t lastSound = 0;
    for (int32_t i = 0; i < kMixRate; ++i)
        if (all[(size_t)i * 2] != 0) lastSound = i;
    // About half a second at 48 kHz, plus the encoder's padding.
    EXPECT_GT(lastSound, 22000);
    EXPECT_LT(lastSound, 28000);
    unlink(mp3.c_str());
    unlink((std::string(dir) + "/tone.raw").c_str());
    rmdir(dir);
}
