// Walking figures: the generator's figure, the record's life cycle and
// snapshots, the limb solver and pose tools, the body operations and the
// joint-range clamp, the support bookkeeping and the idle draws.
#include "figure_test_util.h"

#include "core/jobpool.h"
#include "core/maths.h"
#include "physics/asolver.h"
#include "vehicles/figurefeet.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;

bool near3(const vec3& a, const vec3& b, float tol)
{
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

// A floating figure (no gravity, no ground) whose controller stays out.
struct FloatingFigure {
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    Brain* b = nullptr;
    FloatingFigure()
    {
        world->settings.gravity = 0.0f;
        b = generateHumanoid(*world, vec3(0, 5, 0), 0.0f, 1, 2, 3);
        b->scriptedMode = 5;
        world->prepare(0);
    }
};

// The end point of a solved limb: the segments turned by the upper and middle
// targets (forward kinematics).
vec3 limbEnd(const Brain& b, int upperJoint, const BrainPoints& t)
{
    const APHYSJOINT& U = *b.joints[upperJoint];
    const APHYSJOINT& M = *b.joints[upperJoint + 1];
    const APHYSJOINT& E = *b.joints[upperJoint + 2];
    vec3 seg1 = M.localAnchor[0] - U.localAnchor[1];
    vec3 seg2 = E.localAnchor[0] - M.localAnchor[1];
    mat3 upper = rotationMatrix(t.v[upperJoint]);
    mat3 middle = rotationMatrix(t.v[upperJoint + 1]);
    return mulMat(upper, seg1 + mulMat(middle, seg2));
}

}  // namespace

// ---------------------------------------------------------------- generator

TEST(FigureGenerator, BuildsSixteenPartsWithTheirShapesAndJoints)
{
    FigureWorld fw;
    const uint32_t before = fw.world->objs.size();
    Brain* b = fw.add(0, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->objectCount, 16);
    EXPECT_EQ(b->jointCount, 15);
    EXPECT_EQ(fw.world->objs.size(), before + 16);
    EXPECT_EQ(fw.world->joints.size(), 15u);
    EXPECT_EQ(b->firstObjectIndex, (int32_t)before);
    EXPECT_EQ(b->world, fw.world.get());
    // Ellipsoids and meshes per part: head, chest, waist, pelvis, then per
    // side thigh, shin, foot, upper arm, forearm, hand.
    const uint32_t ellipsoids[16] = {2, 6, 1, 3, 1, 2, 2, 2, 2, 0, 1, 2, 2, 2, 2, 0};
    const uint32_t meshes[16] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    float massSum = 0.0f;
    for (int i = 0; i < 16; ++i) {
        const APHYSOBJ& o = *b->objects[i];
        EXPECT_EQ(o.ellipsoids.size(), ellipsoids[i]) << "part " << i;
        EXPECT_EQ(o.ameshes.size(), meshes[i]) << "part " << i;
        EXPECT_EQ(&o, &fw.world->objs[before + (uint32_t)i]);
        EXPECT_EQ(o.kind, 1u);
        EXPECT_EQ(o.owner, b);
        const bool footOrHand = i == 6 || i == 12 || i == 9 || i == 15;
        EXPECT_EQ((o.renderFlags & 1) != 0, footOrHand) << "part " << i;
        EXPECT_GT(o.mass, 0.0f);
        massSum += o.mass;
    }
    EXPECT_FLOAT_EQ(b->mass, massSum);
    EXPECT_EQ(b->objects[3]->parentLink, b->objects[1]);
    EXPECT_EQ(b->objects[4]->parentLink, b->objects[2]);
    EXPECT_EQ(b->objects[10]->parentLink, b->objects[2]);
    EXPECT_TRUE(b->objects[4]->isLinkedTo(*b->objects[2]));
    for (int j = 0; j < 15; ++j) {
        const APHYSJOINT& J = *b->joints[j];
        EXPECT_EQ(J.objs[1], b->objects[j + 1]) << "joint j carries part j + 1";
        EXPECT_TRUE(J.flags & 0x200);
    }
    // Sole: inside the slab 0 <= y <= 0.1 of the figure, a radius and a centre.
    const APHYSOBJ& foot = *b->objects[6];
    EXPECT_GT(foot.soleRadius, 0.0f);
    EXPECT_EQ(foot.ameshes[0].materiali, 7);
    for (const vec3& v : foot.ameshes[0].wverts) {
        EXPECT_GE(v.y, -1e-4f);
        EXPECT_LE(v.y, 0.1f + 1e-4f);
    }
    EXPECT_EQ(b->objects[9]->ameshes[0].materiali, 11);
    // The colour and material pass.
    EXPECT_EQ(b->objects[0]->ellipsoids[1].color, 0xFFFFFFFFu);
    EXPECT_EQ(b->objects[0]->ellipsoids[1].materiali, 5);
    EXPECT_EQ(b->objects[1]->ellipsoids[3].color, 0xFFFFFFu);
    EXPECT_EQ(b->objects[6]->ellipsoids[1].color, 0x404040u);
    EXPECT_EQ(b->objects[3]->ellipsoids[2].color, 0xFF3000u);
    EXPECT_EQ(b->objects[3]->ellipsoids[2].materiali, 6);
    EXPECT_EQ(b->objects[0]->ellipsoids[0].color, 0xE89833u);
}

TEST(FigureGenerator, JointAnchorsModesAndReferenceVectors)
{
    FigureWorld fw;
    Brain* b = fw.add(2.0f, -3.0f);
    // The neck anchor stays where the description puts it, relative to the origin.
    EXPECT_TRUE(near3(b->joints[0]->worldAnchor, vec3(2.001f, 1.648f, -3.043f), 1e-5f));
    for (int j = 0; j < 15; ++j) {
        const APHYSJOINT& J = *b->joints[j];
        const bool hinge = j == 4 || j == 7 || j == 10 || j == 13;
        EXPECT_EQ((J.flags & APHYSJOINT::Hinge) != 0, hinge) << "joint " << j;
        if (hinge) {
            EXPECT_TRUE(near3(J.localAxis[0], J.localAxis[1], 0.0f));
        } else {
            EXPECT_EQ(J.localAxis[0].z, 0.0f) << "the normal of A in the x-y plane";
            EXPECT_EQ(J.localAxis[1].z, 0.0f);
        }
    }
    EXPECT_TRUE(near3(b->joints[4]->localAxis[0], vec3(1, 0, 0), 0.0f));
    EXPECT_TRUE(near3(b->joints[10]->localAxis[0], vec3(-1, 0, 0), 0.0f));
    EXPECT_TRUE(near3(b->joints[7]->localAxis[0], vec3(0, 0.701f, -0.701f), 0.0f));
    // Cone limits from the cosines (1/127): the ankle's 40, the chest's 50.
    EXPECT_NEAR(b->joints[5]->coneLimit, seriesAcos(40.0f / 127.0f), 1e-6f);
    EXPECT_NEAR(b->joints[0]->coneLimit, seriesAcos(50.0f / 127.0f), 1e-6f);
}

