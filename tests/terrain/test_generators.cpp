#include "core/maths.h"
#include "terrain/terrain.h"
#include "terrain_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(Wavegen, LowestSampleLiesThreeScalesAboveTheZeroLevel)
{
    for (uint32_t seed : {1u, 77u, 12345u}) {
        Terrain t;
        t.resize(64, 32);
        t.random.seed(seed, 7);
        wavegen(t, 20.0f, 20.0f, 2000.0f);
        uint32_t lowest = 0xFFFFFFFFu;
        uint32_t highest = 0;
        for (uint32_t w : t.samples) {
            EXPECT_EQ(w >> 16, 0u);
            lowest = std::min(lowest, w);
            highest = std::max(highest, w);
        }
        EXPECT_EQ(lowest, 32960u) << seed;  // 32768 + 3 * 64
        EXPECT_GT(highest, lowest);
    }
}

TEST(Wavegen, LargeScalesAreClampedToTheHeightBits)
{
    Terrain t;
    t.resize(64, 64);
    wavegen(t, 20000.0f, 2000.0f, 3000.0f);
    bool top = false;
    for (uint32_t w : t.samples) {
        EXPECT_LE(w, 65535u);
        top |= w == 65535u;
    }
    EXPECT_TRUE(top);
}

TEST(DiamondSquare, MinimumWorkHeightIsThree)
{
    Terrain t;
    t.resize(64, 64);
    t.resizeWork(64, 64);
    t.diamondSquare(1.0f, 64.0f);
    float lowest = 1e30f;
    float highest = -1e30f;
    for (float w : t.workHeights) {
        lowest = std::min(lowest, w);
        highest = std::max(highest, w);
    }
    // min + (3 - min) in float: 3 up to one rounding of the lift.
    EXPECT_NEAR(lowest, 3.0f, 3.0f * 1.2e-7f + 1e-3f);
    EXPECT_GT(highest, 100.0f);
}

TEST(FractalRows, IterationLimitIsDefinedForEveryHeightScale)
{
    FractalView v;
    v.maxIterations = 150;
    v.baseHeight = 0.0f;
    struct Case {
        float heightScale;
        float baseHeight;
        int32_t expected;
    };
    // (32767 / 64 - base) / scale - 1, capped at the maximum.
    const Case cases[] = {
        {1.2f, 0.0f, 150},    // 425.6: the maximum
        {10.0f, 0.0f, 50},    // 50.19
        {10.0f, 200.0f, 30},  // 31.19
        {0.0f, 0.0f, 150},    // division by zero: the maximum
        {0.0f, 511.984375f, 150},  // 0 / 0
        {-1.0f, 0.0f, -512},  // a negative scale: every point stops at once
    };
    for (const Case& c : cases) {
        v.heightScale = c.heightScale;
        v.baseHeight = c.baseHeight;
        EXPECT_EQ(fractalIterationLimit(v, 64.0f), c.expected) << c.heightScale << " " << c.baseHeight;
    }
}

TEST(FractalRows, TwoIterationsGiveInsideOrEarlyEscape)
{
    // With z0 = 0 the first step gives z = c, so for kinds 0, 2 and 3 a point
    // is inside (n = 2 exactly) when |c|^2 <= 100 and escapes before the
    // second step otherwise (n = 2 plus the smoothing term).
    for (uint32_t kind : {0u, 1u, 2u, 3u}) {
        Terrain t;
        t.resize(64, 64);
        FractalJob job;
        job.terrain = &t;
        job.view.kind = kind;
        job.view.maxIterations = 2;
        job.view.baseHeight = 0.0f;
        job.view.heightScale = 1.0f;
        job.view.span = 40.0f;
        job.view.centreX = 0.0f;
        job.view.centreY = 0.0f;
        fractalRowsJob(&job);
        EXPECT_EQ(job.nextRow, 65u);  // one row taken past the end
        uint32_t inside = 0;
        uint32_t escaped = 0;
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const uint32_t w = t.samples[y * 64 + x];
                EXPECT_GE(w, 32768u + 64u);
                if (w == 32768u + 128u) {
                    ++inside;
                } else {
                    ++escaped;
                }
                if (kind == 1) continue;
                const double cx = ((double)x / 64.0 - 0.5) * 40.0;
                const double cy = ((double)y / 64.0 - 0.5) * 40.0;
                const bool expectInside = cx * cx + cy * cy <= 100.0;
                EXPECT_EQ(w == 32768u + 128u, expectInside) << kind << " " << x << "," << y;
            }
        }
        EXPECT_GT(inside, 0u) << kind;
        EXPECT_GT(escaped, 0u) << kind;
    }
    // Other kinds give n = 0: the base height.
    Terrain t;
    t.resize(8, 8);
    FractalJob job;
    job.terrain = &t;
    job.view.kind = 9;
    job.view.baseHeight = 2.0f;
    fractalRowsJob(&job);
    for (uint32_t w : t.samples) EXPECT_EQ(w, 32768u + 128u);
}

