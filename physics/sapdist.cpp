#include "physics/sapdist.h"

#include "core/quicksort.h"

#include <cmath>
#include <cstdio>
#include <cstring>

int32_t g_sapExchanges = 0;
int32_t g_sapUpdates = 0;
void (*g_sapDebugText)(const char* text) = nullptr;

namespace {

constexpr float kBoxMargin = 0.01f;

// Endpoint list order: value ascending, then the word as a signed integer
// (maxima before minima, minima in id order).
int compareEndpoints(void*, const SapEndpoint* a, const SapEndpoint* b)
{
    if (a->value < b->value) return -1;
    if (a->value > b->value) return 1;
    int32_t wa = (int32_t)a->word, wb = (int32_t)b->word;
    return wa < wb ? -1 : (wa > wb ? 1 : 0);
}

int compareOverlaps(void*, const SapOverlap* a, const SapOverlap* b)
{
    int32_t oa = (int32_t)a->other, ob = (int32_t)b->other;
    return oa < ob ? -1 : (oa > ob ? 1 : 0);
}

int comparePairs(void*, const SapPair* a, const SapPair* b)
{
    int32_t aa = (int32_t)a->a, ba = (int32_t)b->a;
    if (aa != ba) return aa < ba ? -1 : 1;
    int32_t ab = (int32_t)a->b, bb = (int32_t)b->b;
    return ab < bb ? -1 : (ab > bb ? 1 : 0);
}

int compareHits(void*, const SapRegionHit* a, const SapRegionHit* b)
{
    return a->boxId < b->boxId ? -1 : (a->boxId > b->boxId ? 1 : 0);
}

// A pair's place in the pair list: a, then b, both as signed integers.
inline uint64_t pairKey(const SapPair& pair)
{
    return ((uint64_t)(pair.a ^ 0x80000000u) << 32) | (uint64_t)(pair.b ^ 0x80000000u);
}

// Orders the due pairs by a, then b. A pair handed out by its second box
// arrives late, behind the pairs of every box in between, so the list is
// first spread over the boxes by a (counting, in list order) and then only
// the two runs within each box's group are merged by the insertion sort.
// When no two pairs share a key there is only one order, the one the
// engine's quicksort makes too; a pair listed twice (linked boxes that also
// met) keeps the quicksort and its order of equal pairs, made from the list
// as built (kept in asBuilt).
void sortPairs(arcvector<SapPair>& pairs, arcvector<SapPair>& asBuilt, arcvector<uint32_t>& groupStart,
               uint32_t boxCount)
{
    SapPair* const p = pairs.begin();
    const uint32_t count = pairs.size();
    uint32_t k = 1;
    while (k < count && pairKey(p[k - 1]) < pairKey(p[k])) ++k;
    if (k >= count) return;
    asBuilt.assign(pairs);
    const SapPair* const built = asBuilt.begin();
    // Every a is a box id below boxCount.
    groupStart.resize(boxCount + 1);
    uint32_t* const start = groupStart.begin();
    std::memset(start, 0, (size_t)(boxCount + 1) * sizeof(uint32_t));
    for (k = 0; k < count; ++k) ++start[built[k].a + 1];
    for (uint32_t box = 0; box < boxCount; ++box) start[box + 1] += start[box];
    for (k = 0; k < count; ++k) p[start[built[k].a]++] = built[k];
    for (k = 1; k < count; ++k) {
        if (!(pairKey(p[k - 1]) > pairKey(p[k]))) continue;
        const SapPair moving = p[k];
        const uint64_t key = pairKey(moving);
        uint32_t j = k;
        while (j > 0 && pairKey(p[j - 1]) > key) {
            p[j] = p[j - 1];
            --j;
        }
        p[j] = moving;
    }
    for (k = 1; k < count; ++k)
        if (pairKey(p[k - 1]) == pairKey(p[k])) break;
    if (k >= count) return;
    pairs.assign(asBuilt);
    quickSort(nullptr, pairs.begin(), pairs.end() - 1,
              [](void* c, const SapPair* a, const SapPair* b) { return comparePairs(c, a, b); });
}

// The sorts below take their comparison through a lambda, so that each is
// built around it and inlines it instead of calling through a pointer.
void quickSortOverlaps(SapOverlap* first, uint32_t count)
{
    if (count > 1)
        quickSort(nullptr, first, first + count - 1,
                  [](void* c, const SapOverlap* a, const SapOverlap* b) { return compareOverlaps(c, a, b); });
}

// Puts a list whose ordered leading entries are followed by new ones in
// order by sorting the new ones and merging the two runs, when no partner
// is listed twice: the order is then the only one, the one the quicksort of
// the whole list makes too. In a pile every box's list of 2,000 entries
// gained a few a step, and its quicksort was a third of the step. False,
// with the list as it was, when a partner is listed twice (linked boxes that
// also met): the quicksort's order of equal entries stays the physics'.
constexpr uint32_t kMergeRoom = 256;

bool mergeNewEntries(SapBox& box)
{
    SapOverlap* const entry = box.overlaps.begin();
    const uint32_t count = box.overlaps.size(), head = box.sortedCount;
    if (head == 0 || head > count) return false;
    for (uint32_t i = 1; i < head; ++i)
        if (!((int32_t)entry[i - 1].other < (int32_t)entry[i].other)) return false;
    if (head == count) return true;
    // The new entries are copied out, so that the list stays as it was if
    // the merge gives up. The copy's room is made on first use, and a step
    // seldom adds more to one list.
    static thread_local arcvector<SapOverlap> fresh;
    if (fresh.capacity() < kMergeRoom) fresh.reserve(kMergeRoom * sizeof(SapOverlap));
    fresh.resize(0);
    for (uint32_t i = head; i < count; ++i) fresh.push_back(entry[i]);
    const uint32_t added = fresh.size();
    quickSortOverlaps(fresh.begin(), added);
    for (uint32_t i = 1; i < added; ++i)
        if (fresh[i - 1].other == fresh[i].other) return false;
    // A partner in both runs gives up before anything is written: the merge
    // from the back writes over the list's own entries.
    for (uint32_t a = head, b = added; a > 0 && b > 0;) {
        const int32_t oa = (int32_t)entry[a - 1].other, ob = (int32_t)fresh[b - 1].other;
        if (oa == ob) return false;
        if (oa > ob) --a;
        else --b;
    }
    uint32_t a = head, b = added, k = count;
    while (b > 0) {
        if (a > 0 && (int32_t)entry[a - 1].other > (int32_t)fresh[b - 1].other) entry[--k] = entry[--a];
        else entry[--k] = fresh[--b];
    }
    return true;
}

void sortOverlaps(SapBox& box)
{
    if (box.overlaps.size() > 1 && !mergeNewEntries(box)) quickSortOverlaps(box.overlaps.begin(), box.overlaps.size());
    box.sorted = 1;
    box.sortedCount = box.overlaps.size();
}

// The first of the ordered leading entries whose partner is not below
// `other` (the list's signed order).
uint32_t firstEntryFrom(const SapBox& box, uint32_t other)
{
    const SapOverlap* const entry = box.overlaps.begin();
    uint32_t lo = 0, hi = box.sortedCount;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if ((int32_t)entry[mid].other < (int32_t)other)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Calls visit(i) for every entry of `other`, the ordered leading entries
// found by bisection and the rest read one by one, until visit returns true;
// returns whether one did.
template <class Visit>
bool forEntriesOf(const SapBox& box, uint32_t other, Visit&& visit)
{
    const SapOverlap* const entry = box.overlaps.begin();
    const uint32_t count = box.overlaps.size();
    for (uint32_t i = firstEntryFrom(box, other); i < box.sortedCount && entry[i].other == other; ++i)
        if (visit(i)) return true;
    for (uint32_t i = box.sortedCount; i < count; ++i)
        if (entry[i].other == other && visit(i)) return true;
    return false;
}

// Drops the entries that gone(entry, index) picks, the rest closing up in
// order, and sets the mask from what is kept.
template <class Gone>
void closeUp(SapBox& box, Gone&& gone)
{
    SapOverlap* const entry = box.overlaps.begin();
    const uint32_t count = box.overlaps.size();
    uint32_t kept = 0, keptSorted = 0, mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (gone(entry[i], i)) continue;
        if (i < box.sortedCount) ++keptSorted;
        mask |= SapBox::maskBit(entry[i].other);
        entry[kept++] = entry[i];
    }
    box.overlaps.resize(kept);
    box.sortedCount = keptSorted;
    box.overlapMask = mask;
}

[[gnu::noinline]] void removeListedEntries(SapBox& box, uint32_t other)
{
    // The bit may be another partner's: then nothing is found and the list
    // is left as it is.
    if (forEntriesOf(box, other, [](uint32_t) { return true; }))
        closeUp(box, [other](const SapOverlap& entry, uint32_t) { return entry.other == other; });
}

// Whether two overlapping boxes lie in each other by more than a quarter of
// the larger one on every axis (a small box inside a large one does not: a
// level's large static pieces hold many bodies that way).
bool liesDeep(const SapBox& a, const SapBox& b, const arcvector<SapEndpoint>* lists)
{
    for (int axis = 0; axis < 3; ++axis) {
        const SapEndpoint* const list = lists[axis].begin();
        const float minA = list[a.minIndex(axis)].value, maxA = list[a.maxIndex(axis)].value;
        const float minB = list[b.minIndex(axis)].value, maxB = list[b.maxIndex(axis)].value;
        const float overlap = (maxA < maxB ? maxA : maxB) - (minA > minB ? minA : minB);
        const float sizeA = maxA - minA, sizeB = maxB - minB;
        if (!(overlap > 0.25f * (sizeA > sizeB ? sizeA : sizeB))) return false;
    }
    return true;
}

// A new partner's entry, at the end of the list.
void addEntry(SapBox& box, uint32_t other)
{
    box.overlaps.push_back({other, 0.0f});
    box.sorted = 0;
    box.overlapMask |= SapBox::maskBit(other);
    box.dirty = 1;
}

// Most boxes that part on one axis never overlapped on the others: their
// mask bit is clear and the list is not read.
inline void removeEntriesFor(SapBox& box, uint32_t other)
{
    if (box.overlapMask & SapBox::maskBit(other)) removeListedEntries(box, other);
}

// Whether entry `index` (of partner `other`) parted earlier in this update.
bool loggedAsParted(const SapBox& box, uint32_t other, uint32_t index)
{
    for (const SapParting& parting : box.partedLog)
        if (parting.other == other && index < parting.before) return true;
    return false;
}

// update()'s closing pass over one box: the entries its log covers go.
// before[] holds a 0 for each of the `ids` box ids and is left so.
void closeUpParted(SapBox& box, uint32_t* before, uint32_t ids)
{
    for (const SapParting& parting : box.partedLog)
        if (parting.before > before[parting.other]) before[parting.other] = parting.before;
    closeUp(box, [before, ids](const SapOverlap& entry, uint32_t index) {
        return entry.other < ids && index < before[entry.other];
    });
    for (const SapParting& parting : box.partedLog) before[parting.other] = 0;
    box.partedLog.clear();
}

// The scratch of update()'s partings: the boxes with partings logged, and
// the closing pass's bound for each partner (0 between passes).
struct PartingScratch {
    arcvector<uint32_t>& partedBoxes;
    uint32_t* before;
    uint32_t ids;
};

// Logs the partner for update()'s closing pass instead of looking it up: a
// pile of 2,000 boxes flying apart parts two million pairs in one update,
// and a bisection in a 2,000-entry list for each was most of its tick. The
// record covers the entries the list holds now, not those it gains later.
// A log as long as the list is closed up at once, so that it takes no more
// memory than the list.
inline void logParting(SapBox* box, uint32_t id, uint32_t other, PartingScratch& scratch)
{
    SapBox& own = box[id];
    if (!(own.overlapMask & SapBox::maskBit(other))) return;
    own.partedLog.push_back({other, own.overlaps.size()});
    if (own.partedCount++ == 0) scratch.partedBoxes.push_back(id);
    if (own.partedLog.size() >= own.overlaps.size()) closeUpParted(own, scratch.before, scratch.ids);
}

bool holds(const SapBox& box, uint32_t other)
{
    if (!(box.overlapMask & SapBox::maskBit(other))) return false;
    // Within update() an entry of a logged partner may have parted already.
    return forEntriesOf(box, other, [&](uint32_t i) { return !loggedAsParted(box, other, i); });
}

void rewriteIndices(arcvector<SapBox>& boxes, const arcvector<SapEndpoint>& list, int axis)
{
    for (uint32_t i = 0; i < list.size(); ++i) {
        const SapEndpoint& e = list[i];
        boxes[e.getBoxID()].endpointIndex[axis * 2 + (e.isMax() ? 1 : 0)] = i;
    }
}

// The incremental sort's order test for neighbours a (below) and b: true when
// b has to go below a. An unordered pair counts as out of order, so that a
// value that is not a number sinks to the bottom and is caught there.
inline bool outOfOrder(const SapEndpoint& a, const SapEndpoint& b)
{
    float v0 = a.value, v1 = b.value;
    return v1 < v0 || std::isunordered(v0, v1) || (v0 == v1 && (int32_t)b.word < (int32_t)a.word);
}

// The overlap that begins or ends where endpoint L (now below) passed
// endpoint R of the other kind on one axis.
inline void overlapEvent(SapBox* box, int axis, bool leftIsMax, uint32_t idL, uint32_t idR,
                         PartingScratch& scratch)
{
    if (leftIsMax) {
        // A maximum passed below a minimum: the boxes part on this axis.
        logParting(box, idL, idR, scratch);
        logParting(box, idR, idL, scratch);
        return;
    }

    // A minimum passed below a maximum: they may now overlap, if they do on
    // the other two axes as well.
    SapBox& boxL = box[idL];
    SapBox& boxR = box[idR];
    for (int other = 0; other < 3; ++other) {
        if (other == axis) continue;
        if (boxL.minIndex(other) >= boxR.maxIndex(other) || boxR.minIndex(other) >= boxL.maxIndex(other)) return;
    }
    // Shapes of one object never pair; that test is the cheaper of the two.
    if (boxL.owner == boxR.owner) return;
    if (holds(boxL, idR)) return;
    if (boxL.keepsOverlaps) addEntry(boxL, idR);
    if (boxR.keepsOverlaps) addEntry(boxR, idL);
}

}  // namespace

