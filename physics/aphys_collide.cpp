// The collision phase of the step: the broad phase's due pairs through the
// narrow phase, every moving object against the static geometry, the waking
// of sleeping objects that were hit, and the merge of every context's results
// into the world's contact array, pair list and pushing forces.
//
// Work is taken from shared counters (under lock 2 when threaded) by up to
// eight contexts. Each context holds its results in ascending merge order, and
// the merge takes them in that order across contexts, so the world receives
// the same contacts in the same order however the work was split.
#include "physics/aphys.h"
#include "physics/aphys_phases.h"

#include <atomic>

#include "core/jobpool.h"
#include "core/maths.h"
#include "core/prefault.h"
#include "core/profiler.h"
#include "core/quicksort.h"
#include "core/log.h"
#include "core/runclock.h"

#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

void (*g_playSoundEffect)(int32_t effect, float volume, float pitch) = nullptr;

namespace {

// The context this thread filled in its last pair job: its results are in
// this thread's cache, so the placing job hands it that context first.
thread_local uint32_t t_collisionContext = kWorkerContexts;

double g_preCollisionCalcTime = 0.0;
double g_preCollisionTime = 0.0;
double g_collisionClearTime = 0.0;

void reportTime(const char* label, double& time, int64_t elapsed)
{
    time = time + ((double)elapsed - time) * 0.1;
    if (!physicsDebugTextWanted()) return;
    char line[64];
    std::snprintf(line, sizeof line, "%s:%2.2f\n", label, time * 0.018);
    physicsDebugText(line);
}

// A live joint (neither removed nor switched off) between the two objects.
bool jointBetween(const APHYSOBJ& a, const APHYSOBJ& b)
{
    for (const JointNode* n = a.jointList; n; n = n->next) {
        const APHYSJOINT* j = n->joint;
        if ((j->flags & 0xC0u) != 0) continue;
        if (j->objs[0] == &b || j->objs[1] == &b) return true;
    }
    return false;
}

// Pairs that are never tested: joined, parent and child, or a wheel and a
// part of its own vehicle.
bool heldBack(const APHYSOBJ& a, const APHYSOBJ& b)
{
    if (jointBetween(a, b)) return true;
    if (a.parentLink == &b || b.parentLink == &a) return true;
    if (a.cari == b.cari && a.cari != -1 && (a.wheelLink || b.wheelLink)) return true;
    return false;
}

template <class T>
void emptyKeepingBytes(arcvector<T>& list)
{
    static_assert(std::is_trivially_destructible_v<T>);
    list._Mylast = list.begin();
}

int compareObjectAddresses(void*, APHYSOBJ* const* a, APHYSOBJ* const* b)
{
    uintptr_t x = (uintptr_t)*a, y = (uintptr_t)*b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int compareTriggerHits(void*, const TRIGGERHIT* a, const TRIGGERHIT* b)
{
    uint64_t x = (uint64_t)(uintptr_t)a->object, y = (uint64_t)(uintptr_t)b->object;
    if (x != y) return x < y ? -1 : 1;
    int32_t p = (int32_t)a->code, q = (int32_t)b->code;
    return p < q ? -1 : (p > q ? 1 : 0);
}

// How far the outermost points of a wheel ellipsoid may have moved by the
// object's turn: the angle its axle turned through (the spin about the axle
// does not count), with a margin.
float wheelTravel(const AELLIPSOID& e, const vec3& rotation)
{
    vec3 axis = rotation;
    float angle = rotation.len();
    normalize(axis);
    float q = dot(axis, axis);
    if (!(q > 0.99f && q < 1.01f)) return 0.01f;
    vec3 a = e.world.x;
    vec3 turned = a;
    rotateAboutAxis(turned, axis, seriesCos(angle), seriesSin(angle));
    float c = dot(a, turned) / dot(turned, turned);
    return 1.1f * seriesAcos(c) + 0.01f;
}

// The next active object after `index`, or the object count.
uint32_t nextActiveObject(const arcstaticvector<APHYSOBJ, OBJPERSCENE>& objs, uint32_t index)
{
    uint32_t j = index + 1;
    while (j < objs.size() && objs[j].state < APHYSOBJ::Active) ++j;
    return j;
}

void prefetchBytes(const void* at, uint32_t bytes)
{
    for (uint32_t k = 0; k < bytes; k += 64) __builtin_prefetch(static_cast<const char*>(at) + k);
}

// On one thread the static tests take the active objects in order. Their
// records are some KB apart and the step touched other parts of them, so
// every test began waiting for memory. While one object is tested, the
// memory of the next three is asked for, each a stage further: the record of
// the third (where its ellipsoids are), the ellipsoids of the second (where
// their cells and hits are), and the cell and hits of the next one.
void askForNextStaticTests(const APHYSSCENE& world, uint32_t index)
{
    const arcstaticvector<APHYSOBJ, OBJPERSCENE>& objs = world.objs;
    uint32_t next = nextActiveObject(objs, index);
    if (next >= objs.size()) return;
    uint32_t second = nextActiveObject(objs, next);
    if (second < objs.size()) {
        uint32_t third = nextActiveObject(objs, second);
        if (third < objs.size()) {
            const APHYSOBJ& o = objs[third];
            __builtin_prefetch(&o.ellipsoids);
            __builtin_prefetch(&o.appliedRotation);
        }
        const arcvector<AELLIPSOID>& shapes = objs[second].ellipsoids;
        uint32_t count = shapes.size() < 4 ? shapes.size() : 4;
        for (uint32_t i = 0; i < count; ++i) prefetchBytes(&shapes[i], (uint32_t)sizeof(AELLIPSOID));
    }
    const arcvector<AELLIPSOID>& shapes = objs[next].ellipsoids;
    uint32_t count = shapes.size() < 4 ? shapes.size() : 4;
    for (uint32_t i = 0; i < count; ++i) prefetchStaticTest(world, shapes[i]);
}

void collideWithStatic(APHYSSCENE& world, ACOLLISIONCONTEXT& context, APHYSOBJ& obj, bool makeCells)
{
    float travel = obj.appliedRotation.len();
    for (AMESH& m : obj.ameshes) collideMeshes(world, context, obj, m, travel, makeCells);
    for (AELLIPSOID& e : obj.ellipsoids) {
        float t = e.symmetry == 0 ? travel : wheelTravel(e, obj.appliedRotation);
        collideEllipsoidWithStatic(world, context, obj, e, t, makeCells);
    }
}

// Moving objects against the static geometry, one object at a time, in
// object order on one thread.
void collideAllWithStatic(APHYSSCENE& world, ACOLLISIONCONTEXT& context, uint32_t& next)
{
    for (;;) {
        const uint32_t index = next++;
        if (index >= world.objs.size()) break;
        if (world.objs[index].state < APHYSOBJ::Active) continue;
        askForNextStaticTests(world, index);
        collideWithStatic(world, context, world.objs[index], true);
    }
}

// Runners take pairs in runs: one take per pair had them queue for the
// counter's cache line.
constexpr uint32_t kPairsPerTake = 8;

// Threaded: a pair goes to the home of its later object, whose runner
// stepped both objects' shapes when the two are neighbours in the object
// list (as bodies made together are), and the ground's pairs go with the
// bodies on it.
void orderPairsByHome(APHYSSCENE& w)
{
    const uint32_t n = w.sap.pairs.size();
    const int32_t homes = HomeShares::homesForPool();
    const ObjectHomes objectHomes(w.objs.size(), homes);
    w.pairOrder.resize(n);
    w.pairShares.groupByHome(
        n, homes, kPairsPerTake,
        [&](uint32_t i) {
            const SapPair& p = w.sap.pairs[i];
            const uint32_t a = w.sap.boxes[p.a].owner, b = w.sap.boxes[p.b].owner;
            return objectHomes.of(a > b ? a : b);
        },
        [&](uint32_t at, uint32_t i) { w.pairOrder[at] = i; });
}

// The merge takes each context's results in key order. A runner that took
// work from other homes than its own made them in a few ascending runs, one
// a home it took from, and its static sets (whose keys follow every object
// pair's) before its pairs; the keys are unique (a pair's position in the
// broad phase's list; a static set's object, shape and number), so merging
// the runs gives the one order. The records stay where they are: the order
// is a list of their places, made only when they are out of order.
void orderResults(ACOLLISIONCONTEXT& context)
{
    const arcvector<ACOLLISIONPAIR>& results = context.pairResults;
    const uint32_t n = results.size();
    arcvector<uint32_t>& order = context.resultOrder;
    order.clear();
    bool ascending = true;
    for (uint32_t k = 1; k < n && ascending; ++k) ascending = results[k - 1].mergeKey < results[k].mergeKey;
    if (ascending) return;
    for (uint32_t k = 0; k < n; ++k) order.push_back(k);
    // Bottom-up: neighbouring runs merged in pairs until one is left.
    auto key = [&results](uint32_t place) { return results[place].mergeKey; };
    arcvector<uint32_t>& other = context.resultScratch;
    other.resize(n);
    uint32_t* in = order.begin();
    uint32_t* out = other.begin();
    for (;;) {
        uint32_t runs = 0;
        for (uint32_t at = 0; at < n;) {
            uint32_t mid = at + 1;
            while (mid < n && key(in[mid - 1]) < key(in[mid])) ++mid;
            uint32_t end = mid < n ? mid + 1 : mid;
            while (end < n && key(in[end - 1]) < key(in[end])) ++end;
            uint32_t a = at, b = mid, o = at;
            while (a < mid && b < end) out[o++] = key(in[a]) < key(in[b]) ? in[a++] : in[b++];
            while (a < mid) out[o++] = in[a++];
            while (b < end) out[o++] = in[b++];
            at = end;
            ++runs;
        }
        std::swap(in, out);
        if (runs == 1) break;
    }
    if (in != order.begin())
        for (uint32_t k = 0; k < n; ++k) order[k] = in[k];
}

const ACOLLISIONPAIR& resultAt(const ACOLLISIONCONTEXT& context, uint32_t k)
{
    return context.resultOrder.empty() ? context.pairResults[k] : context.pairResults[context.resultOrder[k]];
}

// A job's runner takes the next free worker context (none past the eighth)
// and the active objects of the static tests' homes, a range at a time, from
// its own home on. Returns the context, or null past the eighth.
template <typename Visit>
ACOLLISIONCONTEXT* forActiveObjectsInContext(APHYSSCENE& world, int32_t runner, Visit visit)
{
    uint32_t number = std::atomic_ref<uint32_t>(world.nextCollisionContext).fetch_add(1, std::memory_order_relaxed);
    if (number >= kWorkerContexts) return nullptr;
    ACOLLISIONCONTEXT& context = world.collisionContexts[number];
    HomeWalk walk(world.staticShares, runner);
    uint32_t first, end;
    while (walk.take(first, end)) {
        for (uint32_t index = first; index < end; ++index)
            if (world.objs[index].state >= APHYSOBJ::Active) visit(context, index);
    }
    return &context;
}

// Threaded, first: which moving objects need a static cell not made yet.
void missingCellsJob(void* argument)
{
    setFpuPrecision();
    APHYSSCENE& world = *static_cast<APHYSSCENE*>(argument);
    forActiveObjectsInContext(world, jobRunnerIndex(), [&world](ACOLLISIONCONTEXT& context, uint32_t index) {
        const uint32_t missing = missingStaticCells(world, world.objs[index]);
        if (missing == 0) return;
        context.missingCells += missing;
        context.cellsToMake.push_back(index);
    });
}

// Workers share the cell cache without a lock: every cell this step's static
// tests need is made before this job, on one thread and in object order (the
// order one thread alone makes them in), and the workers then only read the
// cache. The static tests read no part of the broad phase, so the caller
// sorts it first and deals its pairs while the workers start on them.
void staticJob(void* argument)
{
    setFpuPrecision();
    APHYSSCENE& world = *static_cast<APHYSSCENE*>(argument);
    if (jobRunnerIndex() == 0) sortAndSharePairs(world);
    collideStaticShare(world, jobRunnerIndex());
}

int compareU32(void*, const uint32_t* a, const uint32_t* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }

// After the search: the cells the workers found missing, made in object
// order. When making them could fill a level (which drops the level whole,
// cells that objects before the filling one used included), the static tests
// run here on one thread instead, exactly as without workers. Returns true
// when the workers may take the static tests.
bool makeMissingCells(APHYSSCENE& world)
{
    uint32_t missing = 0;
    ACOLLISIONCONTEXT& first = world.collisionContexts[0];
    for (uint32_t c = 0; c < kWorkerContexts; ++c) {
        const ACOLLISIONCONTEXT& context = world.collisionContexts[c];
        missing += context.missingCells;
        if (c != 0)
            for (uint32_t i = 0; i < context.cellsToMake.size(); ++i) first.cellsToMake.push_back(context.cellsToMake[i]);
    }
    if (missing == 0) return true;
    if (!staticCellsHaveRoom(world, missing)) {
        uint32_t next = 0;
        collideAllWithStatic(world, first, next);
        return false;
    }
    arcvector<uint32_t>& list = first.cellsToMake;
    if (list.size() > 1) quickSort(nullptr, list.begin(), list.end() - 1, compareU32);
    for (uint32_t i = 0; i < list.size(); ++i) makeStaticCells(world, world.objs[list[i]]);
    return true;
}

}  // namespace

void countMergeShares(ACOLLISIONCONTEXT& context)
{
    const uint32_t n = context.pairResults.size();
    context.orderedKeys.resize(n);
    context.contactsBefore.resize(n + 1);
    context.keptBefore.resize(n + 1);
    context.pushesBefore.resize(n + 1);
    uint32_t contacts = 0, kept = 0, pushes = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const ACOLLISIONPAIR& record = resultAt(context, k);
        context.orderedKeys[k] = record.mergeKey;
        context.contactsBefore[k] = contacts;
        context.keptBefore[k] = kept;
        context.pushesBefore[k] = pushes;
        const uint32_t count = record.contactEnd - record.contactBegin;
        contacts += count;
        kept += count > 0 ? 1u : 0u;
        pushes += record.push.objA ? 1u : 0u;
    }
    context.contactsBefore[n] = contacts;
    context.keptBefore[n] = kept;
    context.pushesBefore[n] = pushes;
}

