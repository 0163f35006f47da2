// Read-only questions asked of a mesh (segment query, containment, distance,
// shortest edge, reflex corners) and its mass integrals (volume, centroid,
// area vectors, inertia, fitted sphere).
#include "core/amesh.h"
#include "core/lanes3.h"

#include <cmath>
#include <memory>

namespace {

// Corners relative to the mean held on the stack by computeVolume; a gathered
// static solid may have more.
constexpr uint32_t kVolumePointsOnStack = 128;

// The high bit of a polygon's header entry is a sign, not part of the count: 0xFFFD reads as -3
// and gives 3 corners. The walks step by this magnitude plus one to reach the next header.
int32_t absCount(uint16_t entry)
{
    int32_t n = (int16_t)entry;
    return n < 0 ? -n : n;
}

// Multiplies s by its inverse square root to get the square root of s, so the result is only as
// exact as fastInvSqrt.
float lengthOf(const vec3& v)
{
    float s = dot(v, v);
    return fastInvSqrt(s) * s;
}

}  // namespace

// Keeps the nearest hit across calls: hit.t must be set before the first one, and a polygon
// replaces the record only by coming closer. Several meshes or parts can therefore share one
// RayHit. A side of 1 finds faces entered against their normal, and -1 finds those crossed from
// behind.
void AMESH::raycast(RayHit& hit, uint32_t object, int32_t part, float side) const
{
    const vec3& from = hit.from;
    const vec3& to = hit.to;
    // The polygons are walked in order beside their planes, with no index
    // made on the way: the figures' steps cast rays through the same fixed
    // meshes on several threads at once. A plane without a polygon (planes
    // not yet refreshed after an edit) can never be hit.
    uint32_t at = 0;
    for (uint32_t k = 0; k < wplanes.size() && at < polys.size(); ++k) {
        const uint32_t start = at;
        const int32_t c = (int16_t)polys[start];
        // Advancing before any continue keeps polygon and plane k in step, even for the polygons
        // skipped below.
        at += (uint32_t)absCount(polys[start]) + 1;
        const vec3& n = wplanes[k].normal;
        float d = wplanes[k].d;
        float s0 = (dot(n, from) - d) * side;
        float s1 = (dot(n, to) - d) * side;
        // The start must lie strictly in front and the end strictly behind. The two distances then
        // have opposite signs, so the division below cannot meet a zero denominator.
        if (!(s0 > 0.0f) || s1 >= 0.0f) continue;
        vec3 dir = to - from;
        // This is the crossing fraction negated, which is why x subtracts it. With distances 2 and
        // -3, dot(n, dir) is -5 and u is -0.4, so x lies 0.4 of the way along.
        float u = (dot(n, from) - d) / dot(n, dir);
        vec3 x = from - dir * u;
        if (c <= 0 || start + (uint32_t)c >= polys.size()) continue;
        bool rejected = false;
        // Starting from the last corner makes the first edge tested the one that closes the
        // polygon.
        uint32_t prev = polys[start + (uint32_t)c];
        for (int32_t j = 1; j <= c && !rejected; ++j) {
            uint32_t cur = polys[start + (uint32_t)j];
            vec3 e = wverts[cur] - wverts[prev];
            // Lies in the polygon's plane and points out of it when the corners run
            // counterclockwise about n. A point beyond any one edge is rejected, so the test
            // assumes a convex outline.
            vec3 m = cross(e, n);
            if (dot(m, x) - dot(m, wverts[cur]) > 0.0f) rejected = true;
            prev = cur;
        }
        if (rejected) continue;
        float f = dot(x - from, dir) / dot(dir, dir);
        if (f > 0.0f && !(f >= hit.t)) {
            // The stored fraction is pulled slightly towards the start. After a hit at 0.5 it
            // holds 0.49995, so a later polygon at nearly the same depth does not replace the
            // first.
            hit.t = f * 0.9999f;
            hit.object = object;
            hit.part = part;
            hit.polygon = k;
            hit.normal = n;
        }
    }
}

