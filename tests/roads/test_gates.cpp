#include "roads_test_util.h"

#include "roads/gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

uint32_t addPair(GamePlay& game, const vec3& a, const vec3& b, uint8_t flagA = 0, uint8_t flagB = 0)
{
    const uint32_t first = game.helperPoses.size();
    HelperPose* pa = game.helperPoses.pushDefault();
    pa->type = HelperPose::LinkedEnd;
    pa->position = a;
    pa->pairFlag = flagA;
    pa->next = (uint16_t)(first + 1);
    HelperPose* pb = game.helperPoses.pushDefault();
    pb->type = HelperPose::LinkedEnd;
    pb->position = b;
    pb->pairFlag = flagB;
    pb->linkedFrom = 1;
    return first;
}

struct GateWorld : ::testing::Test {
    GamePlay game;
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    void SetUp() override { resetRoadState(game); }
    void TearDown() override { resetRoadState(game); }
};

}  // namespace

TEST_F(GateWorld, MeshesLampsAndCountsForPlayAndEditor)
{
    addPair(game, vec3(0, 0, 0), vec3(10, 0, 0));           // checkpoint, large
    addPair(game, vec3(0, 0, 20), vec3(6, 0, 20), 0, 1);    // trigger, small
    addPair(game, vec3(0, 0, 40), vec3(6, 0, 40), 1, 0);    // small, not counted
    game.helperPoses.pushDefault()->type = HelperPose::LinkedEnd;  // next 65535: nothing
    for (uint8_t play : {1, 0}) {
        game.checkpoints.clear();
        game.checkpointCount = 0;
        world = std::make_unique<APHYSSCENE>();
        buildLinkedPoseGeometry(game, *world, play);
        ASSERT_EQ(game.checkpoints.size(), 3u);
        EXPECT_EQ(game.checkpointCount, 2u);
        EXPECT_EQ(game.checkpoints[1].secondPose, 3u);
        if (play) {
            // Two posts, the line mesh and the wall per pair; two lamps per pair.
            EXPECT_EQ(world->staticMeshes.size(), 12u);
            EXPECT_EQ(world->objs.size(), 6u);
            for (uint32_t g = 0; g < 3; ++g) {
                EXPECT_EQ(game.checkpoints[g].firstMesh, 4 * g);
                EXPECT_EQ(game.checkpoints[g].firstLamp, 2 * g);
                EXPECT_EQ(world->staticMeshes[4 * g + 3].materiali, ~(int32_t)g);  // the wall names its gate
                EXPECT_EQ(world->objs[2 * g].state, APHYSOBJ::Sleeping);
                EXPECT_EQ(world->objs[2 * g].ellipsoids[0].materiali, 42);
            }
            EXPECT_EQ(world->staticMeshes[0].materiali, 6);
            EXPECT_EQ(world->staticMeshes[4].materiali, 7);
            // Post heights: large gates 3 m, small ones 1 m; lamps above them.
            EXPECT_NEAR(world->staticMeshes[0].wboxMax.y - world->staticMeshes[0].wboxMin.y, 3.0f, 1e-4f);
            EXPECT_NEAR(world->staticMeshes[4].wboxMax.y - world->staticMeshes[4].wboxMin.y, 1.0f, 1e-4f);
            EXPECT_NEAR(world->objs[0].trans.pos.y, 3.24f, 1e-4f);
            EXPECT_NEAR(world->objs[2].trans.pos.y, 1.24f, 1e-4f);
        } else {
            EXPECT_TRUE(world->staticMeshes.empty());
            ASSERT_EQ(world->objs.size(), 1u);
            EXPECT_EQ(world->objs[0].ameshes.size(), 9u);
            for (const Checkpoint& c : game.checkpoints) EXPECT_EQ(c.firstLamp, 0xFFFFFFFFu);
        }
    }
}

