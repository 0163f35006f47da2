// Sweep-and-prune broad phase.
//
// Keeps an axis-aligned box per collision shape, three endpoint lists sorted
// by coordinate (one per axis) and, for every moving box, the list of boxes
// overlapping it. Overlaps begin and end only where two endpoints exchange
// places in the incremental sort, so no search over all boxes is ever made.
//
// Every overlap entry carries a countdown: the distance its box may still
// travel before the pair has to be tested again. The narrow phase stores 95 %
// of the clearance it found (half of that each when both boxes keep a list),
// every step subtracts the distance the shape could have moved, and only
// entries at 0 or below are handed out as due pairs. Resting and slowly
// approaching pairs therefore stay out of the narrow phase.
//
// The world holds one SapDist over all object shapes (owner = object index,
// part = mesh k or ~k for ellipsoid k); each static-geometry cell holds a
// private one over polygons, read through the region query.
//
// Simulation code: every order here is fixed (the project's quickSort, list
// orders, no unordered containers), so results are the same on every run.
#pragma once

#include "core/arcvector.h"
#include "core/sapregion.h"
#include "core/vecmath.h"

#include <cstdint>

// One entry of an endpoint list. word is the box id for a minimum endpoint
// and its bitwise complement for a maximum one, so maxima read as negative
// signed integers and sort before minima at equal values.
struct SapEndpoint {
    float value;
    uint32_t word;

    bool isMax() const { return (word & 0x80000000u) != 0; }
    uint32_t getBoxID() const { return isMax() ? ~word : word; }
};

struct SapOverlap {
    uint32_t other;   // id of the overlapping box
    float countdown;  // distance left before the pair is due; <= 0 means due
};

// A partner that parted from a box within update(): its entries below
// `before` in the box's list go when the update ends.
struct SapParting {
    uint32_t other;
    uint32_t before;
};

struct SapBox {
    // Position of each face's endpoint in its axis list; face = axis * 2 + side
    // (side 0 minimum, 1 maximum).
    uint32_t endpointIndex[6] = {0, 0, 0, 0, 0, 0};
    uint32_t owner = 0xFFFFFFFFu;  // caller's first word (object index, polygon locator)
    uint32_t part = 0xFFFFFFFFu;   // caller's second word (shape number)
    uint8_t keepsOverlaps = 1;     // 0 for static boxes: their pairs live in the partner's list
    uint8_t dirty = 0;             // list gained an entry or consumed travel since the last pair build
    uint8_t sorted = 0;            // overlaps ordered by other
    // The leading entries of overlaps that are ordered by other (all of them
    // when sorted); a new partner goes at the end, behind them.
    uint32_t sortedCount = 0;
    // Partings logged in partedLog during update(), closed up at its end.
    uint32_t partedCount = 0;
    // Bit (other & 31) is set for every entry of overlaps (and maybe for
    // some entries gone since): a clear bit answers "not in the list" without
    // reading it.
    uint32_t overlapMask = 0;
    arcvector<SapOverlap> overlaps;
    // Partners that parted from this box on some axis during update(): their
    // entries go at its end, in one pass over the list. Empty outside update().
    arcvector<SapParting> partedLog;

    SapBox() = default;
    SapBox(const SapBox&) = delete;
    SapBox& operator=(const SapBox& other);

    static uint32_t maskBit(uint32_t other) { return 1u << (other & 31u); }
    // Sets overlapMask from the entries held.
    void remask();

    uint32_t minIndex(int axis) const { return endpointIndex[axis * 2]; }
    uint32_t maxIndex(int axis) const { return endpointIndex[axis * 2 + 1]; }
};

// Due pairs handed out in one step at most. A level can pile the world's
// bodies into one place, and every pair of them is then due every step: 2,000
// boxes made 500,000 pairs and a second of narrow phase a step. Touching
// pairs are due every step too, and a world packed full of them must get all
// of them every step: 2,048 unit boxes stacked 16 x 16 x 8 on a slab hand out
// 22,508 (13 neighbours a box and the slab), and bodies that are not
// axis-aligned somewhat more. Past the bound the boxes not reached stay dirty
// and the next build starts where this one stopped, so every due pair comes
// out within a few steps.
constexpr uint32_t kMaxDuePairs = 32768;

// Due pairs of moving boxes that lie deep in each other (by more than a
// quarter of the larger box on every axis) handed out in one step at most, within kMaxDuePairs. The
// narrow phase clips the shapes of such a pair, several microseconds each, and
// bodies piled into one place make every pair deep: 2,000 boxes kept 32,768 of
// them a step and 80 ms of narrow phase for 200 ticks, while the world keeps
// 4,096 contacts a step. Resting and touching pairs are shallow on one axis at
// least and do not count. Past the bound the build stops and resumes as above.
constexpr uint32_t kMaxDeepPairs = 4096;

