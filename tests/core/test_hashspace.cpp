#include "core/hashspace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

bool allHeadsEmpty(const hashspace& grid)
{
    for (uint32_t head : grid.buckets)
        if (head != kHashEnd) return false;
    return true;
}

}  // namespace

TEST(Hashspace, InitSetsStridesMaskAndInverseCellSizes)
{
    struct Case {
        int32_t dims[3];
        float cellSize;
        uint32_t strideY, strideZ, mask;
        float invX, invZ;
    };
    const Case cases[] = {
        {{4, 2, 1}, 2.0f, 4, 8, 14, 0.5f, 0.0f},        // 8 cells: 15 buckets
        {{3, 3, 3}, 4.0f, 3, 9, 30, 0.25f, 0.25f},      // 27 cells: 31 buckets
        {{5, 1, 1}, 1.0f, 5, 5, 6, 1.0f, 0.0f},         // 5 cells: 7 buckets
        {{10, 10, 10}, 0.5f, 10, 100, 1022, 2.0f, 2.0f},  // 1000 cells
        {{1, 1, 1}, 3.0f, 1, 1, 0, 1.0f / 3.0f, 0.0f},  // one cell, one bucket
        {{2, 1, 1}, 1.0f, 2, 2, 2, 1.0f, 0.0f},         // 2 cells fill to 3: mask 2
        {{256, 2, 256}, 2.0f, 256, 512, 262142, 0.5f, 0.5f},  // the road builder's grid
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims[0] << "x" << c.dims[1] << "x" << c.dims[2]);
        hashspace grid;
        EXPECT_TRUE(grid.init(c.dims, c.cellSize));
        EXPECT_EQ(grid.strideX, 1u);
        EXPECT_EQ(grid.strideY, c.strideY);
        EXPECT_EQ(grid.strideZ, c.strideZ);
        EXPECT_EQ(grid.mask, c.mask);
        EXPECT_EQ(grid.bucketCount(), c.mask + 1);
        EXPECT_TRUE(allHeadsEmpty(grid));
        EXPECT_EQ(grid.invCellX, c.invX);
        EXPECT_EQ(grid.invCellY, c.invX);
        EXPECT_EQ(grid.invCellZ, c.invZ);
        EXPECT_EQ(grid.stamp, 1u);
        // Bit 0 of the mask is clear: neighbouring cells 2m and 2m+1 share a bucket.
        EXPECT_EQ(grid.bucketOf(6), grid.bucketOf(7) & ~1u);
        // Every cell index of the grid maps to an existing bucket.
        uint32_t cells = c.strideZ * (uint32_t)c.dims[2];
        EXPECT_LT(grid.bucketOf(cells - 1), grid.bucketCount());
    }
}

TEST(Hashspace, ClearEmptiesItemsAndHeadsButKeepsStorage)
{
    const int32_t dims[3] = {3, 3, 3};
    hashspace grid;
    ASSERT_TRUE(grid.init(dims, 1.0f));
    grid.itemRefs.push_back({5, 0});
    grid.entries.push_back({0, kHashEnd, 13, 0});
    grid.buckets[grid.bucketOf(13)] = 0;
    grid.marks.push_back(5);
    grid.stamp = 40;
    HashEntry* entryStorage = grid.entries.first;

    grid.clear();
    EXPECT_EQ(grid.itemRefs.size(), 0u);
    EXPECT_EQ(grid.entries.size(), 0u);
    EXPECT_EQ(grid.marks.size(), 0u);
    EXPECT_EQ(grid.entries.first, entryStorage);
    EXPECT_GT(grid.entries.capacity(), 0u);
    EXPECT_EQ(grid.bucketCount(), 31u);
    EXPECT_TRUE(allHeadsEmpty(grid));
    EXPECT_EQ(grid.stamp, 1u);
}

TEST(Hashspace, ReinitWithAnotherShapeResizesTheBuckets)
{
    hashspace grid;
    const int32_t big[3] = {10, 10, 10};
    const int32_t small[3] = {2, 2, 1};
    ASSERT_TRUE(grid.init(big, 1.0f));
    grid.buckets[1000] = 3;
    ASSERT_TRUE(grid.init(small, 1.0f));
    EXPECT_EQ(grid.mask, 6u);
    EXPECT_EQ(grid.bucketCount(), 7u);
    EXPECT_TRUE(allHeadsEmpty(grid));
}

// A zero or negative dimension, a cell count too large for a bucket table and
// a cell size that gives no usable inverse are refused; the grid is left
// empty with one bucket, so later use stays defined.
TEST(Hashspace, UnusableShapesAreRefusedWithAnEmptyOneBucketGrid)
{
    struct Case {
        int32_t dims[3];
        float cellSize;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {{0, 4, 4}, 1.0f},
        {{4, 0, 4}, 1.0f},
        {{4, 4, 0}, 1.0f},
        {{-3, 4, 4}, 1.0f},
        {{65536, 65536, 1}, 1.0f},  // 2^32 cells: the 32-bit product would be 0
        {{4097, 4096, 1}, 1.0f},    // just past the cell limit
        {{2048, 2048, 128}, 1.0f},  // 2^29 cells
        {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, 1.0f},
        {{4, 4, 4}, 0.0f},
        {{4, 4, 4}, -1.0f},
        {{4, 4, 4}, inf},
        {{4, 4, 4}, std::nanf("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims[0] << "x" << c.dims[1] << "x" << c.dims[2] << " size "
                                        << c.cellSize);
        hashspace grid;
        const int32_t good[3] = {4, 4, 4};
        ASSERT_TRUE(grid.init(good, 1.0f));
        grid.itemRefs.push_back({1, 0});
        EXPECT_FALSE(grid.init(c.dims, c.cellSize));
        EXPECT_EQ(grid.mask, 0u);
        EXPECT_EQ(grid.bucketCount(), 1u);
        EXPECT_TRUE(allHeadsEmpty(grid));
        EXPECT_EQ(grid.itemRefs.size(), 0u);
        EXPECT_EQ(grid.bucketOf(0xFFFFFFFFu), 0u);
        EXPECT_EQ(grid.invCellX, 0.0f);
        EXPECT_EQ(grid.invCellZ, 0.0f);
    }
}