TEST_F(GateWorld, UnusablePairsAndCoincidentPoses)
{
    // A road pose linked to a gate pose and a gate pose linked past the list build nothing.
    HelperPose* road = game.helperPoses.pushDefault();
    road->type = HelperPose::RoadPoint;
    road->next = 1;
    HelperPose* bad = game.helperPoses.pushDefault();
    bad->type = HelperPose::LinkedEnd;
    bad->next = 500;
    HelperPose* negative = game.helperPoses.pushDefault();
    negative->type = HelperPose::LinkedEnd;
    negative->next = 40000;
    buildLinkedPoseGeometry(game, *world, 1);
    EXPECT_TRUE(game.checkpoints.empty());
    EXPECT_TRUE(world->staticMeshes.empty());

    // Same x and z: posts (without a frame) but no line over anything.
    addPair(game, vec3(3, 0, 3), vec3(3, 5, 3));
    buildLinkedPoseGeometry(game, *world, 1);
    ASSERT_EQ(game.checkpoints.size(), 1u);
    EXPECT_EQ(world->staticMeshes.size(), 4u);
    EXPECT_EQ(world->staticMeshes[0].wverts.size(), 8u);
    EXPECT_TRUE(world->staticMeshes[2].wverts.empty());
}

TEST_F(GateWorld, LampsPastTheObjectCapacityAreLeftOut)
{
    while (world->objs.size() < OBJPERSCENE - 1) world->addObject();
    addPair(game, vec3(0, 0, 0), vec3(10, 0, 0));
    buildLinkedPoseGeometry(game, *world, 1);
    ASSERT_EQ(game.checkpoints.size(), 1u);
    EXPECT_EQ(game.checkpoints[0].firstLamp, 0xFFFFFFFFu);
    EXPECT_EQ(world->objs.size(), OBJPERSCENE - 1);
    EXPECT_EQ(world->staticMeshes.size(), 4u);
}

TEST_F(GateWorld, LineIsLaidOverARoadBetweenThePosts)
{
    setFlatRecipe();
    const vec3 pts[2] = {vec3(500, 11, 450), vec3(500, 11, 550)};
    addRoad(game, pts, 2);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    const uint32_t before = world->staticMeshes.size();
    addPair(game, vec3(490, 11, 500), vec3(510, 11, 500));
    buildLinkedPoseGeometry(game, *world, 1);
    ASSERT_EQ(world->staticMeshes.size(), before + 4);
    const AMESH& line = world->staticMeshes[before + 2];
    ASSERT_FALSE(line.wverts.empty());
    // The line lies across the road at the gate, between the posts.
    for (const vec3& v : line.wverts) {
        EXPECT_NEAR(v.z, 500.0f, 0.5f);
        EXPECT_GE(v.x, 489.9f);
        EXPECT_LE(v.x, 510.1f);
    }
}

TEST_F(GateWorld, BodyThroughTheWallIsReportedOnlyWhileTouching)
{
    addPair(game, vec3(-5, 0, 0), vec3(5, 0, 0));     // wall in the plane z = 0
    addPair(game, vec3(-5, 0, 30), vec3(5, 0, 30));   // a second gate nowhere near the body
    buildLinkedPoseGeometry(game, *world, 1);
    APHYSOBJ* body = world->addObject();
    AMESH box;
    box.makeBox(vec3(0.3f, 0.3f, 0.3f), Transform());
    body->ameshes.push_back(box);
    body->trans.pos = vec3(0, 2, -2);
    body->updateMass(*world, 0, false, true);
    world->settings.gravity = 0.0f;
    world->prepare(0);
    body = &world->objs[world->objs.size() - 1];
    body->velocity = vec3(0, 0, 4.0f / 180.0f);  // 4 m/s through the wall
    int touching = 0, after = 0;
    for (int tick = 0; tick < 360; ++tick) {
        world->step();
        bool hit = false;
        // (The lamps at the ends of each wall touch it too.)
        for (const TRIGGERHIT& h : world->triggerHits) {
            if (h.object != body) continue;
            EXPECT_EQ(h.code, 0u);  // the first gate
            hit = true;
        }
        const float z = body->trans.pos.z;
        if (hit) {
            ++touching;
            EXPECT_LT(fabsf(z), 0.4f) << tick;
        }
        if (z > 0.5f && !hit) ++after;
        if (fabsf(z) > 0.4f) {
            EXPECT_FALSE(hit) << tick;
        }
    }
    EXPECT_GT(touching, 0);
    EXPECT_GT(after, 0);
}

