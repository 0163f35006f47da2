// The sound effects: the WAV loader, the players and the recording mix, and the
// show's engine and skid loops as the mixer plays them.
#include "vehicles/soundeffects.h"

#include "sound_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void setVoice(Voice& voice, uint32_t rate, const std::vector<int16_t>& samples, bool stereo = false)
{
    releaseVoice(voice);
    voice.data = (int16_t*)std::malloc(samples.size() * 2 + 1);
    std::copy(samples.begin(), samples.end(), voice.data);
    voice.dataSize = (uint32_t)samples.size() * 2;
    voice.sampleRate = rate;
    voice.stereo = stereo;
}

// A WAV image: the 44-byte header with the given fields, then `data`.
std::vector<uint8_t> wavImage(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataSizeField,
                              const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> b(44 + data.size(), 0);
    auto put16 = [&](size_t at, uint16_t v) {
        b[at] = (uint8_t)v;
        b[at + 1] = (uint8_t)(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, (uint16_t)v);
        put16(at + 2, (uint16_t)(v >> 16));
    };
    std::memcpy(&b[0], "RIFF", 4);
    put32(4, (uint32_t)(36 + data.size()));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * bits / 8);
    put16(32, (uint16_t)(channels * bits / 8));
    put16(34, bits);
    std::memcpy(&b[36], "data", 4);
    put32(40, dataSizeField);
    std::copy(data.begin(), data.end(), b.begin() + 44);
    return b;
}

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> b;
    for (int16_t s : samples) {
        b.push_back((uint8_t)s);
        b.push_back((uint8_t)((uint16_t)s >> 8));
    }
    return b;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class SoundEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        openPausedAudio();
        g_soundEnabled = 1;
        g_musicEnabled = 0;
        g_pitchFactor = 1.0f;
    }
    void TearDown() override
    {
        pauseAudioDevice(false);
        playMusic(-1, 0.0f);
        g_soundEnabled = 0;
        g_musicEnabled = 0;
        g_pitchFactor = 1.0f;
        g_mixEvents.clear();
        for (Voice& v : g_soundVoices) releaseVoice(v);
        for (Voice& v : g_musicVoices) releaseVoice(v);
    }
};

}  // namespace

TEST_F(SoundEffects, RecordingMixIsThePartsSum)
{
    // Effect 1 at 44.1 kHz: one sample per output sample. Effect 2 at 22.05 kHz:
    // every sample twice, whatever pitch the speakers play it at.
    setVoice(g_soundVoices[1], 44100, {1000, -2000, 32767, -32768, 7, -7});
    setVoice(g_soundVoices[2], 22050, {30000, -30000, 101});
    playSoundEffect(1, 0.3f, 0.0f);  // volume 0.3 x 65536 = 19660 (16.16)
    playSoundEffect(2, 1.0f, 2.0f);
    ASSERT_EQ(g_mixEvents.size(), 2u);
    EXPECT_EQ(g_mixEvents[0].volume, 19660);
    EXPECT_EQ(g_mixEvents[1].step, 0u);
    EXPECT_EQ(g_mixEvents[1].stepFraction, 0x80000000u);
    // The speakers got twice the frequency, the mix did not.
    EXPECT_EQ(voiceCopyFrequency(g_soundVoices[2], 0), 44100u);
    EXPECT_EQ(voiceCopyAttenuation(g_soundVoices[1], 0), volumeToAttenuation(0.3f));

    std::vector<int16_t> out(8, 12345);
    mixRecordingAudio(out.data(), 8);
    // sample x 19660 / 65536 toward zero, plus effect 2, held within +-32767.
    const std::vector<int16_t> expect = {
        (int16_t)(299 + 30000),    // 1000 -> 299
        (int16_t)(-599 + 30000),   // -2000 -> -599 (not -600)
        (int16_t)(9829 - 30000),   // 32767 -> 9829
        -32767,                    // -9830 - 30000 held at -32767
        (int16_t)(2 + 101),        // 7 -> 2
        (int16_t)(-2 + 101),       // -7 -> -2
        0, 0};                     // both ended
    EXPECT_EQ(out, expect);
    EXPECT_EQ(g_mixEvents.size(), 0u);  // both played to their ends and dropped

    // Two full-scale effects at once saturate, both ways.
    setVoice(g_soundVoices[3], 44100, {32767, -32768, 20000});
    playSoundEffect(3, 1.0f, 0.0f);
    playSoundEffect(3, 1.0f, 0.0f);
    std::vector<int16_t> loud(3);
    mixRecordingAudio(loud.data(), 3);
    EXPECT_EQ(loud, (std::vector<int16_t>{32767, -32767, 32767}));

    // Mixed in pieces, an event carries its position and fraction over.
    setVoice(g_soundVoices[4], 22050, {10, 20, 30, 40});
    playSoundEffect(4, 1.0f, 0.0f);
    std::vector<int16_t> first(3), second(5);
    mixRecordingAudio(first.data(), 3);
    mixRecordingAudio(second.data(), 5);
    EXPECT_EQ(first, (std::vector<int16_t>{10, 10, 20}));
    EXPECT_EQ(second, (std::vector<int16_t>{20, 30, 30, 40, 40}));
}

