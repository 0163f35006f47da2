// Edge structure, concavity, bisecting edge planes and edge-collapse
// simplification.
#include "amesh_test_util.h"

#include <gtest/gtest.h>

#include <set>

using namespace meshtest;

namespace {

// A square pyramid whose apex is split into two vertices 0.002 apart (4 and
// 5); the two triangles that hold the short edge vanish when it collapses.
void splitApexPyramid(AMESH& m)
{
    const vec3 p[6] = {{-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, {-0.001f, 1, 0}, {0.001f, 1, 0}};
    for (const vec3& v : p) m.wverts.push_back(v);
    m.addQuad(0, 3, 2, 1);
    m.addTriangle(0, 1, 5);
    m.addTriangle(0, 5, 4);
    m.addTriangle(2, 3, 4);
    m.addTriangle(2, 4, 5);
    m.addTriangle(3, 0, 4);
    m.addTriangle(1, 2, 5);
}

// The unit box with one more vertex (8) on the edge from corner 0 to corner 1,
// at the given position; both faces along that edge hold it.
void boxWithEdgeVertex(AMESH& m, const vec3& extra)
{
    AMESH box;
    posedBox(box, vec3(-1, -1, -1), vec3(1, 1, 1));
    m.wverts.assign(box.wverts);
    m.wverts.push_back(extra);
    const uint16_t faces[6][5] = {{2, 3, 7, 6, 0xFFFF}, {3, 1, 5, 7, 0xFFFF}, {0, 8, 1, 3, 2},
                                  {0, 2, 6, 4, 0xFFFF}, {1, 8, 0, 4, 5},    {6, 7, 5, 4, 0xFFFF}};
    for (const auto& f : faces) {
        int n = f[4] == 0xFFFF ? 4 : 5;
        m.polys.push_back((uint16_t)n);
        for (int i = 0; i < n; ++i) m.polys.push_back(f[i]);
    }
}

std::vector<uint32_t> cornerVertices(const AMESH& m)
{
    std::vector<uint32_t> out;
    for (const auto& poly : polygonsOf(m))
        for (uint32_t v : poly) out.push_back(v);
    return out;
}

}  // namespace

TEST(AmeshEdges, ClosedCubeEdgeStructure)
{
    AMESH cube;
    cube.makeBox(vec3(1, 1, 1), Transform());
    cube.buildEdges();
    EXPECT_EQ(cube.faceLength, 30u);
    EXPECT_EQ(cube.edgeCount, 12u);
    EXPECT_EQ(cube.cornerCount, 24u);
    EXPECT_EQ(cube.halfCornerCount, 12u);
    EXPECT_EQ(cube.cornerCount3, 72u);
    EXPECT_EQ(cube.triangleIndexCount, 36u);
    EXPECT_EQ(cube.concave, 0);
    ASSERT_EQ(cube.edges.size(), 24u);
    std::set<std::pair<uint32_t, uint32_t>> distinct;
    for (uint32_t e = 0; e < 24; e += 2) {
        uint32_t a = cube.edges[e], b = cube.edges[e + 1];
        distinct.insert({std::min(a, b), std::max(a, b)});
        // Every edge of a box joins corners that differ in one coordinate.
        vec3 d = cube.verts[a] - cube.verts[b];
        EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1);
    }
    EXPECT_EQ(distinct.size(), 12u);

    // 36 fan corners, then two bridging triangles per edge (72 entries). Each
    // bridge joins the two faces' corners at the same two vertices.
    ASSERT_EQ(cube.edgeFaces.size(), 72u);
    ASSERT_EQ(cube.triangles.size(), 36u + 72u);
    std::vector<uint32_t> vertexOf = cornerVertices(cube);
    for (uint32_t i = 0; i < 72; i += 6) {
        const uint16_t* b = &cube.edgeFaces[i];
        EXPECT_EQ(vertexOf[b[0]], vertexOf[b[2]]);
        EXPECT_EQ(vertexOf[b[1]], vertexOf[b[3]]);
        EXPECT_NE(vertexOf[b[0]], vertexOf[b[1]]);
        EXPECT_EQ(b[4], b[2]);
        EXPECT_EQ(b[5], b[1]);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(cube.triangles[36 + i + (uint32_t)k], b[k]);
    }
}