TEST(FigureGenerator, SideOneIsTheMirrorOfSideZero)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    for (int k = 4; k <= 9; ++k) {
        const APHYSOBJ& a = *b->objects[k];
        const APHYSOBJ& m = *b->objects[k + 6];
        EXPECT_FLOAT_EQ(a.mass, m.mass) << "part " << k;
        EXPECT_TRUE(near3(a.trans.pos, vec3(-m.trans.pos.x, m.trans.pos.y, m.trans.pos.z), 1e-6f)) << "part " << k;
        ASSERT_EQ(a.ellipsoids.size(), m.ellipsoids.size());
        for (uint32_t e = 0; e < a.ellipsoids.size(); ++e) {
            const Transform& f = a.ellipsoids[e].local;
            const Transform& g = m.ellipsoids[e].local;
            EXPECT_TRUE(near3(f.pos, vec3(-g.pos.x, g.pos.y, g.pos.z), 1e-6f));
            EXPECT_TRUE(near3(f.x, vec3(g.x.x, -g.x.y, -g.x.z), 1e-6f));
            EXPECT_TRUE(near3(f.y, vec3(-g.y.x, g.y.y, g.y.z), 1e-6f));
        }
    }
    // The anchors of the two hips mirror each other too.
    vec3 h0 = b->joints[3]->worldAnchor, h1 = b->joints[9]->worldAnchor;
    EXPECT_TRUE(near3(h0, vec3(-h1.x, h1.y, h1.z), 1e-6f));
}

TEST(FigureGenerator, TurnAngleRotatesAboutTheCentreAndKeepsTheMass)
{
    FigureWorld a, c;
    Brain* straight = a.add(0, 0, 0.0f);
    Brain* turned = c.add(0, 0, kPi * 0.5f);
    vec3 ca = comOf(*straight), cc = comOf(*turned);
    EXPECT_TRUE(near3(ca, cc, 1e-5f));
    EXPECT_FLOAT_EQ(straight->mass, turned->mass);
    // The engine's rotation vectors turn +z onto... whichever way, the pelvis
    // side axis is now horizontal along z.
    EXPECT_NEAR(std::fabs(turned->objects[3]->trans.x.z), 1.0f, 1e-5f);
}

TEST(FigureGenerator, RefusesAFigureWithoutRoomAndChangesNothing)
{
    FigureWorld fw;
    for (int i = 0; i < 96; ++i) ASSERT_NE(fw.add((float)(i % 12) * 2.0f - 11.0f, (float)(i / 12) * 2.0f - 7.0f), nullptr);
    const uint32_t objs = fw.world->objs.size(), joints = fw.world->joints.size();
    EXPECT_EQ(fw.add(30.0f, 30.0f), nullptr);
    EXPECT_EQ(fw.world->brains.size(), 96u);
    EXPECT_EQ(fw.world->objs.size(), objs);
    EXPECT_EQ(fw.world->joints.size(), joints);

    // A world with 15 free object slots refuses too.
    auto w = std::make_unique<APHYSSCENE>();
    while (w->objs.size() < OBJPERSCENE - 15) w->addObject();
    EXPECT_EQ(generateHumanoid(*w, vec3(), 0.0f, 1, 2, 3), nullptr);
    EXPECT_EQ(w->objs.size(), OBJPERSCENE - 15);
    EXPECT_EQ(w->brains.size(), 0u);
    w->objs.resize(OBJPERSCENE - 16);
    EXPECT_NE(generateHumanoid(*w, vec3(), 0.0f, 1, 2, 3), nullptr);
}

// ---------------------------------------------------------------- record

TEST(FigurePhase, ThreadedStepsGiveTheBitsOfOneThread)
{
    // With the threading switch on the figures are stepped on the workers
    // while the calling thread sorts the broad phase beside them; the world
    // must step as on one thread, tick by tick, walking, turning and standing.
    static std::once_flag once;
    std::call_once(once, startWorkers);
    FigureWorld plain, threaded;
    threaded.world->settings.threading = 1;
    for (FigureWorld* f : {&plain, &threaded}) {
        for (int i = 0; i < 8; ++i) f->add((float)(i % 4) * 2.5f - 4.0f, (float)(i / 4) * 2.5f, 0.4f * (float)i, i % 2);
        f->hold(0, 3, 127);
        f->hold(1, 1, 100);
    }
    for (int t = 0; t < 240; ++t) {
        if (t == 120)
            for (FigureWorld* f : {&plain, &threaded}) f->release(1);
        plain.run(1);
        threaded.run(1);
        ASSERT_EQ(plain.world->checksum, threaded.world->checksum) << "tick " << t;
        ASSERT_EQ(plain.world->collisionCount, threaded.world->collisionCount) << "tick " << t;
    }
    EXPECT_GT(plain.world->collisionCount, 0u);
}

TEST(FigureRecord, ResetValuesAndDefaultPose)
{
    Brain b;
    b.state = 7;
    b.objectCount = 3;
    b.reset();
    EXPECT_EQ(b.supportDistance, 2.0f);
    EXPECT_EQ(b.scriptedMode, -1);
    EXPECT_EQ(b.ownerSlot, -1);
    EXPECT_EQ(b.state, 0);
    EXPECT_EQ(b.objectCount, 0);
    EXPECT_TRUE(near3(b.pose.limbTargets[1], vec3(0.2f, -0.55f, 0.2f), 0.0f));
    EXPECT_EQ(b.pose.limbScalars[3], 0.8f);
    // Everything else is zero: compare with a record built by hand.
    Brain z;
    std::memset((void*)&z, 0, sizeof z);
    z.supportDistance = 2.0f;
    z.pose = BrainPose();
    z.scriptedMode = -1;
    z.ownerSlot = -1;
    EXPECT_EQ(std::memcmp(&z, &b, sizeof b), 0);
}

