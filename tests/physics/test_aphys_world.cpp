/*
 * Checks a physics world from its empty state through filling, preparing, stepping and ray
 * casting, together with its joints, material table and contact pair cache. Most tests build a
 * private world with newWorld(), add bodies or joints, then read the fields back. Where a test
 * calls prepare(), that step settles masses, joint constants, removed slots and broad-phase boxes
 * before step() moves anything. The material table, mainScene and the scratch list are globals
 * shared by the whole test process, so a test that left objects in mainScene would upset the one
 * that expects it empty.
 */
#include "physics_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

TEST(PhysicsWorld, FreshWorldIsEmptyWithDefaults)
{
    // Nothing is added or stepped first, so these are the values the start of a world itself
    // leaves behind.
    auto w = newWorld();
    EXPECT_EQ(w->objs.size(), 0u);
    EXPECT_EQ(w->joints.size(), 0u);
    EXPECT_EQ(w->tick, 0);
    EXPECT_EQ(w->checksum, 0u);
    EXPECT_EQ(w->pauseCountdown, 0);
    EXPECT_EQ(w->checksums.size(), 0u);
    EXPECT_EQ(std::memcmp(&w->settings, &g_defaultPhysSettings, sizeof(APHYSSETTINGS)), 0);

    const APHYSSETTINGS& s = w->settings;
    EXPECT_EQ(s.gravity, -1.0f / 3240.0f);
    EXPECT_EQ(s.solverIterations, 31);
    EXPECT_EQ(s.breakingPasses, 6);
    EXPECT_EQ(s.restSteps, 30);
    EXPECT_EQ(s.predict, 1);
    EXPECT_EQ(s.threading, 0);
    EXPECT_EQ(s.waterLevel, -1e35f);
    EXPECT_EQ(s.factor6, 0.1f);

    Ranmar seeded;
    // The comparison below is bytewise, so padding and any member that seed() leaves alone must
    // hold known zeros too.
    std::memset((void*)&seeded, 0, sizeof seeded);
    seeded.seed(8888, 3333);
    EXPECT_EQ(std::memcmp(&w->random, &seeded, sizeof seeded), 0);
}

TEST(PhysicsWorld, ClearingTwiceGivesTheSameEmptyWorld)
{
    auto w = newWorld();
    addBoxBody(*w, vec3(1, 1, 1), vec3(0, 5, 0));
    // A changed setting, a body and three steps make the world differ from a new one, so the
    // checks below show that clear() resets settings, objects, tick and checksums.
    w->settings.gravity = 0.5f;
    for (int i = 0; i < 3; ++i) w->step();
    w->clear();
    // Taken after the first clear: the second must leave the generator in exactly this state, not
    // carry it forward.
    Ranmar afterFirst = w->random;
    w->clear();
    EXPECT_EQ(w->objs.size(), 0u);
    EXPECT_EQ(w->tick, 0);
    EXPECT_EQ(w->checksums.size(), 0u);
    EXPECT_EQ(w->settings.gravity, g_defaultPhysSettings.gravity);
    EXPECT_EQ(std::memcmp(&w->random, &afterFirst, sizeof afterFirst), 0);
}

