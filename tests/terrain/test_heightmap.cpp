#include "core/buffer.h"
#include "terrain/heightmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A terrain of the given heights (row by row), flags 0.
void setHeights(Terrain& t, uint32_t X, uint32_t Y, const std::vector<uint32_t>& h)
{
    t.resize(X, Y);
    for (uint32_t i = 0; i < X * Y; ++i) t.samples[i] = h[i];
}

std::vector<uint32_t> heightsOf(const Terrain& t)
{
    std::vector<uint32_t> out;
    for (uint32_t w : t.samples) out.push_back(w & 0xFFFFu);
    return out;
}

}  // namespace

TEST(TerrainRecord, ClearAndResizeSetTheDefaults)
{
    Terrain t;
    EXPECT_EQ(t.sizeX, 1u);
    EXPECT_EQ(t.sizeY, 1u);
    ASSERT_EQ(t.samples.size(), 1u);
    EXPECT_EQ(t.samples[0], 0u);
    EXPECT_EQ(t.verticalScale, 2000.0f);
    EXPECT_EQ(t.dirty, 1);

    t.resize(4, 8);
    EXPECT_EQ(t.verticalScale, 64.0f);
    EXPECT_EQ(t.spacing, 2.0f);
    EXPECT_EQ(t.indexMask, 31u);
    ASSERT_EQ(t.samples.size(), 32u);
    for (uint32_t w : t.samples) EXPECT_EQ(w, 0u);

    // resize reseeds: the same draws after every resize.
    uint32_t first = t.random.next();
    t.samples[3] = 1234;
    t.resize(4, 8);
    EXPECT_EQ(t.random.next(), first);
    EXPECT_EQ(t.samples[3], 0u);

    t.clear();
    EXPECT_EQ(t.sizeX, 1u);
    EXPECT_EQ(t.verticalScale, 2000.0f);
}

TEST(TerrainRecord, CopyFromTakesEveryField)
{
    Terrain a;
    a.resize(4, 4);
    for (uint32_t i = 0; i < 16; ++i) a.samples[i] = 32768 + i;
    a.random.next();
    a.dirty = 0;
    Terrain b;
    b.copyFrom(a);
    EXPECT_EQ(b.sizeX, 4u);
    EXPECT_EQ(b.indexMask, 15u);
    EXPECT_EQ(b.verticalScale, 64.0f);
    EXPECT_EQ(b.dirty, 0);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(b.samples[i], a.samples[i]);
    EXPECT_EQ(b.random.next(), a.random.next());
}

TEST(TerrainHeightMap, Filter2x2MaximumAndMeanUseOldValues)
{
    // 3 x 3 heights; flags on the centre must survive.
    const std::vector<uint32_t> h = {10, 20, 30,  //
                                     40, 50, 60,  //
                                     70, 80, 90};
    Terrain t;
    setHeights(t, 3, 3, h);
    t.samples[4] |= 0x20000u;
    filter2x2(t, 0);
    // max(h(x,y), h(x+1,y), h(x,y+1)); last column and row unchanged.
    EXPECT_EQ(heightsOf(t), (std::vector<uint32_t>{40, 50, 30, 70, 80, 60, 70, 80, 90}));
    EXPECT_EQ(t.samples[4] >> 16, 2u);

    setHeights(t, 3, 3, h);
    filter2x2(t, 1);
    EXPECT_EQ(heightsOf(t), (std::vector<uint32_t>{30, 40, 30, 60, 70, 60, 70, 80, 90}));

    setHeights(t, 3, 3, h);
    filter2x2(t, 7);  // unknown mode
    EXPECT_EQ(heightsOf(t), h);

    setHeights(t, 3, 1, {5, 9, 1});  // one row: nothing to filter
    filter2x2(t, 1);
    EXPECT_EQ(heightsOf(t), (std::vector<uint32_t>{5, 9, 1}));
}

