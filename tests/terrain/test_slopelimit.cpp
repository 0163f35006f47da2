#include "terrain/heightmap.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr uint32_t kH = 40000;

void flat(Terrain& t, uint32_t X, uint32_t Y, uint32_t word)
{
    t.resize(X, Y);
    fill(t, word);
}

}  // namespace

TEST(SlopeLimiter, NarrowAndFlatTerrainsAreUnchanged)
{
    Terrain column;
    column.resize(1, 8);
    for (uint32_t i = 0; i < 8; ++i) column.samples[i] = 30000 + 1000 * (i & 1);
    limitSlope(column, 0.1f, 0.0f);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(column.samples[i], 30000u + 1000 * (i & 1));

    Terrain t;
    flat(t, 16, 16, kH | (3u << 16));
    limitSlope(t, 0.1f, 0.0f);
    limitSlope(t, -1.0f, 0.0f);
    for (uint32_t w : t.samples) EXPECT_EQ(w, kH | (3u << 16));
}

TEST(SlopeLimiter, SpikeIsCutToTheAllowedRise)
{
    // rise = truncate(1 * 0.1 * 64) = 6 at distance 1.
    Terrain t;
    flat(t, 16, 16, kH);
    const uint32_t spike = 16 * 7 + 9;
    t.samples[spike] = (kH + 1000) | 0x1030000u;  // the sea flags are replaced
    limitSlope(t, 0.1f, 0.0f);
    EXPECT_EQ(t.samples[spike], (kH + 6) | (2u << 16));
    for (uint32_t i = 0; i < 256; ++i) {
        if (i != spike) {
            EXPECT_EQ(t.samples[i], kH) << i;
        }
    }
}

TEST(SlopeLimiter, NegativeTangentFillsPits)
{
    Terrain t;
    flat(t, 16, 16, kH);
    const uint32_t pit = 16 * 4 + 4;
    t.samples[pit] = (kH - 1000) | 0x20000u;
    limitSlope(t, -1.0f, 0.0f);
    EXPECT_EQ(t.samples[pit], kH - 64);  // flags word 0
    for (uint32_t i = 0; i < 256; ++i) {
        if (i != pit) {
            EXPECT_EQ(t.samples[i], kH) << i;
        }
    }
}

TEST(SlopeLimiter, RampIsLimitedWithGrowingStrength)
{
    // A cliff of 2000 units between two plateaus. After the limiter no sample
    // rises above a lower neighbour by more than twice the base rise, and a
    // neighbour at distance 1 of the foot rises by the base rise exactly.
    Terrain t;
    // The map wraps through its index mask, so the high plateau is a band
    // 16..47 between two low ones.
    t.resize(64, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 64; ++x) t.samples[y * 64 + x] = x >= 16 && x < 48 ? 32000u : 30000u;
    limitSlope(t, 0.5f, 0.0f);  // base rise 32 per sample
    for (uint32_t y = 0; y < 8; ++y) {
        EXPECT_EQ(t.samples[y * 64 + 15] & 0xFFFFu, 30000u);
        EXPECT_EQ(t.samples[y * 64 + 16] & 0xFFFFu, 30032u);
        EXPECT_EQ(t.samples[y * 64 + 16] >> 16, 2u);
        for (uint32_t x = 16; x < 31; ++x) {
            int32_t a = (int32_t)(t.samples[y * 64 + x] & 0xFFFFu);
            int32_t b = (int32_t)(t.samples[y * 64 + x + 1] & 0xFFFFu);
            EXPECT_GE(b, a);
            EXPECT_LE(b - a, 64) << x;
        }
    }
    // Strength passes 1.5 after enough propagation steps: flags word 1.
    bool strong = false;
    for (uint32_t w : t.samples) strong |= (w >> 16) == 1;
    EXPECT_TRUE(strong);
}

TEST(SlopeLimiter, FalloffReducesTheRiseWithHeight)
{
    // f = max(1 - (H / vs) / falloff, 0.01): at H = 32768 and falloff 1024,
    // f = 0.5, so the rise at distance 1 is truncate(0.5 * 0.5 * 64) = 16.
    Terrain t;
    flat(t, 8, 8, 32768);
    t.samples[8 * 3 + 3] = 40000;
    limitSlope(t, 0.5f, 1024.0f);
    EXPECT_EQ(t.samples[8 * 3 + 3] & 0xFFFFu, 32768u + 16u);
}

TEST(SlopeLimiter, TangentsFromRecipesOutsideTheUsualRangeAreSafe)
{
    // A recipe can carry any float: NaN does nothing, and rises too large for
    // 32 bits saturate, so an unbounded slope cuts nothing and an unbounded
    // negative one fills nothing.
    for (float tangent : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 3e7f}) {
        Terrain t;
        flat(t, 8, 8, kH);
        t.samples[8 * 3 + 3] = 60000;
        t.samples[8 * 5 + 5] = 100;
        limitSlope(t, tangent, 0.0f);
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t expected = i == 27 ? 60000u : (i == 45 ? 100u : kH);
            EXPECT_EQ(t.samples[i], expected) << tangent << " " << i;
        }
    }
}