bool AMESH::containsPoint(const vec3& p) const
{
    // Being behind every plane describes only a convex solid, so a concave mesh answers false for
    // any point.
    if (concave) return false;
    for (uint32_t k = 0; k < wplanes.size(); ++k) {
        const Plane& pl = wplanes[k];
        if (((pl.normal.x * p.x + pl.normal.y * p.y) + pl.normal.z * p.z) - pl.d > 0.0f) return false;
    }
    return true;
}

// Takes the nearest vertex first, then lets faces and edges improve on it. A point in front of no
// plane counts as inside, giving distance 0 and itself as nearest.
float AMESH::distanceTo(const vec3& p, vec3* nearest) const
{
    float best = 1e36f;
    vec3 candidate;
    for (uint32_t i = 0; i < wverts.size(); ++i) {
        vec3 d = wverts[i] - p;
        float q = dot(d, d);
        if (q < best) {
            best = q;
            candidate = wverts[i];
        }
    }
    // From here best is a length, not a square, because it is compared with plane distances.
    best = fastInvSqrt(best) * best;

    bool inside = true;
    uint32_t at = 0;
    for (uint32_t k = 0; k < wplanes.size() && at < polys.size(); ++k) {
        int32_t n = absCount(polys[at]);
        const vec3& normal = wplanes[k].normal;
        float s = dot(normal, p) - wplanes[k].d;
        if (s > 0.0f) inside = false;
        // No point of a polygon is closer than its plane, so one whose plane is already at least
        // best away can be skipped.
        if (s >= 0.0f && s < best) {
            // Face: the foot of the perpendicular, when it lies inside every edge.
            bool outsideEdge = false;
            uint32_t prev = polys[at + (uint32_t)n];
            for (int32_t j = 1; j <= n; ++j) {
                uint32_t cur = polys[at + (uint32_t)j];
                vec3 e = wverts[cur] - wverts[prev];
                if (dot(p - wverts[cur], cross(e, normal)) > 0.0f) outsideEdge = true;
                prev = cur;
            }
            if (!outsideEdge && n > 0) {
                best = s;
                candidate = p - normal * s;
            }
            // Edges: the foot on each segment, when it falls between the ends.
            prev = polys[at + (uint32_t)n];
            for (int32_t j = 1; j <= n; ++j) {
                uint32_t cur = polys[at + (uint32_t)j];
                const vec3& a = wverts[prev];
                vec3 e = wverts[cur] - a;
                float t = dot(p - a, e);
                float ee = dot(e, e);
                // The ends are left out because the vertex pass covered them, and a zero-length
                // edge never reaches the division. With an edge of length 4 and a foot 1 along it,
                // t is 4 and ee 16, giving a quarter of e.
                if (t > 0.0f && t < ee) {
                    vec3 q = a + e * (t / ee);
                    float dq = lengthOf(q - p);
                    if (dq < best) {
                        best = dq;
                        candidate = q;
                    }
                }
                prev = cur;
            }
        }
        at += (uint32_t)n + 1;
    }
    if (inside) {
        if (nearest) *nearest = p;
        return 0.0f;
    }
    if (nearest) *nearest = candidate;
    return best;
}

// Not const because the edge list is built on first use. Edges are stored as pairs of vertex
// indices, hence the step of two.
float AMESH::shortestEdge()
{
    if (edges.empty()) buildEdges();
    float m = 1e35f;
    for (uint32_t e = 0; e + 1 < edges.size(); e += 2) {
        vec3 d = verts[edges[e + 1]] - verts[edges[e]];
        float q = dot(d, d);
        if (q < m) m = q;
    }
    return fastInvSqrt(m) * m;
}

