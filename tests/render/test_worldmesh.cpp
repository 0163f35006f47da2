// Terrain grid, sea squares, draw lists and the instance mesh: CPU only.
#include "render/comborender.h"
#include "render/terrainmesh.h"
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

struct GridStats {
    TerrainMesh mesh;
    int32_t maxHyp = 0;
    int32_t centreHyp = -1;
};

const GridStats& grid()
{
    static GridStats* stats = [] {
        GridStats* g = new GridStats;
        terragen(g->mesh);
        return g;
    }();
    return *stats;
}

int32_t sqr(float v) { return (int32_t)(v * v); }

}  // namespace

TEST(Terragen, CountsBoundsAndSharedMidpoints)
{
    const TerrainMesh& m = grid().mesh;
    EXPECT_EQ(m.verts.size(), 417297u);
    EXPECT_EQ(m.indices.size(), 3u * 832544u);
    std::set<std::pair<int32_t, int32_t>> positions;
    for (const vec3& v : m.verts) {
        ASSERT_GE(v.x, -2048.0f);
        ASSERT_LE(v.x, 2048.0f);
        ASSERT_GE(v.z, -2048.0f);
        ASSERT_LE(v.z, 2048.0f);
        ASSERT_EQ(v.y, 0.0f);
        positions.insert({(int32_t)v.x, (int32_t)v.z});
    }
    EXPECT_EQ(positions.size(), m.verts.size()) << "two points at one grid position";
    // Every triangle is right-angled at its first corner; no hypotenuse
    // above 128; those touching the centre have legs of 1.
    int32_t maxHyp = 0;
    uint32_t centreTriangles = 0;
    for (uint32_t t = 0; t < m.indices.size(); t += 3) {
        const vec3& a = m.verts[m.indices[t]];
        const vec3& b = m.verts[m.indices[t + 1]];
        const vec3& c = m.verts[m.indices[t + 2]];
        int32_t hyp = sqr(b.x - c.x) + sqr(b.z - c.z);
        ASSERT_EQ(sqr(a.x - b.x) + sqr(a.z - b.z), sqr(a.x - c.x) + sqr(a.z - c.z));
        maxHyp = hyp > maxHyp ? hyp : maxHyp;
        bool touchesCentre = (a.x == 0 && a.z == 0) || (b.x == 0 && b.z == 0) || (c.x == 0 && c.z == 0);
        if (touchesCentre) {
            ++centreTriangles;
            EXPECT_EQ(hyp, 2);
        }
    }
    EXPECT_EQ(maxHyp, 128);
    EXPECT_GT(centreTriangles, 0u);
    // Crack-free: every edge is used by two triangles, or lies on the border.
    std::set<std::pair<uint32_t, uint32_t>> once;
    for (uint32_t t = 0; t < m.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            uint32_t i = m.indices[t + k], j = m.indices[t + (k + 1) % 3];
            std::pair<uint32_t, uint32_t> e = i < j ? std::make_pair(i, j) : std::make_pair(j, i);
            if (!once.erase(e)) once.insert(e);
        }
    }
    for (const auto& e : once) {
        const vec3& a = m.verts[e.first];
        const vec3& b = m.verts[e.second];
        bool border = (a.x == b.x && std::fabs(a.x) == 2048.0f) || (a.z == b.z && std::fabs(a.z) == 2048.0f);
        ASSERT_TRUE(border) << a.x << "," << a.z << " - " << b.x << "," << b.z;
    }
}

namespace {

struct Square {
    float cx, cz, half;
};

std::vector<Square> squares(const arcvector<vec3>& v)
{
    std::vector<Square> out;
    for (uint32_t i = 0; i + 5 < v.size(); i += 6) {
        float e = (v[i + 2].x - v[i].x) * 0.25f;
        out.push_back({(v[i].x + v[i + 2].x) * 0.25f, (v[i].z + v[i + 1].z) * 0.25f, e / 1.0001f});
    }
    return out;
}

}  // namespace

