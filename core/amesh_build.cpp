// Mesh builders (box, frustum, subdivided sphere, tetrahedron, single
// polygons) and edits (translate, scale, mirror, slide onto a plane, append).
#include "core/amesh.h"
#include "core/maths.h"

#include <cmath>

namespace {

int32_t absCount(uint16_t entry)
{
    int32_t n = (int16_t)entry;
    return n < 0 ? -n : n;
}

}  // namespace

void AMESH::addTriangle(uint16_t a, uint16_t b, uint16_t c)
{
    if (a == b || b == c || a == c) return;
    polyOffsets.clear();
    polys.push_back(3);
    polys.push_back(a);
    polys.push_back(b);
    polys.push_back(c);
}

void AMESH::addQuad(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    polyOffsets.clear();
    polys.push_back(4);
    polys.push_back(a);
    polys.push_back(b);
    polys.push_back(c);
    polys.push_back(d);
}

void AMESH::makeBox(const vec3& h, const Transform& t)
{
    verts.clear();
    polys.clear();
    for (int k = 0; k < 8; ++k) {
        vec3 corner((k & 1) ? -h.x : h.x, (k & 2) ? -h.y : h.y, (k & 4) ? -h.z : h.z);
        verts.push_back(t.apply(corner));
    }
    addQuad(2, 3, 7, 6);
    addQuad(3, 1, 5, 7);
    addQuad(0, 1, 3, 2);
    addQuad(0, 2, 6, 4);
    addQuad(1, 0, 4, 5);
    addQuad(6, 7, 5, 4);
    centre = t.pos;
    sphereFlag = 0;
    refreshPlanesAndBox();
}

void AMESH::makeCylinder(const vec3& a, float radiusA, const vec3& b, float radiusB, int32_t segments)
{
    verts.clear();
    polys.clear();
    // Two vertices per segment must fit the 16-bit indices, and a cap needs
    // three corners.
    if (segments >= 3 && segments <= 16383) {
        vec3 axis = normalized(b - a);
        vec3 u = unitPerpendicular(axis);
        vec3 w = cross(u, axis);
        float theta = 0.0f;
        double step = 6.283185307179586 / (double)segments;
        for (int32_t i = 0; i < segments; ++i) {
            float c = seriesCos(theta);
            float s = seriesSin(theta);
            vec3 dir(u.x * s + w.x * c, u.y * s + w.y * c, u.z * s + w.z * c);
            verts.push_back(a + dir * radiusA);
            verts.push_back(b + dir * radiusB);
            theta = (float)((double)theta + step);
        }
        for (int32_t i = 0; i < segments; ++i) {
            int32_t j = i == 0 ? segments - 1 : i - 1;
            addQuad((uint16_t)(2 * i), (uint16_t)(2 * i + 1), (uint16_t)(2 * j + 1), (uint16_t)(2 * j));
        }
        polys.push_back((uint16_t)segments);
        for (int32_t i = 0; i < segments; ++i) polys.push_back((uint16_t)(2 * i + 1));
        polys.push_back((uint16_t)segments);
        for (int32_t i = segments - 1; i >= 0; --i) polys.push_back((uint16_t)(2 * i));
    }
    sphereFlag = 0;
    refreshPlanesAndBox();
}

// --- subdivided sphere ---------------------------------------------------

namespace {

// One process-wide scratch area: the sphere builder is not reentrant.
constexpr uint32_t kSphereScratch = 16384;

struct SpherePoint {
    vec3 position;
    uint32_t slot;
};

struct SphereScratch {
    uint16_t polygons[kSphereScratch];
    uint32_t polygonLength;
    SpherePoint heap[kSphereScratch];
    uint32_t heapCount;
};

SphereScratch g_sphereScratch;

bool pointLess(const vec3& a, const vec3& b)
{
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

void heapPush(SphereScratch& s, const vec3& position, uint32_t slot)
{
    ORV_CHECK(s.heapCount < kSphereScratch, "amesh", s.heapCount, kSphereScratch);
    uint32_t i = s.heapCount++;
    s.heap[i] = SpherePoint{position, slot};
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!pointLess(s.heap[i].position, s.heap[parent].position)) break;
        SpherePoint t = s.heap[i];
        s.heap[i] = s.heap[parent];
        s.heap[parent] = t;
        i = parent;
    }
}