TEST_F(SoundEffects, StereoEffectMixesWholeFramesOnly)
{
    // Five samples: two frames and one sample that is no frame.
    setVoice(g_soundVoices[0], 44100, {101, 201, -101, -201, 32767}, true);
    playSoundEffect(0, 1.0f, 0.0f);
    std::vector<int16_t> out(4, 1);
    mixRecordingAudio(out.data(), 4);
    EXPECT_EQ(out, (std::vector<int16_t>{50 + 100, -50 - 100, 0, 0}));
    EXPECT_EQ(g_mixEvents.size(), 0u);
}

TEST_F(SoundEffects, PlayersStartVoicesAtTheirVolume)
{
    setVoice(g_soundVoices[2], 44100, std::vector<int16_t>(4410, 1000));
    // The linear volume reaches the voice: 0.5 plays at -10 dB, not at -9999.
    playSoundEffect(2, 0.5f, 0.0f);
    EXPECT_TRUE(voiceCopyPlaying(g_soundVoices[2], 0));
    EXPECT_EQ(voiceCopyAttenuation(g_soundVoices[2], 0), -1000);
    EXPECT_EQ(voiceCopyFrequency(g_soundVoices[2], 0), 44100u);
    // The breaking player: the same, at a pitch.
    playSoundEffectAt(2, vec3(1.0f, 2.0f, 3.0f), 1.0f, 1.05f);
    EXPECT_EQ(voiceCopyFrequency(g_soundVoices[2], 1), (uint32_t)(44100.0f * 1.05f));
    EXPECT_EQ(g_mixEvents.size(), 2u);

    // Ids outside the table (breaking plays 11) and the empty entry 7 start
    // nothing and enter no event.
    for (SoundId id : {-1, 7, 8, 11, 127, 100000}) playSoundEffect(id, 1.0f, 0.0f);
    playSoundEffectAt(11, vec3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f);
    EXPECT_EQ(g_mixEvents.size(), 2u);
    EXPECT_EQ(g_soundVoices[7].copyCount, 0);
    EXPECT_EQ(g_soundVoices[11].copyCount, 0);

    stopAllSounds();
    EXPECT_FALSE(voiceCopyPlaying(g_soundVoices[2], 0));
    EXPECT_FALSE(voiceCopyPlaying(g_soundVoices[2], 1));

    // Switched off, the players do nothing at all.
    g_soundEnabled = 0;
    g_mixEvents.clear();
    playSoundEffect(2, 1.0f, 0.0f);
    playSoundEffectAt(2, vec3(0.0f, 0.0f, 0.0f), 1.0f, 0.0f);
    EXPECT_FALSE(voiceCopyPlaying(g_soundVoices[2], 0));
    EXPECT_EQ(g_mixEvents.size(), 0u);
}

