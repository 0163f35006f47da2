#include "core/quicksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// A body position as the object sort sees it: ordered by x, then y, then z,
// and never equal (two bodies at the same place compare as "after" both ways).
struct Body {
    float x, y, z;
    int32_t id;
};

int compareBodies(void*, const Body* a, const Body* b)
{
    if (a->x < b->x) return -1;
    if (a->x == b->x && a->y < b->y) return -1;
    if (a->x == b->x && a->y == b->y && a->z < b->z) return -1;
    return 1;
}

// Records every comparison and swap by element position.
struct Trace {
    const Body* base;
    std::string ops;
};

int tracedCompare(void* context, const Body* a, const Body* b)
{
    Trace* t = (Trace*)context;
    t->ops += "C" + std::to_string(a - t->base) + std::to_string(b - t->base) + " ";
    return compareBodies(nullptr, a, b);
}

struct TracedSwap {
    Trace* t;
    void operator()(Body& a, Body& b) const
    {
        t->ops += "S" + std::to_string(&a - t->base) + std::to_string(&b - t->base) + " ";
        std::swap(a, b);
    }
};

std::string ids(const std::vector<Body>& v)
{
    std::string s;
    for (const Body& b : v) s += (char)('P' + b.id);
    return s;
}

// The sort's steps written out once more, independently, the larger part
// sorted first by recursion; the results must agree with quickSort's.
template <class T, class Compare>
void referenceSort(std::vector<T>& v, int lo, int hi, Compare compare)
{
    auto cmp = [&](int a, int b) { return compare(nullptr, &v[a], &v[b]); };
    auto swp = [&](int a, int b) { std::swap(v[a], v[b]); };
    for (;;) {
        if (hi - lo < 4) break;
        int mid = lo + (hi - lo) / 2;
        if (cmp(lo, mid) > 0) swp(lo, mid);
        if (cmp(lo, hi) > 0) swp(lo, hi);
        if (cmp(mid, hi) > 0) swp(mid, hi);
        int loguy = lo, higuy = hi;
        for (;;) {
            bool skipForward = false;
            if (mid > loguy) {
                loguy++;
                while (loguy < mid && cmp(loguy, mid) <= 0) loguy++;
                if (loguy < mid) skipForward = true;
            }
            if (!skipForward) {
                loguy++;
                while (loguy <= hi && cmp(loguy, mid) <= 0) loguy++;
            }
            higuy--;
            while (higuy > mid && cmp(higuy, mid) > 0) higuy--;
            if (higuy < loguy) break;
            swp(loguy, higuy);
            if (mid == higuy) mid = loguy;
        }
        higuy++;
        if (mid < higuy) {
            higuy--;
            while (higuy > mid && cmp(higuy, mid) == 0) higuy--;
        }
        if (mid >= higuy) {
            higuy--;
            while (higuy > lo && cmp(higuy, mid) == 0) higuy--;
        }
        if (higuy - lo >= hi - loguy) {
            if (lo < higuy) referenceSort(v, lo, higuy, compare);
            if (loguy < hi) {
                lo = loguy;
                continue;
            }
            return;
        }
        if (loguy < hi) referenceSort(v, loguy, hi, compare);
        if (lo < higuy) {
            hi = higuy;
            continue;
        }
        return;
    }
    for (int i = lo; i < hi; ++i)
        for (int j = i + 1; j <= hi; ++j)
            if (cmp(i, j) > 0) swp(i, j);
}

// An element type with its own exchange, found by lookup like the physics object's.
namespace owned {
struct Record {
    int32_t key;
    int32_t swaps;  // counts the exchanges this record took part in
};
int g_customSwaps = 0;
void quickSortSwap(Record& a, Record& b)
{
    ++g_customSwaps;
    Record t = a;
    a = b;
    b = t;
    ++a.swaps;
    ++b.swaps;
}
int compareRecords(void*, const Record* a, const Record* b)
{
    return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0);
}
}  // namespace owned

}  // namespace