TEST(FigureRecord, SnapshotRestoresStateButKeepsTheBodyLists)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    fw.run(3);
    Buffer buf;
    b->writeState(buf);
    const int32_t ticks = b->stepCount;
    Brain live = *b;
    b->state = 9;
    b->stepCount = 1000;
    b->objects[5] = nullptr;  // a live list that differs from the saved one
    buf.readPos = 0;
    b->readState(buf);
    EXPECT_EQ(b->stepCount, ticks);
    EXPECT_EQ(b->state, live.state);
    EXPECT_EQ(b->objects[5], nullptr) << "the live list is kept";
    EXPECT_EQ(b->objects[4], live.objects[4]);
    EXPECT_EQ(b->joints[14], live.joints[14]);
    EXPECT_EQ(b->contactRows[0].p, nullptr);
    EXPECT_EQ(b->contactRows[1].q, nullptr);
}

TEST(FigureRecord, PreStepAndStepSkipFiguresWithoutAllParts)
{
    auto w = std::make_unique<APHYSSCENE>();
    installFigureController();
    Brain* b = w->brains.pushDefault();
    APHYSOBJ* o = w->addObject();
    b->objects[0] = o;
    b->objectCount = 1;  // parts 6 and 12 missing
    o->velocity = vec3(0.1f, 0, 0);
    w->settings.gravity = 0.0f;
    w->step();
    EXPECT_EQ(b->stepCount, 0);
    EXPECT_EQ(o->velocity.x, 0.1f);
}

TEST(FigureRecord, SupportVelocityOnlyInsideItsWindow)
{
    FloatingFigure ff;
    Brain& b = *ff.b;
    APHYSOBJ* platform = ff.world->addObject();
    platform->velocity = vec3(0.01f, 0, 0);
    platform->invMass = 1.0f;
    b.support = platform;
    b.supportSince = 100;
    b.supportLast = 200;
    struct Row {
        int32_t tick;
        bool moving;
    } rows[] = {{100, false}, {140, false}, {141, true}, {250, true}, {319, true}, {320, false}};
    for (const Row& r : rows) {
        ff.world->tick = r.tick;
        b.preStep(*ff.world);
        EXPECT_EQ(b.supportVelocity.x != 0.0f, r.moving) << "tick " << r.tick;
    }
}

// ---------------------------------------------------------------- limbs and pose tools

TEST(FigureLimbs, SolvedLimbsReachTargetsInReachAndStayBentBeyond)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    const int upper[4] = {3, 6, 9, 12};
    const vec3 targets[] = {vec3(0, -0.7f, 0.1f), vec3(0.1f, -0.5f, 0.3f), vec3(0.2f, -0.3f, 0.3f),
                            vec3(-0.3f, 0.1f, 0.2f), vec3(0.0f, -0.4f, -0.2f)};
    for (const vec3& t : targets) {
        for (int limb = 0; limb < 4; ++limb) {
            // Targets kept within 0.9 of the limb's reach.
            const float reach = b->objects[upper[limb] + 1]->jointSpan() + b->objects[upper[limb] + 2]->jointSpan();
            vec3 target = t;
            if (target.len() > 0.9f * reach) setLength(target, 0.9f * reach);
            BrainPose p;
            p.limbTargets[limb] = target;
            BrainPoints out{};
            b->solveLimbs(out, p);
            vec3 end = limbEnd(*b, upper[limb], out);
            EXPECT_TRUE(near3(end, target, 0.001f)) << "limb " << limb << " target " << t.x << " " << t.y << " " << t.z;
        }
    }
    for (int limb = 0; limb < 4; ++limb) {
        const float reach = b->objects[upper[limb] + 1]->jointSpan() + b->objects[upper[limb] + 2]->jointSpan();
        BrainPose p;
        p.limbTargets[limb] = vec3(0.0f, -2.0f * reach, 0.0f);
        BrainPoints out{};
        b->solveLimbs(out, p);
        EXPECT_NEAR(limbEnd(*b, upper[limb], out).len(), 0.98f * reach, 0.001f);
        EXPECT_GT(out.v[upper[limb] + 1].len(), 0.05f) << "never quite straight";
        // A zero target folds the limb without a division by zero.
        p.limbTargets[limb] = vec3();
        b->solveLimbs(out, p);
        EXPECT_NEAR(out.v[upper[limb] + 1].len(), kPi, 1e-3f);
        EXPECT_TRUE(std::isfinite(out.v[upper[limb]].x));
    }
}

