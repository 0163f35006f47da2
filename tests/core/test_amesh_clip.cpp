// Plane clipping: cuts, caps, whole-mesh cases, refusals, mesh-by-mesh clips
// and the in-place cut.
#include "amesh_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace meshtest;

namespace {

void unitBox(AMESH& m)
{
    posedBox(m, vec3(-1, -1, -1), vec3(1, 1, 1));
    m.faceLength = m.polys.size();
}

int countPolygons(const AMESH& m, int count)
{
    int n = 0;
    uint32_t at = 0;
    while (at < m.polys.size()) {
        int32_t c = (int16_t)m.polys[at];
        if (c == count) ++n;
        at += (uint32_t)(c < 0 ? -c : c) + 1;
    }
    return n;
}

// A zero-thickness quad seen from both sides: every cut crosses the same two
// edges twice, so its cap outline has only two corners.
void pillow(AMESH& m)
{
    m.wverts.push_back(vec3(-1, -1, 0));
    m.wverts.push_back(vec3(1, -1, 0));
    m.wverts.push_back(vec3(1, 1, 0));
    m.wverts.push_back(vec3(-1, 1, 0));
    m.verts.assign(m.wverts);
    m.addQuad(0, 1, 2, 3);
    m.addQuad(3, 2, 1, 0);
}

}  // namespace

TEST(AmeshClip, BoxCutThroughItsMiddleIsClosedByOneCap)
{
    AMESH box;
    unitBox(box);
    box.materiali = 5;
    for (float sign : {-1.0f, 1.0f}) {
        AMESH out;
        float r = clipMeshByPlane(out, box, plane(0, 1, 0, 0), sign, false);
        EXPECT_EQ(r, 1.0f);
        EXPECT_EQ(out.minCutDistance, 1.0f);
        EXPECT_EQ(out.wverts.size(), 8u);  // 4 kept, one new vertex per crossed edge
        EXPECT_EQ(countPolygons(out, 4), sign < 0 ? 5 : 6);
        EXPECT_EQ(countPolygons(out, -4), sign < 0 ? 1 : 0);
        EXPECT_EQ(out.faceLength, 25u);  // the faces before the cap
        EXPECT_EQ(out.materiali, 5);
        EXPECT_TRUE(isClosed(out));
        for (uint32_t i = 0; i < out.wverts.size(); ++i) EXPECT_LE(out.wverts[i].y, 0.0f);
        vec3 c;
        EXPECT_FLOAT_EQ(worldVolume(out, &c), 4.0f);
        EXPECT_NEAR(c.y, -0.5f, 1e-6f);
        if (sign < 0) {
            // Cap faces count against the area vector: twice the other faces' sum.
            EXPECT_NEAR(out.areaSum.y, -16.0f, 1e-5f);
            EXPECT_NEAR(out.areaSum.x, 0.0f, 1e-5f);
        }
    }
}

TEST(AmeshClip, TiltedCutKeepsTheVolumeOnEachSide)
{
    AMESH box;
    unitBox(box);
    // 0.6 x + 0.8 y = 0.3, worked by hand: the part below holds 2 * (1/3 +
    // 1 + 1.40625) = 5.4791667, the part above the rest of the 8.
    AMESH below, above;
    clipMeshByPlane(below, box, plane(0.6f, 0.8f, 0, 0.3f), -1.0f, false);
    clipMeshByPlane(above, box, plane(-0.6f, -0.8f, 0, -0.3f), -1.0f, false);
    EXPECT_TRUE(isClosed(below));
    EXPECT_TRUE(isClosed(above));
    EXPECT_NEAR(worldVolume(below), 5.4791667f, 2e-5f);
    EXPECT_NEAR(worldVolume(above), 2.5208333f, 2e-5f);
    // Both pieces share the cut: each new vertex lies on the plane.
    for (uint32_t i = 0; i < below.wverts.size(); ++i)
        EXPECT_LE(0.6f * below.wverts[i].x + 0.8f * below.wverts[i].y - 0.3f, 1e-6f);
}