TEST(PhysicsWorld, MaterialTable)
{
    ASSERT_EQ(g_materialCount, 53);
    auto w = newWorld();  // the world's start numbers the rows
    for (int32_t i = 0; i < g_materialCount; ++i) {
        EXPECT_EQ(g_materials[i].materiali, i);
        EXPECT_EQ(g_materials[i].breakTerm, 0.0f) << i;
    }
    EXPECT_STREQ(g_materials[0].name, "concrete");
    EXPECT_STREQ(g_materials[1].name, "concrete");
    // Rows are looked up by index because names repeat: 33 and 34 are both "light front" and
    // differ in breaking speed.
    struct Row {
        int index;
        const char* name;
        uint32_t movable;
        float density, friction, speed, category;
    } rows[] = {
        {2, "dirtground", 0, 1, 0.6f, 1e35f, 1},  {4, "road", 0, 1, 1.0f, 1e34f, 1},
        {14, ".", 0, 1, 0, 1e35f, 1},             {15, "wheel", 1, 1, 1.0f, 1e35f, 1},
        {16, "plasticd", 1, 0.2f, 0.8f, 0.02f, 2}, {20, "wood", 1, 1.1f, 0.7f, 0.01f, 2},
        {21, "metal", 1, 3, 0.6f, 10, 4},          {22, "metal_heavy", 1, 5, 0.6f, 5, 4},
        {23, "pcb", 1, 1.1f, 0.7f, 0.0001f, 2},    {31, "-", 0, 1, 0, 1e34f, 1},
        {33, "light front", 1, 0.7f, 0.8f, 0.3f, 8}, {34, "light front", 1, 0.7f, 0.8f, 1e34f, 8},
        {40, "light reversing", 1, 0.7f, 0.8f, 1e34f, 8}, {42, "light yellow", 1, 0.7f, 0.8f, 1e34f, 8},
        {43, ".", 0, 1, 0, 1e34f, 1},              {48, "fake_1", 0, 1, 0, 1e33f, 1},
        {49, "fake_2", 0, 1, 0, 1e33f, 1},         {52, "-", 0, 1, 0, 1e34f, 1},
    };
    // The index is streamed into each check, since a failure inside a loop would not otherwise
    // tell which row differs.
    for (const Row& r : rows) {
        const AMATERIAL& m = g_materials[r.index];
        EXPECT_STREQ(m.name, r.name) << r.index;
        EXPECT_EQ(m.movable, r.movable) << r.index;
        EXPECT_EQ(m.density, r.density) << r.index;
        EXPECT_EQ(m.friction, r.friction) << r.index;
        EXPECT_EQ(m.breakSpeed, r.speed) << r.index;
        EXPECT_EQ(m.category, r.category) << r.index;
    }
    EXPECT_EQ(g_materials[21].classFactor, 2.0f);
    EXPECT_EQ(g_materials[23].classFactor, 4.0f);
}

TEST(PhysicsWorld, MainSceneIsTheStaticWorld)
{
    ASSERT_NE(mainScene, nullptr);
    EXPECT_EQ(mainScene->objs.size(), 0u);
    EXPECT_EQ(mainScene->tick, 0);
    // RecordProperty has no overload for size_t in every googletest release, hence the cast; the
    // sizes are only reported, not checked.
    RecordProperty("sizeof_APHYSSCENE", (int)sizeof(APHYSSCENE));
    std::printf("sizeof(APHYSSCENE) = %zu bytes, sizeof(APHYSOBJ) = %zu bytes\n", sizeof(APHYSSCENE),
                sizeof(APHYSOBJ));
}

TEST(PhysicsWorld, AddObjectGivesAnActiveObjectAtTheIdentity)
{
    auto w = newWorld();
    APHYSOBJ* o = w->addObject();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, APHYSOBJ::Active);
    EXPECT_EQ(o->mass, 0.0f);
    EXPECT_EQ(o->massLimit, 1e35f);
    EXPECT_EQ(o->impactTerm, 5.0f);
    EXPECT_EQ(o->gripFactor, 1.0f);
    EXPECT_EQ(o->islandindex, -1);
    EXPECT_EQ(o->cari, -1);
    EXPECT_EQ(o->trans.x, vec3(1, 0, 0));
    EXPECT_EQ(o->trans.pos, vec3());
    EXPECT_EQ(w->indexOf(o), 0u);

    // A locked world refuses new objects by returning null, and the object list must stay at the
    // one already added.
    w->locked = 1;
    EXPECT_EQ(w->addObject(), nullptr);
    EXPECT_EQ(w->objs.size(), 1u);
}

TEST(PhysicsWorldDeathTest, TheObjectCapacityHolds)
{
    auto w = newWorld();
    // Fills the world to exactly OBJPERSCENE, which must still succeed; only the next call is over
    // the limit.
    for (uint32_t i = 0; i < OBJPERSCENE; ++i) ASSERT_NE(w->addObject(), nullptr);
    EXPECT_EQ(w->objs.size(), OBJPERSCENE);
    // The statement runs in a child process, so the exit does not end the test run. The text is a
    // regular expression, which is why the brackets are escaped.
    EXPECT_EXIT(w->addObject(), ::testing::ExitedWithCode(kExitAssertion), "objs.size\\(\\) < OBJPERSCENE");
}