SapBox& SapBox::operator=(const SapBox& other)
{
    if (&other == this) return *this;
    for (int i = 0; i < 6; ++i) endpointIndex[i] = other.endpointIndex[i];
    owner = other.owner;
    part = other.part;
    keepsOverlaps = other.keepsOverlaps;
    dirty = other.dirty;
    sorted = other.sorted;
    sortedCount = other.sortedCount;
    partedCount = other.partedCount;
    overlapMask = other.overlapMask;
    overlaps.assign(other.overlaps);
    partedLog.clear();
    return *this;
}

void SapBox::remask()
{
    uint32_t mask = 0;
    for (const SapOverlap* entry = overlaps.begin(); entry != overlaps.end(); ++entry) mask |= maskBit(entry->other);
    overlapMask = mask;
}

SapDist::SapDist()
{
    // The template box that new slots are made from.
    boxes.fill.keepsOverlaps = 1;
    boxes.fill.owner = 0xFFFFFFFFu;
    boxes.fill.part = 0xFFFFFFFFu;
}

void SapDist::clear()
{
    newboxcnt = 0;
    for (int axis = 0; axis < 3; ++axis) lists[axis].clear();
    boxes.resize(0);
    ready = 0;
    resumeBox = 0;
    resumeEntry = 0;
    boundsPassed = 0;
}