TEST(TerrainHeightMap, BoxBlurAveragesTheBlockBelowRight)
{
    Terrain t;
    std::vector<uint32_t> h(16);
    for (uint32_t i = 0; i < 16; ++i) h[i] = 100 * (i % 4) + 1000 * (i / 4) + (i * 7) % 5;
    setHeights(t, 4, 4, h);
    t.samples[0] |= 0x10000u;
    boxBlur(t, 2);
    // Rows and columns 0..1 get the mean of their 2 x 2 block (truncated, the
    // horizontal pass first); the last row and column keep their values.
    auto H = [&](uint32_t x, uint32_t y) { return (int32_t)h[y * 4 + x]; };
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            uint32_t got = t.samples[y * 4 + x] & 0xFFFFu;
            if (x < 2 && y < 2) {
                // The vertical pass reads the horizontal means of rows the
                // horizontal pass covered (0 .. Y-r-1) and the old values of
                // the last r rows.
                int32_t top = (H(x, y) + H(x + 1, y)) / 2;
                int32_t bottom = y + 1 < 2 ? (H(x, y + 1) + H(x + 1, y + 1)) / 2 : H(x, y + 1);
                EXPECT_EQ(got, (uint32_t)((top + bottom) / 2)) << x << "," << y;
            } else if (y < 2) {
                // Columns X-r .. X-1 of the blurred rows keep their values.
                EXPECT_EQ(got, h[y * 4 + x]) << x << "," << y;
            } else {
                EXPECT_EQ(got, h[y * 4 + x]) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(t.samples[0] >> 16, 1u);
}

TEST(TerrainHeightMap, BoxBlurIgnoresWidthsOutsideTheMap)
{
    Terrain t;
    std::vector<uint32_t> h(12);
    for (uint32_t i = 0; i < 12; ++i) h[i] = 32768 + i * 37;
    // r = 1 is the identity; r = 0, negative, and r >= min(X, Y) do nothing
    // (a recipe may carry any width).
    for (int32_t r : {1, 0, -5, 3, 4, 100, INT32_MIN}) {
        setHeights(t, 4, 3, h);
        boxBlur(t, r);
        EXPECT_EQ(heightsOf(t), h) << "r = " << r;
    }
    setHeights(t, 4, 3, h);
    boxBlur(t, 2);
    EXPECT_NE(heightsOf(t), h);
}

TEST(TerrainHeightMap, AddNoiseRaisesByAtMostTheAmountAndIsRepeatable)
{
    Terrain a, b;
    a.resize(16, 16);
    fill(a, 32768);
    b.resize(16, 16);
    fill(b, 32768);
    addNoise(a, 0.5f);
    addNoise(b, 0.5f);
    bool changed = false;
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_GE(a.samples[i], 32768u);
        EXPECT_LE(a.samples[i], 32768u + 32u);  // u * 0.5 * 64 < 32
        EXPECT_EQ(a.samples[i], b.samples[i]);
        changed |= a.samples[i] != 32768u;
    }
    EXPECT_TRUE(changed);
}

TEST(TerrainHeightMap, TakeWorkHeightsTruncatesAndClampsToTheHeightBits)
{
    Terrain t;
    t.resize(2, 2);
    t.resizeWork(2, 2);
    EXPECT_EQ(t.samples.size(), 0u);
    ASSERT_EQ(t.workHeights.size(), 4u);
    t.workHeights[0] = 3.9f;
    t.workHeights[1] = 1000.5f;
    t.workHeights[2] = 70000.0f;  // would spill into the flags
    t.workHeights[3] = -5.0f;
    t.takeWorkHeights(2.0f);
    EXPECT_EQ(t.samples[0], 7u);
    EXPECT_EQ(t.samples[1], 2001u);
    EXPECT_EQ(t.samples[2], 65535u);
    EXPECT_EQ(t.samples[3], 0u);
    EXPECT_EQ(t.workHeights.size(), 0u);
}

