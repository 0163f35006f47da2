// Voices as a listener hears them: the mixer's output, called directly, checked
// for pitch, level, continuity across loops and volume changes, and the copies.
#include "platform/audio.h"
#include "sound_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A mono 16-bit voice holding `periods` whole periods of a sine over `length`
// samples at `rate`, so that it loops without a seam.
void makeSineVoice(Voice& voice, uint32_t rate, uint32_t length, double periods, double amplitude)
{
    releaseVoice(voice);
    voice.data = (int16_t*)std::malloc(length * 2);
    for (uint32_t i = 0; i < length; ++i)
        voice.data[i] = (int16_t)std::lrint(amplitude * std::sin(2.0 * kPi * periods * i / length));
    voice.dataSize = length * 2;
    voice.sampleRate = rate;
}

void makeVoice(Voice& voice, uint32_t rate, const std::vector<int16_t>& samples, bool stereo)
{
    releaseVoice(voice);
    voice.data = (int16_t*)std::malloc(samples.size() * 2);
    std::copy(samples.begin(), samples.end(), voice.data);
    voice.dataSize = (uint32_t)samples.size() * 2;
    voice.sampleRate = rate;
    voice.stereo = stereo;
}

// `frames` stereo frames of the mix.
std::vector<int16_t> mixFrames(int32_t frames)
{
    std::vector<int16_t> out((size_t)frames * kMixChannels);
    mixAudio(out.data(), frames);
    return out;
}

std::vector<double> leftChannel(const std::vector<int16_t>& stereo)
{
    std::vector<double> left(stereo.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
    return left;
}

double rms(const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / (double)x.size());
}

// The best-fitting sinusoid near `guessHz`: its frequency and the share of the
// signal's energy that it leaves unexplained.
struct ToneFit {
    double hz = 0.0;
    double residualShare = 1.0;
};

double residualAt(const std::vector<double>& x, double hz, double rate)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0, xx = 0;
    const double w = 2.0 * kPi * hz / rate;
    for (size_t i = 0; i < x.size(); ++i) {
        const double s = std::sin(w * (double)i), c = std::cos(w * (double)i);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
        xx += x[i] * x[i];
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return (xx - a * xs - b * xc) / xx;
}

ToneFit fitTone(const std::vector<double>& x, double rate, double guessHz)
{
    ToneFit best;
    for (double span = 8.0, step = 0.5; step >= 0.004; span = step * 2.0, step /= 8.0) {
        const double centre = best.hz > 0.0 ? best.hz : guessHz;
        for (double hz = centre - span; hz <= centre + span; hz += step) {
            const double r = residualAt(x, hz, rate);
            if (r < best.residualShare) best = {hz, r};
        }
    }
    return best;
}

class Voices : public ::testing::Test {
protected:
    void SetUp() override
    {
        openPausedAudio();
        g_pitchFactor = 1.0f;
    }
    void TearDown() override
    {
        pauseAudioDevice(false);
        releaseVoice(voice);
        releaseVoice(other);
        g_pitchFactor = 1.0f;
    }
    Voice voice;
    Voice other;
};

}  // namespace

TEST_F(Voices, PitchFollowsFrequencyRatioAndPitchFactor)
{
    struct Case {
        const char* what;
        uint32_t frequency;
        float ratio;  // 0: no setVoiceFrequency
        float pitchFactor;
        double expectHz;
    };
    const Case cases[] = {
        {"own rate", 0, 0.0f, 1.0f, 1000.0},
        {"66,150 Hz", 66150, 0.0f, 1.0f, 1500.0},
        {"ratio 0.5", 0, 0.5f, 1.0f, 500.0},
        {"pitch factor 2", 0, 0.0f, 2.0f, 2000.0},
    };
    // One second of a 1 kHz tone at 44.1 kHz, looped.
    makeSineVoice(voice, 44100, 44100, 1000.0, 16000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_pitchFactor = c.pitchFactor;
        const int32_t id = playVoice(voice, c.frequency, 1.0f, 1);
        ASSERT_GT(id, 0);
        if (c.ratio != 0.0f) setVoiceFrequency(voice, id, c.ratio);
        const std::vector<double> second = leftChannel(mixFrames(kMixRate));
        stopVoice(voice, id);
        mixFrames(480);  // past the stopped copy's fade
        const ToneFit fit = fitTone(second, kMixRate, c.expectHz);
        EXPECT_NEAR(fit.hz, c.expectHz, 1.0);
        EXPECT_LT(fit.residualShare, 1e-4);  // everything else 40 dB down
        EXPECT_NEAR(rms(second), 16000.0 / std::sqrt(2.0), 50.0);
    }
}

