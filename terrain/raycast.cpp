/*
 * Finds where a ray meets the terrain by halving sample rectangles down to single cells.
 * raycastTerrain readies the shared height-range cache, emptying it when the terrain is dirty or
 * the map has grown past its limit, and then starts the recursion on the whole grid. Each step
 * gets its rectangle's range from the cache or from the samples, builds a sphere around it, and
 * goes on only if the ray's line passes through that sphere. Calling raycastTerrainRect directly
 * skips the dirty check, so ranges cached before an edit would still be used.
 */
#include "terrain/raycast.h"

#include "core/fatal.h"

MinMaxCache g_minMaxCache;

namespace {

// The shift by 50 keeps the top 14 bits of the product, exactly the 16384 buckets.
uint32_t bucketOf(uint64_t key) { return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 50) & (MinMaxCache::kBuckets - 1); }

// Both upper bounds are read inclusively, because cells x0..x1-1 also have corners at x1; at the
// grid's edge the bound steps back by one. The results are relative to the zero level: a stored
// 32868 gives 100.
void heightRange(const TerrainGrid& t, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int32_t& lo, int32_t& hi)
{
    const uint32_t xe = x1 == t.sizeX ? x1 - 1 : x1;
    const uint32_t ye = y1 == t.sizeY ? y1 - 1 : y1;
    uint32_t mn = 0xFFFFFFFFu, mx = 0;
    for (uint32_t y = y0; y <= ye; ++y) {
        for (uint32_t x = x0; x <= xe; ++x) {
            const uint32_t h = t.samples[(y * t.sizeX + x) & t.indexMask] & 0xFFFFu;
            mn = h < mn ? h : mn;
            mx = h > mx ? h : mx;
        }
    }
    if (mn > mx) {
        lo = 32768;
        hi = -32768;
        return;
    }
    lo = (int32_t)mn - 32768;
    hi = (int32_t)mx - 32768;
}

}  // namespace

uint64_t minMaxKey(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
    return (uint64_t)(x0 & 0xFFFFu) | ((uint64_t)(y0 & 0xFFFFu) << 16) | ((uint64_t)(x1 & 0xFFFFu) << 32) |
           ((uint64_t)(y1 & 0xFFFFu) << 48);
}

MinMaxEntry* MinMaxCache::lookup(uint64_t key)
{
    const uint32_t bucket = bucketOf(key);
    for (uint32_t e = heads[bucket]; e != 65535; e = entries[e].next)
        if (entries[e].key == key) return &entries[e];
    if (entries.size() >= kMaxEntries) return nullptr;  // full: the caller stops caching
    MinMaxEntry* entry = entries.pushDefault();
    *entry = MinMaxEntry();
    // The new entry becomes the head of its chain. Its index is at most 65534, so 65535 stays free
    // as the end mark.
    entry->key = key;
    entry->next = heads[bucket];
    heads[bucket] = (uint16_t)(entries.size() - 1);
    return entry;
}

void MinMaxCache::clear()
{
    // Heads are reset through the entries' keys, so this must come before the entries are dropped.
    for (const MinMaxEntry& e : entries) heads[bucketOf(e.key)] = 65535;
    for (uint32_t i = 0; i < heads.size(); ++i) ORV_CHECK(heads[i] == 0xFFFF, "terrain", (int)i, 0);
    entries.clear();
}

float segmentTriangleHitClosed(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& a, const vec3& b)
{
    const vec3 n = cross(p0 - p1, p2 - p0);
    const float d0 = dot(n, p0), dA = dot(n, a), dB = dot(n, b);
    // Both ends on the same side, or both in the plane, mean no crossing. Past this test dA and dB
    // differ, so the division is sound: d0 = 0, dA = 3, dB = -1 gives t = 0.75.
    if ((d0 > dB) == (d0 > dA)) return 0.0f;
    const float t = (dA - d0) / (dA - dB);
    const vec3 X = a + (b - a) * t;
    const vec3* edges[3][2] = {{&p2, &p0}, {&p0, &p1}, {&p1, &p2}};
    // The normal flips with the winding, so inside is positive for either order; exactly 0 lies on
    // an edge and is kept.
    for (const auto& edge : edges)
        if (dot(cross(*edge[1] - *edge[0], n), X - *edge[1]) < 0.0f) return 0.0f;
    return t;
}