TEST(TerrainHeightMap, DigestDependsOnTheSamplesOnly)
{
    Terrain a, b;
    a.resize(8, 8);
    b.resize(8, 8);
    for (uint32_t i = 0; i < 64; ++i) a.samples[i] = b.samples[i] = 32768 + i;
    b.verticalScale = 5.0f;
    b.spacing = 9.0f;
    Digest da, db;
    digest(a, da);
    digest(b, db);
    EXPECT_TRUE(da == db);
    b.samples[63] ^= 0x10000u;  // a flag counts
    digest(b, db);
    EXPECT_FALSE(da == db);

    // The digest is SHA-256 of the little-endian words.
    Buffer bytes;
    for (uint32_t w : a.samples) bytes.writeU32(w);
    Digest expected;
    bytes.digest(expected);
    EXPECT_TRUE(da == expected);
}

// ---- sea marking --------------------------------------------------------------

namespace {

// Terrain from a picture: '.' below sea level (32000), '#' above (33000).
void drawTerrain(Terrain& t, const std::vector<const char*>& rows)
{
    const uint32_t X = (uint32_t)std::strlen(rows[0]);
    t.resize(X, (uint32_t)rows.size());
    for (uint32_t y = 0; y < rows.size(); ++y)
        for (uint32_t x = 0; x < X; ++x) t.samples[y * X + x] = rows[y][x] == '.' ? 32000u : 33000u;
}

std::vector<std::string> seaPicture(const Terrain& t)
{
    std::vector<std::string> out;
    for (uint32_t y = 0; y < t.sizeY; ++y) {
        std::string row;
        for (uint32_t x = 0; x < t.sizeX; ++x) {
            uint32_t flags = t.samples[y * t.sizeX + x] >> 16;
            row += flags == kTerrainSeaFlags ? 'S' : (flags == 0 ? '-' : '?');
        }
        out.push_back(row);
    }
    return out;
}

}  // namespace

TEST(TerrainSea, AllHighOrAllLow)
{
    Terrain t;
    t.resize(8, 8);
    fill(t, 32768);  // at sea level is not below it
    t.samples[5] |= kTerrainSeaBit;  // a stale flag is cleared
    markSea(t);
    for (uint32_t w : t.samples) EXPECT_EQ(w, 32768u);

    fill(t, 100 | (2u << 16));
    markSea(t);
    for (uint32_t w : t.samples) EXPECT_EQ(w, 100u | (kTerrainSeaFlags << 16));

    Terrain column;
    column.resize(1, 4);
    markSea(column);  // X < 2: nothing
    for (uint32_t w : column.samples) EXPECT_EQ(w, 0u);
}

TEST(TerrainSea, FloodFillsFromTheCornerAndWidensTowardsLowerCoordinates)
{
    // The sea at the top left is connected to sample 0; the lake on the right
    // is not (walls on every side, the map wraps through the mask).
    Terrain t;
    drawTerrain(t, {".....###",  //
                    "...#####",  //
                    "..######",  //
                    "#####..#",  //
                    "#####..#",  //
                    "########",  //
                    "########",  //
                    "........"});
    markSea(t);
    // The flood reaches row 7 through the wrap (0 - X), the corner run of row
    // 0 and the left ends of rows 1 and 2. Each widening pass then sets a
    // sample whose right or lower neighbour is sea, in linear order over
    // indices 0 .. (X-1)(Y-1)-1: so the right end of a row joins through the
    // first sample of the next row, and row 6 only up to index 48.
    const std::vector<std::string> expected = {"SSSSS-SS",  //
                                               "SSS---SS",  //
                                               "SS------",  //
                                               "--------",  //
                                               "--------",  //
                                               "S------S",  //
                                               "S-------",  //
                                               "SSSSSSSS"};
    EXPECT_EQ(seaPicture(t), expected);
    // Heights stay.
    EXPECT_EQ(t.samples[0] & 0xFFFFu, 32000u);
    EXPECT_EQ(t.samples[8 * 3 + 5] & 0xFFFFu, 32000u);
}