namespace {

// The broad phase sorted, unless the figure phase sorted it beside the figures.
void sortAndClearFlag(APHYSSCENE& world)
{
    if (world.broadPhaseSorted)
        world.broadPhaseSorted = 0;
    else
        sortBroadPhase(world);
}

}  // namespace

void sortAndSharePairs(APHYSSCENE& world)
{
    sortAndClearFlag(world);
    orderPairsByHome(world);
}

void collideStaticShare(APHYSSCENE& world, int32_t runner)
{
    ACOLLISIONCONTEXT* context =
        forActiveObjectsInContext(world, runner, [&world](ACOLLISIONCONTEXT& into, uint32_t index) {
            collideWithStatic(world, into, world.objs[index], false);
        });
    // In key order now: the pair job may hand this context to no runner.
    if (context) {
        orderResults(*context);
        countMergeShares(*context);
    }
}

SlotRecord::SlotRecord() { initSlotRecord(*this); }

SlotRecord& initSlotRecord(SlotRecord& record)
{
    record.slot = -1;
    record.flag = 1;
    // Built in place: whatever the storage held is not released.
    new (&record.objects) arcvector<APHYSOBJ*>();
    return record;
}

void clearCollisionContext(ACOLLISIONCONTEXT& context)
{
    // Emptied without zeroing what they held (a step's contacts are some
    // hundred kilobytes): every way of taking a slot into use writes the
    // whole record first, and nothing reads past the end.
    emptyKeepingBytes(context.contacts);
    emptyKeepingBytes(context.pairResults);
    emptyKeepingBytes(context.resultOrder);
    emptyKeepingBytes(context.wokenObjects);
    emptyKeepingBytes(context.triggerHits);
    emptyKeepingBytes(context.unlinks);
    emptyKeepingBytes(context.cellsToMake);
    emptyKeepingBytes(context.orderedKeys);
    context.missingCells = 0;
    context.mergeCursor = 0;
    context.checkCount = 0;
}