namespace {

// The escape count as a plain loop to the cap, without shortcuts: the rows
// must give these heights bit for bit.
struct Z {
    double x, y;
};
Z sq(Z z) { return {z.x * z.x - z.y * z.y, 2.0 * z.x * z.y}; }
Z mul(Z a, Z b) { return {a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x}; }
Z pw(uint32_t kind, Z z)
{
    Z z2 = sq(z);
    if (kind == 0) return z2;
    if (kind == 2) return mul(z2, z);
    return mul(mul(z2, z2), z2);
}
float logLog(double v) { return seriesLog(seriesLog((float)v)); }

double plainCount(const FractalView& v, int32_t N, Z c)
{
    const Z p = {(double)v.paramX, (double)v.paramY};
    int32_t n = 1;
    double r = 0.0, prev = 0.0;
    bool iterated = false, inside = false;
    if (v.kind == 1) {
        const double B = 80.0;
        Z z = {std::fabs(c.x), std::fabs(c.y)};
        r = z.x * z.x + z.y * z.y;
        prev = r;
        z = {z.x / r - p.x, z.y / r - p.y};
        if (r <= B) {
            do {
                prev = r;
                iterated = true;
                if (n >= N) {
                    inside = true;
                    break;
                }
                ++n;
                z = {std::fabs(z.x), std::fabs(z.y)};
                r = z.x * z.x + z.y * z.y;
                z = {z.x / r - p.x, z.y / r - p.y};
            } while (!(r > B));
        }
        double count = n;
        if (!inside && iterated && r > prev) count += (prev - B) / (prev - r);
        return count;
    }
    const double B = 100.0;
    r = p.x * p.x + p.y * p.y;
    prev = r;
    if (r <= B) {
        Z z = pw(v.kind, p);
        z = {z.x + c.x, z.y + c.y};
        do {
            prev = r;
            iterated = true;
            if (n >= N) {
                inside = true;
                break;
            }
            ++n;
            r = z.x * z.x + z.y * z.y;
            z = pw(v.kind, z);
            z = {z.x + c.x, z.y + c.y};
        } while (!(r > B));
    }
    double count = n;
    if (!inside && iterated && r > prev) {
        float num = logLog(prev) - logLog(B);
        float den = logLog(prev) - logLog(r);
        count += (double)(num / den);
    }
    return count;
}

uint32_t plainHeight(const FractalView& v, double vs, int32_t N, uint32_t x, uint32_t y, uint32_t X, uint32_t Y)
{
    const double cy = ((double)y / (double)Y - 0.5) * (double)v.span + (double)v.centreY;
    const double cx = ((double)x / (double)X - 0.5) * (double)v.span + (double)v.centreX;
    double h = ((double)v.heightScale * plainCount(v, N, {cx, cy}) + (double)v.baseHeight) * vs + 32768.0;
    return h >= 65535.0 ? 65535u : (h > 0.0 ? (uint32_t)h : 0u);
}

}  // namespace