TEST(FigureLimbs, SoftLimitStartsAtZeroGrowsAndFlattens)
{
    EXPECT_NEAR(softLimit(0.0f, 1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(softLimit(0.0f, 3.0f), 0.0f, 1e-6f);
    float last = -1.0f;
    for (float x = 0.0f; x <= 3.0f; x += 0.25f) {
        float v = softLimit(x, 1.0f);
        EXPECT_GT(v, last);
        EXPECT_LT(v, 1.0f);
        last = v;
    }
    EXPECT_GT(softLimit(3.0f, 1.0f), 0.95f);
    EXPECT_NEAR(softLimit(0.3f, 1.0f), 0.3f, 0.05f) << "nearly linear well below the bound";
}

TEST(FigureLimbs, SupportQuadLookupInsideAndOutside)
{
    // Heel and toe of foot 0 at x = 0.2, of foot 1 at x = -0.2.
    const vec3 q[4] = {vec3(0.2f, 0, -0.1f), vec3(0.2f, 0, 0.3f), vec3(-0.2f, 0, 0.3f), vec3(-0.2f, 0, -0.1f)};
    float u, v;
    supportQuadLookup(q, vec3(0.1f, 0, 0.0f), u, v);
    EXPECT_GT(u, 0.0f);
    EXPECT_LT(u, 1.0f);
    EXPECT_NEAR(u, 0.25f, 1e-4f);
    EXPECT_NEAR(v, 0.25f, 1e-4f);
    struct Row {
        vec3 p;
        float u, v;
    } outside[] = {
        {vec3(1.0f, 0, 1.0f), 1, 0},      // beyond toe 0: that corner
        {vec3(-1.0f, 0, -1.0f), 0, 1},    // beyond heel 1
        {vec3(0.0f, 0, -0.5f), 0, 0.5f},  // behind the heels: the heel edge
        {vec3(0.5f, 0, 0.1f), 0.5f, 0},   // outside foot 0: its edge
    };
    for (const Row& r : outside) {
        supportQuadLookup(q, r.p, u, v);
        EXPECT_NEAR(u, r.u, 1e-4f) << r.p.x << " " << r.p.z;
        EXPECT_NEAR(v, r.v, 1e-4f) << r.p.x << " " << r.p.z;
    }
}

TEST(FigureLimbs, PoseBlendTouchesTheFirst22FloatsAndCrouchPreset)
{
    BrainPose p, q;
    crouchPose(q);
    q.ankleOffset0 = 5.0f;
    blendPose(p, q, 0.5f);
    EXPECT_TRUE(near3(p.limbTargets[0], vec3(0.025f, -0.591f, 0.125f), 1e-6f));
    EXPECT_TRUE(near3(p.postureB, vec3(0.72f, 0, 0), 1e-6f));
    EXPECT_EQ(p.ankleOffset0, 0.0f);
}

// ---------------------------------------------------------------- body operations

TEST(FigureBody, ClampJointTargetsKeepsInsideScalesBeyondLeavesHingesAndZeros)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    BrainPoints t{};
    const int shoulder = 6, knee = 4;
    const APHYSJOINT& S = *b->joints[shoulder];
    const float L = S.coneLimit;
    const vec3 rest = S.restRotation[0];
    auto fromRest = [](const APHYSJOINT& J, const vec3& v) {
        return rotationVectorOf(mulMat(rotationMatrix(-J.restRotation[0]), rotationMatrix(v)));
    };
    // Inside: a small turn away from the rest rotation.
    vec3 inside = rotationVectorOf(mulMat(rotationMatrix(rest), rotationMatrix(vec3(0, 0, 0.5f * L))));
    t.v[shoulder] = inside;
    t.v[knee] = vec3(3.0f, 0, 0);
    t.v[1] = vec3(0, 2.9f, 0);
    b->clampJointTargets(t);
    EXPECT_TRUE(near3(t.v[shoulder], inside, 1e-5f));
    EXPECT_EQ(t.v[knee].x, 3.0f) << "hinges keep their entries";
    EXPECT_NEAR(fromRest(*b->joints[1], t.v[1]).len(), 0.95f * b->joints[1]->coneLimit, 1e-4f);
    EXPECT_NEAR(t.v[1].y, 0.95f * b->joints[1]->coneLimit, 1e-4f) << "scaled along its own axis";
    // Beyond the limit of a joint whose range is centred off its build pose.
    t.v[shoulder] = vec3(0, 0, 2.5f);
    b->clampJointTargets(t);
    EXPECT_NEAR(fromRest(S, t.v[shoulder]).len(), 0.95f * L, 1e-4f);
    EXPECT_EQ(t.v[0].len(), 0.0f) << "a zero entry stays zero";
    EXPECT_EQ(t.v[8].len(), 0.0f);
}

TEST(FigureBody, ClampJointTargetsGivesTheTurnOfEachFinalTarget)
{
    // The drives turn back by these matrices instead of rebuilding them: each
    // must be rotationMatrix of the entry as it stands after the clamp, bit
    // for bit, for kept, clamped, hinge and zero entries alike.
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    BrainPoints t{};
    t.v[6] = vec3(0, 0, 2.5f);    // beyond the shoulder's range: clamped
    t.v[12] = vec3(0.1f, 0, 0);   // inside
    t.v[4] = vec3(3.0f, 0, 0);    // a hinge
    t.v[1] = vec3(0, 2.9f, 0);    // clamped
    mat3 turns[kBrainJoints];
    clampJointTargets(*b, t, turns);
    auto bitsOf = [](const mat3& m) {
        std::array<uint32_t, 9> out;
        std::memcpy(out.data(), &m, sizeof out);
        return out;
    };
    for (int j = 0; j < b->jointCount; ++j)
        EXPECT_EQ(bitsOf(turns[j]), bitsOf(rotationMatrix(t.v[j]))) << "joint " << j;
    EXPECT_NE(t.v[6].z, 2.5f) << "the shoulder's entry was clamped";
}

TEST(FigureBody, ClampJointTargetsGivesWhatAThreadThatNeverClampedGives)
{
    // The clamp keeps each joint slot's last result on its thread. A call
    // that repeats it, or changes the target, the rest rotation or the cone
    // limit, must give the bits a fresh thread gives.
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    const int shoulder = 6;
    APHYSJOINT& S = *b->joints[shoulder];
    const float cone = S.coneLimit;
    const vec3 rest = S.restRotation[0];
    struct Case {
        vec3 target;
        float coneScale;
        vec3 restShift;
    };
    const Case cases[] = {
        {vec3(0, 0, 2.5f), 1.0f, vec3()},         // beyond the range: clamped
        {vec3(0, 0, 2.5f), 1.0f, vec3()},         // the same call again
        {vec3(0, 0, 2.5f), 0.5f, vec3()},         // a narrower cone
        {vec3(0, 0, 2.5f), 0.5f, vec3(0.3f, 0, 0)},  // another rest rotation
        {vec3(0.1f, 0, 0), 0.5f, vec3(0.3f, 0, 0)},  // another target
        {vec3(0, 0, 2.5f), 1.0f, vec3()},         // back to the first
    };
    auto bitsOf = [](const auto& v) {
        std::array<uint32_t, sizeof v / 4> out;
        std::memcpy(out.data(), &v, sizeof v);
        return out;
    };
    std::vector<std::array<uint32_t, 3>> results;
    for (const Case& c : cases) {
        S.coneLimit = cone * c.coneScale;
        S.restRotation[0] = rest + c.restShift;
        BrainPoints here{}, fresh{};
        here.v[shoulder] = fresh.v[shoulder] = c.target;
        mat3 hereTurns[kBrainJoints], freshTurns[kBrainJoints];
        clampJointTargets(*b, here, hereTurns);
        std::thread([&] { clampJointTargets(*b, fresh, freshTurns); }).join();
        EXPECT_EQ(bitsOf(here.v[shoulder]), bitsOf(fresh.v[shoulder])) << "case " << results.size();
        EXPECT_EQ(bitsOf(hereTurns[shoulder]), bitsOf(freshTurns[shoulder])) << "case " << results.size();
        results.push_back(bitsOf(here.v[shoulder]));
    }
    // The fixture changes what the clamp gives at each changed input.
    EXPECT_NE(results[1], results[2]);
    EXPECT_NE(results[2], results[3]);
    EXPECT_NE(results[3], results[4]);
    EXPECT_EQ(results[0], results[5]);
}

// The damping slows each joint's relative spin: a limp figure's hand, its
// relative spin fed 5 % a tick, whipped up to 0.13 m a tick and tore its
// wrist 0.17 m open.
TEST(FigureBody, DampJointsSlowsEveryJointsRelativeSpin)
{
    FloatingFigure ff;
    Brain& b = *ff.b;
    for (int i = 0; i < 16; ++i) b.objects[i]->angularVelocity = vec3();
    for (int hand : {9, 15}) {
        b.objects[hand]->angularVelocity = vec3(0.1f, -0.05f, 0.02f);
        const APHYSJOINT& wrist = *b.joints[hand - 1];
        const float before = wrist.relativeAngularVelocity().len();
        b.dampJoints(0.05f);
        const float after = wrist.relativeAngularVelocity().len();
        EXPECT_LT(after, before) << "hand " << hand;
        EXPECT_GT(after, 0.9f * before) << "hand " << hand;
    }
}

TEST(FigureBody, DampJointsUsesTheVelocitiesFromBeforeAnyImpulse)
{
    FloatingFigure ff;
    Brain& b = *ff.b;
    for (int i = 0; i < 16; ++i) b.objects[i]->angularVelocity = vec3(0.01f * (float)i, -0.02f, 0.005f * (float)(i % 3));
    // Expected: every impulse from the relative spins taken first.
    vec3 w[15];
    float k[15];
    for (int j = 0; j < 15; ++j) {
        w[j] = b.joints[j]->relativeAngularVelocity();
        k[j] = 0.05f / b.joints[j]->inverseInertiaSum();
    }
    std::vector<vec3> expected(16);
    for (int i = 0; i < 16; ++i) expected[i] = b.objects[i]->angularVelocity;
    APHYSSCENE& world = *ff.world;
    (void)world;
    // Apply on copies of the bodies' spins through the same impulse operation.
    std::vector<vec3> saved(16);
    for (int i = 0; i < 16; ++i) saved[i] = b.objects[i]->angularVelocity;
    for (int j = 0; j < 15; ++j) b.joints[j]->applyAngularImpulse(w[j] * -k[j]);
    for (int i = 0; i < 16; ++i) {
        expected[i] = b.objects[i]->angularVelocity;
        b.objects[i]->angularVelocity = saved[i];
    }
    b.dampJoints(0.05f);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(near3(b.objects[i]->angularVelocity, expected[i], 0.0f)) << i;
    // And that differs from damping joint by joint with fresh velocities.
    for (int i = 0; i < 16; ++i) b.objects[i]->angularVelocity = saved[i];
    for (int j = 0; j < 15; ++j) b.joints[j]->applyAngularImpulse(b.joints[j]->relativeAngularVelocity() * -k[j]);
    bool differs = false;
    for (int i = 0; i < 16; ++i) differs = differs || !near3(b.objects[i]->angularVelocity, expected[i], 0.0f);
    EXPECT_TRUE(differs);
}

TEST(FigureBody, FootPointRowReachesItsTargetAcrossTheNormalInOnePass)
{
    // A foot row at the toe of a turned foot, well off the pelvis's axis, so
    // that the summed response couples the ground plane with the normal.
    for (bool plainInverse : {false, true}) {
        FloatingFigure ff;
        Brain& b = *ff.b;
        APHYSOBJ& foot = *b.objects[6];
        APHYSOBJ& pelvis = *b.objects[3];
        foot.velocity = vec3(0.01f, -0.004f, 0.003f);
        foot.angularVelocity = vec3(0.02f, 0.01f, -0.03f);
        pelvis.velocity = vec3(-0.002f, 0.001f, 0.006f);
        pelvis.angularVelocity = vec3(-0.01f, 0.02f, 0.015f);
        const vec3 n(0.0f, 1.0f, 0.0f);
        BrainVelocityRow& row = b.contactRows[0];
        row = BrainVelocityRow();
        row.p = &foot;
        row.q = &pelvis;
        row.r = b.objects[4];
        row.axis = n;
        row.point = foot.trans.pos + vec3(0.12f, -0.1f, 0.22f);
        // Spin targets equal to the present relative spins: only the point row acts.
        row.targetSpin1 = dot(b.objects[4]->angularVelocity - pelvis.angularVelocity, n);
        row.targetSpin2 = dot(foot.angularVelocity - pelvis.angularVelocity, n);
        mat3 K = foot.pointResponse(row.point);
        mat3 Kp = pelvis.pointResponse(row.point);
        mat3 sum(K.x + Kp.x, K.y + Kp.y, K.z + Kp.z);
        row.gain = plainInverse ? invertByCofactors(sum) : footRowGain(sum, n);
        row.targetVelocity = vec3(0.004f, 0.0f, -0.002f);
        row.pointRowOn = 1;
        vec3 impulse;
        row.accumulator = &impulse;
        EXPECT_FALSE(solveBrainRows(b));
        vec3 e = foot.pointVelocity(row.point) - pelvis.pointVelocity(row.point) - row.targetVelocity;
        vec3 across(e.x, 0.0f, e.z);
        EXPECT_EQ(impulse.y, 0.0f) << "the row pushes only across the normal";
        if (plainInverse) {
            EXPECT_GT(across.len(), 1e-4f) << "the plain inverse misses the target in this fixture";
        } else {
            EXPECT_LT(across.len(), 1e-6f);
        }
    }
}

TEST(FigureBody, AngularMomentumAboutTheCentreIsKeptInFreeFlight)
{
    FloatingFigure ff;
    Brain& b = *ff.b;
    for (int i = 0; i < 16; ++i) {
        b.objects[i]->velocity = vec3(0.001f * (float)(i % 4), 0.0005f * (float)(i % 3), -0.001f);
        b.objects[i]->angularVelocity = vec3(0.002f * (float)(i % 5), 0.001f, -0.0015f * (float)(i % 2));
    }
    vec3 c, L0;
    b.centreOfMass(c);
    b.angularMomentumAbout(L0, c);
    ASSERT_GT(L0.len(), 0.0f);
    for (int k = 0; k < 120; ++k) ff.world->step();
    vec3 L1;
    b.centreOfMass(c);
    b.angularMomentumAbout(L1, c);
    EXPECT_LT((L1 - L0).len(), 0.02f * L0.len());
}

TEST(FigureBody, SetObjectStateWritesTheRestCounter)
{
    FloatingFigure ff;
    Brain& b = *ff.b;
    b.setObjectState(2);
    EXPECT_TRUE(b.objects[7]->isSleeping());
    EXPECT_EQ(b.objects[7]->restCounter, 999);
    b.setObjectState(3);
    EXPECT_EQ(b.objects[7]->state, APHYSOBJ::Active);
    EXPECT_EQ(b.objects[7]->restCounter, 0);
}

TEST(FigureBody, LimbsBentByTheSolverBendInsideTheirJointRanges)
{
    // Knees bend the foot back, elbows bend the hand up and forward, hips
    // swing the leg forward: the solver's targets for such a pose must lie
    // inside the joints' ranges, or the limits hold the limbs straight. Legs
    // and arms are driven apart so that they do not meet.
    BrainPose p;
    p.limbTargets[0] = vec3(0.0f, -0.45f, 0.3f);
    p.limbTargets[1] = vec3(0.15f, -0.4f, 0.3f);
    p.limbTargets[2] = vec3(0.0f, -0.55f, -0.1f);
    p.limbTargets[3] = vec3(-0.15f, -0.4f, 0.3f);
    const std::vector<int> groups[2] = {{3, 4, 9, 10}, {6, 7, 12, 13}};
    for (const std::vector<int>& joints : groups) {
        FloatingFigure f;
        BrainPoints t{};
        f.b->solveLimbs(t, p);
        for (int k = 0; k < 400; ++k) {
            for (int j : joints) {
                APHYSJOINT& J = *f.b->joints[j];
                vec3 e = jointRotationError(J, t.v[j]);
                setJointDrive(J, e * (-0.1f * fastInvSqrt(e.len() + 0.01f)));
                J.maxMotorImpulse = 1e-3f;
            }
            f.world->step();
        }
        for (int j : joints) {
            EXPECT_GT(t.v[j].len(), 0.3f) << "joint " << j << " is bent";
            EXPECT_LT(jointRotationError(*f.b->joints[j], t.v[j]).len(), 0.05f) << "joint " << j;
        }
    }
}

TEST(FigureBody, JointDriveTurnsTheChildToItsTarget)
{
    auto w = std::make_unique<APHYSSCENE>();
    w->settings.gravity = 0.0f;
    AMESH m;
    m.makeBox(vec3(0.1f, 0.1f, 0.1f), Transform());
    APHYSOBJ* a = w->addObject();
    a->ameshes.push_back(m);
    a->updateMass(*w, 0, false, true);
    APHYSOBJ* c = w->addObject();
    c->trans.pos = vec3(0, -0.3f, 0);
    c->ameshes.push_back(m);
    c->updateMass(*w, 0, false, true);
    APHYSJOINT* j = w->addJoint(a, c, vec3(0, -0.15f, 0), vec3(0, -1, 0), vec3(0, -1, 0), vec3(), vec3(), 3.0f, 0.0f,
                                nullptr);
    w->prepare(0);
    const vec3 target(0.5f, 0.2f, 0.0f);
    EXPECT_TRUE(near3(jointRotationError(*j, target), -target, 1e-5f));
    for (int k = 0; k < 200; ++k) {
        vec3 e = jointRotationError(*j, target);
        setJointDrive(*j, e * (-0.1f * fastInvSqrt(e.len() + 0.01f)));
        j->maxMotorImpulse = 1.0f;
        w->step();
    }
    EXPECT_LT(jointRotationError(*j, target).len(), 0.005f);
    EXPECT_TRUE(near3(rotationVectorOf(jointRelativeRotation(*j)), target, 0.005f));
}

// ---------------------------------------------------------------- own driver

TEST(FigureDriver, SteersTowardsTheTargetAndStopsWhenNear)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0, 0.0f, -1);
    float out[3] = {0, 0, 0};
    // Own driver (controlSource 0): towards the origin; here the figure
    // stands on it facing +z, so 2 m to its +x side is a full turn.
    b->controlSource = 1;
    b->driveTarget = vec3(2.0f, 0, b->objects[2]->trans.pos.z + 0.5f);
    b->steerToTarget(out, *fw.world);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_GT(out[1], 0.5f);
    EXPECT_EQ(b->controlSource, 1);
    // Closer than 0.4 m: it stops.
    b->driveTarget = b->objects[2]->trans.pos + vec3(0.1f, 0, 0.1f);
    b->steerToTarget(out, *fw.world);
    EXPECT_EQ(b->controlSource, 0);
    EXPECT_EQ(b->driveIdleTimer, 1440);
    // Target ahead: after 61 ticks in a row channel 2 reads 1.0, and in the
    // first 120 ticks of a state the turn channel 1 is forced to 0 (the stop
    // above cut short).
    b->driveIdleTimer = 0;
    b->controlSource = 1;
    b->driveTarget = b->objects[2]->trans.pos + vec3(0.3f, 0, 10.0f);
    b->stateTicks = 0;
    float o2[3] = {0, 0.7f, 0};
    for (int i = 0; i < 61; ++i) b->steerToTarget(o2, *fw.world);
    EXPECT_EQ(o2[2], 1.0f);
    EXPECT_EQ(o2[1], 0.0f);
    // Without a game object, or past the game's end, nothing is written.
    float o3[3] = {0.25f, 0.25f, 0.25f};
    fw.game.gameState = 2;
    b->steerToTarget(o3, *fw.world);
    EXPECT_EQ(o3[0], 0.25f);
    EXPECT_EQ(o3[2], 0.25f);
}