TEST_F(Voices, LevelFollowsAttenuation)
{
    struct Conversion {
        float volume;
        int32_t attenuation;
    };
    const Conversion conversions[] = {{1.0f, 0},      {0.5f, -1000},      {0.25f, -2000}, {2.0f, 1000},
                                      {0.001f, -9965}, {0.0005f, -9999}, {0.0f, -9999},  {NAN, -9999}};
    for (const Conversion& c : conversions) EXPECT_EQ(volumeToAttenuation(c.volume), c.attenuation) << c.volume;

    makeSineVoice(voice, 44100, 44100, 1000.0, 16000.0);
    auto levelAt = [&](float volume) {
        const int32_t id = playVoice(voice, 0, volume, 1);
        std::vector<double> out = leftChannel(mixFrames(24000));
        stopVoice(voice, id);
        mixFrames(480);  // past the stopped copy's fade
        return rms(out);
    };
    const double full = levelAt(1.0f);
    EXPECT_NEAR(20.0 * std::log10(levelAt(0.5f) / full), -10.0, 0.1);
    EXPECT_NEAR(20.0 * std::log10(levelAt(0.25f) / full), -20.0, 0.1);
    EXPECT_NEAR(levelAt(2.0f), full, 0.01);  // held at attenuation 0
    EXPECT_EQ(levelAt(0.0005f), 0.0);
    EXPECT_EQ(voiceCopyAttenuation(voice, 0), -9999);
}

TEST_F(Voices, MonoSoundsOnBothChannelsStereoOnItsOwn)
{
    // Left: a ramp; right: silence. Five samples: the odd one is no frame.
    makeVoice(voice, 48000, {1000, 0, 2000, 0, 3000}, true);
    makeVoice(other, 48000, {500, 600, 700}, false);
    ASSERT_GT(playVoice(voice, 0, 1.0f, 0), 0);
    ASSERT_GT(playVoice(other, 0, 1.0f, 0), 0);
    const std::vector<int16_t> out = mixFrames(6);
    // At the device's own rate the samples come through unchanged.
    const std::vector<int16_t> expect = {1500, 500, 2600, 600, 700, 700, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expect);
    EXPECT_FALSE(voiceCopyPlaying(voice, 0));
    EXPECT_FALSE(voiceCopyPlaying(other, 0));
}

TEST_F(Voices, SinglePlayStopsAtItsEndLoopPlaysOn)
{
    makeSineVoice(voice, 44100, 441, 10.0, 10000.0);  // 10 ms
    ASSERT_GT(playVoice(voice, 0, 1.0f, 0), 0);
    std::vector<double> out = leftChannel(mixFrames(1000));
    EXPECT_FALSE(voiceCopyPlaying(voice, 0));
    size_t last = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0) last = i;
    EXPECT_NEAR((double)last, 480.0, 2.0);  // 441 samples at 44.1 kHz are 480 at 48 kHz

    ASSERT_GT(playVoice(voice, 0, 1.0f, 1), 0);
    out = leftChannel(mixFrames(4800));
    EXPECT_TRUE(voiceCopyPlaying(voice, 0));
    EXPECT_NEAR(rms(std::vector<double>(out.end() - 480, out.end())), 10000.0 / std::sqrt(2.0), 20.0);
}

