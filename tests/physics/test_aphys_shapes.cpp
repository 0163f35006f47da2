/*
 * An ellipsoid is stored as three axis vectors, whose lengths are its half extents, and a centre
 * in the body's frame. updateWorldFrame combines these with the body's pose and also brings the
 * cached bounding radius up to date, so the helper calls it before any query is made. The tests
 * then check volume, inertia, rays and support functions against values worked out by hand. A
 * table of changes to the axes guards the cached radius against going stale.
 */
#include "physics_test_util.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Poses the shape with an identity body, so world equals local and the tests can state their
// expected values in one frame.
AELLIPSOID ellipsoid(const vec3& x, const vec3& y, const vec3& z, const vec3& c = vec3())
{
    AELLIPSOID e;
    e.local.x = x;
    e.local.y = y;
    e.local.z = z;
    e.local.pos = c;
    e.updateWorldFrame(Transform());
    return e;
}

}  // namespace

TEST(PhysicsEllipsoid, Defaults)
{
    AELLIPSOID e;
    EXPECT_EQ(e.local.x, vec3(1, 0, 0));
    EXPECT_EQ(e.local.pos, vec3());
    EXPECT_EQ(e.density, 1.0f);
    // A new ellipsoid has unit axes but a radius of 0 until updateRadius or updateWorldFrame
    // computes it.
    EXPECT_EQ(e.radius, 0.0f);
    EXPECT_EQ(e.boxId, -1);
    EXPECT_EQ(e.materialOverride, -1);
    EXPECT_EQ(e.color, 0x00FFFFFFu);
    EXPECT_EQ(e.terrainPatch.x1, -1);
    e.updateRadius();
    EXPECT_EQ(e.radius, 1.0f);
}

TEST(PhysicsEllipsoid, VolumeRadiusAndSymmetry)
{
    AELLIPSOID e = ellipsoid(vec3(2, 0, 0), vec3(0, 3, 0), vec3(0, 0, 4));
    // 4/3 pi * 2 * 3 * 4 = 100.53; the radius is the longest half axis, 4.
    EXPECT_FLOAT_EQ(e.volume(), 100.53097f);
    EXPECT_FLOAT_EQ(e.radius, 4.0f);
    AELLIPSOID mirrored = ellipsoid(vec3(-2, 0, 0), vec3(0, 3, 0), vec3(0, 0, 4));
    EXPECT_LT(mirrored.volume(), 0.0f);  // a left-handed frame is negative

    struct Case {
        vec3 x, y, z;
        int32_t symmetry;
    } cases[] = {
        {vec3(1, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), 1},
        {vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 1), 0},
        {vec3(3, 0, 0), vec3(0, 3, 0), vec3(0, 0, 3), 2},
    };
    for (const Case& c : cases) {
        AELLIPSOID s = ellipsoid(c.x, c.y, c.z);
        // addInertia adds to the matrix it is given, so the sum must start at zero. As a side
        // effect it sets symmetry: in these cases 0 for equal x and y lengths, 1 for equal y and
        // z, and 2 when all three are equal.
        mat3 sum{vec3(), vec3(), vec3()};
        s.addInertia(sum);
        EXPECT_EQ(s.symmetry, c.symmetry);
    }
}

TEST(PhysicsEllipsoid, SphereInertia)
{
    const float r = 1.5f;
    AELLIPSOID e = ellipsoid(vec3(r, 0, 0), vec3(0, r, 0), vec3(0, 0, r));
    mat3 sum{vec3(), vec3(), vec3()};
    e.addInertia(sum);
    float m = 4.1887903f * r * r * r;
    EXPECT_NEAR(sum.x.x, 0.96f * m * r * r, 1e-4f);
    EXPECT_NEAR(sum.z.z, 0.96f * m * r * r, 1e-4f);
    EXPECT_EQ(sum.x.y, 0.0f);
    EXPECT_EQ(sum.y.z, 0.0f);
    EXPECT_EQ(e.symmetry, 2);

    // Off the origin it adds the point term of its mass.
    AELLIPSOID off = ellipsoid(vec3(r, 0, 0), vec3(0, r, 0), vec3(0, 0, r), vec3(0, 2, 0));
    mat3 moved{vec3(), vec3(), vec3()};
    off.addInertia(moved);
    // Moving the centre 2 along y adds m * (y^2 + z^2) = 4m about the x axis and nothing about the
    // y axis itself.
    EXPECT_NEAR(moved.x.x, 0.96f * m * r * r + m * 4.0f, 1e-3f);
    EXPECT_NEAR(moved.y.y, 0.96f * m * r * r, 1e-4f);
}

