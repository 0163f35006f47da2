#include "core/quicksort.h"

#include <gtest/gtest.h>

#include <vector>

TEST(QuickSort, SignedSixteenBitValues)
{
    int16_t v[] = {5, -1, 3};
    quickSort(nullptr, &v[0], &v[2], compareI16);
    EXPECT_EQ(v[0], -1);
    EXPECT_EQ(v[1], 3);
    EXPECT_EQ(v[2], 5);
}