TEST(FlatSurface, OneSampleMapScansNothingAndRefinesAroundTheOrigin)
{
    const uint32_t sample = 0x1000000u;  // marked: would be split if it were scanned
    arcvector<vec3> out;
    buildFlatSurface(out, 1, 1, &sample);
    ASSERT_EQ(out.size() % 6, 0u);
    std::vector<Square> sq = squares(out);
    ASSERT_FALSE(sq.empty());
    float area = 0.0f;
    for (const Square& s : sq) {
        EXPECT_GE(s.half, 511.9f);
        bool holdsOrigin = s.cx * s.cx + s.cz * s.cz < s.half * s.half * 2.01f;
        if (holdsOrigin) {
            EXPECT_NEAR(s.half, 512.0f, 0.01f);
        }
        area += 4.0f * s.half * s.half;
    }
    // Together they cover the whole 1,048,576-sample square (overlaps aside).
    EXPECT_NEAR(area / (1048576.0f * 1048576.0f), 1.0f, 1e-3f);
    // Every square overlaps its neighbours by 1.0001 of its size.
    float e = (out[2].x - out[0].x) * 0.25f;
    EXPECT_NEAR(e / sq[0].half, 1.0001f, 1e-6f);
}

TEST(FlatSurface, SquaresInsideTheMapFollowMarksHeightsAndLowSamples)
{
    // The quadtree reaches inside the map only for maps of 1,024 samples or more.
    struct Case {
        const char* name;
        uint32_t sample;
        int32_t lowAt;       // an unmarked low sample at (lowAt, lowAt), -1 none
        float insideHalf;    // smallest square inside; 0: nothing inside
    } cases[] = {
        {"all marked and low", 0x1000000u | 1000u, -1, 64.0f},  // no unmarked low sample: whole at 64
        {"all marked and high", 0x1000000u | 40000u, -1, 16.0f},  // split while more than 1,024 are high
        {"one unmarked low sample", 0x1000000u | 1000u, 100, 1.0f},  // split down to it
        {"unmarked", 1000u, -1, 0.0f},                               // dropped
    };
    const int32_t w = 1024, h = 1024;
    for (const Case& c : cases) {
        std::vector<uint32_t> samples((size_t)w * h, c.sample);
        if (c.lowAt >= 0) samples[(size_t)c.lowAt * w + (size_t)c.lowAt] = 100u;
        arcvector<vec3> out;
        buildFlatSurface(out, w, h, samples.data());
        float smallestInside = 1e30f, largestInside = 0.0f;
        uint32_t inside = 0;
        for (const Square& s : squares(out)) {
            if (s.cx - s.half >= 0 && s.cx + s.half <= w && s.cz - s.half >= 0 && s.cz + s.half <= h) {
                ++inside;
                smallestInside = s.half < smallestInside ? s.half : smallestInside;
                largestInside = s.half > largestInside ? s.half : largestInside;
            }
        }
        if (c.insideHalf == 0.0f) {
            EXPECT_EQ(inside, 0u) << c.name;
        } else {
            EXPECT_NEAR(smallestInside, c.insideHalf, 1e-3f) << c.name;
            EXPECT_LE(largestInside, 64.01f) << c.name;
        }
    }
}

namespace {

// A renderer store with cubes at given places; object i in batch batchOf[i].
struct Store {
    ComboRender r;
    void add(const vec3& at, float half = 0.5f)
    {
        RenderObj cube;
        buildCube(cube, 3, half, at);
        cube.centre = at;
        cube.radius = half * 1.7320508f;
        r.addObject(nullptr, cube);
    }
};

}  // namespace