TEST_F(SoundEffects, MixKeepsTheNewest128Effects)
{
    g_musicEnabled = 1;
    setVoice(g_musicVoices[1], 44100, std::vector<int16_t>(100, 5));
    playMusic(1, 1.0f);
    setVoice(g_soundVoices[1], 44100, {1});
    setVoice(g_soundVoices[2], 44100, {2});
    for (int i = 0; i < 300; ++i) playSoundEffect(1, 1.0f, 0.0f);
    for (uint32_t i = 0; i < kMaxEffectEvents; ++i) playSoundEffect(2, 1.0f, 0.0f);
    ASSERT_EQ(g_mixEvents.size(), kMaxEffectEvents + 1);
    int music = 0, newest = 0;
    for (const MixEvent& e : g_mixEvents) {
        music += e.voice == &g_musicVoices[1];
        newest += e.voice == &g_soundVoices[2];
    }
    EXPECT_EQ(music, 1);
    EXPECT_EQ(newest, (int)kMaxEffectEvents);
}

TEST_F(SoundEffects, MusicSwitchAndRecordingRestart)
{
    g_musicEnabled = 1;
    setVoice(g_musicVoices[1], 44100, {100, 200, 300, 400});
    setVoice(g_soundVoices[3], 44100, {1000, 1000, 1000});
    playMusic(1, 0.5f);
    EXPECT_TRUE(voiceCopyPlaying(g_musicVoices[1], 0));
    EXPECT_EQ(voiceCopyAttenuation(g_musicVoices[1], 0), -1000);  // the linear volume reached it
    playSoundEffect(3, 1.0f, 0.0f);
    ASSERT_EQ(g_mixEvents.size(), 2u);

    // A recording starts with the music alone.
    restartRecordingMix();
    ASSERT_EQ(g_mixEvents.size(), 1u);
    std::vector<int16_t> out(6);
    mixRecordingAudio(out.data(), 6);
    EXPECT_EQ(out, (std::vector<int16_t>{50, 100, 150, 200, 0, 0}));
    // The music played to its end and left the mix; a new recording brings it back.
    EXPECT_EQ(g_mixEvents.size(), 0u);
    restartRecordingMix();
    ASSERT_EQ(g_mixEvents.size(), 1u);
    EXPECT_EQ(g_mixEvents[0].voice, &g_musicVoices[1]);
    EXPECT_EQ(g_mixEvents[0].loop, 1);
    EXPECT_EQ(g_mixEvents[0].volume, 32768);

    // Track -1 stops the music, removes its events and starts nothing.
    playSoundEffect(3, 1.0f, 0.0f);
    playMusic(-1, 0.0f);
    EXPECT_FALSE(voiceCopyPlaying(g_musicVoices[1], 0));
    EXPECT_EQ(g_musicTrack, -1);
    ASSERT_EQ(g_mixEvents.size(), 1u);
    EXPECT_EQ(g_mixEvents[0].voice, &g_soundVoices[3]);
    // Without music a recording starts empty.
    restartRecordingMix();
    EXPECT_EQ(g_mixEvents.size(), 0u);

    // With the music switch off a track is remembered but nothing plays.
    g_musicEnabled = 0;
    playMusic(1, 1.0f);
    EXPECT_EQ(g_musicTrack, 1);
    EXPECT_FALSE(voiceCopyPlaying(g_musicVoices[1], 0));
    EXPECT_EQ(g_mixEvents.size(), 0u);
    // A track past the music voices plays nothing either.
    g_musicEnabled = 1;
    playMusic(kMusicVoiceCount, 1.0f);
    EXPECT_EQ(g_mixEvents.size(), 0u);
}

