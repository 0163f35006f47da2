/*
 * Finds the stored items that share grid cells with a box or triangle, and tests a triangle
 * against the mesh triangles found that way. Cells hash to buckets of linked entries; each entry
 * names an item, whose reference holds the caller's id and the stamp of the last query that
 * reported it. Queries write these stamps and the shared marks list, so two must not run on one
 * grid at once, and the marks last only until the next query.
 */
#include "terrain/hashquery.h"

#include "core/maths.h"

#include <cmath>

namespace {

void addEntry(hashspace& grid, uint32_t item, uint32_t key)
{
    uint32_t& head = grid.buckets[grid.bucketOf(key)];
    HashEntry* e = grid.entries.pushDefault();
    e->item = item;
    e->next = head;
    e->cell = key;
    head = grid.entries.size() - 1;
}

// Reports the items of one cell that the current query has not reported yet.
void reportCell(hashspace& grid, uint32_t key, bool skipId, uint32_t id)
{
    for (uint32_t e = grid.buckets[grid.bucketOf(key)]; e != kHashEnd; e = grid.entries[e].next) {
        const HashEntry& entry = grid.entries[e];
        // Different cells can land in one bucket, so the full key decides.
        if (entry.cell != key) continue;
        HashItemRef& ref = grid.itemRefs[entry.item];
        // An item spanning several cells has an entry in each; the stamp keeps it to one mark per
        // query.
        if (ref.pass == grid.stamp) continue;
        if (skipId && ref.item == id) continue;
        ref.pass = grid.stamp;
        grid.marks.push_back(ref.item);
    }
}

}  // namespace

// Insert returns the new item's index, both query modes the number of marks; an unknown mode
// returns all ones and leaves the grid untouched.
uint32_t hashspaceBox(hashspace& grid, const int32_t minCell[3], const int32_t maxCell[3], uint32_t id, uint32_t mode)
{
    if (mode != HASH_INSERT && mode != HASH_QUERY && mode != HASH_INSERT_QUERY) return 0xFFFFFFFFu;
    uint32_t item = 0;
    if (mode != HASH_QUERY) {
        item = grid.itemRefs.size();
        // One behind the current stamp, so the new item doesn't count as already reported.
        grid.itemRefs.push_back({id, grid.stamp - 1});
    }
    if (mode != HASH_INSERT) {
        grid.stamp = grid.stamp + 1;
        grid.marks.clear();
    }
    for (int32_t z = minCell[2]; z <= maxCell[2]; ++z) {
        for (int32_t y = minCell[1]; y <= maxCell[1]; ++y) {
            uint32_t key = (uint32_t)minCell[0] * grid.strideX + (uint32_t)y * grid.strideY + (uint32_t)z * grid.strideZ;
            for (int32_t x = minCell[0]; x <= maxCell[0]; ++x, key += grid.strideX) {
                if (mode != HASH_INSERT) reportCell(grid, key, mode == HASH_INSERT_QUERY, id);
                if (mode != HASH_QUERY) addEntry(grid, item, key);
            }
        }
    }
    return mode == HASH_INSERT ? item : grid.marks.size();
}

uint32_t hashspaceTriangle(hashspace& grid, const vec3& a, const vec3& b, const vec3& c, uint32_t id, uint32_t mode)
{
    const float lo[3] = {fminf(fminf(a.x, b.x), c.x), fminf(fminf(a.y, b.y), c.y), fminf(fminf(a.z, b.z), c.z)};
    const float hi[3] = {fmaxf(fmaxf(a.x, b.x), c.x), fmaxf(fmaxf(a.y, b.y), c.y), fmaxf(fmaxf(a.z, b.z), c.z)};
    const float inv[3] = {grid.invCellX, grid.invCellY, grid.invCellZ};
    int32_t minCell[3], maxCell[3];
    for (int i = 0; i < 3; ++i) {
        minCell[i] = truncToInt32(lo[i] * inv[i]);
        maxCell[i] = truncToInt32(hi[i] * inv[i]);
        // A box is cut to the grid's size on each axis: a triangle with huge
        // coordinates would otherwise walk billions of cells.
        if ((int64_t)maxCell[i] - (int64_t)minCell[i] >= (int64_t)grid.dims[i])
            maxCell[i] = minCell[i] + grid.dims[i] - 1;
    }
    return hashspaceBox(grid, minCell, maxCell, id, mode);
}

// Returns the fraction of the way from a to b at which the segment crosses the triangle, 0 for no
// hit. With d0 = 1, dA = 3 and dB = -1 it is 2 / 4 = 0.5. The side test also ensures that dA and
// dB differ before the division.
float segmentTriangleHit(const vec3* p0, const vec3* p1, const vec3* p2, const vec3& a, const vec3& b)
{
    const vec3 n = cross(*p0 - *p1, *p2 - *p0);
    const float d0 = dot(n, *p0);
    const float dA = dot(n, a);
    const float dB = dot(n, b);
    if ((d0 > dB) == (d0 > dA)) return 0.0f;
    const float t = (dA - d0) / (dA - dB);
    const vec3 X = a + (b - a) * t;
    const vec3* edges[3][2] = {{p2, p0}, {p0, p1}, {p1, p2}};
    for (const auto& edge : edges) {
        const vec3& s = *edge[0];
        const vec3& v = *edge[1];
        // An endpoint on a corner is no hit, so triangles that merely share a vertex don't count
        // as crossing there.
        if (a == v || b == v) return 0.0f;
        if (!(dot(cross(v - s, n), X - v) > 0.0f)) return 0.0f;
    }
    return t;
}

bool triangleHitsMesh(hashspace& grid, const AMESH& mesh, const vec3& a, const vec3& b, const vec3& c)
{
    const uint32_t found = hashspaceTriangle(grid, a, b, c, 0xFFFFFFFFu, HASH_QUERY);
    for (uint32_t i = 0; i < found; ++i) {
        // Each mark is an offset into polys, with the triangle's three vertex indices in the words
        // after it.
        const uint32_t offset = grid.marks[i];
        const vec3* t0 = &mesh.wverts[mesh.polys[offset + 1]];
        const vec3* t1 = &mesh.wverts[mesh.polys[offset + 2]];
        const vec3* t2 = &mesh.wverts[mesh.polys[offset + 3]];
        if (segmentTriangleHit(t0, t1, t2, a, b) != 0.0f || segmentTriangleHit(t0, t1, t2, b, c) != 0.0f ||
            segmentTriangleHit(t0, t1, t2, c, a) != 0.0f)
            return true;
        // A mesh edge can pierce the new triangle while none of the new edges hit, so the test
        // also runs the other way.
        const vec3* corners[3] = {t0, t1, t2};
        for (int k = 0; k < 3; ++k) {
            if (segmentTriangleHit(&a, &b, &c, *corners[k], *corners[(k + 1) % 3]) != 0.0f) return true;
        }
    }
    return false;
}
