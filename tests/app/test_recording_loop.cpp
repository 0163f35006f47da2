// The main loop's video recording end to end: the loop's own passes draw and
// record the frames, the effects started during the ticks go into the sound
// track, and a real decoder (ffprobe and ffmpeg) reads the file back.
#include "app/mainloop.h"
#include "headless_renderer_util.h"
#include "sound_test_util.h"
#include "video_test_util.h"

#include "render/combodx.h"
#include "vehicles/soundeffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
    // The sound hooks as the program installs them.
    g_recordingAudioMix = mixRecordingAudio;
    g_recordingMixRestart = restartRecordingMix;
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
    g_recordingPath = "./Recording.avi";
    g_mixEvents.clear();
    g_soundEnabled = 0;
    pauseAudioDevice(false);
    releaseVoice(g_soundVoices[1]);
    releaseVoice(g_soundVoices[2]);
    remove(path.c_str());
}