// Stopped, at its target or at the world origin, the driver asks nothing of
// the figure for 1,440 ticks; then it drives again. Before, a figure that
// reached the origin ran on past it, turned and came back, round and round,
// and fell in half of its circles.
TEST(FigureDriver, StoppedAtItsTargetOrTheOriginItStandsOutItsStop)
{
    struct Case {
        const char* what;
        int32_t source;
        vec3 target;  // from the waist
    };
    const Case cases[] = {
        {"own target", 1, vec3(0.1f, 0.0f, 0.2f)},
        {"own target with the fading marker", 2, vec3(-0.3f, 0.0f, 0.1f)},
        {"the world origin", 0, vec3(0.0f, 0.0f, 0.3f)},
        {"the world origin, just inside 0.4 m", 0, vec3(0.0f, 0.0f, 0.39f)},
    };
    for (const Case& c : cases) {
        FigureWorld fw;
        Brain* b = fw.add(0, 0, 0.0f, -1);
        // The waist stands where the case wants it from the target.
        const vec3 waist = b->objects[2]->trans.pos;
        b->controlSource = c.source;
        b->driveTarget = waist + c.target;
        if (c.source == 0) {
            for (int i = 0; i < b->objectCount; ++i) b->objects[i]->trans.pos -= c.target;
        }
        b->stateTicks = 200;
        b->driveAheadTicks = 100;
        float out[3] = {0.5f, 0.5f, 0.5f};
        b->steerToTarget(out, *fw.world);
        EXPECT_EQ(b->controlSource, 0) << c.what;
        EXPECT_EQ(b->driveIdleTimer, 1440) << c.what;
        for (int k = 0; k < 1439; ++k) b->steerToTarget(out, *fw.world);
        EXPECT_EQ(out[0], 0.5f) << c.what << ": it drove while stopped";
        EXPECT_EQ(out[1], 0.5f) << c.what;
        EXPECT_EQ(out[2], 0.5f) << c.what;
        EXPECT_EQ(b->driveIdleTimer, 1) << c.what;
        // The stop runs out: away from the origin it steers again (the
        // origin lies behind it, 3 m out, a full turn).
        for (int i = 0; i < b->objectCount; ++i) b->objects[i]->trans.pos += vec3(0.0f, 0.0f, 3.0f);
        b->steerToTarget(out, *fw.world);
        b->steerToTarget(out, *fw.world);
        EXPECT_EQ(b->driveIdleTimer, 0) << c.what;
        EXPECT_TRUE(out[0] == 1.0f || out[1] == 1.0f) << c.what << ": it does not steer again";
    }
}