SpherePoint heapPop(SphereScratch& s)
{
    SpherePoint top = s.heap[0];
    s.heap[0] = s.heap[--s.heapCount];
    uint32_t i = 0;
    for (;;) {
        uint32_t left = 2 * i + 1;
        uint32_t right = left + 1;
        if (left >= s.heapCount) break;
        uint32_t child = left;
        if (right < s.heapCount && pointLess(s.heap[right].position, s.heap[left].position)) child = right;
        if (!pointLess(s.heap[child].position, s.heap[i].position)) break;
        SpherePoint t = s.heap[i];
        s.heap[i] = s.heap[child];
        s.heap[child] = t;
        i = child;
    }
    return top;
}

void reserveCorner(SphereScratch& s, const vec3& position)
{
    ORV_CHECK(s.polygonLength < kSphereScratch, "amesh", s.polygonLength, kSphereScratch);
    uint32_t slot = s.polygonLength++;
    s.polygons[slot] = 0;
    heapPush(s, position, slot);
}

void subdivide(SphereScratch& s, int32_t n, const vec3& p, const vec3& q, const vec3& r)
{
    if (n < 1) {
        ORV_CHECK(s.polygonLength < kSphereScratch, "amesh", s.polygonLength, kSphereScratch);
        s.polygons[s.polygonLength++] = 3;
        reserveCorner(s, p);
        reserveCorner(s, q);
        reserveCorner(s, r);
        return;
    }
    vec3 mpq = normalized(p + q);
    vec3 mqr = normalized(q + r);
    vec3 mrp = normalized(r + p);
    subdivide(s, n - 1, mpq, mqr, mrp);
    subdivide(s, n - 1, mqr, mpq, q);
    subdivide(s, n - 1, mpq, mrp, p);
    subdivide(s, n - 1, mrp, mqr, r);
}

}  // namespace

bool AMESH::makeSphere(int32_t level)
{
    // Level L takes 3 * 8 * 4^L heap entries and 4 * 8 * 4^L polygon entries;
    // level 4 is the largest that fits the scratch area.
    if (level > kMaxSphereLevel) return false;
    if (level < 0) level = 0;
    SphereScratch& s = g_sphereScratch;
    verts.clear();
    polys.clear();
    s.polygonLength = 0;
    s.heapCount = 0;
    for (int o = 0; o < 8; ++o) {
        float sx = (o & 1) ? 1.0f : -1.0f;
        float sy = (o & 2) ? 1.0f : -1.0f;
        float sz = o > 3 ? 1.0f : -1.0f;
        vec3 px(sx, 0.0f, 0.0f), py(0.0f, sy, 0.0f), pz(0.0f, 0.0f, sz);
        if (sx * sy * sz > 0.0f)
            subdivide(s, level, px, py, pz);
        else
            subdivide(s, level, px, pz, py);
    }
    // Merge equal positions into one vertex, in heap (coordinate) order.
    vec3 previous(1e35f, 1e35f, 1e35f);
    int32_t index = -1;
    while (s.heapCount > 0) {
        SpherePoint p = heapPop(s);
        if (p.position.x != previous.x || p.position.y != previous.y || p.position.z != previous.z) {
            ++index;
            verts.push_back(p.position);
            previous = p.position;
        }
        s.polygons[p.slot] = (uint16_t)index;
    }
    for (uint32_t i = 0; i < s.polygonLength; ++i) polys.push_back(s.polygons[i]);
    float f = (float)(0.25 / std::ldexp(1.0, level) + 1.0);
    scale(vec3(f, f, f));
    computeFacePlanes();
    sphereFlag = 1;
    return true;
}

void AMESH::makeTetrahedron()
{
    const vec3& p0 = verts[0];
    const vec3& p1 = verts[1];
    const vec3& p2 = verts[2];
    const vec3& p3 = verts[3];
    vec3 n = cross(p1 - p0, p2 - p0);
    float s = ((n.x * p3.x + n.y * p3.y) + n.z * p3.z) - ((p0.x * n.x + p0.y * n.y) + p0.z * n.z);
    // s > 0: the fourth vertex lies on the side that (0, 1, 2) faces, so that
    // triangle is wound the other way round; every face then points away from
    // the opposite vertex, out of the solid, like every other mesh.
    if (s > 0.0f) {
        addTriangle(2, 1, 0);
        addTriangle(3, 0, 1);
        addTriangle(1, 2, 3);
        addTriangle(0, 3, 2);
    } else {
        addTriangle(0, 1, 2);
        addTriangle(1, 0, 3);
        addTriangle(3, 2, 1);
        addTriangle(2, 3, 0);
    }
}

