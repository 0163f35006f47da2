// Breaking: the impact measure, the share an object gives way by, fracture
// into seed cells, splitting along mesh boundaries, wheels torn off their
// suspensions, and the editor's cut.
#include "snapshot_test_util.h"

#include "physics/abreak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct BreakWorld {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    APHYSOBJ* ground;
    ASOLVERCONTEXT& context;

    BreakWorld() : context(w->solverContexts[0])
    {
        ground = snapscene::ground(*w, 20.0f);
        context.newObjects.clear();
    }

    // One contact of the step between objA and the ground, in island 0.
    ACOLLISION& contact(APHYSOBJ* objA, const vec3& point, const vec3& impulse)
    {
        ACOLLISION& c = w->collis[w->collisionCount++];
        c = ACOLLISION();
        c.objA = objA;
        c.objB = ground;
        c.point = point;
        c.normal = vec3(0, 1, 0);
        c.impulse = impulse;
        c.depthRatio = 0.5f;
        listInFirstIsland(*w, (int16_t)(w->collisionCount - 1));
        return c;
    }

    // What the balancing phase does after the solve: the impacts that the
    // islands listed for static objects, in island order.
    void afterSolve()
    {
        w->islandCount = (int32_t)w->islands.size();
        w->islandKeys.clear();
        for (int32_t i = 0; i < w->islandCount; ++i) w->islandKeys.push_back((uint32_t)i);
        applyStaticImpacts(*w);
    }

    void newStep()
    {
        w->collisionCount = 0;
        w->islands.clear();
    }

    float piecesMass() const
    {
        float m = 0.0f;
        for (const APHYSOBJ& o : context.newObjects) m += o.mass;
        return m;
    }
};

APHYSOBJ* boxOnGround(APHYSSCENE& w, float threshold)
{
    APHYSOBJ* box = addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.5f, 0));
    box->massLimit = threshold;
    return box;
}

// A row of four unit blocks along x, of the given materials.
APHYSOBJ* blockRow(APHYSSCENE& w, const int32_t materials[4], float firstSize = 0.5f)
{
    APHYSOBJ* row = w.addObject();
    row->trans.pos = vec3(0, 0.5f, 0);
    for (int i = 0; i < 4; ++i) {
        float h = i == 0 ? firstSize : 0.5f;
        AMESH& m = addBoxMesh(*row, vec3(h, h, 0.5f), vec3(-1.5f + (float)i + (0.5f - h), 0, 0));
        m.materiali = materials[i];
    }
    row->updateMass(w, 0, false, true);
    return row;
}

// A beam on two static supports over the ground (objects 1 and 2, the beam
// is 3).
APHYSOBJ* beamOnTwoSupports(APHYSSCENE& w)
{
    snapscene::ground(w, 20.0f);
    APHYSOBJ* left = w.addObject();
    left->trans.pos = vec3(-2, 0.5f, 0);
    addBoxMesh(*left, vec3(0.3f, 0.5f, 0.5f));
    left->makeStatic(w);
    APHYSOBJ* right = w.addObject();
    right->trans.pos = vec3(2, 0.5f, 0);
    addBoxMesh(*right, vec3(0.3f, 0.5f, 0.5f));
    right->makeStatic(w);
    return addBoxBody(w, vec3(2.5f, 0.1f, 0.4f), vec3(0, 1.1f, 0));
}

int g_sounds = 0;
int g_lastEffect = 0;
float g_lastPitch = 0.0f;
void recordSound(int32_t effect, const vec3&, float, float pitch)
{
    ++g_sounds;
    g_lastEffect = effect;
    g_lastPitch = pitch;
}

}  // namespace

