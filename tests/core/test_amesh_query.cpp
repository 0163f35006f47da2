// Mesh queries (segment, containment, distance, shortest edge, reflex corners)
// and mass integrals (volume, centroid, area vectors, inertia, fitted sphere).
#include "amesh_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace meshtest;

namespace {

RayHit segment(const vec3& from, const vec3& to)
{
    RayHit hit;
    hit.from = from;
    hit.to = to;
    hit.t = 1.0f;
    hit.object = 0xFFFFFFFFu;
    hit.part = 0;
    hit.polygon = 0xFFFFFFFFu;
    return hit;
}

// Polygon indices of the box builder's faces.
constexpr uint32_t kMinusX = 1;
constexpr uint32_t kPlusX = 3;

}  // namespace

TEST(AmeshQuery, SegmentThroughABoxFaceRecordsTheNearestHit)
{
    AMESH box;
    posedBox(box, vec3(-1, -1, -1), vec3(1, 1, 1));
    RayHit hit = segment(vec3(-3, 0, 0), vec3(1, 0, 0));
    box.raycast(hit, 7, 2, 1.0f);
    EXPECT_FLOAT_EQ(hit.t, 0.5f * 0.9999f);
    EXPECT_EQ(hit.object, 7u);
    EXPECT_EQ(hit.part, 2);
    EXPECT_EQ(hit.polygon, kMinusX);
    EXPECT_EQ(hit.normal, vec3(-1, 0, 0));

    // A farther hit (fraction 0.7) leaves the record alone ...
    AMESH far;
    posedBox(far, vec3(-0.2f, -1, -1), vec3(0.5f, 1, 1));
    far.raycast(hit, 8, 0, 1.0f);
    EXPECT_EQ(hit.object, 7u);
    EXPECT_FLOAT_EQ(hit.t, 0.5f * 0.9999f);

    // ... a nearer one (fraction 0.25) replaces it.
    AMESH near;
    posedBox(near, vec3(-2, -1, -1), vec3(-1.5f, 1, 1));
    near.raycast(hit, 9, 1, 1.0f);
    EXPECT_EQ(hit.object, 9u);
    EXPECT_EQ(hit.part, 1);
    EXPECT_FLOAT_EQ(hit.t, 0.25f * 0.9999f);
}

TEST(AmeshQuery, RaysCastFromManyThreadsAtOnceFindWhatOneFinds)
{
    // The walking figures probe the same fixed meshes from several threads
    // in one step: a ray cast only reads the mesh. A row of 400 boxes (2,400
    // polygons), each round a copy that no ray has been cast through yet,
    // cast at by eight threads together.
    AMESH row;
    for (int i = 0; i < 400; ++i) {
        AMESH box;
        box.makeBox(vec3(0.4f, 0.5f + 0.001f * (float)(i % 7), 0.4f), translation((float)i, 0.0f, 0.0f));
        row.appendMesh(box);
    }
    row.computeFacePlanes();
    row.setPose(Transform());
    auto cast = [](const AMESH& mesh, int ray) {
        RayHit hit = segment(vec3((float)ray * 0.37f, 3.0f, 0.1f), vec3((float)ray * 0.37f, -3.0f, -0.1f));
        mesh.raycast(hit, 1, 0, 1.0f);
        return hit;
    };
    constexpr int kRays = 1000;
    std::vector<float> expectedT(kRays);
    std::vector<uint32_t> expectedPolygon(kRays);
    int hits = 0;
    for (int r = 0; r < kRays; ++r) {
        const RayHit hit = cast(row, r);
        expectedT[(size_t)r] = hit.t;
        expectedPolygon[(size_t)r] = hit.polygon;
        hits += hit.t < 1.0f ? 1 : 0;
    }
    EXPECT_GT(hits, kRays / 2);
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        // As a mesh no ray has been cast through yet.
        AMESH fresh(row);
        fresh.polyOffsets.clear();
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                for (int k = 0; k < kRays; ++k) {
                    const int r = (k + t * 97) % kRays;
                    const RayHit hit = cast(fresh, r);
                    if (hit.t != expectedT[(size_t)r] || hit.polygon != expectedPolygon[(size_t)r]) wrong.fetch_add(1);
                }
            });
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(wrong.load(), 0) << "round " << round;
    }
}

