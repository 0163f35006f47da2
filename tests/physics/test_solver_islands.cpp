#include "solver_test_util.h"

#include "block_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace {

// A resting contact between a and b at point, normal from b toward a.
ACOLLISION& addContact(APHYSSCENE& w, APHYSOBJ* a, APHYSOBJ* b, const vec3& point, const vec3& normal)
{
    ACOLLISION& c = w.collis[w.collisionCount++];
    c = ACOLLISION();
    c.objA = a;
    c.objB = b;
    c.point = point;
    c.normal = normal;
    c.materialA = c.materialB = 21;
    c.pointId = 255;
    return c;
}

std::vector<uint32_t> solveOrder(const APHYSSCENE& w)
{
    std::vector<uint32_t> order;
    for (uint32_t k : w.islandKeys) order.push_back(k & 0xFFFFu);
    return order;
}

}  // namespace

TEST(SolverIslands, LargerIslandsAreSolvedFirstAndTiesByNumber)
{
    auto w = newWorld();
    w->tick = 1;
    APHYSOBJ* o[6];
    for (int i = 0; i < 6; ++i) o[i] = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(10.0f * (float)i, 5, 0));
    const int counts[3] = {5, 9, 5};
    for (int island = 0; island < 3; ++island)
        for (int k = 0; k < counts[island]; ++k)
            addContact(*w, o[2 * island], o[2 * island + 1], o[2 * island]->trans.pos, vec3(0, 1, 0));
    w->balance();
    ASSERT_EQ(w->islandCount, 3);
    EXPECT_EQ(solveOrder(*w), (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_EQ(w->islands[1].contacts.size(), 9u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o[i]->islandindex, i / 2);
    // Each contact was listed once, in its island, in ascending order.
    const AISLAND& isl = w->islands[0];
    for (uint32_t k = 0; k + 1 < isl.contacts.size(); ++k) EXPECT_LT(isl.contacts[k], isl.contacts[k + 1]);
}

TEST(SolverIslands, StaticBodiesDoNotJoinIslands)
{
    struct Case {
        const char* name;
        bool stacked;  // boxes on each other, else side by side
        int boxes;
        int islands;
    };
    const Case cases[] = {{"two apart on the ground", false, 2, 2}, {"a stack of three", true, 3, 1}};
    for (const Case& tc : cases) {
        auto w = newWorld();
        w->tick = 1;
        APHYSOBJ* ground = addAnchorBody(*w, vec3());
        std::vector<APHYSOBJ*> boxes;
        for (int i = 0; i < tc.boxes; ++i) {
            vec3 pos = tc.stacked ? vec3(0, 0.5f + (float)i, 0) : vec3(3.0f * (float)i, 0.5f, 0);
            boxes.push_back(addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), pos));
        }
        for (int i = 0; i < tc.boxes; ++i) {
            APHYSOBJ* below = tc.stacked && i > 0 ? boxes[i - 1] : ground;
            addContact(*w, boxes[i], below, boxes[i]->trans.pos - vec3(0, 0.5f, 0), vec3(0, 1, 0));
        }
        w->balance();
        EXPECT_EQ(w->islandCount, tc.islands) << tc.name;
        EXPECT_EQ(ground->islandindex, -1) << tc.name;
    }
}

TEST(SolverIslands, WorldWithoutLinksOnlyGivesNewObjectsAnIsland)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 50, 0));
    APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(5, 50, 0));
    w->balance();
    EXPECT_EQ(w->islandCount, 2);  // both new: index -1 from their reset
    w->balance();
    EXPECT_EQ(w->islandCount, 0);  // they keep their old numbers and start none
    EXPECT_EQ(a->islandindex, 0);
    EXPECT_EQ(b->islandindex, 1);
}

TEST(SolverIslands, SleepingPinsAndSuspensionsAreNotSolved)
{
    auto w = newWorld();
    w->tick = 1;
    APHYSOBJ* ground = addAnchorBody(*w, vec3());
    APHYSOBJ* sleeper = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 5, 0));
    APHYSOBJ* body = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(10, 5, 0));
    APHYSOBJ* wheel = addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(11, 5, 0));
    addPin(*w, ground, sleeper, vec3(0, 6, 0), vec3(0, 0, 1), -1.0f, 0.0f);
    AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
    s->body = body;
    s->wheel = wheel;
    sleeper->state = body->state = wheel->state = APHYSOBJ::Sleeping;
    w->balance();
    for (int32_t i = 0; i < w->islandCount; ++i) {
        EXPECT_TRUE(w->islandJoints[i].empty());
        EXPECT_TRUE(w->islands[(uint32_t)i].suspensions.empty());
    }
    EXPECT_NE(s->islandindex, -1);  // numbered all the same
}

