#include "solver_test_util.h"

#include "core/fatal.h"
#include "core/jobpool.h"
#include "physics/asolver_maths.h"
#include "physics/brain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

APUSHINGFORCE& addPush(APHYSSCENE& w, APHYSOBJ* a, APHYSOBJ* b, const vec3& point, const vec3& force, float friction)
{
    APUSHINGFORCE& p = w.pushingforces[w.pushingforcecursor++];
    p = APUSHINGFORCE();
    p.objA = a;
    p.objB = b;
    p.point = point;
    p.force = force;
    p.friction = friction;
    return p;
}

ACOLLISION& addContact(APHYSSCENE& w, APHYSOBJ* a, APHYSOBJ* b, const vec3& point, const vec3& impulse)
{
    ACOLLISION& c = w.collis[w.collisionCount++];
    c = ACOLLISION();
    c.objA = a;
    c.objB = b;
    c.point = point;
    c.normal = vec3(0, 1, 0);
    c.impulse = impulse;
    c.pointId = 255;
    return c;
}

struct TwoBoxes {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 1.5f, 0));
    APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.5f, 0));
};

}  // namespace

TEST(SolverPush, PushBetweenBodiesMovingTogetherIsAppliedWhole)
{
    TwoBoxes s;
    s.a->velocity = s.b->velocity = vec3(0.01f, 0, 0);
    addPush(*s.w, s.a, s.b, vec3(0, 1, 0), vec3(0, 0.002f, 0), 0.5f);
    s.w->applyPushingForces();
    EXPECT_FLOAT_EQ(s.a->velocity.y, 0.002f * s.a->invMass);
    EXPECT_FLOAT_EQ(s.b->velocity.y, -0.002f * s.b->invMass);
    EXPECT_FLOAT_EQ(s.a->velocity.x, 0.01f);
}

TEST(SolverPush, SlidingCorrectionIsBoundedByFriction)
{
    struct Case {
        float friction;
        float expectedSideImpulse;  // on A, along x, for a push of 0.002 up
    };
    // Sliding at 0.01 along x: the full correction would stop it; the bound is
    // |push| x friction.
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, -0.001f}};
    for (const Case& tc : cases) {
        TwoBoxes s;
        s.a->velocity = vec3(0.01f, 0, 0);
        addPush(*s.w, s.a, s.b, vec3(0, 1, 0), vec3(0, 0.002f, 0), tc.friction);
        vec3 before = s.a->velocity;
        s.w->applyPushingForces();
        float side = (s.a->velocity.x - before.x) * s.a->mass;
        EXPECT_NEAR(side, tc.expectedSideImpulse, 1e-7f) << tc.friction;
        EXPECT_GT(s.a->velocity.y, 0.0f);
    }
}

TEST(SolverPush, PushOnAnEmptyObjectIsSkipped)
{
    TwoBoxes s;
    s.b->state = APHYSOBJ::Empty;
    addPush(*s.w, s.a, s.b, vec3(0, 1, 0), vec3(0, 0.002f, 0), 0.5f);
    s.w->applyPushingForces();
    EXPECT_EQ(s.a->velocity, vec3());
}