// Its own driver leads a figure towards the origin; a fixed wall across the
// way stops it there, on its feet, rather than throwing it against the wall
// again and again (the show's figures did that at the crate's plinth and
// spent most of the show on the ground). Without the wall it runs on past.
// The approach is a table of start distances and sideways offsets: where a
// figure meets the wall in its stride decides whether it falls once there,
// and a figure that falls may lose its get-up as a pushed one can (the
// push table's count), so three in four must end on their feet.
TEST(FigureDriver, AWallAcrossItsWayStopsItOnItsFeet)
{
    const float starts[] = {6.5f, 7.0f, 7.5f, 8.0f, 8.5f, 9.0f, 10.0f, 11.0f};
    const float offsets[] = {-1.0f, 0.0f, 1.0f};
    int32_t stoodAtTheWall = 0, cases = 0;
    for (float z0 : starts) {
        for (float x0 : offsets) {
            FigureWorld fw;
            fw.addWall();
            Brain* b = fw.add(x0, z0, 3.14159265f, -1);
            ASSERT_NE(b, nullptr);
            int32_t falls = 0;
            bool up = true;
            float nearest = 1e30f;
            for (int k = 0; k < 3600; ++k) {
                fw.run(1);
                const bool now = onItsFeet(*b, *fw.world);
                falls += up && !now ? 1 : 0;
                up = now;
                nearest = std::min(nearest, comOf(*b).z);
            }
            printf("start %.1f, %.1f: %d falls, %.2f m nearest, %.2f m at the end, %s\n", x0, z0, falls, nearest,
                   comOf(*b).z, up ? "up" : "down");
            EXPECT_LT(b->driveIdleTimer, 0) << "its way was never found blocked, from " << x0 << ", " << z0;
            EXPECT_GT(nearest, 4.0f);
            EXPECT_LT(nearest, z0 - 1.0f) << "it did not set off, from " << x0 << ", " << z0;
            // It may fall once as it runs into the wall; then it gets up and stays up.
            stoodAtTheWall += up && falls <= 1 ? 1 : 0;
            ++cases;
        }
    }
    EXPECT_GE(stoodAtTheWall, 18) << "of " << cases;

    FigureWorld fw;
    Brain* b = fw.add(0.0f, 8.0f, 3.14159265f, -1);
    ASSERT_NE(b, nullptr);
    ASSERT_LT(figureHeading(*b).z, -0.99f) << "it faces the origin";
    int32_t idleWhenNear = 1;
    float nearest = 1e30f;
    for (int k = 0; k < 3600; ++k) {
        fw.run(1);
        nearest = std::min(nearest, comOf(*b).z);
        if (idleWhenNear == 1 && nearest < 2.0f) idleWhenNear = b->driveIdleTimer;
    }
    EXPECT_LT(nearest, 2.0f) << "without the wall it runs on";
    EXPECT_EQ(idleWhenNear, 0) << "its way was found blocked";
}