namespace {

// Contacts a pair makes at most, as the room's guess: a box deep in another
// clips to 8 corners, a face resting on a face to 4, an ellipsoid touches at
// one point.
constexpr uint32_t kDeepMeshPairContacts = 8;
constexpr uint32_t kMeshPairContacts = 4;
constexpr uint32_t kRestingMeshContacts = 4;

template <class T>
void reserveSlots(arcvector<T>& list, uint32_t slots)
{
    if (list.capacity() < slots) list.reserve((size_t)slots * sizeof(T));
}

}  // namespace

void reserveStepLists(APHYSSCENE& world)
{
    const SapPairCount found = world.sap.countPairsIfAllDue();
    uint32_t movingMeshes = 0, movingShapes = 0;
    for (const APHYSOBJ& o : world.objs) {
        if (o.state < APHYSOBJ::Sleeping) continue;
        movingMeshes += o.ameshes.size();
        movingShapes += o.ameshes.size() + o.ellipsoids.size();
    }
    // The object pairs' contacts, and the moving shapes' once they rest on
    // the ground or each other. Bodies piled in one place hand out pairs up
    // to the bounds every step, so then the bounds' pairs are counted.
    SapPairCount pairs = found;
    if (found.cut) {
        pairs.pairs = world.sap.maxDuePairs;
        pairs.deepMeshPairs = found.meshPairs ? world.sap.maxDeepPairs : 0;
        pairs.meshPairs = found.meshPairs ? world.sap.maxDuePairs : 0;
    }
    const uint32_t shallowMeshPairs = pairs.meshPairs - pairs.deepMeshPairs;
    const uint32_t contacts = kDeepMeshPairContacts * pairs.deepMeshPairs + kMeshPairContacts * shallowMeshPairs +
                              (pairs.pairs - pairs.meshPairs) + kRestingMeshContacts * movingMeshes +
                              (movingShapes - movingMeshes);
    if (contacts < kLaneRowsFrom) return;
    // Pair records: the object pairs and one static set a moving shape.
    const uint32_t records = pairs.pairs + movingShapes;
    // Unthreaded, context 0 takes every pair; threaded, the workers share them.
    for (uint32_t c = 0; c < kWorkerContexts; ++c) {
        ACOLLISIONCONTEXT& context = world.collisionContexts[c];
        reserveSlots(context.contacts, c == 0 ? contacts : contacts / kWorkerContexts);
        reserveSlots(context.pairResults, c == 0 ? records : records / kWorkerContexts);
        // Threaded, a runner may take every pair when the others come late.
        reserveSlots(context.resultOrder, records);
        reserveSlots(context.resultScratch, records);
    }
    reserveSlots(world.sap.pairs, pairs.pairs);
    reserveSlots(world.pairOrder, pairs.pairs);
    reserveSlots(world.sap.pairsAsBuilt, pairs.pairs);
    // The cache keeps every pair that ever touched until it is emptied at
    // its bound, before a step's contacts would take it past: a pile reaches
    // the bound.
    const uint32_t cacheBound = kMaxPairCacheEntries + MaxCollisions;
    const uint32_t remembered = found.cut ? cacheBound : pairs.pairs + movingShapes;
    reserveSlots(world.pairCache.entries, remembered < cacheBound ? remembered : cacheBound);
    // The world's own arrays up to the contacts it will hold.
    const uint32_t held = contacts < MaxCollisions ? contacts : MaxCollisions;
    reserveSlots(world.collisionPairs, held);
    prefaultForWriting(world.collis, held * sizeof(ACOLLISION));
    prefaultForWriting(world.islandContactRowList, held * sizeof(ACONTACTROW));
    prefaultForWriting(world.islandStaticImpactList, 2 * held * sizeof(ASTATICIMPACT));
    makeContactLaneLists(world);
}