TEST(AmeshEdges, SurfaceThatIsNotTwoSidedEmptiesTheMesh)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), Transform());
    m.addQuad(2, 3, 7, 6);  // the first face once more
    m.buildEdges();
    EXPECT_TRUE(m.polys.empty());
    EXPECT_TRUE(m.verts.empty());
}

TEST(AmeshEdges, NotchedPrismIsConcave)
{
    // A pentagon with a V-notch, extruded along z.
    AMESH m;
    const float outline[5][2] = {{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}};
    for (float z : {0.0f, 1.0f})
        for (const auto& p : outline) m.verts.push_back(vec3(p[0], p[1], z));
    m.polys.push_back(5);
    for (uint16_t i = 5; i < 10; ++i) m.polys.push_back(i);
    m.polys.push_back(5);
    for (int i = 4; i >= 0; --i) m.polys.push_back((uint16_t)i);
    for (uint16_t i = 0; i < 5; ++i) {
        uint16_t j = (uint16_t)((i + 1) % 5);
        m.addQuad(i, j, (uint16_t)(j + 5), (uint16_t)(i + 5));
    }
    m.update();
    ASSERT_TRUE(isClosed(m));
    m.buildEdges();
    EXPECT_EQ(m.concave, 1);
    EXPECT_EQ(m.edgeCount, 15u);
    m.setPose(Transform());
    EXPECT_FALSE(m.containsPoint(vec3(0.5f, 0.5f, 0.5f)));
}

TEST(AmeshEdges, EdgePlaneBisectsTheTwoFaces)
{
    AMESH cube;
    posedBox(cube, vec3(-1, -1, -1), vec3(1, 1, 1));
    // Corners 0 (1, 1, 1) and 1 (-1, 1, 1): the edge between the +y and +z faces.
    Plane p = cube.edgePlane(0, 1);
    EXPECT_NEAR(p.normal.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.normal.y, -0.70710677f, 1e-6f);
    EXPECT_NEAR(p.normal.z, 0.70710677f, 1e-6f);
    EXPECT_NEAR(p.d, 0.0f, 1e-6f);
    EXPECT_NEAR(p.distance(cube.wverts[1]), 0.0f, 1e-6f);

    AMESH face;
    face.wverts.push_back(vec3(0, 0, 0));
    face.wverts.push_back(vec3(1, 0, 0));
    face.wverts.push_back(vec3(0, 1, 0));
    face.addTriangle(0, 1, 2);
    face.computeWorldPlanes();
    Plane open = face.edgePlane(0, 1);
    EXPECT_EQ(open.normal, vec3());
    EXPECT_EQ(open.d, 0.0f);

    // Two opposite corners are not an edge at all.
    EXPECT_EXIT(cube.edgePlane(0, 7), ::testing::ExitedWithCode(kExitAssertion), "hitcount==2");
}

TEST(AmeshSimplify, BoxAboveItsToleranceIsUnchanged)
{
    AMESH box;
    posedBox(box, vec3(-1, -1, -1), vec3(1, 1, 1));
    AMESH before(box);
    box.simplify(1.5f);
    ASSERT_EQ(box.wverts.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(box.wverts[i], before.wverts[i]);
    ASSERT_EQ(box.polys.size(), before.polys.size());
    for (uint32_t i = 0; i < box.polys.size(); ++i) EXPECT_EQ(box.polys[i], before.polys[i]);
}

TEST(AmeshSimplify, ShortEdgeOnAFlatFaceCollapses)
{
    AMESH m;
    boxWithEdgeVertex(m, vec3(0.999f, 1, 1));
    ASSERT_TRUE(isClosed(m));
    m.simplify(0.01f);
    EXPECT_EQ(m.wverts.size(), 8u);
    EXPECT_EQ(polygonsOf(m).size(), 6u);
    for (const auto& poly : polygonsOf(m)) EXPECT_EQ(poly.size(), 4u);
    EXPECT_TRUE(isClosed(m));
}

TEST(AmeshSimplify, CollapsedTrianglesDisappearAndTheSurfaceStaysClosed)
{
    AMESH m;
    splitApexPyramid(m);
    ASSERT_TRUE(isClosed(m));
    m.simplify(0.01f);
    EXPECT_EQ(m.wverts.size(), 5u);
    EXPECT_EQ(polygonsOf(m).size(), 5u);
    EXPECT_TRUE(isClosed(m));
    bool apex = false;
    for (uint32_t i = 0; i < m.wverts.size(); ++i) apex |= m.wverts[i] == vec3(0, 1, 0);
    EXPECT_TRUE(apex);
    // Still convex: every vertex inside every face.
    m.computeWorldPlanes();
    EXPECT_LE(worstOutside(m.wverts, m.wplanes), 1e-6f);
}

TEST(AmeshSimplify, CollapseThatWouldTiltAFaceIsRefused)
{
    // Edge 0-1 is 0.01 long, but moving vertex 0 to its midpoint turns the
    // small face (0, 2, 3) by about 8 degrees.
    AMESH m;
    const vec3 p[4] = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.05f, 0}, {0, 0, 0.05f}};
    for (const vec3& v : p) m.verts.push_back(v);
    m.makeTetrahedron();
    m.wverts.assign(m.verts);
    m.simplify(0.02f);
    EXPECT_EQ(m.wverts.size(), 4u);
    EXPECT_EQ(polygonsOf(m).size(), 4u);
    EXPECT_TRUE(isClosed(m));
}