TEST(QuickSort, StandardComparisons)
{
    int16_t v16[] = {5, -1, 3};
    quickSort(nullptr, &v16[0], &v16[2], compareI16);
    EXPECT_EQ(v16[0], -1);
    EXPECT_EQ(v16[1], 3);
    EXPECT_EQ(v16[2], 5);

    int32_t v32[] = {7, INT32_MIN, -2, INT32_MAX, 0, 7};
    quickSort(nullptr, &v32[0], &v32[5], compareI32);
    EXPECT_EQ(std::vector<int32_t>(v32, v32 + 6), (std::vector<int32_t>{INT32_MIN, -2, 0, 7, 7, INT32_MAX}));

    uint64_t v64[] = {0xFFFFFFFFFFFFFFFFull, 1};
    quickSort(nullptr, &v64[0], &v64[1], compareU64);
    EXPECT_EQ(v64[0], 1u);
    EXPECT_EQ(v64[1], 0xFFFFFFFFFFFFFFFFull);

    KeyValue kv[] = {{7, 2, 100}, {7, -1, 101}, {3, 9, 102}};
    quickSort(nullptr, &kv[0], &kv[2], compareKeyValue);
    EXPECT_EQ(kv[0].key, 3u);
    EXPECT_EQ(kv[0].value, 9);
    EXPECT_EQ(kv[1].key, 7u);
    EXPECT_EQ(kv[1].value, -1);
    EXPECT_EQ(kv[2].value, 2);
    EXPECT_EQ(kv[2].unused, 100u);  // the word travels with its record

    // Keys above 2^63 are unsigned, the value decides only between equal keys.
    KeyValue big[] = {{0x8000000000000000ull, -5, 0}, {1, 0, 0}, {0x8000000000000000ull, -6, 0}};
    quickSort(nullptr, &big[0], &big[2], compareKeyValue);
    EXPECT_EQ(big[0].key, 1u);
    EXPECT_EQ(big[1].value, -6);
    EXPECT_EQ(big[2].value, -5);
}

TEST(QuickSort, EmptyRangesChangeNothing)
{
    int calls = 0;
    auto counting = [&](void*, const int32_t* a, const int32_t* b) {
        ++calls;
        return *a - *b;
    };
    int32_t v[] = {3, 2, 1};
    quickSort(nullptr, &v[1], &v[1], counting);  // lo == hi
    quickSort(nullptr, &v[2], &v[0], counting);  // lo > hi
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 1);
}

TEST(QuickSort, ContextReachesEveryComparison)
{
    int32_t marker = 0;
    std::vector<int32_t> v = {9, 4, 7, 1, 8, 2, 6, 3, 5, 0, 11, 10};
    int seen = 0;
    auto check = [&](void* context, const int32_t* a, const int32_t* b) {
        EXPECT_EQ(context, &marker);
        ++seen;
        return compareI32(context, a, b);
    };
    quickSort(&marker, &v.front(), &v.back(), check);
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(QuickSort, FourBodiesAtOnePlaceAreExchangedAtEveryPair)
{
    std::vector<Body> v;
    for (int32_t i = 0; i < 4; ++i) v.push_back({1, 2, 3, i});  // P, Q, R, S
    Trace t{v.data(), ""};
    quickSort(&t, &v.front(), &v.back(), tracedCompare, TracedSwap{&t});
    EXPECT_EQ(ids(v), "SRQP");
    EXPECT_EQ(t.ops, "C01 S01 C02 S02 C03 S03 C12 S12 C13 S13 C23 S23 ");
}

// Five bodies at one place take the partition path: median of three, the
// forward scan stopping at the pivot's place, the backward scan passing it,
// each run-skipping loop making only its first move, then the exchange sort
// of the right part. Worked out by hand from the steps.
TEST(QuickSort, FiveBodiesAtOnePlaceFollowThePartitionSteps)
{
    std::vector<Body> v;
    for (int32_t i = 0; i < 5; ++i) v.push_back({0, 0, 0, i});  // P, Q, R, S, T
    Trace t{v.data(), ""};
    quickSort(&t, &v.front(), &v.back(), tracedCompare, TracedSwap{&t});
    EXPECT_EQ(ids(v), "TRPSQ");
    EXPECT_EQ(t.ops,
              "C02 S02 C04 S04 C24 S24 "  // median of three
              "C12 C32 S12 C21 "          // partition; the pivot follows to 1
              "C23 S23 C24 S24 C34 S34 "  // exchange sort of 2..4
    );
}

TEST(QuickSort, DistinctKeysComeOutAsAStandardSortWould)
{
    std::mt19937 rng(1234);
    for (int n : {2, 3, 4, 5, 6, 7, 8, 13, 64, 65, 500, 4097}) {
        std::vector<int32_t> v(n);
        for (int i = 0; i < n; ++i) v[i] = i * 7 - 1000;
        std::shuffle(v.begin(), v.end(), rng);
        std::vector<int32_t> expected = v;
        std::sort(expected.begin(), expected.end());
        quickSort(nullptr, &v.front(), &v.back(), compareI32);
        EXPECT_EQ(v, expected) << n;
    }
    // Already sorted and reversed inputs.
    std::vector<uint64_t> up(1000), down(1000);
    for (int i = 0; i < 1000; ++i) {
        up[i] = (uint64_t)i << 40;
        down[i] = (uint64_t)(999 - i) << 40;
    }
    quickSort(nullptr, &down.front(), &down.back(), compareU64);
    EXPECT_EQ(down, up);
    quickSort(nullptr, &up.front(), &up.back(), compareU64);
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
}

// With ties the order of equal elements is what the physics sees; it must be
// the one the steps give, seed after seed.
TEST(QuickSort, OrderOfTiesMatchesTheSteps)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        int n = 1 + (int)(rng() % 120);
        std::vector<KeyValue> records(n);
        std::vector<Body> bodies(n);
        for (int i = 0; i < n; ++i) {
            records[i] = {rng() % 4, (int32_t)(rng() % 3) - 1, (uint32_t)i};
            bodies[i] = {(float)(rng() % 3), (float)(rng() % 2), (float)(rng() % 2), i};
        }
        std::vector<KeyValue> recordsRef = records;
        std::vector<Body> bodiesRef = bodies;
        referenceSort(recordsRef, 0, n - 1, compareKeyValue);
        referenceSort(bodiesRef, 0, n - 1, compareBodies);
        quickSort(nullptr, &records.front(), &records.back(), compareKeyValue);
        quickSort(nullptr, &bodies.front(), &bodies.back(), compareBodies);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(records[i].unused, recordsRef[i].unused) << "round " << round << " at " << i;
            ASSERT_EQ(bodies[i].id, bodiesRef[i].id) << "round " << round << " at " << i;
        }
        for (int i = 1; i < n; ++i) {
            ASSERT_LE(compareKeyValue(nullptr, &records[i - 1], &records[i]), 0);
            ASSERT_FALSE(compareBodies(nullptr, &bodies[i], &bodies[i - 1]) < 0);
        }
    }
}

