#include "terrain/terrainmodifiers.h"
#include "terrain/heightmap.h"

#include "physics/aphys.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr uint32_t kSize = 32;
constexpr uint32_t kGround = 32768 + 320;  // 10 m above sea level

void flatTerrain(TerrainGrid& t)
{
    t.resizeGrid(kSize, kSize);
    fill(t, kGround);
}

// An axis-aligned box from lo to hi (world coordinates), posed in the world.
void boxMesh(AMESH& m, const vec3& lo, const vec3& hi)
{
    Transform frame;
    frame.pos = (lo + hi) * 0.5f;
    m.makeBox((hi - lo) * 0.5f, frame);
    m.update();
    m.setPose(Transform());
}

uint32_t rawOf(float metres) { return (uint32_t)(int32_t)((metres - 0.02f) * 64.0f / 2.0f + 32768.0f); }

}  // namespace

TEST(TerrainModifiers, ModeZeroAndUnknownModesChangeNothing)
{
    Terrain t;
    flatTerrain(t);
    AMESH m;
    boxMesh(m, vec3(5, -20, 5), vec3(21, 40, 21));
    for (uint32_t mode : {0u, 5u, 255u}) {
        applyMeshModifier(t, m, mode);
        for (uint32_t w : t.samples) EXPECT_EQ(w, kGround);
    }
}

TEST(TerrainModifiers, TopCutLowersTheSpanToTheTopFace)
{
    // Box x 5..21, z 9..17 (metres; samples every 2 m), top at 7 m: 3 m below
    // the ground. Columns strictly right of x = 5 up to x = 21: 3..10; rows
    // z 9..17 likewise: 5..8.
    Terrain t;
    flatTerrain(t);
    fill(t, kGround | (1u << 16));
    AMESH m;
    boxMesh(m, vec3(5, -4, 9), vec3(21, 7, 17));
    applyMeshModifier(t, m, TerrainTopCut);
    const uint32_t cut = rawOf(7.0f);
    for (uint32_t r = 0; r < kSize; ++r) {
        for (uint32_t c = 0; c < kSize; ++c) {
            const bool inside = c >= 3 && c <= 10 && r >= 5 && r <= 8;
            EXPECT_EQ(t.samples[r * kSize + c], inside ? cut : (kGround | (1u << 16))) << c << "," << r;
        }
    }
    EXPECT_EQ(cut, 32768u + 223u);  // (7 - 0.02) * 32 = 223.36

    // Mode 4 with the same box does nothing: the terrain is above the top.
    Terrain u;
    flatTerrain(u);
    applyMeshModifier(u, m, TerrainTopBuild);
    for (uint32_t w : u.samples) EXPECT_EQ(w, kGround);
}

TEST(TerrainModifiers, TopBuildRaisesOnlyLowerSamples)
{
    Terrain t;
    flatTerrain(t);
    const uint32_t high = kGround + 1000;
    t.samples[6 * kSize + 4] = high;  // inside the span, already higher
    AMESH m;
    boxMesh(m, vec3(5, 0, 9), vec3(21, 13, 17));
    applyMeshModifier(t, m, TerrainTopBuild);
    const uint32_t built = rawOf(13.0f);
    for (uint32_t r = 0; r < kSize; ++r) {
        for (uint32_t c = 0; c < kSize; ++c) {
            const bool inside = c >= 3 && c <= 10 && r >= 5 && r <= 8;
            uint32_t expected = inside ? built : kGround;
            if (r == 6 && c == 4) expected = high;
            EXPECT_EQ(t.samples[r * kSize + c], expected) << c << "," << r;
        }
    }
}

TEST(TerrainModifiers, BottomCutAndBetweenUseTheirFaces)
{
    // Mode 2 lowers the terrain to the bottom face; mode 3 lowers it to top
    // faces and raises it to bottom faces. Ground at 10 m, box from 4 m to
    // 30 m: mode 3 changes nothing (the ground is below the top and above the
    // bottom); a box from 12 m raises the ground to its bottom. Samples set by
    // a bottom face (ny = -1 <= 0.7) get surface class 1.
    AMESH m;
    boxMesh(m, vec3(5, 4, 9), vec3(21, 30, 17));
    Terrain t;
    flatTerrain(t);
    applyMeshModifier(t, m, TerrainBottomCut);
    EXPECT_EQ(t.samples[6 * kSize + 5], rawOf(4.0f) | 0x10000u);
    EXPECT_EQ(t.samples[6 * kSize + 11], kGround);

    flatTerrain(t);
    applyMeshModifier(t, m, TerrainBetween);
    for (uint32_t w : t.samples) EXPECT_EQ(w, kGround);

    AMESH lifted;
    boxMesh(lifted, vec3(5, 12, 9), vec3(21, 30, 17));
    applyMeshModifier(t, lifted, TerrainBetween);
    EXPECT_EQ(t.samples[6 * kSize + 5], rawOf(12.0f) | 0x10000u);
    EXPECT_EQ(t.samples[6 * kSize + 2], kGround);
}