TEST(AmeshClip, PlaneThroughVerticesDropsThemAndCrossesAtThem)
{
    AMESH box;
    unitBox(box);
    AMESH out;
    // The +x face lies on the plane: its corners count as dropped, and the new
    // crossing points sit exactly where they were.
    float r = clipMeshByPlane(out, box, plane(1, 0, 0, 1), -1.0f, false);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(out.wverts.size(), 8u);
    EXPECT_EQ(countPolygons(out, -4), 1);
    EXPECT_TRUE(isClosed(out));
    EXPECT_FLOAT_EQ(worldVolume(out), 8.0f);
    int onPlane = 0;
    for (uint32_t i = 0; i < out.wverts.size(); ++i) onPlane += out.wverts[i].x == 1.0f;
    EXPECT_EQ(onPlane, 4);
}

TEST(AmeshClip, WholeMeshInsideOrOutside)
{
    AMESH box;
    unitBox(box);
    AMESH out;
    // Inside with cap sign -1: "nothing cut", the vertices only.
    EXPECT_EQ(clipMeshByPlane(out, box, plane(0, 1, 0, 5), -1.0f, false), -1.0f);
    EXPECT_EQ(out.wverts.size(), 8u);
    EXPECT_TRUE(out.polys.empty());
    // Inside with cap sign +1: a full copy.
    EXPECT_EQ(clipMeshByPlane(out, box, plane(0, 1, 0, 5), 1.0f, false), 0.0f);
    EXPECT_EQ(out.wverts.size(), 8u);
    EXPECT_EQ(out.polys.size(), box.polys.size());
    EXPECT_EQ(out.minCutDistance, 1e35f);
    // Outside: everything dropped.
    EXPECT_EQ(clipMeshByPlane(out, box, plane(0, 1, 0, -5), -1.0f, false), 0.0f);
    EXPECT_TRUE(out.wverts.empty());
    EXPECT_TRUE(out.polys.empty());
    // Nothing to clip.
    AMESH empty;
    EXPECT_EQ(clipMeshByPlane(out, empty, plane(0, 1, 0, 0), -1.0f, false), 0.0f);
}

// The mesh pair test leaves out a plane that has the whole vertex box of the
// solid inside. That must never leave out a plane the clip would cut with:
// planes grazing the farthest vertex (one float step either side) are the
// hard cases, on a tilted box whose box corners are not vertices and on an
// axis-aligned one whose are.
TEST(AmeshClip, PlaneWithTheVertexBoxInsideCutsNothing)
{
    float c = 0.8f, s = 0.6f;
    Transform tilted;
    tilted.x = vec3(c, s, 0.0f);
    tilted.y = vec3(-s * c, c * c, s);
    tilted.z = vec3(s * s, -s * c, c);
    tilted.pos = vec3(3.0f, -2.0f, 7.5f);
    uint32_t state = 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 8388608.0f - 1.0f;
    };
    const Transform aligned;
    const Transform* poses[] = {&tilted, &aligned};
    for (const Transform* posePtr : poses) {
        const Transform& pose = *posePtr;
        AMESH box;
        box.makeBox(vec3(0.5f, 0.7f, 1.1f), Transform());
        box.setPose(pose);
        vec3 lo = box.wverts[0], hi = box.wverts[0];
        for (const vec3& p : box.wverts) {
            lo = vec3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
            hi = vec3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
        }
        int leftOut = 0, planes = 0;
        for (int i = 0; i < 500; ++i) {
            vec3 n(next(), next(), next());
            if (dot(n, n) < 1e-4f) continue;
            n = normalized(n);
            float far = -1e30f;
            for (const vec3& p : box.wverts) far = std::fmax(far, (p.y * n.y + p.x * n.x) + p.z * n.z);
            for (float d : {std::nextafter(far, -1e30f), far, std::nextafter(far, 1e30f), far + 1e-6f,
                            far + 1e-3f, far + 0.5f, far + 5.0f, far - 0.5f}) {
                Plane plane{n, d};
                bool inside = boxInsidePlane(lo, hi, plane);
                AMESH out;
                float r = clipMeshByPlane(out, box, plane, -1.0f, false);
                if (inside) {
                    EXPECT_EQ(r, -1.0f) << i << " " << d - far;
                }
                leftOut += inside;
                ++planes;
            }
        }
        // On the axis-aligned box the farthest box corner is a vertex: every
        // plane past it is left out. The tilted box's vertex box reaches
        // farther, so only planes well clear of it are.
        if (posePtr == &aligned)
            EXPECT_EQ(leftOut, planes * 5 / 8);
        else
            EXPECT_TRUE(leftOut >= planes / 8 && leftOut < planes * 5 / 8) << leftOut << " of " << planes;
    }
    // A face plane through the corners cuts them (a vertex on the plane is
    // dropped); a NaN normal never leaves a plane out.
    EXPECT_FALSE(boxInsidePlane(vec3(-1, -1, -1), vec3(1, 1, 1), plane(1, 0, 0, 1)));
    EXPECT_TRUE(boxInsidePlane(vec3(-1, -1, -1), vec3(1, 1, 1), plane(1, 0, 0, 1.0001f)));
    EXPECT_FALSE(boxInsidePlane(vec3(-1, -1, -1), vec3(1, 1, 1), plane(std::nanf(""), 0, 0, 5)));
}