// Threaded, the pushes are applied on the runners in groups that share no
// moving object. Pushes that share one (a row of boxes each pushed against
// the next, rows joined by a few pushes between them) must keep the step's
// order, whatever order the groups are taken in; a static object's pushes
// join no group.
TEST(SolverPush, RunnersApplyEachObjectsPushesInTheStepsOrder)
{
    startWorkersAtLeast(3);
    constexpr int kRows = 12, kColumns = 30;
    auto build = [](uint8_t threading) {
        auto w = newWorld();
        APHYSOBJ* ground = w->addObject();
        ground->trans.pos = vec3(0, -0.5f, 0);
        addBoxMesh(*ground, vec3(40, 0.5f, 40));
        ground->makeStatic(*w);
        for (int i = 0; i < kRows * kColumns; ++i) {
            const int row = i / kColumns, column = i % kColumns;
            // Boxes not cubes: their world inverse inertias are full matrices.
            APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.3f + 0.01f * (float)(i % 4), 0.4f),
                                     vec3(1.1f * (float)column, 0.4f + 0.7f * (float)row, 0.05f * (float)(i % 3)));
            b->velocity = vec3(0.01f * (float)(i % 7), -0.02f * (float)(i % 5), 0.003f * (float)(i % 3));
            b->angularVelocity = vec3(0.002f * (float)(i % 3), 0.001f * (float)(i % 4), -0.003f * (float)(i % 5));
        }
        w->objs[7].state = APHYSOBJ::Empty;
        w->settings.threading = threading;
        w->prepare(0);
        return w;
    };
    auto plain = build(0);
    auto threaded = build(1);
    for (APHYSSCENE* w : {plain.get(), threaded.get()}) {
        auto box = [w](int row, int column) { return &w->objs[1 + (uint32_t)(row * kColumns + column)]; };
        APHYSOBJ* ground = &w->objs[0];
        int k = 0;
        auto push = [&](APHYSOBJ* a, APHYSOBJ* b) {
            const vec3 point = (a->trans.pos + b->trans.pos) * 0.5f + vec3(0.1f, 0.05f * (float)(k % 3), 0);
            addPush(*w, a, b, point, vec3(0.01f * (float)(k % 5) - 0.02f, 0.03f, 0.004f * (float)(k % 7)),
                    0.2f + 0.1f * (float)(k % 4));
            ++k;
        };
        // Column by column, so that each row's pushes lie far apart in the
        // step's order.
        for (int column = 0; column + 1 < kColumns; ++column) {
            for (int row = 0; row < kRows; ++row) {
                push(box(row, column), box(row, column + 1));
                if (column % 4 == 0) push(ground, box(row, column));
                if (column % 4 == 2) push(box(row, column), ground);
            }
            if (column % 10 == 5) push(box(column % kRows, column), box((column + 1) % kRows, column));
        }
        push(box(3, 3), box(3, 3));
        push(ground, ground);
        ASSERT_GT(w->pushingforcecursor, 256u);
    }
    plain->applyPushingForces();
    // A pool whose earlier push jobs went late would apply them in order.
    setEveryEngageBound(kMaxWorkerBound);
    threaded->applyPushingForces();
    // The rows joined in threes, and the other rows: grouped, not one group.
    EXPECT_GT(threaded->pushGroupCount, 4u);
    EXPECT_LT(threaded->pushGroupCount, (uint32_t)kRows);
    for (uint32_t i = 0; i < plain->objs.size(); ++i) {
        EXPECT_EQ(std::memcmp(&plain->objs[i].velocity, &threaded->objs[i].velocity, sizeof(vec3)), 0) << i;
        EXPECT_EQ(std::memcmp(&plain->objs[i].angularVelocity, &threaded->objs[i].angularVelocity, sizeof(vec3)), 0)
            << i;
    }
    // The pushes moved the boxes: the check above compares moved velocities.
    EXPECT_NE(plain->objs[40].velocity, build(0)->objs[40].velocity);
}