// A full but legal world: every joint, contact and suspension at capacity.
TEST(SolverIslands, LinksFitAFullWorld)
{
    auto w = newWorld();
    w->tick = 1;
    std::vector<APHYSOBJ*> o;
    for (uint32_t i = 0; i < OBJPERSCENE; ++i)
        o.push_back(addBoxBody(*w, vec3(0.1f, 0.1f, 0.1f), vec3(0.5f * (float)i, 100, 0)));
    for (uint32_t i = 0; i < MaxJoints; ++i) addPin(*w, o[i], o[i + 1], o[i]->trans.pos, vec3(0, 0, 1), -1.0f, 0.0f);
    for (uint32_t i = 0; i < MaxCollisions; ++i) {
        uint32_t k = i % (OBJPERSCENE - 1);
        addContact(*w, o[k], o[k + 1], o[k]->trans.pos, vec3(1, 0, 0));
    }
    for (uint32_t i = 0; i < MaxWheelSuspensions; ++i) {
        AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
        s->body = o[i];
        s->wheel = o[i + 1];
        s->mount = vec3(0.5f, 0, 0);
        s->bottomLinkX = -0.2f;
    }
    w->balance();
    ASSERT_EQ(w->islandCount, 1);
    EXPECT_EQ(w->islands[0].contacts.size(), MaxCollisions);
    EXPECT_EQ(w->islands[0].suspensions.size(), MaxWheelSuspensions);
    EXPECT_EQ(w->objectContactStart[OBJPERSCENE], 2 * MaxCollisions);
}

TEST(SolverIslands, ThreadedSolveGivesTheSameBits)
{
    startWorkers();
    // Many small islands: pendulums, hinged pairs, sliders and free boxes.
    auto build = [](APHYSSCENE& w) {
        for (int i = 0; i < 24; ++i) {
            float x = 4.0f * (float)i;
            APHYSOBJ* pivot = addAnchorBody(w, vec3(x, 10, 0));
            APHYSOBJ* a = addBoxBody(w, vec3(0.3f, 0.3f, 0.3f), vec3(x + 1, 10, 0.1f * (float)i));
            APHYSOBJ* b = addBoxBody(w, vec3(0.2f, 0.4f, 0.2f), vec3(x + 2, 10, 0));
            addPin(w, pivot, a, vec3(x, 10, 0), vec3(0, 0, 1), i % 3 == 0 ? 0.4f : -1.0f, i % 2 ? -3.0f : 0.0f);
            APHYSJOINT* p = addPin(w, a, b, vec3(x + 1.5f, 10, 0), vec3(1, 0, 0), -1.0f, 0.0f);
            if (i % 4 == 1) {
                p->flags |= APHYSJOINT::Slider;
                p->sliderMin = -0.2f;
                p->sliderMax = 0.2f;
            }
        }
        w.prepare(0);
    };
    std::vector<uint32_t> runs[3];
    for (int mode = 0; mode < 3; ++mode) {
        auto w = newWorld();
        build(*w);
        w->settings.threading = mode > 0 ? 1 : 0;
        w->settings.islandsFlag = mode == 2 ? 1 : 0;
        runs[mode] = runChecksums(*w, 400);
    }
    EXPECT_EQ(runs[0], runs[1]);
    // Batches of four islands solve them together, which is allowed to
    // differ from one by one; it must still be the same on every run.
    auto w = newWorld();
    build(*w);
    w->settings.threading = 1;
    w->settings.islandsFlag = 1;
    EXPECT_EQ(runChecksums(*w, 400), runs[2]);
}

