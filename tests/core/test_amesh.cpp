// Mesh record, life cycle and builders.
#include "amesh_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace meshtest;

// Builds small meshes by hand or through the AMESH builders and compares them with results that
// can be worked out on paper. Local geometry sits in verts and planes, and setPose derives the
// world copies wverts and wplanes from it. The polygon list is flat: a corner count, then that
// many vertex indices, so sizes and offsets below count entries and not polygons. Builder results
// are mostly judged by two shared checks, isClosed for the topology and winding and worstOutside
// for convexity with outward planes. Each test makes its own meshes, so they can run in any order.
TEST(AmeshRecord, NewMeshStartsEmptyWithItsDefaults)
{
    AMESH m;
    EXPECT_TRUE(m.verts.empty());
    EXPECT_TRUE(m.wverts.empty());
    EXPECT_TRUE(m.polys.empty());
    EXPECT_TRUE(m.planes.empty());
    EXPECT_EQ(m.density, 1.0f);
    EXPECT_EQ(m.meshScale, vec3(1, 1, 1));
    EXPECT_EQ(m.id, -1);
    EXPECT_EQ(m.materialOverride, -1);
    EXPECT_EQ(m.staticRegion.stamp, 0xFFFFFFFFu);
    // A new pose has zero axes, not the identity, so it maps every point to its position until
    // setPose gives it real axes.
    EXPECT_EQ(m.pose.x, vec3());
    EXPECT_EQ(m.pose.y, vec3());
    EXPECT_EQ(m.pose.z, vec3());
    EXPECT_EQ(m.pose.pos, vec3());
    EXPECT_EQ(m.terrainPatch.x1, -1);
    EXPECT_EQ(m.terrainPatch.y1, -1);
    EXPECT_TRUE(m.terrainPatch.cells.empty());
}

TEST(AmeshRecord, CopyIsDeepAndEqual)
{
    AMESH a;
    a.makeBox(vec3(1, 2, 3), translation(1, 0, 0));
    a.setPose(translation(0, 5, 0));
    a.auxBytes.push_back(7);
    a.auxWords.push_back(99);
    a.auxPoints.push_back(vec3(1, 2, 3));
    a.auxValue = 1234;
    a.id = 17;
    a.staticRegion.hits.push_back(SapRegionHit{});
    // The bounds are inclusive: 0..1 in both directions is 2 x 2, the four cells checked on the
    // copy.
    a.terrainPatch.update(0, 0, 1, 1);

    AMESH b(a);
    ASSERT_EQ(b.verts.size(), a.verts.size());
    for (uint32_t i = 0; i < a.verts.size(); ++i) EXPECT_EQ(b.verts[i], a.verts[i]);
    for (uint32_t i = 0; i < a.polys.size(); ++i) EXPECT_EQ(b.polys[i], a.polys[i]);
    EXPECT_EQ(b.wverts[3], a.wverts[3]);
    EXPECT_EQ(b.wplanes.size(), a.wplanes.size());
    EXPECT_EQ(b.auxBytes[0], 7);
    EXPECT_EQ(b.auxWords[0], 99u);
    EXPECT_EQ(b.auxValue, 1234u);
    EXPECT_EQ(b.id, 17);
    EXPECT_EQ(b.pose.pos, vec3(0, 5, 0));
    EXPECT_EQ(b.staticRegion.hits.size(), 1u);
    EXPECT_EQ(b.terrainPatch.cells.size(), 4u);

    // No shared storage: editing the copy leaves the source alone.
    EXPECT_NE(b.verts.first, a.verts.first);
    EXPECT_NE(b.terrainPatch.cells.first, a.terrainPatch.cells.first);
    b.verts[0] = vec3(100, 100, 100);
    // The first entry is the corner count of the first quad, so the source must still hold 4
    // there.
    b.polys[0] = 9;
    EXPECT_NE(a.verts[0], vec3(100, 100, 100));
    EXPECT_EQ(a.polys[0], 4);

    AMESH c;
    // The target already holds a level 0 sphere with 6 vertices and 32 polygon entries. The box
    // has 8 and 30, so the assignment has to grow one list and shrink the other.
    c.makeSphere(0);
    c = a;
    EXPECT_EQ(c.verts.size(), 8u);
    EXPECT_EQ(c.polys.size(), a.polys.size());
}

