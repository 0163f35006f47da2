/*
 * Small worlds are built by hand, an operation on an APHYSOBJ is run, and the resulting pose,
 * mass, boxes or velocities are compared with values worked out beforehand. World-space shape data
 * is derived from the body's trans and cached, so after writing trans directly a test has to run
 * the matching update before it reads what depends on it. Mass and the breaking threshold follow
 * in the same way from shapes, densities and material. Static bodies come up repeatedly as the
 * special case: with zero inverse mass, impulses and mass ratios no longer apply to them.
 */
#include "physics_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(PhysicsObjects, MakeStaticAndRemove)
{
    auto w = newWorld();
    APHYSOBJ* a = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    APHYSOBJ* b = addBoxBody(*w, vec3(1, 1, 1), vec3(3, 0, 0));
    APHYSJOINT* j = w->addJoint(a, b, vec3(1.5f, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(), vec3(), 0, 0, nullptr);
    a->velocity = vec3(1, 2, 3);
    a->makeStatic(*w);
    EXPECT_EQ(a->state, APHYSOBJ::Static);
    EXPECT_EQ(a->velocity, vec3());
    EXPECT_EQ(a->invMass, 0.0f);
    EXPECT_EQ(a->localInvInertia.y, vec3());

    // These three fields get non-default values so that the checks below can tell a reset from a
    // field that was zero all along. Removal clears the first two but keeps removalByte, and it
    // zeroes the axes while keeping the position.
    b->pickFirst = 1;
    b->ignoreMovedPartners = 1;
    b->removalByte = 3;
    b->remove(*w);
    EXPECT_EQ(b->state, APHYSOBJ::Empty);
    EXPECT_EQ(b->trans.x, vec3());
    EXPECT_EQ(b->trans.pos, vec3(3, 0, 0));
    EXPECT_EQ(b->pickFirst, 0);
    EXPECT_EQ(b->ignoreMovedPartners, 0);
    EXPECT_EQ(b->removalByte, 3);
    // The joint is flagged rather than freed, so the pointer j can still be read after one of its
    // bodies is gone.
    EXPECT_NE(j->flags & APHYSJOINT::Removed, 0);
}

TEST(PhysicsObjects, MirrorTwiceGivesBackTheGeometry)
{
    auto w = newWorld();
    APHYSOBJ* o = w->addObject();
    o->trans.pos = vec3(1, 2, 3);
    addBoxMesh(*o, vec3(1, 0.5f, 0.25f), vec3(0.5f, 0, 0));
    addEllipsoid(*o, vec3(0.3f, 0.4f, 0.5f), vec3(-1, 0.2f, 0));
    o->updateMass(*w, 0, false, true);
    // World vertices are copied by value because mirror overwrites them in place. This copy, the
    // ball's position and the frame are all taken after updateMass, so the comparisons below
    // measure the two mirrors alone.
    std::vector<vec3> before;
    for (const vec3& v : o->ameshes[0].wverts) before.push_back(v);
    vec3 ballBefore = o->ellipsoids[0].world.pos;
    Transform frameBefore = o->trans;

    Plane p;
    // The normal has unit length (0.36 + 0.64 = 1), which the reflection v - 2 * distance * normal
    // relies on.
    p.normal = vec3(0.6f, 0.8f, 0.0f);
    p.d = 1.5f;
    o->mirror(*w, p);
    // The world geometry is the reflection, in a right-handed frame.
    vec3 r = ballBefore - p.normal * (2.0f * p.distance(ballBefore));
    EXPECT_NEAR((o->ellipsoids[0].world.pos - r).len(), 0.0f, 1e-4f);
    // The triple product is +1 for a right-handed frame; reflecting the three axes alone would
    // give -1. The body therefore stays a proper rotation, and the handedness change has to be
    // taken up by its local shapes.
    EXPECT_NEAR(dot(cross(o->trans.x, o->trans.y), o->trans.z), 1.0f, 1e-5f);
    EXPECT_GT(o->mass, 0.0f);

    // Reflecting twice in the same plane is the identity. Comparing vertices by index also
    // requires that mirror keeps their order.
    o->mirror(*w, p);
    EXPECT_NEAR((o->trans.pos - frameBefore.pos).len(), 0.0f, 1e-4f);
    EXPECT_NEAR((o->trans.x - frameBefore.x).len(), 0.0f, 1e-5f);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR((o->ameshes[0].wverts[(uint32_t)i] - before[i]).len(), 0.0f, 1e-4f) << i;
    EXPECT_NEAR((o->ellipsoids[0].world.pos - ballBefore).len(), 0.0f, 1e-4f);
}

TEST(PhysicsObjects, TransformByTurnsPoseAndVelocitiesWithTheBody)
{
    APHYSOBJ o;
    o.trans.pos = vec3(1, 0, 0);
    o.velocity = vec3(1, 0, 0);
    o.angularVelocity = vec3(0, 0, 2);
    Transform quarter;  // a quarter turn about y, then a shift
    // The y axis keeps its default, so x goes to -z and z goes to x, and the frame is still
    // right-handed.
    quarter.x = vec3(0, 0, -1);
    quarter.z = vec3(1, 0, 0);
    quarter.pos = vec3(0, 5, 0);
    o.transformBy(quarter);
    // The position is turned and then shifted: (1, 0, 0) becomes (0, 0, -1), plus (0, 5, 0).
    // Velocities are turned but not shifted, so the spin (0, 0, 2) ends up as (2, 0, 0).
    EXPECT_EQ(o.trans.pos, vec3(0, 5, -1));
    EXPECT_EQ(o.trans.x, vec3(0, 0, -1));
    // A body moving along its own x axis keeps moving along it.
    EXPECT_EQ(o.velocity, vec3(0, 0, -1));
    EXPECT_EQ(o.angularVelocity, vec3(2, 0, 0));
}

TEST(PhysicsObjects, ScaleKeepsTheBreakingThresholdInProportion)
{
    auto w = newWorld();
    APHYSOBJ* cube = w->addObject();
    addBoxMesh(*cube, vec3(0.5f, 0.5f, 0.5f));
    cube->setMaterial(*w, g_materials[21]);  // metal: density 3, breaking speed 10
    // Half extents of 0.5 give volume 1, so the mass is 3 and the threshold is mass times breaking
    // speed, 3 * 10 = 30. Doubling the size makes the volume 8, hence 24 and 240 below.
    EXPECT_NEAR(cube->mass, 3.0f, 1e-5f);
    EXPECT_NEAR(cube->massLimit, 30.0f, 1e-4f);
    cube->localX = 1.0f;
    cube->scale(*w, vec3(2, 2, 2));
    EXPECT_NEAR(cube->mass, 24.0f, 1e-4f);
    EXPECT_NEAR(cube->massLimit, 240.0f, 1e-3f);
    EXPECT_EQ(cube->localX, 2.0f);

    // A static object has no mass to scale by: its threshold stays.
    APHYSOBJ* wall = w->addObject();
    addBoxMesh(*wall, vec3(0.5f, 0.5f, 0.5f));
    addEllipsoid(*wall, vec3(1, 1, 1), vec3(0, 2, 0));
    wall->setMaterial(*w, g_materials[0]);
    wall->massLimit = 77.0f;
    wall->scale(*w, vec3(3, 3, 3));
    EXPECT_EQ(wall->state, APHYSOBJ::Static);
    EXPECT_EQ(wall->massLimit, 77.0f);
    EXPECT_EQ(wall->ellipsoids[0].radius, 3.0f);
    // The ellipsoid's centre moves from y = 2 to 6 and its radius grows to 3, so the body reaches
    // y = 9. The bounding radius has to be refreshed even though the mass stays zero.
    EXPECT_GT(wall->radius, 8.0f);
}

TEST(PhysicsObjects, SetMaterial)
{
    auto w = newWorld();
    APHYSOBJ* o = w->addObject();
    addBoxMesh(*o, vec3(0.5f, 0.5f, 0.5f));
    addEllipsoid(*o, vec3(0.5f, 0.5f, 0.5f), vec3(0, 2, 0));
    // A leftover override, to show that setMaterial resets it to -1 as well as writing the
    // material index.
    o->ameshes[0].materialOverride = 7;
    o->setMaterial(*w, g_materials[3]);  // stone: not movable
    EXPECT_EQ(o->state, APHYSOBJ::Static);
    EXPECT_EQ(o->mass, 0.0f);
    EXPECT_EQ(o->ameshes[0].materiali, 3);
    EXPECT_EQ(o->ameshes[0].materialOverride, -1);
    EXPECT_EQ(o->ellipsoids[0].color, 0xFF000000u);

    // This is a copy, so changing breakTerm leaves the shared material table as it is for other
    // tests.
    AMATERIAL brittle = g_materials[20];
    // The sign decides where the term goes. A negative one is stored on the shapes as a
    // reciprocal, -4 giving 0.25, and the body's materialTerm is 0; a positive one, 2.5 further
    // down, goes to the body and the shapes get 0.
    brittle.breakTerm = -4.0f;
    o->setMaterial(*w, brittle);
    // A movable material brings the static object back to Active, so its mass has to be rebuilt
    // from the shapes.
    EXPECT_EQ(o->state, APHYSOBJ::Active);
    EXPECT_EQ(o->ameshes[0].breakTerm, 0.25f);
    EXPECT_EQ(o->ellipsoids[0].breakTerm, 0.25f);
    EXPECT_EQ(o->materialTerm, 0.0f);
    EXPECT_EQ(o->ellipsoids[0].density, 1.1f);
    // Density times the unit cube plus a ball of radius 0.5, whose volume is 4/3 pi * 0.125 =
    // 0.5236, giving about 1.676. The threshold is again this mass times the breaking speed, here
    // 0.01.
    float m = 1.1f * (1.0f + 4.1887903f * 0.125f);
    EXPECT_NEAR(o->mass, m, 1e-5f);
    EXPECT_NEAR(o->massLimit, m * 0.01f, 1e-6f);

    brittle.breakTerm = 2.5f;
    o->setMaterial(*w, brittle);
    EXPECT_EQ(o->materialTerm, 2.5f);
    EXPECT_EQ(o->ameshes[0].breakTerm, 0.0f);

    o->scaleDensity(2.0f);
    EXPECT_FLOAT_EQ(o->ameshes[0].density, 2.2f);
    EXPECT_FLOAT_EQ(o->ellipsoids[0].density, 2.2f);
}

TEST(PhysicsObjects, QueriesOverShapes)
{
    auto w = newWorld();
    APHYSOBJ* balls = w->addObject();
    addEllipsoid(*balls, vec3(1, 1, 1));
    // Ellipsoids are not measured by distanceTo: with no mesh on the body the result stays at the
    // huge value 1e35, although the ball's surface is 4 away.
    EXPECT_EQ(balls->distanceTo(vec3(5, 0, 0)), 1e35f);

    APHYSOBJ* box = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    EXPECT_NEAR(box->distanceTo(vec3(3, 0, 0)), 2.0f, 1e-5f);

    APHYSOBJ none;
    // A body without shapes passes, since no shape contradicts it. With shapes, a single one of
    // another material is enough to make the answer false, as the last check shows.
    EXPECT_TRUE(none.isPcb());
    APHYSOBJ* pcb = w->addObject();
    addBoxMesh(*pcb, vec3(1, 1, 1));
    addEllipsoid(*pcb, vec3(1, 1, 1));
    pcb->setMaterial(*w, g_materials[23]);
    EXPECT_TRUE(pcb->isPcb());
    pcb->ellipsoids[0].materiali = 20;
    EXPECT_FALSE(pcb->isPcb());
}

TEST(PhysicsObjects, BroadphaseBoxesFollowTheShapes)
{
    auto w = newWorld();
    APHYSOBJ* o = addBoxBody(*w, vec3(1, 1, 1), vec3(0, 0, 0));
    addEllipsoid(*o, vec3(0.5f, 0.5f, 0.5f), vec3(0, 3, 0));
    w->rebuildBroadPhase();
    ASSERT_EQ(w->sap.newboxcnt, 2u);
    EXPECT_EQ(o->ellipsoids[0].boxId, 0);  // ellipsoids first
    EXPECT_EQ(o->ameshes[0].id, 1);
    // An ellipsoid's box carries -1 as an unsigned part number, while a mesh's box carries the
    // mesh index.
    EXPECT_EQ(w->sap.boxes[0].part, 0xFFFFFFFFu);
    EXPECT_EQ(w->sap.boxes[1].part, 0u);
    // Endpoints run low x, high x, low y and so on, and each box is widened by 0.01. The
    // ellipsoid's low y is 3 - 0.5 - 0.01 = 2.49, and the mesh's high x is 1.01.
    EXPECT_NEAR(w->sap.endpointValue(0, 2), 2.5f - 0.01f, 1e-6f);
    EXPECT_NEAR(w->sap.endpointValue(1, 1), 1.0f + 0.01f, 1e-6f);
    o->trans.pos = vec3(10, 0, 0);
    // Writing trans leaves the cached data behind. The refresh goes from world vertices to mesh
    // boxes to broadphase endpoints, each stage building on the one before.
    o->updateShapeTransforms();
    o->updateMeshBoxes();
    o->updateBroadphaseBoxes(*w);
    EXPECT_NEAR(w->sap.endpointValue(1, 0), 9.0f - 0.01f, 1e-5f);
}

TEST(PhysicsObjects, WheelsSitOnTheirMounts)
{
    auto w = newWorld();
    APHYSOBJ* car = addBoxBody(*w, vec3(2, 0.5f, 1), vec3(0, 1, 0));
    APHYSOBJ* wheel = w->addObject();
    addEllipsoid(*wheel, vec3(0.3f, 0.4f, 0.4f));
    AWHEELSUSPENSION* s = w->wheelSuspensions.pushDefault();
    AWHEELSUSPENSION* gone = w->wheelSuspensions.pushDefault();
    s->body = car;
    s->wheel = wheel;
    s->mount = vec3(1.5f, -0.5f, 1.0f);
    gone->body = car;
    gone->wheel = w->addObject();
    gone->removed = 1;
    // The suspensions of a body form a list through nextOfBody. The removed one comes second, so
    // placeWheels has to walk on to it and skip it by its flag.
    s->nextOfBody = gone;
    car->suspensionList = s;
    car->trans.x = vec3(0, 0, -1);
    car->trans.z = vec3(1, 0, 0);
    car->placeWheels();
    // The mount is given in the car's frame. 1.5 along the turned x axis is (0, 0, -1.5), -0.5
    // along y is (0, -0.5, 0) and 1 along z is (1, 0, 0); adding the car's position (0, 1, 0)
    // gives this point.
    EXPECT_EQ(wheel->trans.pos, vec3(1.0f, 0.5f, -1.5f));
    EXPECT_EQ(wheel->trans.x, car->trans.x);
    EXPECT_EQ(wheel->ellipsoids[0].world.pos, wheel->trans.pos);
    EXPECT_EQ(gone->wheel->trans.pos, vec3());  // removed suspensions are left alone
}

TEST(PhysicsObjects, CollectPoses)
{
    auto w = newWorld();
    arcvector<PoseRecord> poses;
    Transform first;
    first.pos = vec3(1, 2, 3);
    // The pose passed in becomes record 0, so even an empty world yields one record.
    w->collectPoses(poses, 0, first);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poses[0].position, vec3(1, 2, 3));
    EXPECT_EQ(poses[0].rotation, vec3());

    APHYSOBJ* a = w->addObject();
    a->trans.x = vec3(0, 1, 0);  // a quarter turn about z
    a->trans.y = vec3(-1, 0, 0);
    a->trans.pos = vec3(4, 0, 0);
    w->addObject()->state = APHYSOBJ::Static;
    w->addObject()->state = APHYSOBJ::Empty;
    w->collectPoses(poses, 10, first);
    // The list is refilled, not appended to: the passed pose, the active body and the static body
    // make three, and the Empty object is skipped.
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses[1].position, vec3(4, 0, 0));
    EXPECT_NEAR(poses[1].rotation.z, 1.5707964f, 3e-3f);  // the own arc series is coarsest at 45 degrees
    EXPECT_NEAR(poses[1].rotation.x, 0.0f, 1e-6f);
    EXPECT_EQ(poses[2].position, vec3());
}