int32_t SapDist::addBox(uint32_t owner, uint32_t part, uint8_t isStatic)
{
    ready = 0;
    if (newboxcnt == boxes.size()) boxes.pushDefault();
    uint32_t id = newboxcnt++;
    SapBox& box = boxes[id];
    box.owner = owner;
    box.part = part;
    for (int axis = 0; axis < 3; ++axis) {
        box.endpointIndex[axis * 2] = lists[axis].size();
        lists[axis].push_back({0.0f, id});
        box.endpointIndex[axis * 2 + 1] = lists[axis].size();
        lists[axis].push_back({0.0f, ~id});
    }
    if (isStatic) {
        box.keepsOverlaps = 0;
        box.overlaps.clear();
        box.sortedCount = 0;
        box.overlapMask = 0;
    }
    return (int32_t)id;
}

void SapDist::reserveBoxes(uint32_t count)
{
    if (boxes.capacity() < count) boxes.reserve((size_t)count * sizeof(SapBox));
    for (int axis = 0; axis < 3; ++axis) {
        if (lists[axis].capacity() < 2 * count) lists[axis].reserve((size_t)2 * count * sizeof(SapEndpoint));
    }
}

void SapDist::setBox(int32_t boxid, const vec3& min, const vec3& max)
{
    // Every shape's box is set every step: one check of the id for all six
    // endpoints.
    if (boxid < 0) return;
    if (!((uint32_t)boxid < boxes.size())) assertFail("boxid < boxes.size()", "sapdist", __LINE__, boxid, (int)boxes.size());
    const uint32_t* const index = boxes.begin()[(uint32_t)boxid].endpointIndex;
    SapEndpoint* const x = lists[0].begin();
    SapEndpoint* const y = lists[1].begin();
    SapEndpoint* const z = lists[2].begin();
    x[index[0]].value = min.x - kBoxMargin;
    x[index[1]].value = max.x + kBoxMargin;
    y[index[2]].value = min.y - kBoxMargin;
    y[index[3]].value = max.y + kBoxMargin;
    z[index[4]].value = min.z - kBoxMargin;
    z[index[5]].value = max.z + kBoxMargin;
}