TEST_F(GateWorld, PolygonCrossingTheGateTooOftenGivesNoLine)
{
    // A static object with one flat zigzag polygon of 20 corners alternating
    // across the gate's plane (z = 0): 20 crossings, more than are collected.
    APHYSOBJ* fence = world->addObject();
    AMESH zigzag;
    zigzag.reset();
    zigzag.polys.push_back(20);
    for (uint16_t i = 0; i < 20; ++i) {
        zigzag.wverts.push_back(vec3(-4.0f + 0.4f * (float)i, 0.1f, (i & 1) ? 1.0f : -1.0f));
        zigzag.polys.push_back(i);
    }
    fence->ameshes.push_back(zigzag);
    fence->state = APHYSOBJ::Static;
    addPair(game, vec3(-5, 0, 0), vec3(5, 0, 0));
    buildLinkedPoseGeometry(game, *world, 1);
    ASSERT_EQ(world->staticMeshes.size(), 4u);
    EXPECT_TRUE(world->staticMeshes[2].wverts.empty());
}

TEST_F(GateWorld, ASurfaceBeyondAPostGivesNoLine)
{
    // A static wall a metre beyond a post (x = 5, or x = -5), leaning by `lean` over
    // its 100 m height: the gate's plane (z = 0) cuts it in a segment nearly
    // parallel to the post's plane. Moved onto that plane, its ends flew
    // 100 m / lean away and missed each other by the rounding there, which
    // left a piece far out, or a gate object no mass could be given to.
    // Turned about the vertical by 0.5 radians, so that the moved ends do not
    // land on the post's plane exactly.
    const auto turned = [](const vec3& v) {
        const float c = 0.87758256f, s = 0.47942554f;
        return vec3(c * v.x - s * v.z, v.y, s * v.x + c * v.z);
    };
    for (float side : {1.0f, -1.0f}) {
        for (float lean : {1e-2f, 1e-4f, 3e-6f, 1e-6f, 4.8e-7f}) {
            for (uint8_t play : {1, 0}) {
                resetRoadState(game);
                world = std::make_unique<APHYSSCENE>();
                APHYSOBJ* wall = world->addObject();
                AMESH face;
                face.reset();
                face.polys.push_back(4);
                const float x = 6.0f * side, leant = (6.0f + lean) * side;
                const vec3 corners[4] = {vec3(x, 0, -1), vec3(x, 0, 1), vec3(leant, 100, 1), vec3(leant, 100, -1)};
                for (uint16_t i = 0; i < 4; ++i) {
                    face.wverts.push_back(turned(corners[i]));
                    face.polys.push_back(i);
                }
                wall->ameshes.push_back(face);
                wall->state = APHYSOBJ::Static;
                addPair(game, turned(vec3(-5, 0, 0)), turned(vec3(5, 0, 0)));
                EXPECT_EQ(buildLinkedPoseGeometry(game, *world, play), nullptr) << lean;
                const AMESH& line = play ? world->staticMeshes[2] : world->objs[1].ameshes[2];
                EXPECT_TRUE(line.verts.empty()) << side << " " << lean << " play " << (int)play << ": "
                                                << line.verts.size() / 8 << " pieces, the first at y "
                                                << line.verts[0].y;
                if (!play) {
                    const APHYSOBJ& gate = world->objs[1];
                    EXPECT_TRUE(gate.mass > 0.0f && std::isfinite(gate.mass)) << lean << ": " << gate.mass;
                    EXPECT_NE(gate.state, APHYSOBJ::Static) << lean;
                }
            }
        }
    }
}

TEST_F(GateWorld, ARoadPastTheCoordinateBoundGivesNoLine)
{
    // Roads may reach past the level's coordinate bound (their noise is
    // not bounded by it): a road face between the posts, 100 m tall, at the
    // height given, gets a piece only within the bound.
    const struct {
        float y;
        bool piece;
    } cases[] = {{0.0f, true}, {9e5f, true}, {-9e5f, true}, {1.1e6f, false}, {-1.1e6f, false}, {1e15f, false}};
    for (const auto& c : cases) {
        for (uint8_t play : {1, 0}) {
            resetRoadState(game);
            world = std::make_unique<APHYSSCENE>();
            AMESH* road = world->staticMeshes.pushDefault();
            road->reset();
            road->materiali = 4;
            road->polys.push_back(4);
            const vec3 corners[4] = {vec3(0, c.y, -1), vec3(0, c.y, 1), vec3(0, c.y + 100, 1), vec3(0, c.y + 100, -1)};
            for (uint16_t i = 0; i < 4; ++i) {
                road->wverts.push_back(corners[i]);
                road->polys.push_back(i);
            }
            addPair(game, vec3(-5, 0, 0), vec3(5, 0, 0));
            EXPECT_EQ(buildLinkedPoseGeometry(game, *world, play), nullptr);
            const AMESH& line = play ? world->staticMeshes[3] : world->objs[0].ameshes[2];
            EXPECT_EQ(line.verts.size(), c.piece ? 8u : 0u) << c.y << " play " << (int)play;
            if (!play) {
                EXPECT_TRUE(world->objs[0].mass > 0.0f && std::isfinite(world->objs[0].mass)) << c.y;
            }
        }
    }
}