TEST(SolverIslands, StaticBodiesTakeTheirImpactsInIslandOrderOnEveryThread)
{
    startWorkers();
    // Boxes landing on one static ground, each an island of its own, and four
    // of them on a breakable static slab: the static bodies are shared by all
    // those islands, which the threaded solve hands to different threads.
    struct Tick {
        uint32_t groundWords[5];
        uint8_t slabState;
        uint32_t objects;
        uint32_t checksum;
        bool operator==(const Tick&) const = default;
    };
    auto run = [](uint8_t threading) {
        auto w = newWorld();
        APHYSOBJ* ground = addGround(*w);
        APHYSOBJ* slab = w->addObject();
        slab->trans.pos = vec3(0, 0.25f, 20);
        addBoxMesh(*slab, vec3(3, 0.25f, 3));
        slab->makeStatic(*w);
        for (int i = 0; i < 48; ++i)
            addBoxBody(*w, vec3(0.4f, 0.4f, 0.4f),
                       vec3(-12.0f + 3.0f * (float)(i % 8), 1.0f + 0.1f * (float)(i % 5), 3.0f * (float)(i / 8)));
        for (int i = 0; i < 4; ++i) addBoxBody(*w, vec3(0.4f, 0.4f, 0.4f), vec3(-2.25f + 1.5f * (float)i, 1.5f, 20));
        w->prepare(0);
        // Breakable: a finite threshold and a mass to give way with.
        slab->mass = 1e35f;
        slab->massLimit = 0.01f;
        w->settings.threading = threading;
        std::vector<Tick> ticks;
        for (int t = 0; t < 160; ++t) {
            w->step();
            Tick k{};
            k.groundWords[0] = std::bit_cast<uint32_t>(ground->impactDecay);
            for (int i = 0; i < 4; ++i) k.groundWords[1 + i] = ground->stepAccumulators[i];
            k.slabState = slab->state;
            k.objects = w->objs.size();
            k.checksum = w->checksum;
            ticks.push_back(k);
        }
        return ticks;
    };
    std::vector<Tick> plain = run(0);
    ASSERT_GT(plain.back().groundWords[0], 0u) << "the ground took impacts";
    EXPECT_EQ(plain.back().slabState, APHYSOBJ::Empty) << "the slab broke";
    EXPECT_GT(plain.back().objects, plain.front().objects) << "into pieces";
    for (int round = 0; round < 2; ++round) {
        std::vector<Tick> threaded = run(1);
        ASSERT_EQ(threaded.size(), plain.size());
        for (size_t t = 0; t < plain.size(); ++t) ASSERT_TRUE(threaded[t] == plain[t]) << "tick " << t;
    }
}

TEST(SolverIslands, BodiesPinnedToOneStaticBodyRestAlikeOnEveryThread)
{
    startWorkers();
    // Hanging boxes pinned to one static beam and wheels on suspensions of
    // it, each an island of its own: the beam's rest count is read by all of
    // those islands at once when the solve is threaded.
    struct Body {
        int32_t restCounter;
        uint8_t state;
        bool operator==(const Body&) const = default;
    };
    auto run = [](uint8_t threading) {
        auto w = newWorld();
        APHYSOBJ* beam = addAnchorBody(*w, vec3(0, 10, 0));
        for (int i = 0; i < 12; ++i) {
            float x = -11.0f + 2.0f * (float)i;
            APHYSOBJ* box = addBoxBody(*w, vec3(0.3f, 0.3f, 0.3f), vec3(x, 9, 0));
            addPin(*w, beam, box, vec3(x, 10, 0), vec3(0, 0, 1), -1.0f, 0.0f);
            box->restCounter = 9 * i;
        }
        for (int i = 0; i < 6; ++i) {
            float x = -11.0f + 4.0f * (float)i;
            APHYSOBJ* wheel = w->addObject();
            wheel->trans.pos = vec3(x + 1, 10, 5);
            addEllipsoid(*wheel, vec3(0.3f, 0.3f, 0.3f));
            wheel->updateMass(*w, 0, false, true);
            wheel->restCounter = 7 * i;
            AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
            s->body = beam;
            s->wheel = wheel;
            s->mount = vec3(x + 1, 0, 5);
            s->bottomLinkX = -1.0f;
            s->springConstant = 0.01f;
            s->dampeningUp = s->dampeningDown = 0.05f;
            wheel->wheelLink = s;
        }
        for (uint32_t i = 0; i + 1 < w->wheelSuspensions.size(); ++i)
            w->wheelSuspensions[i].nextOfBody = &w->wheelSuspensions[i + 1];
        beam->suspensionList = &w->wheelSuspensions[0];
        w->prepare(0);
        beam->restCounter = 100;
        w->settings.threading = threading;
        std::vector<std::vector<Body>> ticks;
        for (int t = 0; t < 120; ++t) {
            w->step();
            std::vector<Body> bodies;
            for (const APHYSOBJ& o : w->objs) bodies.push_back({o.restCounter, o.state});
            ticks.push_back(bodies);
        }
        return ticks;
    };
    std::vector<std::vector<Body>> plain = run(0);
    // The bodies keep counts of their own: the beam lends its count, the
    // bodies do not pass theirs to each other through it.
    EXPECT_NE(plain[0][1].restCounter, plain[0][2].restCounter);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<Body>> threaded = run(1);
        ASSERT_EQ(threaded.size(), plain.size());
        for (size_t t = 0; t < plain.size(); ++t) ASSERT_TRUE(threaded[t] == plain[t]) << "tick " << t;
    }
}

