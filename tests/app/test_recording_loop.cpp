// The main loop's video recording end to end: the loop's own passes draw and
// record the frames, the effects started during the ticks go into the sound
// track, and a real decoder (ffprobe and ffmpeg) reads the file back.
#include "app/mainloop.h"
#include "headless_renderer_util.h"
#include "sound_test_util.h"
#include "video_test_util.h"

#include "app/winsound.h"
#include "platform/audio.h"
#include "render/combodx.h"
#include "vehicles/soundeffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFrames = 120;
constexpr uint32_t kSamplesPerFrame = 735;  // 44,100 / 60

// What the test's stand-ins for the game's passes saw.
struct LoopRun {
    uint32_t ticks = 0, frames = 0;
    int32_t effectStart[2] = {-1, -1};  // the frame whose sound first mixed each effect
    std::vector<std::vector<uint32_t>> drawn;
};
LoopRun g_run;

// Effect 1 (44.1 kHz) starts once 10 frames are recorded, effect 2 (22.05 kHz)
// once 70 are: started by a tick, mixed from the next recorded frame on.
void simulStartingEffects()
{
    ++g_run.ticks;
    if (g_run.frames == 10 && g_run.effectStart[0] < 0) {
        playSoundEffect(1, 1.0f, 0.0f);
        g_run.effectStart[0] = (int32_t)g_run.frames;
    }
    if (g_run.frames == 70 && g_run.effectStart[1] < 0) {
        playSoundEffect(2, 1.0f, 0.0f);
        g_run.effectStart[1] = (int32_t)g_run.frames;
    }
}

void nothing() {}

// Red top half, blue bottom half, and a green square that moves frame by frame.
void drawPatternFrame()
{
    ComboDX& r = theComboDX();
    const uint32_t k = g_run.frames;
    r.clearDrawBins();
    r.drawRect(0, 0.0f, 0.0f, 1.0f, 0.5f, 0xFFFF0000u);
    r.drawRect(0, 0.0f, 0.5f, 1.0f, 0.5f, 0xFF0000FFu);
    r.drawRect(0, (float)(k % 11) / 12.0f, 0.25f, 1.0f / 12.0f, 1.0f / 9.0f, 0xFF00FF00u);
    ASSERT_EQ(r.frame(), 0);
    g_run.drawn.push_back(backBufferBottomUp(r.renderWidth, r.renderHeight));
    ++g_run.frames;
}

const LoopCalls kRecordingCalls = {simulStartingEffects, nothing, nothing, drawPatternFrame, nothing};

// A sawtooth of `count` samples between -10,000 and 9,999 with the given step.
std::vector<int16_t> sawtooth(uint32_t count, uint32_t step)
{
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i) s[i] = (int16_t)((int32_t)((i * step) % 20000) - 10000);
    return s;
}

void setVoiceSamples(Voice& voice, uint32_t rate, const std::vector<int16_t>& samples)
{
    releaseVoice(voice);
    voice.data = (int16_t*)std::malloc(samples.size() * 2);
    std::copy(samples.begin(), samples.end(), voice.data);
    voice.dataSize = (uint32_t)samples.size() * 2;
    voice.sampleRate = rate;
}

}  // namespace

