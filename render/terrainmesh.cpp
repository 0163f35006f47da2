/*
 * Generates ground and sea vertices on the CPU. terragen seeds a builder with four corner points,
 * bisects two starting triangles until a distance test stops them, then copies points and indices
 * out; the builder's arrays are shared state, so reset must run before the first subdivision.
 * buildFlatSurface does not use the builder: it works through an explicit stack of squares, and
 * the distance to the origin, the map bounds and the sample bits decide whether a square is split,
 * dropped or written as two triangles.
 */
#include "render/terrainmesh.h"

#include "core/log.h"
#include "core/runclock.h"
#include "core/fatal.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

void TerrainMeshBuilder::reset()
{
    points.clear();
    edges.clear();
    triangles.clear();
    const int32_t g = (int32_t)gridSize;
    // The order fixes the indices terragen passes: 0 and 3 are opposite corners, 1 and 2 the ends
    // of the diagonal both starting triangles share.
    const TerrainGridPoint corners[4] = {{0, 0, kNone}, {g, 0, kNone}, {0, g, kNone}, {g, g, kNone}};
    for (const TerrainGridPoint& p : corners) points.push_back(p);
}

void TerrainMeshBuilder::emit(TerrainMesh& out) const
{
    const float half = (float)(gridSize / 2);
    for (const TerrainGridPoint& p : points) out.verts.push_back(vec3((float)p.x - half, 0.0f, (float)p.y - half));
    for (uint32_t i : triangles) out.indices.push_back(i);
}

int32_t edgeLenSqr(const TerrainMeshBuilder& b, uint32_t i, uint32_t j)
{
    const TerrainGridPoint& p = b.points[i];
    const TerrainGridPoint& q = b.points[j];
    int32_t dy = p.y - q.y, dx = p.x - q.x;
    return dy * dy + dx * dx;
}

// Bisects at the hypotenuse's midpoint, recursing into one half and looping on the other. The
// squared hypotenuse halves with each split, from 2^25 for the default grid, so at most 24 splits
// reach the floor of 2.
void subdivideTriangle(TerrainMeshBuilder& builder, uint32_t a, uint32_t b, uint32_t c)
{
    const int32_t g = (int32_t)builder.gridSize;
    const int32_t divisor = (int32_t)builder.detailDivisor;
    const int32_t leaf = (int32_t)(2 * builder.leafSize * builder.leafSize);
    for (;;) {
        if (!(edgeLenSqr(builder, a, b) < edgeLenSqr(builder, b, c)))
            assertFail("edgeLenSqr(a, b) < edgeLenSqr(b, c)", "terrainmesh", __LINE__, (int)a, (int)b);
        if (edgeLenSqr(builder, a, b) != edgeLenSqr(builder, c, a))
            assertFail("edgeLenSqr(a, b) == edgeLenSqr(c, a)", "terrainmesh", __LINE__, (int)a, (int)c);
        int32_t hyp = edgeLenSqr(builder, c, b);
        // At a squared length of 2 the legs are one unit long and the midpoint would fall between
        // grid points, so this stops whatever the distance.
        bool isLeaf = hyp < 3;
        if (!isLeaf) {
            const TerrainGridPoint& pb = builder.points[b];
            const TerrainGridPoint& pc = builder.points[c];
            int32_t mx = (pb.x + pc.x) / 2 - g / 2, my = (pb.y + pc.y) / 2 - g / 2;
            int32_t dist2 = mx * mx + my * my;
            // Depends on the hypotenuse's length and midpoint alone, so two triangles with the
            // same hypotenuse decide alike. With the defaults a squared length of 128 (legs of 8)
            // needs dist2 of at least 524288, about 724 units from the centre; nearer triangles
            // split further.
            isLeaf = hyp <= dist2 / (divisor * divisor) && hyp <= leaf;
        }
        if (isLeaf) {
            builder.triangles.push_back(a);
            builder.triangles.push_back(b);
            builder.triangles.push_back(c);
            return;
        }
        // The edge is filed under its smaller index, so a neighbour that names the ends in the
        // other order finds the same record.
        uint32_t lo = b < c ? b : c, hi = b < c ? c : b;
        uint32_t m = kNone;
        for (uint32_t e = builder.points[lo].firstEdge; e != kNone; e = builder.edges[e].next) {
            if (builder.edges[e].otherEnd == hi) {
                m = builder.edges[e].midpoint;
                break;
            }
        }
        if (m == kNone) {
            const TerrainGridPoint& pb = builder.points[b];
            const TerrainGridPoint& pc = builder.points[c];
            TerrainGridPoint mid = {(pb.x + pc.x) / 2, (pb.y + pc.y) / 2, kNone};
            m = builder.points.size();
            builder.points.push_back(mid);
            TerrainGridEdge edge = {hi, m, builder.points[lo].firstEdge};
            // Prepends to lo's list: edge.next already holds the old head, and size() is the index
            // the push below will take, so this must come first.
            builder.points[lo].firstEdge = builder.edges.size();
            builder.edges.push_back(edge);
        }
        // Both halves have their right angle at m and a former leg as hypotenuse, and keep the
        // winding of a, b, c.
        subdivideTriangle(builder, m, c, a);
        uint32_t na = m, nb = a, nc = b;
        a = na;
        b = nb;
        c = nc;
    }
}

