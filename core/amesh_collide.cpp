// The quick separation test of two convex point sets: a simplex search over
// their difference A - B that either proves the hulls apart (and says by how
// much, along which direction) or finds the origin inside.
//
// Ties in the support search keep the earliest vertex, and every length goes
// through fastInvSqrt: the result is the same bits on every machine.
#include "core/amesh.h"

#include <cstring>

namespace {

struct Support {
    vec3 point;  // a - b
    uint32_t ia = 0;
    uint32_t ib = 0;
};

Support support(const vec3& d, const vec3* a, uint32_t countA, const vec3* b, uint32_t countB)
{
    Support s;
    float bestA = dot(d, a[0]);
    for (uint32_t i = 1; i < countA; ++i) {
        float v = dot(d, a[i]);
        if (v > bestA) {
            bestA = v;
            s.ia = i;
        }
    }
    vec3 nd = -d;
    float bestB = dot(nd, b[0]);
    for (uint32_t i = 1; i < countB; ++i) {
        float v = dot(nd, b[i]);
        if (v > bestB) {
            bestB = v;
            s.ib = i;
        }
    }
    s.point = a[s.ia] - b[s.ib];
    return s;
}

struct SearchState {
    vec3 tri[3];
    vec3 lastDropped;
};

vec3 unitByFastInvSqrt(const vec3& v)
{
    float q = dot(v, v);
    return v * fastInvSqrt(q);
}

}  // namespace

float convexSeparation(vec3* direction, const vec3* a, uint32_t countA, const vec3* b, uint32_t countB)
{
    if (countA == 0 || countB == 0) return 0.0f;
    vec3 tri[3];
    tri[0] = support(vec3(1.0f, 0.0f, 0.0f), a, countA, b, countB).point;
    tri[1] = support(vec3(-1.0f, 0.0f, 0.0f), a, countA, b, countB).point;
    vec3 u = unitPerpendicular(tri[0] - tri[1]);
    tri[2] = support(u, a, countA, b, countB).point;
    if (tri[2] == tri[0] || tri[2] == tri[1]) return 0.0f;

    vec3 lastDropped;
    // The search's whole state is the triangle and the corner it dropped
    // last. Once that state comes round again the search is in a loop that
    // never settles, and its answer is the one after the last iteration. The
    // state is kept at iterations 1, 2, 4, 8, ... and compared bit for bit.
    SearchState kept = {{tri[0], tri[1], tri[2]}, lastDropped};
    int keptAt = 1;
    for (int iteration = 1; iteration <= 99; ++iteration) {
        vec3 n = cross(tri[1] - tri[0], tri[2] - tri[0]);
        n = unitByFastInvSqrt(n);
        n = unitByFastInvSqrt(n);
        float dist = dot(n, tri[0]);
        bool above = dist > 0.0f;
        vec3 D = above ? -n : n;  // from the triangle toward the origin
        Support p = support(D, a, countA, b, countB);

        // The edges (2, 0), (0, 1), (1, 2): the face of the new corner over
        // each; the one that faces the origin most keeps its corners.
        static const int kEdge[3][2] = {{2, 0}, {0, 1}, {1, 2}};
        float bestS = -1e35f;
        int bestEdge = 0;
        bool finished = false;
        for (int e = 0; e < 3 && !finished; ++e) {
            const vec3& ea = tri[kEdge[e][0]];
            const vec3& eb = tri[kEdge[e][1]];
            vec3 m = normalized(cross(eb - ea, p.point - ea));
            float s = dot(m, ea);
            if (!above) s = -s;
            if (s > bestS) {
                bestS = s;
                bestEdge = e;
            }
            // The new support point is a corner of the triangle: the search
            // cannot get closer, the origin is beyond this triangle.
            if (p.point == ea || p.point == eb) finished = true;
        }
        vec3 finalDirection = D;
        if (!finished) {
            if (!(bestS >= 0.0f)) return 0.0f;  // the origin is inside: the hulls overlap
            if (p.point == lastDropped) {
                finalDirection = n;
                if (!(n == vec3())) finalDirection = normalized(n);
                finished = true;
            }
        }
        if (finished) {
            if (direction) *direction = finalDirection;
            return dot(b[p.ib] - a[p.ia], D);
        }
        int k = (bestEdge + 1) % 3;
        lastDropped = tri[k];
        tri[k] = p.point;
        const SearchState now = {{tri[0], tri[1], tri[2]}, lastDropped};
        if (std::memcmp(&now, &kept, sizeof now) == 0) return 0.0f;
        if (iteration == keptAt) {
            kept = now;
            keptAt = 2 * keptAt;
        }
    }
    // The search did not settle. That happens when the origin lies in the
    // plane of the triangle (hulls side by side at one height, a common
    // resting case), where it cannot tell the sides apart: it has proven
    // nothing, so the answer is "not apart" and the exact clip decides.
    return 0.0f;
}