TEST(AmeshClip, HullsOf126VerticesOrMoreAreRefusedAndLeaveNoStaleTarget)
{
    AMESH fits, tooBig;
    fits.makeCylinder(vec3(0, -1, 0), 1.0f, vec3(0, 1, 0), 1.0f, 62);  // 124 vertices
    fits.setPose(Transform());
    tooBig.makeCylinder(vec3(0, -1, 0), 1.0f, vec3(0, 1, 0), 1.0f, 63);  // 126 vertices
    tooBig.setPose(Transform());

    AMESH out;
    EXPECT_EQ(clipMeshByPlane(out, fits, plane(0, 1, 0, 0), -1.0f, false), 1.0f);
    EXPECT_TRUE(isClosed(out));

    // out still holds the last result; a refused clip must not leave it there.
    ASSERT_FALSE(out.wverts.empty());
    EXPECT_EQ(clipMeshByPlane(out, tooBig, plane(0, 1, 0, 0), -1.0f, false), kClipRefused);
    EXPECT_TRUE(out.wverts.empty());
    EXPECT_TRUE(out.polys.empty());
    EXPECT_EQ(out.faceLength, 0u);
}

TEST(AmeshClip, CutsCrossingMoreEdgesThanTheTableHoldsAreRefused)
{
    // 62 vertices below the plane and 62 above, joined by triangles
    // (a_i, b_i+s, a_i+1), s = 0..4: 372 distinct crossed edges.
    AMESH zigzag;
    for (int i = 0; i < 62; ++i) zigzag.wverts.push_back(vec3((float)i, -1, 0));
    for (int i = 0; i < 62; ++i) zigzag.wverts.push_back(vec3((float)i, 1, 0.5f));
    for (int i = 0; i < 62; ++i)
        for (int s = 0; s < 5; ++s)
            zigzag.addTriangle((uint16_t)i, (uint16_t)(62 + (i + s) % 62), (uint16_t)((i + 1) % 62));
    AMESH out;
    out.wverts.push_back(vec3(1, 2, 3));
    EXPECT_EQ(clipMeshByPlane(out, zigzag, plane(0, 1, 0, 0), -1.0f, false), kClipRefused);
    EXPECT_TRUE(out.wverts.empty());
    EXPECT_TRUE(out.polys.empty());
}

