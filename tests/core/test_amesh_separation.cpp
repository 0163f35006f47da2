// The simplex separation test of two convex point sets.
#include "core/amesh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace {

std::vector<vec3> cube(const vec3& c, float h)
{
    std::vector<vec3> v;
    for (int i = 0; i < 8; ++i)
        v.push_back(vec3(c.x + ((i & 1) ? h : -h), c.y + ((i & 2) ? h : -h), c.z + ((i & 4) ? h : -h)));
    return v;
}

float separation(const std::vector<vec3>& a, const std::vector<vec3>& b, vec3* dir = nullptr)
{
    return convexSeparation(dir, a.data(), (uint32_t)a.size(), b.data(), (uint32_t)b.size());
}

}  // namespace

TEST(ConvexSeparation, CubesApartAlongEachAxisGiveTheGapAndItsDirection)
{
    struct Case {
        vec3 offset;
        float gap;
        vec3 axis;
    } cases[] = {
        {vec3(1.5f, 0.0f, 0.0f), 0.5f, vec3(1, 0, 0)},  {vec3(-1.25f, 0.0f, 0.0f), 0.25f, vec3(1, 0, 0)},
        {vec3(0.0f, 3.0f, 0.0f), 2.0f, vec3(0, 1, 0)},  {vec3(0.0f, -1.1f, 0.0f), 0.1f, vec3(0, 1, 0)},
        {vec3(0.0f, 0.0f, 1.75f), 0.75f, vec3(0, 0, 1)}, {vec3(0.3f, 0.2f, -2.0f), 1.0f, vec3(0, 0, 1)},
    };
    std::vector<vec3> a = cube(vec3(), 0.5f);
    for (const Case& c : cases) {
        std::vector<vec3> b = cube(c.offset, 0.5f);
        vec3 dir;
        float s = separation(a, b, &dir);
        EXPECT_NEAR(s, c.gap, 1e-4f) << c.offset.x << " " << c.offset.y << " " << c.offset.z;
        EXPECT_NEAR(std::fabs(dot(dir, c.axis)), 1.0f, 1e-3f);
        EXPECT_NEAR(dot(dir, dir), 1.0f, 1e-4f);
    }
}

TEST(ConvexSeparation, OverlappingOrTouchingHullsGiveZero)
{
    std::vector<vec3> a = cube(vec3(), 0.5f);
    for (vec3 offset : {vec3(), vec3(0.9f, 0.0f, 0.0f), vec3(0.5f, 0.5f, 0.5f), vec3(0.0f, -0.99f, 0.2f)}) {
        std::vector<vec3> b = cube(offset, 0.5f);
        EXPECT_EQ(separation(a, b), 0.0f);
    }
    // A triangle through a cube.
    std::vector<vec3> tri = {vec3(-2, 0.1f, -2), vec3(2, 0.1f, -2), vec3(0, 0.1f, 2)};
    EXPECT_EQ(separation(tri, a), 0.0f);
}

TEST(ConvexSeparation, DiagonalGapIsALowerBoundOfTheTrueDistance)
{
    // Corner to corner: the true distance is sqrt(3) * 0.2.
    std::vector<vec3> a = cube(vec3(), 0.5f);
    std::vector<vec3> b = cube(vec3(1.2f, 1.2f, 1.2f), 0.5f);
    float s = separation(a, b);
    EXPECT_GT(s, 0.0f);
    EXPECT_LE(s, 0.34642f + 1e-4f);
}

TEST(ConvexSeparation, SearchThatCannotDecideReportsZero)
{
    // Side by side at one height: the origin lies in the search triangle's
    // plane and the search does not settle; that is no proof of separation.
    std::vector<vec3> c = cube(vec3(), 0.5f);
    std::vector<vec3> d = cube(vec3(0.9f, 0.0f, 0.0f), 0.5f);
    EXPECT_EQ(separation(c, d), 0.0f);
    // Exactly touching side by side, as boxes in a row rest: the search goes
    // round in a loop; it gives up without naming a direction.
    std::vector<vec3> e = cube(vec3(1.0f, 0.0f, 0.0f), 0.5f);
    vec3 untouched(7.0f, 7.0f, 7.0f);
    EXPECT_EQ(separation(c, e, &untouched), 0.0f);
    EXPECT_TRUE(untouched == vec3(7.0f, 7.0f, 7.0f));

    // Single points: every support is the same point, the search has no
    // triangle to start from and the answer is "cannot decide" (0).
    std::vector<vec3> a = {vec3(0, 0, 0)};
    std::vector<vec3> b = {vec3(5, 0, 0)};
    EXPECT_EQ(separation(a, b), 0.0f);
    std::vector<vec3> none;
    EXPECT_EQ(convexSeparation(nullptr, a.data(), 1, none.data(), 0), 0.0f);
}

TEST(ConvexSeparation, SameBitsEveryRun)
{
    std::vector<vec3> a = cube(vec3(0.1f, 0.2f, 0.3f), 0.7f);
    std::vector<vec3> b = cube(vec3(1.9f, -0.4f, 0.35f), 0.45f);
    vec3 d1, d2;
    float s1 = separation(a, b, &d1);
    float s2 = separation(a, b, &d2);
    EXPECT_EQ(std::bit_cast<uint32_t>(s1), std::bit_cast<uint32_t>(s2));
    EXPECT_TRUE(d1 == d2);
}