// Views inside the set, across its boundary, at its cusp (where orbits
// creep towards their cycle and never settle) and outside, of every kind:
// the heights are those of the plain loop, bit for bit, while a view inside
// the set costs far fewer steps than the samples times the cap.
TEST(FractalRows, HeightsAreThoseOfThePlainLoopAndInsideViewsEndEarly)
{
    startWorkers();
    struct Case {
        uint32_t kind;
        float centreX, centreY, span, paramX;
        bool deepInside;
    };
    const Case cases[] = {
        {0, -0.1f, 0.0f, 0.05f, 0.0f, true},    // z^2 + c: the main cardioid
        {2, 0.0f, 0.0f, 0.05f, 0.0f, true},     // z^3 + c
        {3, 0.0f, 0.0f, 0.05f, 0.0f, true},     // z^6 + c
        {0, -0.18f, 0.83f, 1.0f, 0.0f, false},  // the panel's default view, across the boundary
        {0, 0.25f, 0.0f, 0.001f, 0.0f, false},  // the cusp
        {0, -1.0f, 0.0f, 0.2f, 0.0f, false},    // the period-2 bulb and its edge
        {0, -0.5f, 0.0f, 3.0f, 0.3f, false},    // a parameter that moves the start
        {1, 0.0f, 0.0f, 8.0f, 0.0f, false},     // absolute division, wide
        {1, 0.3f, 0.2f, 0.5f, 0.5f, false},
        {2, 0.0f, 0.0f, 3.0f, 0.0f, false},
        {3, 0.0f, 0.0f, 2.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        Terrain t;
        t.resize(64, 64);
        FractalJob job;
        job.terrain = &t;
        job.view.kind = c.kind;
        job.view.maxIterations = kMaxFractalIterations;
        // Half a raw unit per count would round two counts to one height:
        // 32 units per count tell every count apart.
        job.view.heightScale = 0.5f;
        job.view.span = c.span;
        job.view.centreX = c.centreX;
        job.view.centreY = c.centreY;
        job.view.paramX = c.paramX;
        runOnWorkers(fractalRowsJob, &job, 4, false);
        const int32_t N = fractalIterationLimit(job.view, t.verticalScale);
        uint32_t differing = 0;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                differing += t.samples[y * 64 + x] != plainHeight(job.view, t.verticalScale, N, x, y, 64, 64);
        EXPECT_EQ(differing, 0u) << c.kind << " at " << c.centreX << "," << c.centreY;
        EXPECT_GT(job.iterationSteps, 0u);
        EXPECT_LE(job.iterationSteps, 64ull * 64ull * kMaxFractalIterations);
        if (c.deepInside) {
            EXPECT_LT(job.iterationSteps, 64ull * 64ull * kMaxFractalIterations / 4) << c.kind;
        }
    }
}

TEST(MultioctaveRows, HeightsAreClampedToSixteenBits)
{
    // Within the panel's ranges (base -200..200, scale 0.1..4) the sum can
    // pass 65535; a recipe from elsewhere can also go below 0. Both ends clamp
    // with flags 0.
    struct Case {
        float base, scale;
        uint32_t bound;  // every sample equals it
    };
    for (const Case& c : {Case{200.0f, 4.0f, 65535u}, Case{-600.0f, 0.1f, 0u}}) {
        Terrain t;
        t.resize(32, 32);
        MultioctaveJob job;
        job.terrain = &t;
        job.seed = 5;
        job.baseHeight = c.base;
        job.heightScale = c.scale;
        multioctaveRowsJob(&job);
        for (uint32_t w : t.samples) EXPECT_EQ(w, c.bound);
    }
    // In range the noise varies and stays in the height bits.
    Terrain t;
    t.resize(64, 64);
    MultioctaveJob job;
    job.terrain = &t;
    job.seed = 5;
    job.baseHeight = -200.0f;
    job.heightScale = 1.5f;
    multioctaveRowsJob(&job);
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t w : t.samples) {
        EXPECT_EQ(w >> 16, 0u);
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    EXPECT_LT(lo, hi);
}

TEST(FinishTerrain, CentreKeepsItsHeightsAndTheRimSinks)
{
    Terrain t;
    t.resize(512, 512);
    fill(t, 40000 | (1u << 16));
    finishTerrain(t);
    // The centre (t clamps to 1, s = 1) keeps its height, flags kept.
    EXPECT_EQ(t.samples[256 * 512 + 256], 40000u | (1u << 16));
    // At the corners px = py = -0.5: r = 0.7071, and the formula gives
    // t = (0.00390625 - 0.0055243 + 0.0017090) * 512 = 0.0466 (not 0), so
    // s = 0.0063 and T = -29.68: e = 32768 - 1899 = 30869 and the height is
    // blended 0.63 % towards 40000. The rim is not at 32768 + truncate(64 * -30)
    // = 30848.
    for (uint32_t index : {0u, 511u, 511u * 512u, 512u * 512u - 1u}) {
        uint32_t h = t.samples[index] & 0xFFFFu;
        EXPECT_NE(h, 30848u);
        EXPECT_GE(h, 30869u) << index;
        EXPECT_LE(h, 30869u + 60u) << index;
        EXPECT_EQ(t.samples[index] >> 16, 1u);
    }
    EXPECT_EQ(t.samples[0] & 0xFFFFu, 30926u);
}

TEST(Dla, GrowsFromTheSeedBlockAndStaysInTheHeightBits)
{
    Terrain t;
    t.resize(512, 512);
    t.random.seed(1, 2);
    t.generateDla();
    uint32_t lo = 0xFFFFu, hi = 0;
    for (uint32_t w : t.samples) {
        EXPECT_LT(w >> 16, 3u);
        lo = std::min(lo, w & 0xFFFFu);
        hi = std::max(hi, w & 0xFFFFu);
    }
    // The plain stays at the zero level (plus noise below 7 units); the
    // aggregate rises towards the seed block's 40768.
    EXPECT_GE(lo, 32768u - 64u);
    EXPECT_GT(hi, 36000u);
    EXPECT_LE(hi, 40768u + 7u);
}