TEST(SolverFeedback, SumsContactsPerObjectAndKeepsWarmStarts)
{
    TwoBoxes s;
    APHYSOBJ* lone = addBoxBody(*s.w, vec3(0.5f, 0.5f, 0.5f), vec3(9, 9, 9));
    lone->contactForce = vec3(1, 1, 1);
    lone->contactWeight = 3.0f;
    ACOLLISION& c1 = addContact(*s.w, s.a, s.b, vec3(1, 1, 0), vec3(0, 3, 4));
    c1.boxA = 7;
    c1.boxB = 8;
    c1.pointId = 11;
    ACOLLISION& c2 = addContact(*s.w, s.a, s.b, vec3(-1, 1, 0), vec3(0, 1, 0));
    c2.boxA = 7;
    c2.boxB = 8;
    c2.pointId = 12;  // beyond the slots: not kept
    s.w->contactFeedback();

    EXPECT_EQ(s.a->contactForce, vec3(0, 4, 4));
    EXPECT_EQ(s.b->contactForce, vec3(0, -4, -4));
    EXPECT_FLOAT_EQ(s.a->contactWeight, 6.0f);
    EXPECT_FLOAT_EQ(s.b->contactWeight, 6.0f);
    vec3 torque = cross(vec3(1, 1, 0), vec3(0, 3, 4)) + cross(vec3(-1, 1, 0), vec3(0, 1, 0));
    EXPECT_NEAR((s.a->contactTorque - torque).len(), 0.0f, 1e-5f);
    EXPECT_NEAR((s.b->contactTorque + torque).len(), 0.0f, 1e-5f);
    EXPECT_NEAR(s.a->contactPointSum.x, 5.0f * 1 + 1.0f * -1, 1e-4f);
    EXPECT_TRUE(s.a->touched && s.b->touched);
    EXPECT_FALSE(lone->touched);
    EXPECT_EQ(lone->contactForce, vec3());
    EXPECT_EQ(lone->contactWeight, 0.0f);
    EXPECT_EQ(s.a->strongestPartner, s.b);
    EXPECT_NEAR(s.a->strongestImpulse, 5.0f, 1e-5f);

    MeshPairEntry* e = s.w->pairCache.find(7, 8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->warmStart[11], vec3(0, 3, 4));
    for (int k = 0; k < 11; ++k) EXPECT_EQ(e->warmStart[k], vec3()) << k;
}

TEST(SolverFeedback, StrongestImpulseIsNeverLowered)
{
    TwoBoxes s;
    s.a->strongestImpulse = 10.0f;
    s.a->strongestPartner = s.a;
    addContact(*s.w, s.a, s.b, vec3(0, 1, 0), vec3(0, 1, 0));
    s.w->contactFeedback();
    EXPECT_EQ(s.a->strongestImpulse, 10.0f);
    EXPECT_EQ(s.a->strongestPartner, s.a);
    EXPECT_EQ(s.b->strongestPartner, s.a);
}

// A figure's parts touching each other are touched, but not from outside
// the figure: its feet tell the ground from the other leg's shin by it.
TEST(SolverFeedback, TouchedFromOutsideOnlyByAnotherOwner)
{
    auto one = std::make_unique<Brain>();
    auto other = std::make_unique<Brain>();
    struct Case {
        Brain* ownerA;
        Brain* ownerB;
        bool outside;  // for both objects
    };
    const Case cases[] = {
        {nullptr, nullptr, true}, {one.get(), one.get(), false}, {one.get(), other.get(), true}, {one.get(), nullptr, true}};
    for (const Case& c : cases) {
        TwoBoxes s;
        s.a->owner = c.ownerA;
        s.b->owner = c.ownerB;
        addContact(*s.w, s.a, s.b, vec3(0, 1, 0), vec3(0, 1, 0));
        s.w->contactFeedback();
        EXPECT_TRUE(s.a->touched && s.b->touched);
        EXPECT_EQ(s.a->touchedOutside != 0, c.outside) << (c.ownerA == c.ownerB ? "same owner" : "other owners");
        EXPECT_EQ(s.b->touchedOutside != 0, c.outside) << (c.ownerA == c.ownerB ? "same owner" : "other owners");
    }
}

TEST(SolverFeedback, SlowSlidingOfAWheelAddsToItsSuspension)
{
    struct Case {
        float sliding;
        float expected;  // added to slideSum for depth 0.02
    };
    const Case cases[] = {{0.1f, 0.1f * 0.02f}, {0.5f, 0.0f}, {0.7f, 0.0f}};
    for (const Case& tc : cases) {
        TwoBoxes s;
        AWHEELSUSPENSION* susp = s.w->wheelSuspensions.pushDefault();
        susp->body = s.b;
        susp->wheel = s.a;
        s.a->wheelLink = susp;
        s.a->velocity = vec3(tc.sliding, 0.3f, 0);  // the normal part does not count
        ACOLLISION& c = addContact(*s.w, s.a, s.b, s.a->trans.pos, vec3());
        c.depthRatio = 1.0f;
        c.depth = 0.02f;
        s.w->contactFeedback();
        EXPECT_NEAR(susp->slideSum, tc.expected, 1e-7f) << tc.sliding;
    }
}

