// The terrain ray query: where a ray first meets the terrain surface. It
// descends an implicit quadtree of sample rectangles whose height ranges are
// computed on first use and kept in a hash map shared by all terrains;
// rectangles whose bounding sphere the ray's line misses are pruned, and
// leaf cells are tested triangle by triangle.
#pragma once

#include "core/arcvector.h"
#include "core/terrainpatch.h"
#include "core/vecmath.h"

#include <cstdint>

constexpr float kRayMiss = 1e35f;

struct MinMaxEntry {
    uint64_t key = 0;
    int32_t min = 32768;
    int32_t max = 65536;  // 65536: range not computed yet
    uint32_t next = 65535;
};
static_assert(sizeof(MinMaxEntry) == 24);

struct MinMaxCache {
    static constexpr uint32_t kBuckets = 16384;
    static constexpr uint32_t kMaxEntries = 65535;  // the 16-bit chain links bound the map
    uint32_t bucketCount = 0;                        // 0 before first use
    arcvector<uint16_t> heads;                       // 65535 = empty
    arcvector<MinMaxEntry> entries;

    // The rectangle's entry, appended (as not computed) when absent; null
    // when the map is full, and the caller computes the range uncached.
    MinMaxEntry* lookup(uint64_t key);
    void clear();
};

extern MinMaxCache g_minMaxCache;

// Once this many rectangles are cached the next query starts from an empty map.
constexpr uint32_t kMinMaxCacheLimit = 32001;

// Key of the cell rectangle [x0, x1) x [y0, y1): all four bounds, 16 bits each.
uint64_t minMaxKey(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

// The ray parameter of the nearest hit (hit = origin + t * direction, t in
// units of the direction's length), or kRayMiss. The ray is followed for
// 10000 direction lengths.
float raycastTerrain(TerrainGrid& terrain, const vec3& origin, const vec3& direction);
float raycastTerrainRect(TerrainGrid& terrain, const vec3& origin, const vec3& direction, uint32_t x0, uint32_t y0,
                         uint32_t x1, uint32_t y1);
// The fraction of the segment a..b at which it crosses the triangle, 0 when
// it does not. Unlike the road builder's strict test, a crossing on an edge
// or a corner counts: a ray through a sample point must not fall through
// the terrain.
float segmentTriangleHitClosed(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& a, const vec3& b);