TEST(AmeshRecord, ResetEmptiesListsButKeepsStorageAndOwnedExtras)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), Transform());
    m.setPose(Transform());
    m.auxBytes.push_back(1);
    m.auxValue = 5;
    // Read before the reset, to show that the lists are emptied without giving their memory back.
    uint32_t capacity = m.verts.capacity();
    m.reset();
    EXPECT_TRUE(m.verts.empty());
    EXPECT_TRUE(m.wverts.empty());
    EXPECT_TRUE(m.polys.empty());
    EXPECT_EQ(m.verts.capacity(), capacity);
    EXPECT_EQ(m.auxBytes.size(), 1u);
    EXPECT_EQ(m.auxValue, 5u);
    // The pose returns to the zero axes of a new mesh, so a reset mesh needs setPose again before
    // its world geometry is used.
    EXPECT_EQ(m.pose.x, vec3());
}

TEST(AmeshRecord, UpdateOfEmptyMeshGivesZeroBoxAndNoPlanes)
{
    AMESH m;
    m.update();
    EXPECT_EQ(m.boxMin, vec3());
    EXPECT_EQ(m.boxMax, vec3());
    EXPECT_TRUE(m.planes.empty());
}

TEST(AmeshRecord, TrianglePlaneAndBox)
{
    AMESH m;
    m.verts.push_back(vec3(0, 0, 0));
    m.verts.push_back(vec3(1, 0, 0));
    m.verts.push_back(vec3(0, 1, 0));
    m.addTriangle(0, 1, 2);
    m.update();
    ASSERT_EQ(m.planes.size(), 1u);
    // Corners running counter-clockwise seen from +z give a +z normal: (1,0,0) x (0,1,0) =
    // (0,0,1).
    EXPECT_EQ(m.planes[0].normal, vec3(0, 0, 1));
    EXPECT_EQ(m.planes[0].d, 0.0f);
    EXPECT_EQ(m.boxMin, vec3(0, 0, 0));
    EXPECT_EQ(m.boxMax, vec3(1, 1, 0));
}

TEST(AmeshRecord, SetPoseMovesVerticesAndPlanes)
{
    AMESH m;
    m.makeBox(vec3(1, 2, 3), Transform());
    m.setPose(translation(1, 2, 3));
    for (uint32_t i = 0; i < m.verts.size(); ++i) EXPECT_EQ(m.wverts[i], m.verts[i] + vec3(1, 2, 3));
    for (uint32_t k = 0; k < m.planes.size(); ++k) {
        EXPECT_EQ(m.wplanes[k].normal, m.planes[k].normal);
        // A plane holds the points with dot(normal, p) = d, so a move by t adds dot(normal, t).
        // For the +y face d goes from 2 to 2 + 2 = 4, for the -y face from 2 to 2 - 2 = 0.
        EXPECT_FLOAT_EQ(m.wplanes[k].d, m.planes[k].d + dot(m.planes[k].normal, vec3(1, 2, 3)));
    }
    EXPECT_EQ(m.wcentre, vec3(1, 2, 3));

    // A quarter turn about y: local +x goes to world -z.
    Transform turn;
    turn.x = vec3(0, 0, -1);
    turn.z = vec3(1, 0, 0);
    turn.pos = vec3(0, 10, 0);
    // The second pose starts again from the local vertices. The earlier translation must not add
    // up, or the world box below would not be centred on (0, 10, 0).
    m.setPose(turn);
    EXPECT_EQ(m.poseY, turn.y);
    EXPECT_EQ(m.poseZ, turn.z);
    EXPECT_LE(worstOutside(m.wverts, m.wplanes), 1e-5f);
    // Guards the loop: without it the test would pass even if no plane had the +x normal.
    bool found = false;
    for (uint32_t k = 0; k < m.planes.size(); ++k)
        if (m.planes[k].normal == vec3(1, 0, 0)) {
            EXPECT_NEAR(m.wplanes[k].normal.z, -1.0f, 1e-6f);
            // The turned normal is (0,0,-1), at right angles to the move along y, so d stays 1.
            EXPECT_NEAR(m.wplanes[k].d, 1.0f, 1e-6f);
            found = true;
        }
    EXPECT_TRUE(found);
    m.updateWorldBox();
    // The turn swaps the half sizes along x and z: 0 +- 3, 10 +- 2 and 0 +- 1.
    EXPECT_EQ(m.wboxMin, vec3(-3, 8, -1));
    EXPECT_EQ(m.wboxMax, vec3(3, 12, 1));
}