TEST(SolverFeedbackDeath, PointIdBelowNoneIsFatal)
{
    TwoBoxes s;
    ACOLLISION& c = addContact(*s.w, s.a, s.b, vec3(0, 1, 0), vec3(0, 1, 0));
    c.pointId = 254;  // -2 as a signed byte
    EXPECT_EXIT(s.w->contactFeedback(), ::testing::ExitedWithCode(kExitAssertion), "id >= -1");
}

namespace {

// A pile of boxes on a static slab: the slab and the lower boxes take many
// contacts each, so the order of their sums shows in the bits.
std::unique_ptr<APHYSSCENE> boxPile()
{
    auto w = newWorld();
    APHYSOBJ* slab = w->addObject();
    slab->trans.pos = vec3(0, -0.5f, 0);
    addBoxMesh(*slab, vec3(20, 0.5f, 20));
    slab->makeStatic(*w);
    for (int k = 0; k < 520; ++k) {
        const int column = k % 130, level = k / 130;
        const float x = (float)(column % 13) * 1.05f - 6.5f + 0.15f * (float)level;
        const float z = (float)(column / 13) * 1.05f - 5.0f - 0.1f * (float)level;
        APHYSOBJ* b = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(x, 0.55f + (float)level * 1.02f, z));
        b->angularVelocity = vec3(0.001f * (float)(k % 5), 0.0f, 0.002f * (float)(k % 3));
    }
    // A car beside the pile: its wheels' slides are summed for their
    // suspensions.
    TestCar car = addCar(*w, vec3(12.0f, 0.0f, 0.0f), 0.1f);
    car.body->velocity = vec3(0.0f, 0.0f, 0.01f);
    w->settings.restSteps = 0;
    w->prepare(0);
    return w;
}