// Bits of SapDist::boundsPassed.
constexpr uint8_t kDuePairBoundPassed = 1;
constexpr uint8_t kDeepPairBoundPassed = 2;

// A due pair handed to the narrow phase.
struct SapPair {
    uint32_t a;
    uint32_t b;              // a < b after the pair build
    float* countdownA;       // countdown of b in a's list (may be null after the swap)
    float* countdownB;       // countdown of a in b's list; null when b keeps no list
    float note;              // -777 on every built pair
};

// The pairs a pair build hands out when every overlap is due, as the first
// build after a rebuild does: in all, those of two meshes (part >= 0 on both
// sides), and those of two meshes lying deep in each other; and whether a
// bound cut the build short (bodies piled in one place).
struct SapPairCount {
    uint32_t pairs = 0;
    uint32_t meshPairs = 0;
    uint32_t deepMeshPairs = 0;
    bool cut = false;
};

struct SapDist {
    arcvector<SapBox> boxes;     // fill value: the template box
    uint32_t newboxcnt = 0;      // boxes in use
    arcvector<SapEndpoint> lists[3];
    arcvector<SapPair> pairs;    // due pairs of the current step
    arcvector<SapPair> pairsAsBuilt;  // the pair build's own order, kept while the pairs are sorted
    arcvector<uint32_t> pairGroupStart;  // the pair sort's place of each box's group
    arcvector<uint32_t> unlinks; // box ids in twos, unlinked after the narrow phase
    uint8_t ready = 0;           // 0 after a box was added; the region query waits for 1
    uint32_t stamp = 0;          // identifies the contents for region records
    // Where the last pair build stopped at the bound (box, entry of its
    // overlap list); 0, 0 when it was not cut short.
    uint32_t resumeBox = 0;
    uint32_t resumeEntry = 0;
    uint32_t maxDuePairs = kMaxDuePairs;  // lowered by tests, to reach the bound with few boxes
    uint32_t maxDeepPairs = kMaxDeepPairs;
    arcvector<uint32_t> partedBoxes;  // boxes with partings logged in this update
    arcvector<uint32_t> partedBefore; // update()'s scratch: the closing pass's bound for each partner
    // The bounds a pair build was cut short by since the caller last cleared
    // it (kDuePairBoundPassed, kDeepPairBoundPassed), for its notice.
    uint8_t boundsPassed = 0;

    SapDist();
    SapDist(const SapDist&) = delete;
    SapDist& operator=(const SapDist&) = delete;

    // World side.
    void clear();
    int32_t addBox(uint32_t owner, uint32_t part, uint8_t isStatic);
    // Room for this many boxes in all, so that adding them does not grow the
    // lists step by step.
    void reserveBoxes(uint32_t count);
    // Endpoints at min - 0.01 and max + 0.01; nothing for a negative id.
    void setBox(int32_t boxid, const vec3& min, const vec3& max);
    // Writes one endpoint value (the list is re-sorted by update); nothing for a negative id.
    void setEndpoint(int32_t boxid, int face, float value);
    void update();
    // update() for a SapDist whose boxes were all added since clear() and
    // never sorted: the lists are sorted whole and the overlaps found by one
    // sweep, where update's insertion sort takes time quadratic in the boxes.
    // The overlaps are those update() finds, each list ordered by other.
    // Falls back to update() when the lists are not as addBox left them.
    void firstUpdate();
    void rebuild();
    void consumeTravel(uint32_t boxid, float travel);
    void buildPairs();
    // What buildPairs would hand out, within its bounds, if every overlap
    // were due; reads only. Sizes the lists a step fills before the first.
    SapPairCount countPairsIfAllDue() const;
    void collectBoxPairs(uint32_t boxid);
    static void storeCountdown(const SapPair& pair, float result);
    void queueUnlink(const SapPair& pair);
    void flushUnlinks();
    void link(uint32_t a, uint32_t b);
    void unlink(uint32_t a, uint32_t b);
    void stopOverlaps(uint32_t boxid);
    void resetCountdowns();
    void truncate(uint32_t n);
    void regionQuery(SapRegion& region, const vec3& min, const vec3& max, uint8_t full) const;

    // Box tests for gameplay, on endpoint positions (not coordinates).
    bool overlaps(uint32_t a, uint32_t b, uint8_t ignoreUp) const;
    float isNotInside(uint32_t a, uint32_t b, uint8_t ignoreUp) const;
    float isPointOutside(uint32_t boxid, const float point[3], uint8_t ignoreUp) const;
    Plane facePlane(uint32_t boxid, int face) const;

    float endpointValue(uint32_t boxid, int face) const;
};

// Running exchange and update counts behind the "exchanges: %d\n" debug line.
extern int32_t g_sapExchanges;
extern int32_t g_sapUpdates;

// Receives the per-update statistics line; the application shell points it
// at its debug text. May be null.
extern void (*g_sapDebugText)(const char* text);
