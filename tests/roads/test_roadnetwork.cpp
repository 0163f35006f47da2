/*
 * Builds roads from chains of linked helper poses with rebuildRoads and checks what each rebuild
 * redoes, reuses or leaves alone. A rebuild turns chains into static meshes in the physics scene
 * and fits the terrain to them, while g_roadCache keeps a digest and meshes per road and
 * g_roadsDigest stands for the state last built. The tests compare digests and storage pointers
 * before and after a change, so a needless rebuild shows up as well as a missed one. The last two
 * tests pin exact geometry for one chain and check mesh lists built from degenerate poses. Since
 * the caches and digests are globals, each test must begin from reset state.
 */
#include "roads_test_util.h"

#include "core/maths.h"
#include "terrain/terrainmodifiers.h"

#include <gtest/gtest.h>

namespace {

// gtest makes a new fixture object for each test, so game and world start fresh, but the g_
// globals outlive it and have to be reset by hand in SetUp.
struct RoadWorld : ::testing::Test {
    GamePlay game;
    // Held by pointer so that a test can swap in a new scene halfway, as
    // MeshesOfAFixedChainAreFixed does for its second run.
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();

    void SetUp() override
    {
        startWorkers();
        resetRoadState(game);
        setFlatRecipe();
        // A digest left by an earlier test with the same roads would make the first rebuild look
        // unneeded, and it would return false.
        g_roadsDigest = Digest{};
    }
    void TearDown() override { resetRoadState(game); }

    // Adds one curved four-pose road and returns the index of its first pose. The other three
    // follow directly, so tests reach them as a + 1 to a + 3.
    uint32_t addBend(float x0, float z0)
    {
        // With x0 = z0 = 400 the road runs through (400, 400), (430, 410), (460, 440) and (470,
        // 490), climbing from 11 m to 12 m. That is 1 to 2 m above the flat 10 m ground, close
        // enough for the terrain to be fitted to it.
        const vec3 pts[4] = {vec3(x0, 11, z0), vec3(x0 + 30, 11, z0 + 10), vec3(x0 + 60, 11.5f, z0 + 40),
                             vec3(x0 + 70, 12, z0 + 90)};
        return addRoad(game, pts, 4);
    }
};

// Height in metres of the sample nearest to (x, z).
float groundAt(const TerrainGrid& t, float x, float z)
{
    // Rows run along z and columns along x. The casts cut off the fraction: at a spacing of 2 m,
    // (430, 410) is row 205, column 215, and x 431 reads the same column.
    const uint32_t i = (uint32_t)(z / t.spacing) * t.sizeX + (uint32_t)(x / t.spacing);
    // The height sits in the low 16 bits with 32768 as zero level, so the mask must come before
    // the subtraction. On the flat recipe the sample is 32768 + 320, which gives 10 m.
    return ((float)(t.samples[i] & 0xFFFF) - 32768.0f) * t.spacing / t.verticalScale;
}

}  // namespace

TEST_F(RoadWorld, SecondRebuildWithoutChangeTouchesNothing)
{
    addBend(400, 400);
    addBend(600, 420);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    // The leading empty mesh plus at least one mesh for each of the two roads.
    ASSERT_GE(world->staticMeshes.size(), 3u);
    EXPECT_EQ(world->staticMeshes[0].materiali, 6);  // the leading empty mesh
    EXPECT_TRUE(world->staticMeshes[0].wverts.empty());
    EXPECT_EQ(g_roadCache.size(), 2u);
    const std::string meshes = meshListDigest(world->staticMeshes);
    // A rebuild that produced equal vertices would still match the digest. The storage address
    // tells kept meshes from ones built again.
    const vec3* storage = world->staticMeshes[1].wverts.first;
    Digest terrain;
    digest(world->terrain, terrain);

    EXPECT_FALSE(rebuildRoads(game, *world, ROADS_MESHES));
    EXPECT_EQ(meshListDigest(world->staticMeshes), meshes);
    EXPECT_EQ(world->staticMeshes[1].wverts.first, storage);
    Digest again;
    digest(world->terrain, again);
    EXPECT_EQ(hexOf(again), hexOf(terrain));
}