TEST(AmeshRecord, WorldToLocalUndoesThePose)
{
    AMESH m;
    m.makeBox(vec3(1, 2, 3), Transform());
    Transform turn;
    turn.x = vec3(0, 1, 0);
    turn.y = vec3(-1, 0, 0);
    turn.pos = vec3(4, 5, 6);
    m.setPose(turn);
    AMESH back;
    // Only the world vertices are handed over, so the local ones can come from nowhere but the
    // inverse of the pose. Corner (1,2,3) goes to (-2,1,3) + (4,5,6) = (2,6,9), and back by
    // subtracting the position and projecting on each axis.
    back.wverts.assign(m.wverts);
    back.worldToLocal(turn);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_NEAR(back.verts[i].x, m.verts[i].x, 1e-6f);
        EXPECT_NEAR(back.verts[i].y, m.verts[i].y, 1e-6f);
        EXPECT_NEAR(back.verts[i].z, m.verts[i].z, 1e-6f);
    }
}

TEST(AmeshRecord, PolygonIndexAndStart)
{
    AMESH m;
    m.verts.push_back(vec3(0, 0, 0));
    m.verts.push_back(vec3(1, 0, 0));
    m.verts.push_back(vec3(0, 1, 0));
    m.verts.push_back(vec3(1, 1, 0));
    m.addTriangle(0, 1, 2);
    m.addQuad(0, 1, 3, 2);
    EXPECT_EQ(m.polygonStart(0), 0);
    // A negative index is clamped to the start of the list.
    EXPECT_EQ(m.polygonStart(-3), 0);
    EXPECT_EQ(m.polygonStart(1), 4);
    // The triangle takes 4 entries and the quad 5. An index equal to the polygon count is still
    // allowed and gives the end of the list, 4 + 5 = 9; one further ends the process with the
    // assertion code.
    EXPECT_EQ(m.polygonStart(2), 9);
    m.indexPolygons();
    ASSERT_EQ(m.polyOffsets.size(), 2u);
    EXPECT_EQ(m.polyOffsets[0], 0);
    EXPECT_EQ(m.polyOffsets[1], 4);
    EXPECT_EXIT(m.polygonStart(3), ::testing::ExitedWithCode(kExitAssertion), "index<last");
}

TEST(AmeshRecord, RadiusIsTheFarthestVertexFromTheCentre)
{
    AMESH m;
    m.makeBox(vec3(1, 2, 2), Transform());
    m.computeRadius();
    // Half sizes 1, 2, 2 put each corner at sqrt(1 + 4 + 4) = 3.
    EXPECT_NEAR(m.radius, 3.0f, 1e-6f);
    // One call releases both the edge and the triangle lists.
    m.freeEdges();
    EXPECT_EQ(m.edges.first, nullptr);
    EXPECT_EQ(m.triangles.first, nullptr);
}

// --- builders ---------------------------------------------------------------

TEST(AmeshBuild, BoxHasOutwardFacesAndItsExtents)
{
    AMESH m;
    m.makeBox(vec3(1, 2, 3), Transform());
    EXPECT_EQ(m.verts.size(), 8u);
    // Six quads of five entries each, the count and four corners.
    EXPECT_EQ(m.polys.size(), 30u);
    EXPECT_EQ(m.boxMin, vec3(-1, -2, -3));
    EXPECT_EQ(m.boxMax, vec3(1, 2, 3));
    EXPECT_EQ(m.centre, vec3());
    EXPECT_EQ(m.sphereFlag, 0);
    EXPECT_TRUE(isClosed(m));
    // A face wound inwards would have the opposite corners at a positive distance, so this checks
    // the winding as well as the convexity.
    EXPECT_LE(worstOutside(m.verts, m.planes), 0.0f);
    // Each face normal is an axis, pointing away from the box centre.
    for (uint32_t k = 0; k < m.planes.size(); ++k) {
        const Plane& p = m.planes[k];
        EXPECT_FLOAT_EQ(dot(p.normal, p.normal), 1.0f);
        EXPECT_GT(p.d, 0.0f);
    }

    // A quarter turn about z swaps the half sizes 1 and 2, giving 5 +- 2, 6 +- 1 and 7 +- 3. The
    // box built earlier in the same mesh is replaced.
    Transform t;
    t.x = vec3(0, 1, 0);
    t.y = vec3(-1, 0, 0);
    t.pos = vec3(5, 6, 7);
    m.makeBox(vec3(1, 2, 3), t);
    EXPECT_EQ(m.centre, vec3(5, 6, 7));
    EXPECT_EQ(m.boxMin, vec3(3, 5, 4));
    EXPECT_EQ(m.boxMax, vec3(7, 7, 10));
    EXPECT_LE(worstOutside(m.verts, m.planes), 1e-6f);
}

