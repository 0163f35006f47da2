// Contact cache of mesh pairs: remembers which pairs of shapes touched in
// earlier steps and carries one vector per contact point from one step to the
// next (the warm start of the contact solver).
//
// A chained hash table keyed by the ordered pair of shape ids. The bucket is
// chosen by the first id alone, folded to a non-negative index by a zig-zag
// rule: ids 0, 1, 2 go to buckets 0, 2, 4 and ids -1, -2 to buckets 3, 5.
// Entries are only ever appended; the whole cache is emptied by the world's
// clear or replaced by a snapshot's copy.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

constexpr uint32_t kMeshPairSlots = 12;

// Shape pairs the cache remembers at most. Every pair that ever touched keeps
// its entry, so a pile of many-shaped bodies tumbling through each other
// added 3,600 entries a step (127 bodies of 32 ellipsoids: 110 MB after 200
// steps, each growth of the block a stall of 100 ms and more, and every
// snapshot a copy of it all). The show remembers under 600. Past the bound
// the world empties the cache and the warm starts begin again from zero.
constexpr uint32_t kMaxPairCacheEntries = 65536;
constexpr uint32_t kNoPairEntry = 0xFFFFFFFFu;

struct MeshPairEntry {
    vec3 warmStart[kMeshPairSlots];
    uint32_t otherId = 0;
    uint32_t next = kNoPairEntry;
};

struct MeshPairCache {
    arcvector<MeshPairEntry> entries;  // insertion order
    arcvector<uint32_t> buckets;       // newest entry of each bucket, kNoPairEntry = empty
    uint8_t boundPassed = 0;           // emptied by kMaxPairCacheEntries since the caller cleared this

    MeshPairCache() { buckets.fill = kNoPairEntry; }
    MeshPairCache(const MeshPairCache&) = delete;
    MeshPairCache& operator=(const MeshPairCache&) = delete;

    static uint32_t bucketOf(uint32_t firstId)
    {
        uint32_t doubled = firstId * 2u;
        return (int32_t)doubled >= 0 ? doubled : 1u - doubled;
    }

    MeshPairEntry* find(uint32_t firstId, uint32_t secondId)
    {
        uint32_t b = bucketOf(firstId);
        if (b >= buckets.size()) return nullptr;
        for (uint32_t i = buckets[b]; i != kNoPairEntry; i = entries[i].next) {
            if (entries[i].otherId == secondId) return &entries[i];
        }
        return nullptr;
    }

    void clear()
    {
        entries.clear();
        buckets.clear();
    }

    void assign(const MeshPairCache& other)
    {
        if (&other == this) return;
        entries.assign(other.entries);
        buckets.assign(other.buckets);
    }
};