TEST_F(GateWorld, GateAlongALongRoadKeepsItsLineBounded)
{
    // The gate's plane runs down a 900 m road, crossing every road polygon:
    // the line stops at its piece bound, and the editor's gate object still
    // gets a finite mass.
    setFlatRecipe();
    const vec3 pts[4] = {vec3(500, 11, 50), vec3(500, 11, 350), vec3(500, 11, 650), vec3(500, 11, 950)};
    addRoad(game, pts, 4, 4.0f);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    addPair(game, vec3(500.3f, 11, 0), vec3(500.3f, 11, 1e6f));
    for (uint8_t play : {1, 0}) {
        game.checkpoints.clear();
        game.checkpointCount = 0;
        const uint32_t before = world->staticMeshes.size();
        const uint32_t objsBefore = world->objs.size();
        buildLinkedPoseGeometry(game, *world, play);
        ASSERT_EQ(game.checkpoints.size(), 1u);
        const AMESH& line = play ? world->staticMeshes[before + 2] : world->objs[objsBefore].ameshes[2];
        const uint32_t pieces = (play ? line.wverts.size() : line.verts.size()) / 8;
        EXPECT_EQ(pieces, kGateMaxLinePieces) << "the road should cross the plane more often than the bound";
        if (!play) {
            const APHYSOBJ& gate = world->objs[objsBefore];
            EXPECT_TRUE(std::isfinite(gate.mass) && gate.mass > 0.0f);
            EXPECT_TRUE(std::isfinite(gate.trans.pos.x) && std::isfinite(gate.trans.pos.z));
        }
    }
}

TEST_F(GateWorld, PosesOutsideTheLevelBoundMakeNoGate)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const vec3 far[] = {vec3(1e37f, 0, 0), vec3(0, -2e6f, 0), vec3(0, 0, nan), vec3(inf, 0, 0), vec3(0, nan, 0)};
    for (const vec3& p : far) {
        for (int end = 0; end < 2; ++end) {
            for (uint8_t play : {1, 0}) {
                resetRoadState(game);
                world = std::make_unique<APHYSSCENE>();
                addPair(game, end ? vec3(0, 0, 0) : p, end ? p : vec3(0, 0, 0));
                addPair(game, vec3(0, 0, 20), vec3(6, 0, 20));  // a good gate after it is still built
                buildLinkedPoseGeometry(game, *world, play);
                ASSERT_EQ(game.checkpoints.size(), 1u) << p.x << " " << p.y << " " << p.z;
                EXPECT_EQ(game.checkpoints[0].secondPose, 3u);
                EXPECT_EQ(game.checkpointCount, 1u);
                if (play) {
                    EXPECT_EQ(world->staticMeshes.size(), 4u);
                } else {
                    ASSERT_EQ(world->objs.size(), 1u);
                    EXPECT_TRUE(std::isfinite(world->objs[0].mass));
                }
            }
        }
    }
}