TEST(Break, OneImpulseOfFiftyAgainstThresholdTenGivesWayByAThird)
{
    BreakWorld s;
    APHYSOBJ* box = boxOnGround(*s.w, 10.0f);
    float mass = box->mass;
    ACOLLISION& c = s.contact(box, vec3(0.2f, 0, 0.1f), vec3(0, 50.0f, 0));
    EXPECT_EQ(breakIsland(*s.w, 0, s.context), 1);

    // k = 1 - 10 / (0.3 x 50) = 1/3: the contact keeps two thirds.
    EXPECT_NEAR(c.impulse.y, 50.0f * 2.0f / 3.0f, 1e-3f);
    EXPECT_EQ(c.solverState, 0xFE);
    EXPECT_EQ(c.depthRatio, 0.0f);
    EXPECT_TRUE(c.normal == vec3());
    for (float f : c.frame) EXPECT_EQ(f, 0.0f);
    EXPECT_FLOAT_EQ(box->impactDecay, 50.0f);

    // The box is emptied in place; its pieces fill the same volume.
    EXPECT_EQ(box->state, APHYSOBJ::Empty);
    EXPECT_TRUE(box->trans.x == vec3());
    ASSERT_FALSE(s.context.newObjects.empty());
    EXPECT_NEAR(s.piecesMass(), mass, 0.01f * mass);
    for (const APHYSOBJ& p : s.context.newObjects) {
        EXPECT_EQ(p.massLimit, 1e35f) << "pieces never break again";
        EXPECT_EQ(p.state, APHYSOBJ::Active);
        EXPECT_GT(p.mass, 0.0f);
    }
}

TEST(Break, SmallerImpulsesAddUpWhileTheMeasureDecays)
{
    BreakWorld s;
    APHYSOBJ* box = boxOnGround(*s.w, 13.0f);
    const float expected[3] = {20.0f, 34.0f, 43.8f};
    for (int step = 0; step < 3; ++step) {
        if (step > 0) box->step(*s.w);  // the integrator decays the measure by 0.7
        s.newStep();
        s.contact(box, box->trans.pos - vec3(0, 0.5f, 0), vec3(0, 20.0f, 0));
        int broken = breakIsland(*s.w, 0, s.context);
        EXPECT_NEAR(box->impactDecay, expected[step], 1e-3f);
        EXPECT_EQ(broken, step == 2 ? 1 : 0) << "0.3 x 43.8 = 13.14 passes 13";
    }
}

TEST(Break, ContactImpulsesCountOncePerStep)
{
    // Six boxes dropped in a stack on a static slab. A static object's measure
    // is never decayed, so each step adds exactly what the breaking check took
    // from the slab's contacts: their impulses once. The landing ticks of the
    // stack converge after the half-way iteration; a second check there would
    // count their impulses twice.
    auto w = newWorld();
    APHYSOBJ* slab = snapscene::ground(*w, 20.0f);
    for (int i = 0; i < 6; ++i) addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.6f + 1.1f * (float)i, 0));
    w->prepare(0);
    int landings = 0;
    for (int t = 0; t < 200; ++t) {
        float before = slab->impactDecay;
        w->step();
        float carried = 0.0f;
        for (uint32_t c = 0; c < w->collisionCount; ++c) {
            const ACOLLISION& r = w->collis[c];
            if (r.objA == slab || r.objB == slab) carried += r.impulse.len();
        }
        if (carried == 0.0f) continue;
        ++landings;
        // The impulses at the check differ a little from the final ones when
        // the iterations go on after it; twice is far outside that.
        EXPECT_LT(slab->impactDecay - before, 1.5f * carried) << "tick " << t;
    }
    EXPECT_GT(landings, 100);
}