TEST(SolverIslands, SuspensionIslandsRunEveryIterationAndRestingPinsStopEarly)
{
    struct Case {
        const char* name;
        bool suspension;
        uint64_t iterations;
    };
    const Case cases[] = {{"a wheel on its suspension", true, 31}, {"a resting pendulum", false, 1}};
    for (const Case& tc : cases) {
        auto w = newWorld();
        APHYSOBJ* fixed = addAnchorBody(*w, vec3(0, 5, 0));
        APHYSOBJ* hanging = addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(0, 4, 0));
        if (tc.suspension) {
            AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
            s->body = fixed;
            s->wheel = hanging;
            s->mount = vec3(0, -1, 0);
            s->bottomLinkX = -1.0f;
            hanging->wheelLink = s;
        } else {
            addPin(*w, fixed, hanging, vec3(0, 5, 0), vec3(0, 0, 1), -1.0f, 0.0f);
        }
        w->prepare(0);
        w->step();
        w->step();
        // The counter holds the island iterations of the last step.
        EXPECT_EQ(w->solverContexts[0].counter, tc.iterations) << tc.name;
    }
}

TEST(SolverIslands, OverloadedWheelTearsOffAsAFreeBody)
{
    auto w = newWorld();
    APHYSOBJ* body = addAnchorBody(*w, vec3(0, 5, 0));
    APHYSOBJ* wheel = w->addObject();
    wheel->trans.pos = vec3(1, 5, 0);
    addEllipsoid(*wheel, vec3(0.3f, 0.3f, 0.3f));
    wheel->updateMass(*w, 0, false, true);
    AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
    s->body = body;
    s->wheel = wheel;
    s->mount = vec3(1, 0, 0);
    s->bottomLinkX = -1.0f;
    s->springConstant = 1.0f;
    s->heightOffset = 1.0f;  // a spring far too strong for the wheel
    wheel->wheelLink = s;
    w->prepare(0);
    uint32_t before = w->objs.size();
    int tornAt = -1;
    for (int i = 0; i < 10 && tornAt < 0; ++i) {
        w->step();
        if (s->removed & 1u) tornAt = i;
    }
    ASSERT_GE(tornAt, 0);
    EXPECT_EQ(wheel->state, APHYSOBJ::Empty);
    ASSERT_EQ(w->objs.size(), before + 1);
    const APHYSOBJ& piece = w->objs[before];
    EXPECT_EQ(piece.ellipsoids.size(), 1u);
    EXPECT_EQ(piece.renderFlags & 0x10, 0x10);
    EXPECT_EQ(piece.wheelLink, nullptr);
    EXPECT_NEAR(piece.mass, wheel->mass, 1e-6f);
    EXPECT_EQ(w->objectsAdded, 1);
    w->step();  // the torn-off wheel moves on by itself
    EXPECT_EQ(w->objs[before].state, APHYSOBJ::Active);
}

TEST(SolverIslands, FigureOnAStaticBodyBelongsToNoIsland)
{
    auto w = newWorld();
    APHYSOBJ* statue = addAnchorBody(*w, vec3(0, 1, 0));
    APHYSOBJ* arm = addBoxBody(*w, vec3(0.1f, 0.4f, 0.1f), vec3(0, 2, 0));
    Brain* onStatic = w->brains.pushDefault();
    onStatic->objects[0] = statue;
    onStatic->objectCount = 1;  // island -1: not solved, not an index
    Brain* moving = w->brains.pushDefault();
    moving->objects[0] = arm;
    moving->objectCount = 1;
    w->prepare(0);
    w->step();
    ASSERT_EQ(w->islandCount, 1);
    ASSERT_EQ(w->islandBrains[0].size(), 1u);
    EXPECT_EQ(w->islandBrains[0][0], &w->brains[1]);
}

