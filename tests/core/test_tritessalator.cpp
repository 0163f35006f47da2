#include "core/tritessalator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// A planar outline made of closed loops. Loops are given in the tessellator's
// convention: the inside lies on the side of (b - a) x normal, so seen from
// the normal the outer loop runs clockwise and holes run counter-clockwise.
struct Outline {
    std::string name;
    std::vector<std::vector<vec3>> loops;
    vec3 normal{0.0f, 0.0f, 1.0f};
};

struct Flat {
    std::vector<vec3> points;
    std::vector<TessEdge> edges;
};

Flat flatten(const Outline& o)
{
    Flat f;
    for (const auto& loop : o.loops) {
        uint32_t base = (uint32_t)f.points.size();
        for (size_t i = 0; i < loop.size(); ++i) {
            f.points.push_back(loop[i]);
            f.edges.push_back({base + (uint32_t)i, base + (uint32_t)((i + 1) % loop.size())});
        }
    }
    return f;
}

// Frame of the outline's plane: 2D coordinates (u, w) such that the inner
// side of an edge is to its right, i.e. the outer loop is clockwise in (u, w).
struct PlaneFrame {
    vec3 u, w;
    explicit PlaneFrame(const vec3& n)
    {
        u = unitPerpendicular(n);
        w = cross(n, u);
    }
    double pu(const vec3& p) const { return dot(p, u); }
    double pw(const vec3& p) const { return dot(p, w); }
};

// Signed area of the region (positive for the tessellator's orientation).
double outlineArea(const Flat& f, const PlaneFrame& fr)
{
    double sum = 0.0;
    for (const TessEdge& e : f.edges) {
        const vec3& a = f.points[e.a];
        const vec3& b = f.points[e.b];
        sum += fr.pu(a) * fr.pw(b) - fr.pu(b) * fr.pw(a);
    }
    return -0.5 * sum;
}

double triangleArea(const vec3& a, const vec3& b, const vec3& c, const PlaneFrame& fr)
{
    double ux = fr.pu(b) - fr.pu(a), uy = fr.pw(b) - fr.pw(a);
    double vx = fr.pu(c) - fr.pu(a), vy = fr.pw(c) - fr.pw(a);
    return -0.5 * (ux * vy - uy * vx);
}

// Even-odd point-in-region test over all loops.
bool insideOutline(const Flat& f, const PlaneFrame& fr, double x, double y)
{
    bool in = false;
    for (const TessEdge& e : f.edges) {
        double ax = fr.pu(f.points[e.a]), ay = fr.pw(f.points[e.a]);
        double bx = fr.pu(f.points[e.b]), by = fr.pw(f.points[e.b]);
        if ((ay > y) != (by > y)) {
            double cx = ax + (y - ay) * (bx - ax) / (by - ay);
            if (x < cx) in = !in;
        }
    }
    return in;
}

double distanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

// Inside the triangle by at least margin from each side (a negative margin
// lets points just outside count).
bool insideTriangle(double px, double py, const double* x, const double* y, double margin)
{
    double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area2 == 0) return false;
    double sign = area2 > 0 ? 1 : -1;
    for (int k = 0; k < 3; ++k) {
        int j = (k + 1) % 3;
        double ex = x[j] - x[k], ey = y[j] - y[k];
        double len = std::sqrt(ex * ex + ey * ey);
        double side = sign * (ex * (py - y[k]) - ey * (px - x[k])) / len;
        if (side < margin) return false;
    }
    return true;
}