TEST(PhysicsEllipsoid, WorldFrameMirrorAndScale)
{
    AELLIPSOID e = ellipsoid(vec3(1, 0, 0), vec3(0, 2, 0), vec3(0, 0, 3), vec3(1, 1, 0));
    Transform body;
    body.x = vec3(0, 1, 0);  // a quarter turn about z
    body.y = vec3(-1, 0, 0);
    body.pos = vec3(10, 0, 0);
    e.updateWorldFrame(body);
    EXPECT_EQ(e.world.x, vec3(0, 1, 0));
    EXPECT_EQ(e.world.y, vec3(-2, 0, 0));
    // The centre (1, 1, 0) turns to (-1, 1, 0) and is then shifted by 10 along x.
    EXPECT_EQ(e.world.pos, vec3(9, 1, 0));

    AELLIPSOID m = ellipsoid(vec3(1, 0.5f, 0), vec3(-1, 2, 0), vec3(0, 0, 3), vec3(1, 2, 3));
    float v = m.volume();
    m.mirrorX();
    // Reflecting x turns this axis into (-1, 0.5, 0), and it is then negated as a whole. An
    // ellipsoid is the same with an axis reversed, so the shape is unaffected while the frame
    // becomes right-handed again.
    EXPECT_EQ(m.local.x, vec3(1, -0.5f, 0));
    EXPECT_EQ(m.local.y, vec3(1, 2, 0));
    EXPECT_EQ(m.local.pos, vec3(-1, 2, 3));
    EXPECT_FLOAT_EQ(m.volume(), v);  // stays right-handed

    m.scale(vec3(2, 3, 4));
    // Each axis is multiplied as a whole by its own factor, so (1, -0.5, 0) times 2 gives (2, -1,
    // 0), not -1.5 in y. The centre is scaled component by component.
    EXPECT_EQ(m.local.x, vec3(2, -1, 0));
    EXPECT_EQ(m.local.pos, vec3(-2, 6, 12));
}

