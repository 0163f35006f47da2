/*
 * Checks how a body's mass, centre, inertia and radius follow from its shapes, against closed
 * forms worked out in the test or exact values. A test builds a body from boxes and ellipsoids in
 * a fresh world and calls updateMass, which weighs the shapes, normally moves the origin onto the
 * centre of mass and fills the inverse inertias. The second argument keeps the origin in place,
 * and the third makes the body static. World points have to be taken before that call, because
 * afterwards the local coordinates have shifted. The later tests cover bodies with no mass or no
 * finite mass, and the mass terms of a joint between two bodies.
 */
#include "physics_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Adjugate over determinant, with x, y and z as rows. The body stores its inertia inverted, so
// this turns it back into the tensor that the closed forms describe. A singular matrix divides by
// zero, so pass it the tensor of a body that has mass.
mat3 inverse(const mat3& t)
{
    float d = t.x.x * (t.y.y * t.z.z - t.y.z * t.z.y) + t.x.y * (t.y.z * t.z.x - t.y.x * t.z.z) +
              t.x.z * (t.y.x * t.z.y - t.y.y * t.z.x);
    mat3 o;
    o.x = vec3(t.y.y * t.z.z - t.y.z * t.z.y, t.x.z * t.z.y - t.x.y * t.z.z, t.x.y * t.y.z - t.x.z * t.y.y) * (1 / d);
    o.y = vec3(t.y.z * t.z.x - t.y.x * t.z.z, t.x.x * t.z.z - t.x.z * t.z.x, t.x.z * t.y.x - t.x.x * t.y.z) * (1 / d);
    o.z = vec3(t.y.x * t.z.y - t.y.y * t.z.x, t.x.y * t.z.x - t.x.x * t.z.y, t.x.x * t.y.y - t.x.y * t.y.x) * (1 / d);
    return o;
}

// Closed forms in double. The meshes' inertia is a sampled surface integral
// whose weights make it 25/12 of the solid's (divergence theorem: the surface
// sum of (q.n) f over a degree-2 f is 5 times the volume integral of f, and
// the weights carry 2 x 300 / 1440), so a mesh box counts as 25/12 of a solid
// box, parallel-axis term included. The ellipsoid term is the shapes' own:
// 0.48 m per squared semi-axis pair, axis-aligned, plus its point term.
struct Tensor {
    double m[3][3] = {};
    void addDiag(double a, double b, double c)
    {
        m[0][0] += a;
        m[1][1] += b;
        m[2][2] += c;
    }
    // Parallel-axis term of a point mass at offset d: mass x (|d|^2 on the diagonal, minus the
    // outer product of d with itself). A mass of 2 at (3, 0, 0) adds 0 about x and 18 about both y
    // and z.
    void addPoint(double mass, double dx, double dy, double dz)
    {
        double d[3] = {dx, dy, dz};
        double rr = dx * dx + dy * dy + dz * dz;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += mass * ((i == j ? rr : 0.0) - d[i] * d[j]);
    }
};

void expectTensorNear(const mat3& got, const Tensor& want, double relative)
{
    // The tolerance is a share of the trace, not of each entry, so off-diagonal entries close to
    // zero are judged against the size of the whole tensor.
    double scale = want.m[0][0] + want.m[1][1] + want.m[2][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want.m[i][j], scale * relative) << i << "," << j;
}

}  // namespace

