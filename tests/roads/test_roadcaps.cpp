#include "roads/roadcaps.h"

#include "core/maths.h"

#include <gtest/gtest.h>

namespace {

// Points on a circle in the x-y plane seen along +z.
void circle(vec3* out, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const float a = 6.2831853f * (float)i / (float)n;
        out[i] = vec3(seriesCos(a), seriesSin(a), 0.0f);
    }
}

uint32_t loopCount(const RoadCapLines& cap)
{
    uint32_t n = 0;
    for (uint32_t v : cap.loops) n += v == kRoadLineNone ? 1u : 0u;
    return n;
}

// Lines i -> i+1 in an order that is not the loop's.
void addShuffledLoop(RoadCapLines& cap, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = (k * 4) % n;
        cap.lines.push_back({i, (i + 1) % n, kRoadLineNone});
    }
}

}  // namespace

TEST(RoadCaps, ConvexNineLinesGiveOneLoopAndSevenTriangles)
{
    vec3 v[9];
    circle(v, 9);
    RoadCapLines cap;
    cap.vertices = v;
    cap.normal = vec3(0, 0, 1);  // counter-clockwise seen along the normal: no reflex corner
    addShuffledLoop(cap, 9);
    ASSERT_EQ(orderRoadLines(cap), 0);
    EXPECT_EQ(cap.lines.size(), 9u);  // no diagonal
    EXPECT_EQ(loopCount(cap), 1u);
    EXPECT_EQ(cap.loops.size(), 10u);
    fanTriangles(cap);
    ASSERT_EQ(cap.triangles.size(), 21u);
    // Fanned from the loop's first vertex, each triangle the next wedge.
    for (uint32_t t = 0; t < 7; ++t) {
        EXPECT_EQ(cap.triangles[3 * t], cap.loops[0]);
        EXPECT_EQ(cap.triangles[3 * t + 1], cap.loops[t + 1]);
        EXPECT_EQ(cap.triangles[3 * t + 2], cap.loops[t + 2]);
    }
}

TEST(RoadCaps, FailuresLeaveNoLoops)
{
    vec3 v[4];
    circle(v, 4);
    struct Case {
        const char* name;
        RoadLine lines[4];
        uint32_t count;
    } cases[] = {
        {"self line", {{0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 0, 0}}, 4},
        {"no continuation", {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}}, 3},
        {"two lines into one vertex", {{0, 1, 0}, {1, 2, 0}, {3, 1, 0}, {2, 3, 0}}, 4},
    };
    for (const Case& c : cases) {
        RoadCapLines cap;
        cap.vertices = v;
        cap.normal = vec3(0, 0, 1);
        for (uint32_t i = 0; i < c.count; ++i) cap.lines.push_back(c.lines[i]);
        EXPECT_EQ(orderRoadLines(cap), -1) << c.name;
        EXPECT_TRUE(cap.loops.empty()) << c.name;
        fanTriangles(cap);
        EXPECT_TRUE(cap.triangles.empty()) << c.name;
    }
}

TEST(RoadCaps, ConcaveOutlineIsSplitIntoFannableLoops)
{
    // An L shape seen along +z (counter-clockwise), reflex corner at vertex 3.
    vec3 v[6] = {vec3(0, 0, 0), vec3(2, 0, 0), vec3(2, 1, 0), vec3(1, 1, 0), vec3(1, 2, 0), vec3(0, 2, 0)};
    RoadCapLines cap;
    cap.vertices = v;
    cap.normal = vec3(0, 0, -1);  // the builder's normal points against the winding's normal
    for (uint32_t i = 0; i < 6; ++i) cap.lines.push_back({i, (i + 1) % 6, kRoadLineNone});
    ASSERT_EQ(orderRoadLines(cap), 0);
    fanTriangles(cap);
    // Every fanned triangle keeps the outline's winding (no fold-over), and the
    // triangles cover the L's area of 3.
    float area = 0.0f;
    for (uint32_t t = 0; t < cap.triangles.size(); t += 3) {
        const vec3 a = v[cap.triangles[t]], b = v[cap.triangles[t + 1]], c = v[cap.triangles[t + 2]];
        const float z = cross(b - a, c - a).z * 0.5f;
        EXPECT_GE(z, 0.0f);
        area += z;
    }
    EXPECT_FLOAT_EQ(area, 3.0f);
    EXPECT_GT(cap.lines.size(), 6u);  // a diagonal was inserted
}

TEST(RoadCaps, TwoLinesLeavingAVertexTakeTheSharperTurn)
{
    // Two triangles sharing vertex 0: 1 -> 0 continues with 0 -> 2 or 0 -> 3.
    vec3 v[5] = {vec3(0, 0, 0), vec3(-1, 1, 0), vec3(1, 1, 0), vec3(1, -1, 0), vec3(-1, -1, 0)};
    RoadCapLines cap;
    cap.vertices = v;
    cap.normal = vec3(0, 0, 1);
    cap.lines.push_back({1, 0, kRoadLineNone});
    cap.lines.push_back({0, 2, kRoadLineNone});
    cap.lines.push_back({0, 3, kRoadLineNone});
    linkRoadLines(cap);
    // Coming in along (1, -1), going to (1, 1) turns by +90 degrees about +z,
    // going to (1, -1) straight on: the greater angle wins.
    const RoadLine& in = cap.lines[0];
    const vec3 D = v[in.from] - v[in.to];
    const vec3 a = cross(D, cap.normal), c = cross(a, cap.normal);
    float best = -1e7f;
    uint32_t expected = 0;
    for (uint32_t j = 1; j < 3; ++j) {
        const vec3 E = v[cap.lines[j].to] - v[cap.lines[j].from];
        const float angle = seriesAtan2(dot(E, a), dot(E, c));
        if (angle > best) {
            best = angle;
            expected = j;
        }
    }
    EXPECT_EQ(in.next, expected);
    EXPECT_NE(in.next, kRoadLineNone);
}

TEST(RoadCaps, ShortLoopsFanNothing)
{
    RoadCapLines cap;
    const uint32_t loops[] = {5, 6, kRoadLineNone, 7, kRoadLineNone, 1, 2, 3, kRoadLineNone};
    for (uint32_t v : loops) cap.loops.push_back(v);
    fanTriangles(cap);
    ASSERT_EQ(cap.triangles.size(), 3u);
    EXPECT_EQ(cap.triangles[0], 1u);
    EXPECT_EQ(cap.triangles[1], 2u);
    EXPECT_EQ(cap.triangles[2], 3u);
}
