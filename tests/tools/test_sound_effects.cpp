// The vehicles' sound effects: the WAV files the build made, as the game's
// loader reads them, and the loops themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "show_files_util.h"
#include "tools/showgen/sound_effects.h"
#include "tools/showgen/synth.h"

using namespace showgen;

namespace {

std::vector<int16_t> pcmOf(const std::vector<uint8_t>& wav) {
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)readU16(wav, 44 + 2 * i);
    return samples;
}

// A loop continues across its seam when the curvature there (second difference
// around the last and the first sample) is no larger than almost everywhere
// inside: a click or a cut waveform shows as a spike.
bool loopSeamContinues(const std::vector<int16_t>& s) {
    const size_t n = s.size();
    auto curvature = [&](size_t i) {
        double prev = s[(i + n - 1) % n], next = s[(i + 1) % n];
        return std::fabs(prev - 2.0 * s[i] + next);
    };
    std::vector<double> inside;
    for (size_t i = 1; i + 1 < n; ++i) inside.push_back(curvature(i));
    std::sort(inside.begin(), inside.end());
    double limit = inside[(size_t)(inside.size() * 0.999)];
    return curvature(n - 1) <= limit && curvature(0) <= limit;
}

// Power of the DFT bin k (k whole cycles over the loop).
double binPower(const std::vector<int16_t>& s, int k) {
    double re = 0.0, im = 0.0;
    const double w = 2.0 * M_PI * k / (double)s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        re += s[i] * std::cos(w * (double)i);
        im += s[i] * std::sin(w * (double)i);
    }
    return re * re + im * im;
}

double rms(const std::vector<int16_t>& s) {
    double sum = 0.0;
    for (int16_t v : s) sum += (double)v * v;
    return std::sqrt(sum / (double)s.size());
}

// Mean frequency in a loose sense: the RMS of the slope over the RMS of the signal.
double brightness(const std::vector<int16_t>& s) {
    double slope = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        double d = (double)s[(i + 1) % s.size()] - s[i];
        slope += d * d;
    }
    return std::sqrt(slope / (double)s.size()) / rms(s);
}

}  // namespace

TEST(ShowSoundEffectFiles, HeadersHoldWhatTheLoaderReads) {
    for (int i = 0; i < kSoundEffectCount; ++i) {
        SCOPED_TRACE(kSoundEffectFiles[i]);
        std::vector<uint8_t> wav = readWholeFile(showPath(kSoundEffectFiles[i]));
        ASSERT_GE(wav.size(), 44u + 2 * 22050);  // at least half a second
        EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
        EXPECT_EQ(readU32(wav, 4), wav.size() - 8);
        EXPECT_EQ(0, std::memcmp(wav.data() + 8, "WAVEfmt ", 8));
        EXPECT_EQ(readU32(wav, 16), 16u);
        EXPECT_EQ(readU16(wav, 20), 1);  // PCM
        EXPECT_EQ(readU16(wav, 22), 1);  // mono
        EXPECT_EQ(readU32(wav, 24), 44100u);
        EXPECT_EQ(readU32(wav, 28), 88200u);
        EXPECT_EQ(readU16(wav, 32), 2);
        EXPECT_EQ(readU16(wav, 34), 16);
        EXPECT_EQ(0, std::memcmp(wav.data() + 36, "data", 4));
        // The loader takes the data right after the 44 header bytes, all of it.
        EXPECT_EQ(readU32(wav, 40), wav.size() - 44);
    }
}

TEST(ShowSoundEffectFiles, AreWhatTheGeneratorMakes) {
    for (int i = 0; i < kSoundEffectCount; ++i) {
        SCOPED_TRACE(kSoundEffectFiles[i]);
        EXPECT_EQ(readWholeFile(showPath(kSoundEffectFiles[i])), wavBytes(makeSoundEffect(i), 1, kSampleRate));
    }
}

TEST(ShowSoundEffectFiles, LoopWithoutAClick) {
    for (int i = 0; i < kSoundEffectCount; ++i) {
        SCOPED_TRACE(kSoundEffectFiles[i]);
        std::vector<int16_t> s = pcmOf(readWholeFile(showPath(kSoundEffectFiles[i])));
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(loopSeamContinues(s));
        // No DC offset (starting or stopping the voice would click), no clipping.
        double sum = 0.0;
        int peak = 0;
        for (int16_t v : s) {
            sum += v;
            peak = std::max(peak, std::abs((int)v));
        }
        EXPECT_LT(std::fabs(sum / (double)s.size()), 60.0);
        EXPECT_LT(peak, 32000);
        EXPECT_GT(rms(s), 3000.0);  // clearly audible at the table's volume 1.0
    }
}