TEST(PhysicsWorld, CopiedObjectsOwnTheirShapes)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(1, 2, 3), vec3(4, 5, 6));
    addEllipsoid(*a, vec3(1, 1, 1), vec3(0, 3, 0));
    APHYSOBJ copy(*a);
    EXPECT_EQ(copy.ameshes.size(), 1u);
    EXPECT_EQ(copy.ellipsoids.size(), 1u);
    // Different addresses with equal contents show that the copy has its own vertex storage; the
    // write below confirms that a change in the copy does not reach the original.
    EXPECT_NE(copy.ameshes[0].verts.first, a->ameshes[0].verts.first);
    EXPECT_EQ(copy.ameshes[0].verts[3], a->ameshes[0].verts[3]);
    EXPECT_EQ(copy.mass, a->mass);
    copy.ameshes[0].verts[0] = vec3(9, 9, 9);
    EXPECT_NE(a->ameshes[0].verts[0], vec3(9, 9, 9));
    APHYSOBJ assigned;
    // Assignment is a separate path from the copy constructor, so it is checked on its own.
    assigned = *a;
    EXPECT_EQ(assigned.trans.pos, a->trans.pos);
    EXPECT_EQ(assigned.ellipsoids[0].local.pos, a->ellipsoids[0].local.pos);
}

TEST(PhysicsJoints, AnchorsAndFlags)
{
    auto w = newWorld();
    APHYSOBJ* ground = w->addObject();  // mass 0, like a static object
    APHYSOBJ* free1 = w->addObject();
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 2, 0));
    vec3 anchor(0.5f, 1.0f, 0.0f);

    APHYSJOINT* j = w->addJoint(ground, box, anchor, vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 0, 1),
                                -1.0f, -3.0f, nullptr);
    EXPECT_EQ(j->worldAnchor, anchor);  // the static side weighs nothing
    EXPECT_EQ(j->flags & APHYSJOINT::Hinge, APHYSJOINT::Hinge);
    // The anchor relative to the box: (0.5, 1, 0) minus the box position (0, 2, 0) gives (0.5, -1,
    // 0).
    EXPECT_EQ(j->localAnchor[1], vec3(0.5f, -1.0f, 0.0f));
    // One joint is linked into the lists of both its bodies, so removing it has to unlink it
    // twice.
    EXPECT_EQ(ground->jointList->joint, j);
    EXPECT_EQ(box->jointList->joint, j);

    APHYSJOINT* k = w->addJoint(ground, free1, anchor, vec3(1, 0, 0), vec3(0, 1, 0), vec3(), vec3(), 0.5f, 0.0f,
                                nullptr);
    EXPECT_EQ(k->worldAnchor, vec3());  // both masses 0: not computed yet
    EXPECT_EQ(k->flags, 0);
    // The rest rotation is held as a rotation vector: a quarter turn about z has length pi/2,
    // about 1.5708, all in z.
    EXPECT_FLOAT_EQ(k->restRotation[0].z, 1.5707964f);  // turns x onto y
    EXPECT_EQ(k->coneLimit, 0.5f);

    // Two immovable ends: the first body's anchor, never 0/0.
    ground->trans.pos = vec3(1, 0, 0);
    k->updateAnchor();
    EXPECT_EQ(k->worldAnchor, vec3(1.5f, 1.0f, 0.0f));
}

TEST(PhysicsJoints, AnchorWeighsTheLighterBodyMore)
{
    auto w = newWorld();
    // The sizes are half extents: 0.5 gives a unit cube of mass 1, and 1 gives a cube of side 2
    // and mass 8.
    APHYSOBJ* small = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0, 0));  // mass 1
    APHYSOBJ* big = addBoxBody(*w, vec3(1, 1, 1), vec3(10, 0, 0));           // mass 8
    APHYSJOINT* j = w->addJoint(small, big, vec3(5, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0, 0,
                                nullptr);
    big->trans.pos.x = 11.0f;  // big's end moves by 1
    j->updateAnchor();
    // Each end counts by its inverse mass, 1 against 1/8, so small has weight 8/9 and big 1/9.
    // With the ends at 5 and 6 the anchor lies at (5 * 8 + 6) / 9 = 5.111.
    EXPECT_NEAR(j->worldAnchor.x, 5.0f + 1.0f / 9.0f, 1e-5f);
}