TEST(SolverIslands, BodiesSteppedInRangesOnSevenWorkersGiveTheSameBits)
{
    // Enough bodies for the objects' step to be shared out in ranges: 300
    // boxes in stacks of two, turning as they fall, partly below the water
    // line of a world without terrain (each runner cuts its own meshes).
    startWorkersAtLeast(7);
    auto build = [](uint8_t threading) {
        auto w = newWorld();
        addGround(*w, 0.0f, 0, 60.0f);
        for (int k = 0; k < 300; ++k) {
            const int stack = k / 2, level = k % 2;
            APHYSOBJ* box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f),
                                       vec3((float)(stack % 15) * 2.5f - 18.0f + 0.2f * (float)level,
                                            0.7f + 1.3f * (float)level + 0.05f * (float)(stack % 7),
                                            (float)(stack / 15) * 2.5f - 12.0f));
            box->angularVelocity = vec3(0.002f * (float)(stack % 5), 0.0f, 0.001f * (float)(k % 3));
        }
        w->settings.restSteps = 0;
        w->prepare(0);
        w->settings.threading = threading;
        return w;
    };
    auto plain = build(0);
    const std::vector<uint32_t> expected = runChecksums(*plain, 200);
    EXPECT_GT(plain->islandCount, 100);
    for (int round = 0; round < 2; ++round) {
        auto threaded = build(1);
        const std::vector<uint32_t> got = runChecksums(*threaded, 200);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t t = 0; t < expected.size(); ++t) ASSERT_EQ(got[t], expected[t]) << "round " << round << " tick " << t;
    }
}

TEST(SolverIslands, KeySortGivesTheSignedOrderOfTheKeys)
{
    // Keys as the island build makes them: the complemented size above (an
    // empty island's key is negative as a signed number, the largest ones
    // are not), the island number below; sizes and numbers cross the radix
    // sort's byte borders.
    const uint32_t sizes[] = {0, 1, 2, 7, 255, 256, 257, 4095, 32767, 32768, 65535};
    for (uint32_t count : {2u, 3u, 511u, 2048u}) {
        arcvector<uint32_t> keys;
        std::vector<uint32_t> expected;
        uint32_t seed = count;
        for (uint32_t island = 0; island < count; ++island) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t size = sizes[(seed >> 16) % (sizeof sizes / sizeof sizes[0])];
            const uint32_t key = ((size << 16) ^ 0xFFFF0000u) + island;
            keys.push_back(key);
            expected.push_back(key);
        }
        std::sort(expected.begin(), expected.end(), [](uint32_t a, uint32_t b) { return (int32_t)a < (int32_t)b; });
        sortIslandKeys(keys);
        ASSERT_EQ(keys.size(), expected.size());
        for (uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys[i], expected[i]) << count << " keys, at " << i;
    }
}

extern "C" void* __real_realloc(void* block, size_t bytes);
extern "C" void* __wrap_realloc(void* block, size_t bytes)
{
    if (t_countReallocs) ++t_reallocs;
    return __real_realloc(block, bytes);
}
extern "C" void* __real_malloc(size_t bytes);
extern "C" void* __wrap_malloc(size_t bytes)
{
    if (t_countReallocs) ++t_reallocs;
    return __real_malloc(bytes);
}