TEST(ShowSoundEffectFiles, SeamCheckCatchesACutWaveform) {
    // A 440 Hz tone over one second loops; 440.5 cycles end half way through a period.
    std::vector<int16_t> whole(44100), cut(44100);
    for (int i = 0; i < 44100; ++i) {
        whole[i] = (int16_t)std::lround(20000.0 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
        cut[i] = (int16_t)std::lround(20000.0 * std::sin(2.0 * M_PI * 440.5 * i / 44100.0 + 0.3));
    }
    EXPECT_TRUE(loopSeamContinues(whole));
    EXPECT_FALSE(loopSeamContinues(cut));
}

TEST(ShowSoundEffects, EnginesFireAtThePitchBase) {
    // The drivetrain plays the loops at engine speed / pitch base, so the loop's
    // firing frequency is the engine's at the pitch base: 3700 for the diesel
    // six (185 Hz firing), 5500 for the V8 (367 Hz). Loops of 43200 samples.
    struct Case {
        int effect, firingBin, cycleBin;
    };
    const Case cases[] = {{1, 180, 30}, {2, 180, 30}, {3, 360, 45}, {4, 360, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(kSoundEffectFiles[c.effect]);
        std::vector<int16_t> s = makeSoundEffect(c.effect);
        ASSERT_EQ(s.size(), 43200u);
        double firing = binPower(s, c.firingBin);
        // Bins between the engine orders carry only the cycle-to-cycle variation.
        double between = 0.0;
        int count = 0;
        for (int k = c.firingBin / 2; k <= c.firingBin * 3 / 2; k += 7)
            if (k % c.cycleBin != 0) {
                between += binPower(s, k);
                ++count;
            }
        EXPECT_GT(firing, 50.0 * between / count);
    }
}

TEST(ShowSoundEffects, UnderLoadTheEnginesWorkHarder) {
    // The V8 under load: harder pulses and intake roar make it brighter.
    EXPECT_GT(brightness(makeSoundEffect(4)), 1.2 * brightness(makeSoundEffect(3)));
    // The diesel under load: its turbo whistles (2841 cycles over the loop,
    // about 2.9 kHz); at idle it does not.
    std::vector<int16_t> idle = makeSoundEffect(1), load = makeSoundEffect(2);
    double whistle = binPower(load, 2841);
    EXPECT_GT(whistle, 20.0 * binPower(idle, 2841));
    EXPECT_GT(whistle, 20.0 * (binPower(load, 2830) + binPower(load, 2853)) / 2.0);
}

TEST(ShowSoundEffects, ElectricWhinesAndTyresSqueal) {
    std::vector<int16_t> electric = makeSoundEffect(5);
    std::vector<int16_t> skid = makeSoundEffect(0);
    ASSERT_EQ(electric.size(), 44100u);  // one-second loops: bin k is k Hz
    ASSERT_EQ(skid.size(), 44100u);
    // The motor's whine, a tone around 740 Hz swaying by a few hertz, stands
    // far above the band next to it.
    double whine = 0.0, below = 0.0;
    for (int k = 720; k <= 760; ++k) whine += binPower(electric, k);
    for (int k = 600; k <= 640; ++k) below += binPower(electric, k);
    EXPECT_GT(whine, 100.0 * below);
    // The squeal's band around 1.1 kHz carries far more than the low rumble.
    double squeal = 0.0, low = 0.0;
    for (int k = 1100; k < 1200; k += 5) squeal += binPower(skid, k);
    for (int k = 200; k < 300; k += 5) low += binPower(skid, k);
    EXPECT_GT(squeal, 5.0 * low);
}

TEST(ShowSoundEffects, AreTheSameOnEveryRunAndBuild) {
    std::vector<uint8_t> all;
    for (int i = 0; i < kSoundEffectCount; ++i) {
        std::vector<int16_t> a = makeSoundEffect(i), b = makeSoundEffect(i);
        EXPECT_EQ(a, b);
        std::vector<uint8_t> bytes = wavBytes(a, 1, kSampleRate);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    // Fixed here: a change of any sample must be deliberate.
    EXPECT_EQ(sha256Hex(all.data(), all.size()),
              "6ee0bc73f0970720848b92183aa54a2489ac66ff18bda781309fcfffa3fe6eb9");
    EXPECT_TRUE(makeSoundEffect(6).empty());
}
