#include "core/maths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// FNV-1a over the bit patterns of a run of results.
struct BitHash {
    uint64_t h = 14695981039346656037ull;
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    void add(float f) { add(static_cast<uint64_t>(bitsOf(f))); }
    void add(double d) { add(std::bit_cast<uint64_t>(d)); }
};

// Largest |f(x) - ref(x)| over x = lo + i * step (float inputs).
template <class F, class R>
double worstAbsError(F f, R ref, float lo, float hi, float step, float* where) {
    double worst = 0.0;
    for (int64_t i = 0;; ++i) {
        float x = lo + static_cast<float>(i) * step;
        if (x > hi) break;
        double e = std::fabs(static_cast<double>(f(x)) - ref(static_cast<double>(x)));
        if (!(e <= worst)) {  // NaN counts as the worst
            worst = e;
            *where = x;
        }
    }
    return worst;
}

}  // namespace

// ---- accuracy against the C library (double precision reference) ----------

TEST(SeriesAccuracy, SineAndCosineOverDenseAndWideRanges) {
    // Truncating the series at the 15th (14th) power costs about 4.2e-6 when
    // the reduced argument is near +-pi; the reduction keeps that at any size.
    const double bound = 5e-6;
    float at = 0;
    EXPECT_LT(worstAbsError(seriesSin, [](double x) { return std::sin(x); }, -20.0f, 20.0f, 1e-5f, &at), bound) << at;
    EXPECT_LT(worstAbsError(seriesCos, [](double x) { return std::cos(x); }, -20.0f, 20.0f, 1e-5f, &at), bound) << at;
    for (float limit : {1e3f, 1e5f, 1e7f, 1e9f}) {
        float step = limit / 200000.0f;
        EXPECT_LT(worstAbsError(seriesSin, [](double x) { return std::sin(x); }, -limit, limit, step, &at), bound) << at;
        EXPECT_LT(worstAbsError(seriesCos, [](double x) { return std::cos(x); }, -limit, limit, step, &at), bound) << at;
    }
}

TEST(SeriesAccuracy, DoubleSineWithinRoundingOfTheReduction) {
    double worst = 0.0;
    for (int i = -1000000; i <= 1000000; ++i) {
        double x = i * 0.01;
        worst = std::max(worst, std::fabs(seriesSinD(x) - std::sin(x)));
    }
    EXPECT_LT(worst, 2e-12);
}

TEST(SeriesAccuracy, ExponentialRelativeErrorOverTheFloatRange) {
    double worst = 0.0;
    float at = 0;
    for (int i = -8700000; i <= 8800000; ++i) {
        float x = static_cast<float>(i) * 1e-5f;
        double ref = std::exp(static_cast<double>(x));
        double e = std::fabs(static_cast<double>(seriesExp(x)) - ref) / ref;
        if (e > worst) {
            worst = e;
            at = x;
        }
    }
    EXPECT_LT(worst, 1.2e-7) << at;  // about one float rounding
}

TEST(SeriesAccuracy, LogarithmOverEveryBinadeOfPositiveFloats) {
    // The 39-power series in y = 1 - 0.5/m, y < 0.75, leaves about 1e-6; the
    // final rounding to float adds half an ulp of the result.
    double worst = 0.0;
    float at = 0;
    for (uint32_t b = 0x00800000u; b < 0x7F800000u; b += 997) {
        float x = std::bit_cast<float>(b);
        double ref = std::log(static_cast<double>(x));
        double e = std::fabs(static_cast<double>(seriesLog(x)) - ref) / (1.5e-6 + 6e-8 * std::fabs(ref));
        if (e > worst) {
            worst = e;
            at = x;
        }
    }
    EXPECT_LT(worst, 1.0) << at;
}

TEST(SeriesAccuracy, CubeRootThroughLogAndExpNeverFallsBelowTheSmallerOfOneAndItsArgument) {
    // The mesh contacts skip this root when the depth is plainly below it,
    // trusting root(v) >= min(v, 1) with a margin of two.
    float worst = 2.0f;
    float at = 0;
    for (uint32_t b = std::bit_cast<uint32_t>(1e-20f); b <= std::bit_cast<uint32_t>(1e12f); b += 1009) {
        float v = std::bit_cast<float>(b);
        float root = seriesExp(seriesLog(v) * 0.33333334f);
        float ratio = root / (v < 1.0f ? v : 1.0f);
        if (ratio < worst) {
            worst = ratio;
            at = v;
        }
    }
    EXPECT_GE(worst, 0.999999f) << at;
}