// A world step takes no block once its lists are made: the island sort keeps
// its other half, the checksum list has room for a long run, and the
// islands' lists (contacts, suspensions, pins, figures, static impacts,
// contact rows and their lanes) are runs of world lists sized for the most a
// step holds, so islands of changing sizes grow nothing either.
TEST(SolverIslands, AStepAllocatesNothingOnceItsListsAreMade)
{
    struct Case {
        const char* what;
        int islands;  // stacks of two boxes apart from each other
        int piles;    // piles of 3 x 3 x 3 touching boxes, solved in lanes
        bool dropped;  // a box falls on each pile while the blocks are counted: its island grows
        int mostBlocks;  // in 100 steps after 200
    };
    // The sort on its own: after its first run on this thread, none.
    for (uint32_t count : {2u, 300u, 2048u, 7u}) {
        arcvector<uint32_t> keys;
        for (uint32_t i = 0; i < count; ++i) keys.push_back(((i * 7919u) % count << 16) + i);
        sortIslandKeys(keys);
        t_reallocs = 0;
        t_countReallocs = true;
        for (int k = 0; k < 20; ++k) sortIslandKeys(keys);
        t_countReallocs = false;
        EXPECT_EQ(t_reallocs, 0) << "blocks taken by 20 sorts of " << count << " keys";
    }
    const Case cases[] = {{"one island", 1, 0, false, 0},
                          {"two islands", 2, 0, false, 0},
                          {"300 islands", 300, 0, false, 0},
                          {"1,000 islands", 1000, 0, false, 0},
                          {"a pile in lanes", 0, 1, false, 0},
                          {"two piles in lanes, each hit by a falling box", 0, 2, true, 0},
                          {"three piles in lanes beside 100 islands, hit", 100, 3, true, 0}};
    for (const Case& c : cases) {
        // Piles are stepped twice, in lanes and with their rows one by one
        // (the same bits): the broad phase's lists grow as the falling box
        // comes near, and only the blocks the lanes take beyond those count.
        int blocks[2] = {0, 0};
        int laneSteps = 0;
        uint32_t rowsBefore = 0, rowsAfter = 0;
        for (int run = 0; run < (c.piles > 0 ? 2 : 1); ++run) {
            g_contactRowsOneByOne = run == 1;
            auto w = newWorld();
            APHYSOBJ* ground = w->addObject();
            ground->trans.pos = vec3(0, -0.5f, 0);
            addBoxMesh(*ground, vec3(200, 0.5f, 200));
            ground->makeStatic(*w);
            for (int i = 0; i < c.islands; ++i) {
                const float x = (float)(i % 40) * 3.0f - 60.0f, z = (float)(i / 40) * 3.0f - 60.0f;
                addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(x, 0.55f, z));
                addBoxBody(*w, vec3(0.4f, 0.4f, 0.4f), vec3(x + 0.1f, 1.5f, z));
            }
            for (int p = 0; p < c.piles; ++p) {
                const float px = 70.0f + 10.0f * (float)p;
                for (int k = 0; k < 27; ++k)
                    addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f),
                               vec3(px + (float)(k % 3), 0.5f + (float)(k / 9), (float)(k / 3 % 3)));
                // From 7 m above the pile's top it lands after about 1.2 s,
                // past the first 200 steps.
                if (c.dropped) addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(px + 1.0f, 10.0f, 1.0f));
            }
            w->prepare(0);
            w->settings.restSteps = 0;  // never asleep: every island solved every step
            w->settings.threading = 0;
            for (int s = 0; s < 200; ++s) w->step();
            for (int32_t i = 0; i < w->islandCount; ++i) rowsBefore = std::max(rowsBefore, w->islandContactRows[i].size());
            t_reallocs = 0;
            t_countReallocs = true;
            for (int s = 0; s < 100; ++s) {
                w->step();
                bool lanes = false;
                for (int32_t i = 0; i < w->islandCount; ++i) {
                    lanes = lanes || w->islandContactLanes[i].used;
                    rowsAfter = std::max(rowsAfter, w->islandContactRows[i].size());
                }
                laneSteps += lanes;
            }
            t_countReallocs = false;
            blocks[run] = t_reallocs;
            EXPECT_GE(w->islandCount, c.islands + c.piles) << c.what;
        }
        g_contactRowsOneByOne = false;
        EXPECT_LE(blocks[0] - blocks[1], c.mostBlocks) << c.what << ": blocks taken in 100 steps";
        if (c.piles > 0) {
            EXPECT_GT(laneSteps, 50) << c.what << ": steps with an island in lanes";
        }
        if (c.dropped) {
            EXPECT_GT(rowsAfter, rowsBefore) << c.what << ": the piles' islands grew";
        }
    }
}