// The radius is kept with the axes it came from: every way of changing the
// axes must give the radius of the new axes, as a shape that never had
// another radius would have it.
TEST(PhysicsEllipsoid, RadiusFollowsEveryChangeOfTheAxes)
{
    // Computes the reference from the axes alone, in a new ellipsoid that has no earlier radius to
    // carry over.
    auto freshRadius = [](const AELLIPSOID& e) {
        AELLIPSOID f;
        f.local = e.local;
        f.updateRadius();
        return f.radius;
    };
    AELLIPSOID other = ellipsoid(vec3(0.5f, 0, 0), vec3(0, 7, 0), vec3(0, 0, 0.25f));
    struct Case {
        const char* path;
        std::function<void(AELLIPSOID&)> change;
    } cases[] = {
        {"one axis written", [](AELLIPSOID& e) { e.local.z = vec3(0, 0, 9); }},
        {"one component written", [](AELLIPSOID& e) { e.local.y.x = 5.0f; }},
        {"whole frame written", [](AELLIPSOID& e) {
             Transform t;
             t.x = vec3(0, 6, 0);
             e.local = t;
         }},
        {"scaled", [](AELLIPSOID& e) { e.scale(vec3(1, 1, 3)); }},
        {"mirrored", [](AELLIPSOID& e) {
             e.local.x = vec3(1, 4, 0);
             e.updateRadius();
             e.mirrorX();  // same lengths: the same radius bits must come back
         }},
        {"copied from another", [&](AELLIPSOID& e) { e = other; }},
        {"assigned from another", [&](AELLIPSOID& e) { e.assign(other); }},
        {"axes zeroed", [](AELLIPSOID& e) { e.local.x = e.local.y = e.local.z = vec3(); }},
        {"changed and changed back", [](AELLIPSOID& e) {
             vec3 was = e.local.y;
             e.local.y = vec3(0, 8, 0);
             e.updateRadius();
             e.local.y = was;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AELLIPSOID e = ellipsoid(vec3(1, 0, 0), vec3(0, 2, 0), vec3(0, 0, 3));
        ASSERT_EQ(e.radius, 3.0f);
        c.change(e);
        // The change itself may leave the radius behind; updateWorldFrame has to notice. The
        // updateRadius call after it must then agree.
        e.updateWorldFrame(Transform());
        EXPECT_EQ(e.radius, freshRadius(e));
        e.updateRadius();
        EXPECT_EQ(e.radius, freshRadius(e));
    }
}

TEST(PhysicsEllipsoid, PointAndRayTests)
{
    AELLIPSOID e = ellipsoid(vec3(2, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(5, 0, 0));
    EXPECT_TRUE(e.containsPoint(vec3(6.9f, 0, 0)));
    EXPECT_FALSE(e.containsPoint(vec3(7, 0, 0)));  // on the surface is outside
    EXPECT_FALSE(e.containsPoint(vec3(5, 1.01f, 0)));

    RayHit hit;
    hit.from = vec3(0, 0, 0);
    hit.to = vec3(10, 0, 0);
    // t is both input and output: on entry it is the farthest hit still wanted, and a nearer entry
    // point replaces it. The ellipsoid spans x = 3 to 7, so this ray enters at 3 / 10 = 0.3.
    hit.t = 1.0f;
    e.raycast(hit, 7, -2);
    EXPECT_NEAR(hit.t, 0.3f, 1e-5f);
    EXPECT_EQ(hit.object, 7u);
    EXPECT_EQ(hit.part, -2);

    RayHit inside;
    // Starting at the centre puts the entry point behind the start, at t = (3 - 5) / 5 = -0.4.
    inside.from = vec3(5, 0, 0);
    inside.to = vec3(10, 0, 0);
    inside.t = 1.0f;
    e.raycast(inside, 1, -1);
    EXPECT_EQ(inside.t, 1.0f);  // from inside: negative entry, nothing recorded

    RayHit shortRay;
    shortRay.from = vec3(0, 0, 0);
    shortRay.to = vec3(1, 0, 0);
    shortRay.t = 1.0f;
    e.raycast(shortRay, 1, -1);
    EXPECT_EQ(shortRay.t, 1.0f);  // t = 3 is beyond the limit
    // t counts lengths of the segment from from to to and is not limited to 1. With a larger
    // limit, the entry at x = 3 on a segment of length 1 is accepted as t = 3.
    shortRay.t = 5.0f;
    e.raycast(shortRay, 1, -1);
    EXPECT_NEAR(shortRay.t, 3.0f, 1e-5f);

    RayHit miss;
    miss.from = vec3(0, 2, 0);
    miss.to = vec3(10, 2, 0);
    miss.t = 1.0f;
    e.raycast(miss, 1, -1);
    EXPECT_EQ(miss.t, 1.0f);
}

TEST(PhysicsEllipsoid, SupportFunctions)
{
    AELLIPSOID e = ellipsoid(vec3(2, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(5, 0, 0));
    vec3 p;
    // A zero direction has no farthest point, and the centre is returned.
    e.supportPoint(vec3(), p);
    EXPECT_EQ(p, vec3(5, 0, 0));
    e.supportPoint(vec3(3, 0, 0), p);
    EXPECT_NEAR(p.x, 7.0f, 1e-6f);
    // Unlike the support point, this distance scales with the direction's length: half axis 1
    // times 2. For (-1, 0, 0) the centre contributes -5 and the half axis +2, giving -3.
    EXPECT_NEAR(e.supportDistance(vec3(0, 2, 0)), 2.0f, 1e-5f);
    EXPECT_NEAR(e.supportDistance(vec3(-1, 0, 0)), -3.0f, 1e-5f);
    Transform inv;
    // The inverse maps the ellipsoid to a unit sphere at the origin: (7, 1, 0) less the centre is
    // (2, 1, 0), and dividing by the half axes 2 and 1 gives (1, 1, 0).
    invertOrthogonalFrame(inv, e.world);
    vec3 u = inv.apply(vec3(7, 1, 0));
    EXPECT_NEAR(u.x, 1.0f, 1e-6f);
    EXPECT_NEAR(u.y, 1.0f, 1e-6f);
}

TEST(PhysicsEllipsoid, CopiesOwnTheirLists)
{
    AELLIPSOID e;
    // Filling the patch first gives the list real storage, so the pointer comparison below can
    // show that the copy has its own.
    e.terrainPatch.update(0, 0, 1, 1);
    AELLIPSOID c(e);
    EXPECT_EQ(c.terrainPatch.cells.size(), e.terrainPatch.cells.size());
    EXPECT_NE(c.terrainPatch.cells.first, e.terrainPatch.cells.first);
}

TEST(PhysicsEllipsoid, MaterialCodesBeyondTheInstanceListsAreRefused)
{
    // Material codes run from 0 to 63. The override has the same upper bound but also allows -1,
    // which stands for no override.
    EXPECT_TRUE(shapeMaterialAcceptable(0, -1));
    EXPECT_TRUE(shapeMaterialAcceptable(63, 63));
    EXPECT_FALSE(shapeMaterialAcceptable(64, -1));
    EXPECT_FALSE(shapeMaterialAcceptable(-1, -1));
    EXPECT_FALSE(shapeMaterialAcceptable(5, 64));
    EXPECT_FALSE(shapeMaterialAcceptable(5, -2));
}