TEST_F(RoadWorld, MovingOnePoseRebuildsThatRoadAndRefitsTheTerrain)
{
    const uint32_t a = addBend(400, 400);
    const uint32_t b = addBend(600, 420);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    // Cache entries are keyed by the index of the road's first pose. Digests are taken now because
    // the next rebuild replaces road b's entry.
    const std::string meshesA = meshListDigest(g_roadCache[(int32_t)a].meshes);
    const Digest digestA = g_roadCache[(int32_t)a].digest;
    const Digest digestB = g_roadCache[(int32_t)b].digest;
    // A scratch on the terrain far from the roads: a regenerated terrain loses it.
    const uint32_t scratch = 400 * world->terrain.sizeX + 50;
    const uint32_t original = world->terrain.samples[scratch];
    world->terrain.samples[scratch] = 40000;

    // Third pose of road b, from 11.5 m to 12.5 m. Road a shares no pose with it, so its digest
    // has to stay the same.
    game.helperPoses[b + 2].position.y += 1.0f;
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    // The scratch is at x 100 m, z 800 m, out of reach of both roads, so only regenerating the
    // terrain from its recipe can have restored the sample.
    EXPECT_EQ(world->terrain.samples[scratch], original);
    EXPECT_EQ(hexOf(g_roadCache[(int32_t)a].digest), hexOf(digestA));
    EXPECT_EQ(meshListDigest(g_roadCache[(int32_t)a].meshes), meshesA);
    EXPECT_NE(hexOf(g_roadCache[(int32_t)b].digest), hexOf(digestB));
    // The world holds the leading mesh, road a's cached meshes, then road b's new ones.
    arcvector<AMESH> worldA;
    // Index 0 is the empty leading mesh, so road a's n meshes are at 1 to n.
    for (uint32_t i = 1; i <= g_roadCache[(int32_t)a].meshes.size(); ++i) worldA.push_back(world->staticMeshes[i]);
    // (430, 410) is road a's second pose. Fresh terrain is exactly 10 m there, so an unchanged
    // road whose meshes come from the cache must still be fitted again.
    EXPECT_EQ(meshListDigest(worldA), meshesA);
    // Both roads were fitted into the fresh terrain: the ground under road a is reshaped.
    EXPECT_NE(groundAt(world->terrain, 430, 410), 10.0f);
}

// Terrain modifiers and roads are tracked apart: a moved cutter makes rebuildRoads redo the
// terrain and return true, yet the road meshes keep their storage.
TEST_F(RoadWorld, MovingOnlyATerrainModifierKeepsTheRoadMeshes)
{
    addBend(400, 400);
    APHYSOBJ* cutter = world->addObject();
    AMESH box;
    Transform frame;
    frame.pos = vec3(100, 8, 100);
    box.makeBox(vec3(5, 1, 5), frame);
    box.setPose(Transform());
    cutter->ameshes.push_back(box);
    cutter->terrainMode = TerrainTopCut;
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    // The ground started at 10 m, so this shows that the cutter took effect before the test goes
    // on to move it.
    EXPECT_LT(groundAt(world->terrain, 100, 100), 9.0f);
    const std::string meshes = meshListDigest(world->staticMeshes);
    const vec3* storage = world->staticMeshes[1].wverts.first;

    cutter->trans.pos.x += 1.0f;  // the hash reads the transform
    EXPECT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    EXPECT_EQ(world->staticMeshes[1].wverts.first, storage);
    EXPECT_EQ(meshListDigest(world->staticMeshes), meshes);
    // The moved cutter is now part of the remembered state, so a further call finds nothing to do.
    EXPECT_FALSE(rebuildRoads(game, *world, ROADS_MESHES));
}

TEST_F(RoadWorld, OnlyUnlinkedRoadPosesStartRoads)
{
    addBend(400, 400);
    // Pose 0 was the only one of the four without an incoming link. With it marked as linked no
    // pose starts a road, and the rebuild leaves just the leading empty mesh.
    game.helperPoses[0].linkedFrom = 1;  // nothing links to it, but the field says so
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    EXPECT_EQ(world->staticMeshes.size(), 1u);
    EXPECT_TRUE(g_roadCache.empty());
}