float collideObjectPair(APHYSSCENE& world, ACOLLISIONCONTEXT& context, uint32_t boxA, uint32_t boxB, APHYSOBJ& objA,
                        APHYSOBJ& objB, const SapPair& pair, uint32_t pairNumber)
{
    context.push = APUSHINGFORCE();
    uint32_t c0 = context.contacts.size();
    int32_t partA = (int32_t)world.sap.boxes[boxA].part;
    int32_t partB = (int32_t)world.sap.boxes[boxB].part;
    float r;
    if (partA >= 0 && partB >= 0) {
        AMESH& mA = objA.ameshes[(uint32_t)partA];
        AMESH& mB = objB.ameshes[(uint32_t)partB];
        // The smaller hull is clipped by the larger one's planes.
        if (mA.radius <= mB.radius)
            r = mA.collide(mB, context, &objA, &objB);
        else
            r = mB.collide(mA, context, &objB, &objA);
    } else if (partA >= 0) {
        r = collideEllipsoidMesh(objB.ellipsoids[(uint32_t)~partB], objA.ameshes[(uint32_t)partA], &context, &objB,
                                 &objA, 1.0f);
    } else if (partB >= 0) {
        r = collideEllipsoidMesh(objA.ellipsoids[(uint32_t)~partA], objB.ameshes[(uint32_t)partB], &context, &objA,
                                 &objB, 1.0f);
    } else {
        r = collideEllipsoids(objA.ellipsoids[(uint32_t)~partA], objB.ellipsoids[(uint32_t)~partB], &context, &objA,
                              &objB);
    }
    uint32_t c1 = context.contacts.size();
    if (c1 == c0) return r;

    if (!pair.countdownA && !pair.countdownB) {
        // Contacts from a pair the broad phase did not hand out: the objects
        // moved through each other unseen and are taken out of play.
        logFloat("dyn coll travel error ", pair.note);
        logInt("a", (int32_t)world.indexOf(&objA));
        logInt("b", (int32_t)world.indexOf(&objB));
        objA.remove(world);
        objB.remove(world);
    }

    // The collision sound plays on the first step of a contact. The sound
    // table is shared by every worker and only read while they run.
    uint32_t idA = (uint32_t)objA.headWord;
    uint32_t idB = (uint32_t)objB.headWord;
    auto soundOf = [&world](uint32_t key) {
        auto found = world.collisionSounds.find(key);
        return found != world.collisionSounds.end() ? found->second : 0;
    };
    int32_t sound = soundOf((idB << 16) + idA);
    if (sound == 0) sound = soundOf((idA << 16) + idB);
    // The pair cache holds the pair under its contacts' shape order (the
    // clipped mesh or the ellipsoid first), which need not be the broad
    // phase's order of the two boxes.
    const ACOLLISION& first = context.contacts[c0];
    bool touchedBefore = world.pairCache.find(first.boxA, first.boxB) != nullptr;
    if (sound != 0 && !touchedBefore && g_playSoundEffect) g_playSoundEffect(sound, 1.0f, 0.0f);

    ACOLLISIONPAIR* p = context.pairResults.pushDefault();
    p->pairNumber = pairNumber;
    p->contactBegin = c0;
    p->contactEnd = c1;
    p->templateWord = 0;
    p->push = context.push;
    p->mergeKey = pairNumber;

    if (objA.state == APHYSOBJ::Sleeping) context.wokenObjects.push_back(&objA);
    if (objB.state == APHYSOBJ::Sleeping) context.wokenObjects.push_back(&objB);
    return -1.0f;
}