TEST(PhysicsJoints, PrepareTrimsRemovedJointsAtTheEndOnly)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    APHYSOBJ* b = addBoxBody(*w, vec3(1, 1, 1), vec3(3, 0, 0));
    APHYSJOINT* j[4];
    for (int i = 0; i < 4; ++i)
        j[i] = w->addJoint(a, b, vec3(1.5f, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0, 0, nullptr);
    // The removed joints form an unbroken run up to the last slot, so trimming from the end stops
    // at j[0].
    j[1]->flags |= APHYSJOINT::Removed;
    j[2]->flags |= APHYSJOINT::Removed;
    j[3]->flags |= APHYSJOINT::Removed;
    j[0]->driveAngleGains = vec3(2, 2, 2);
    w->prepare(1);
    EXPECT_EQ(w->joints.size(), 1u);
    // The trimmed pins left both objects' lists.
    int listed = 0;
    for (JointNode* n = a->jointList; n; n = n->next, ++listed) EXPECT_EQ(n->joint, j[0]);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(b->jointList->joint, j[0]);
    EXPECT_EQ(b->jointList->next, nullptr);
    EXPECT_EQ(j[0]->flags & APHYSJOINT::Prepared, 0);  // keep: constants are left alone
    w->prepare(0);
    EXPECT_EQ(j[0]->flags & APHYSJOINT::Prepared, APHYSJOINT::Prepared);
    // Read after prepare(0), which recomputes the masses these rows depend on. The gain of 2 set
    // above must come out multiplied by this factor.
    float k1 = 1.0f / (b->maxInvInertiaRow() + a->maxInvInertiaRow());
    EXPECT_EQ(j[0]->driveAngleGains.x, 2.0f * k1);
    float once = j[0]->driveAngleGains.x;
    // The Prepared flag guards the scaling; without it each further preparation would multiply the
    // gains by k1 again.
    w->prepare(0);  // prepared pins are scaled once
    EXPECT_EQ(j[0]->driveAngleGains.x, once);
}

TEST(PhysicsWorld, PrepareEmptiesRemovedSlotsAndRecomputesMass)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    APHYSOBJ* gone = addBoxBody(*w, vec3(1, 1, 1), vec3(5, 0, 0));
    a->ameshes[0].materiali = 21;  // metal: breaking speed 10
    gone->removalByte = 2;
    gone->velocity = vec3(1, 2, 3);
    // The mesh's own density counts here, not the material's 3: a volume of 8 times 2 gives mass
    // 16. The breaking speed does come from the material, so the limit is 16 * 10 = 160.
    a->ameshes[0].density = 2.0f;
    // A snapshot from before the preparation must not survive it, as checked below.
    w->snapshots.pushDefault();
    w->prepare(0);
    EXPECT_EQ(gone->state, APHYSOBJ::Empty);
    EXPECT_EQ(gone->velocity, vec3());
    // Emptying a slot zeroes the axes and velocity but keeps the position and the removal mark.
    EXPECT_EQ(gone->trans.x, vec3());
    EXPECT_EQ(gone->trans.pos, vec3(5, 0, 0));
    EXPECT_EQ(gone->removalByte, 2);
    EXPECT_EQ(gone->ameshes[0].id, -1);  // no broad-phase box for an empty slot
    EXPECT_NEAR(a->mass, 16.0f, 1e-4f);
    EXPECT_EQ(a->massLimit, a->mass * 10.0f);
    EXPECT_GE(a->ameshes[0].id, 0);
    EXPECT_EQ(w->snapshots.size(), 0u);
    // Two meshes exist, but only the one on the live body gets a box.
    EXPECT_EQ(w->sap.newboxcnt, 1u);
}