TEST(DrawLists, SliceBoundariesAndCounts)
{
    Store s;
    s.r.clearScene();
    s.r.openBatch();  // the cube goes into batch 1
    s.add(vec3(0, 0, 30.0f + 0.5f * 1.7320508f));  // key 30
    s.r.camera = Transform();
    s.r.camera.pos = vec3(0, 100, 0);  // above it: no near rule
    s.r.camera.pos = vec3(0, 0, 0);
    s.r.sceneObjects[0].centre.y = -20.0f;  // bottom below the camera: no "key 0"
    s.r.sceneObjects[0].centre.z = 30.0f;
    s.r.sceneObjects[0].radius = 0.0f;
    float d = std::sqrt(20.0f * 20.0f + 30.0f * 30.0f);
    s.r.sceneObjects[0].centre = vec3(0, -20.0f * 30.0f / d, 30.0f * 30.0f / d);  // distance 30
    s.r.buildDrawLists(1, 100.0f, 4);
    ASSERT_EQ(s.r.sliceCounts.size(), 2u * 5u);
    const uint32_t want1[5] = {0, 36, 36, 36, 36};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(s.r.sliceCounts[k], 0u) << k;
        EXPECT_EQ(s.r.sliceCounts[5 + k], want1[k]) << k;
    }
    // The boundaries 0, 40, 65, 90, 115: move the object across them.
    struct Case {
        float key;
        uint32_t counts[5];
    } cases[] = {
        {-1.0f, {36, 36, 36, 36, 36}}, {39.0f, {0, 36, 36, 36, 36}}, {41.0f, {0, 0, 36, 36, 36}},
        {66.0f, {0, 0, 0, 36, 36}},    {91.0f, {0, 0, 0, 0, 0}},     // past D = 100? no: 91 <= 100 but above 90
    };
    cases[4] = {99.0f, {0, 0, 0, 0, 36}};
    for (const Case& c : cases) {
        float dist = c.key;
        s.r.sceneObjects[0].radius = dist < 0 ? 5.0f : 0.0f;
        float at = dist < 0 ? 4.0f : dist;
        s.r.sceneObjects[0].centre = vec3(0, -at * 20.0f / d, at * 30.0f / d);
        s.r.buildDrawLists(1, 100.0f, 4);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(s.r.sliceCounts[5 + k], c.counts[k]) << c.key << " slice " << k;
    }
    // 0 slices: one count per batch, the objects with key <= 0; the batch still gets the object.
    s.r.sceneObjects[0].centre = vec3(0, -20.0f * 30.0f / d, 30.0f * 30.0f / d);
    s.r.buildDrawLists(1, 100.0f, 0);
    ASSERT_EQ(s.r.sliceCounts.size(), 2u);
    EXPECT_EQ(s.r.sliceCounts[1], 0u);
    EXPECT_EQ(s.r.drawBatches[1].meshIndices.size(), 36u);
}

TEST(DrawLists, CopiesOncePerOrderAndAgainOnAModeChange)
{
    Store s;
    s.r.clearScene();
    s.add(vec3(0, -5, 10));
    s.add(vec3(0, -5, 20));
    s.r.camera = Transform();
    uint32_t copies = s.r.drawListCopies;
    s.r.buildDrawLists(1, 50.0f, 9);
    EXPECT_EQ(s.r.drawListCopies, copies + 1);
    EXPECT_EQ(s.r.drawBatches[0].meshIndices.size(), 72u);
    // The order's hash: mode x 93423423, then x 4583 + object per entry, wrapping.
    uint32_t hash = 93423423u;
    for (const DrawOrderEntry& e : s.r.drawOrder) hash = hash * 4583u + (uint32_t)e.object;
    EXPECT_EQ(s.r.drawOrderHash, (int32_t)hash);
    EXPECT_EQ(s.r.drawOrderHash, (int32_t)((93423423u * 4583u + 0u) * 4583u + 1u));
    s.r.buildDrawLists(1, 50.0f, 9);
    EXPECT_EQ(s.r.drawListCopies, copies + 1);
    s.r.buildDrawLists(2, 90.0f, 9);
    EXPECT_EQ(s.r.drawListCopies, copies + 2);
    EXPECT_EQ(s.r.drawBatches[0].shadowIndices.size(), s.r.sceneObjects[0].shadowIndices.size() * 2);
    // Swapping the two objects' places changes the order and recopies.
    s.r.buildDrawLists(1, 50.0f, 9);
    uint16_t firstIndex = s.r.drawBatches[0].meshIndices[0];
    s.r.sceneObjects[0].centre.z = 30.0f;
    s.r.buildDrawLists(1, 50.0f, 9);
    EXPECT_EQ(s.r.drawListCopies, copies + 4);
    EXPECT_NE(s.r.drawBatches[0].meshIndices[0], firstIndex);
    // Past the maximum distance nothing is copied.
    s.r.buildDrawLists(1, 5.0f, 9);
    EXPECT_EQ(s.r.drawBatches[0].meshIndices.size(), 0u);
}