// Runs the tessellator and checks that the triangles cover the outline
// exactly once: their areas add up to its area, each is wound the polygon's
// way, no triangle reaches outside, and sample points inside are covered by
// exactly one triangle while points outside are covered by none.
void expectExactCover(const Outline& o)
{
    SCOPED_TRACE(o.name);
    Flat f = flatten(o);
    Tessellator t;
    t.vertices = f.points.data();
    t.normal = o.normal;
    for (const TessEdge& e : f.edges) t.edges.push_back(e);

    ASSERT_EQ(tessellate(t), kTessellateOk);
    EXPECT_TRUE(t.edges.empty());
    ASSERT_EQ(t.triangles.size() % 3, 0u);

    PlaneFrame fr(o.normal);
    double area = outlineArea(f, fr);
    ASSERT_GT(area, 0.0) << "fixture loops wound the wrong way";

    double sum = 0.0;
    std::vector<std::array<double, 6>> tris;
    for (uint32_t i = 0; i < t.triangles.size(); i += 3) {
        const vec3& a = f.points[t.triangles[i]];
        const vec3& b = f.points[t.triangles[i + 1]];
        const vec3& c = f.points[t.triangles[i + 2]];
        double ta = triangleArea(a, b, c, fr);
        EXPECT_GE(ta, -1e-9 * area) << "triangle " << i / 3 << " wound against the polygon";
        sum += ta;
        tris.push_back({fr.pu(a), fr.pu(b), fr.pu(c), fr.pw(a), fr.pw(b), fr.pw(c)});
        // The centroid of every triangle lies inside the outline.
        double cx = (fr.pu(a) + fr.pu(b) + fr.pu(c)) / 3, cy = (fr.pw(a) + fr.pw(b) + fr.pw(c)) / 3;
        if (ta > 1e-6 * area) {
            EXPECT_TRUE(insideOutline(f, fr, cx, cy)) << "triangle " << i / 3 << " outside";
        }
    }
    EXPECT_NEAR(sum, area, 1e-5 * area);

    // Sample a grid over the bounds; skip points too close to any edge.
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    for (const vec3& p : f.points) {
        minX = std::min(minX, fr.pu(p));
        maxX = std::max(maxX, fr.pu(p));
        minY = std::min(minY, fr.pw(p));
        maxY = std::max(maxY, fr.pw(p));
    }
    const int steps = 61;
    double margin = 1e-4 * std::max(maxX - minX, maxY - minY);
    int checked = 0;
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            // Irrational offsets keep samples off the fixtures' grid lines.
            double px = minX + (maxX - minX) * (i + 0.318309886) / (steps + 1);
            double py = minY + (maxY - minY) * (j + 0.414213562) / (steps + 1);
            bool nearEdge = false;
            for (const TessEdge& e : f.edges) {
                if (distanceToSegment(px, py, fr.pu(f.points[e.a]), fr.pw(f.points[e.a]), fr.pu(f.points[e.b]),
                                      fr.pw(f.points[e.b])) < 10 * margin)
                    nearEdge = true;
            }
            if (nearEdge) continue;
            // A point on a shared side touches two triangles; it must be in at
            // least one (sides count) and strictly inside at most one.
            int touching = 0, strictly = 0;
            for (const auto& tr : tris) {
                if (insideTriangle(px, py, &tr[0], &tr[3], -margin)) ++touching;
                if (insideTriangle(px, py, &tr[0], &tr[3], margin)) ++strictly;
            }
            if (insideOutline(f, fr, px, py)) {
                EXPECT_GE(touching, 1) << "uncovered sample " << px << "," << py;
                EXPECT_LE(strictly, 1) << "sample covered twice " << px << "," << py;
            } else {
                EXPECT_EQ(touching, 0) << "sample outside covered " << px << "," << py;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, steps * steps / 4);
}

// Points of a 2D loop given counter-clockwise in (x, y) (holes too), turned
// into the tessellator's orientation for normal +z: outer loops clockwise,
// holes counter-clockwise.
std::vector<vec3> loop2d(std::vector<std::pair<float, float>> ccw, bool hole)
{
    std::vector<vec3> out;
    for (auto& p : ccw) out.push_back(vec3(p.first, p.second, 0.0f));
    if (!hole) std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::pair<float, float>> star(int corners, float inner, float outer, float cx, float cy)
{
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < corners; ++i) {
        double angle = 2.0 * 3.14159265358979 * i / corners;
        float r = (i % 2) ? inner : outer;
        pts.push_back({cx + r * (float)std::cos(angle), cy + r * (float)std::sin(angle)});
    }
    return pts;
}

// Irregular polygon of n corners: radius varies around a circle (concave in
// many places but never self-crossing, since the angle is monotone).
std::vector<std::pair<float, float>> wobbly(int corners, uint32_t seed = 12345)
{
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < corners; ++i) {
        seed = seed * 1664525u + 1013904223u;
        double r = 4.0 + 3.0 * (double)(seed >> 8) / (double)(1u << 24);
        double angle = 2.0 * 3.14159265358979 * i / corners;
        pts.push_back({(float)(r * std::cos(angle)), (float)(r * std::sin(angle))});
    }
    return pts;
}

vec3 rotatedPoint(const vec3& p, const vec3& u, const vec3& w, const vec3& origin)
{
    return origin + u * p.x + w * p.y;
}

}  // namespace

TEST(Tessellator, ScoresFavourWellShapedTriangles)
{
    const vec3 pts[] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5f, 0.8660254f, 0), vec3(0, 1, 0), vec3(10, 0.01f, 0)};
    Tessellator t;
    t.vertices = pts;
    t.normal = vec3(0, 0, 1);
    EXPECT_NEAR(t.triangleScore(0, 1, 2), 0.1875, 1e-5);  // equilateral
    EXPECT_NEAR(t.triangleScore(0, 1, 3), 0.5, 1e-5);     // right isosceles
    double sliver = t.triangleScore(0, 4, 1);
    EXPECT_GT(sliver, 2.9);
    EXPECT_LT(sliver, 3.0);
}