TEST_F(SoundEffects, WavReaderTakesOnlyWholeSamplesThatArePresent)
{
    const std::vector<int16_t> samples = {1, -2, 3, -4, 5, -6};
    const std::vector<uint8_t> data = bytesOf(samples);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        WavStatus status;
        uint32_t dataSize;
        uint8_t stereo;
    };
    std::vector<uint8_t> oddBytes = data;
    oddBytes.push_back(0x7F);
    std::vector<uint8_t> shortHeader = wavImage(1, 22050, 16, 12, data);
    shortHeader.resize(43);
    const Case cases[] = {
        {"mono", wavImage(1, 22050, 16, 12, data), kWavLoaded, 12, 0},
        {"stereo", wavImage(2, 22050, 16, 12, data), kWavLoaded, 12, 1},
        {"size field past the file", wavImage(1, 22050, 16, 0xFFFFFFF0u, data), kWavLoaded, 12, 0},
        {"size field shorter than the data", wavImage(1, 22050, 16, 4, data), kWavLoaded, 4, 0},
        {"odd byte at the end", wavImage(1, 22050, 16, 13, oddBytes), kWavLoaded, 12, 0},
        {"stereo, odd sample count", wavImage(2, 22050, 16, 10, data), kWavLoaded, 8, 1},
        {"header only", wavImage(1, 22050, 16, 100, {}), kWavLoaded, 0, 0},
        {"three channels", wavImage(3, 22050, 16, 12, data), kWavBadChannels, 0, 0},
        {"no channels", wavImage(0, 22050, 16, 12, data), kWavBadChannels, 0, 0},
        {"8-bit samples", wavImage(1, 22050, 8, 12, data), kWavBadSampleWidth, 0, 0},
        {"rate 0", wavImage(1, 0, 16, 12, data), kWavBadSampleRate, 0, 0},
        {"rate past the device's", wavImage(1, 400000, 16, 12, data), kWavBadSampleRate, 0, 0},
        {"short header", shortHeader, kWavShortHeader, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Voice voice;
        EXPECT_EQ(readWavBytes(c.image.data(), c.image.size(), voice), c.status);
        if (c.status != kWavLoaded) {
            releaseVoice(voice);
            continue;
        }
        EXPECT_EQ(voice.dataSize, c.dataSize);
        EXPECT_EQ(voice.stereo, c.stereo);
        EXPECT_EQ(voice.sampleRate, 22050u);
        for (uint32_t i = 0; i < c.dataSize / 2; ++i) EXPECT_EQ(voice.data[i], samples[i]);
        releaseVoice(voice);
    }
}