TEST(RecordingLoop, TwoSecondsRecordedByTheLoopReadBackAsDrawnAndMixed)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe and ffmpeg are needed (Debian's ffmpeg)";
    openHeadlessRenderer();
    openPausedAudio();
    ComboDX& r = theComboDX();
    const uint8_t savedWindowed = g_opt_windowed;
    startBinsOnlyFrames(r);
    const std::string path = "recording_loop.avi";
    g_recordingPath = path.c_str();
    // The sound hooks as the program installs them (no soundtrack is open:
    // the effects alone, to the sample).
    installRecordingSound();
    g_soundEnabled = 1;
    g_musicEnabled = 0;
    g_pitchFactor = 1.0f;
    // Effect 1 still sounds when effect 2 starts: the two overlap for 5,900 samples.
    const std::vector<int16_t> effect1 = sawtooth(50000, 7);
    const std::vector<int16_t> effect2 = sawtooth(5000, 13);  // half rate: 10,000 samples
    setVoiceSamples(g_soundVoices[1], 44100, effect1);
    setVoiceSamples(g_soundVoices[2], 22050, effect2);
    // An effect from before the recording is not in it.
    playSoundEffect(2, 1.0f, 0.0f);

    g_run = LoopRun();
    g_tick = 5000;
    g_videoFrameAccum = 0;
    r.setRecording(1);
    ASSERT_NE(r.avi, nullptr);
    ASSERT_EQ(r.recordFps, 60u);
    // The loop always has ticks due; it records until it has drawn 120 frames.
    while (g_run.frames < kFrames && !::testing::Test::HasFatalFailure())
        ASSERT_TRUE(runLoopPass(g_tick + 1000, r.recording != 0, (int32_t)r.recordFps, kRecordingCalls));
    r.setRecording(0);
    ASSERT_EQ(r.avi, nullptr);
    EXPECT_EQ(g_run.ticks, 432u);  // two seconds of ticks
    ASSERT_EQ(g_run.effectStart[0], 10);
    ASSERT_EQ(g_run.effectStart[1], 70);

    EXPECT_EQ(probeField(path, "v:0", "codec_name"), "rawvideo");
    EXPECT_EQ(probeField(path, "v:0", "r_frame_rate"), "60/1");
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "120");
    EXPECT_EQ(probeFormatField(path, "duration"), "2.000000");
    EXPECT_EQ(probeField(path, "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(probeField(path, "a:0", "sample_rate"), "44100");
    EXPECT_EQ(probeField(path, "a:0", "channels"), "1");

    const uint32_t w = (uint32_t)r.renderWidth, h = (uint32_t)r.renderHeight;
    std::vector<uint32_t> video = decodeVideo(path);
    ASSERT_EQ(video.size(), (size_t)w * h * kFrames);
    for (uint32_t k = 0; k < kFrames; ++k) {
        const uint32_t* decoded = video.data() + (size_t)k * w * h;
        EXPECT_TRUE(sameFrame(decoded, g_run.drawn[k], w, h)) << "frame " << k;
        // Upright: red at the top, blue at the bottom.
        EXPECT_EQ(decoded[2 * w + 2] & 0xFFFFFFu, 0xFF0000u) << "frame " << k;
        EXPECT_EQ(decoded[(h - 3) * w + 2] & 0xFFFFFFu, 0x0000FFu) << "frame " << k;
    }

    // The sound: silence, then effect 1 from frame 10's sound on, effect 2
    // (every sample twice) added from frame 70's, then effect 2 alone.
    std::vector<int32_t> expected(kFrames * kSamplesPerFrame, 0);
    for (size_t i = 0; i < effect1.size(); ++i) expected[10 * kSamplesPerFrame + i] += effect1[i];
    for (size_t i = 0; i < effect2.size() * 2; ++i) expected[70 * kSamplesPerFrame + i] += effect2[i / 2];
    std::vector<int16_t> sound = decodeAudio(path);
    ASSERT_EQ(sound.size(), (size_t)88200);
    size_t wrong = 0, firstWrong = 0;
    for (size_t i = 0; i < sound.size(); ++i)
        if (sound[i] != (int16_t)std::clamp(expected[i], -32767, 32767) && wrong++ == 0) firstWrong = i;
    EXPECT_EQ(wrong, 0u) << "first at sample " << firstWrong;

    g_opt_windowed = savedWindowed;
    r.clearDrawBins();
    r.renderWidth = r.backBufferWidth;
    r.renderHeight = r.backBufferHeight;
    g_recordingAudioMix = nullptr;
    g_recordingMixRestart = nullptr;
    g_recordingRuns = nullptr;
    g_recordingPath = "./Recording.avi";
    g_mixEvents.clear();
    g_soundEnabled = 0;
    pauseAudioDevice(false);
    releaseVoice(g_soundVoices[1]);
    releaseVoice(g_soundVoices[2]);
    remove(path.c_str());
}

namespace {

// A 16-bit stereo WAV file of the given samples (both channels alike).
bool writeStereoWav(const std::string& path, const std::vector<int16_t>& mono, uint32_t rate)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    const uint32_t bytes = (uint32_t)mono.size() * 4;
    fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    fwrite("data", 1, 4, f);
    u32(bytes);
    for (int16_t v : mono) {
        fwrite(&v, 2, 1, f);
        fwrite(&v, 2, 1, f);
    }
    return fclose(f) == 0;
}

// Strength of `hz` in samples [from, from + n) of a 44.1 kHz track (Goertzel),
// as an amplitude: a full sine of amplitude A gives about A.
double toneAmplitude(const std::vector<int16_t>& s, size_t from, size_t n, double hz)
{
    const double w = 2.0 * M_PI * hz / 44100.0, c = 2.0 * std::cos(w);
    double a = 0.0, b = 0.0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) {
        const double x = s[i] + c * a - b;
        b = a;
        a = x;
    }
    const double power = a * a + b * b - c * a * b;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / (double)n;
}

// Where the tone first reaches half its full strength after `from`: the
// middle of the first 147-sample window (1/300 s) that does.
size_t toneOnset(const std::vector<int16_t>& s, size_t from, double hz, double full)
{
    for (size_t i = from; i + 147 <= s.size(); i += 21)
        if (toneAmplitude(s, i, 147, hz) >= 0.5 * full) return i + 73;
    return s.size();
}
size_t toneOffset(const std::vector<int16_t>& s, size_t from, double hz, double full)
{
    for (size_t i = from; i + 147 <= s.size(); i += 21)
        if (toneAmplitude(s, i, 147, hz) < 0.5 * full) return i + 73;
    return s.size();
}

}  // namespace