TEST(PhysicsMass, CompositeOfMeshesAndEllipsoidsMatchesClosedForms)
{
    auto w = newWorld();
    APHYSOBJ* obj = w->addObject();
    obj->trans.pos = vec3(10, 20, 30);
    // A metal box, a wooden box and a light ellipsoid, all off the origin.
    addBoxMesh(*obj, vec3(1.0f, 0.5f, 0.25f), vec3(0.3f, 0.0f, 0.0f), 3.0f);
    addBoxMesh(*obj, vec3(0.25f, 0.25f, 0.5f), vec3(0.0f, 1.0f, -0.5f), 1.1f);
    addEllipsoid(*obj, vec3(0.4f, 0.3f, 0.2f), vec3(-1.0f, 0.5f, 0.0f), 0.7f);
    obj->updateMass(*w, 0, false, true);

    const double pi = 3.14159265358979;
    // Half extents give a volume of 8 x the product, so m1 = 8 x 0.125 x 3 = 3 and m2 = 0.275; the
    // ellipsoid weighs about 0.070. The centre of mass then lies near (0.248, 0.093, -0.041).
    double m1 = 8 * 1.0 * 0.5 * 0.25 * 3.0, m2 = 8 * 0.25 * 0.25 * 0.5 * 1.1;
    double m3 = 4.0 / 3.0 * pi * 0.4 * 0.3 * 0.2 * 0.7;
    double M = m1 + m2 + m3;
    double cx = (m1 * 0.3 + m2 * 0.0 + m3 * -1.0) / M;
    double cy = (m1 * 0.0 + m2 * 1.0 + m3 * 0.5) / M;
    double cz = (m1 * 0.0 + m2 * -0.5 + m3 * 0.0) / M;
    EXPECT_NEAR(obj->mass, M, 1e-5);
    EXPECT_NEAR(obj->invMass, 1.0 / M, 1e-6);
    // The origin moved onto the centre of mass.
    EXPECT_NEAR(obj->trans.pos.x, 10 + cx, 1e-5);
    EXPECT_NEAR(obj->trans.pos.y, 20 + cy, 1e-5);
    EXPECT_NEAR(obj->trans.pos.z, 30 + cz, 1e-5);
    // Shapes move opposite to the origin, which leaves them where they were in the world: the
    // ellipsoid goes from x = -1 to about -1.248.
    EXPECT_NEAR(obj->ellipsoids[0].local.pos.x, -1.0 - cx, 1e-6);
    EXPECT_NEAR(obj->localOrigin.y, -cy, 1e-6);
    vec3 c;
    // Weighing the recentred shapes again must give the same mass and a centre at the origin, so a
    // further update would have nothing left to move.
    EXPECT_NEAR(obj->computeMass(c), M, 1e-5);
    EXPECT_NEAR(c.len(), 0.0f, 1e-5f);

    Tensor want;
    const double s = 25.0 / 12.0;
    // A solid box has m / 3 x (sum of the two other half extents squared) about an axis. For box 1
    // about x that is 3 / 3 x (0.5^2 + 0.25^2) = 0.3125, or about 0.651 after the 25/12.
    want.addDiag(s * m1 / 3 * (0.25 + 0.0625), s * m1 / 3 * (1 + 0.0625), s * m1 / 3 * (1 + 0.25));
    want.addPoint(s * m1, 0.3 - cx, 0.0 - cy, 0.0 - cz);
    want.addDiag(s * m2 / 3 * (0.0625 + 0.25), s * m2 / 3 * (0.0625 + 0.25), s * m2 / 3 * (0.0625 + 0.0625));
    want.addPoint(s * m2, 0.0 - cx, 1.0 - cy, -0.5 - cz);
    want.addDiag(0.48 * m3 * (0.09 + 0.04), 0.48 * m3 * (0.16 + 0.04), 0.48 * m3 * (0.16 + 0.09));
    // The ellipsoid's point term takes its plain mass, without the 25/12 that applies to the
    // meshes.
    want.addPoint(m3, -1.0 - cx, 0.5 - cy, 0.0 - cz);
    expectTensorNear(inverse(obj->localInvInertia), want, 2e-3);
    // The world tensor is the local one at the identity pose.
    EXPECT_EQ(obj->worldInvInertia.x, obj->localInvInertia.x);

    // Radius: the farthest box corner or ellipsoid reach from the new origin.
    EXPECT_GT(obj->radius, 1.0f);
    for (const AMESH& m : obj->ameshes)
        for (const vec3& v : m.verts) EXPECT_LE(v.len(), obj->radius * 1.000001f);
}

TEST(PhysicsMass, WorldInertiaFollowsTheAxes)
{
    auto w = newWorld();
    APHYSOBJ* obj = w->addObject();
    addBoxMesh(*obj, vec3(2.0f, 0.5f, 0.5f));
    obj->updateMass(*w, 0, false, true);
    float along = obj->localInvInertia.x.x;  // the long axis turns most easily
    // A quarter turn about z: the body's long x axis now points along world y, and its y axis
    // along world -x. The world tensor must therefore show the local x entry at y.y and the local
    // y entry at x.x.
    obj->trans.x = vec3(0, 1, 0);
    obj->trans.y = vec3(-1, 0, 0);
    obj->updateWorldInertia();
    EXPECT_NEAR(obj->worldInvInertia.y.y, along, along * 1e-6f);
    EXPECT_NEAR(obj->worldInvInertia.x.x, obj->localInvInertia.y.y, along * 1e-6f);
}