TEST(PhysicsObjects, QuaternionOfEveryBranch)
{
    // Half turns take the branches of the largest diagonal element.
    struct Case {
        vec3 x, y, z;
        float qx, qy, qz, qw;
    } cases[] = {
        {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), 0, 0, 0, 1},
        {vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), 1, 0, 0, 0},
        {vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1), 0, 1, 0, 0},
        {vec3(-1, 0, 0), vec3(0, -1, 0), vec3(0, 0, 1), 0, 0, 1, 0},
    };
    // For a half turn about x the diagonal is (1, -1, -1), so its sum is -1 and w = sqrt(1 + sum)
    // / 2 = 0. A formula dividing by w would fail there, which is why the largest diagonal element
    // has to pick the component to divide by.
    for (const Case& c : cases) {
        Transform t;
        t.x = c.x;
        t.y = c.y;
        t.z = c.z;
        Quaternion q = quaternionFromTransform(t);
        EXPECT_NEAR(q.x, c.qx, 1e-5f);
        EXPECT_NEAR(q.y, c.qy, 1e-5f);
        EXPECT_NEAR(q.z, c.qz, 1e-5f);
        EXPECT_NEAR(q.w, c.qw, 1e-5f);
    }
}

TEST(PhysicsObjects, ImpulsesFollowTheSignConvention)
{
    auto w = newWorld();
    APHYSOBJ* o = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0, 0));
    // Pushed along +x at a point above the centre.
    o->applyImpulse(vec3(0, 0.5f, 0), vec3(1, 0, 0));
    EXPECT_NEAR(o->velocity.x, 1.0f, 1e-6f);
    // J x r = (1,0,0) x (0,0.5,0) = (0,0,0.5): w.z > 0, and the point above
    // the centre moves faster than the centre: v + r x w.
    EXPECT_GT(o->angularVelocity.z, 0.0f);
    EXPECT_GT(o->pointVelocity(vec3(0, 0.5f, 0)).x, 1.0f);
    // At the centre there is no lever arm, so the response is the inverse mass, here 1, times the
    // identity.
    mat3 r = o->pointResponse(vec3());
    EXPECT_NEAR(r.x.x, 1.0f, 1e-6f);
    EXPECT_NEAR(r.x.y, 0.0f, 1e-6f);
    o->makeStatic(*w);
    o->applyImpulse(vec3(), vec3(1, 0, 0));
    EXPECT_EQ(o->velocity, vec3());
}