// A chain ends at a link outside the pose list or at a pose already visited. The list holds poses
// 0 to 3, so link 4 is the first index past it, while 32768 and 40000 would turn negative if read
// as signed 16-bit values.
TEST_F(RoadWorld, BadLinksAndCyclesEndTheChain)
{
    const uint32_t a = addBend(400, 400);
    Road road;
    struct Case {
        uint16_t link;
        uint32_t points;
    } cases[] = {{kNoPose, 3}, {40000, 3}, {32768, 3}, {4, 3}, {(uint16_t)(a + 1), 4}};
    for (const Case& c : cases) {
        // Cutting the link at the third pose leaves a, a + 1 and a + 2, hence 3 points. The cycle
        // case walks a, a + 1, a + 2, a + 3 and stops on meeting a + 1 again, hence 4.
        game.helperPoses[a + 2].next = c.link;
        // A link back to pose a + 1 closes a cycle: it is walked once round.
        if (c.link == a + 1) {
            game.helperPoses[a + 2].next = (uint16_t)(a + 3);
            game.helperPoses[a + 3].next = (uint16_t)(a + 1);
        }
        // The same Road is loaded for each case, so load must drop the earlier points or the
        // counts would add up.
        road.load(game.helperPoses, a);
        EXPECT_EQ(road.points.size(), c.points) << c.link;
    }
    // A start index outside the list gives an empty road, not the points of the previous load.
    road.load(game.helperPoses, 0xFFFFFFFFu);
    EXPECT_TRUE(road.points.empty());
    // The network walks stay finite on the cycle.
    Digest d;
    // The last case left the cycle in the poses, so both calls below walk it.
    digestRoads(game, d);
    EXPECT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
}

TEST_F(RoadWorld, RoadsChangedClearsTheCache)
{
    addBend(400, 400);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    game.roadsChanged = 1;
    game.helperPoses[1].position.x += 0.5f;
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    // The rebuild consumes the flag. Left set, it would empty the cache again on the next call.
    EXPECT_EQ(game.roadsChanged, 0u);
    ASSERT_EQ(g_roadCache.size(), 1u);  // emptied, then refilled by this build
    EXPECT_FALSE(g_roadCache.begin()->second.meshes.empty());
    Digest d;
    digestRoads(game, d);
    // The remembered digest must describe the moved pose, since later calls are judged against it.
    EXPECT_EQ(hexOf(g_roadsDigest), hexOf(d));
}

TEST_F(RoadWorld, QuickBuildsLeaveTheCacheAlone)
{
    addBend(400, 400);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES | ROADS_FIT_TERRAIN | ROADS_QUICK));
    EXPECT_GE(world->staticMeshes.size(), 2u);
    ASSERT_EQ(g_roadCache.size(), 1u);
    // A quick build makes an entry for the road but stores neither meshes nor a digest in it, so
    // its geometry does not end up in the cache.
    EXPECT_TRUE(g_roadCache.begin()->second.meshes.empty());
    EXPECT_EQ(hexOf(g_roadCache.begin()->second.digest), hexOf(Digest{}));
}

// Roads are physics geometry: their bits are fixed for a fixed chain on a
// fixed recipe, whatever the build and the number of terrain workers.
TEST_F(RoadWorld, MeshesOfAFixedChainAreFixed)
{
    g_terrainRecipe.resize(0);
    const float p[6] = {-200.0f, 1.5f, 1.0f, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 1, 1, 0, 4242, 5, p, nullptr);
    std::string digests[2];
    const int32_t workers[2] = {1, 8};
    for (int run = 0; run < 2; ++run) {
        resetRoadState(game);
        g_roadsDigest = Digest{};
        // Without this the second run could take over the terrain generated by the first, and the
        // two worker counts would not really be compared.
        g_terrainCacheDigest = Digest{};
        const int32_t saved = g_terrainJobCount;
        g_terrainJobCount = workers[run];
        world = std::make_unique<APHYSSCENE>();
        g_terrainRecipe.readPos = 0;
        // The terrain has to exist before the road is laid, because the pose heights below are
        // read from it.
        updateTerrainFromRecipe(world->terrain);
        // A winding road 1.5 m above the generated ground, rough and banked.
        vec3 pts[6];
        for (int i = 0; i < 6; ++i) {
            const float x = 300.0f + 40.0f * (float)i, z = 500.0f + 30.0f * seriesSin(0.9f * (float)i);
            pts[i] = vec3(x, groundAt(world->terrain, x, z) + 1.5f, z);
        }
        const uint32_t first = addRoad(game, pts, 6, 1.0f, 0.05f);
        // Varies shape and roughness at single poses, so the digest also covers the change of both
        // along the road.
        game.helperPoses[first + 3].roadShape = vec3(0.8f, 0.0f, -0.1f);
        game.helperPoses[first + 4].roadRoughness = vec3(0.5f, 0.3f, 0.1f);
        ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
        Digest terrain;
        digest(world->terrain, terrain);
        digests[run] = meshListDigest(world->staticMeshes) + " " + hexOf(terrain);
        g_terrainJobCount = saved;
    }
    // Equality between the runs shows that the worker count has no effect. The literal below then
    // pins the bits themselves, so any change to smoothing, roughness or terrain fitting that
    // alters one bit fails here.
    EXPECT_EQ(digests[0], digests[1]);
    EXPECT_EQ(digests[0],
              "056b5454444bfd45b62795594ea26dc8b51eeba34c4af188e3b39e87224ea4de "
              "a342858ac8ae90c15f0e2caacea8d4a029f81cde666f6f1abd5d48ee74e4d500");
}