TEST(AmeshBuild, CylinderIsAClosedConvexFrustum)
{
    AMESH m;
    m.makeCylinder(vec3(0, 0, 0), 1.0f, vec3(0, 2, 0), 0.5f, 32);
    EXPECT_EQ(m.verts.size(), 64u);
    auto polys = polygonsOf(m);
    // 32 side quads come first, then the two caps at indices 32 and 33; the plane checks below
    // rely on that order.
    ASSERT_EQ(polys.size(), 34u);
    EXPECT_EQ(polys[32].size(), 32u);
    EXPECT_EQ(polys[33].size(), 32u);
    EXPECT_TRUE(isClosed(m));
    EXPECT_LE(worstOutside(m.verts, m.planes), 1e-5f);
    // Even vertices ring a (radius 1), odd ones ring b (radius 0.5).
    for (uint32_t i = 0; i < 64; ++i) {
        const vec3& v = m.verts[i];
        float r = std::sqrt(v.x * v.x + v.z * v.z);
        EXPECT_NEAR(r, (i & 1) ? 0.5f : 1.0f, 1e-5f);
        EXPECT_EQ(v.y, (i & 1) ? 2.0f : 0.0f);
    }
    // The cap at b faces along the axis, the cap at a against it.
    EXPECT_NEAR(m.planes[32].normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(m.planes[33].normal.y, -1.0f, 1e-6f);

    // Two segments enclose no volume. The mesh is emptied here, whereas a refused sphere leaves
    // its mesh untouched.
    m.makeCylinder(vec3(0, 0, 0), 1.0f, vec3(0, 2, 0), 1.0f, 2);
    EXPECT_TRUE(m.verts.empty());
    EXPECT_TRUE(m.polys.empty());
}

TEST(AmeshBuild, SphereLevelsHaveTheirCountsAndRadius)
{
    // Each level splits every triangle into four: 8 * 4^level triangles and 4^(level + 1) + 2
    // vertices, so level 2 has 128 and 66. The expected radius is 1 + 1 / 2^(level + 2), which is
    // 1.0625 there.
    struct Case {
        int level;
        uint32_t vertices;
        uint32_t triangles;
        float radius;
    } cases[] = {{0, 6, 8, 1.25f}, {1, 18, 32, 1.125f}, {2, 66, 128, 1.0625f}, {4, 1026, 2048, 1.015625f}};
    for (const Case& c : cases) {
        AMESH m;
        ASSERT_TRUE(m.makeSphere(c.level));
        EXPECT_EQ(m.verts.size(), c.vertices) << c.level;
        EXPECT_EQ(m.polys.size(), c.triangles * 4) << c.level;
        EXPECT_EQ(m.sphereFlag, 1);
        EXPECT_TRUE(isClosed(m)) << c.level;
        EXPECT_LE(worstOutside(m.verts, m.planes), 1e-5f) << c.level;
        for (uint32_t i = 0; i < m.verts.size(); ++i) EXPECT_NEAR(m.verts[i].len(), c.radius, 2e-6f);
    }
}

TEST(AmeshBuild, SphereBeyondTheScratchAreaIsRefused)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), Transform());
    // Level 5 would need 4098 vertices and 8192 triangles; level 4, with 1026 and 2048, is still
    // accepted.
    EXPECT_FALSE(m.makeSphere(5));
    EXPECT_FALSE(m.makeSphere(12));
    // The mesh is left as it was.
    EXPECT_EQ(m.verts.size(), 8u);
    EXPECT_EQ(m.polys.size(), 30u);
    EXPECT_EQ(m.sphereFlag, 0);
}