// Knocked over on its way (here: its chest held at 3 m/s sideways or back
// while it runs), it gets up and stands where it rose for what is left of
// its 1,260-tick stand after the fall, then drives on: turned for its target
// at once, a risen runner fell again and again.
TEST(FigureDriver, AfterAFallOnItsWayItStandsAWhileWhereItRose)
{
    for (float push : {1.5707963f, 3.14159265f, -1.5707963f}) {
        FigureWorld fw;
        Brain* b = fw.add(0.0f, 12.0f, 3.14159265f, -1);
        ASSERT_NE(b, nullptr);
        int k = 0;
        for (; k < 2400 && b->state != 4; ++k) fw.run(1);
        ASSERT_EQ(b->state, 4) << "it never ran";
        fw.run(300);
        // The push turns with the runner's heading.
        const vec3 h = figureHeading(*b);
        const vec3 along(h.x * std::cos(push) - h.z * std::sin(push), 0.0f, h.z * std::cos(push) + h.x * std::sin(push));
        for (k = 0; k < 1200 && b->state != 1; ++k) {
            b->objects[1]->velocity.x = along.x * 3.0f / 180.0f;
            b->objects[1]->velocity.z = along.z * 3.0f / 180.0f;
            fw.run(1);
        }
        ASSERT_EQ(b->state, 1) << "push " << push << ": it never went limp";
        int lastLimp = 0, risenAt = -1;
        vec3 risen;
        for (k = 0; k < 7200 && risenAt < 0; ++k) {
            fw.run(1);
            if (b->state == 1) lastLimp = k;
            if (onItsFeet(*b, *fw.world) && b->state == 2) {
                risenAt = k;
                risen = comOf(*b);
            }
        }
        ASSERT_GE(risenAt, 0) << "push " << push << ": it never stood again";
        // Standing out the rest of its stand, it stays where it rose.
        int ranAt = -1;
        float movedBy = -1.0f;  // from where it rose, as its stand runs out
        for (; k < 7200 && ranAt < 0; ++k) {
            fw.run(1);
            if (b->state == 4) ranAt = k;
            const vec3 moved = comOf(*b) - risen;
            if (k == lastLimp + 1260) movedBy = std::sqrt(moved.x * moved.x + moved.z * moved.z);
        }
        EXPECT_GE(movedBy, 0.0f) << "push " << push << ": it drove on before its stand ran out";
        EXPECT_LT(movedBy, 0.5f) << "push " << push;
        ASSERT_GE(ranAt, 0) << "push " << push << ": it never drove on";
        EXPECT_GE(ranAt, lastLimp + 1260) << "push " << push << ": it drove on before its stand ran out";
    }
}