TEST(AmeshSimplify, SliversLeftByAClipAlongAnEdgeCollapse)
{
    // A frustum cut from a box by planes that run along two of its edges: the
    // clips left the ends of those edges twice, 4e-7 apart, joined by sliver
    // quads (5 0 1 6 and 6 1 3 7) whose normals are rounding noise. The
    // collapses of the two short sides go through and the slivers vanish.
    AMESH m;
    const vec3 p[10] = {{4, 3.57627869e-07f, -2.99999976f}, {4, 0, -3},
                        {3.49500012f, 0.505000114f, -2.49499989f}, {2, 0, -3},
                        {2.50500011f, 0.505000114f, -2.49499989f}, {4, 1.99999964f, -2.99999976f},
                        {4, 2, -3}, {2, 2, -3},
                        {2.50500011f, 1.49499989f, -2.49499989f}, {3.49499989f, 1.49499989f, -2.49499989f}};
    for (const vec3& v : p) m.wverts.push_back(v);
    const uint16_t polys[] = {4, 5, 0, 1, 6, 4, 6, 1, 3, 7, 4, 8, 4, 2, 9, 4, 0, 5, 9, 2,
                              5, 4, 3, 1, 0, 2, 4, 8, 7, 3, 4, 5, 5, 6, 7, 8, 9};
    for (uint16_t e : polys) m.polys.push_back(e);
    ASSERT_TRUE(isClosed(m));
    m.simplify(0.00173205f);
    EXPECT_EQ(m.wverts.size(), 8u);
    EXPECT_EQ(polygonsOf(m).size(), 6u);
    EXPECT_TRUE(isClosed(m));
    m.verts.assign(m.wverts);
    m.update();
    EXPECT_GE(m.shortestEdge(), 0.5f);
}

TEST(AmeshSimplify, CoincidentVerticesStaySeparate)
{
    AMESH m;
    boxWithEdgeVertex(m, vec3(1, 1, 1));  // exactly on corner 0
    m.simplify(0.5f);
    EXPECT_EQ(m.wverts.size(), 9u);
}

TEST(AmeshSimplify, RanksDecideWhetherAndWhereAnEdgeCollapses)
{
    {
        AMESH m;
        splitApexPyramid(m);
        for (int i = 0; i < 6; ++i) m.auxBytes.push_back(0);
        m.auxBytes[4] = 1;  // ranks 1 and 0: never
        m.simplify(0.01f);
        EXPECT_EQ(m.wverts.size(), 6u);
        EXPECT_EQ(polygonsOf(m).size(), 7u);
    }
    {
        AMESH m;
        splitApexPyramid(m);
        for (int i = 0; i < 6; ++i) m.auxBytes.push_back(0);
        m.auxBytes[4] = (uint8_t)-1;  // ranks -1 and 1: onto the rank-1 vertex
        m.auxBytes[5] = 1;
        m.simplify(0.01f);
        ASSERT_EQ(m.wverts.size(), 5u);
        ASSERT_EQ(m.auxBytes.size(), 5u);
        int found = -1;
        for (uint32_t i = 0; i < 5; ++i)
            if (m.wverts[i] == vec3(0.001f, 1, 0)) found = (int)i;
        ASSERT_GE(found, 0);
        EXPECT_EQ((int8_t)m.auxBytes[(uint32_t)found], 1);
        EXPECT_TRUE(isClosed(m));
    }
}
