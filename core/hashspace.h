// Uniform grid over a box of space whose cells are hashed into a bucket
// table: an item with an extent is registered in every cell it covers and
// found again by cell. The road builder inserts and queries; this module sets
// the grid up, empties it and releases it.
#pragma once

#include "core/arcvector.h"

#include <cstdint>

// One inserted item: its number and the pass at which a query last reported it.
struct HashItemRef {
    uint32_t item;
    uint32_t pass;
};
static_assert(sizeof(HashItemRef) == 8);

// One (item, cell) registration, chained per bucket.
struct HashEntry {
    uint32_t item;
    uint32_t next;  // next entry in the bucket, kHashEnd ends the chain
    uint32_t cell;  // linear cell index
    uint32_t extra;
};
static_assert(sizeof(HashEntry) == 16);

constexpr uint32_t kHashEnd = 0xFFFFFFFFu;

// Grids above this many cells are refused: the bucket table would pass 128 MiB.
constexpr uint64_t kHashMaxCells = 1ull << 24;

struct hashspace {
    uint32_t strideX = 1;
    uint32_t strideY = 0;
    uint32_t strideZ = 0;
    uint32_t mask = 0;
    uint32_t stamp = 1;
    arcvector<HashItemRef> itemRefs;
    arcvector<uint32_t> marks;
    arcvector<HashEntry> entries;
    arcvector<uint32_t> buckets;  // mask + 1 chain heads, kHashEnd = empty
    float invCellX = 0;
    float invCellY = 0;
    float invCellZ = 0;
    int32_t dims[3] = {1, 1, 1};  // cells per axis as given to init (1 for a refused grid)

    hashspace() = default;
    ~hashspace();
    hashspace(const hashspace&) = delete;
    hashspace& operator=(const hashspace&) = delete;

    // Sets strides, bucket mask and inverse cell sizes for dims[0] x dims[1] x
    // dims[2] cells of the given size, then empties the grid. Returns false,
    // leaving an empty grid of one bucket that every cell maps to, when a
    // dimension is below 1, the cell count passes kHashMaxCells or the cell
    // size is not a positive finite number.
    bool init(const int32_t dims[3], float cellSize);

    // Empties items, marks and entries (keeping their storage), sets every
    // bucket head to kHashEnd and the stamp to 1.
    void clear();

    // Bucket of a linear cell index.
    uint32_t bucketOf(uint32_t cell) const { return cell & mask; }
    uint32_t bucketCount() const { return buckets.size(); }
};