// Sums signed tetrahedra, each with its apex at the mean of the points and its base a triangle
// fanned from a polygon's first corner. It also sets largestArea and areaSum, which the early
// return leaves untouched. The polygon indices refer to points, not to the mesh's own vertices.
float AMESH::computeVolume(vec3& centroid, const arcvector<vec3>& points)
{
    if (polys.empty() || points.empty()) {
        centroid = vec3();
        return 0.0f;
    }
    using namespace lanes3;
    const vec3* pts = points.begin();
    const uint32_t count = points.size();
    const uint16_t* list = polys.begin();
    const uint32_t length = polys.size();

    f4 mean = splat(0.0f);
    for (uint32_t i = 0; i < count; ++i) mean += load(pts[i]);
    mean *= splat(1.0f / (float)count);

    // Every corner is taken relative to the mean once: a vertex is a corner of
    // several polygons, and each would subtract the same two values.
    f4 nearby[kVolumePointsOnStack];
    std::unique_ptr<f4[]> many;
    if (count > kVolumePointsOnStack) many = std::make_unique<f4[]>(count);
    f4* relative = many ? many.get() : nearby;
    for (uint32_t i = 0; i < count; ++i) relative[i] = load(pts[i]) - mean;
    // Each index is checked as operator[] would.
    auto point = [&](uint32_t at) -> f4 {
        if (at >= length) polys.checkIndex(at);
        uint32_t index = list[at];
        if (index >= count) points.checkIndex(index);
        return relative[index];
    };

    // The sums of accumulateTetrahedron, lane by lane.
    float sixVolume = 0.0f;
    f4 moment = splat(0.0f);
    f4 area = splat(0.0f);
    f4 largest = splat(0.0f);
    float best = 0.0f;
    uint32_t at = 0;
    while (at < length) {
        int32_t c = (int16_t)list[at];
        // A negative header flips only the polygon's area vector; its volume and moment terms keep
        // the sign given by the winding.
        f4 sign = splat(c < 0 ? -1.0f : 1.0f);
        int32_t n = c < 0 ? -c : c;
        f4 before = area;
        if (n >= 3) {
            f4 a = point(at + 1);
            f4 b = point(at + 2);
            for (int32_t j = 2; j < n; ++j) {
                f4 cc = point(at + 1 + (uint32_t)j);
                // Six times the tetrahedron's signed volume. With the apex at the origin its
                // centroid is (a + b + cc) / 4, so the quarter is applied once at the end.
                float det = lanes3::dot(a, lanes3::cross(b, cc));
                sixVolume = sixVolume + det;
                moment += ((a + b) + cc) * splat(det);
                // The cross product is twice the triangle's area, so areaSum and largestArea hold
                // doubled areas: legs of length 1 at a right angle add a vector of length 1, not
                // 0.5.
                area += lanes3::cross(b - a, cc - a) * sign;
                b = cc;
            }
        }
        // What this polygon alone added to the sum. Comparing squared lengths is enough to find
        // the largest.
        f4 change = area - before;
        float size = lanes3::dot(change, change);
        if (size > best) {
            best = size;
            largest = change;
        }
        at += (uint32_t)n + 1;
    }
    largestArea = vec3Of(largest);
    float volume = sixVolume * 0.16666667f;
    // A flat or empty solid has no volume to divide by: its centroid is the
    // mean of its vertices.
    float inverse = 1.0f / sixVolume;
    vec3 c = vec3Of(mean + (moment * splat(inverse)) * splat(0.25f));
    if (std::isfinite(inverse) && std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z))
        centroid = c;
    else
        centroid = vec3Of(mean);
    areaSum = vec3Of(area);
    return volume;
}