// Poses the fuzzer found (widths near 1e-33, roughness up to 9e5, chains
// that merge and loop): an end cap of such a road fans triangles with a
// repeated corner, which the mesh refuses. The self-intersection grid held
// them anyway, under the place the next triangle would take, and the next
// query read past the polygon list.
TEST_F(RoadWorld, RoadsWithCollapsedCapsBuildWithoutReadingPastTheirMesh)
{
    // next holds row numbers, counted from 0. Row 17 leads back to row 13, closing the loop 13 to
    // 17, and rows 18 to 20 merge into it at row 13. Rows 21 and 22 link to 15523, far past the 23
    // poses.
    struct Pose {
        int road, next, linkedFrom, pairFlag;
        // Hexadecimal literals give the exact float bits. Some values, such as 0x1p-148, are
        // subnormal.
        float v[9];  // position, road shape, roughness
    } poses[] = {
        {1, 1, 0, 0, {0x1.6800000000000p+5f, 0x1.0ccccc0000000p+0f, 0.0f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 2, 1, 0, {0x1.5bbbba0000000p+5f, -0x1.f32acc0000000p+1f, -0x1.8b4cf00000000p-2f, 0x1.0001fe0000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 3, 1, 0, {0x1.37c4e60000000p+5f, 0x1.0ccccc0000000p+0f, 0x1.6800000000000p+4f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 4, 1, 0, {0x1.fd1dec0000000p+4f, 0x1.0ccccc0000000p+0f, 0x1.fd1dec0000000p+4f, 0x1.0000000000000p+0f, 0.0f, 0x1.0000000000000p-141f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 5, 1, 0, {0x1.67fffe0000000p+4f, 0x1.0ccccc0000000p+0f, 0x1.37c4e60000000p+5f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 6, 1, 0, {0x1.74b3040000000p+3f, 0x1.0ccccc0000000p+0f, 0x1.5bbbba0000000p+5f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 7, 1, 0, {-0x1.3f32a40000000p-19f, 0x1.0ccccc0000000p+0f, 0x1.6800000000000p+5f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 8, 1, 0, {-0x1.74b3180000000p+3f, 0x1.0ccccc0000000p+0f, 0x1.5bbbba0000000p+5f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 9, 1, 0, {-0x1.6800060000000p+4f, 0x1.0ccccc0000000p+0f, 0x1.37c4e40000000p+5f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 10, 1, 0, {-0x1.fd1dee0000000p+4f, 0x1.0ccccc0000000p+0f, 0x1.fd1dec0000000p+4f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 11, 1, 0, {-0x1.37c4ee0000000p+5f, 0x1.0ccccc0000000p+0f, 0x1.67fff80000000p+4f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 12, 1, 0, {-0x1.5bbbd20000000p+5f, 0x1.0ccccc0000000p+0f, 0x1.74b2f20000000p+3f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 65535, 1, 0, {-0x1.6800000000000p+5f, 0x1.0ccccc0000000p+0f, -0x1.0802080000000p-18f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 14, 0, 0, {-0x1.6800000000000p+5f, 0x1.0ccccc0000000p+0f, -0x1.0802080000000p-18f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 15, 1, 0, {-0x1.5bbbba0000000p+5f, 0x1.0ccccc0000000p+0f, -0x1.74b3100000000p+3f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 16, 1, 0, {-0x1.37c4e40000000p+5f, 0x1.0ccccc0000000p+0f, -0x1.6800080000000p+4f, 0x1.0000000000000p+0f, 0.0f, 0.0f, 0x1.99999a0000000p-5f, 0x1.99999a0000000p-5f, 0x1.47ae140000000p-7f}},
        {1, 17, 1, 0, {-0x1.cccde80000000p-115f, -0x1.abe8000000000p+19f, -0x1.8200000000000p-142f, 0x1.f800000000000p-144f, 0.0f, 0.0f, 0x1.0f48000000000p-135f, 0x1.03f8000000000p-135f, -0x1.3487f40000000p-76f}},
        {1, 13, 0, 1, {0.0f, 0x1.8000000000000p+3f, 0x1.7c99980000000p-45f, 0x1.7c1eb80000000p-107f, 0x1.7947ae0000000p-113f, 0x1.0000000000000p-148f, -0x1.0087cc0000000p-125f, 0x1.b768000000000p+19f, -0x1.3488020000000p-76f}},
        {1, 13, 0, 1, {0.0f, 0x1.8000000000000p+3f, 0x1.7c99980000000p-45f, 0x1.7c1eb80000000p-107f, 0x1.7947ae0000000p-113f, 0x1.8000000000000p-148f, 0x1.0fe8000000000p-135f, 0x1.a282040000000p-1f, -0x1.3488060000000p-76f}},
        {1, 13, 0, 1, {0.0f, 0x1.8000000000000p+3f, 0x1.7c99980000000p-45f, 0x1.7c1eb80000000p-107f, 0x1.7947ae0000000p-113f, 0x1.0000000000000p-147f, -0x1.101c000000000p-135f, 0x1.7c82060000000p-14f, -0x1.3488020000000p-76f}},
        {1, 13, 0, 1, {0.0f, 0x1.8000000000000p+3f, 0x1.7c99980000000p-45f, 0x1.7c1eb80000000p-107f, 0x1.7947ae0000000p-113f, 0x1.4000000000000p-147f, -0x1.1044000000000p-135f, 0x1.6882040000000p+11f, 0x1.7c1eb80000000p-107f}},
        {1, 15523, 1, 0, {0x1.c080000000000p-139f, 0x1.8000000000000p+3f, 0x1.81ca000000000p-95f, 0x1.0fffe00000000p-127f, 0x1.fc00000000000p-128f, 0.0f, -0x1.a940000000000p+17f, 0x1.7c99980000000p-45f, 0x1.7c1eb80000000p-107f}},
        {1, 15523, 1, 0, {0x1.fffe0c0000000p-126f, 0x1.8000000000000p+3f, 0x1.81c0000000000p-111f, 0x1.1011f00000000p-127f, 0x1.fc00000000000p-128f, 0.0f, -0x1.a940000000000p+17f, 0x1.ae147a0000000p-56f, 0x1.e000000000000p-144f}},
    };
    for (const Pose& p : poses) {
        // Poses are pushed in row order into an empty list, so row numbers and pose indices agree
        // and the links hold.
        HelperPose* h = game.helperPoses.pushDefault();
        h->type = p.road ? HelperPose::RoadPoint : HelperPose::LinkedEnd;
        h->next = (uint16_t)p.next;
        h->linkedFrom = (uint8_t)p.linkedFrom;
        h->pairFlag = (uint8_t)p.pairFlag;
        h->position = vec3(p.v[0], p.v[1], p.v[2]);
        h->roadShape = vec3(p.v[3], p.v[4], p.v[5]);
        h->roadRoughness = vec3(p.v[6], p.v[7], p.v[8]);
    }
    rebuildRoads(game, *world, ROADS_MESHES | ROADS_FIT_TERRAIN);
    for (const AMESH& m : world->staticMeshes) {
        // polys is a flat list of records, each a corner count n followed by n vertex indices. A
        // triangle takes 4 entries, so after one at 0 the next starts at 4.
        for (uint32_t at = 0; at < m.polys.size();) {
            const uint32_t n = (uint32_t)m.polys[at];
            // The record's last index is at + n and must lie inside the list: with 8 entries, a
            // triangle at 4 ends at 7. This is an ASSERT because going on with a bad count would
            // make the loop below read past the end.
            ASSERT_LE(at + n, m.polys.size() - 1);
            for (uint32_t k = 1; k <= n; ++k) ASSERT_LT(m.polys[at + k], m.wverts.size());
            at += n + 1;
        }
    }
}