TEST(Break, ObjectsThatNeverBreak)
{
    struct Case {
        const char* name;
        void (*make)(APHYSOBJ& o, APHYSSCENE& w);
    };
    const Case cases[] = {
        {"unbreakable threshold", [](APHYSOBJ& o, APHYSSCENE&) { o.massLimit = 1e35f; }},
        {"mass of 0.005", [](APHYSOBJ& o, APHYSSCENE&) { o.mass = 0.005f; }},
        {"empty slot", [](APHYSOBJ& o, APHYSSCENE& w) { o.remove(w); }},
        {"no meshes", [](APHYSOBJ& o, APHYSSCENE& w) {
             o.ameshes.clear();
             addEllipsoid(o, vec3(0.5f, 0.5f, 0.5f));
             o.updateMass(w, 0, false, true);
         }},
        // A static object ends every mass computation with mass 0.
        {"static", [](APHYSOBJ& o, APHYSSCENE& w) { o.updateMass(w, 0, true, true); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BreakWorld s;
        APHYSOBJ* box = boxOnGround(*s.w, 1.0f);
        k.make(*box, *s.w);
        if (std::strcmp(k.name, "no meshes") != 0 && std::strcmp(k.name, "unbreakable threshold") != 0 &&
            std::strcmp(k.name, "empty slot") != 0)
            box->massLimit = 1.0f;
        uint8_t state = box->state;
        ACOLLISION& c = s.contact(box, vec3(), vec3(0, 1000.0f, 0));
        EXPECT_EQ(breakIsland(*s.w, 0, s.context), 0);
        s.afterSolve();
        EXPECT_EQ(box->state, state);
        EXPECT_EQ(c.impulse.y, 1000.0f);
        EXPECT_TRUE(s.context.newObjects.empty());
        EXPECT_FLOAT_EQ(box->impactDecay, 1000.0f) << "the measure still takes the impulse";
    }
}

TEST(Break, FractureSeedsAndTheWorldsGenerator)
{
    struct Case {
        float seedWord;  // the object's seed count (0: the settings' count)
        bool pieces;
    };
    const Case cases[] = {{0.0f, true}, {1.0f, true}, {3.0f, true}, {-1.0f, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.seedWord);
        BreakWorld s;
        APHYSOBJ* box = boxOnGround(*s.w, 1.0f);
        box->impactTerm = k.seedWord;
        float mass = box->mass;
        Ranmar before = s.w->random;
        s.contact(box, vec3(0.1f, 0, 0), vec3(0, 10.0f, 0));
        EXPECT_EQ(breakIsland(*s.w, 0, s.context), 1);
        EXPECT_EQ(std::memcmp(&before, &s.w->random, sizeof(Ranmar)), 0) << "breaking draws from a copy";
        EXPECT_EQ(box->state, APHYSOBJ::Empty);
        if (!k.pieces) {
            EXPECT_TRUE(s.context.newObjects.empty()) << "no cell: the object simply goes";
            continue;
        }
        if (k.seedWord == 1.0f) {
            // One cell holds the whole mesh: one object, the box again.
            ASSERT_EQ(s.context.newObjects.size(), 1u);
            EXPECT_NEAR(s.context.newObjects[0].mass, mass, 1e-4f);
            EXPECT_NEAR(s.context.newObjects[0].trans.pos.y, 0.5f, 1e-4f);
        } else {
            EXPECT_GE(s.context.newObjects.size(), 2u);
        }
        EXPECT_NEAR(s.piecesMass(), mass, 0.01f * mass);
    }
}

TEST(Break, PiecesInheritMotionAndHeadWords)
{
    BreakWorld s;
    APHYSOBJ* box = boxOnGround(*s.w, 1.0f);
    box->velocity = vec3(0.01f, 0, 0);
    box->angularVelocity = vec3(0, 0.02f, 0);
    box->headWord = 0x1234567800000042ull;
    box->headWords[0] = 7;
    box->headWords[1] = 8;
    box->headWords[2] = 9;
    box->gripFactor = 2.0f;
    box->fracture(*s.w, box->trans.pos, s.context);
    ASSERT_FALSE(s.context.newObjects.empty());
    for (const APHYSOBJ& p : s.context.newObjects) {
        EXPECT_TRUE(p.velocity == vec3(0.01f, 0, 0));
        EXPECT_TRUE(p.angularVelocity == vec3(0, 0.02f, 0));
        EXPECT_EQ(p.headWord, 0x1234567800000000ull);
        EXPECT_EQ(p.headWords[0], 0u);
        EXPECT_EQ(p.headWords[1], 8u);
        EXPECT_EQ(p.headWords[2], 9u);
        EXPECT_FLOAT_EQ(p.gripFactor, 0.6f);
        EXPECT_TRUE(p.ellipsoids.empty());
    }
}

TEST(Break, FractureSoundOnlyAfterTwelveTicks)
{
    g_playSoundEffectAt = recordSound;
    struct Case {
        int32_t tick;
        uint32_t effectWord;
        int sounds;
        int effect;
    };
    const Case cases[] = {{12, 0, 0, 0}, {13, 0, 1, 6}, {13, 4, 1, 4}, {13, 0xFFFFFFFFu, 0, 0}};
    for (const Case& k : cases) {
        BreakWorld s;
        s.w->tick = k.tick;
        APHYSOBJ* box = boxOnGround(*s.w, 1.0f);
        box->headWords[2] = k.effectWord;
        g_sounds = 0;
        s.contact(box, vec3(), vec3(0, 10.0f, 0));
        breakIsland(*s.w, 0, s.context);
        EXPECT_EQ(g_sounds, k.sounds) << k.tick;
        if (k.sounds) {
            EXPECT_EQ(g_lastEffect, k.effect);
            EXPECT_GE(g_lastPitch, 0.9f);
            EXPECT_LT(g_lastPitch, 1.1f);
        }
    }
    g_playSoundEffectAt = nullptr;
}

TEST(Break, SplitKeepsMaterialsApartAndDropsCrumbs)
{
    BreakWorld s;
    const int32_t materials[4] = {21, 21, 20, 20};
    APHYSOBJ* row = blockRow(*s.w, materials);
    row->massLimit = 1.0f;
    float mass = row->mass;
    s.contact(row, vec3(-1.5f, 0, 0), vec3(0, 10.0f, 0));
    EXPECT_EQ(breakIsland(*s.w, 0, s.context), 1);
    EXPECT_EQ(row->state, APHYSOBJ::Empty);
    ASSERT_GE(s.context.newObjects.size(), 2u);
    for (const APHYSOBJ& p : s.context.newObjects) {
        ASSERT_FALSE(p.ameshes.empty());
        for (const AMESH& m : p.ameshes) EXPECT_EQ(m.materiali, p.ameshes[0].materiali);
        EXPECT_EQ(p.massLimit, 1e35f);
    }
    EXPECT_NEAR(s.piecesMass(), mass, 1e-3f * mass);

    // A block of less than 1 % of the whole, of its own material, is dropped.
    BreakWorld t;
    const int32_t crumbs[4] = {23, 21, 21, 21};
    APHYSOBJ* crumbRow = blockRow(*t.w, crumbs, 0.05f);
    crumbRow->massLimit = 1.0f;
    float small = crumbRow->ameshes[0].density * 0.001f;
    ASSERT_LT(small, 0.01f * crumbRow->mass);
    t.contact(crumbRow, vec3(0.5f, 0, 0), vec3(0, 10.0f, 0));
    breakIsland(*t.w, 0, t.context);
    for (const APHYSOBJ& p : t.context.newObjects)
        for (const AMESH& m : p.ameshes) EXPECT_NE(m.materiali, 23);
}

TEST(Break, MeshAdjacencyListsEarlierTouchingMeshes)
{
    auto w = newWorld();
    APHYSOBJ* o = w->addObject();
    addBoxMesh(*o, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0, 0));
    addBoxMesh(*o, vec3(0.5f, 0.5f, 0.5f), vec3(0.9f, 0, 0));  // overlaps mesh 0
    addBoxMesh(*o, vec3(0.5f, 0.5f, 0.5f), vec3(5, 0, 0));     // apart
    addBoxMesh(*o, vec3(0.5f, 0.5f, 0.5f), vec3(5.9f, 0, 0));  // overlaps mesh 2
    o->updateMass(*w, 0, false, true);
    for (AMESH& m : o->ameshes) m.fitSphere();
    o->updateShapeTransforms();
    o->buildMeshAdjacency();
    std::vector<uint16_t> list(o->indexList.begin(), o->indexList.end());
    std::vector<uint16_t> expected = {(uint16_t)~0u, (uint16_t)~1u, 0, (uint16_t)~0u, (uint16_t)~1u, 2};
    EXPECT_EQ(list, expected);
}

TEST(Break, OverloadedWheelTearsOffAsAFreeObject)
{
    auto w = newWorld();
    snapscene::ground(*w, 20.0f);
    snapscene::car(*w, vec3());
    w->prepare(0);
    for (int i = 0; i < 20; ++i) w->step();
    AWHEELSUSPENSION& s = w->wheelSuspensions[0];
    APHYSOBJ* wheel = s.wheel;
    uint32_t objects = w->objs.size();
    s.loadMeasure = 1000.0f * wheel->mass;  // far beyond 0.15 x its mass
    w->step();
    EXPECT_EQ(s.removed & 1u, 1u);
    EXPECT_EQ(wheel->state, APHYSOBJ::Empty);
    ASSERT_EQ(w->objs.size(), objects + 1);
    const APHYSOBJ& free = w->objs[objects];
    EXPECT_EQ(free.ellipsoids.size(), 1u);
    EXPECT_TRUE(free.ameshes.empty());
    EXPECT_TRUE((free.renderFlags & 0x10) != 0);
    EXPECT_EQ(free.wheelLink, nullptr);
    EXPECT_GT(free.mass, 0.0f);
    for (int i = 0; i < 50; ++i) w->step();  // the others carry on
    EXPECT_EQ(w->wheelSuspensions[1].removed & 1u, 0u);
}

TEST(Break, LoadedBeamFracturesIntoObjectsOrderedByPosition)
{
    auto w = newWorld();
    // A heavy ball falls on the beam's middle.
    APHYSOBJ* beam = beamOnTwoSupports(*w);
    snapscene::ball(*w, 0.3f, vec3(0, 2.0f, 0), 30.0f)->velocity = vec3(0, -0.05f, 0);
    w->prepare(0);
    beam->massLimit = 0.05f;
    uint32_t objects = w->objs.size();
    for (int i = 0; i < 200 && w->objs.size() == objects; ++i) w->step();
    EXPECT_EQ(w->objs[3].state, APHYSOBJ::Empty);
    ASSERT_GT(w->objs.size(), objects + 1);
    for (uint32_t i = objects + 1; i < w->objs.size(); ++i) {
        const vec3& a = w->objs[i - 1].trans.pos;
        const vec3& b = w->objs[i].trans.pos;
        // Appended in order of position: x, then y, then z (positions of the
        // step they were made in, moved by one integration since).
        EXPECT_LE(a.x, b.x + 0.05f);
    }
}

TEST(Break, SubtractMeshCutsAwayWhatLiesInsideTheCutter)
{
    auto w = newWorld();
    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    float before = box->mass;
    box->massLimit = 10.0f;
    AMESH cutter;
    cutter.makeBox(vec3(1, 2, 2), at(1.0f, 0, 0));  // covers x from 0 to 2
    cutter.update();
    cutter.setPose(Transform());
    box->subtractMesh(*w, cutter);
    EXPECT_GT(box->mass, 0.2f * before);
    EXPECT_LT(box->mass, 0.8f * before);
    EXPECT_NEAR(box->massLimit, 10.0f * box->mass / before, 1e-3f);

    // A static object has no mass to scale its threshold by.
    APHYSOBJ* wall = w->addObject();
    addBoxMesh(*wall, vec3(1, 1, 1));
    wall->makeStatic(*w);
    wall->massLimit = 5.0f;
    wall->subtractMesh(*w, cutter);
    EXPECT_EQ(wall->state, APHYSOBJ::Static);
    EXPECT_EQ(wall->massLimit, 5.0f);
}

TEST(Break, SubtractMeshLeavesConvexPiecesThatFillTheRest)
{
    // A 2 m box on a turned and moved body, cut by boxes given in the body's
    // frame. What stays is the box less the cutter (plus a 5 mm rim of the cut
    // faces), in pieces that do not overlap, each a closed convex mesh whose
    // corners lie on its planes, carrying the box's surface data.
    struct Case {
        const char* name;
        vec3 half, centre;  // the cutter in the body frame
        float volume;       // what stays
        float rim;          // area of the cut faces, times 5 mm
        int pieces;
    };
    const Case cases[] = {
        {"half cut away", vec3(1, 2, 2), vec3(1, 0, 0), 4.0f, 4.0f, 1},
        {"notch from the top", vec3(0.5f, 1, 0.5f), vec3(0, 1, 0), 7.0f, 5.0f, 5},
        {"hollow inside", vec3(0.5f, 0.5f, 0.5f), vec3(), 7.0f, 6.0f, 6},
        {"corner cut off", vec3(1, 1, 1), vec3(1.5f, 1.5f, 1.5f), 7.875f, 0.75f, 3},
        {"cutter apart", vec3(0.5f, 0.5f, 0.5f), vec3(5, 0, 0), 8.0f, 0.0f, 1},
        {"cutter around", vec3(2, 2, 2), vec3(), 0.0f, 0.0f, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto w = newWorld();
        APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(3, 1, -2));
        float c = std::cos(0.5f), sn = std::sin(0.5f);
        box->trans.x = vec3(c, 0, -sn);
        box->trans.z = vec3(sn, 0, c);
        AMESH& M = box->ameshes[0];
        M.materiali = 21;
        M.materialOverride = 5;
        M.breakTerm = 0.25f;
        M.offset = vec3(7, 7, 7);
        AMESH cutter;
        cutter.makeBox(k.half, at(k.centre.x, k.centre.y, k.centre.z));
        cutter.update();
        cutter.setPose(box->trans);

        box->subtractMesh(*w, cutter);
        EXPECT_EQ((int)box->ameshes.size(), k.pieces);
        float total = 0.0f;
        for (AMESH& p : box->ameshes) {
            EXPECT_EQ(p.materiali, 21);
            EXPECT_EQ(p.materialOverride, 5);
            EXPECT_EQ(p.breakTerm, 0.25f);
            EXPECT_NEAR(p.offset.x, 7.0f, 1.5f);
            EXPECT_EQ(p.density, 1.0f);
            vec3 centroid;
            float v = p.computeVolume(centroid, p.verts);
            EXPECT_GT(v, 0.0f);
            total += v;
            // Every corner on the plane of each polygon it belongs to and
            // inside all the others (convex), and the world vertices posed
            // from the body frame ones.
            uint32_t at = 0;
            for (uint32_t f = 0; at < p.polys.size(); ++f) {
                int32_t n = (int16_t)p.polys[at];
                ASSERT_GE(n, 3);
                for (int32_t j = 1; j <= n; ++j)
                    EXPECT_NEAR(p.planes[f].distance(p.verts[p.polys[at + (uint32_t)j]]), 0.0f, 1e-3f);
                for (const vec3& v : p.verts) EXPECT_LT(p.planes[f].distance(v), 1e-3f);
                at += (uint32_t)n + 1;
            }
            ASSERT_EQ(p.wverts.size(), p.verts.size());
            for (uint32_t i = 0; i < p.verts.size(); ++i)
                EXPECT_NEAR((p.wverts[i] - box->trans.apply(p.verts[i])).len(), 0.0f, 1e-4f);
        }
        EXPECT_NEAR(total, k.volume + 0.005f * k.rim, 0.01f);
        if (k.pieces > 0) {
            EXPECT_NEAR(box->mass, total, 1e-3f);
        }
    }
}

TEST(Break, SubtractMeshLeavesAMeshTooLargeToClipAsItWas)
{
    auto w = newWorld();
    APHYSOBJ* ball = w->addObject();
    AMESH sphere;
    ASSERT_TRUE(sphere.makeSphere(3));
    sphere.update();
    ASSERT_GE(sphere.verts.size(), 126u);
    ball->ameshes.push_back(sphere);
    ball->updateMass(*w, 0, false, true);
    float mass = ball->mass;
    AMESH cutter;
    cutter.makeBox(vec3(1, 1, 1), at(1, 0, 0));
    cutter.update();
    cutter.setPose(ball->trans);
    ball->subtractMesh(*w, cutter);
    ASSERT_EQ(ball->ameshes.size(), 1u);
    EXPECT_EQ(ball->ameshes[0].verts.size(), sphere.verts.size());
    EXPECT_FLOAT_EQ(ball->mass, mass);
}

// A beam held by pins breaks under a falling ball in the middle of a step's
// iterations: the solver must take the pins' rows anew from the broken world
// (the pieces' masses, the pins the fracture removed) for the rest of the
// step. Pinned down by the run's checksums.
TEST(Break, APinnedBeamBreakingMidStepGoesOnAsBefore)
{
    auto w = newWorld();
    APHYSOBJ* beam = beamOnTwoSupports(*w);
    APHYSOBJ* left = &w->objs[1];
    // A hinge to the left support, a weight on a point pin under each end.
    w->addJoint(left, beam, vec3(-2, 1.0f, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 0, 1), -1.0f,
                -3.0f, nullptr);
    APHYSOBJ* weightA = addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(-1.5f, 0.6f, 0.8f));
    APHYSOBJ* weightB = addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(1.5f, 0.6f, 0.8f));
    w->addJoint(beam, weightA, vec3(-1.5f, 1.1f, 0.5f), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0.5f, 0.0f,
                nullptr);
    w->addJoint(beam, weightB, vec3(1.5f, 1.1f, 0.5f), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0.5f, 0.0f,
                nullptr);
    snapscene::ball(*w, 0.3f, vec3(0, 2.0f, 0), 30.0f)->velocity = vec3(0, -0.05f, 0);
    w->prepare(0);
    beam->massLimit = 0.05f;
    const uint32_t objects = w->objs.size();
    int32_t brokeAt = -1;
    for (int i = 0; i < 300; ++i) {
        w->step();
        if (brokeAt < 0 && w->objs.size() != objects) brokeAt = i;
    }
    ASSERT_GE(brokeAt, 0) << "the beam never broke";
    uint32_t h = 2166136261u;
    for (uint32_t c : w->checksums) h = (h ^ c) * 16777619u;
    EXPECT_EQ(h, 0xCB6CD775u) << "broke at step " << brokeAt;
}