void SapDist::setEndpoint(int32_t boxid, int face, float value)
{
    if (boxid < 0) return;
    if (!((uint32_t)boxid < boxes.size())) assertFail("boxid < boxes.size()", "sapdist", __LINE__, boxid, (int)boxes.size());
    ORV_CHECK(face >= 0 && face < 6, "sapdist", face, boxid);
    const SapBox& box = boxes[(uint32_t)boxid];
    lists[face / 2][box.endpointIndex[face]].value = value;
}

float SapDist::endpointValue(uint32_t boxid, int face) const
{
    ORV_CHECK(face >= 0 && face < 6, "sapdist", face, boxid);
    return lists[face / 2][boxes[boxid].endpointIndex[face]].value;
}

void SapDist::update()
{
    SapBox* const box = boxes.begin();
    if (partedBefore.size() < boxes.size()) {
        const uint32_t had = partedBefore.size();
        partedBefore.resize(boxes.size());
        std::memset(partedBefore.begin() + had, 0, (size_t)(boxes.size() - had) * sizeof(uint32_t));
    }
    PartingScratch scratch{partedBoxes, partedBefore.begin(), partedBefore.size()};
    for (int axis = 0; axis < 3; ++axis) {
        arcvector<SapEndpoint>& list = lists[axis];
        if (list.size() < 2) continue;
        // The exchanges below swap entries in place: the list neither grows
        // nor moves, and i + 1 stays below its size.
        SapEndpoint* const at = list.begin();
        const uint32_t count = list.size();
        // Insertion sort: everything below i + 1 is in order. An endpoint
        // found out of place sinks one exchange at a time to where it
        // belongs; the scan then goes on where it left off, as the entries it
        // passed are in order already. The boxes' indices on this axis are
        // read by nothing until the axis is sorted (an overlap event reads
        // the other two), so they are written once, after: bodies resting on
        // one floor have their lower endpoints within a hair of each other,
        // and each step's jitter moves one past hundreds of them, a write
        // into another box's record at each.
        uint32_t i = 0;
        int32_t exchanges = 0;
        while (i + 1 < count) {
            assertFinite(at[i].value, "sapdist", __LINE__);
            if (!outOfOrder(at[i], at[i + 1])) {
                ++i;
                continue;
            }
            // The endpoint sinks through a hole: each entry it passes moves
            // up one place, and the exchange's overlap event is tracked as
            // exchange() would.
            const SapEndpoint moving = at[i + 1];
            const uint32_t movingId = moving.getBoxID();
            const bool movingMax = moving.isMax();
            uint32_t j = i;
            for (;;) {
                const SapEndpoint passed = at[j];
                at[j + 1] = passed;
                if (movingMax != passed.isMax())
                    overlapEvent(box, axis, movingMax, movingId, passed.getBoxID(), scratch);
                ++exchanges;
                if (j == 0 || !outOfOrder(at[j - 1], moving)) break;
                --j;
            }
            at[j] = moving;
            // The endpoint has settled at j; it is checked where it rests.
            assertFinite(at[j].value, "sapdist", __LINE__);
            ++i;
        }
        if (exchanges != 0) rewriteIndices(boxes, list, axis);
        g_sapExchanges += exchanges;
    }
    for (const uint32_t id : partedBoxes) {
        closeUpParted(box[id], scratch.before, scratch.ids);
        box[id].partedCount = 0;
    }
    partedBoxes.clear();
    ++g_sapUpdates;
    if (g_sapUpdates > 120) {
        g_sapUpdates /= 2;
        g_sapExchanges /= 2;
    }
    if (g_sapDebugText) {
        char line[48];
        std::snprintf(line, sizeof line, "exchanges: %d\n", (int)(g_sapExchanges / g_sapUpdates));
        g_sapDebugText(line);
    }
    ready = 1;
}