TEST(FigureDriver, KeepsOneTurningSideWhileTheTargetIsBehind)
{
    // The target a few metres dead behind the waist, a centimetre either
    // side of its line as the figure sways: one side keeps the full turn.
    FigureWorld fw;
    Brain* b = fw.add(0, 0, 0.0f, -1);
    const vec3 P = b->objects[2]->trans.pos;
    vec3 f = b->objects[2]->trans.x;
    f.y = 0.0f;
    normalize(f);
    const vec3 back(f.z, 0.0f, -f.x);  // minus the forward direction
    b->controlSource = 1;
    int turnsOne = 0, turnsZero = 0;
    for (int i = 0; i < 40; ++i) {
        const float sway = (i & 1) ? 0.01f : -0.01f;
        b->driveTarget = P + back * 5.0f + f * sway;
        float out[3] = {0, 0, 0};
        b->steerToTarget(out, *fw.world);
        EXPECT_TRUE(out[0] == 1.0f || out[1] == 1.0f) << "full lock, tick " << i;
        turnsOne += out[1] > 0.0f;
        turnsZero += out[0] > 0.0f;
        // The controller smooths the turn channels into turnInput.
        b->turnInput += ((out[0] - out[1]) - b->turnInput) * 0.07f;
    }
    EXPECT_TRUE(turnsOne == 0 || turnsZero == 0) << turnsOne << " ticks one way, " << turnsZero << " the other";
    // Well to one side it turns towards the target whatever it did before.
    b->turnInput = 0.5f;  // turning the negative way
    b->driveTarget = P + back * 1.0f + f * 2.0f;
    float out[3] = {0, 0, 0};
    b->steerToTarget(out, *fw.world);
    EXPECT_EQ(out[1], 1.0f);
}

// ---------------------------------------------------------------- idle draws

TEST(FigureIdle, IdleTargetsEvery30To157TicksPerFigureWithoutAdvancingTheWorldGenerator)
{
    FigureWorld fw, plain;
    fw.game.idleSway = 1;
    Brain* a = fw.add(-2, 0);
    Brain* c = fw.add(2, 0);
    // Keep both in the stand state so that the stand work runs every tick.
    int32_t lastA = a->nextIdleTick;
    int changesA = 0, changesC = 0;
    int32_t lastC = c->nextIdleTick;
    for (int k = 0; k < 600; ++k) {
        a->state = c->state = 2;
        fw.run(1);
        plain.run(1);
        if (a->nextIdleTick != lastA) {
            int32_t gap = a->nextIdleTick - fw.world->tick + 1;
            EXPECT_GE(gap, 30);
            EXPECT_LE(gap, 157);
            lastA = a->nextIdleTick;
            ++changesA;
        }
        if (c->nextIdleTick != lastC) {
            lastC = c->nextIdleTick;
            ++changesC;
        }
    }
    EXPECT_GE(changesA, 4);
    EXPECT_GE(changesC, 4);
    EXPECT_NE(a->idleTarget[0], c->idleTarget[0]) << "figures draw different numbers";
    EXPECT_EQ(fw.world->random.next(), plain.world->random.next()) << "the world's generator is not advanced";
}

// ---------------------------------------------------------------- controller states

TEST(FigureStates, ChannelsLeadFromStandingIntoTheirStates)
{
    struct Row {
        int channel;
        int32_t state;
    } rows[] = {{3, 3}, {2, 4}, {7, 13}, {8, 13}, {9, 9}};
    for (const Row& r : rows) {
        FigureWorld fw;
        Brain* b = fw.add(0, 0);
        fw.run(5);
        EXPECT_EQ(b->state, 2);
        fw.hold(0, r.channel, 127);
        int32_t reached = -1;
        uint8_t cue = 0;
        for (int k = 0; k < 10 && reached != r.state; ++k) {
            fw.run(1);
            if (b->state == r.state) {
                reached = b->state;
                cue = b->cuePlayed;
            }
        }
        EXPECT_EQ(reached, r.state) << "channel " << r.channel;
        if (r.channel == 9) {
            EXPECT_EQ(cue, 1) << "the jump plays its cue once";
        }
    }
}

TEST(FigureStates, NoInputHoldsTheStandStateAtFirst)
{
    FigureWorld fw;
    Brain* b = fw.add(0, 0);
    for (int k = 0; k < 120; ++k) {
        fw.run(1);
        ASSERT_EQ(b->state, 2) << "tick " << k;
    }
    EXPECT_GT(headHeight(*b), 1.6f);
    EXPECT_EQ(b->stepCount, 120);
}

TEST(FigureStates, AToppledFigureGoesLimpThenGetsUpOrRollsOver)
{
    // The push: the chest held at 3 m/s sideways until the figure gives up
    // (a single kick of that size it steps out of), from either side.
    for (float dir : {1.0f, -1.0f}) {
        FigureWorld fw;
        Brain* b = fw.add(0, 0);
        fw.run(10);
        bool limp = false, recovering = false;
        for (int k = 0; k < 1200 && !recovering; ++k) {
            if (!limp) b->objects[1]->velocity.x = dir * 3.0f / 180.0f;
            fw.run(1);
            if (b->state == 1) {
                limp = true;
                // Limp: no joint drives, and once the limp work runs, the
                // knees' small hold.
                EXPECT_EQ(b->joints[0]->maxMotorImpulse, 0.0f);
                if (b->previousState == 1) {
                    EXPECT_EQ(b->joints[4]->maxMotorImpulse, 4e-6f);
                    EXPECT_EQ(b->joints[10]->maxMotorImpulse, 4e-6f);
                }
            }
            if (limp && (b->state == 6 || b->state == 8)) recovering = true;
        }
        EXPECT_TRUE(limp) << "push " << dir;
        EXPECT_TRUE(recovering) << "push " << dir;
    }
}
