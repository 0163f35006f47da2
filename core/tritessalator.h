// Polygon tessellator: splits a planar polygon, given as directed boundary
// edges over a shared vertex array, into triangles.
//
// A greedy ear cutter. Every pass looks at all boundary edges, finds for each
// the best-shaped triangle it could build, and then builds the one of those
// that is worst-shaped (highest score), so awkward corners are settled while
// there is still room to choose. A cheap pass without the crossing and
// containment tests picks the edge; the full tests then check the choice, and
// only when they reject it are all edges scored again with the full tests.
//
// Scores are sums of fourth powers of corner cosines: lower is better shaped
// (equilateral 0.1875, right isosceles 0.5, a sliver approaches 3).
//
// Usage:
//     Tessellator t;
//     t.vertices = points;          // not owned
//     t.normal = planeNormal;       // unit normal of the polygon's plane
//     t.edges.push_back({a, b});    // ... one per boundary edge
//     if (tessellate(t) != kTessellateOk) { /* leave the hole open or drop it */ }
//     // t.triangles: three vertex indices per triangle
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

// A directed boundary edge. The polygon's inside lies on the side of
// (v[b] - v[a]) x normal.
struct TessEdge {
    uint32_t a;
    uint32_t b;
};

// The side plane of an edge, not normalised: a point p is on the positive
// side (the polygon's inner side) when normal . p - offset > 0.
struct TessSidePlane {
    vec3 normal;
    float offset;
};

struct Tessellator {
    arcvector<TessEdge> edges;       // boundary still to be filled
    arcvector<uint32_t> triangles;   // output, three indices per triangle, in the order built
    const vec3* vertices = nullptr;  // the array the indices refer to (not owned)
    vec3 normal;                     // unit normal of the polygon's plane
    double score = 0.0;              // sum of the scores of the triangles built so far
    uint8_t quick = 0;               // 1: score only, skip the crossing and containment tests

    // Running score after the best valid triangle on edge (a, b), with work
    // holding the resulting state; 0 when no triangle on the edge is valid.
    static double tryEdge(Tessellator& work, const Tessellator& source, uint32_t a, uint32_t b);
    // Builds triangle (a, b, c) from source's state into work when it is valid.
    static bool makeTriangle(Tessellator& work, const Tessellator& source, uint32_t a, uint32_t b, uint32_t c);

    double triangleScore(uint32_t a, uint32_t b, uint32_t c) const;
    TessSidePlane edgeSidePlane(TessEdge edge) const;
    bool edgesCross(TessEdge e1, TessEdge e2) const;

    // Copies lists and values (the vertex array is shared, not copied).
    void assign(const Tessellator& other);
};

// Results of tessellate.
constexpr int kTessellateOk = 0;
// No boundary edge has a valid triangle left (a degenerate, self-crossing or
// too small outline). The triangles built so far stay in t.triangles and the
// part of the boundary that could not be filled stays in t.edges; the caller
// decides whether to use the partial result or to drop it.
constexpr int kTessellateStuck = -1;
// More than kTessellateMaxEdges boundary edges: refused before any work
// (cut sections of collision hulls have a few dozen). Nothing is changed.
constexpr int kTessellateTooLarge = -2;
constexpr uint32_t kTessellateMaxEdges = 1024;

// Fills t.triangles from t.edges; on success t.edges ends empty. The caller
// sets edges, vertices and normal beforehand. Returns kTessellateOk,
// kTessellateStuck or kTessellateTooLarge; never ends the program on bad input.
int tessellate(Tessellator& t);