TEST(PhysicsMass, IsotropicReplacement)
{
    auto w = newWorld();
    APHYSOBJ* obj = w->addObject();
    addBoxMesh(*obj, vec3(1.0f, 0.5f, 0.25f));
    // With this factor set, the update replaces the tensor by a single scalar times the identity,
    // so the inverse has the same k on its whole diagonal.
    obj->inertiaFactor = 2.0f;
    obj->updateMass(*w, 0, false, true);
    float k = obj->scalarInvInertia;
    EXPECT_NE(k, 0.0f);
    EXPECT_EQ(obj->localInvInertia.x, vec3(k, 0, 0));
    EXPECT_EQ(obj->localInvInertia.z, vec3(0, 0, k));
    EXPECT_EQ(obj->worldInvInertia.y, vec3(0, k, 0));
    EXPECT_NEAR(k * obj->scalarInertia, 1.0f, 1e-6f);
    // I = |tensor| / sqrt(3) x factor for a diagonal tensor.
    double m = 25.0 / 12.0;  // mass 1 (8 x 1 x 0.5 x 0.25), mesh scheme's 25/12
    double a = m / 3 * (0.25 + 0.0625), b = m / 3 * (1 + 0.0625), c = m / 3 * (1 + 0.25);
    EXPECT_NEAR(obj->scalarInertia, std::sqrt(a * a + b * b + c * c) / std::sqrt(3.0) * 2.0, 2e-3);
}

TEST(PhysicsMass, KeepCentreMovesNothing)
{
    auto w = newWorld();
    APHYSOBJ* obj = w->addObject();
    obj->trans.pos = vec3(1, 2, 3);
    addBoxMesh(*obj, vec3(0.5f, 0.5f, 0.5f), vec3(2, 0, 0));
    vec3 corner = obj->ameshes[0].verts[0];
    // A second argument of 1 keeps the origin although the box's centre is 2 m away from it. The
    // radius is still measured from that origin, so it has to reach past 2: the far corner (2.5,
    // 0.5, 0.5) is about 2.6 away.
    obj->updateMass(*w, 1, false, true);
    EXPECT_NEAR(obj->mass, 1.0f, 1e-6f);
    EXPECT_EQ(obj->trans.pos, vec3(1, 2, 3));
    EXPECT_EQ(obj->ameshes[0].verts[0], corner);
    EXPECT_GT(obj->radius, 2.0f);
}