namespace {

// True while every list holds each box's two endpoints side by side in id
// order and no box has an overlap: as clear() and addBox() leave them.
bool asAdded(const SapDist& sap)
{
    for (int axis = 0; axis < 3; ++axis) {
        const arcvector<SapEndpoint>& list = sap.lists[axis];
        if (list.size() != 2 * sap.newboxcnt) return false;
        for (uint32_t id = 0; id < sap.newboxcnt; ++id)
            if (list[2 * id].word != id || list[2 * id + 1].word != ~id) return false;
    }
    for (uint32_t id = 0; id < sap.newboxcnt; ++id)
        if (!sap.boxes[id].overlaps.empty()) return false;
    return true;
}

void addOverlap(SapBox& box, uint32_t other)
{
    if (!box.keepsOverlaps) return;
    box.overlaps.push_back({other, 0.0f});
    box.overlapMask |= SapBox::maskBit(other);
    box.dirty = 1;
}

}  // namespace

void SapDist::firstUpdate()
{
    if (!asAdded(*this)) {
        update();
        return;
    }
    for (int axis = 0; axis < 3; ++axis)
        for (const SapEndpoint& e : lists[axis]) assertFinite(e.value, "sapdist", __LINE__);
    rebuild();
    // From the endpoints as added no two boxes overlap on any axis, so the
    // insertion sort finds exactly the pairs that overlap on all three axes
    // once sorted: a sweep along x meets each of them at the later minimum.
    SapBox* const box = boxes.begin();
    arcvector<uint32_t> open;      // boxes whose x interval the sweep is in
    arcvector<uint32_t> openSlot;  // each box's place in open
    openSlot.resize(newboxcnt);
    for (const SapEndpoint& e : lists[0]) {
        const uint32_t id = e.getBoxID();
        if (e.isMax()) {
            const uint32_t slot = openSlot[id], last = open[open.size() - 1];
            open[slot] = last;
            openSlot[last] = slot;
            open.resize(open.size() - 1);
            continue;
        }
        SapBox& b = box[id];
        for (uint32_t k = 0; k < open.size(); ++k) {
            SapBox& a = box[open[k]];
            if (a.owner == b.owner) continue;
            if (a.minIndex(1) >= b.maxIndex(1) || b.minIndex(1) >= a.maxIndex(1)) continue;
            if (a.minIndex(2) >= b.maxIndex(2) || b.minIndex(2) >= a.maxIndex(2)) continue;
            addOverlap(a, id);
            addOverlap(b, open[k]);
        }
        openSlot[id] = open.size();
        open.push_back(id);
    }
    for (uint32_t id = 0; id < newboxcnt; ++id)
        if (!box[id].overlaps.empty()) sortOverlaps(box[id]);
}

namespace {

// compareEndpoints' order as one unsigned integer: the value's bits made to
// count upwards (-0 read as 0, as the comparison does), then the word as a
// signed integer.
inline uint64_t endpointKey(const SapEndpoint& e)
{
    uint32_t bits;
    std::memcpy(&bits, &e.value, sizeof bits);
    if (bits == 0x80000000u) bits = 0;
    bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return ((uint64_t)bits << 32) | (uint64_t)(e.word ^ 0x80000000u);
}

// Sorts a list of finite endpoints in compareEndpoints' order by bytes,
// lowest first, through `spare`. No two endpoints share a word, so the order
// is the only one and the same as a comparison sort's; a cell's list of
// 36,000 is sorted this way in a tenth of the quicksort's time.
void radixSortEndpoints(arcvector<SapEndpoint>& list, arcvector<SapEndpoint>& spare)
{
    const uint32_t count = list.size();
    uint32_t histogram[8][256];
    std::memset(histogram, 0, sizeof histogram);
    for (const SapEndpoint& e : list) {
        const uint64_t key = endpointKey(e);
        for (int pass = 0; pass < 8; ++pass) ++histogram[pass][(key >> (8 * pass)) & 0xFFu];
    }
    if (spare.capacity() < count) spare.reserve((size_t)count * sizeof(SapEndpoint));
    SapEndpoint* from = list.begin();
    SapEndpoint* to = spare.begin();
    for (int pass = 0; pass < 8; ++pass) {
        uint32_t* const counts = histogram[pass];
        // A byte all keys share leaves the order as it is.
        if (counts[(endpointKey(from[0]) >> (8 * pass)) & 0xFFu] == count) continue;
        uint32_t sum = 0;
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t n = counts[b];
            counts[b] = sum;
            sum += n;
        }
        for (uint32_t i = 0; i < count; ++i) to[counts[(endpointKey(from[i]) >> (8 * pass)) & 0xFFu]++] = from[i];
        SapEndpoint* const sorted = to;
        to = from;
        from = sorted;
    }
    if (from != list.begin()) std::memcpy((void*)list.begin(), (const void*)from, (size_t)count * sizeof(SapEndpoint));
}