void terragen(TerrainMesh& out)
{
    timerStart();
    TerrainMeshBuilder builder;
    builder.reset();
    // The second call finds the midpoint of 1-2 that the first one filed, so point 4 at (2048,
    // 2048) serves both.
    subdivideTriangle(builder, 0, 2, 1);
    subdivideTriangle(builder, 3, 1, 2);
    builder.emit(out);
    logInt("to->verts.size()", (int32_t)out.verts.size());
    logInt("to->indices.size()", (int32_t)out.indices.size());
    logInt("terragen", (int32_t)timerStop());
}

void buildFlatSurface(arcvector<vec3>& out, int32_t w, int32_t h, const uint32_t* samples)
{
    out.clear();
    struct Square {
        // Centre and half side, in samples.
        float cx, cz, s;
    };
    arcvector<Square> stack;
    stack.push_back({0.0f, 0.0f, 524288.0f});
    const float fw = (float)w, fh = (float)h;
    while (!stack.empty()) {
        Square q = *stack.getLast();
        stack.resize(stack.size() - 1);
        const float cx = q.cx, cz = q.cz, s = q.s;
        // True for squares that touch or contain the origin: a child of the root with s = 262144
        // has its centre at squared distance 2 * s * s, just under the 2.01 factor. This
        // refinement ends at s = 512.
        bool split = cx * cx + cz * cz < s * s * 2.01f && s > 512.0f;
        if (cx - s < 0.0f) {
            if (cx + s >= fw && cz - s <= 0.0f && cz + s >= fh && w > 1 && h > 2) split = true;
        } else if (cx + s > fw || cz - s < 0.0f || cz + s > fh) {
            // Outside the map: only the circle around the origin refines it.
        } else if (s > 64.0f) {
            split = true;
        } else if (samples) {
            bool marked = false, low = false;
            uint32_t count = 0;
            // Squares reaching past the map took an earlier branch, so r and col stay below h and
            // w here.
            for (int32_t r = (int32_t)(cz - s); (float)r < cz + s; ++r) {
                for (int32_t col = (int32_t)(cx - s); (float)col < cx + s; ++col) {
                    uint32_t v = samples[(size_t)r * (size_t)w + (size_t)col];
                    bool m = (v & 0x1000000u) != 0;
                    uint32_t height = v & 0xFFFFu;
                    marked = marked || m;
                    if (height >= 32768u) ++count;
                    if (height < 32768u && !m) low = true;
                }
            }
            if (!marked) continue;
            // From s = 16 down a square holds at most 1024 samples, so the count can no longer
            // force a split; a low unmarked sample still can.
            split = low || count > 1024;
        }
        // The floor is s = 1, so the smallest square covers 2 by 2 samples, four world units a
        // side, even if split is still set.
        if (s <= 1.0f || !split) {
            // Grown slightly so that neighbouring squares overlap instead of leaving hairline
            // gaps.
            float e = s * 1.0001f;
            float x0 = 2.0f * (cx - e), x1 = 2.0f * (cx + e), z0 = 2.0f * (cz - e), z1 = 2.0f * (cz + e);
            const vec3 corners[6] = {vec3(x0, 0, z0), vec3(x0, 0, z1), vec3(x1, 0, z0),
                                     vec3(x1, 0, z0), vec3(x0, 0, z1), vec3(x1, 0, z1)};
            for (const vec3& v : corners) out.push_back(v);
        } else {
            float c = s * 0.5f;
            stack.push_back({cx - c, cz - c, c});
            stack.push_back({cx + c, cz - c, c});
            stack.push_back({cx - c, cz + c, c});
            stack.push_back({cx + c, cz + c, c});
        }
    }
}