void collisionJob(void* world)
{
    setFpuPrecision();
    static_cast<APHYSSCENE*>(world)->collisionWorker(1);
}

void APHYSSCENE::collisionWorker(uint8_t threaded)
{
    // The shared work counters are taken without a lock: the contexts'
    // results are merged by key afterwards, whoever took which work.
    uint32_t number = std::atomic_ref<uint32_t>(nextCollisionContext).fetch_add(1, std::memory_order_relaxed);
    // Contexts 0..7 take work; the pool may start more participants than
    // that, and those stop at once.
    if (number >= kWorkerContexts) return;
    ACOLLISIONCONTEXT& context = collisionContexts[number];

    // Object pairs, a run at a time: threaded, from this runner's home first.
    HomeWalk pairWalk(pairShares);
    for (;;) {
        uint32_t start, end;
        if (threaded) {
            if (!pairWalk.take(start, end)) break;
        } else {
            start = std::atomic_ref<uint32_t>(nextCollisionPair).fetch_add(kPairsPerTake, std::memory_order_relaxed);
            if (start >= sap.pairs.size()) break;
            end = start + kPairsPerTake < sap.pairs.size() ? start + kPairsPerTake : sap.pairs.size();
        }
        for (uint32_t at = start; at < end; ++at) {
            const uint32_t i = threaded ? pairOrder[at] : at;
            const SapPair& pair = sap.pairs[i];
            const SapBox& ba = sap.boxes[pair.a];
            const SapBox& bb = sap.boxes[pair.b];
            APHYSOBJ& objA = objs[ba.owner];
            APHYSOBJ& objB = objs[bb.owner];
            uint8_t sa = objA.state, sb = objB.state;
            if ((sa == APHYSOBJ::Static && sb == APHYSOBJ::Static) || sa == APHYSOBJ::Empty ||
                sb == APHYSOBJ::Empty)
                continue;
            if (heldBack(objA, objB)) {
                // Parted after the phase: the broad phase is shared until then.
                context.unlinks.push_back(pair.a);
                context.unlinks.push_back(pair.b);
                continue;
            }
            bool tested = (sa >= APHYSOBJ::Active || sb >= APHYSOBJ::Active) &&
                          !(sa == APHYSOBJ::Moved && objA.moveGroup == objB.moveGroup) &&
                          !(sb == APHYSOBJ::Moved && objA.ignoreMovedPartners) &&
                          !(sa == APHYSOBJ::Moved && objB.ignoreMovedPartners);
            if (tested) {
                float r = collideObjectPair(*this, context, pair.a, pair.b, objA, objB, pair, i + 1);
                ++context.checkCount;
                if (pair.countdownA || pair.countdownB) SapDist::storeCountdown(pair, r);
            } else {
                // Both asleep, or asleep against static: due again as soon as
                // either shape moves at all.
                SapDist::storeCountdown(pair, 1.0e-30f);
            }
        }
    }

    if (!threaded) {
        collideAllWithStatic(*this, context, nextCollisionObject);
        return;
    }
    // Threaded, the static tests came first: this context's static sets and
    // pairs, in key order.
    orderResults(context);
    countMergeShares(context);
    t_collisionContext = number;
}