TEST(AmeshBuild, TetrahedronFacesPointOutOfTheSolidInEitherOrder)
{
    // The second set swaps two corners, which flips the sign of the volume, so a fixed winding
    // would turn one of the two solids inside out.
    const vec3 corners[2][4] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    for (const auto& set : corners) {
        AMESH m;
        for (const vec3& p : set) m.verts.push_back(p);
        m.makeTetrahedron();
        // makeTetrahedron is followed by update, which computes the planes that worstOutside
        // reads.
        m.update();
        EXPECT_EQ(m.polys.size(), 16u);
        EXPECT_TRUE(isClosed(m));
        EXPECT_LE(worstOutside(m.verts, m.planes), 0.0f);
        vec3 c;
        // Base area 1/2 times height 1 over 3. The positive sign also confirms the outward
        // winding.
        EXPECT_NEAR(m.computeVolume(c, m.verts), 1.0f / 6.0f, 1e-7f);
    }
}

TEST(AmeshBuild, TriangleWithRepeatedCornerIsNotAdded)
{
    AMESH m;
    // The three calls repeat an index in each possible pair of positions. No vertices are needed,
    // since the test is on the indices alone.
    m.addTriangle(1, 1, 2);
    m.addTriangle(1, 2, 2);
    m.addTriangle(2, 1, 2);
    EXPECT_TRUE(m.polys.empty());
}

TEST(AmeshBuild, MirrorTwiceRestoresAndOnceKeepsFacesOutward)
{
    AMESH m;
    m.makeBox(vec3(1, 2, 3), translation(2, 0, 0));
    AMESH original(m);
    m.mirrorX(0.0f);
    EXPECT_EQ(m.boxMin.x, -3.0f);
    EXPECT_EQ(m.boxMax.x, -1.0f);
    EXPECT_TRUE(isClosed(m));
    EXPECT_LE(worstOutside(m.verts, m.planes), 0.0f);
    vec3 c;
    // 2 * 4 * 6 = 48. Mirroring alone would make the volume negative, so the positive value shows
    // that the corner order was reversed too.
    EXPECT_FLOAT_EQ(m.computeVolume(c, m.verts), 48.0f);
    m.mirrorX(0.0f);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.verts[i], original.verts[i]);
    // The reversal undoes itself, so even the starting corner of each polygon comes back.
    for (uint32_t i = 0; i < m.polys.size(); ++i) EXPECT_EQ(m.polys[i], original.polys[i]);

    AMESH empty;
    empty.mirrorX(1.0f);
    EXPECT_TRUE(empty.verts.empty());
}

TEST(AmeshBuild, AppendShiftsIndicesAndMarksTakenOverFaces)
{
    AMESH box;
    box.makeBox(vec3(1, 1, 1), Transform());
    AMESH tet;
    tet.verts.push_back(vec3(0, 0, 0));
    tet.verts.push_back(vec3(1, 0, 0));
    tet.verts.push_back(vec3(0, 1, 0));
    tet.verts.push_back(vec3(0, 0, 1));
    tet.makeTetrahedron();
    // The first two triangles are faces proper; the rest keep their sign.
    tet.faceLength = 8;
    uint32_t before = box.polys.size();
    box.appendMesh(tet);
    EXPECT_EQ(box.verts.size(), 12u);
    ASSERT_EQ(box.polys.size(), before + 16);
    for (uint32_t p = 0; p < 4; ++p) {
        // Entries are stored unsigned, so a negative count shows up only after the cast to
        // int16_t.
        int16_t count = (int16_t)box.polys[before + p * 4];
        EXPECT_EQ(count, p < 2 ? -3 : 3);
        for (uint32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(box.polys[before + p * 4 + j], tet.polys[p * 4 + j] + 8);
    }

    AMESH world;
    world.makeBox(vec3(1, 1, 1), Transform());
    world.setPose(translation(0, 3, 0));
    AMESH target;
    target.wverts.push_back(vec3(9, 9, 9));
    // With the limit at the end of the list every quad is taken over with a negative count, hence
    // the -4 below.
    world.faceLength = world.polys.size();
    target.appendWorldMesh(world);
    EXPECT_EQ(target.wverts.size(), 9u);
    EXPECT_EQ(target.wverts[1], world.wverts[0]);
    EXPECT_EQ((int16_t)target.polys[0], -4);
    EXPECT_EQ(target.polys[1], world.polys[1] + 1);
}

TEST(AmeshBuild, TranslateMovesGeometryAndRejectsNonFiniteSteps)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), Transform());
    m.translate(vec3(1, 2, 3));
    m.translate(vec3(1, 0, 0));
    // offset adds up the steps, (1,2,3) + (1,0,0), while the vertices and planes move along with
    // it.
    EXPECT_EQ(m.offset, vec3(2, 2, 3));
    EXPECT_EQ(m.centre, vec3(2, 2, 3));
    EXPECT_EQ(m.verts[0], vec3(3, 3, 4));
    EXPECT_LE(worstOutside(m.verts, m.planes), 0.0f);
    // The exit check runs the call in a child process, so m here is not affected.
    EXPECT_EXIT(m.translate(vec3(0, NAN, 0)), ::testing::ExitedWithCode(kExitAssertion), "");
}