TEST(SeriesAccuracy, ArcSineAndArcCosineOverTheDomain) {
    // The series stops at the 17th power; at 0.72 the rest is about 3.5e-5.
    float at = 0;
    EXPECT_LT(worstAbsError(seriesAsin, [](double x) { return std::asin(x); }, -1.0f, 1.0f, 1e-6f, &at), 4e-5) << at;
    EXPECT_LT(worstAbsError(seriesAcos, [](double x) { return std::acos(x); }, -1.0f, 1.0f, 1e-6f, &at), 4e-5) << at;
    EXPECT_EQ(seriesAsin(0.0f), 0.0f);
    EXPECT_NEAR(seriesAsin(1.0f), kPi / 2, 1e-6);
    EXPECT_NEAR(seriesAcos(-1.0f), kPi, 1e-6);
}

TEST(SeriesAccuracy, ArcTangentAroundTheCircle) {
    // Near the diagonals the series is cut at 200 terms (atan2(1,1) is off by
    // 1.25e-3); elsewhere the terms fall below 1e-7 first.
    double worstAll = 0.0, worstOffDiagonal = 0.0;
    for (int i = 0; i < 100000; ++i) {
        double a = -kPi + 2 * kPi * (i + 0.5) / 100000.0;
        for (double radius : {1e-3, 1.0, 1e4}) {
            float y = static_cast<float>(radius * std::sin(a));
            float x = static_cast<float>(radius * std::cos(a));
            double e = std::fabs(static_cast<double>(seriesAtan2(y, x)) - std::atan2(static_cast<double>(y), static_cast<double>(x)));
            worstAll = std::max(worstAll, e);
            if (std::min(std::fabs(x), std::fabs(y)) <= 0.9f * std::max(std::fabs(x), std::fabs(y)))
                worstOffDiagonal = std::max(worstOffDiagonal, e);
        }
    }
    EXPECT_LT(worstAll, 1.3e-3);
    EXPECT_LT(worstOffDiagonal, 3e-7);
}

TEST(SeriesAccuracy, SecondArcTangentVariantFollowsItsOwnDefinition) {
    // |a| <= |b|: atan(a/b), plus pi when a < 0; else pi/2 minus the swapped call.
    auto definition = [](double a, double b) {
        auto inner = [](double p, double q) { return std::atan(p / q) + (p < 0 ? kPi : 0.0); };
        return std::fabs(a) > std::fabs(b) ? kPi / 2 - inner(b, a) : inner(a, b);
    };
    double worst = 0.0;
    for (int i = 0; i < 40000; ++i) {
        double ang = -kPi + 2 * kPi * (i + 0.5) / 40000.0;
        float a = static_cast<float>(std::sin(ang)), b = static_cast<float>(std::cos(ang));
        float ratio = std::min(std::fabs(a), std::fabs(b)) / std::max(std::fabs(a), std::fabs(b));
        if (ratio > 0.9f) continue;  // the 200-term cut, as for seriesAtan2
        worst = std::max(worst, std::fabs(static_cast<double>(seriesAtan2f(a, b)) - definition(a, b)));
    }
    EXPECT_LT(worst, 5e-7);
}

// ---- exact values and identities -------------------------------------------

TEST(SeriesValues, SineAndCosine) {
    EXPECT_EQ(bitsOf(seriesSin(0.0f)), bitsOf(0.0f));
    EXPECT_EQ(seriesCos(0.0f), 1.0f);
    // 4.0 reduces by one pi: sin(4) = -sin(4 - pi).
    float r = static_cast<float>(4.0 - kPi);
    EXPECT_EQ(bitsOf(seriesSin(4.0f)), bitsOf(-seriesSin(r)));
    EXPECT_EQ(bitsOf(seriesCos(4.0f)), bitsOf(-seriesCos(r)));
    // The reduction truncates toward zero, so sine is odd to the bit.
    for (int i = 1; i < 200000; ++i) {
        float x = static_cast<float>(i) * 7.3e-4f;
        ASSERT_EQ(bitsOf(seriesSin(-x)), bitsOf(-seriesSin(x))) << x;
        ASSERT_EQ(bitsOf(seriesCos(-x)), bitsOf(seriesCos(x))) << x;
    }
}