bool allFinite(const arcvector<SapEndpoint>& list)
{
    for (const SapEndpoint& e : list)
        if (!std::isfinite(e.value)) return false;
    return true;
}

}  // namespace

void SapDist::rebuild()
{
    ready = 1;
    // Kept from one rebuild to the next: new memory costs more than the sort.
    static thread_local arcvector<SapEndpoint> spare;
    for (int axis = 0; axis < 3; ++axis) {
        arcvector<SapEndpoint>& list = lists[axis];
        if (list.size() > 1 && allFinite(list)) {
            radixSortEndpoints(list, spare);
        } else if (list.size() > 1) {
            quickSort(nullptr, list.begin(), list.end() - 1,
                      [](void* c, const SapEndpoint* a, const SapEndpoint* b) { return compareEndpoints(c, a, b); });
        }
        rewriteIndices(boxes, list, axis);
    }
}

void SapDist::consumeTravel(uint32_t boxid, float travel)
{
    SapBox& box = boxes[boxid];
    SapOverlap* entry = box.overlaps.begin();
    SapOverlap* const end = box.overlaps.end();
    if (entry == end) return;
    for (; entry != end; ++entry) entry->countdown = entry->countdown - travel;
    box.dirty = 1;
}

SapPairCount SapDist::countPairsIfAllDue() const
{
    SapPairCount count;
    uint32_t deepPairs = 0;
    for (uint32_t i = 0; i < newboxcnt; ++i) {
        const SapBox& own = boxes[i];
        for (const SapOverlap& entry : own.overlaps) {
            if (!((int32_t)entry.other < (int32_t)newboxcnt)) continue;
            const SapBox& partner = boxes[entry.other];
            // A partner that keeps a list and comes first handed the pair out.
            if (partner.keepsOverlaps && entry.other < i) continue;
            const bool deep = partner.keepsOverlaps && liesDeep(own, partner, lists);
            if (count.pairs >= maxDuePairs || (deep && deepPairs >= maxDeepPairs)) {
                count.cut = true;
                return count;
            }
            deepPairs += deep ? 1 : 0;
            ++count.pairs;
            if ((int32_t)own.part >= 0 && (int32_t)partner.part >= 0) {
                ++count.meshPairs;
                count.deepMeshPairs += deep ? 1 : 0;
            }
        }
    }
    return count;
}

void SapDist::buildPairs()
{
    unlinks.clear();
    pairs.clear();
    // A build cut short by the bound is resumed by the next one where it
    // stopped: touching pairs are due at every build, and a build that began
    // at box 0 each time would never reach the boxes past the bound.
    const uint32_t first = resumeBox < newboxcnt ? resumeBox : 0;
    const uint32_t firstEntry = resumeBox < newboxcnt ? resumeEntry : 0;
    resumeBox = 0;
    resumeEntry = 0;
    if (newboxcnt == 0) return;
    boxes.checkIndex(newboxcnt - 1);
    SapBox* const box = boxes.begin();
    uint32_t deepPairs = 0;
    for (uint32_t visit = 0; visit < newboxcnt; ++visit) {
        const uint32_t i = first + visit < newboxcnt ? first + visit : first + visit - newboxcnt;
        SapBox& own = box[i];
        if (!own.dirty) continue;
        if (!own.sorted) sortOverlaps(own);
        SapOverlap* const list = own.overlaps.begin();
        const uint32_t listSize = own.overlaps.size();
        // The box that was cut short hands out the rest of its list first.
        const uint32_t from = visit == 0 && firstEntry < listSize ? firstEntry : 0;
        bool full = false;
        for (uint32_t n = 0; n < listSize; ++n) {
            const uint32_t k = from + n < listSize ? from + n : from + n - listSize;
            // The box stays dirty: what it has not handed out is due next step.
            const bool cut = pairs.size() >= maxDuePairs;
            SapOverlap& entry = list[k];
            const bool due = entry.countdown <= 0.0f && (int32_t)entry.other < (int32_t)newboxcnt;
            const bool deep =
                !cut && due && boxes[entry.other].keepsOverlaps && liesDeep(own, boxes[entry.other], lists);
            if (cut || (deep && deepPairs >= maxDeepPairs)) {
                full = true;
                resumeBox = i;
                resumeEntry = k;
                boundsPassed |= cut ? kDuePairBoundPassed : kDeepPairBoundPassed;
                break;
            }
            if (!due) continue;
            if (deep) ++deepPairs;
            SapBox& partner = boxes[entry.other];
            if (!partner.sorted) sortOverlaps(partner);
            SapPair pair = {i, entry.other, &entry.countdown, nullptr, -777.0f};

            // Bisection for i in the partner's list (sorted by other, signed).
            const SapOverlap* const back = partner.overlaps.begin();
            const int32_t backSize = (int32_t)partner.overlaps.size();
            int32_t lo = 0, hi = backSize;
            while (lo < hi) {
                int32_t mid = lo + (hi - lo) / 2;
                if ((int32_t)back[mid].other < (int32_t)i)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < backSize && back[lo].other == i) {
                // Keeps the partner from handing out the same pair.
                float& countdown = partner.overlaps.begin()[lo].countdown;
                countdown = countdown <= 0.0f ? 1.0e34f : 1.0e35f;
                pair.countdownB = &countdown;
            }
            if ((int32_t)pair.b < (int32_t)pair.a) {
                uint32_t t = pair.a;
                pair.a = pair.b;
                pair.b = t;
                float* c = pair.countdownA;
                pair.countdownA = pair.countdownB;
                pair.countdownB = c;
            }
            pairs.push_back(pair);
        }
        if (full) break;
        own.dirty = 0;
    }
    sortPairs(pairs, pairsAsBuilt, pairGroupStart, newboxcnt);
}