TEST(PhysicsMass, RecentringKeepsPinsAndMountsAtTheirWorldPoints)
{
    auto w = newWorld();
    APHYSOBJ* ground = w->addObject();
    ground->makeStatic(*w);
    APHYSOBJ* obj = w->addObject();
    obj->trans.x = vec3(0, 0, -1);  // turned a quarter about y
    obj->trans.z = vec3(1, 0, 0);
    addBoxMesh(*obj, vec3(0.5f, 0.5f, 0.5f), vec3(3, 1, 0));
    AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
    s->body = obj;
    s->mount = vec3(1, -1, 0);
    obj->suspensionList = s;
    obj->auxPoint = vec3(0.5f, 0, 0);
    obj->localX = 2.0f;
    APHYSJOINT* j = w->addJoint(ground, obj, vec3(4, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0, 0,
                                nullptr);
    // World positions are recorded before the update, since the local anchor, mount and vertices
    // are rewritten by it and only their world points stay comparable.
    vec3 pinWorld = obj->trans.apply(j->localAnchor[1]);
    vec3 mountWorld = obj->trans.apply(s->mount);
    vec3 cornerWorld = obj->trans.apply(obj->ameshes[0].verts[0]);

    obj->updateMass(*w, 0, false, true);
    EXPECT_NEAR((obj->trans.pos - vec3(0, 1, -3)).len(), 0.0f, 1e-5f);  // old centroid (3, 1, 0) in world
    EXPECT_NEAR((obj->trans.apply(j->localAnchor[1]) - pinWorld).len(), 0.0f, 1e-5f);
    EXPECT_NEAR((obj->trans.apply(s->mount) - mountWorld).len(), 0.0f, 1e-5f);
    EXPECT_NEAR((obj->trans.apply(obj->ameshes[0].verts[0]) - cornerWorld).len(), 0.0f, 1e-5f);
    // Both values shift by the old centroid's x of 3: 0.5 - 3 = -2.5 and 2 - 3 = -1.
    EXPECT_NEAR(obj->auxPoint.x, -2.5f, 1e-6f);
    EXPECT_NEAR(obj->localX, -1.0f, 1e-6f);
    j->updateAnchor();
    EXPECT_EQ(j->worldAnchor, obj->trans.apply(j->localAnchor[1]));  // the static side weighs nothing
}

TEST(PhysicsMass, NegativeMassLimitIsPerUnitOfMassOnce)
{
    auto w = newWorld();
    APHYSOBJ* obj = w->addObject();
    addBoxMesh(*obj, vec3(0.5f, 0.5f, 0.5f), vec3(), 10.0f);
    // A negative limit is a value per unit of mass. The box has volume 1 and density 10, so -2
    // becomes 2 x 10 = 20; being positive from then on, it is not scaled again by the second
    // update.
    obj->massLimit = -2.0f;
    obj->updateMass(*w, 0, false, false);
    EXPECT_NEAR(obj->massLimit, 20.0f, 1e-4f);
    float once = obj->massLimit;
    obj->updateMass(*w, 0, false, false);
    EXPECT_EQ(obj->massLimit, once);
}

TEST(PhysicsMass, AsStaticEndsWithNoMassAndNoOverlapLists)
{
    auto w = newWorld();
    APHYSOBJ* obj = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    addEllipsoid(*obj, vec3(1, 1, 1), vec3(0, 3, 0));
    obj->velocity = vec3(1, 0, 0);
    obj->angularVelocity = vec3(0, 1, 0);
    // The broad phase is built before the body turns static, so its shapes have boxes that the
    // last two checks can look up by id.
    w->rebuildBroadPhase();
    obj->updateMass(*w, 0, true, true);
    EXPECT_EQ(obj->state, APHYSOBJ::Static);
    EXPECT_EQ(obj->mass, 0.0f);
    EXPECT_EQ(obj->invMass, 0.0f);
    EXPECT_EQ(obj->velocity, vec3());
    EXPECT_EQ(obj->angularVelocity, vec3());
    EXPECT_EQ(obj->localInvInertia.x, vec3());
    EXPECT_EQ(obj->worldInvInertia.z, vec3());
    EXPECT_EQ(w->sap.boxes[(uint32_t)obj->ameshes[0].id].keepsOverlaps, 0);
    EXPECT_EQ(w->sap.boxes[(uint32_t)obj->ellipsoids[0].boxId].keepsOverlaps, 0);
}

TEST(PhysicsMass, ABodyWithoutVolumeIsStaticNotInfinite)
{
    auto w = newWorld();
    APHYSOBJ* empty = w->addObject();
    empty->trans.pos = vec3(1, 2, 3);
    empty->updateMass(*w, 0, false, true);
    EXPECT_EQ(empty->mass, 0.0f);
    EXPECT_EQ(empty->invMass, 0.0f);
    EXPECT_EQ(empty->radius, 0.0f);
    EXPECT_EQ(empty->state, APHYSOBJ::Static);
    EXPECT_EQ(empty->trans.pos, vec3(1, 2, 3));

    // A flat mesh has no volume either: it stays put under impulses and steps.
    APHYSOBJ* flat = w->addObject();
    // A half height of 0 makes the volume 0. The mesh is centred at y = 5 while the body stands at
    // the origin, so the final position check also shows that the body was not recentred.
    addBoxMesh(*flat, vec3(1, 0, 1), vec3(0, 5, 0));
    flat->updateMass(*w, 0, false, true);
    EXPECT_EQ(flat->state, APHYSOBJ::Static);
    flat->applyImpulse(vec3(1, 5, 0), vec3(0, 1, 0));
    EXPECT_EQ(flat->velocity, vec3());
    w->step();
    EXPECT_EQ(flat->trans.pos, vec3());
}

// Shapes whose sums leave the floats: the body is left static where it
// stands, counted, and nothing ends the program.
TEST(PhysicsMass, ShapesWithoutAFiniteMassLeaveTheBodyStaticAndCounted)
{
    struct Case {
        const char* name;
        void (*build)(APHYSOBJ&);
    };
    // The largest float is about 3.4e38. A box of half extent 1e13 has a volume of 8e39 and a ball
    // of that radius about 4.2e39, so both overflow at density 1.
    const Case cases[] = {
        {"a mesh's mass term", [](APHYSOBJ& o) { addBoxMesh(o, vec3(1e13f, 1e13f, 1e13f)); }},
        {"the ellipsoids' total", [](APHYSOBJ& o) { addEllipsoid(o, vec3(1e13f, 1e13f, 1e13f)); }},
        {"a centre past the floats", [](APHYSOBJ& o) {
             // A mirrored twin cancels a heavy ellipsoid's mass but not its
             // moment, and a tiny one leaves next to no mass to divide by.
             addEllipsoid(o, vec3(1e4f, 1e4f, 1e4f), vec3(1e6f, 0, 0), 1e6f);
             // Negating one axis flips the sign of the volume. The masses of about +-4.2e18
             // cancel, while their moments, -m x -1e6 and m x 1e6, add up to about 8.4e24. Divided
             // by the tiny ellipsoid's 4.2e-15 that is about 2e39, beyond a float.
             addEllipsoid(o, vec3(1e4f, 1e4f, 1e4f), vec3(-1e6f, 0, 0), 1e6f).local.x = vec3(-1e4f, 0, 0);
             addEllipsoid(o, vec3(1e-5f, 1e-5f, 1e-5f));
         }},
        {"a mesh beside an ellipsoid past the floats", [](APHYSOBJ& o) {
             // The box alone has a finite mass and sits off the origin, so its first vertex would
             // show whether the shapes were shifted before the total was refused.
             addBoxMesh(o, vec3(1, 1, 1), vec3(3, 0, 0));
             addEllipsoid(o, vec3(1e13f, 1e13f, 1e13f), vec3(0, 2, 0));
         }},
    };
    auto w = newWorld();
    uint32_t refused = 0;
    for (const Case& c : cases) {
        APHYSOBJ* obj = w->addObject();
        obj->trans.pos = vec3(1, 2, 3);
        c.build(*obj);
        const float firstCoordinate = obj->ameshes.empty() ? obj->ellipsoids[0].local.pos.x : obj->ameshes[0].verts[0].x;
        // Starts away from zero, so the check below proves that computeMass writes the centre even
        // when it reports NaN.
        vec3 centre(7, 7, 7);
        EXPECT_TRUE(std::isnan(obj->computeMass(centre))) << c.name;
        EXPECT_EQ(centre, vec3()) << c.name;
        EXPECT_FALSE(obj->updateMass(*w, 0, false, true)) << c.name;
        // The count rises by exactly one per case although computeMass ran on the same body just
        // before: weighing alone does not count, the refused update does.
        EXPECT_EQ(w->unweighedBodies, ++refused) << c.name;
        EXPECT_EQ(obj->state, APHYSOBJ::Static) << c.name;
        EXPECT_EQ(obj->mass, 0.0f) << c.name;
        EXPECT_EQ(obj->invMass, 0.0f) << c.name;
        EXPECT_EQ(obj->trans.pos, vec3(1, 2, 3)) << c.name;
        EXPECT_EQ(obj->ameshes.empty() ? obj->ellipsoids[0].local.pos.x : obj->ameshes[0].verts[0].x, firstCoordinate)
            << c.name;
    }
    // A body that weighs is told so and not counted.
    APHYSOBJ* box = w->addObject();
    addBoxMesh(*box, vec3(1, 1, 1), vec3(0, 5, 0));
    EXPECT_TRUE(box->updateMass(*w, 0, false, true));
    EXPECT_EQ(box->state, APHYSOBJ::Active);
    EXPECT_EQ(w->unweighedBodies, refused);
    w->clear();
    EXPECT_EQ(w->unweighedBodies, 0u);
}

TEST(PhysicsMass, PairMassTermsOnlyForIsotropicPairs)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    APHYSOBJ* b = addBoxBody(*w, vec3(1, 1, 1), vec3(3, 0, 0));
    APHYSJOINT* j = w->addJoint(a, b, vec3(1.5f, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0, 0, nullptr);
    initPairMassTerms(*j);
    // These cubes already have equal inertia about their three axes, yet the pair does not count
    // as isotropic until both bodies are set so explicitly.
    EXPECT_EQ(j->isotropicPair, 0);
    a->setIsotropicInertia(1.0f);
    b->setIsotropicInertia(1.0f);
    initPairMassTerms(*j);
    EXPECT_EQ(j->isotropicPair, 1);
    // The inverse inertias add up and the sum is inverted: two equal bodies with inverse k give 1
    // / (2k), half the inertia of one.
    float s = 1.0f / (b->localInvInertia.x.x + a->localInvInertia.x.x);
    EXPECT_EQ(j->angularMass.y, vec3(0, s, 0));
}