void sortBroadPhase(APHYSSCENE& w)
{
    timerStart();
    w.sap.update();
    reportTime("precollisCalc", g_preCollisionCalcTime, timerStop());
    timerStart();
    w.sap.buildPairs();
    reportTime("precollis", g_preCollisionTime, timerStop());
}

void beginCollisionPhase(APHYSSCENE& w)
{
    w.triggerHits.clear();
    w.collisionCount = 0;
    w.pushingforcecursor = 0;
    w.collisionPairs.clear();
    w.collisionChecks = 0;
    w.contactEndsMade = 0;

    w.nextCollisionContext = 0;
    w.nextCollisionPair = 0;
    w.nextCollisionObject = 0;
    // Threaded, the broad phase is sorted beside the static tests (or, in
    // the world step, beside the figures, which only a threaded step does).
    if (w.settings.threading && g_workerCount > 0)
        w.staticShares.reset(w.objs.size(), kHomeObjectRange);
    else
        sortBroadPhase(w);

    timerStart();
    for (ACOLLISIONCONTEXT& c : w.collisionContexts) {
        clearCollisionContext(c);
        c.world = &w;
    }
    reportTime("collisclear", g_collisionClearTime, timerStop());
}

void wakeHitSleepers(APHYSSCENE& w)
{
    // Sleeping objects that were hit: all their pairs are tested now, and the
    // sleepers those tests touch join the list, so whole sleeping clusters
    // wake together. The list is in object order whoever found them.
    ACOLLISIONCONTEXT& woken = w.collisionContexts[kWokenContext];
    for (uint32_t c = 0; c < kWorkerContexts; ++c) {
        const arcvector<APHYSOBJ*>& list = w.collisionContexts[c].wokenObjects;
        for (uint32_t i = 0; i < list.size(); ++i) woken.wokenObjects.push_back(list[i]);
    }
    if (woken.wokenObjects.size() > 1)
        quickSort(nullptr, woken.wokenObjects.begin(), woken.wokenObjects.end() - 1, compareObjectAddresses);
    SapDist& sap = w.sap;
    for (uint32_t k = 0; k < woken.wokenObjects.size(); ++k) {
        APHYSOBJ& obj = *woken.wokenObjects[k];
        if (obj.restCounter == -1 || obj.state != APHYSOBJ::Sleeping) continue;
        obj.restCounter = -1;
        sap.pairs.clear();
        for (const AMESH& m : obj.ameshes)
            if (m.id >= 0) sap.collectBoxPairs((uint32_t)m.id);
        for (const AELLIPSOID& e : obj.ellipsoids)
            if (e.boxId >= 0) sap.collectBoxPairs((uint32_t)e.boxId);
        for (uint32_t i = 0; i < sap.pairs.size(); ++i) {
            const SapPair& pair = sap.pairs[i];
            APHYSOBJ& objA = w.objs[sap.boxes[pair.a].owner];
            APHYSOBJ& objB = w.objs[sap.boxes[pair.b].owner];
            if (heldBack(objA, objB)) continue;
            if (objA.state == APHYSOBJ::Empty || objB.state == APHYSOBJ::Empty) continue;
            collideObjectPair(w, woken, pair.a, pair.b, objA, objB, pair, i);
        }
    }
}

namespace {

// Moves one pair's result into the world: its push while there is room, and
// its contacts when all of them fit.
void takePair(APHYSSCENE& w, ACOLLISIONCONTEXT& context, const ACOLLISIONPAIR& record, const char* driftLabel)
{
    if (record.push.objA && w.pushingforcecursor < MaxPushingForces - 1)
        w.pushingforces[w.pushingforcecursor++] = record.push;
    uint32_t n = record.contactEnd - record.contactBegin;
    if (n == 0 || w.collisionCount + n > MaxCollisions - 2) return;
    uint32_t first = w.collisionCount;
    for (uint32_t k = 0; k < n; ++k) {
        const ACOLLISION& c = context.contacts[record.contactBegin + k];
        if (!(c.drift == vec3())) logInt(driftLabel, 0);
        w.collis[first + k] = c;
    }
    w.collis[first].pairIndex = (int32_t)w.collisionPairs.size();
    w.collisionCount = first + n;
    // The world's pair list holds the range in the world's contact array.
    ACOLLISIONPAIR* kept = w.collisionPairs.pushDefault();
    *kept = record;
    kept->contactBegin = first;
    kept->contactEnd = first + n;
}

}  // namespace