TEST(AmeshQuery, SegmentMissingEveryFaceLeavesTheRecord)
{
    AMESH box;
    posedBox(box, vec3(-1, -1, -1), vec3(1, 1, 1));
    // Crosses the plane x = -1 at y = 2, outside the face.
    RayHit hit = segment(vec3(-3, 2, 0), vec3(1, 2, 0));
    box.raycast(hit, 1, 0, 1.0f);
    EXPECT_EQ(hit.t, 1.0f);
    EXPECT_EQ(hit.object, 0xFFFFFFFFu);
}

TEST(AmeshQuery, SegmentFromInsideHitsOnlyWhenAskedFromInside)
{
    AMESH box;
    posedBox(box, vec3(-1, -1, -1), vec3(1, 1, 1));
    RayHit outside = segment(vec3(0, 0, 0), vec3(3, 0, 0));
    box.raycast(outside, 1, 0, 1.0f);
    EXPECT_EQ(outside.t, 1.0f);

    RayHit inside = segment(vec3(0, 0, 0), vec3(3, 0, 0));
    box.raycast(inside, 1, 0, -1.0f);
    EXPECT_NEAR(inside.t, (1.0f / 3.0f) * 0.9999f, 1e-7f);
    EXPECT_EQ(inside.polygon, kPlusX);
    EXPECT_EQ(inside.normal, vec3(1, 0, 0));
}

TEST(AmeshQuery, SegmentAfterARebuildSeesTheNewPolygons)
{
    // Each mesh answers one segment (which indexes its polygons), is rebuilt
    // into a box or a box with one corner cut off (three faces become
    // pentagons, a triangle closes the cut), refreshed and posed, and asked a
    // vertical segment from y = 5 down to y = -5.
    constexpr float third = 0.57735026f;  // 1 / sqrt(3)
    struct Case {
        const char* what;
        void (*first)(AMESH&);
        void (*rebuild)(AMESH&);
        float x, z;        // where the segment runs
        float t;           // fraction of the segment at the hit
        uint32_t polygon;  // the face it must hit
        vec3 normal;
    } cases[] = {
        {"sphere, then a box",
         [](AMESH& m) { ASSERT_TRUE(m.makeSphere(0)); },
         [](AMESH& m) { m.makeBox(vec3(1, 1, 1), Transform()); }, 0.0f, 0.0f, 0.4f, 4, vec3(0, 1, 0)},
        {"box, then a corner cut off",
         [](AMESH& m) { m.makeBox(vec3(1, 1, 1), Transform()); },
         [](AMESH& m) { ASSERT_EQ(m.cutByPlane(plane(third, third, third, 2.0f * third), false), CutDone); },
         0.9f, 0.9f, 0.48f, 6, vec3(third, third, third)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AMESH m;
        c.first(m);
        m.update();
        m.setPose(Transform());
        RayHit before = segment(vec3(0, 0, -5), vec3(0, 0, 5));
        m.raycast(before, 1, 0, 1.0f);
        ASSERT_LT(before.t, 1.0f);

        c.rebuild(m);
        m.update();
        m.setPose(Transform());
        RayHit hit = segment(vec3(c.x, 5, c.z), vec3(c.x, -5, c.z));
        m.raycast(hit, 2, 0, 1.0f);
        EXPECT_NEAR(hit.t, c.t * 0.9999f, 1e-6f);
        EXPECT_EQ(hit.object, 2u);
        EXPECT_EQ(hit.polygon, c.polygon);
        EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-6f);
        EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-6f);
        EXPECT_NEAR(hit.normal.z, c.normal.z, 1e-6f);
    }
}

TEST(AmeshQuery, ContainsPoint)
{
    AMESH box;
    posedBox(box, vec3(1, 1, 1), vec3(3, 3, 3));
    EXPECT_TRUE(box.containsPoint(vec3(2, 2, 2)));
    EXPECT_TRUE(box.containsPoint(vec3(3, 2, 2)));  // on a face
    EXPECT_FALSE(box.containsPoint(vec3(3.01f, 2, 2)));
    EXPECT_FALSE(box.containsPoint(vec3(0, 0, 0)));
    box.concave = 1;
    EXPECT_FALSE(box.containsPoint(vec3(2, 2, 2)));

    AMESH none;
    EXPECT_TRUE(none.containsPoint(vec3(100, 0, 0)));
}