TEST(PhysicsObjects, ImpulseResponseAtIsTheVelocityChangeAtThePoint)
{
    // What the figure controller reads before it pushes: the change of the
    // point's velocity that a unit impulse there will make. A turned body
    // with a full tensor, the same body made isotropic, and a static one.
    auto w = newWorld();
    APHYSOBJ* full = addBoxBody(*w, vec3(0.3f, 0.6f, 1.0f), vec3(1, 2, 3));
    float c = std::cos(0.7f), s = std::sin(0.7f);
    full->trans.x = vec3(c, s, 0);
    full->trans.y = vec3(-s, c, 0);
    // The axes were written directly, so the world tensor must be rebuilt. With three different
    // half extents, the turn about z gives it off-diagonal terms that an axis-aligned box would
    // not have.
    full->updateWorldInertia();
    APHYSOBJ* isotropic = addBoxBody(*w, vec3(0.3f, 0.6f, 1.0f), vec3(-1, 0, 2));
    isotropic->setIsotropicInertia(1.0f);
    // None of these offsets is parallel to any of the directions, so each push has a lever arm and
    // the strict comparison at the end of the loop holds.
    const vec3 points[] = {vec3(0.2f, 0.5f, -0.7f), vec3(-0.3f, 0.1f, 0.9f)};
    const vec3 directions[] = {vec3(1, 0, 0), vec3(0, 0.6f, -0.8f), vec3(-0.2f, 2.0f, 0.5f)};
    for (APHYSOBJ* o : {full, isotropic}) {
        for (const vec3& offset : points) {
            vec3 p = o->trans.pos + offset;
            for (const vec3& d : directions) {
                // Pushing a copy keeps the impulses from adding up in the body, and
                // impulseResponseAt is asked about the unpushed state.
                APHYSOBJ probe = *o;
                vec3 before = probe.pointVelocity(p);
                probe.applyImpulse(p, d);
                vec3 change = probe.pointVelocity(p) - before;
                vec3 r = o->impulseResponseAt(p, d);
                EXPECT_NEAR(r.x, change.x, 1e-5f);
                EXPECT_NEAR(r.y, change.y, 1e-5f);
                EXPECT_NEAR(r.z, change.z, 1e-5f);
                // More than the pushed mass alone: the body also turns.
                EXPECT_GT(dot(r, d), o->invMass * dot(d, d));
            }
        }
    }
    APHYSOBJ* fixed = addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(5, 0, 0));
    fixed->makeStatic(*w);
    EXPECT_EQ(fixed->impulseResponseAt(vec3(5.2f, 0.3f, 0), vec3(0, 1, 0)), vec3());
}