TEST_F(Voices, LoopAtOddRatioFollowsTheContinuousTone)
{
    // 7 periods over 441 samples (700 Hz), played at ratio 1.37 for ten loops.
    const double amplitude = 12000.0;
    makeSineVoice(voice, 44100, 441, 7.0, amplitude);
    const int32_t id = playVoice(voice, 0, 1.0f, 1);
    setVoiceFrequency(voice, id, 1.37f);
    const uint32_t frequency = voiceCopyFrequency(voice, 0);
    ASSERT_EQ(frequency, (uint32_t)(44100.0f * 1.37f));
    const uint64_t step = ((uint64_t)frequency << 32) / (uint64_t)kMixRate;
    const int32_t frames = (int32_t)((10ull * 441ull << 32) / step);
    const std::vector<double> out = leftChannel(mixFrames(frames));

    double inside = 0.0, atWraps = 0.0;
    for (int32_t k = 0; k < frames; ++k) {
        const double at = (double)(k * step) / 4294967296.0;  // source position in samples
        const double ideal = amplitude * std::sin(2.0 * kPi * 7.0 * at / 441.0);
        const double error = std::fabs(out[(size_t)k] - ideal);
        const double intoLoop = std::fmod(at, 441.0);
        // The interpolation reads two samples ahead and one behind.
        if (k > 4 && (intoLoop < 2.0 || intoLoop > 438.0))
            atWraps = std::max(atWraps, error);
        else if (k > 4)
            inside = std::max(inside, error);
    }
    EXPECT_LT(inside, amplitude * 0.002);
    EXPECT_LE(atWraps, inside + 1.0);
}

TEST_F(Voices, VolumeChangesAndStopsAreRampedWithoutAStep)
{
    makeSineVoice(voice, 44100, 44100, 1000.0, 16000.0);
    auto largestChange = [](const std::vector<double>& x) {
        double largest = 0.0;
        for (size_t i = 1; i < x.size(); ++i) largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
        return largest;
    };
    // Across a change no jump larger than the tone's own largest change.
    auto expectNoStep = [&](const std::vector<double>& before, const std::vector<double>& after) {
        std::vector<double> joined(before.end() - 100, before.end());
        joined.insert(joined.end(), after.begin(), after.end());
        EXPECT_LE(largestChange(joined), largestChange(before));
    };
    // What a stopped copy still sounds has faded out within the ramp.
    auto expectFadedOut = [](const std::vector<double>& after) {
        EXPECT_NE(after[100], 0.0);
        for (size_t i = 300; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0) << i;
    };

    const int32_t id = playVoice(voice, 0, 1.0f, 1);
    std::vector<double> before = leftChannel(mixFrames(2000));
    setVoiceVolume(voice, id, 0.25f);
    std::vector<double> after = leftChannel(mixFrames(2000));
    expectNoStep(before, after);
    // Once the ramp has run, the new level holds: -20 dB.
    const double settled = rms(std::vector<double>(after.begin() + 400, after.end()));
    EXPECT_NEAR(20.0 * std::log10(settled / rms(before)), -20.0, 0.1);

    // A stop fades out and frees the copy at once.
    setVoiceVolume(voice, id, 1.0f);
    before = leftChannel(mixFrames(2000));
    stopVoice(voice, id);
    EXPECT_FALSE(voiceCopyPlaying(voice, 0));
    after = leftChannel(mixFrames(2000));
    expectNoStep(before, after);
    expectFadedOut(after);

    // Played again at once, the copy starts anew while what it sounded before
    // still fades out: no cut.
    const int32_t again = playVoice(voice, 0, 1.0f, 1);
    before = leftChannel(mixFrames(1000));
    stopVoice(voice, again);
    playVoice(voice, 0, 0.0f, 1);  // the same copy, silent
    EXPECT_EQ(voice.copyCount, 1);
    after = leftChannel(mixFrames(1000));
    expectNoStep(before, after);
    expectFadedOut(after);
}