TEST(SeriesValues, ExponentialAndLogarithm) {
    EXPECT_EQ(seriesExp(0.0f), 1.0f);
    EXPECT_EQ(seriesExp(-1.0f), static_cast<float>(0.36787944117144233));
    EXPECT_EQ(seriesExp(1.0f), static_cast<float>(2.718281828459045));
    EXPECT_EQ(seriesLog(2.0f), static_cast<float>(0.6931471805599453));
    // log(1) is -ln 2 plus the 39-term series of ln 2: zero up to the cut.
    EXPECT_LT(std::fabs(seriesLog(1.0f)), 1e-13f);
    EXPECT_EQ(seriesLog(0.0f), static_cast<float>(-127.0 * 0.6931471805599453));
    for (float x : {1e-30f, 0.3f, 1.0f, 7.5f, 1e30f})
        EXPECT_EQ(bitsOf(seriesLog(-x)), bitsOf(seriesLog(x))) << x;  // sign ignored
}

TEST(SeriesValues, ArcTangents) {
    // atan2(1, 1) is the Leibniz sum cut at 200 terms: 0.7841482, not pi/4.
    double leibniz = 0.0;
    for (int k = 0; k < 200; ++k) leibniz += (k % 2 ? -1.0 : 1.0) / (2 * k + 1);
    EXPECT_EQ(seriesAtan2(1.0f, 1.0f), static_cast<float>(leibniz));
    EXPECT_NEAR(seriesAtan2(1.0f, 1.0f), 0.7841482, 1e-7);
    EXPECT_EQ(seriesAtan2(0.0f, -1.0f), static_cast<float>(-kPi));
    EXPECT_EQ(seriesAtan2(1.0f, 0.0f), static_cast<float>(kPi / 2));
    EXPECT_EQ(seriesAtan2(-1.0f, 0.0f), static_cast<float>(-kPi / 2));
    EXPECT_EQ(seriesAtan2(0.0f, 1.0f), 0.0f);
    EXPECT_NEAR(seriesAtan2(1.0f, -2.0f), std::atan2(1.0, -2.0), 3e-7);
    EXPECT_NEAR(seriesAtan2(-1.0f, -2.0f), std::atan2(-1.0, -2.0), 3e-7);

    EXPECT_EQ(bitsOf(seriesAtan2f(0.0f, -1.0f)), bitsOf(0.0f));
    EXPECT_NEAR(seriesAtan2f(-1.0f, 2.0f), kPi + std::atan(-0.5), 3e-7);
    EXPECT_NEAR(seriesAtan2f(-1.0f, -2.0f), kPi + std::atan(0.5), 3e-7);  // not the standard quadrant
    EXPECT_NEAR(seriesAtan2f(2.0f, -1.0f), kPi / 2 - (kPi + std::atan(-0.5)), 3e-7);  // no sign handling

    const float nan = std::nanf("");
    EXPECT_TRUE(std::isnan(seriesAtan2(nan, 1.0f)));
    EXPECT_TRUE(std::isnan(seriesAtan2(1.0f, nan)));
    EXPECT_TRUE(std::isnan(seriesAtan2f(nan, 1.0f)));
    EXPECT_TRUE(std::isnan(seriesAtan2f(1.0f, nan)));
}

TEST(SeriesValues, ArcSineIsOddAndCoversBothBranches) {
    for (int i = 0; i <= 100000; ++i) {
        float x = static_cast<float>(i) * 1e-5f;
        ASSERT_EQ(bitsOf(seriesAsin(-x)), bitsOf(-seriesAsin(x))) << x;
    }
    // Either side of the switch to the reflected form both stay accurate.
    EXPECT_NEAR(seriesAsin(0.72f), std::asin(0.72), 4e-5);
    EXPECT_NEAR(seriesAsin(0.73f), std::asin(0.73), 2e-5);
}