TEST(Tessellator, EdgesCrossOnlyWhenTheyReallyCross)
{
    const vec3 pts[] = {vec3(0, 0, 0), vec3(2, 2, 0), vec3(0, 2, 0), vec3(2, 0, 0), vec3(1, 1, 0), vec3(1, 3, 0),
                        vec3(3, 3, 0)};
    Tessellator t;
    t.vertices = pts;
    t.normal = vec3(0, 0, 1);
    EXPECT_TRUE(t.edgesCross({0, 1}, {2, 3}));   // an X
    EXPECT_TRUE(t.edgesCross({2, 3}, {1, 0}));   // either order and direction
    EXPECT_FALSE(t.edgesCross({0, 1}, {1, 2}));  // shared corner
    EXPECT_FALSE(t.edgesCross({0, 2}, {3, 1}));  // parallel sides of a square
    EXPECT_FALSE(t.edgesCross({0, 3}, {5, 6}));  // apart
    // An end exactly on the other edge's line counts with the negative side.
    EXPECT_FALSE(t.edgesCross({4, 5}, {0, 1}));
}

TEST(Tessellator, TriangleSidePlanePointsInward)
{
    const vec3 pts[] = {vec3(0, 0, 0), vec3(1, 0, 0)};
    Tessellator t;
    t.vertices = pts;
    t.normal = vec3(0, 0, 1);
    TessSidePlane p = t.edgeSidePlane({0, 1});
    // (1,0,0) x (0,0,1) = (0,-1,0): the inner side is -y.
    EXPECT_GT(dot(p.normal, vec3(0.5f, -1, 0)) - p.offset, 0.0f);
    EXPECT_LT(dot(p.normal, vec3(0.5f, 1, 0)) - p.offset, 0.0f);
}

TEST(Tessellator, SingleTriangleUsesTheFirstEdge)
{
    // Clockwise seen from +z. All three edges offer the same triangle with the
    // same score, so the first edge wins and leads the corner order.
    const vec3 pts[] = {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 0, 0)};
    Tessellator t;
    t.vertices = pts;
    t.normal = vec3(0, 0, 1);
    t.edges.push_back({1, 2});
    t.edges.push_back({2, 0});
    t.edges.push_back({0, 1});
    ASSERT_EQ(tessellate(t), kTessellateOk);
    ASSERT_EQ(t.triangles.size(), 3u);
    EXPECT_EQ(t.triangles[0], 1u);
    EXPECT_EQ(t.triangles[1], 2u);
    EXPECT_EQ(t.triangles[2], 0u);
    EXPECT_TRUE(t.edges.empty());
    EXPECT_NEAR(t.score, t.triangleScore(1, 2, 0), 1e-12);
}

TEST(Tessellator, QuadrilateralFirstPassLeavesTheOtherTrianglesBoundary)
{
    // A convex kite, clockwise seen from +z.
    const vec3 pts[] = {vec3(0, 0, 0), vec3(0, 2, 0), vec3(3, 1, 0), vec3(1, -1, 0)};
    Tessellator t;
    t.vertices = pts;
    t.normal = vec3(0, 0, 1);
    for (uint32_t i = 0; i < 4; ++i) t.edges.push_back({i, (i + 1) % 4});

    // One pass by hand: the result of a single makeTriangle on the first edge.
    Tessellator work;
    ASSERT_TRUE(Tessellator::makeTriangle(work, t, 0, 1, 2));
    ASSERT_EQ(work.edges.size(), 3u);  // (2,3), (3,0) kept, diagonal (0,2) added
    EXPECT_EQ(work.edges[2].a, 0u);
    EXPECT_EQ(work.edges[2].b, 2u);

    ASSERT_EQ(tessellate(t), kTessellateOk);
    ASSERT_EQ(t.triangles.size(), 6u);
    // The two triangles share exactly two corners (the diagonal).
    int shared = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 3; j < 6; ++j)
            if (t.triangles[i] == t.triangles[j]) ++shared;
    EXPECT_EQ(shared, 2);
}