// A fixed small input with ties: the order is pinned so that any change to
// the steps shows up here as well as in the physics checksums.
TEST(QuickSort, GoldenOrderOfASmallInputWithTies)
{
    std::vector<KeyValue> v;
    const uint64_t keys[] = {2, 1, 2, 0, 1, 2, 1, 0, 2, 1, 0, 2};
    for (uint32_t i = 0; i < 12; ++i) v.push_back({keys[i], 0, i});
    quickSort(nullptr, &v.front(), &v.back(), compareKeyValue);
    std::vector<uint32_t> order;
    for (const KeyValue& r : v) order.push_back(r.unused);
    std::vector<KeyValue> ref;
    for (uint32_t i = 0; i < 12; ++i) ref.push_back({keys[i], 0, i});
    referenceSort(ref, 0, 11, compareKeyValue);
    std::vector<uint32_t> refOrder;
    for (const KeyValue& r : ref) refOrder.push_back(r.unused);
    EXPECT_EQ(order, refOrder);
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 7, 3, 1, 4, 6, 9, 2, 8, 5, 0, 11}));
}

TEST(QuickSort, ElementTypeWithItsOwnSwapUsesIt)
{
    std::vector<owned::Record> v;
    for (int32_t k : {5, 3, 9, 1, 7, 2, 8}) v.push_back({k, 0});
    owned::g_customSwaps = 0;
    quickSort(nullptr, &v.front(), &v.back(), owned::compareRecords);
    EXPECT_GT(owned::g_customSwaps, 0);
    int32_t total = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        total += v[i].swaps;
        if (i) {
            EXPECT_LT(v[i - 1].key, v[i].key);
        }
    }
    EXPECT_EQ(total, 2 * owned::g_customSwaps);  // every exchange went through it
}

// Many bodies at one place defeat the median of three: each partition peels
// off only a few elements. The stack must stay shallow all the same.
TEST(QuickSort, StackStaysShallowOnDegenerateInput)
{
    static uintptr_t lowest, highest;
    lowest = UINTPTR_MAX;
    highest = 0;
    auto probe = [](void*, const Body* a, const Body* b) {
        volatile char here = 0;
        uintptr_t at = (uintptr_t)&here;
        lowest = std::min(lowest, at);
        highest = std::max(highest, at);
        return compareBodies(nullptr, a, b);
    };
    std::vector<Body> v(3000);
    for (int32_t i = 0; i < 3000; ++i) v[i] = {1, 1, 1, i};
    quickSort(nullptr, &v.front(), &v.back(), probe);
    EXPECT_LT(highest - lowest, 64u * 1024u);
    // Every body is still there once.
    std::vector<bool> seen(3000, false);
    for (const Body& b : v) seen[b.id] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 3000);
}
