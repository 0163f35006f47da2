/*
 * Checks terrain raycasts against hand-worked heights on flat ground and against an exhaustive
 * search over the cell triangles of a generated map, then checks that the shared min/max cache
 * empties itself once full. Samples hold the height in their low 16 bits with 32768 as zero, and
 * each test sets the terrain's dirty flag after changing samples and before casting.
 */
#include "terrain/raycast.h"
#include "terrain/terrain.h"
#include "terrain_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

float worldHeight(const TerrainGrid& t, uint32_t x, uint32_t y)
{
    // With the default scales a step is 1/32 m: 32768 + 400 gives 12.5.
    return ((float)(t.samples[y * t.sizeX + x] & 0xFFFF) - 32768.0f) * t.spacing / t.verticalScale;
}

// Every cell triangle of the terrain: the nearest hit.
float bruteForce(const TerrainGrid& t, const vec3& o, const vec3& d)
{
    // Serves as the starting minimum, so kRayMiss must exceed every real hit distance.
    float best = kRayMiss;
    const vec3 end = o + d * 10000.0f;
    for (uint32_t y = 0; y < t.sizeY; ++y) {
        for (uint32_t x = 0; x < t.sizeX; ++x) {
            for (int32_t tri = 0; tri < 2; ++tri) {
                TerrainCell cell;
                cell.x = (int32_t)x;
                cell.y = (int32_t)y;
                vec3 v[3];
                TerrainGrid::cellTriangle(cell, v, tri, t.spacing, t.spacing / t.verticalScale, t);
                const float f = segmentTriangleHitClosed(v[0], v[1], v[2], o, end);
                // f is a fraction of the 10000-long segment, with 0 meaning no hit; scaling it
                // back gives the distance in multiples of d.
                if (f != 0.0f && f * 10000.0f < best) best = f * 10000.0f;
            }
        }
    }
    return best;
}

}  // namespace

TEST(TerrainRaycast, FlatTerrainParallelAndStraightDown)
{
    Terrain t;
    t.resize(64, 64);
    fill(t, 32768 + 320);  // 10 m
    t.dirty = 1;
    EXPECT_EQ(raycastTerrain(t, vec3(10, 12, 10), vec3(1, 0, 0.3f)), kRayMiss);
    EXPECT_EQ(raycastTerrain(t, vec3(10, 12, 10), vec3(0, 1, 0)), kRayMiss);  // pointing away
    // Straight down onto sample points (corners of several triangles) and into cells.
    t.samples[20 * 64 + 30] = 32768 + 400;  // 12.5 m
    // Set again because the casts above already ran on the flat heights.
    t.dirty = 1;
    struct Case {
        // World positions at a spacing of 2: sample (30, 20) lies at (60, 40), while (21, 23)
        // falls inside a cell.
        float x, z, expected;
    } cases[] = {{60, 40, 12.5f}, {20, 20, 10.0f}, {21, 23, 10.0f}, {0, 0, 10.0f}};
    for (const Case& c : cases) {
        const vec3 o(c.x, 100, c.z), d(0, -1, 0);
        const float tHit = raycastTerrain(t, o, d);
        ASSERT_NE(tHit, kRayMiss) << c.x;
        EXPECT_NEAR(o.y + tHit * d.y, c.expected, 1e-4f) << c.x;
    }
    EXPECT_FLOAT_EQ(100.0f - raycastTerrain(t, vec3(60, 100, 40), vec3(0, -1, 0)), worldHeight(t, 30, 20));
}

TEST(TerrainRaycast, GeneratedTerrainMatchesBruteForce)
{
    startWorkers();
    Buffer recipe;
    writeDefaultRecord(recipe, 5, 77);
    Terrain t;
    ASSERT_EQ(replayInto(t, recipe), RECIPE_DONE);
    ASSERT_EQ(t.sizeX, 512u);
    t.dirty = 1;
    Ranmar r;
    auto draw = [&r](float lo, float hi) { return lo + (hi - lo) * ((float)r.next() * 2.3283064e-10f); };
    int hits = 0;
    for (int i = 0; i < 12; ++i) {
        // Separate declarations fix the draw order, which constructor arguments would leave
        // unspecified.
        const float ox = draw(0, 1024), oz = draw(0, 1024), oy = draw(50, 200);
        const float dx = draw(-1, 1), dz = draw(-1, 1), dy = draw(-1, -0.05f);
        const vec3 o(ox, oy, oz), d(dx, dy, dz);
        const float fast = raycastTerrain(t, o, d);
        // Exact equality, so bruteForce must keep a segment length and triangle test that round
        // the same way.
        EXPECT_EQ(fast, bruteForce(t, o, d)) << i;
        hits += fast != kRayMiss ? 1 : 0;
    }
    // Guards against a run where both sides agree merely by missing.
    EXPECT_GT(hits, 3);
}

TEST(TerrainRaycast, CacheStartsEmptyAfterItsLimitAndDistinguishesRectangles)
{
    Terrain t;
    t.resize(512, 512);
    fill(t, 32768);
    t.dirty = 1;
    // Rays skimming over the whole terrain visit many rectangles.
    for (int i = 0; g_minMaxCache.entries.size() < kMinMaxCacheLimit && i < 10000; ++i)
        raycastTerrain(t, vec3((float)(i % 97) * 10.0f, 0.001f, 0), vec3(0.01f * (float)(i % 13), 0, 1));
    // Proves the loop ended on the limit, not on its 10000 rays.
    ASSERT_GE(g_minMaxCache.entries.size(), kMinMaxCacheLimit);
    raycastTerrain(t, vec3(10, 100, 10), vec3(0, -1, 0));
    EXPECT_LT(g_minMaxCache.entries.size(), 100u);  // started empty

    // Rectangles whose old keys coincided ((77, 0) and (0, 1) with equal x1) are kept apart.
    EXPECT_NE(minMaxKey(77, 0, 100, 5), minMaxKey(0, 1, 100, 5));
    // These differ only in the last coordinate.
    EXPECT_NE(minMaxKey(0, 0, 8, 4), minMaxKey(0, 0, 8, 8));
}