namespace {

struct PlaceJob {
    APHYSSCENE* world = nullptr;
    uint32_t contactBase = 0, keptBase = 0, pushBase = 0;
    std::atomic<uint32_t> taken[kWorkerContexts];
    uint32_t drifting[kWorkerContexts] = {};
    std::atomic<uint32_t> endsMissing{0};  // a contact without both objects in the world: the island build says so
};

// Puts one context's results where the merge by key would: each record
// goes after every record of the other contexts with a smaller key (or an
// equal one in an earlier context, as the merge takes those first).
void placeContext(PlaceJob& job, uint32_t c)
{
    APHYSSCENE& w = *job.world;
    const ACOLLISIONCONTEXT& context = w.collisionContexts[c];
    const uint32_t n = context.pairResults.size();
    const uint32_t objects = w.objs.size();
    uint32_t cursor[kWorkerContexts] = {};
    uint32_t drifting = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t key = context.orderedKeys[k];
        uint32_t contactAt = job.contactBase + context.contactsBefore[k];
        uint32_t keptAt = job.keptBase + context.keptBefore[k];
        uint32_t pushAt = job.pushBase + context.pushesBefore[k];
        for (uint32_t o = 0; o < kWorkerContexts; ++o) {
            if (o == c) continue;
            const ACOLLISIONCONTEXT& other = w.collisionContexts[o];
            const uint32_t m = other.orderedKeys.size();
            if (m == 0) continue;
            uint32_t& at = cursor[o];
            while (at < m && (other.orderedKeys[at] < key || (o < c && other.orderedKeys[at] == key))) ++at;
            contactAt += other.contactsBefore[at];
            keptAt += other.keptBefore[at];
            pushAt += other.pushesBefore[at];
        }
        const ACOLLISIONPAIR& record = resultAt(context, k);
        if (record.push.objA) w.pushingforces[pushAt] = record.push;
        const uint32_t count = record.contactEnd - record.contactBegin;
        if (count == 0) continue;
        for (uint32_t j = 0; j < count; ++j) {
            const ACOLLISION& contact = context.contacts[record.contactBegin + j];
            if (!(contact.drift == vec3())) ++drifting;
            w.collis[contactAt + j] = contact;
            const uint32_t a = w.indexOrEnd(contact.objA), b = w.indexOrEnd(contact.objB);
            if (a >= objects || b >= objects) {
                job.endsMissing.store(1, std::memory_order_relaxed);
                continue;
            }
            w.contactEnds[2 * (contactAt + j)] = (uint16_t)a;
            w.contactEnds[2 * (contactAt + j) + 1] = (uint16_t)b;
            w.contactOnWheel[contactAt + j] = (contact.objA->wheelLink || contact.objB->wheelLink) ? 1 : 0;
        }
        w.collis[contactAt].pairIndex = (int32_t)keptAt;
        ACOLLISIONPAIR& kept = w.collisionPairs[keptAt];
        kept = record;
        kept.contactBegin = contactAt;
        kept.contactEnd = contactAt + count;
    }
    job.drifting[c] = drifting;
}

void placeJob(void* argument)
{
    PlaceJob& job = *static_cast<PlaceJob*>(argument);
    auto take = [&job](uint32_t c) {
        return c < kWorkerContexts && job.taken[c].exchange(1, std::memory_order_relaxed) == 0;
    };
    if (take(t_collisionContext)) placeContext(job, t_collisionContext);
    for (uint32_t c = 0; c < kWorkerContexts; ++c)
        if (take(c)) placeContext(job, c);
}

// Threaded: the worker contexts' results placed in the world by the runners,
// each context by itself, where the merge by key would put them. Only when
// all of them fit (the merge drops what does not, which depends on the
// order); false leaves them to the merge.
bool placeWorkerResults(APHYSSCENE& w)
{
    uint32_t contacts = 0, kept = 0, pushes = 0;
    int32_t busy = 0;
    PlaceJob job;
    for (uint32_t c = 0; c < kWorkerContexts; ++c) {
        const ACOLLISIONCONTEXT& context = w.collisionContexts[c];
        const uint32_t n = context.pairResults.size();
        if (context.orderedKeys.size() != n) return false;
        job.taken[c].store(n == 0 ? 1 : 0, std::memory_order_relaxed);
        if (n == 0) continue;
        contacts += context.contactsBefore[n];
        kept += context.keptBefore[n];
        pushes += context.pushesBefore[n];
        ++busy;
    }
    if (w.collisionCount + contacts > MaxCollisions - 2 || w.pushingforcecursor + pushes > MaxPushingForces - 1)
        return false;
    job.world = &w;
    job.contactBase = w.collisionCount;
    job.keptBase = w.collisionPairs.size();
    job.pushBase = w.pushingforcecursor;
    w.collisionPairs.resize(job.keptBase + kept);
    runOnWorkers(placeJob, &job, busy, false);
    w.collisionCount += contacts;
    w.pushingforcecursor += pushes;
    if (job.contactBase == 0 && job.endsMissing.load(std::memory_order_relaxed) == 0) w.contactEndsMade = contacts;
    for (uint32_t c = 0; c < kWorkerContexts; ++c)
        for (uint32_t k = 0; k < job.drifting[c]; ++k) logInt("error564562342314", 0);
    return true;
}

}  // namespace