TEST(Tessellator, MakeTriangleValidity)
{
    // Clockwise square with one vertex of a small inner loop near its middle.
    const vec3 pts[] = {vec3(0, 0, 0), vec3(0, 4, 0), vec3(4, 4, 0), vec3(4, 0, 0),
                        vec3(2, 0, 0),   // on the line of edge (3, 0)
                        vec3(1, 2.5f, 0), // inside triangle (0, 1, 2)
                        vec3(-1, 2, 0)}; // beyond edge (0, 1)
    Tessellator t;
    t.vertices = pts;
    t.normal = vec3(0, 0, 1);
    for (uint32_t i = 0; i < 4; ++i) t.edges.push_back({i, (i + 1) % 4});

    Tessellator work;
    // A corner on the edge's own line passes the side test.
    EXPECT_TRUE(Tessellator::makeTriangle(work, t, 3, 0, 4));
    // A corner on the outer side of the edge is refused.
    EXPECT_FALSE(Tessellator::makeTriangle(work, t, 0, 1, 6));

    // A boundary vertex inside the triangle is refused by the full test but
    // not by the quick one.
    t.edges.push_back({5, 5});
    work.quick = 1;
    EXPECT_TRUE(Tessellator::makeTriangle(work, t, 0, 1, 2));
    work.quick = 0;
    EXPECT_FALSE(Tessellator::makeTriangle(work, t, 0, 1, 2));
}