bool sameBits(const vec3& a, const vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ContactFeedback, RunnersGiveEveryObjectTheSumsOfTheContactOrder)
{
    // The threaded step sums each object's contacts from its own contact
    // list on the runners, and keeps the warm starts of the pairs that have
    // entries there; the plain step goes contact after contact. Every
    // object's sums, strongest impulse and partner, every pair entry and the
    // wheels' slides must carry the same bits.
    startWorkersAtLeast(3);
    auto plain = boxPile();
    auto threaded = boxPile();
    threaded->settings.threading = 1;
    ASSERT_GE(threaded->objs.size(), 512u) << "too few objects for the runners' path";
    // Pairs long gone fill the cache nearly to its bound: a step soon empties
    // it and makes every entry anew.
    for (APHYSSCENE* w : {plain.get(), threaded.get()})
        for (uint32_t k = 0; k + 3000 < kMaxPairCacheEntries; ++k) w->contactPointsFor(w->pairCache, 100000u + k, 7u);
    uint32_t most = 0;
    for (int tick = 0; tick < 90; ++tick) {
        plain->step();
        threaded->step();
        ASSERT_EQ(plain->collisionCount, threaded->collisionCount) << "tick " << tick;
        for (uint32_t i = 0; i < plain->objs.size(); ++i) {
            const APHYSOBJ& p = plain->objs[i];
            const APHYSOBJ& t = threaded->objs[i];
            ASSERT_TRUE(sameBits(p.contactForce, t.contactForce)) << "tick " << tick << " object " << i;
            ASSERT_TRUE(sameBits(p.contactTorque, t.contactTorque)) << "tick " << tick << " object " << i;
            ASSERT_TRUE(sameBits(p.contactPointSum, t.contactPointSum)) << "tick " << tick << " object " << i;
            ASSERT_TRUE(sameBits(p.contactWeight, t.contactWeight)) << "tick " << tick << " object " << i;
            ASSERT_TRUE(sameBits(p.strongestImpulse, t.strongestImpulse)) << "tick " << tick << " object " << i;
            ASSERT_EQ(p.strongestPartner ? (int)plain->indexOf(p.strongestPartner) : -1,
                      t.strongestPartner ? (int)threaded->indexOf(t.strongestPartner) : -1)
                << "tick " << tick << " object " << i;
            ASSERT_EQ(p.touched, t.touched) << "tick " << tick << " object " << i;
        }
        ASSERT_EQ(plain->checksum, threaded->checksum) << "tick " << tick;
        ASSERT_EQ(plain->pairCache.entries.size(), threaded->pairCache.entries.size()) << "tick " << tick;
        for (uint32_t e = 0; e < plain->pairCache.entries.size(); ++e) {
            const MeshPairEntry& p = plain->pairCache.entries[e];
            const MeshPairEntry& t = threaded->pairCache.entries[e];
            ASSERT_EQ(p.otherId, t.otherId) << "tick " << tick << " entry " << e;
            for (uint32_t k = 0; k < kMeshPairSlots; ++k)
                ASSERT_TRUE(sameBits(p.warmStart[k], t.warmStart[k])) << "tick " << tick << " entry " << e;
        }
        for (uint32_t s = 0; s < plain->wheelSuspensions.size(); ++s)
            ASSERT_TRUE(sameBits(plain->wheelSuspensions[s].slideSum, threaded->wheelSuspensions[s].slideSum))
                << "tick " << tick << " suspension " << s;
        uint32_t onSlab = 0;
        for (uint32_t c = 0; c < plain->collisionCount; ++c)
            if (plain->collis[c].objA == &plain->objs[0] || plain->collis[c].objB == &plain->objs[0]) ++onSlab;
        most = onSlab > most ? onSlab : most;
    }
    // The slab's sums ran over many contacts: their order mattered. The
    // wheels slid.
    EXPECT_GT(most, 300u);
    EXPECT_EQ(threaded->pairCache.boundPassed, 1);
    float slid = 0.0f;
    for (const AWHEELSUSPENSION& s : plain->wheelSuspensions) slid += s.slideSum;
    EXPECT_GT(slid, 0.0f);
}

// Each object's sums from its own contact list carry the bits of the sums
// taken contact after contact, also for contacts of an object with itself
// (its two ends' shares, first then second) and for static objects.
TEST(ContactFeedback, EachObjectsListGivesTheSumsOfTheContactOrder)
{
    auto w = newWorld();
    APHYSOBJ* ground = w->addObject();
    ground->makeStatic(*w);
    std::vector<APHYSOBJ*> o{ground};
    for (int i = 0; i < 6; ++i) o.push_back(addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(2.0f * (float)i, 1, 0)));
    // Pairs, self-contacts, ground contacts, interleaved.
    const int ends[][2] = {{1, 2}, {3, 3}, {0, 4}, {2, 1}, {5, 5}, {5, 5}, {0, 0}, {4, 6}, {6, 0}, {3, 2}, {1, 1}};
    for (uint32_t k = 0; k < std::size(ends); ++k) {
        ACOLLISION& c = w->collis[w->collisionCount++];
        c = ACOLLISION();
        c.objA = o[(uint32_t)ends[k][0]];
        c.objB = o[(uint32_t)ends[k][1]];
        c.point = vec3(0.3f * (float)k, 0.7f, -0.1f * (float)k);
        c.impulse = vec3(0.1f + 0.37f * (float)k, -1.3f + 0.11f * (float)k, 0.05f * (float)(k * k));
    }
    listIslands(*w);
    struct Sums {
        vec3 force, torque, pointSum;
        float weight, strongest;
        APHYSOBJ* partner;
        uint8_t touched;
    };
    auto sumsOf = [](APHYSOBJ& x) {
        Sums r{x.contactForce, x.contactTorque, x.contactPointSum, x.contactWeight, x.strongestImpulse,
               x.strongestPartner, x.touched};
        x.strongestImpulse = 0.0f;
        x.strongestPartner = nullptr;
        x.touched = 0;
        return r;
    };
    std::vector<Sums> fromLists;
    for (uint32_t i = 0; i < w->objs.size(); ++i) {
        sumObjectContacts(*w, i);
        fromLists.push_back(sumsOf(w->objs[i]));
    }
    for (APHYSOBJ& x : w->objs) clearContactSums(x);
    addContactSums(*w);
    for (uint32_t i = 0; i < w->objs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "object " << i);
        const Sums inOrder = sumsOf(w->objs[i]);
        const Sums& listed = fromLists[i];
        EXPECT_TRUE(sameBits(listed.force, inOrder.force));
        EXPECT_TRUE(sameBits(listed.torque, inOrder.torque));
        EXPECT_TRUE(sameBits(listed.pointSum, inOrder.pointSum));
        EXPECT_TRUE(sameBits(listed.weight, inOrder.weight));
        EXPECT_TRUE(sameBits(listed.strongest, inOrder.strongest));
        EXPECT_EQ(listed.partner, inOrder.partner);
        EXPECT_EQ(listed.touched, inOrder.touched);
        EXPECT_GT(inOrder.weight, 0.0f);
    }
}