// The lists a step fills get their room at load (from the pairs the
// broad phase's rebuild finds and the moving shapes), so that the first steps
// of a world take no new block for them: bodies piled in one place past the
// pair bounds (lowered here, to reach them with few bodies), piled
// ellipsoids, boxes resting apart on the ground and a pile of touching boxes.
TEST(StepLists, TheFirstStepsKeepTheBlocksTheLoadGaveTheirLists)
{
    struct Case {
        const char* what;
        int bodies;
        bool ellipsoids;
        int layout;  // 0 in one place, 1 apart on the ground, 2 a 3 x 3 x 3 pile of touching boxes
        uint32_t maxDuePairs, maxDeepPairs;
    };
    const Case cases[] = {{"boxes in one place, past the deep pairs' bound", 60, false, 0, 1024, 256},
                          {"ellipsoids in one place, past the due pairs' bound", 60, true, 0, 512, 256},
                          {"boxes apart on the ground", 40, false, 1, kMaxDuePairs, kMaxDeepPairs},
                          {"touching boxes piled 3 x 3 x 3", 27, false, 2, kMaxDuePairs, kMaxDeepPairs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = newWorld();
        addGround(*w);
        for (int i = 0; i < c.bodies; ++i) {
            vec3 pos;
            if (c.layout == 0)
                pos = vec3(0.0005f * (float)i, 1.5f + 0.0005f * (float)i, -0.0005f * (float)i);
            else if (c.layout == 1)
                pos = vec3((float)(i % 8) * 3.0f, 0.5f, (float)(i / 8) * 3.0f);
            else
                pos = vec3((float)(i % 3), 0.5f + (float)(i / 9), (float)(i / 3 % 3));
            if (c.ellipsoids) {
                APHYSOBJ* o = w->addObject();
                o->trans.pos = pos;
                addEllipsoid(*o, vec3(0.5f, 0.5f, 0.5f));
            } else {
                addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), pos);
            }
        }
        w->sap.maxDuePairs = c.maxDuePairs;
        w->sap.maxDeepPairs = c.maxDeepPairs;
        w->prepare(0);
        w->settings.threading = 0;
        ACOLLISIONCONTEXT& context = w->collisionContexts[0];
        ASSERT_FALSE(w->islandLaneGroupList.empty()) << "the lane lists are made at load";
        const void* blocks[] = {context.contacts.begin(), context.pairResults.begin(), w->sap.pairs.begin(),
                                w->pairCache.entries.begin(), w->islandLaneGroupList.begin()};
        uint32_t mostContacts = 0, mostPairs = 0, mostRemembered = 0;
        for (int s = 0; s < 30; ++s) {
            w->step();
            mostContacts = std::max(mostContacts, context.contacts.size());
            mostPairs = std::max(mostPairs, w->sap.pairs.size());
            mostRemembered = std::max(mostRemembered, w->pairCache.entries.size());
            const void* now[] = {context.contacts.begin(), context.pairResults.begin(), w->sap.pairs.begin(),
                                 w->pairCache.entries.begin(), w->islandLaneGroupList.begin()};
            const char* names[] = {"contacts", "pair results", "due pairs", "pair cache", "lane groups"};
            for (int k = 0; k < 5; ++k) EXPECT_EQ(now[k], blocks[k]) << names[k] << " moved at step " << s;
            if (testing::Test::HasFailure()) break;
        }
        EXPECT_GE(mostContacts, kLaneRowsFrom);
        EXPECT_GT(mostPairs, 0u);
        EXPECT_GT(mostRemembered, 0u);
    }
}