TEST(AmeshQuery, DistanceToFaceEdgeCornerAndInside)
{
    AMESH cube;
    posedBox(cube, vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f));
    struct Case {
        vec3 p;
        float distance;
        vec3 nearest;
    } cases[] = {
        {{2, 0, 0}, 1.5f, {0.5f, 0, 0}},                            // face
        {{0, -3, 0}, 2.5f, {0, -0.5f, 0}},                          // face
        {{2, 2, 0}, 1.5f * std::sqrt(2.0f), {0.5f, 0.5f, 0}},       // edge
        {{1, 1, 1}, 0.5f * std::sqrt(3.0f), {0.5f, 0.5f, 0.5f}},    // corner
        {{0.1f, 0.2f, -0.3f}, 0.0f, {0.1f, 0.2f, -0.3f}},           // inside
    };
    for (const Case& c : cases) {
        vec3 nearest(9, 9, 9);
        float d = cube.distanceTo(c.p, &nearest);
        EXPECT_NEAR(d, c.distance, 2e-6f) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_NEAR(nearest.x, c.nearest.x, 1e-6f);
        EXPECT_NEAR(nearest.y, c.nearest.y, 1e-6f);
        EXPECT_NEAR(nearest.z, c.nearest.z, 1e-6f);
        EXPECT_NEAR(cube.distanceTo(c.p, nullptr), c.distance, 2e-6f);
    }
}

TEST(AmeshQuery, ShortestEdge)
{
    AMESH box;
    box.makeBox(vec3(1, 2, 3), Transform());
    EXPECT_NEAR(box.shortestEdge(), 2.0f, 1e-6f);
    EXPECT_EQ(box.edges.size(), 24u);
}

TEST(AmeshQuery, ReflexCornerOfAnLShapedFace)
{
    AMESH box;
    box.makeBox(vec3(1, 1, 1), Transform());
    EXPECT_FALSE(box.hasConcaveCorner());

    AMESH ell;
    const float outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    for (const auto& p : outline) ell.verts.push_back(vec3(p[0], p[1], 0));
    ell.polys.push_back(6);
    for (uint16_t i = 0; i < 6; ++i) ell.polys.push_back(i);
    ell.update();
    EXPECT_TRUE(ell.hasConcaveCorner());
}

// --- volume and centroid --------------------------------------------------------

TEST(AmeshMass, BoxVolumeCentroidAndAreaVectors)
{
    AMESH box;
    box.makeBox(vec3(1, 2, 3), translation(1, 2, 3));
    vec3 c;
    EXPECT_FLOAT_EQ(box.computeVolume(c, box.verts), 48.0f);
    EXPECT_NEAR(c.x, 1.0f, 1e-6f);
    EXPECT_NEAR(c.y, 2.0f, 1e-6f);
    EXPECT_NEAR(c.z, 3.0f, 1e-6f);
    EXPECT_NEAR(box.areaSum.len(), 0.0f, 1e-5f);
    // The x faces (4 by 6) are the largest; the first of them (-x) is kept.
    EXPECT_EQ(box.largestArea, vec3(-48, 0, 0));
}

TEST(AmeshMass, TetrahedronVolumeAndCentroid)
{
    AMESH tet;
    const vec3 p[4] = {{1, 1, 1}, {3, 1, 1}, {1, 4, 1}, {1, 1, 5}};
    for (const vec3& v : p) tet.verts.push_back(v);
    tet.makeTetrahedron();
    vec3 c;
    // |det(2,0,0; 0,3,0; 0,0,4)| / 6 = 4; the centroid is the mean of the corners.
    EXPECT_NEAR(tet.computeVolume(c, tet.verts), 4.0f, 1e-5f);
    EXPECT_NEAR(c.x, 1.5f, 1e-5f);
    EXPECT_NEAR(c.y, 1.75f, 1e-5f);
    EXPECT_NEAR(c.z, 2.0f, 1e-5f);
}

TEST(AmeshMass, FrustumVolumeAndCentroidOfTheRegularPolygonFrustum)
{
    const int n = 32;
    const double r1 = 1.0, r2 = 0.5, h = 2.0;
    AMESH f;
    f.makeCylinder(vec3(0, 0, 0), (float)r1, vec3(0, (float)h, 0), (float)r2, n);
    // Regular n-gon of circumradius r: area n/2 r^2 sin(2 pi / n).
    double a1 = n / 2.0 * r1 * r1 * std::sin(2 * M_PI / n);
    double a2 = n / 2.0 * r2 * r2 * std::sin(2 * M_PI / n);
    double g = std::sqrt(a1 * a2);
    double volume = h / 3.0 * (a1 + g + a2);
    double height = h * (a1 + 2 * g + 3 * a2) / (4 * (a1 + g + a2));
    vec3 c;
    EXPECT_NEAR(f.computeVolume(c, f.verts), volume, 1e-5 * volume);
    EXPECT_NEAR(c.y, height, 1e-5);
    EXPECT_NEAR(c.x, 0.0, 1e-5);
    EXPECT_NEAR(c.z, 0.0, 1e-5);
}