TEST(PhysicsWorld, ObjectAddedWhileTheWorldRunsLandsLikeALoadedOne)
{
    // A box 0.1 m above a static slab, once loaded before the preparation and
    // once added to the running world: both land on the slab and rest there.
    // Without a bounding sphere the pair test reports the added box apart, so
    // it sinks into the slab and is thrown out of it.
    for (bool added : {false, true}) {
        SCOPED_TRACE(added ? "added while running" : "loaded");
        auto w = newWorld();
        APHYSOBJ* slab = w->addObject();
        // Half a metre thick each way, the slab has its top at y = 0. A box of half extent 0.5
        // starting at 0.6 has a gap of 0.1 below it and rests with its centre at 0.5.
        slab->trans.pos = vec3(0, -0.5f, 0);
        addBoxMesh(*slab, vec3(5, 0.5f, 5));
        slab->makeStatic(*w);
        APHYSOBJ* box = added ? nullptr : addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.6f, 0));
        w->prepare(0);
        if (added) {
            box = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.6f, 0));
            // The preparation has already run, so the new body, last in the list, needs its boxes
            // and bounding sphere made here.
            w->addObjectBoxes(w->objs.size() - 1);
        }
        // The sphere around the box's corners, as the preparation fits it.
        EXPECT_NEAR(box->ameshes[0].radius, std::sqrt(0.75f), 1e-3f);
        // Starting values beyond any expected height, so the first step replaces both.
        float lowest = 1e9f, highest = -1e9f;
        for (int i = 0; i < 300; ++i) {
            w->step();
            lowest = std::min(lowest, box->trans.pos.y);
            highest = std::max(highest, box->trans.pos.y);
        }
        // The rest height is 0.5, so this allows less than 0.05 of sinking at any step, not just
        // at the end. The upper bound is the starting height, which a falling box has no reason to
        // pass.
        EXPECT_GT(lowest, 0.45f) << "sank into the slab";
        EXPECT_LE(highest, 0.6f) << "thrown up";
        EXPECT_NEAR(box->trans.pos.y, 0.5f, 0.01f);
    }
}

TEST(PhysicsWorld, RaycastKeepsTheNearestHit)
{
    auto w = newWorld();
    APHYSOBJ* far = addBoxBody(*w, vec3(1, 1, 1), vec3(10, 0, 0));
    APHYSOBJ* nearBall = w->addObject();
    nearBall->trans.pos = vec3(5, 0, 0);
    addEllipsoid(*nearBall, vec3(1, 1, 1));
    nearBall->updateMass(*w, 0, false, true);
    (void)far;
    RayHit hit;
    hit.from = vec3(0, 0, 0);
    hit.to = vec3(20, 0, 0);
    // t is a fraction of the way from from to to, so 1 lets hits along the whole segment count.
    hit.t = 1.0f;
    w->raycast(hit);
    EXPECT_EQ(hit.object, 1u);
    // A part of -1 marks an ellipsoid hit, while a mesh hit gives the mesh's index. The ball's
    // near side is at x = 4, and 4 / 20 = 0.2.
    EXPECT_EQ(hit.part, -1);
    EXPECT_NEAR(hit.t, 0.2f, 1e-5f);

    nearBall->state = APHYSOBJ::Empty;  // removed objects are not picked
    // Put back to the full length, since the 0.2 left by the first cast is nearer than the box.
    // The box's near face is at x = 9, so t becomes 9 / 20 = 0.45.
    hit.t = 1.0f;
    w->raycast(hit);
    EXPECT_EQ(hit.object, 0u);
    EXPECT_EQ(hit.part, 0);
    EXPECT_NEAR(hit.t, 0.45f, 1e-4f);
}