TEST_F(SoundEffects, LoaderFillsVoicesFromTheShowsFiles)
{
    const std::string log = runLoggedIn(SHOW_DIR, loadSoundEffects);

    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(g_soundEffects[i].name);
        FILE* f = std::fopen((std::string(SHOW_DIR) + "/" + g_soundEffects[i].name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> file(200000);
        file.resize(std::fread(file.data(), 1, file.size(), f));
        std::fclose(f);
        const uint32_t rate = file[24] | file[25] << 8 | file[26] << 16 | (uint32_t)file[27] << 24;
        EXPECT_EQ(g_soundVoices[i].sampleRate, rate);
        EXPECT_EQ(g_soundVoices[i].dataSize, file.size() - 44);
        EXPECT_EQ(g_soundVoices[i].stereo, 0);
        ASSERT_NE(g_soundVoices[i].data, nullptr);
        EXPECT_EQ(std::memcmp(g_soundVoices[i].data, file.data() + 44, file.size() - 44), 0);
    }
    // Entries 5 and 6 hold the same file in voices of their own.
    EXPECT_NE(g_soundVoices[5].data, g_soundVoices[6].data);
    EXPECT_EQ(g_soundVoices[7].dataSize, 0u);
    // Only the empty entry 7 could not be opened.
    EXPECT_EQ(log, " = 0\n");
}

TEST_F(SoundEffects, LoaderLogsEveryFileItCannotUse)
{
    char dir[] = "/tmp/orv_wavXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::vector<uint8_t> data = bytesOf({1, 2, 3, 4});
    const std::string d = dir;
    writeFile(d + "/skid.wav", wavImage(3, 44100, 16, 8, data));
    writeFile(d + "/engine_idle.wav", wavImage(1, 44100, 8, 8, data));
    writeFile(d + "/engine_accelerate.wav", std::vector<uint8_t>(20, 0));
    writeFile(d + "/engine4_idle.wav", wavImage(1, 44100, 16, 8, data));
    // The voices held sounds before: a failed load leaves them empty.
    for (int i = 0; i < 8; ++i) setVoice(g_soundVoices[i], 44100, {9, 9});

    const std::string log = runLoggedIn(dir, loadSoundEffects);

    EXPECT_EQ(log, "skid.wav = 1\n"
                                  "engine_idle.wav = 2\n"
                                  "engine_accelerate.wav = 3\n"
                                  "engine4_accelerate.wav = 0\n"
                                  "engine5_electric.wav = 0\n"
                                  "engine5_electric.wav = 0\n"
                                  " = 0\n");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g_soundVoices[i].dataSize, i == 3 ? 8u : 0u) << i;
    EXPECT_EQ(playVoice(g_soundVoices[0], 0, 1.0f, 0), -1);
    for (const char* name : {"skid.wav", "engine_idle.wav", "engine_accelerate.wav", "engine4_idle.wav"})
        unlink((d + "/" + name).c_str());
    rmdir(dir);
}

TEST_F(SoundEffects, ShowLoopsWrapWithoutAStep)
{
    runLoggedIn(SHOW_DIR, loadSoundEffects);

    // The engines play at n / E from 0.2 to 1.5 of their rate, the skid at
    // 1 + 0.25 x its skid speed.
    for (int id = 0; id < 6; ++id) {
        Voice& voice = g_soundVoices[id];
        const uint32_t length = voice.dataSize / 2;
        for (float factor : {0.2f, 0.55f, 1.0f, 1.37f, 1.5f}) {
            SCOPED_TRACE(std::string(g_soundEffects[id].name) + " at " + std::to_string(factor));
            const int32_t playId = playVoice(voice, 0, 1.0f, 1);
            setVoiceFrequency(voice, playId, factor);
            const uint64_t step = ((uint64_t)voiceCopyFrequency(voice, 0) << 32) / (uint64_t)kMixRate;
            // Past two wraps.
            const int32_t frames = (int32_t)(((uint64_t)length * 2 + 500) * 4294967296ull / step);
            std::vector<int16_t> out((size_t)frames * 2);
            mixAudio(out.data(), frames);
            stopVoice(voice, playId);

            double nearWrap = 0.0, elsewhere = 0.0;
            int wraps = 0;
            // From 1000 frames on: the loop's start is no wrap, and the voice
            // stopped before may still be fading out there.
            for (int32_t k = 1000; k < frames; ++k) {
                const double change = std::fabs((double)out[2 * (size_t)k] - out[2 * (size_t)(k - 1)]);
                const double at = std::fmod((double)((uint64_t)k * step) / 4294967296.0, (double)length);
                const bool wrapping = at < 3.0 * factor + 3.0 || at > length - 3.0;
                if (wrapping)
                    nearWrap = std::max(nearWrap, change);
                else
                    elsewhere = std::max(elsewhere, change);
                wraps += at < std::fmod((double)((uint64_t)(k - 1) * step) / 4294967296.0, (double)length);
            }
            EXPECT_EQ(wraps, 2);
            EXPECT_GT(elsewhere, 0.0);
            EXPECT_LE(nearWrap, elsewhere);
        }
    }
}
