#include "roads_test_util.h"

#include "core/maths.h"
#include "vehicles/route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

// A straight road loaded directly (no poses).
void straightRoad(Road& road, const vec3& a, const vec3& b, float width = 1.0f)
{
    road.points.push_back(a);
    road.points.push_back(b);
    for (int i = 0; i < 2; ++i) {
        road.shapes.push_back(vec3(width, 0, 0));
        road.roughness.push_back(vec3(0, 0, 0));
    }
}

uint32_t triangleCount(const AMESH& m)
{
    uint32_t n = 0;
    for (uint32_t at = 0; at < m.polys.size(); at += 4) n += m.polys[at] == 3 ? 1u : 0u;
    return n;
}

}  // namespace

TEST(RoadMesh, StraightTwoPoseRoadIsOneClosedChunk)
{
    Road road;
    straightRoad(road, vec3(0, 50, 0), vec3(0, 50, 40));
    arcvector<AMESH> out;
    road.buildMesh(1024, false, nullptr, nullptr, false, true, &out);
    ASSERT_EQ(out.size(), 1u);
    const AMESH& m = out[0];
    RoadPath path;
    smoothPath(path, road.points.first, 2, 0.01f, 1.0f, 0.0f);
    const uint32_t S = path.points.size();
    // Nine vertices per sample (a straight tube delays no column), two
    // triangles per column and step, seven cap triangles at each end.
    EXPECT_EQ(m.wverts.size(), 9 * S);
    EXPECT_EQ(triangleCount(m), 18 * (S - 1) + 14);
    EXPECT_EQ(m.auxWords.size(), triangleCount(m) * 6);
    EXPECT_EQ(m.materiali, 4);
    // Straight: the road crown column stays on the centre line, 0.05 m up.
    for (uint32_t s = 0; s < S; ++s) {
        EXPECT_NEAR(m.wverts[9 * s + 4].x, 0.0f, 1e-4f);
        EXPECT_NEAR(m.wverts[9 * s + 4].y, 50.05f, 1e-3f);
    }
    // Closed: every edge is used by exactly two triangles, once each way.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (uint32_t at = 0; at < m.polys.size(); at += 4)
        for (int k = 0; k < 3; ++k) edges[{m.polys[at + 1 + k], m.polys[at + 1 + (k + 1) % 3]}]++;
    for (const auto& [e, n] : edges) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(edges.count({e.second, e.first}), 1u);
    }
}