TEST(TerrainModifiers, SpansAreClippedToTheMap)
{
    // A box reaching past the east edge and left of x = 0: the last column is
    // set, the first column of the next row is not, and column 0 never is.
    Terrain t;
    flatTerrain(t);
    AMESH m;
    boxMesh(m, vec3(-30, -4, 9), vec3(200, 7, 17));
    applyMeshModifier(t, m, TerrainTopCut);
    const uint32_t cut = rawOf(7.0f);
    for (uint32_t r = 0; r < kSize; ++r) {
        for (uint32_t c = 0; c < kSize; ++c) {
            const bool inside = c >= 1 && r >= 5 && r <= 8;
            EXPECT_EQ(t.samples[r * kSize + c], inside ? cut : kGround) << c << "," << r;
        }
    }

    // A face far above with mode 4 clamps at the top of the height range
    // instead of wrapping to a low height.
    Terrain u;
    flatTerrain(u);
    AMESH tall;
    boxMesh(tall, vec3(5, 0, 9), vec3(21, 5000, 17));
    applyMeshModifier(u, tall, TerrainTopBuild);
    EXPECT_EQ(u.samples[6 * kSize + 5], 65535u);
}

TEST(TerrainModifiers, SteepFacesMarkSurfaceClassOne)
{
    // A wedge whose top face rises 1 m per metre (ny = 0.707 > 0.7: flags 0)
    // and a steeper one (ny = 0.6: flags 1).
    struct Case {
        float rise;
        uint32_t flags;
    };
    for (const Case& c : {Case{1.0f, 0u}, Case{1.3333f, 1u}}) {
        AMESH m;
        // Triangular prism along z: (4, 0), (20, 0), (20, 16 * rise) in x-y.
        const float top = 16.0f * c.rise;
        const vec3 pts[6] = {{4, 0, 9}, {20, 0, 9}, {20, top, 9}, {4, 0, 17}, {20, 0, 17}, {20, top, 17}};
        for (const vec3& p : pts) m.verts.push_back(p);
        m.addTriangle(0, 2, 1);
        m.addTriangle(3, 4, 5);
        m.addQuad(0, 1, 4, 3);
        m.addQuad(1, 2, 5, 4);
        m.addQuad(0, 3, 5, 2);
        m.update();
        m.setPose(Transform());
        Terrain t;
        flatTerrain(t);
        fill(t, 30000);
        applyMeshModifier(t, m, TerrainTopBuild);
        const uint32_t w = t.samples[6 * kSize + 8];  // x = 16 m on the slope
        EXPECT_EQ(w >> 16, c.flags) << c.rise;
        EXPECT_GT(w & 0xFFFFu, 30000u);
    }
}

namespace {

// The parts of a world that the modifier pass reads.
struct ModifierObject {
    uint8_t terrainMode = 0;
    std::vector<AMESH> ameshes;
};
struct ModifierWorld {
    Terrain terrain;
    std::vector<ModifierObject> objs;
};

}  // namespace

TEST(TerrainModifiers, WorldPassAppliesObjectsInOrderAndSkipsModeZero)
{
    ModifierWorld world;
    flatTerrain(world.terrain);
    world.objs.resize(3);
    // Object 0: mode 0 with a cutting box; object 1 builds up to 13 m over
    // columns 3..10, object 2 then cuts the same span down to 7 m.
    world.objs[0].ameshes.resize(1);
    boxMesh(world.objs[0].ameshes[0], vec3(5, -4, 9), vec3(60, 1, 17));
    world.objs[1].terrainMode = TerrainTopBuild;
    world.objs[1].ameshes.resize(1);
    boxMesh(world.objs[1].ameshes[0], vec3(5, 0, 9), vec3(21, 13, 17));
    world.objs[2].terrainMode = TerrainTopCut;
    world.objs[2].ameshes.resize(1);
    boxMesh(world.objs[2].ameshes[0], vec3(13, -4, 9), vec3(21, 7, 17));
    applyTerrainModifiers(world);
    const TerrainGrid& t = world.terrain;
    EXPECT_EQ(t.samples[6 * kSize + 4], rawOf(13.0f));   // built, not cut
    EXPECT_EQ(t.samples[6 * kSize + 8], rawOf(7.0f));    // built, then cut
    EXPECT_EQ(t.samples[6 * kSize + 14], kGround);       // only object 0 reaches here
}

// The pass runs on the physics world itself: its objects carry the mode byte,
// and the mode survives a copy of the object.
TEST(TerrainModifiers, RunsOnThePhysicsWorld)
{
    auto world = std::make_unique<APHYSSCENE>();
    flatTerrain(world->terrain);
    APHYSOBJ* builder = world->objs.pushDefault();
    builder->ameshes.resize(1);
    boxMesh(builder->ameshes[0], vec3(5, 0, 9), vec3(21, 13, 17));
    builder->terrainMode = TerrainTopBuild;
    APHYSOBJ copy;
    copy = *builder;
    EXPECT_EQ(copy.terrainMode, TerrainTopBuild);
    applyTerrainModifiers(*world);
    EXPECT_EQ(world->terrain.samples[6 * kSize + 8], rawOf(13.0f));
    EXPECT_EQ(world->terrain.samples[6 * kSize + 24], kGround);
}