void SapDist::collectBoxPairs(uint32_t boxid)
{
    SapBox& box = boxes[boxid];
    for (uint32_t k = 0; k < box.overlaps.size(); ++k) {
        SapOverlap& entry = box.overlaps[k];
        pairs.push_back({boxid, entry.other, &entry.countdown, nullptr, -777.0f});
    }
}

void SapDist::storeCountdown(const SapPair& pair, float result)
{
    float budget = 0.95f * result;
    if (pair.countdownA && pair.countdownB) budget = budget * 0.5f;
    if (pair.countdownA) *pair.countdownA = budget;
    if (pair.countdownB) *pair.countdownB = budget;
}

void SapDist::queueUnlink(const SapPair& pair)
{
    unlinks.push_back(pair.a);
    unlinks.push_back(pair.b);
}

void SapDist::flushUnlinks()
{
    for (uint32_t i = 0; i + 1 < unlinks.size(); i += 2) unlink(unlinks[i], unlinks[i + 1]);
}

void SapDist::link(uint32_t a, uint32_t b)
{
    SapBox& boxA = boxes[a];
    boxA.overlaps.push_back({b, 0.0f});
    boxA.overlapMask |= SapBox::maskBit(b);
    boxA.sorted = 0;
    SapBox& boxB = boxes[b];
    boxB.overlaps.push_back({a, 0.0f});
    boxB.overlapMask |= SapBox::maskBit(a);
    boxB.sorted = 0;
}

void SapDist::unlink(uint32_t a, uint32_t b)
{
    removeEntriesFor(boxes[a], b);
    removeEntriesFor(boxes[b], a);
}

void SapDist::stopOverlaps(uint32_t boxid)
{
    SapBox& box = boxes[boxid];
    box.keepsOverlaps = 0;
    box.overlaps.clear();
    box.sortedCount = 0;
    box.overlapMask = 0;
}

void SapDist::resetCountdowns()
{
    for (uint32_t i = 0; i < boxes.size(); ++i) {
        SapBox& box = boxes[i];
        for (uint32_t k = 0; k < box.overlaps.size(); ++k) box.overlaps[k].countdown = 0.0f;
    }
}

void SapDist::truncate(uint32_t n)
{
    if (!(n <= boxes.size())) assertFail("newboxcnt <= boxes.size()", "sapdist", __LINE__, (int)n, (int)boxes.size());
    for (uint32_t i = 0; i < n; ++i) {
        SapBox& box = boxes[i];
        closeUp(box, [n](const SapOverlap& entry, uint32_t) { return entry.other >= n; });
    }
    for (int dim = 0; dim < 3; ++dim) {
        arcvector<SapEndpoint>& list = lists[dim];
        uint32_t kept = 0;
        for (uint32_t i = 0; i < list.size(); ++i) {
            if (list[i].getBoxID() >= n) continue;
            if (!(list[i].getBoxID() < newboxcnt))
                assertFail("lists[dim][i].getBoxID() < newboxcnt", "sapdist", __LINE__, (int)list[i].getBoxID(),
                           (int)newboxcnt);
            list[kept++] = list[i];
        }
        list.resize(kept);
        rewriteIndices(boxes, list, dim);
    }
    boxes.resize(n);
    newboxcnt = n;
}

namespace {

struct RegionScan {
    const SapDist& sap;
    SapRegion& region;
    bool changed = false;