TEST(AmeshMass, SphereVolumeLiesBetweenItsInscribedAndCircumscribedBalls)
{
    AMESH s;
    ASSERT_TRUE(s.makeSphere(3));
    float inner = 1e30f;
    for (uint32_t k = 0; k < s.planes.size(); ++k) inner = std::fmin(inner, s.planes[k].d);
    const float outer = 1.03125f;
    vec3 c;
    float v = s.computeVolume(c, s.verts);
    EXPECT_GT(v, 4.0 / 3.0 * M_PI * inner * inner * inner);
    EXPECT_LT(v, 4.0 / 3.0 * M_PI * outer * outer * outer);
    EXPECT_NEAR(v, 4.0 / 3.0 * M_PI * outer * outer * outer, 0.03 * v);
    EXPECT_NEAR(c.len(), 0.0f, 1e-5f);
}

TEST(AmeshMass, FlatOrEmptyMeshHasTheMeanOfItsVerticesAsCentroid)
{
    AMESH flat;
    flat.makeBox(vec3(1, 0, 1), translation(3, 4, 5));
    vec3 c(NAN, NAN, NAN);
    EXPECT_EQ(flat.computeVolume(c, flat.verts), 0.0f);
    EXPECT_NEAR(c.x, 3.0f, 1e-6f);
    EXPECT_NEAR(c.y, 4.0f, 1e-6f);
    EXPECT_NEAR(c.z, 5.0f, 1e-6f);

    AMESH triangle;
    triangle.verts.push_back(vec3(0, 0, 0));
    triangle.verts.push_back(vec3(3, 0, 0));
    triangle.verts.push_back(vec3(0, 3, 0));
    triangle.addTriangle(0, 1, 2);
    EXPECT_EQ(triangle.computeVolume(c, triangle.verts), 0.0f);
    EXPECT_NEAR(c.x, 1.0f, 1e-6f);
    EXPECT_NEAR(c.y, 1.0f, 1e-6f);
    EXPECT_EQ(c.z, 0.0f);

    AMESH empty;
    EXPECT_EQ(empty.computeVolume(c, empty.verts), 0.0f);
    EXPECT_EQ(c, vec3());
}

// --- inertia ---------------------------------------------------------------------
//
// The inertia is a sampled surface integral: 300 points per fan triangle with
// the weight (e1 x e2) * density / 1440. The physics is tuned to that scheme,
// which comes out at about 2.1 times the solid's inertia about each axis (the
// tensor is the closed form's shape, scaled). The tests hold it to that.

namespace {

void expectScaledClosedForm(const float t[9], const double closed[3], double lo, double hi)
{
    for (int i = 0; i < 3; ++i) {
        double ratio = t[i * 4] / closed[i];
        EXPECT_GT(ratio, lo) << "axis " << i;
        EXPECT_LT(ratio, hi) << "axis " << i;
    }
    // Symmetric (up to the rounding of the two products of each pair).
    float tolerance = 1e-6f * t[0];
    EXPECT_NEAR(t[1], t[3], tolerance);
    EXPECT_NEAR(t[2], t[6], tolerance);
    EXPECT_NEAR(t[5], t[7], tolerance);
}

}  // namespace

