#include "terrain/hashquery.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <vector>

namespace {

std::vector<uint32_t> results(const hashspace& g)
{
    std::vector<uint32_t> out(g.marks.begin(), g.marks.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(SegmentTriangle, CrossingsAndTheCasesThatDoNotCount)
{
    const vec3 p0(0, 0, 0), p1(4, 0, 0), p2(0, 4, 0);
    struct Case {
        const char* what;
        vec3 a, b;
        float t;
    };
    const Case cases[] = {
        {"through the inside", {1, 1, -1}, {1, 1, 3}, 0.25f},
        {"reverse direction", {1, 1, 3}, {1, 1, -1}, 0.75f},
        {"outside the triangle", {3, 3, -1}, {3, 3, 1}, 0.0f},
        {"both ends on one side", {1, 1, 1}, {1, 1, 2}, 0.0f},
        {"in the plane", {1, 1, 0}, {2, 1, 0}, 0.0f},
        {"ending on a corner", {0, 0, -1}, {0, 0, 0}, 0.0f},
        {"through a corner", {0, 0, -1}, {0, 0, 1}, 0.0f},
        {"through an edge", {2, 0, -1}, {2, 0, 1}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segmentTriangleHit(&p0, &p1, &p2, c.a, c.b), c.t) << c.what;
        // The winding of the triangle does not matter.
        EXPECT_EQ(segmentTriangleHit(&p0, &p2, &p1, c.a, c.b), c.t) << c.what;
    }
}

TEST(HashGridBox, InsertQueryAndInsertQuery)
{
    hashspace g;
    const int32_t dims[3] = {16, 16, 1};
    ASSERT_TRUE(g.init(dims, 1.0f));
    const int32_t a0[3] = {0, 0, 0}, a1[3] = {3, 1, 0};
    const int32_t b0[3] = {2, 1, 0}, b1[3] = {2, 1, 0};
    const int32_t far0[3] = {10, 10, 0}, far1[3] = {12, 12, 0};
    EXPECT_EQ(hashspaceBox(g, a0, a1, 100, HASH_INSERT), 0u);
    EXPECT_EQ(hashspaceBox(g, b0, b1, 200, HASH_INSERT), 1u);
    EXPECT_EQ(hashspaceBox(g, far0, far1, 300, HASH_INSERT), 2u);
    EXPECT_EQ(g.entries.size(), 8u + 1u + 9u);

    // A box over several cells of item 100 reports it once.
    const int32_t q0[3] = {0, 0, 0}, q1[3] = {5, 5, 0};
    EXPECT_EQ(hashspaceBox(g, q0, q1, 0xFFFFFFFFu, HASH_QUERY), 2u);
    EXPECT_EQ(results(g), (std::vector<uint32_t>{100, 200}));
    // A one-cell query.
    EXPECT_EQ(hashspaceBox(g, b0, b1, 0xFFFFFFFFu, HASH_QUERY), 2u);
    const int32_t c0[3] = {11, 12, 0};
    EXPECT_EQ(hashspaceBox(g, c0, c0, 0xFFFFFFFFu, HASH_QUERY), 1u);
    EXPECT_EQ(results(g), (std::vector<uint32_t>{300}));
    const int32_t empty0[3] = {7, 7, 0};
    EXPECT_EQ(hashspaceBox(g, empty0, empty0, 0xFFFFFFFFu, HASH_QUERY), 0u);

    // Insert and query: reports the others, never itself, and is found by the
    // next query.
    EXPECT_EQ(hashspaceBox(g, a0, a1, 400, HASH_INSERT_QUERY), 2u);
    EXPECT_EQ(results(g), (std::vector<uint32_t>{100, 200}));
    EXPECT_EQ(hashspaceBox(g, b0, b1, 0xFFFFFFFFu, HASH_QUERY), 3u);
    EXPECT_EQ(results(g), (std::vector<uint32_t>{100, 200, 400}));

    EXPECT_EQ(hashspaceBox(g, a0, a1, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(hashspaceBox(g, a0, a1, 1, 4), 0xFFFFFFFFu);
}

TEST(HashGridBox, TriangleHitsMeshFindsCrossingsOnly)
{
    // A mesh of two triangles in the plane z = 2; ids are polygon offsets.
    AMESH mesh;
    const vec3 v[4] = {{0, 0, 2}, {4, 0, 2}, {0, 4, 2}, {4, 4, 2}};
    for (const vec3& p : v) mesh.verts.push_back(p);
    mesh.addTriangle(0, 1, 2);
    mesh.addTriangle(1, 3, 2);
    mesh.update();
    mesh.setPose(Transform());
    hashspace g;
    const int32_t dims[3] = {8, 8, 8};
    ASSERT_TRUE(g.init(dims, 1.0f));
    for (uint32_t offset : {0u, 4u}) {
        const vec3& a = mesh.wverts[mesh.polys[offset + 1]];
        const vec3& b = mesh.wverts[mesh.polys[offset + 2]];
        const vec3& c = mesh.wverts[mesh.polys[offset + 3]];
        hashspaceTriangle(g, a, b, c, offset, HASH_INSERT);
    }
    // Piercing the first triangle.
    EXPECT_TRUE(triangleHitsMesh(g, mesh, vec3(1, 1, 0), vec3(1, 1, 4), vec3(1.5f, 0.5f, 3)));
    // Lying beside the mesh in its box but not crossing it.
    EXPECT_FALSE(triangleHitsMesh(g, mesh, vec3(1, 1, 2.5f), vec3(2, 1, 3), vec3(1, 2, 3)));
    // Sharing an edge with the mesh, folded down: no crossing.
    EXPECT_FALSE(triangleHitsMesh(g, mesh, vec3(0, 0, 2), vec3(4, 0, 2), vec3(2, 0, 0)));
    // Coplanar overlap does not count.
    EXPECT_FALSE(triangleHitsMesh(g, mesh, vec3(1, 1, 2), vec3(2, 1, 2), vec3(1, 2, 2)));
}

TEST(HashGridBox, TriangleHitsMeshFindsAMeshEdgeThroughTheTriangle)
{
    // A standing triangle in the plane x = 2 whose own edges meet the plane of
    // the mesh triangle only outside it, while the mesh's edges pierce it.
    AMESH mesh;
    for (const vec3& p : {vec3(0, 0, 2), vec3(4, 0, 2), vec3(0, 4, 2)}) mesh.verts.push_back(p);
    mesh.addTriangle(0, 1, 2);
    mesh.update();
    mesh.setPose(Transform());
    hashspace g;
    const int32_t dims[3] = {8, 8, 8};
    ASSERT_TRUE(g.init(dims, 1.0f));
    hashspaceTriangle(g, mesh.wverts[0], mesh.wverts[1], mesh.wverts[2], 0, HASH_INSERT);

    const vec3 t0(2, -1, 0), t1(2, -1, 4), t2(2, 6, 2.5f);
    const vec3* m[3] = {&mesh.wverts[0], &mesh.wverts[1], &mesh.wverts[2]};
    EXPECT_EQ(segmentTriangleHit(m[0], m[1], m[2], t0, t1), 0.0f);
    EXPECT_EQ(segmentTriangleHit(m[0], m[1], m[2], t1, t2), 0.0f);
    EXPECT_EQ(segmentTriangleHit(m[0], m[1], m[2], t2, t0), 0.0f);
    EXPECT_NE(segmentTriangleHit(&t0, &t1, &t2, *m[0], *m[1]), 0.0f);
    EXPECT_TRUE(triangleHitsMesh(g, mesh, t0, t1, t2));
}

TEST(HashGridBox, HugeTrianglesVisitAtMostTheGridsCells)
{
    // The road builder's grid: 256 x 2 x 256 cells. A triangle spanning 1e9 m
    // is cut to the grid's size on each axis, so insert and query end and the
    // item is registered in at most 256 x 2 x 256 cells.
    hashspace g;
    const int32_t dims[3] = {256, 2, 256};
    ASSERT_TRUE(g.init(dims, 2.0f));
    struct Case {
        vec3 a, b, c;
        uint32_t minEntries, maxEntries;
    } cases[] = {
        {vec3(-1e9f, 0, -1e9f), vec3(1e9f, 3, 0), vec3(0, 1, 1e9f), 1u, 256u * 2u * 256u},
        {vec3(0, -1e30f, 0), vec3(1, 1e30f, 1), vec3(0, 0, 1), 1u, 1u * 2u * 1u},
        // Out-of-range bounds convert to INT32_MIN: an empty or one-cell box.
        {vec3(NAN, 0, 0), vec3(1, 1, 1), vec3(INFINITY, 0, 1), 0u, 1u},
    };
    for (const Case& c : cases) {
        g.clear();
        hashspaceTriangle(g, c.a, c.b, c.c, 7, HASH_INSERT);
        EXPECT_LE(g.entries.size(), c.maxEntries);
        EXPECT_GE(g.entries.size(), c.minEntries);
        EXPECT_EQ(hashspaceTriangle(g, c.a, c.b, c.c, 0xFFFFFFFFu, HASH_QUERY), c.minEntries ? 1u : 0u);
    }
}