TEST_F(Voices, CopiesArePlayedReusedAndAddressedById)
{
    makeSineVoice(voice, 44100, 441, 10.0, 1000.0);
    // Sixteen plays at once sound; the seventeenth finds no copy.
    std::vector<int32_t> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(playVoice(voice, 0, 0.5f, 1));
    EXPECT_EQ(playVoice(voice, 0, 0.5f, 1), 0);
    EXPECT_EQ(voice.copyCount, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_GT(ids[(size_t)i], 0);
        EXPECT_EQ(voice.copies[i].playId, (uint32_t)ids[(size_t)i]);
        EXPECT_TRUE(voiceCopyPlaying(voice, i));
    }
    // Sixteen copies of one sine add up in phase (volume 0.5 is -10 dB).
    EXPECT_NEAR(rms(leftChannel(mixFrames(480))), 16 * 1000.0 * std::pow(10.0, -0.5) / std::sqrt(2.0), 20.0);

    // The frequency of copy 0 only for id -1; of the matching copy for an id;
    // nothing for an id that no copy carries.
    setVoiceFrequency(voice, -1, 0.5f);
    setVoiceFrequency(voice, ids[3], 2.0f);
    setVoiceFrequency(voice, 999999, 3.0f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(voiceCopyFrequency(voice, i), i == 0 ? 22050u : i == 3 ? 88200u : 44100u) << i;
    stopVoice(voice, 999999);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(voiceCopyPlaying(voice, i));

    // A stopped copy is played again before a new one is made.
    stopVoice(voice, ids[5]);
    EXPECT_FALSE(voiceCopyPlaying(voice, 5));
    const int32_t again = playVoice(voice, 0, 1.0f, 0);
    EXPECT_EQ(voice.copies[5].playId, (uint32_t)again);
    stopVoice(voice, -1);
    for (int i = 0; i < 16; ++i) EXPECT_FALSE(voiceCopyPlaying(voice, i));
    // The old id no longer reaches the reused copy.
    setVoiceVolume(voice, ids[5], 0.25f);
    EXPECT_EQ(voiceCopyAttenuation(voice, 5), 0);

    // A finished copy is reused as well.
    releaseVoice(voice);
    makeSineVoice(voice, 44100, 441, 10.0, 1000.0);
    const int32_t first = playVoice(voice, 0, 1.0f, 0);
    mixFrames(1000);
    const int32_t second = playVoice(voice, 0, 1.0f, 0);
    EXPECT_EQ(voice.copyCount, 1);
    EXPECT_GT(second, first);
    EXPECT_EQ(voice.copies[0].playId, (uint32_t)second);
}

TEST_F(Voices, FrequencyIsHeldWithinTheDeviceRange)
{
    makeSineVoice(voice, 44100, 441, 10.0, 1000.0);
    const int32_t id = playVoice(voice, 0, 1.0f, 1);
    const struct {
        float ratio;
        uint32_t hz;
    } cases[] = {{100.0f, 200000}, {0.0001f, 100}, {-1.0f, 100}, {NAN, 100}, {1.5f, 66150}};
    for (const auto& c : cases) {
        setVoiceFrequency(voice, id, c.ratio);
        EXPECT_EQ(voiceCopyFrequency(voice, 0), c.hz) << c.ratio;
    }
    // A copy at the top of the range still mixes and loops.
    setVoiceFrequency(voice, id, 100.0f);
    EXPECT_GT(rms(leftChannel(mixFrames(4800))), 100.0);
    EXPECT_TRUE(voiceCopyPlaying(voice, 0));
}

TEST_F(Voices, VoiceWithoutDataPlaysNothing)
{
    EXPECT_EQ(playVoice(voice, 0, 1.0f, 0), -1);
    EXPECT_EQ(createVoiceCopy(voice), -1);
    EXPECT_EQ(voice.copyCount, 0);
    // Calls on it do nothing.
    setVoiceFrequency(voice, -1, 2.0f);
    setVoiceVolume(voice, -1, 0.5f);
    stopVoice(voice, -1);
    // One byte is not a sample.
    voice.sampleRate = 44100;
    voice.data = (int16_t*)std::malloc(2);
    voice.dataSize = 1;
    EXPECT_EQ(playVoice(voice, 0, 1.0f, 0), 0);
    for (int16_t s : mixFrames(64)) EXPECT_EQ(s, 0);
}