// --- appending -------------------------------------------------------------

namespace {

// Appends other's polygon list shifted by base: the faces proper (the first
// faceLength entries) with their counts negated, the rest as they are.
void appendPolygons(arcvector<uint16_t>& polys, const AMESH& other, uint32_t base)
{
    uint32_t length = other.polys.size();
    uint32_t at = 0;
    while (at < length) {
        int32_t n = (int16_t)other.polys[at];
        int32_t corners = absCount(other.polys[at]);
        bool face = at < other.faceLength;
        polys.push_back((uint16_t)(int16_t)(face ? -n : n));
        for (int32_t j = 1; j <= corners; ++j) polys.push_back((uint16_t)(other.polys[at + j] + base));
        at += (uint32_t)corners + 1;
    }
}

void appendPoints(arcvector<vec3>& to, const arcvector<vec3>& from)
{
    uint32_t n = from.size();  // from may be to itself
    for (uint32_t i = 0; i < n; ++i) to.push_back(from[i]);
}

}  // namespace

void AMESH::appendMesh(const AMESH& other)
{
    uint32_t base = verts.size();
    ORV_CHECK(base + other.verts.size() <= 65536, "amesh", base, other.verts.size());
    AMESH copy;
    const AMESH& src = &other == this ? (copy = other, copy) : other;
    appendPoints(verts, src.verts);
    appendPolygons(polys, src, base);
    polyOffsets.clear();
}

void AMESH::appendWorldMesh(const AMESH& other)
{
    uint32_t base = wverts.size();
    ORV_CHECK(base + other.wverts.size() <= 65536, "amesh", base, other.wverts.size());
    AMESH copy;
    const AMESH& src = &other == this ? (copy = other, copy) : other;
    appendPoints(wverts, src.wverts);
    appendPolygons(polys, src, base);
    polyOffsets.clear();
}

// --- edits -----------------------------------------------------------------

void AMESH::translate(const vec3& t)
{
    assertFiniteVec3(t, "amesh", 621);
    offset += t;
    centre += t;
    for (uint32_t i = 0; i < verts.size(); ++i) verts[i] += t;
    computeFacePlanes();
}

void AMESH::scale(const vec3& s)
{
    for (uint32_t i = 0; i < verts.size(); ++i) {
        vec3& v = verts[i];
        v = vec3(v.x * s.x, v.y * s.y, v.z * s.z);
    }
    refreshPlanesAndBox();
}

void AMESH::mirrorX(float c)
{
    if (verts.empty() || polys.empty()) return;
    for (uint32_t i = 0; i < verts.size(); ++i) verts[i].x = (c + c) - verts[i].x;
    // Mirroring turns the winding inside out: reverse every polygon's corners.
    uint32_t at = 0;
    while (at < polys.size()) {
        int32_t n = absCount(polys[at]);
        for (int32_t i = 1, j = n; i < j; ++i, --j) {
            uint16_t t = polys[at + i];
            polys[at + i] = polys[at + j];
            polys[at + j] = t;
        }
        at += (uint32_t)n + 1;
    }
    refreshPlanesAndBox();
}

void AMESH::slideVerticesToPlane(const Plane& plane, const int16_t* list)
{
    if (edges.empty()) buildEdges();
    int32_t count = list[0];
    for (uint32_t e = 0; e + 1 < edges.size(); e += 2) {
        uint32_t a = edges[e];
        uint32_t b = edges[e + 1];
        int32_t flags = 0;
        for (int32_t i = 1; i <= count; ++i) {
            int32_t listed = list[i];
            if (listed == (int32_t)b)
                flags = listed == (int32_t)a ? 3 : (flags | 2);
            else if (listed == (int32_t)a)
                flags |= 1;
        }
        if (flags != 1 && flags != 2) continue;
        vec3 dir = normalized(verts[b] - verts[a]);
        vec3& m = flags == 2 ? verts[b] : verts[a];
        if (flags == 2) dir = -dir;
        // An edge (nearly) parallel to the plane never reaches it: leave its
        // vertex where it is rather than sending it to infinity.
        float along = dot(plane.normal, dir);
        if (!(std::fabs(along) >= 1e-6f)) continue;
        float t = (dot(plane.normal, m) - plane.d) / along;
        m = m - dir * t;
    }
    planeState = 0;
    refreshPlanesAndBox();
}