TEST(RoadMesh, ChunksOf128SharingTheirLastSample)
{
    Road road;
    straightRoad(road, vec3(0, 50, 0), vec3(0, 50, 300));
    struct Case {
        uint32_t limit;
        std::vector<uint32_t> sizes;
    } cases[] = {{130, {130}}, {140, {128, 13}}, {131, {131}}, {132, {128, 5}}, {2, {2}}, {1, {}}};
    for (const Case& c : cases) {
        arcvector<AMESH> out;
        road.buildMesh(c.limit, true, nullptr, nullptr, false, true, &out);
        ASSERT_EQ(out.size(), c.sizes.size()) << c.limit;
        for (uint32_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(out[i].wverts.size(), 9 * c.sizes[i]) << c.limit;
        // The shared sample keeps its vertices: no new jitter is drawn for it.
        if (out.size() == 2) {
            for (uint32_t j = 0; j < 9; ++j)
                EXPECT_EQ(out[0].wverts[out[0].wverts.size() - 9 + j], out[1].wverts[j]);
        }
    }
}

TEST(RoadMesh, ShouldersCollapseAwayFromTheTerrainAndForNarrowRoads)
{
    struct Case {
        float terrainLevel;  // recipe level: metres = 2 x level
        float width;
        bool wide;
    } cases[] = {{24.5f, 1.0f, true}, {24.5f, 0.5f, false}, {0.5f, 1.0f, false}};
    for (const Case& c : cases) {
        setFlatRecipe(c.terrainLevel);
        Terrain t;
        g_terrainRecipe.readPos = 0;
        applyTerrainRecipe(g_terrainRecipe, t);
        Road road;
        straightRoad(road, vec3(500, 50, 480), vec3(500, 50, 540), c.width);
        arcvector<AMESH> out;
        road.buildMesh(1024, true, nullptr, &t, false, true, &out);
        ASSERT_EQ(out.size(), 1u);
        const AMESH& m = out[0];
        const uint32_t s = 20;  // a sample well inside the road
        const float outer = fabsf(m.wverts[9 * s].x - 500.0f);
        const float edge = fabsf(m.wverts[9 * s + 1].x - 500.0f);
        if (c.wide) {
            EXPECT_NEAR(outer, 7.5f, 1e-3f);  // 15 section units at width 1
        } else {
            EXPECT_NEAR(outer, edge, 1e-3f);
        }
    }
}

TEST(RoadMesh, TerrainFarBelowIsLeftUnchangedAndNearTerrainIsFitted)
{
    setFlatRecipe(5.0f);  // 10 m
    Terrain t;
    g_terrainRecipe.readPos = 0;
    applyTerrainRecipe(g_terrainRecipe, t);
    Digest before, after;
    digest(t, before);
    Road high;
    straightRoad(high, vec3(500, 60, 480), vec3(500, 60, 540));
    high.buildMesh(1024, false, nullptr, &t, true, false, nullptr);
    digest(t, after);
    EXPECT_EQ(hexOf(before), hexOf(after));

    // A road 1 m above the ground reshapes the ground under it (a bed below the
    // crown, inside the tube's depth), and only near it.
    Road low;
    straightRoad(low, vec3(500, 11, 480), vec3(500, 11, 540));
    low.buildMesh(1024, false, nullptr, &t, true, false, nullptr);
    const uint32_t underRoad = 255 * t.sizeX + 250;  // x 500 m, z 510 m
    const float h = ((float)(t.samples[underRoad] & 0xFFFF) - 32768.0f) * t.spacing / t.verticalScale;
    EXPECT_NE(h, 10.0f);
    EXPECT_LT(h, 11.05f);
    EXPECT_GT(h, 11.05f - 3.5f);
    const uint32_t far = 255 * t.sizeX + 150;  // 200 m to the side
    EXPECT_EQ(t.samples[far] & 0xFFFF, 32768u + 320u);

    // Roads past the west or north edge (their bands end short of x or z = 0)
    // write nothing: no wrapped index reaches the far side of the terrain.
    digest(t, before);
    Road west, north;
    straightRoad(west, vec3(-40, 11, 100), vec3(-40, 11, 200));
    straightRoad(north, vec3(100, 11, -40), vec3(200, 11, -40));
    west.buildMesh(1024, false, nullptr, &t, true, false, nullptr);
    north.buildMesh(1024, false, nullptr, &t, true, false, nullptr);
    digest(t, after);
    EXPECT_EQ(hexOf(before), hexOf(after));
}

TEST(RoadMesh, LowPassFilterKeepsLowBinsAndRemovesHighOnes)
{
    float v[64];
    for (int i = 0; i < 64; ++i) v[i] = seriesSin(6.2831853f * 2.0f * (float)i / 64.0f) + seriesSin(6.2831853f * 20.0f * (float)i / 64.0f);
    lowPassFilter(v, 64, 1, 0.1f);  // bin 2 (0.03) stays, bin 20 (0.31) goes
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(v[i], seriesSin(6.2831853f * 2.0f * (float)i / 64.0f), 1e-4f) << i;
    // Strided: every fourth value of an interleaved array, the others untouched.
    float w[32];
    for (int i = 0; i < 32; ++i) w[i] = (i % 4 == 0) ? ((i / 4) % 2 ? 1.0f : -1.0f) : 7.0f;
    lowPassFilter(w, 8, 4, 0.2f);  // the alternating signal is bin 4 of 8: removed
    for (int i = 0; i < 32; ++i) EXPECT_NEAR(w[i], i % 4 == 0 ? 0.0f : 7.0f, 1e-5f);
}

// The self-intersection grid takes only triangles of a road's own scale; a
// triangle spanning more (or holding a NaN) is built without the test.
TEST(RoadMesh, GridTakesOnlyTrianglesWithinItsReach)
{
    struct Case {
        vec3 a, b, c;
        bool fits;
    } cases[] = {
        {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), true},
        {vec3(0, -1e6f, 0), vec3(kRoadGridReach, 1e6f, 0), vec3(0, 0, kRoadGridReach), true},  // height does not count
        {vec3(0, 0, 0), vec3(kRoadGridReach + 0.5f, 0, 0), vec3(0, 0, 1), false},
        {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, -kRoadGridReach - 0.5f), false},
        {vec3(NAN, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), false},
        {vec3(0, 0, 0), vec3(1, 0, INFINITY), vec3(0, 0, 1), false},
        // Small, but so far out that its cells saturate.
        {vec3(0, 2e8f, 0), vec3(1, 2e8f, 0), vec3(0, 2e8f, 1), false},
        {vec3(-2e8f, 0, 0), vec3(-2e8f + 16, 0, 0), vec3(-2e8f, 0, 1), false},
        {vec3(0, 9e7f, 0), vec3(1, 9e7f, 0), vec3(0, 9e7f, 1), true},
    };
    for (const Case& c : cases) EXPECT_EQ(roadTriangleFitsGrid(c.a, c.b, c.c), c.fits) << c.b.x << " " << c.c.z;
}