    bool overlapsAll(const SapBox& box) const
    {
        for (int axis = 0; axis < 3; ++axis) {
            if (!((int32_t)box.minIndex(axis) <= region.cursor[axis * 2 + 1] &&
                  (int32_t)box.maxIndex(axis) > region.cursor[axis * 2]))
                return false;
        }
        return true;
    }
    void add(uint32_t id)
    {
        const SapBox& box = sap.boxes[id];
        SapRegionHit* hit = region.hits.pushDefault();
        hit->boxId = id;
        hit->countdown = 0.0f;
        hit->owner = box.owner;
        hit->part = box.part;
        changed = true;
    }
    void addIfInside(uint32_t id)
    {
        if (overlapsAll(sap.boxes[id])) add(id);
    }
    void remove(uint32_t id)
    {
        arcvector<SapRegionHit>& hits = region.hits;
        for (uint32_t i = 0; i < hits.size(); ++i) {
            if (hits[i].boxId != id) continue;
            uint32_t last = hits.size() - 1;
            if (i != last) hits[i] = hits[last];
            hits.resize(last);
            changed = true;
            return;
        }
    }
};

// Index of the last endpoint at or below the bound in list order, where an
// endpoint at the bound counts only when its word is <= 0; -1 when none.
int32_t cursorFor(const arcvector<SapEndpoint>& list, float bound)
{
    int32_t lo = 0, hi = (int32_t)list.size();
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const SapEndpoint& e = list[(uint32_t)mid];
        bool atOrBelow = e.value < bound || (e.value == bound && (int32_t)e.word <= 0);
        if (atOrBelow)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

}  // namespace

void SapDist::regionQuery(SapRegion& region, const vec3& min, const vec3& max, uint8_t full) const
{
    if (!ready) return;
    assertFiniteVec3(min, "sapdist", __LINE__);
    assertFiniteVec3(max, "sapdist", __LINE__);
    RegionScan scan{*this, region};

    if (full) {
        region.hits.clear();
        for (int face = 0; face < 6; ++face) {
            float bound = (face & 1) ? max[face / 2] : min[face / 2];
            region.cursor[face] = cursorFor(lists[face / 2], bound);
        }
        for (uint32_t id = 0; id < boxes.size(); ++id) scan.addIfInside(id);
    } else {
        if (boxes.empty()) return;
        for (int face = 0; face < 6; ++face) {
            int axis = face / 2;
            bool upper = (face & 1) != 0;
            float bound = upper ? max[axis] : min[axis];
            const arcvector<SapEndpoint>& list = lists[axis];
            int32_t& cursor = region.cursor[face];
            while (cursor >= 0 && bound < list[(uint32_t)cursor].value) {
                const SapEndpoint& left = list[(uint32_t)cursor];
                --cursor;
                if (upper && !left.isMax()) scan.remove(left.getBoxID());
                if (!upper && left.isMax()) scan.addIfInside(left.getBoxID());
            }
            while (cursor + 1 < (int32_t)list.size() && bound >= list[(uint32_t)(cursor + 1)].value) {
                ++cursor;
                const SapEndpoint& reached = list[(uint32_t)cursor];
                if (upper && !reached.isMax()) scan.addIfInside(reached.getBoxID());
                if (!upper && reached.isMax()) scan.remove(reached.getBoxID());
            }
        }
    }
    if (scan.changed && region.hits.size() > 1)
        quickSort(nullptr, region.hits.begin(), region.hits.end() - 1,
                  [](void* c, const SapRegionHit* a, const SapRegionHit* b) { return compareHits(c, a, b); });
}

bool SapDist::overlaps(uint32_t a, uint32_t b, uint8_t ignoreUp) const
{
    const SapBox& boxA = boxes[a];
    const SapBox& boxB = boxes[b];
    for (int axis = 0; axis < 3; ++axis) {
        if (ignoreUp && axis == 1) continue;
        if (!(boxA.minIndex(axis) <= boxB.maxIndex(axis) && boxA.maxIndex(axis) >= boxB.minIndex(axis))) return false;
    }
    return true;
}

float SapDist::isNotInside(uint32_t a, uint32_t b, uint8_t ignoreUp) const
{
    const SapBox& boxA = boxes[a];
    const SapBox& boxB = boxes[b];
    for (int axis = 0; axis < 3; ++axis) {
        bool skipMax = ignoreUp && axis == 1;
        if (!skipMax && boxA.maxIndex(axis) < boxB.maxIndex(axis)) return 1.0f;
        if (boxA.minIndex(axis) > boxB.minIndex(axis)) return 1.0f;
    }
    return 0.0f;
}

float SapDist::isPointOutside(uint32_t boxid, const float point[3], uint8_t ignoreUp) const
{
    boxes.checkIndex(boxid);
    for (int axis = 0; axis < 3; ++axis) {
        bool skipMax = ignoreUp && axis == 1;
        if (!skipMax && point[axis] > endpointValue(boxid, axis * 2 + 1)) return 1.0f;
        if (!(point[axis] >= endpointValue(boxid, axis * 2))) return 1.0f;
    }
    return 0.0f;
}

Plane SapDist::facePlane(uint32_t boxid, int face) const
{
    float value = endpointValue(boxid, face);
    float s = (face & 1) ? 1.0f : -1.0f;
    vec3 axis(0.0f, 0.0f, 0.0f);
    axis[face / 2] = 1.0f;
    Plane plane;
    plane.normal = axis * s;
    plane.d = s * value;
    return plane;
}