TEST(SeriesValues, OutOfDomainArgumentsEnd) {
    // These used to recurse without end; now NaN stays NaN and |x| > 1 clamps.
    const float nan = std::nanf("");
    const float inf = INFINITY;
    EXPECT_TRUE(std::isnan(seriesAsin(nan)));
    EXPECT_TRUE(std::isnan(seriesAsin(-nan)));
    EXPECT_TRUE(std::isnan(seriesAcos(nan)));
    EXPECT_EQ(seriesAsin(1.5f), seriesAsin(1.0f));
    EXPECT_EQ(seriesAsin(1.0000001f), seriesAsin(1.0f));
    EXPECT_EQ(seriesAsin(-3.0f), -seriesAsin(1.0f));
    EXPECT_EQ(seriesAsin(inf), seriesAsin(1.0f));
    EXPECT_EQ(seriesAcos(-inf), seriesAcos(-1.0f));
    EXPECT_EQ(seriesAcos(2.0f), seriesAcos(1.0f));

    // Huge and non-finite arguments of the others end with some value.
    for (float x : {5000.0f, -5000.0f, 1e30f, -1e30f, inf, -inf, nan}) {
        (void)seriesExp(x);
        (void)seriesSin(x);
        (void)seriesCos(x);
        (void)seriesLog(x);
        (void)seriesSinD(static_cast<double>(x));
    }
    EXPECT_EQ(truncToInt32(1e30), INT32_MIN);
    EXPECT_EQ(truncToInt32(std::nan("")), INT32_MIN);
    EXPECT_EQ(truncToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(truncToInt32(2147483647.9), INT32_MAX);
    EXPECT_EQ(truncToInt32(-7.9), -7);
}

TEST(FloatChecks, InfOrNanOnlyForAnAllOnesExponent) {
    struct Case {
        uint32_t bits;
        bool infOrNan;
    };
    const Case cases[] = {
        {0x00000000u, false},  // +0
        {0x80000000u, false},  // -0
        {0x00000001u, false},  // smallest denormal
        {0x007FFFFFu, false},  // largest denormal
        {0x3F800000u, false},  // 1
        {0x7F7FFFFFu, false},  // largest finite
        {0xFF7FFFFFu, false},  // most negative finite
        {0x7F800000u, true},   // +inf
        {0xFF800000u, true},   // -inf
        {0x7FC00000u, true},   // quiet NaN
        {0x7F800001u, true},   // signalling NaN
        {0xFFFFFFFFu, true},   // NaN with the sign and every payload bit
    };
    for (const Case& c : cases) EXPECT_EQ(isInfOrNan(std::bit_cast<float>(c.bits)), c.infOrNan) << std::hex << c.bits;
    // Overflow of a product reaches it, as the contact code relies on.
    volatile float big = 3e38f;
    EXPECT_TRUE(isInfOrNan(big * 10.0f));
    EXPECT_TRUE(isInfOrNan(big * 10.0f - big * 10.0f));
}

TEST(SeriesValues, SineRecurrenceStepsTheSine) {
    // The coefficients drive d -= k*v; v += d, which yields
    // A*sin(2pi*(phase + n/period)) at step n.
    struct Case {
        double period, amplitude, phase;
    };
    for (Case c : {Case{64.0, 1.0, 0.1}, Case{7.5, 3.0, 0.0}, Case{1000.0, 0.25, 0.4}, Case{3.0, 2.0, 0.9}}) {
        double out[3];
        sineRecurrence(out, c.period, c.amplitude, c.phase);
        double v = out[0], d = out[1];
        EXPECT_NEAR(v, c.amplitude * std::sin(2 * kPi * c.phase), 1e-12);
        for (int n = 1; n <= 500; ++n) {
            d = d - out[2] * v;
            v = v + d;
            ASSERT_NEAR(v, c.amplitude * std::sin(2 * kPi * (c.phase + n / c.period)), 1e-9 * c.amplitude)
                << c.period << " step " << n;
        }
    }
}

// ---- fft ---------------------------------------------------------------------

namespace {

std::vector<float> testSignal(uint32_t n) {
    std::vector<float> s(n);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        s[i] = static_cast<float>((state >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return s;
}

}  // namespace

TEST(Fft, ForwardGivesTheOneSidedSpectrum) {
    for (uint32_t n : {1u, 2u, 8u, 64u, 1024u}) {
        std::vector<float> in = testSignal(n);
        std::vector<float> re(n), im(n);
        ASSERT_EQ(fft(n, 0, in.data(), nullptr, re.data(), im.data()), 0);
        for (uint32_t k = 0; k < n; ++k) {
            double sr = 0, si = 0;
            for (uint32_t t = 0; t < n; ++t) {
                // The forward transform takes the positive exponent.
                double a = 2 * kPi * static_cast<double>(k) * t / n;
                sr += in[t] * std::cos(a);
                si += in[t] * std::sin(a);
            }
            double scale = (k == 0) ? 1.0 / n : (k <= n / 2 ? 2.0 / n : 0.0);
            if (n == 1) scale = 1.0;
            double wantIm = (k == n / 2 && k != 0) ? 0.0 : si * scale;
            // The float twiddle recurrence drifts with the block size (w = 2 cos(2pi/n) keeps few
            // bits of 1 - cos), so large transforms are good to about 1e-3 of the signal.
            double tolerance = 2e-5 * std::max(1.0, n / 64.0);
            ASSERT_NEAR(re[k], sr * scale, tolerance) << "n " << n << " k " << k;
            ASSERT_NEAR(im[k], wantIm, tolerance) << "n " << n << " k " << k;
        }
    }
}

TEST(Fft, InverseOfForwardGivesBackTheSignal) {
    const uint32_t n = 256;
    std::vector<float> in = testSignal(n);
    std::vector<float> zeros(n, 0.0f), re(n), im(n), re2(n), im2(n), back(n), backIm(n);
    ASSERT_EQ(fft(n, 0, in.data(), nullptr, re.data(), im.data()), 0);
    // A null imaginary input is the same as zeros.
    ASSERT_EQ(fft(n, 0, in.data(), zeros.data(), re2.data(), im2.data()), 0);
    EXPECT_EQ(0, std::memcmp(re.data(), re2.data(), n * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(im.data(), im2.data(), n * sizeof(float)));

    ASSERT_EQ(fft(n, 1, re.data(), im.data(), back.data(), backIm.data()), 0);
    for (uint32_t i = 0; i < n; ++i) {
        // The twiddle recurrence runs in float, so errors grow with the block size.
        ASSERT_NEAR(back[i], in[i], 4e-5) << i;
        ASSERT_NEAR(backIm[i], 0.0f, 4e-5) << i;
    }
}

TEST(Fft, RejectsCountsThatAreNotPowersOfTwo) {
    float realIn[6] = {1, 2, 3, 4, 5, 6}, imagIn[6] = {};
    float realOut[6] = {9, 9, 9, 9, 9, 9}, imagOut[6] = {9, 9, 9, 9, 9, 9};
    for (uint32_t n : {0u, 3u, 6u, 0x80000001u}) {
        EXPECT_EQ(fft(n, 0, realIn, imagIn, realOut, imagOut), -1) << n;
        EXPECT_EQ(fft(n, 1, realIn, imagIn, realOut, imagOut), -1) << n;
    }
    EXPECT_EQ(fft(4, 1, realIn, nullptr, realOut, imagOut), -1);  // the inverse needs an imaginary input
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(realOut[i], 9.0f);
        EXPECT_EQ(imagOut[i], 9.0f);
        EXPECT_EQ(realIn[i], static_cast<float>(i + 1));
    }
}

// ---- the same bits in every build -------------------------------------------
// Hashes of the results' bit patterns over fixed sweeps, taken once from this
// implementation. They must hold unchanged in the release, debug and
// sanitizer builds (and on every x86-64 machine); a change here changes the
// simulation of every recorded replay.

TEST(SeriesBits, GoldenHashesOverFixedSweeps) {
    BitHash sinH, cosH, expH, logH, atanH, atanfH, asinH, acosH, sinDH, fftH, recH;
    for (int i = -50000; i <= 50000; ++i) {
        float x = static_cast<float>(i) * 3.7e-4f;
        float wide = static_cast<float>(i) * 0.731f;
        sinH.add(seriesSin(x));
        sinH.add(seriesSin(wide));
        cosH.add(seriesCos(x));
        cosH.add(seriesCos(wide));
        expH.add(seriesExp(static_cast<float>(i) * 1.7e-3f));
        logH.add(seriesLog(std::bit_cast<float>(0x00800000u + static_cast<uint32_t>(i + 50000) * 21139u)));
        float a = static_cast<float>(i) * 2.1e-5f;
        asinH.add(seriesAsin(a));
        acosH.add(seriesAcos(a));
        sinDH.add(seriesSinD(static_cast<double>(i) * 1.3e-3));
    }
    for (int i = 0; i < 81 * 81; ++i) {
        // A grid around the origin (skipping it): every quadrant and both sides of each diagonal.
        float y = static_cast<float>(i / 81 - 40) * 0.29f, x = static_cast<float>(i % 81 - 40) * 0.37f;
        if (x == 0.0f && y == 0.0f) continue;
        atanH.add(seriesAtan2(y, x));
        atanfH.add(seriesAtan2f(y, x));
    }
    std::vector<float> in = testSignal(512), re(512), im(512), back(512), backIm(512);
    fft(512, 0, in.data(), nullptr, re.data(), im.data());
    for (uint32_t i = 0; i < 512; ++i) {
        fftH.add(re[i]);
        fftH.add(im[i]);
    }
    fft(512, 1, re.data(), im.data(), back.data(), backIm.data());
    for (uint32_t i = 0; i < 512; ++i) {
        fftH.add(back[i]);
        fftH.add(backIm[i]);
    }
    for (int i = 1; i < 200; ++i) {
        double out[3];
        sineRecurrence(out, 2.0 + i * 0.37, 1.0 + i * 0.01, i * 0.013);
        recH.add(out[0]);
        recH.add(out[1]);
        recH.add(out[2]);
    }
    EXPECT_EQ(sinH.h, 0xda288c7231925e71ull) << std::hex << sinH.h;
    EXPECT_EQ(cosH.h, 0x8a906d5e8d9ea2a9ull) << std::hex << cosH.h;
    EXPECT_EQ(expH.h, 0xa71f22a13579ce6cull) << std::hex << expH.h;
    EXPECT_EQ(logH.h, 0xd0195a644fa37a9bull) << std::hex << logH.h;
    EXPECT_EQ(atanH.h, 0x6ef98a33c812ab19ull) << std::hex << atanH.h;
    EXPECT_EQ(atanfH.h, 0xde871442736cfd1full) << std::hex << atanfH.h;
    EXPECT_EQ(asinH.h, 0xbc64034849903adull) << std::hex << asinH.h;
    EXPECT_EQ(acosH.h, 0xa7ff4988cca7d1c5ull) << std::hex << acosH.h;
    EXPECT_EQ(sinDH.h, 0x78aecb95a944d91ull) << std::hex << sinDH.h;
    EXPECT_EQ(fftH.h, 0xfc181644e55d23b0ull) << std::hex << fftH.h;
    EXPECT_EQ(recH.h, 0xcd565c8a8ae7c9f5ull) << std::hex << recH.h;
}

TEST(SeriesBits, ArcTangentsOverEveryRatioStep) {
    // Ratios in steps of 2^-20 over [-1, 1], each side of the diagonal: near
    // 45 degrees the series runs all its terms, and everywhere the last term
    // kept decides the final bit.
    BitHash atanH, atanfH;
    for (int i = -(1 << 20); i <= (1 << 20); ++i) {
        float t = static_cast<float>(i) * 0x1p-20f;
        atanH.add(seriesAtan2(t, 1.0f));
        atanH.add(seriesAtan2(t, -1.0f));
        atanH.add(seriesAtan2(1.0f, t));
        atanfH.add(seriesAtan2f(t, 1.0f));
        atanfH.add(seriesAtan2f(t, -1.0f));
    }
    EXPECT_EQ(atanH.h, 0xc73002209881c0bbull) << std::hex << atanH.h;
    EXPECT_EQ(atanfH.h, 0x10b7fb8fb8010c39ull) << std::hex << atanfH.h;
}

TEST(SeriesBits, CosineAndSineFromOneReductionMatchTheSingleFunctions) {
    std::vector<float> xs = {0.0f, -0.0f, 1e-30f, 3.1415927f, -3.1415927f, 1e9f, -2.5e9f, 3e38f,
                             INFINITY, -INFINITY, NAN};
    for (int i = -100000; i <= 100000; ++i) {
        xs.push_back(static_cast<float>(i) * 3.7e-4f);
        xs.push_back(static_cast<float>(i) * 0.731f);
    }
    for (float x : xs) {
        float c = 0.0f, s = 0.0f;
        seriesCosSin(x, c, s);
        ASSERT_EQ(bitsOf(c), bitsOf(seriesCos(x))) << x;
        ASSERT_EQ(bitsOf(s), bitsOf(seriesSin(x))) << x;
    }
}

TEST(SeriesBits, ReadableSamples) {
    // A few bit patterns in the open, so a broken hash above can be traced.
    struct Sample {
        float (*f)(float);
        float x;
        uint32_t bits;
    };
    const Sample samples[] = {
        {seriesSin, 0.5f, 0x3ef57744u},  {seriesSin, 100.0f, 0xbf01a12eu}, {seriesCos, 2.0f, 0xbed51133u},
        {seriesExp, 3.3f, 0x41d8e6afu},  {seriesExp, -20.5f, 0x30abd1d8u}, {seriesLog, 10.0f, 0x40135d8eu},
        {seriesAsin, 0.6f, 0x3f24bc6fu}, {seriesAsin, 0.9f, 0x3f8f549bu},  {seriesAcos, 0.25f, 0x3fa8b807u},
    };
    for (const Sample& s : samples)
        EXPECT_EQ(bitsOf(s.f(s.x)), s.bits) << s.x << " -> 0x" << std::hex << bitsOf(s.f(s.x));
}
