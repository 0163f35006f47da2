// The soundtrack: the MP3 the build made, decoded as the program decodes it,
// and its shape against the show's overlay.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>

#include "show_files_util.h"
#include "tools/showgen/soundtrack.h"
#include "tools/showgen/synth.h"

using namespace showgen;

namespace {

struct Decoded {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    std::vector<int16_t> samples;  // interleaved
    bool ok = false;
};

Decoded decodeMp3(const std::string& path) {
    Decoded d;
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh) return d;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK && mpg123_getformat(mh, &d.rate, &d.channels, &d.encoding) == MPG123_OK) {
        unsigned char buffer[65536];
        size_t done = 0;
        int result;
        do {
            result = mpg123_read(mh, buffer, sizeof buffer, &done);
            const int16_t* s = reinterpret_cast<const int16_t*>(buffer);
            d.samples.insert(d.samples.end(), s, s + done / 2);
        } while (result == MPG123_OK);
        d.ok = (result == MPG123_DONE);
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return d;
}

// Level in dB below full scale over [from, to) seconds of interleaved stereo at 44.1 kHz.
double levelDb(const std::vector<int16_t>& s, double from, double to) {
    size_t a = (size_t)(from * 44100) * 2, b = std::min(s.size(), (size_t)(to * 44100) * 2);
    double sum = 0.0;
    for (size_t i = a; i < b; ++i) sum += (double)s[i] * s[i];
    double rms = std::sqrt(sum / (double)std::max<size_t>(b - a, 1));
    return rms > 0.0 ? 20.0 * std::log10(rms / 32768.0) : -200.0;
}

class ShowSoundtrackFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { decoded = new Decoded(decodeMp3(showPath("vorrel_soundtrack.mp3"))); }
    static void TearDownTestSuite() {
        delete decoded;
        decoded = nullptr;
    }
    static Decoded* decoded;
};
Decoded* ShowSoundtrackFile::decoded = nullptr;

}  // namespace

TEST_F(ShowSoundtrackFile, DecodesToTheWholeShowWithoutClipping) {
    ASSERT_TRUE(decoded->ok);
    EXPECT_EQ(decoded->rate, 44100);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_EQ(decoded->encoding, MPG123_ENC_SIGNED_16);
    double seconds = (double)decoded->samples.size() / 2.0 / 44100.0;
    EXPECT_GE(seconds, 397.0);
    EXPECT_LT(seconds, 401.0);
    size_t clipped = 0;
    for (int16_t v : decoded->samples) clipped += (v >= 32767 || v <= -32767);
    EXPECT_EQ(clipped, 0u);
}

TEST_F(ShowSoundtrackFile, FollowsTheShow) {
    ASSERT_TRUE(decoded->ok);
    const std::vector<int16_t>& s = decoded->samples;
    double firstQuestion = levelDb(s, 8, 14), body = levelDb(s, 30, 330), bridge = levelDb(s, 336, 350);
    double rise = levelDb(s, 361, 369), secondQuestion = levelDb(s, 369, 375), credits = levelDb(s, 385, 393);
    // Music under the first question, a full body, a lift to the second question, a quieter close.
    EXPECT_GT(firstQuestion, -35.0);
    EXPECT_GT(body, firstQuestion + 3.0);
    EXPECT_GT(rise, bridge);
    EXPECT_GT(secondQuestion, body);
    EXPECT_GT(secondQuestion, bridge + 6.0);
    EXPECT_LT(credits, secondQuestion - 6.0);
    EXPECT_GT(credits, -40.0);
    // Faded out with the picture: fading by 396 s, silent from 397 s.
    EXPECT_LT(levelDb(s, 396, 396.9), credits - 10.0);
    EXPECT_LT(levelDb(s, 397.1, 399.9), -80.0);
}

TEST_F(ShowSoundtrackFile, KeepsItsTempo) {
    // Onsets of the body (theme A, 30 to 62 s) fall on a grid of eighth notes,
    // 0.25 s at 120 beats per minute: the strongest repetition is a whole
    // number of eighths, and clearly stronger than off the grid.
    ASSERT_TRUE(decoded->ok);
    const std::vector<int16_t>& s = decoded->samples;
    const size_t hop = 441;  // 10 ms
    std::vector<double> energy;
    for (size_t i = 30 * 44100; i + hop < 62 * 44100; i += hop) {
        double e = 0.0;
        for (size_t k = i; k < i + hop; ++k) e += std::fabs((double)s[2 * k] + s[2 * k + 1]);
        energy.push_back(e);
    }
    std::vector<double> onset(energy.size(), 0.0);
    for (size_t i = 1; i < energy.size(); ++i) onset[i] = std::max(0.0, energy[i] - energy[i - 1]);
    auto repetition = [&](int lag) {
        double sum = 0.0;
        for (size_t i = (size_t)lag; i < onset.size(); ++i) sum += onset[i] * onset[i - lag];
        return sum;
    };
    int bestLag = 0;
    double best = -1.0;
    for (int lag = 30; lag <= 110; ++lag) {  // 0.3 to 1.1 s
        double r = repetition(lag);
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    int eighths = (bestLag + 12) / 25;
    EXPECT_NEAR(bestLag, 25 * eighths, 1);
    EXPECT_GT(best, 1.5 * repetition(25 * eighths + 12));
    EXPECT_GT(best, 1.5 * repetition(25 * eighths - 12));
}

TEST(ShowSoundtrack, SectionsFitTheOverlay) {
    std::vector<SoundtrackSection> sections = soundtrackSections();
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(sections.front().start, 0.0);
    for (size_t i = 1; i < sections.size(); ++i) EXPECT_EQ(sections[i].start, sections[i - 1].end);
    EXPECT_EQ(sections.back().end, kSoundtrackFadeEnd);
    auto covering = [&](double from, double to) -> std::string {
        for (const SoundtrackSection& s : sections)
            if (s.start <= from && to <= s.end) return s.name;
        return "";
    };
    EXPECT_EQ(covering(8, 14), "opening");
    EXPECT_EQ(covering(369, 375), "climax");
    EXPECT_EQ(covering(385, 397), "close");
    EXPECT_EQ(covering(353, 369), "rise");
}

TEST(ShowSoundtrack, IsTheSameOnEveryRunAndBuild) {
    std::vector<int16_t> pcm = makeSoundtrack();
    ASSERT_EQ(pcm.size(), (size_t)(kSoundtrackSeconds * 44100) * 2);
    // Fixed here: a change of any sample must be deliberate.
    EXPECT_EQ(sha256Hex(pcm.data(), pcm.size() * 2),
              "b522b9c25df5877a0ec8cfbf537b4f0dfe5c37816e7d303054de03c807101a28");
}