TEST(AmeshClip, PolygonsNamingMissingVerticesAreRefused)
{
    // A box whose last polygon is damaged: a corner past the 8 vertices (one
    // past, inside the tables but never written, at the tables' end, the
    // largest index), or a count that runs past the list's end.
    struct Damage {
        const char* what;
        void (*apply)(AMESH&);
    } damages[] = {
        {"corner 8", [](AMESH& m) { m.polys[m.polys.size() - 1] = 8; }},
        {"corner 200", [](AMESH& m) { m.polys[m.polys.size() - 1] = 200; }},
        {"corner 254", [](AMESH& m) { m.polys[m.polys.size() - 2] = 254; }},
        {"corner 65535", [](AMESH& m) { m.polys[m.polys.size() - 3] = 0xFFFF; }},
        {"count past the end", [](AMESH& m) { m.polys[m.polys.size() - 5] = 6; }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        AMESH box;
        unitBox(box);
        d.apply(box);

        AMESH out;
        out.wverts.push_back(vec3(1, 2, 3));
        EXPECT_EQ(clipMeshByPlane(out, box, plane(0, 1, 0, 0), 1.0f, false), kClipRefused);
        EXPECT_TRUE(out.wverts.empty());
        EXPECT_TRUE(out.polys.empty());
        EXPECT_EQ(out.faceLength, 0u);

        out.wverts.push_back(vec3(1, 2, 3));
        EXPECT_FALSE(clipMeshByPlaneOpen(out, box, plane(0, 1, 0, 0), 0));
        EXPECT_TRUE(out.wverts.empty());
        EXPECT_TRUE(out.polys.empty());
        EXPECT_TRUE(out.wplanes.empty());

        AMESH before(box);
        EXPECT_EQ(box.cutByPlane(plane(0, 1, 0, 0), false), CutRefused);
        EXPECT_TRUE(box.polys.size() == before.polys.size() && box.verts.size() == before.verts.size());
    }

    // A polygon list longer than the world planes: the open clip has no plane
    // to give the last polygon's output.
    AMESH box;
    unitBox(box);
    box.wplanes.resize(5);
    AMESH out;
    EXPECT_FALSE(clipMeshByPlaneOpen(out, box, plane(0, 1, 0, 0), 0));
    EXPECT_TRUE(out.polys.empty());
}

TEST(AmeshClip, TriangulatedCapIsMadeOfPositiveTriangles)
{
    AMESH box;
    unitBox(box);
    AMESH out;
    ClipCapStatus status = ClipCapLeftOpen;
    EXPECT_EQ(clipMeshByPlane(out, box, plane(0, 1, 0, 0), -1.0f, true, &status), 1.0f);
    EXPECT_EQ(status, ClipCapClosed);
    EXPECT_EQ(countPolygons(out, 3), 2);
    EXPECT_EQ(countPolygons(out, -4), 0);
    EXPECT_TRUE(isClosed(out));
    EXPECT_FLOAT_EQ(worldVolume(out), 4.0f);
}

TEST(AmeshClip, CapThatCannotBeTriangulatedIsLeftOpenAndReported)
{
    AMESH flat;
    pillow(flat);
    AMESH out;
    ClipCapStatus status = ClipCapClosed;
    float r = clipMeshByPlane(out, flat, plane(1, 0, 0, 0), -1.0f, true, &status);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(status, ClipCapLeftOpen);
    EXPECT_EQ(countPolygons(out, 4), 2);  // the two halves of the faces, no cap
    EXPECT_EQ(out.polys.size(), 10u);

    AMESH cut;
    pillow(cut);
    EXPECT_EQ(cut.cutByPlane(plane(1, 0, 0, 0), true), CutCapOpen);
    EXPECT_EQ(cut.polys.size(), 10u);
}

TEST(AmeshClip, BrokenCapChainEmptiesTheOutputAndSaysSo)
{
    // A single open face: its cut has an entering crossing with no partner
    // face to lead it back round.
    AMESH open;
    open.wverts.push_back(vec3(-1, -1, 0));
    open.wverts.push_back(vec3(1, -1, 0));
    open.wverts.push_back(vec3(1, 1, 0));
    open.wverts.push_back(vec3(-1, 1, 0));
    open.addQuad(0, 1, 2, 3);
    for (bool triangulate : {false, true}) {
        AMESH out;
        ClipCapStatus status = ClipCapClosed;
        clipMeshByPlane(out, open, plane(1, 0, 0, 0), -1.0f, triangulate, &status);
        EXPECT_EQ(status, ClipCapChainBroken);
        EXPECT_TRUE(out.wverts.empty());
        EXPECT_TRUE(out.polys.empty());
    }
}

// --- open clip ---------------------------------------------------------------

TEST(AmeshClip, OpenClipKeepsEitherSideWithoutACap)
{
    AMESH box;
    unitBox(box);
    for (int keepOutside : {0, 1}) {
        AMESH out;
        ASSERT_TRUE(clipMeshByPlaneOpen(out, box, plane(0, 1, 0, 0), keepOutside));
        EXPECT_EQ(out.wverts.size(), 8u);
        EXPECT_EQ(countPolygons(out, 4), 5);  // four side halves and one whole face, no cap
        EXPECT_EQ(out.wplanes.size(), 5u);
        for (uint32_t i = 0; i < out.wverts.size(); ++i) {
            if (keepOutside)
                EXPECT_GE(out.wverts[i].y, 0.0f);
            else
                EXPECT_LE(out.wverts[i].y, 0.0f);
        }
    }
    // Each output polygon carries the plane of the face it came from.
    AMESH out;
    clipMeshByPlaneOpen(out, box, plane(0, 1, 0, 0), 0);
    AMESH planes;
    planes.wverts.assign(out.wverts);
    planes.polys.assign(out.polys);
    planes.computeWorldPlanes();
    for (uint32_t k = 0; k < out.wplanes.size(); ++k) {
        EXPECT_NEAR(dot(out.wplanes[k].normal, planes.wplanes[k].normal), 1.0f, 1e-6f);
        EXPECT_NEAR(out.wplanes[k].d, planes.wplanes[k].d, 1e-6f);
    }
}

TEST(AmeshClip, OpenClipRefusesMeshesBeyondItsTables)
{
    AMESH big;
    for (int i = 0; i < 8192; ++i) big.wverts.push_back(vec3((float)i, (float)(i & 1), 0));
    AMESH out;
    out.wverts.push_back(vec3(1, 1, 1));
    EXPECT_FALSE(clipMeshByPlaneOpen(out, big, plane(0, 1, 0, 0.5f), 0));
    EXPECT_TRUE(out.wverts.empty());

    // Fewer vertices than the limit, but more crossed edges than the cut table
    // holds: vertices alternate across the plane, and each triangle
    // (i, i+1, i+4) crosses two distinct edges.
    AMESH zigzag;
    const int n = 5000;
    for (int i = 0; i < n; ++i) zigzag.wverts.push_back(vec3((float)i, (i & 1) ? 1.0f : -1.0f, 0));
    for (int i = 0; i + 4 < n; ++i) zigzag.addTriangle((uint16_t)i, (uint16_t)(i + 1), (uint16_t)(i + 4));
    zigzag.computeWorldPlanes();
    EXPECT_FALSE(clipMeshByPlaneOpen(out, zigzag, plane(0, 1, 0, 0), 0));
    EXPECT_TRUE(out.wverts.empty());
    EXPECT_TRUE(out.polys.empty());
    EXPECT_TRUE(out.wplanes.empty());

    // Half as many triangles stay within the table.
    AMESH fewer;
    for (int i = 0; i < n; ++i) fewer.wverts.push_back(zigzag.wverts[(uint32_t)i]);
    for (int i = 0; i + 4 < n / 2; ++i) fewer.addTriangle((uint16_t)i, (uint16_t)(i + 1), (uint16_t)(i + 4));
    fewer.computeWorldPlanes();
    EXPECT_TRUE(clipMeshByPlaneOpen(out, fewer, plane(0, 1, 0, 0), 0));
    EXPECT_FALSE(out.polys.empty());
}

// --- mesh by mesh ---------------------------------------------------------------

TEST(AmeshClip, ClipByMeshIsTheIntersection)
{
    AMESH a, b;
    posedBox(a, vec3(-1, -1, -1), vec3(1, 1, 1));
    posedBox(b, vec3(0, 0, 0), vec3(2, 2, 2));
    struct Case {
        float margin;
        float volume;
        float centre;
    } cases[] = {{0.0f, 1.0f, 0.5f}, {0.5f, 3.375f, 0.25f}, {-0.25f, 0.421875f, 0.625f}};
    for (const Case& c : cases) {
        AMESH result;
        ASSERT_TRUE(result.clipByMesh(a, b, c.margin, true));
        EXPECT_TRUE(isClosed(result));
        vec3 centroid;
        EXPECT_NEAR(worldVolume(result, &centroid), c.volume, 1e-5f) << c.margin;
        EXPECT_NEAR(centroid.x, c.centre, 1e-5f);
        EXPECT_NEAR(centroid.y, c.centre, 1e-5f);
        EXPECT_NEAR(centroid.z, c.centre, 1e-5f);
    }

    // Without caps: only the parts of a's faces inside b are left (the three
    // faces of the unit cube on a's surface), an open shell.
    AMESH shell;
    ASSERT_TRUE(shell.clipByMesh(a, b, 0.0f, false));
    EXPECT_EQ(countPolygons(shell, 4), 3);
    EXPECT_EQ(shell.wplanes.size(), 3u);
    for (uint32_t i = 0; i < shell.wverts.size(); ++i) {
        EXPECT_GE(shell.wverts[i].x, 0.0f);
        EXPECT_LE(shell.wverts[i].x, 1.0f);
    }

    // Apart: an empty result.
    AMESH far, result;
    posedBox(far, vec3(3, 3, 3), vec3(4, 4, 4));
    EXPECT_TRUE(result.clipByMesh(a, far, 0.0f, true));
    EXPECT_TRUE(result.wverts.empty());
    EXPECT_TRUE(result.polys.empty());
}

TEST(AmeshClip, ClipByMeshRefusesWhatItCannotClip)
{
    AMESH a;
    posedBox(a, vec3(-1, -1, -1), vec3(1, 1, 1));
    AMESH result;
    posedBox(result, vec3(5, 5, 5), vec3(6, 6, 6));
    AMESH noPlanes;
    EXPECT_FALSE(result.clipByMesh(a, noPlanes, 0.0f, true));
    EXPECT_TRUE(result.wverts.empty());
    EXPECT_TRUE(result.polys.empty());

    AMESH big;
    big.makeCylinder(vec3(0, -1, 0), 1.0f, vec3(0, 1, 0), 1.0f, 63);
    big.setPose(Transform());
    posedBox(result, vec3(5, 5, 5), vec3(6, 6, 6));
    EXPECT_FALSE(result.clipByMesh(big, a, 0.0f, true));
    EXPECT_TRUE(result.wverts.empty());
}

// --- cut in place -------------------------------------------------------------------

TEST(AmeshClip, CutByPlaneKeepsTheLowerPartAsAClosedLocalMesh)
{
    AMESH box;
    box.makeBox(vec3(1, 1, 1), translation(0, 1, 0));
    EXPECT_EQ(box.cutByPlane(plane(0, 1, 0, 1), false), CutDone);
    EXPECT_EQ(box.verts.size(), 8u);
    EXPECT_EQ(box.firstCapOffset, 25u);
    EXPECT_EQ(countPolygons(box, 4), 6);  // the cap's count is made positive
    box.update();
    EXPECT_EQ(box.boxMax.y, 1.0f);
    box.setPose(Transform());
    EXPECT_TRUE(isClosed(box));
    vec3 c;
    EXPECT_FLOAT_EQ(box.computeVolume(c, box.verts), 4.0f);
    EXPECT_LE(worstOutside(box.verts, box.planes), 1e-6f);

    AMESH whole;
    whole.makeBox(vec3(1, 1, 1), Transform());
    AMESH before(whole);
    EXPECT_EQ(whole.cutByPlane(plane(0, 1, 0, 3), false), CutNothing);
    ASSERT_EQ(whole.verts.size(), 8u);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(whole.verts[i], before.verts[i]);
    EXPECT_EQ(whole.polys.size(), before.polys.size());

    AMESH big;
    big.makeCylinder(vec3(0, -1, 0), 1.0f, vec3(0, 1, 0), 1.0f, 63);
    EXPECT_EQ(big.cutByPlane(plane(0, 1, 0, 0), false), CutRefused);
    EXPECT_EQ(big.verts.size(), 126u);
    EXPECT_EQ(big.polys.size(), 63u * 5 + 2 * 64);
}
