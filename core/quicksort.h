// The engine's own in-place sort.
//
// The sort is not stable, and the physics takes the order of equal elements
// from it (object, island and contact order, and through them the checksum),
// so the exact sequence of comparisons and swaps below is part of the
// engine's behaviour. Do not replace it with std::sort where keys can tie.
//
// COMPARE (context, a, b) returns <0 when *a goes first, 0 when equal, >0
// when *a goes after *b; only the sign is used. The context is passed through
// untouched.
//
// Swapping: plain elements exchange their bytes. An element type that needs
// its own exchange declares, in its own namespace, an overload
//     void quickSortSwap(Type& a, Type& b);
// which is found by argument-dependent lookup at instantiation and wins over
// the byte exchange. A swap callable can also be passed explicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Default exchange: the raw bytes of the two elements.
template <class T>
inline void quickSortSwap(T& a, T& b)
{
    alignas(T) unsigned char temp[sizeof(T)];
    std::memcpy(temp, (const void*)&a, sizeof(T));
    std::memcpy((void*)&a, (const void*)&b, sizeof(T));
    std::memcpy((void*)&b, temp, sizeof(T));
}

namespace quicksortdetail {

struct SwapByLookup {
    template <class T>
    void operator()(T& a, T& b) const
    {
        quickSortSwap(a, b);
    }
};

// Sorts base[lo..hi] (inclusive). Positions are signed so that the scans may
// step one place outside the range without forming an invalid pointer.
template <class T, class Compare, class Swap>
void sortRange(void* context, T* base, ptrdiff_t lo, ptrdiff_t hi, Compare& compare, Swap& swap)
{
    auto cmp = [&](ptrdiff_t a, ptrdiff_t b) { return compare(context, (const T*)&base[a], (const T*)&base[b]); };

    while (hi - lo >= 4) {
        ptrdiff_t mid = lo + (hi - lo) / 2;

        // Median of three into lo, mid, hi.
        if (cmp(lo, mid) > 0) swap(base[lo], base[mid]);
        if (cmp(lo, hi) > 0) swap(base[lo], base[hi]);
        if (cmp(mid, hi) > 0) swap(base[mid], base[hi]);

        ptrdiff_t loguy = lo;
        ptrdiff_t higuy = hi;
        for (;;) {
            if (mid > loguy) {
                do {
                    ++loguy;
                } while (loguy < mid && cmp(loguy, mid) <= 0);
            }
            if (mid <= loguy) {
                do {
                    ++loguy;
                } while (loguy <= hi && cmp(loguy, mid) <= 0);
            }
            do {
                --higuy;
            } while (higuy > mid && cmp(higuy, mid) > 0);

            if (higuy < loguy) break;

            swap(base[loguy], base[higuy]);
            // The pivot itself may have been exchanged; follow it.
            if (mid == higuy) mid = loguy;
        }

        // Leave out the run of elements equal to the pivot.
        ++higuy;
        if (mid < higuy) {
            do {
                --higuy;
            } while (higuy > mid && cmp(higuy, mid) == 0);
        }
        if (mid >= higuy) {
            do {
                --higuy;
            } while (higuy > lo && cmp(higuy, mid) == 0);
        }

        // Parts lo..higuy and loguy..hi are disjoint and sorted independently,
        // so which goes first does not change the result. The smaller one is
        // sorted by recursion and the larger by this loop, which keeps the
        // stack depth logarithmic even on inputs that defeat the median.
        if ((higuy - lo) >= (hi - loguy)) {
            if (loguy < hi) sortRange(context, base, loguy, hi, compare, swap);
            if (lo < higuy) {
                hi = higuy;
                continue;
            }
            return;
        } else {
            if (lo < higuy) sortRange(context, base, lo, higuy, compare, swap);
            if (loguy < hi) {
                lo = loguy;
                continue;
            }
            return;
        }
    }

    // Exchange sort of at most four elements.
    for (ptrdiff_t i = lo; i < hi; ++i) {
        for (ptrdiff_t j = i + 1; j <= hi; ++j) {
            if (cmp(i, j) > 0) swap(base[i], base[j]);
        }
    }
}

}  // namespace quicksortdetail

// Sorts lo..hi, both inclusive (pointers at the first and the last element);
// a call with lo >= hi does nothing.
template <class T, class Compare, class Swap>
void quickSort(void* context, T* lo, T* hi, Compare compare, Swap swap)
{
    if (!lo || !hi || hi <= lo) return;
    quicksortdetail::sortRange(context, lo, 0, hi - lo, compare, swap);
}

template <class T, class Compare>
void quickSort(void* context, T* lo, T* hi, Compare compare)
{
    quicksortdetail::SwapByLookup swap;
    quickSort(context, lo, hi, compare, swap);
}

// Ready-made comparisons.

inline int compareI16(void*, const int16_t* a, const int16_t* b)
{
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

inline int compareI32(void*, const int32_t* a, const int32_t* b)
{
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

inline int compareU64(void*, const uint64_t* a, const uint64_t* b)
{
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// A sort key with a value; `unused` takes no part in the order.
struct KeyValue {
    uint64_t key;
    int32_t value;
    uint32_t unused;
};
static_assert(sizeof(KeyValue) == 16);

// By the unsigned key, then by the signed value.
inline int compareKeyValue(void*, const KeyValue* a, const KeyValue* b)
{
    if (a->key != b->key) return a->key < b->key ? -1 : 1;
    return a->value < b->value ? -1 : (a->value > b->value ? 1 : 0);
}