TEST(AmeshMass, InertiaOfBoxTetrahedronFrustumAndSphereFollowTheirClosedForms)
{
    {
        AMESH box;
        box.makeBox(vec3(1, 2, 3), Transform());
        float t[9] = {};
        box.addInertia(t);
        // m (b^2 + c^2) / 3 with m = 48.
        const double closed[3] = {48.0 * 13 / 3, 48.0 * 10 / 3, 48.0 * 5 / 3};
        expectScaledClosedForm(t, closed, 2.06, 2.11);
        // The box's axes agree on one scale.
        EXPECT_NEAR(t[0] / closed[0], t[8] / closed[2], 1e-3);
        EXPECT_LT(std::fabs(t[5]), 0.035f * t[8]);
    }
    {
        AMESH tet;
        const vec3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const vec3& v : p) tet.verts.push_back(v);
        tet.makeTetrahedron();
        float t[9] = {};
        tet.addInertia(t);
        // About the origin: covariance C = V/20 (sum p p^T + s s^T), I = tr(C) - C.
        const double c = 1.0 / 6.0 / 20.0 * 2.0;   // diagonal of C
        const double closed[3] = {2 * c, 2 * c, 2 * c};
        expectScaledClosedForm(t, closed, 1.9, 2.3);
        EXPECT_LT(t[1], 0.0f);  // products of inertia of a corner tetrahedron are negative
    }
    {
        const int n = 32;
        AMESH f;
        f.makeCylinder(vec3(0, -1, 0), 1.0f, vec3(0, 1, 0), 0.5f, n);
        float t[9] = {};
        f.addInertia(t);
        // About the axis: the integral of the n-gon's polar moment
        // n/12 r^4 sin(2 pi/n) (1 + 2 cos^2(pi/n)) along the height.
        double k = n / 12.0 * std::sin(2 * M_PI / n) * (1 + 2 * std::cos(M_PI / n) * std::cos(M_PI / n));
        double axis = k * 2.0 * (1.0 - std::pow(0.5, 5)) / (5 * 0.5);
        double ratio = t[4] / axis;
        EXPECT_GT(ratio, 2.06);
        EXPECT_LT(ratio, 2.13);
        EXPECT_NEAR(t[0], t[8], 0.01f * t[0]);
    }
    {
        AMESH s;
        ASSERT_TRUE(s.makeSphere(3));
        vec3 c;
        float v = s.computeVolume(c, s.verts);
        float t[9] = {};
        s.addInertia(t);
        // Nearly a ball: 2/5 m r^2 about every axis, nothing off the diagonal.
        const double r = 1.03125;
        const double ball = 0.4 * v * r * r;
        const double closed[3] = {ball, ball, ball};
        expectScaledClosedForm(t, closed, 1.95, 2.15);
        EXPECT_NEAR(t[0], t[4], 0.01f * t[0]);
        EXPECT_NEAR(t[0], t[8], 0.01f * t[0]);
        EXPECT_LT(std::fabs(t[1]), 0.01f * t[0]);
    }
}

TEST(AmeshMass, InertiaScalesWithDensityAndAddsToTheTensor)
{
    AMESH box;
    box.makeBox(vec3(1, 1, 1), Transform());
    float one[9] = {};
    box.addInertia(one);
    box.density = 2.0f;
    float two[9] = {};
    box.addInertia(two);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(two[i], 2.0f * one[i]);
    // A second mesh adds on top of what the tensor holds.
    float sum[9] = {};
    box.addInertia(sum);
    box.addInertia(sum);
    EXPECT_NEAR(sum[0], 2.0f * two[0], 1e-5f * sum[0]);
}

TEST(AmeshMass, FitSphereEndsWithTheExactRadiusAroundItsCentre)
{
    AMESH box;
    box.makeBox(vec3(1, 2, 3), translation(10, 0, 0));
    box.fitSphere();
    float farthest = 0.0f;
    for (uint32_t i = 0; i < box.verts.size(); ++i) farthest = std::fmax(farthest, (box.verts[i] - box.centre).len());
    EXPECT_NEAR(box.radius, farthest, 1e-5f);
    // A fair fit: no worse than 5 % above the box's half diagonal.
    EXPECT_LT(box.radius, 1.05f * std::sqrt(14.0f));
    EXPECT_GE(box.radius, std::sqrt(14.0f) - 1e-5f);
}

TEST(AmeshQuery, SegmentFindsPolygonsPastSixtyFiveThousandListEntries)
{
    // 3300 boxes in a row: the polygon list holds 99000 entries.
    AMESH row;
    AMESH box;
    for (int b = 0; b < 3300; ++b) {
        box.makeBox(vec3(1, 1, 1), translation(3.0f * (float)b, 0, 0));
        uint16_t base = (uint16_t)row.verts.size();
        for (uint32_t i = 0; i < 8; ++i) row.verts.push_back(box.verts[i]);
        for (uint32_t i = 0; i < box.polys.size(); ++i)
            row.polys.push_back(i % 5 == 0 ? box.polys[i] : (uint16_t)(box.polys[i] + base));
    }
    row.update();
    row.computeFacePlanes();
    row.setPose(Transform());
    ASSERT_GT(row.polys.size(), 65536u);
    RayHit hit = segment(vec3(3.0f * 3299, 0, -5), vec3(3.0f * 3299, 0, 5));
    row.raycast(hit, 1, 0, 1.0f);
    EXPECT_EQ(hit.polygon, 3299u * 6 + 5);  // the last box's -z face
    EXPECT_FLOAT_EQ(hit.t, 0.4f * 0.9999f);
    EXPECT_EQ(hit.normal, vec3(0, 0, -1));
}