// Random worlds of moving and static bodies joined by contacts (some of a
// body with itself) and pins, some bodies linked to nothing and some of those
// numbered from an earlier step: the islands must be what a walk of the links
// from each unnumbered moving body in turn gives, static bodies passed over.
TEST(SolverIslands, IslandsAreTheLinkedSetsOfMovingBodiesInBodyOrder)
{
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int world = 0; world < 40; ++world) {
        SCOPED_TRACE(testing::Message() << "world " << world);
        auto w = newWorld();
        w->tick = 1;
        const uint32_t n = 2 + next(60);
        std::vector<APHYSOBJ*> o;
        for (uint32_t i = 0; i < n; ++i) {
            if (next(4) == 0)
                o.push_back(addAnchorBody(*w, vec3((float)i, 0, 0)));
            else
                o.push_back(addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3((float)i, 5, 0)));
            // Numbered in an earlier step, or in no island yet.
            o.back()->islandindex = next(3) == 0 ? (int32_t)next(5) : -1;
        }
        const uint32_t contacts = next(3 * n);
        for (uint32_t k = 0; k < contacts; ++k) {
            const uint32_t a = next(n), b = next(8) == 0 ? a : next(n);
            addContact(*w, o[a], o[b], o[a]->trans.pos, vec3(0, 1, 0));
        }
        const uint32_t pins = next(n / 2 + 1);
        for (uint32_t k = 0; k < pins; ++k) {
            const uint32_t a = next(n), b = next(n);
            if (a != b) addPin(*w, o[a], o[b], o[a]->trans.pos, vec3(0, 0, 1), -1.0f, 0.0f);
        }
        std::vector<int32_t> before(n);
        for (uint32_t i = 0; i < n; ++i) before[i] = o[i]->islandindex;

        // The reference: links as lists, walked in body order.
        std::vector<std::vector<uint32_t>> links(n);
        std::vector<bool> linked(n, false);
        auto index = [&](const APHYSOBJ* p) { return (uint32_t)(p - w->objs.begin()); };
        auto addLink = [&](uint32_t a, uint32_t b) {
            links[a].push_back(b);
            links[b].push_back(a);
            linked[a] = linked[b] = true;
        };
        for (uint32_t k = 0; k < w->collisionCount; ++k) addLink(index(w->collis[k].objA), index(w->collis[k].objB));
        for (const APHYSJOINT& j : w->joints) addLink(index(j.objs[0]), index(j.objs[1]));
        auto isStatic = [&](uint32_t i) { return o[i]->state == APHYSOBJ::Static; };
        std::vector<int32_t> island(n);
        std::vector<uint32_t> firsts;
        for (uint32_t i = 0; i < n; ++i) island[i] = linked[i] ? -1 : before[i];
        for (uint32_t i = 0; i < n; ++i) {
            if (island[i] != -1 || isStatic(i)) continue;
            const int32_t number = (int32_t)firsts.size();
            firsts.push_back(i);
            std::vector<uint32_t> stack{i};
            island[i] = number;
            while (!stack.empty()) {
                const uint32_t at = stack.back();
                stack.pop_back();
                for (uint32_t to : links[at]) {
                    if (island[to] == -1 && !isStatic(to)) {
                        island[to] = number;
                        stack.push_back(to);
                    }
                }
            }
        }

        listIslands(*w);
        ASSERT_EQ(w->islandCount, (int32_t)firsts.size());
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(o[i]->islandindex, island[i]) << "body " << i;
        std::vector<std::vector<int16_t>> listed(firsts.size());
        std::vector<std::vector<uint16_t>> ofBody(n);
        for (uint32_t k = 0; k < w->collisionCount; ++k) {
            const uint32_t a = index(w->collis[k].objA), b = index(w->collis[k].objB);
            const int32_t expected = !isStatic(a) ? island[a] : !isStatic(b) ? island[b] : -1;
            EXPECT_EQ(w->contactIsland[k], expected) << "contact " << k;
            if (expected >= 0) listed[(uint32_t)expected].push_back((int16_t)k);
            ofBody[a].push_back((uint16_t)k);
            ofBody[b].push_back((uint16_t)k);
        }
        std::vector<uint32_t> keys;
        for (uint32_t k = 0; k < firsts.size(); ++k) {
            const AISLAND& isl = w->islands[k];
            EXPECT_EQ(isl.firstObject, firsts[k]) << "island " << k;
            EXPECT_EQ(std::vector<int16_t>(isl.contacts.begin(), isl.contacts.end()), listed[k]) << "island " << k;
            keys.push_back((((uint32_t)listed[k].size() << 16) ^ 0xFFFF0000u) + k);
        }
        std::sort(keys.begin(), keys.end(), [](uint32_t a, uint32_t b) { return (int32_t)a < (int32_t)b; });
        EXPECT_EQ(std::vector<uint32_t>(w->islandKeys.begin(), w->islandKeys.end()), keys);
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t* list = w->objectContacts;
            EXPECT_EQ(std::vector<uint16_t>(list + w->objectContactStart[i], list + w->objectContactStart[i + 1]),
                      ofBody[i])
                << "body " << i;
        }
    }
}

// The pair list and the solve order group their items by the home of an
// object from a table made once: every object's home must be the one the
// threaded object step gives its run, at every list length and pool size.
TEST(ObjectHomes, EachObjectHasTheHomeOfItsRunInTheObjectStep)
{
    for (uint32_t count : {1u, 31u, 32u, 33u, 95u, 1000u, 2047u, 2048u}) {
        for (int32_t homes : {1, 2, 3, 4, 5, 8, 13, 32}) {
            const ObjectHomes table(count, homes);
            for (uint32_t o = 0; o < count; ++o)
                ASSERT_EQ(table.of(o), HomeShares::homeOf(o, count, kHomeObjectRange, homes))
                    << count << " objects, " << homes << " homes, object " << o;
            EXPECT_EQ(table.of(count), table.of(count - 1)) << count << " objects, " << homes << " homes";
            EXPECT_EQ(table.of(0xFFFFFFFFu), table.of(count - 1)) << count << " objects, " << homes << " homes";
        }
    }
}