TEST_F(GateWorld, AllGatesTogetherStopAtTheirLineBudgets)
{
    setFlatRecipe();
    const vec3 pts[4] = {vec3(500, 11, 50), vec3(500, 11, 350), vec3(500, 11, 650), vec3(500, 11, 950)};
    addRoad(game, pts, 4, 4.0f);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    uint32_t roadPolygons = 0;
    for (const AMESH& m : world->staticMeshes)
        for (uint32_t at = 0; at < m.polys.size(); at += (uint32_t)((int16_t)m.polys[at] < 0 ? -(int16_t)m.polys[at] : m.polys[at]) + 1)
            ++roadPolygons;
    ASSERT_GT(roadPolygons, 0u);
    const uint32_t roadMeshes = world->staticMeshes.size();

    // Triangles: six gates down the road would lay 6 x 512 pieces; the
    // build stops its posts and lines at the total (the first gate's line
    // whole, the second's cut short, the rest empty) and says so.
    for (int g = 0; g < 6; ++g) addPair(game, vec3(500.3f, 11, 0), vec3(500.3f, 11, 1e6f));
    const char* cut = buildLinkedPoseGeometry(game, *world, 1);
    ASSERT_EQ(game.checkpoints.size(), 6u);
    uint32_t triangles = 0;
    std::vector<uint32_t> lines;
    for (uint32_t g = 0; g < 6; ++g) {
        for (uint32_t k = 0; k < 3; ++k) triangles += world->staticMeshes[roadMeshes + 4 * g + k].wverts.size() / 8 * 12;
        lines.push_back(world->staticMeshes[roadMeshes + 4 * g + 2].wverts.size() / 8);
    }
    EXPECT_LE(triangles, kGatesMaxTriangles);
    EXPECT_GT(triangles + 12, kGatesMaxTriangles) << "no room left for another piece";
    EXPECT_EQ(lines[0], kGateMaxLinePieces);
    EXPECT_GT(lines[1], 0u);
    EXPECT_LT(lines[1], kGateMaxLinePieces);
    for (uint32_t g = 2; g < 6; ++g) {
        EXPECT_EQ(lines[g], 0u) << g;
        EXPECT_TRUE(world->staticMeshes[roadMeshes + 4 * g].wverts.empty()) << "no post for gate " << g;
    }
    ASSERT_NE(cut, nullptr);
    EXPECT_NE(std::string(cut).find("at most 8192 triangles (kGatesMaxTriangles)"), std::string::npos) << cut;

    // Polygon visits: gates that cross nothing still look at every static
    // polygon (the road's and those of a static body of 120,000 triangles
    // far off); once they have used the budget, a gate across the road lays
    // no line either.
    resetRoadState(game);
    world = std::make_unique<APHYSSCENE>();
    setFlatRecipe();
    addRoad(game, pts, 4, 4.0f);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    APHYSOBJ* far = world->addObject();
    AMESH* many = far->ameshes.pushDefault();
    for (const vec3& v : {vec3(-900, 0, -900), vec3(-899, 0, -900), vec3(-900, 0, -899)}) {
        many->verts.push_back(v);
        many->wverts.push_back(v);
    }
    const uint32_t farPolygons = 120000;
    for (uint32_t k = 0; k < farPolygons; ++k) many->addTriangle(0, 1, 2);
    far->state = APHYSOBJ::Static;
    const uint32_t idle = (uint32_t)(kGatesMaxPolygonVisits / (roadPolygons + farPolygons)) + 1;
    ASSERT_LT(idle * 24, kGatesMaxTriangles) << "their posts must not use up the triangles";
    for (uint32_t g = 0; g < idle; ++g) addPair(game, vec3(10, 11, 10), vec3(20, 11, 10));
    addPair(game, vec3(490, 11, 500), vec3(510, 11, 500));
    cut = buildLinkedPoseGeometry(game, *world, 0);
    ASSERT_EQ(game.checkpoints.size(), idle + 1);
    ASSERT_EQ(world->objs.size(), 2u);
    // Each gate adds two posts and a line to the editor's object; the last line is empty.
    const arcvector<AMESH>& meshes = world->objs[1].ameshes;
    ASSERT_EQ(meshes.size(), 3 * (idle + 1));
    EXPECT_TRUE(meshes[meshes.size() - 1].verts.empty());
    EXPECT_FALSE(meshes[meshes.size() - 2].verts.empty()) << "its posts stand";
    ASSERT_NE(cut, nullptr);
    EXPECT_NE(std::string(cut).find("(kGatesMaxPolygonVisits)"), std::string::npos) << cut;

    // The same gate alone does lay its line.
    resetRoadState(game);
    world = std::make_unique<APHYSSCENE>();
    setFlatRecipe();
    addRoad(game, pts, 4, 4.0f);
    ASSERT_TRUE(rebuildRoads(game, *world, ROADS_MESHES));
    addPair(game, vec3(490, 11, 500), vec3(510, 11, 500));
    buildLinkedPoseGeometry(game, *world, 0);
    ASSERT_EQ(world->objs[0].ameshes.size(), 3u);
    EXPECT_FALSE(world->objs[0].ameshes[2].verts.empty());
}