// The soundtrack the speakers play goes into the recording with the frames:
// its tone is where the soundtrack has it, to within a video frame, however
// slowly the frames are made; the speakers do not play it meanwhile, and it
// goes on from there on the speakers when the recording stops.
TEST(RecordingLoop, TheSoundtrackIsRecordedInStepWithTheVideo)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe and ffmpeg are needed (Debian's ffmpeg)";
    if (commandOutput("command -v lame").find("lame") == std::string::npos) GTEST_SKIP() << "lame is needed";
    openHeadlessRenderer();
    openPausedAudio();
    ComboDX& r = theComboDX();
    const uint8_t savedWindowed = g_opt_windowed;
    startBinsOnlyFrames(r);

    // The soundtrack: silence, a 1 kHz tone from 0.5 s to 1.0 s, silence, the
    // tone again from 1.25 s to 2.5 s, at 44.1 kHz (the device mixes at 48).
    constexpr double kHz = 1000.0, kLevel = 12000.0;
    std::vector<int16_t> track(44100 * 3, 0);
    for (size_t i = 0; i < track.size(); ++i) {
        const double t = (double)i / 44100.0;
        const bool on = (t >= 0.5 && t < 1.0) || (t >= 1.25 && t < 2.5);
        if (on) track[i] = (int16_t)std::lround(kLevel * std::sin(2.0 * M_PI * kHz * t));
    }
    const std::string wav = "recording_soundtrack.wav", mp3 = "recording_soundtrack.mp3";
    ASSERT_TRUE(writeStereoWav(wav, track, 44100));
    ASSERT_EQ(std::system(("lame --quiet -b 256 " + wav + " " + mp3).c_str()), 0);
    ASSERT_EQ(soundtrackCommand(("open " + mp3 + " type mpegvideo alias song1").c_str()), 0);

    const std::string path = "recording_soundtrack.avi";
    g_recordingPath = path.c_str();
    installRecordingSound();
    g_soundEnabled = 0;
    g_musicEnabled = 0;
    g_run = LoopRun();
    g_tick = 5000;
    g_videoFrameAccum = 0;
    // The recording and the soundtrack start together; the frames take far
    // longer to make than their 1/60 s (the device's clock would run ahead).
    r.setRecording(1);
    ASSERT_EQ(soundtrackCommand("play song1"), 0);
    ASSERT_NE(r.avi, nullptr);
    // Meanwhile the speakers' mix has no soundtrack in it.
    std::vector<int16_t> speakers(48000 * 2);
    mixAudio(speakers.data(), 48000);
    EXPECT_TRUE(std::all_of(speakers.begin(), speakers.end(), [](int16_t v) { return v == 0; }));
    while (g_run.frames < kFrames && !::testing::Test::HasFatalFailure())
        ASSERT_TRUE(runLoopPass(g_tick + 1000, r.recording != 0, (int32_t)r.recordFps, kRecordingCalls));
    r.setRecording(0);
    ASSERT_EQ(r.avi, nullptr);

    std::vector<int16_t> sound = decodeAudio(path);
    ASSERT_EQ(sound.size(), (size_t)88200);
    // Silent before the tone, the tone at its level (both channels to one).
    EXPECT_LT(toneAmplitude(sound, 0, 20000, kHz), 50.0);
    const double full = toneAmplitude(sound, 27000, 13230, kHz);
    EXPECT_NEAR(full, kLevel, kLevel * 0.1);
    // Nothing but the tone: a neighbouring pitch stays low (a wrong rate
    // would move it).
    EXPECT_LT(toneAmplitude(sound, 27000, 13230, 1100.0), kLevel * 0.05);
    // Its edges where the soundtrack has them, within a frame (735 samples).
    const size_t on1 = toneOnset(sound, 0, kHz, full), off1 = toneOffset(sound, on1 + 1000, kHz, full);
    const size_t on2 = toneOnset(sound, off1 + 1000, kHz, full);
    EXPECT_NEAR((double)on1, 22050.0, 735.0);
    EXPECT_NEAR((double)off1, 44100.0, 735.0);
    EXPECT_NEAR((double)on2, 55125.0, 735.0);

    // Stopped: the speakers take the soundtrack on from 2 s (the tone runs to 2.5 s).
    mixAudio(speakers.data(), 19200);  // 0.4 s
    std::vector<int16_t> left(19200);
    for (size_t i = 0; i < left.size(); ++i) left[i] = speakers[2 * i];
    double strength = 0.0;
    {
        // 1 kHz at 48 kHz over 4,800 frames.
        const double w = 2.0 * M_PI * kHz / 48000.0, c = 2.0 * std::cos(w);
        double a = 0.0, b = 0.0;
        for (size_t i = 0; i < 4800; ++i) {
            const double x = left[i] + c * a - b;
            b = a;
            a = x;
        }
        strength = 2.0 * std::sqrt(std::max(a * a + b * b - c * a * b, 0.0)) / 4800.0;
    }
    EXPECT_NEAR(strength, kLevel, kLevel * 0.1);

    soundtrackCommand("close song1");
    g_opt_windowed = savedWindowed;
    r.clearDrawBins();
    r.renderWidth = r.backBufferWidth;
    r.renderHeight = r.backBufferHeight;
    g_recordingAudioMix = nullptr;
    g_recordingMixRestart = nullptr;
    g_recordingRuns = nullptr;
    g_recordingPath = "./Recording.avi";
    g_mixEvents.clear();
    pauseAudioDevice(false);
    remove(path.c_str());
    remove(wav.c_str());
    remove(mp3.c_str());
}