// Adds to the values already in tensor, so the caller must clear it before the first mesh. Only
// polygons with a positive count above 2 contribute.
void AMESH::addInertia(float tensor[9]) const
{
    mat3 sum(vec3(tensor[0], tensor[1], tensor[2]), vec3(tensor[3], tensor[4], tensor[5]),
             vec3(tensor[6], tensor[7], tensor[8]));
    uint32_t at = 0;
    while (at < polys.size()) {
        int32_t c = (int16_t)polys[at];
        if (c > 2) {
            const vec3& p0 = verts[polys[at + 1]];
            // Fans from the first corner: four corners give the triangles 1-2-3 and 1-3-4.
            for (int32_t j = 2; j < c; ++j) {
                const vec3& p1 = verts[polys[at + (uint32_t)j]];
                const vec3& p2 = verts[polys[at + 1 + (uint32_t)j]];
                vec3 e1 = p1 - p0;
                vec3 e2 = p2 - p0;
                vec3 s1 = e1 * 0.041666668f;
                vec3 s2 = e2 * 0.041666668f;
                vec3 n = cross(e1, e2);
                vec3 w((n.x * density) * 0.00069444446f, (n.y * density) * 0.00069444446f,
                       (n.z * density) * 0.00069444446f);
                // 300 samples over the triangle: row i steps along e2, column k along e1.
                vec3 r = p0;
                for (int i = 0; i < 24; ++i) {
                    vec3 q = r;
                    // Rows shrink from 24 samples to 1, which makes the 300. Since i + k stays at
                    // or below 23, no sample reaches the edge from p1 to p2.
                    for (int k = 0; k <= 23 - i; ++k) {
                        // The weight is signed: where the normal faces back towards the origin,
                        // the samples subtract.
                        float weight = (q.x * w.x + q.y * w.y) + q.z * w.z;
                        addPointInertia(sum, q, weight);
                        q += s1;
                    }
                    r += s2;
                }
            }
        }
        at += (uint32_t)(c < 0 ? -c : c) + 1;
    }
    tensor[0] = sum.x.x;
    tensor[1] = sum.x.y;
    tensor[2] = sum.x.z;
    tensor[3] = sum.y.x;
    tensor[4] = sum.y.y;
    tensor[5] = sum.y.z;
    tensor[6] = sum.z.x;
    tensor[7] = sum.z.y;
    tensor[8] = sum.z.z;
}

// Searches by trial: each pass measures the farthest vertex from p, keeps p as centre if that
// distance is the smallest so far, and then tries a new point.
void AMESH::fitSphere()
{
    vec3 p;
    float step = 1.0f;
    radius = 1e35f;
    for (int pass = 0; pass < 32; ++pass) {
        float bestSq = 0.0f;
        int32_t farthest = -1;
        for (uint32_t i = 0; i < verts.size(); ++i) {
            vec3 d = verts[i] - p;
            float q = dot(d, d);
            if (q > bestSq) {
                bestSq = q;
                farthest = (int32_t)i;
            }
        }
        float dist = fastInvSqrt(bestSq) * bestSq;
        // The first pass always improves on 1e35, so the factor 1.5 applies at once: a distance of
        // 10 gives a step of 6, then a first move of 9.
        if (pass == 0) step = (float)((double)dist * 0.6);
        float factor;
        if (dist < radius) {
            centre = p;
            radius = dist;
            factor = 1.5f;
        } else {
            factor = 0.5f;
        }
        step = factor * step;
        // No vertex lies away from p, so there is no direction to move in.
        if (farthest < 0) break;
        vec3 dir = normalized(verts[(uint32_t)farthest] - p);
        // Moves start from the best centre, not from p, so a failed trial is dropped and the next
        // one goes half as far.
        p = centre + dir * step;
    }
    computeRadius();
}

// Uses planes and verts, so both must be current. The polygon counter k also advances over
// polygons with a negative count, to stay matched with planes.
bool AMESH::hasConcaveCorner() const
{
    uint32_t at = 0;
    for (uint32_t k = 0; at < polys.size(); ++k) {
        int32_t c = (int16_t)polys[at];
        if (c > 0) {
            const vec3& normal = planes[k].normal;
            uint32_t prev = polys[at + (uint32_t)c];
            // With a single corner, c - 1 would land on the header and use the count as a vertex
            // index.
            uint32_t prev2 = polys[at + (uint32_t)(c > 1 ? c - 1 : c)];
            for (int32_t j = 1; j <= c; ++j) {
                uint32_t cur = polys[at + (uint32_t)j];
                vec3 en = verts[cur] - verts[prev];
                vec3 ep = verts[prev2] - verts[prev];
                // For corners counterclockwise about the normal, a convex corner gives a negative
                // value and a straight one zero. From (0,0) through (1,0) to (1,1) the product is
                // -1.
                if (dot(cross(ep, en), normal) > 0.0f) return true;
                prev2 = prev;
                prev = cur;
            }
        }
        at += (uint32_t)(c < 0 ? -c : c) + 1;
    }
    return false;
}