void mergeCollisionResults(APHYSSCENE& w)
{
    // Contexts 0..7 in merge-key order (each holds its records ascending, or
    // lists them so in its result order), then context 8 in its own order.
    for (uint32_t c = 0; c < kWorkerContexts; ++c) {
        w.collisionContexts[c].mergeCursor = 0;
        w.collisionChecks += w.collisionContexts[c].checkCount;
    }
    const bool placed = w.settings.threading && g_workerCount > 0 && placeWorkerResults(w);
    for (; !placed;) {
        int32_t best = -1;
        uint64_t bestKey = 0;
        for (uint32_t c = 0; c < kWorkerContexts; ++c) {
            const ACOLLISIONCONTEXT& context = w.collisionContexts[c];
            if (context.mergeCursor >= context.pairResults.size()) continue;
            uint64_t key = resultAt(context, context.mergeCursor).mergeKey;
            if (best < 0 || key < bestKey) {
                best = (int32_t)c;
                bestKey = key;
            }
        }
        if (best < 0) break;
        ACOLLISIONCONTEXT& context = w.collisionContexts[(uint32_t)best];
        takePair(w, context, resultAt(context, context.mergeCursor++), "error564562342314");
    }
    ACOLLISIONCONTEXT& woken = w.collisionContexts[kWokenContext];
    for (uint32_t i = 0; i < woken.pairResults.size(); ++i)
        takePair(w, woken, woken.pairResults[i], "error564564312432342314");

    for (uint32_t c = 0; c < CollisionContextCount; ++c) {
        const ACOLLISIONCONTEXT& context = w.collisionContexts[c];
        for (uint32_t i = 0; i < context.unlinks.size(); ++i) w.sap.unlinks.push_back(context.unlinks[i]);
        for (uint32_t i = 0; i < context.triggerHits.size(); ++i) w.triggerHits.push_back(context.triggerHits[i]);
    }
    w.sap.flushUnlinks();
    if (physicsDebugTextWanted()) {
        char line[64];
        std::snprintf(line, sizeof line, "Collisioncheck: %d\n", (int)w.collisionChecks);
        physicsDebugText(line);
    }
    if (w.triggerHits.size() > 1)
        quickSort(nullptr, w.triggerHits.begin(), w.triggerHits.end() - 1, compareTriggerHits);
}

void APHYSSCENE::collide()
{
    StepPhaseClock clock;
    collide(clock);
}

void APHYSSCENE::collide(StepPhaseClock& clock)
{
    TraceScope trace("aphys.cpp", 3680, "collide");
    beginCollisionPhase(*this);
    clock.mark(kPhaseCollideStart);
    // Without workers the threaded course would only add the cell search,
    // the pairs' sharing by home and the counts for placing the results; a
    // pool that would run the pair job alone takes the one-thread course.
    const bool shared = settings.threading && g_workerCount > 0;
    if (shared && !runsAloneNow(collisionJob)) {
        TraceScope call("aphys.cpp", 3700, "call1");
        runOnWorkers(missingCellsJob, this, (int32_t)kWorkerContexts, false);
        if (makeMissingCells(*this)) {
            nextCollisionContext = 0;
            staticShares.reset(objs.size(), kHomeObjectRange);
            runOnWorkers(staticJob, this, (int32_t)kWorkerContexts, false);
        } else {
            sortAndSharePairs(*this);
        }
        clock.mark(kPhaseStatic);
        nextCollisionContext = 0;
        runOnWorkers(collisionJob, this, (int32_t)kWorkerContexts, false);
        clock.mark(kPhaseCollidePairs);
    } else {
        TraceScope call("aphys.cpp", 3703, "call2");
        // The phase's start left the broad phase to the threaded course.
        if (shared) sortAndClearFlag(*this);
        collisionWorker(0);
        clock.mark(kPhaseStatic);
    }
    wakeHitSleepers(*this);
    mergeCollisionResults(*this);
    clock.mark(kPhaseMerge);
}

int32_t objectsOverlap(APHYSOBJ& objA, APHYSOBJ& objB)
{
    // A private context: no world, no contacts, only the answer.
    std::unique_ptr<ACOLLISIONCONTEXT> context = std::make_unique<ACOLLISIONCONTEXT>();
    clearCollisionContext(*context);
    context->world = nullptr;
    for (AMESH& m : objA.ameshes) {
        m.computeRadius();
        m.wcentre = objA.trans.apply(m.centre);
        for (AMESH& n : objB.ameshes)
            if (m.collide(n, *context, nullptr, nullptr) == 1.0f) return 1;
        for (const AELLIPSOID& e : objB.ellipsoids) {
            if (collideEllipsoidMesh(e, m, nullptr, &objB, &objA, 1.0f) == -1.0f) return 1;
            if (m.containsPoint(e.world.pos)) return 1;
        }
    }
    for (const AELLIPSOID& e : objA.ellipsoids) {
        for (const AMESH& n : objB.ameshes) {
            if (collideEllipsoidMesh(e, n, nullptr, &objA, &objB, 1.0f) == -1.0f) return 1;
            if (n.containsPoint(e.world.pos)) return 1;
        }
        for (const AELLIPSOID& f : objB.ellipsoids)
            if (collideEllipsoids(e, f, nullptr, &objA, &objB) == 0.0f) return 1;
    }
    return 0;
}