// A push parts two bodies no faster than kMaxPushParting at its point: one
// that would pass it is cut to reach it, one between bodies already parting
// faster adds nothing, and a small one is applied whole. Every direction, and
// a pair of unequal masses.
TEST(SolverPush, PushPartsBodiesNoFasterThanTheBound)
{
    struct Case {
        const char* name;
        float partingBefore;  // relative speed along the push at its point
        float push;           // the push's size
        float bigger;         // B's half extent (A's is 0.5)
        float partingAfter;   // < 0: the whole push (checked against the masses)
    };
    const float bound = kMaxPushParting;
    const Case cases[] = {
        {"at rest, small push", 0.0f, 0.002f, 0.5f, -1.0f},
        // The show throws pieces off a body at 0.254 m a step with a push
        // between them: ordinary play keeps its push whole.
        {"parting like pieces thrown in play, small push", 0.254f, 0.007f, 0.5f, -1.0f},
        {"at rest, huge push", 0.0f, 50.0f, 0.5f, bound},
        {"approaching, huge push", -bound, 50.0f, 0.5f, bound},
        {"parting just under, push past it", 0.9f * bound, 0.5f, 0.5f, bound},
        {"parting faster already", 2.0f * bound, 50.0f, 0.5f, 2.0f * bound},
        {"unequal masses, huge push", 0.0f, 50.0f, 1.5f, bound},
    };
    const vec3 directions[] = {vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1),
                               vec3(0, 0, -1), normalized(vec3(1, 2, -3))};
    for (const Case& c : cases) {
        for (const vec3& u : directions) {
            SCOPED_TRACE(testing::Message() << c.name << " along " << u.x << "," << u.y << "," << u.z);
            auto w = newWorld();
            APHYSOBJ* a = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0, 0));
            APHYSOBJ* b = addBoxBody(*w, vec3(c.bigger, c.bigger, c.bigger), vec3(0.2f, 0.1f, 0));
            a->velocity = u * (0.5f * c.partingBefore);
            b->velocity = u * (-0.5f * c.partingBefore);
            const vec3 point(0.1f, 0.05f, 0.0f);
            addPush(*w, a, b, point, u * c.push, 0.5f);
            w->applyPushingForces();
            const float parting = dot(u, a->pointVelocity(point) - b->pointVelocity(point));
            if (c.partingAfter < 0.0f) {
                EXPECT_NEAR(parting - c.partingBefore,
                            c.push * dot(u, mul(solver::add(a->pointResponse(point), b->pointResponse(point)), u)),
                            1e-6f);
                EXPECT_LT(parting, bound);
            } else {
                EXPECT_NEAR(parting, c.partingAfter, 1e-5f);
            }
        }
    }
}