TEST(DrawLists, NearObjectsAboveTheCameraComeFirstAndEmptyScenesCountNothing)
{
    Store s;
    s.r.clearScene();
    s.add(vec3(0, -5, 6));  // key ~ 7.8 - 0.87, bottom below the camera
    s.add(vec3(0, 3, 8));   // key ~ 7.7, top above the camera: key 0
    s.r.camera = Transform();
    s.r.buildDrawLists(1, 50.0f, 9);
    EXPECT_EQ(s.r.drawOrder[0].object, 1);
    EXPECT_EQ(s.r.drawOrder[0].distance, 0.0f);
    EXPECT_GT(s.r.drawOrder[1].distance, 0.0f);

    Store empty;
    empty.r.clearScene();
    empty.r.buildDrawLists(1, 50.0f, 9);
    for (uint32_t c : empty.r.sliceCounts) EXPECT_EQ(c, 0u);
    for (const RenderObj& b : empty.r.drawBatches) EXPECT_EQ(b.meshIndices.size(), 0u);
}

TEST(DrawLists, TakesEveryBatchPastTwoHundredFiftySix)
{
    Store s;
    s.r.clearScene();
    for (int i = 0; i < 300; ++i) {
        s.add(vec3(0, -5, 5.0f + (float)i * 0.01f));
        s.r.openBatch();
    }
    s.r.buildDrawLists(1, 50.0f, 1);
    ASSERT_EQ(s.r.drawBatches.size(), 301u);
    EXPECT_EQ(s.r.drawBatches[299].meshIndices.size(), 36u);
    EXPECT_EQ(s.r.sliceCounts[2 * 299 + 1], 36u);
}

TEST(Instances, RingsWithinTheDistanceBoxOnlyAtItAndPastTheRingLimit)
{
    ComboRender r;
    r.camera = Transform();
    Transform t;
    struct Case {
        float z;
        uint32_t list;
        bool ring;
    } cases[] = {{69.0f, 0, true}, {70.0f, 0, false}, {71.0f, 5, false}};
    for (const Case& c : cases) {
        t.pos = vec3(0, 0, c.z);
        r.instances[c.list].push_back(t);
    }
    RenderObj frame;
    r.drawInstances(frame, 70.0f);
    EXPECT_EQ(frame.boxVertices.size(), 3u * 36u);
    EXPECT_EQ(frame.ringVertices.size(), 36u);
    ASSERT_EQ(frame.instanceRanges.size(), 2u);
    EXPECT_EQ(frame.instanceRanges[0].key, 0u);
    EXPECT_EQ(frame.instanceRanges[0].count, 72u);
    EXPECT_EQ(frame.instanceRanges[1].key, 5u);

    // 2,000 near ellipsoids: the rings stop at the 16-bit limit, every box is there.
    r.clearInstances();
    t.pos = vec3(0, 0, 5);
    for (int i = 0; i < 2000; ++i) r.instances[i % 64].push_back(t);
    r.drawInstances(frame, 70.0f);
    EXPECT_EQ(frame.boxVertices.size(), 2000u * 36u);
    EXPECT_EQ(frame.ringVertices.size() / 36, kMaxInstanceRings);
    for (uint16_t i : frame.ringIndices) ASSERT_LT((uint32_t)i, frame.ringVertices.size());
}