TEST(Tessellator, CoversOutlinesExactlyOnce)
{
    std::vector<Outline> cases;
    cases.push_back({"L shape", {loop2d({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, false)}});
    cases.push_back({"comb",
                     {loop2d({{0, 0}, {7, 0}, {7, 3}, {6, 3}, {6, 1}, {5, 1}, {5, 3}, {4, 3}, {4, 1}, {3, 1},
                              {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},
                             false)}});
    cases.push_back({"star", {loop2d(star(16, 1.0f, 4.0f, 0, 0), false)}});
    cases.push_back({"square with hole",
                     {loop2d({{0, 0}, {6, 0}, {6, 6}, {0, 6}}, false), loop2d({{2, 2}, {4, 2}, {4, 4}, {2, 4}}, true)}});
    cases.push_back({"two holes",
                     {loop2d({{0, 0}, {10, 0}, {10, 5}, {0, 5}}, false), loop2d({{1, 1}, {3, 1}, {3, 4}, {1, 4}}, true),
                      loop2d(star(10, 0.6f, 1.5f, 7, 2.5f), true)}});
    cases.push_back({"star around hexagonal hole",
                     {loop2d(star(24, 2.5f, 5.0f, 0, 0), false), loop2d(star(6, 1.0f, 1.0f, 0, 0), true)}});
    cases.push_back({"collinear corners", {loop2d({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 2}, {1.5f, 2}, {0, 2}}, false)}});
    cases.push_back({"200 corners", {loop2d(wobbly(200), false)}});

    // The same L shape on a tilted plane, with the normal not along an axis.
    vec3 n = normalized(vec3(1, 2, 3));
    vec3 u = unitPerpendicular(n);
    vec3 w = cross(n, u);
    Outline tilted{"tilted L", {{}}, n};
    // In (u, w) the inner side of an edge is to its right when w = n x u.
    for (const vec3& p : loop2d({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, false))
        tilted.loops[0].push_back(rotatedPoint(p, u, w, vec3(5, -2, 1)));
    cases.push_back(tilted);

    for (const Outline& o : cases) expectExactCover(o);
}

namespace {

// The tessellation loop written out with the public steps only: a quick pass
// over all edges, the full tests on its choice, and a full rescan when they
// reject it. tessellate keeps answers between these steps; its triangles must
// be exactly these.
int referenceTessellate(Tessellator& t)
{
    t.score = 0.0;
    while (!t.edges.empty()) {
        Tessellator work;
        work.quick = 1;
        double best = 0.0;
        TessEdge bestEdge = {0, 0};
        for (uint32_t i = 0; i < t.edges.size(); ++i) {
            double s = Tessellator::tryEdge(work, t, t.edges[i].a, t.edges[i].b);
            if (s > best) {
                best = s;
                bestEdge = t.edges[i];
            }
        }
        if (!(best > 0.0)) return kTessellateStuck;
        work.quick = 0;
        double s = Tessellator::tryEdge(work, t, bestEdge.a, bestEdge.b);
        if (s != best) {
            best = 0.0;
            for (uint32_t i = 0; i < t.edges.size(); ++i) {
                double full = Tessellator::tryEdge(work, t, t.edges[i].a, t.edges[i].b);
                if (full > best) {
                    best = full;
                    bestEdge = t.edges[i];
                }
            }
            if (!(best > 0.0)) return kTessellateStuck;
            s = Tessellator::tryEdge(work, t, bestEdge.a, bestEdge.b);
        }
        t.assign(work);
        t.score = s;
        t.quick = 0;
    }
    return kTessellateOk;
}

}  // namespace

TEST(Tessellator, SameTrianglesAsTheStepByStepLoop)
{
    std::vector<Outline> cases;
    cases.push_back({"regular 12-gon (tied scores)", {loop2d(star(12, 3.0f, 3.0f, 0, 0), false)}});
    cases.push_back({"grid-aligned comb",
                     {loop2d({{0, 0}, {7, 0}, {7, 3}, {6, 3}, {6, 1}, {5, 1}, {5, 3}, {4, 3}, {4, 1}, {3, 1},
                              {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},
                             false)}});
    cases.push_back({"square with hole",
                     {loop2d({{0, 0}, {6, 0}, {6, 6}, {0, 6}}, false), loop2d({{2, 2}, {4, 2}, {4, 4}, {2, 4}}, true)}});
    cases.push_back({"star around hexagonal hole",
                     {loop2d(star(24, 2.5f, 5.0f, 0, 0), false), loop2d(star(6, 1.0f, 1.0f, 0, 0), true)}});
    cases.push_back({"collinear corners", {loop2d({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 2}, {1.5f, 2}, {0, 2}}, false)}});
    cases.push_back({"80 corners", {loop2d(wobbly(80), false)}});
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::vector<std::pair<float, float>> hole = wobbly(12, seed * 7);
        for (auto& p : hole) p = {p.first * 0.25f, p.second * 0.25f};
        cases.push_back({"random " + std::to_string(seed),
                         {loop2d(wobbly(20 + 3 * (int)seed, seed), false), loop2d(hole, true)}});
    }
    for (const Outline& o : cases) {
        SCOPED_TRACE(o.name);
        Flat f = flatten(o);
        Tessellator fast, reference;
        for (Tessellator* t : {&fast, &reference}) {
            t->vertices = f.points.data();
            t->normal = o.normal;
            for (const TessEdge& e : f.edges) t->edges.push_back(e);
        }
        ASSERT_EQ(tessellate(fast), kTessellateOk);
        ASSERT_EQ(referenceTessellate(reference), kTessellateOk);
        ASSERT_EQ(fast.triangles.size(), reference.triangles.size());
        for (uint32_t i = 0; i < fast.triangles.size(); ++i) EXPECT_EQ(fast.triangles[i], reference.triangles[i]) << i;
        EXPECT_EQ(fast.score, reference.score);
    }
}

TEST(Tessellator, ReportsOutlinesItCannotFill)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<vec3> points;
        std::vector<TessEdge> edges;
    };
    std::vector<Case> cases = {
        {"single edge", {vec3(0, 0, 0), vec3(1, 0, 0)}, {{0, 1}}},
        {"edge and its reverse", {vec3(0, 0, 0), vec3(1, 0, 0)}, {{0, 1}, {1, 0}}},
        {"all corners on one point", {vec3(1, 1, 0), vec3(1, 1, 0), vec3(1, 1, 0)}, {{0, 1}, {1, 2}, {2, 0}}},
        {"not a number", {vec3(0, 0, 0), vec3(0, 1, 0), vec3(nan, 0, 0)}, {{0, 1}, {1, 2}, {2, 0}}},
        {"wound the wrong way", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)},
         {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tessellator t;
        t.vertices = c.points.data();
        t.normal = vec3(0, 0, 1);
        for (const TessEdge& e : c.edges) t.edges.push_back(e);
        EXPECT_EQ(tessellate(t), kTessellateStuck);
        // What could not be filled is left for the caller to see.
        EXPECT_FALSE(t.edges.empty());
        EXPECT_EQ(t.triangles.size() % 3, 0u);
    }
}

TEST(Tessellator, RefusesOversizedOutlines)
{
    std::vector<vec3> points;
    for (auto& p : wobbly((int)kTessellateMaxEdges + 1)) points.push_back(vec3(p.first, -p.second, 0));
    Tessellator t;
    t.vertices = points.data();
    t.normal = vec3(0, 0, 1);
    for (uint32_t i = 0; i < points.size(); ++i) t.edges.push_back({i, (uint32_t)((i + 1) % points.size())});
    EXPECT_EQ(tessellate(t), kTessellateTooLarge);
    EXPECT_EQ(t.edges.size(), kTessellateMaxEdges + 1);
    EXPECT_TRUE(t.triangles.empty());
}

TEST(Tessellator, EmptyOutlineIsDoneAtOnce)
{
    Tessellator t;
    t.normal = vec3(0, 0, 1);
    EXPECT_EQ(tessellate(t), kTessellateOk);
    EXPECT_TRUE(t.triangles.empty());
}