TEST(PhysicsPairCache, InsertAndFind)
{
    auto w = newWorld();
    MeshPairCache& c = w->pairCache;
    MeshPairEntry& a = w->contactPointsFor(c, 2, 7);
    // These values fit doubling the id, with ids that are negative as signed numbers going to odd
    // buckets: 2 gives 4, -1 gives 3 and -2 gives 5.
    EXPECT_EQ(MeshPairCache::bucketOf(2), 4u);
    EXPECT_EQ(MeshPairCache::bucketOf(0xFFFFFFFFu), 3u);
    EXPECT_EQ(MeshPairCache::bucketOf(0xFFFFFFFEu), 5u);
    // The table has grown just far enough to hold bucket 4; buckets without a chain hold
    // kNoPairEntry.
    EXPECT_EQ(c.buckets.size(), 5u);
    EXPECT_EQ(c.buckets[0], kNoPairEntry);
    a.warmStart[0] = vec3(1, 2, 3);
    // Asking again for a known pair returns the same entry with its stored warm start, not a new
    // one.
    EXPECT_EQ(&w->contactPointsFor(c, 2, 7), &c.entries[0]);
    EXPECT_EQ(c.entries[0].warmStart[0], vec3(1, 2, 3));

    MeshPairEntry& b = w->contactPointsFor(c, 2, 9);
    EXPECT_EQ(c.buckets[4], 1u);  // the new entry heads its chain
    EXPECT_EQ(b.next, 0u);
    EXPECT_EQ(c.find(2, 7), &c.entries[0]);
    // The key is ordered, so (7, 2) is not (2, 7).
    EXPECT_EQ(c.find(7, 2), nullptr);
    // By the same doubling, id 100 belongs in bucket 200, far past the five that exist; a lookup
    // must report nothing there.
    EXPECT_EQ(c.find(100, 7), nullptr);
}

TEST(PhysicsPairCache, ANewEntryLeavesThePreviousEntryWhole)
{
    auto w = newWorld();
    MeshPairCache& c = w->pairCache;
    w->contactPointsFor(c, 1, 5);
    w->contactPointsFor(c, 1, 6);
    MeshPairEntry& prev = c.entries[1];
    // Slot 11 is the last of the entry and so lies closest to the one added next, where a
    // misplaced write would show first.
    prev.warmStart[11] = vec3(4, 5, 6);
    w->contactPointsFor(c, 3, 8);
    // The entry before the new one keeps its link, its key and its last slot.
    EXPECT_EQ(c.entries[1].otherId, 6u);
    EXPECT_EQ(c.entries[1].next, 0u);
    EXPECT_EQ(c.entries[1].warmStart[11], vec3(4, 5, 6));
    EXPECT_EQ(c.find(1, 5), &c.entries[0]);
    EXPECT_EQ(c.find(1, 6), &c.entries[1]);
    // A new pair has no history, so its warm start must be all zeros.
    for (const vec3& s : c.entries[2].warmStart) EXPECT_EQ(s, vec3());
}

TEST(PhysicsWorld, ScratchListIsEmptied)
{
    g_physicsScratch.push_back(5);
    g_physicsScratch.push_back(6);
    // Kept to look at the storage after clearing: the list becomes empty but its block stays
    // allocated, and the old 5 in it is overwritten with 0.
    uint32_t* block = g_physicsScratch.first;
    clearPhysicsScratch();
    EXPECT_EQ(g_physicsScratch.size(), 0u);
    EXPECT_EQ(block[0], 0u);
}

// Preparing the world recomputes every body's mass. A body that a level's
// own preparation turned inside out (a mirrored ellipsoid weighs less than
// nothing) is held static, as a body without volume is, and the world steps;
// a sound body beside it moves as before.
TEST(PhysicsWorld, PrepareHoldsStaticABodyTurnedInsideOut)
{
    auto w = newWorld();
    APHYSOBJ* inverted = w->addObject();
    inverted->trans.pos = vec3(0, 3, 0);
    // Reversing one axis while keeping its length of 0.4 makes the volume negative, which gives
    // the negative mass.
    addEllipsoid(*inverted, vec3(0.4f, 0.3f, 0.2f)).local.x = vec3(-0.4f, 0, 0);
    APHYSOBJ* sound = w->addObject();
    sound->trans.pos = vec3(3, 3, 0);
    addEllipsoid(*sound, vec3(0.4f, 0.3f, 0.2f));
    w->prepare(0);
    EXPECT_EQ(inverted->state, APHYSOBJ::Static);
    EXPECT_EQ(inverted->invMass, 0.0f);
    EXPECT_EQ(sound->state, APHYSOBJ::Active);
    EXPECT_GT(sound->mass, 0.0f);
    for (int t = 0; t < 20; ++t) w->step();
    // Exact equality is right here, since a static body is not moved at all; the sound one has
    // nothing beneath it and falls.
    EXPECT_EQ(inverted->trans.pos, vec3(0, 3, 0));
    EXPECT_LT(sound->trans.pos.y, 3.0f);
}