TEST(AmeshBuild, ScaleStretchesVerticesButNotTheCentre)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), translation(1, 0, 0));
    m.scale(vec3(2, 3, 4));
    // Scaling is about the origin, not the centre: x from 0..2 becomes 0..4. The stored centre
    // stays at 1 although the middle of the box is now 2, and meshScale does not record the
    // factor.
    EXPECT_EQ(m.boxMin, vec3(0, -3, -4));
    EXPECT_EQ(m.boxMax, vec3(4, 3, 4));
    EXPECT_EQ(m.centre, vec3(1, 0, 0));
    EXPECT_EQ(m.meshScale, vec3(1, 1, 1));
}

TEST(AmeshBuild, SlideVerticesAlongTheirEdgesOntoAPlane)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), Transform());
    // The four top corners (y = +1: corners 0, 1, 4, 5) slide down their
    // vertical edges onto y = 0.5; the top edges join listed vertices only.
    const int16_t top[] = {4, 0, 1, 4, 5};
    m.slideVerticesToPlane(plane(0, 1, 0, 0.5f), top);
    for (uint32_t i = 0; i < 8; ++i) {
        bool listed = i == 0 || i == 1 || i == 4 || i == 5;
        EXPECT_NEAR(m.verts[i].y, listed ? 0.5f : -1.0f, 1e-6f) << i;
    }
    EXPECT_NEAR(m.boxMax.y, 0.5f, 1e-6f);
    EXPECT_LE(worstOutside(m.verts, m.planes), 1e-6f);
}

TEST(AmeshBuild, SlideLeavesVerticesOfEdgesParallelToThePlane)
{
    AMESH m;
    m.makeBox(vec3(1, 1, 1), Transform());
    // One top corner: its two top edges run parallel to y = 0.5 and must not
    // move it (they never reach the plane); its vertical edge does.
    const int16_t one[] = {1, 0};
    m.slideVerticesToPlane(plane(0, 1, 0, 0.5f), one);
    EXPECT_EQ(m.verts[0].x, 1.0f);
    EXPECT_NEAR(m.verts[0].y, 0.5f, 1e-6f);
    EXPECT_EQ(m.verts[0].z, 1.0f);
    for (uint32_t i = 0; i < 8; ++i) {
        // An edge parallel to the plane would mean dividing by zero; an infinity or NaN in a
        // vertex would show here, one in a plane in the loop below.
        EXPECT_TRUE(std::isfinite(m.verts[i].x) && std::isfinite(m.verts[i].y) && std::isfinite(m.verts[i].z));
    }
    for (uint32_t k = 0; k < m.planes.size(); ++k) EXPECT_TRUE(std::isfinite(m.planes[k].d));

    // A plane that no listed edge can reach: nothing moves.
    AMESH flat;
    flat.makeBox(vec3(1, 1, 1), Transform());
    // With all eight corners listed, no edge has an unlisted end. The edges along x do cross x =
    // 0, yet their corners must stay put.
    const int16_t all[] = {8, 0, 1, 2, 3, 4, 5, 6, 7};
    flat.slideVerticesToPlane(plane(1, 0, 0, 0.0f), all);
    AMESH fresh;
    fresh.makeBox(vec3(1, 1, 1), Transform());
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(flat.verts[i], fresh.verts[i]);
}