float raycastTerrain(TerrainGrid& terrain, const vec3& origin, const vec3& direction)
{
    MinMaxCache& cache = g_minMaxCache;
    if (cache.entries.size() >= kMinMaxCacheLimit) terrain.dirty = 1;
    if (terrain.dirty) {
        if (cache.bucketCount == 0) {
            cache.bucketCount = MinMaxCache::kBuckets;
            cache.heads.resize(MinMaxCache::kBuckets);
            for (uint16_t& h : cache.heads) h = 65535;
        }
        cache.clear();
        terrain.dirty = 0;
    }
    return raycastTerrainRect(terrain, origin, direction, 0, 0, terrain.sizeX, terrain.sizeY);
}

float raycastTerrainRect(TerrainGrid& terrain, const vec3& origin, const vec3& direction, uint32_t x0, uint32_t y0,
                         uint32_t x1, uint32_t y1)
{
    if (x1 <= x0 || y1 <= y0) return kRayMiss;
    const float sp = terrain.spacing, vs = terrain.verticalScale;
    if (x1 - x0 == 1 && y1 - y0 == 1) {
        const vec3 end = origin + direction * 10000.0f;
        for (int32_t tri = 0; tri < 2; ++tri) {
            TerrainCell cell;
            cell.x = (int32_t)x0;
            cell.y = (int32_t)y0;
            cell.topHeight[0] = cell.topHeight[1] = 1e35f;
            vec3 v[3];
            TerrainGrid::cellTriangle(cell, v, tri, sp, sp / vs, terrain);
            const float f = segmentTriangleHitClosed(v[0], v[1], v[2], origin, end);
            if (f != 0.0f) return f * 10000.0f;
        }
        return kRayMiss;
    }
    int32_t lo, hi;
    // Keys hold 16 bits per bound: larger terrains are queried uncached.
    const bool cached = g_minMaxCache.bucketCount && terrain.sizeX <= 65535 && terrain.sizeY <= 65535;
    MinMaxEntry* entry = cached ? g_minMaxCache.lookup(minMaxKey(x0, y0, x1, y1)) : nullptr;
    // Real heights end at 32767, so 65536 cannot be mistaken for a computed maximum.
    if (entry && entry->max != 65536) {
        lo = entry->min;
        hi = entry->max;
    } else {
        heightRange(terrain, x0, y0, x1, y1, lo, hi);
        if (entry) {
            // Filled before the recursion below, which appends to the same array; the pointer is
            // not used after that.
            entry->min = lo;
            entry->max = hi;
        }
    }
    const vec3 c((float)(x0 + x1) * 0.5f * sp, (float)(lo + hi) * 0.5f * sp / vs, (float)(y0 + y1) * 0.5f * sp);
    const vec3 corner((float)x0 * sp, (float)lo * sp / vs, (float)y0 * sp);
    const float r2 = dot(corner - c, corner - c);
    // A little slack: a ray through a sample point passes the corners of the
    // rectangles around it at exactly the sphere's radius, and the fast
    // square root may come out a hair short.
    const float radius = (r2 > 0.0f ? r2 * fastInvSqrt(r2) : 0.0f) * 1.001f + 0.001f;
    const vec3 q = origin - c;
    const float dd = dot(direction, direction);
    if (!(dd > 0.0f)) return kRayMiss;
    // The foot of the perpendicular from the sphere's centre to the endless line. Rectangles
    // behind the origin can therefore pass, and the segment test in the leaf cells rejects them.
    const vec3 nearest = q + direction * (-dot(direction, q) / dd);
    if (!(dot(nearest, nearest) < radius * radius)) return kRayMiss;
    float a, b;
    // Halving the longer side leaves both parts non-empty, since a 1 x 1 rectangle has already
    // returned: rows 0..3 split into 1..3 and 0..1.
    if (x1 - x0 <= y1 - y0) {
        const uint32_t ym = (y0 + y1) / 2;
        a = raycastTerrainRect(terrain, origin, direction, x0, ym, x1, y1);
        b = raycastTerrainRect(terrain, origin, direction, x0, y0, x1, ym);
    } else {
        const uint32_t xm = (x0 + x1) / 2;
        a = raycastTerrainRect(terrain, origin, direction, xm, y0, x1, y1);
        b = raycastTerrainRect(terrain, origin, direction, x0, y0, xm, y1);
    }
    // The halves are not visited in ray order, so both are needed; kRayMiss exceeds any hit and
    // loses the comparison.
    return a < b ? a : b;
}
