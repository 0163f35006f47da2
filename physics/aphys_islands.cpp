// The balancing phase: links, islands, their order, the solver threads
// and the batch solve of a group of islands.
#include "physics/aphys.h"
#include "physics/aphys_phases.h"

#include "core/jobpool.h"
#include "core/profiler.h"
#include "core/quicksort.h"
#include "physics/asolver_maths.h"
#include "core/locks.h"

#include <atomic>
#include <bit>
#include <cstdio>

// ---------------------------------------------------------------- settings

float pinCorrection(const APHYSSETTINGS& s) { return s.solverFactor2; }
float limitCorrection(const APHYSSETTINGS& s) { return s.solverFactor3; }
float convergenceFactor(const APHYSSETTINGS& s) { return s.solverFactor4; }
float contactFactor(const APHYSSETTINGS& s) { return s.solverFactor5; }
bool threeRowHinges(const APHYSSETTINGS& s) { return s.reserved[0] != 0; }

namespace {

// By position: x, then y, then z.
int compareByPosition(void*, const APHYSOBJ* a, const APHYSOBJ* b)
{
    const vec3& p = a->trans.pos;
    const vec3& q = b->trans.pos;
    if (p.x != q.x) return p.x < q.x ? -1 : 1;
    if (p.y != q.y) return p.y < q.y ? -1 : 1;
    if (p.z != q.z) return p.z < q.z ? -1 : 1;
    return 0;
}

uint32_t islandOfKey(uint32_t key) { return key & 0xFFFFu; }

// The index of a linked object; a link to nothing, or to an object outside
// the world's list, is a broken world.
uint32_t linkedIndex(const APHYSSCENE& world, const APHYSOBJ* object, int line)
{
    if (object == nullptr) assertFail("connetionCursor->obj != 0", "aphys", line, 0, 0);
    const uint32_t index = world.indexOrEnd(object);
    if (index >= world.objs.size())
        assertFail("linked object in the world", "aphys", line, (int)(object - world.objs.data()), 0);
    return index;
}

// Marks both ends linked this step and, when both move, joins their sets:
// the root of an object's set (its lowest index) is the first object of its
// island.
void link(APHYSSCENE& world, uint32_t a, uint32_t b)
{
    int16_t* parent = world.islandParent;
    if (parent[a] < 0) parent[a] = (int16_t)a;
    if (parent[b] < 0) parent[b] = (int16_t)b;
    if (world.islandStatic[a] || world.islandStatic[b]) return;
    joinSets(parent, a, b);
}

// The island of a link between a and b: the one of its moving end, -1 when
// both are static.
int32_t islandOfLink(const APHYSSCENE& world, uint32_t a, uint32_t b)
{
    if (!world.islandStatic[a]) return world.objs[a].islandindex;
    if (!world.islandStatic[b]) return world.objs[b].islandindex;
    return -1;
}

}  // namespace

// Each key holds its island's number, so no two are equal and every correct
// sort gives one order: a byte-wise radix sort of the keys with the sign bit
// flipped (their unsigned order is the keys' signed order).
void sortIslandKeys(arcvector<uint32_t>& keys)
{
    const uint32_t n = keys.size();
    if (n < 2) return;
    // The other half of the sort, made once per thread for the most islands
    // a world can hold: a step allocates nothing for it.
    thread_local arcvector<uint32_t> other;
    if (other.capacity() < n) other.reserve((size_t)(n > OBJPERSCENE ? n : OBJPERSCENE) * sizeof(uint32_t));
    other.resize(n);
    uint32_t* from = keys.begin();
    uint32_t* to = other.begin();
    for (uint32_t i = 0; i < n; ++i) from[i] ^= 0x80000000u;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        uint32_t start[257] = {};
        for (uint32_t i = 0; i < n; ++i) ++start[((from[i] >> shift) & 0xFFu) + 1];
        for (uint32_t b = 0; b < 256; ++b) start[b + 1] += start[b];
        for (uint32_t i = 0; i < n; ++i) to[start[(from[i] >> shift) & 0xFFu]++] = from[i];
        uint32_t* t = from;
        from = to;
        to = t;
    }
    // Four passes: the sorted keys are back in the list's own storage.
    for (uint32_t i = 0; i < n; ++i) keys[i] = from[i] ^ 0x80000000u;
}

void islandJob(void* world)
{
    setFpuPrecision();
    solverJob(*static_cast<APHYSSCENE*>(world));
}

namespace {

// The island a pin is solved with this step, or -1 (both its bodies rest or
// are static).
int32_t islandOfPin(const APHYSJOINT& j)
{
    if (j.flags & APHYSJOINT::Removed) return -1;
    if (j.objs[0]->state == APHYSOBJ::Active) return j.objs[0]->islandindex;
    if (j.objs[1]->state == APHYSOBJ::Active) return j.objs[1]->islandindex;
    return -1;
}

// A figure whose first body is static (or has none) belongs to no island of
// this step and is not solved.
int32_t islandOfBrain(const APHYSSCENE& world, const Brain& b)
{
    const int32_t island = b.islandIndex();
    return island >= 0 && island < world.islandCount ? island : -1;
}

// Fills the islands' runs of `list` with the items in their order, each
// item's island given by islandOf (-1 for none): counted first, then placed.
template <typename T, typename Items, typename IslandOf>
void listByIsland(APHYSSCENE& world, IslandRun<T>* runs, T* list, Items& items, IslandOf islandOf)
{
    for (int32_t i = 0; i < world.islandCount; ++i) runs[i].count = 0;
    for (auto& item : items) {
        const int32_t island = islandOf(item);
        if (island >= 0) ++runs[island].count;
    }
    T* next = list;
    for (int32_t i = 0; i < world.islandCount; ++i) {
        runs[i].first = next;
        next += runs[i].count;
        runs[i].count = 0;
    }
    for (auto& item : items) {
        const int32_t island = islandOf(item);
        if (island >= 0) runs[island].first[runs[island].count++] = &item;
    }
}

}  // namespace

namespace {

// Each island's home is the home of its first body in the threaded object
// step, so that a runner solves the bodies it stepped. Islands solved on
// their own give the same bits in any order and beside any other; batches
// of islands solved together keep their groups of the key order.
void orderSolveKeys(APHYSSCENE& world)
{
    const uint32_t n = world.islandKeys.size();
    if (world.solveKeys.capacity() < OBJPERSCENE) world.solveKeys.reserve((size_t)OBJPERSCENE * sizeof(uint32_t));
    world.solveKeys.resize(n);
    const uint32_t take = (uint32_t)islandsTakenTogether(world);
    const int32_t homes = HomeShares::homesForPool();
    if (!world.settings.threading || homes < 2 || world.settings.islandsFlag != 0) {
        for (uint32_t k = 0; k < n; ++k) world.solveKeys[k] = world.islandKeys[k];
        world.islandShares.reset(n, take);
        return;
    }
    const ObjectHomes objectHomes(world.listedObjects, homes);
    world.islandShares.groupByHome(
        n, homes, take,
        [&](uint32_t k) { return objectHomes.of(world.islands[islandOfKey(world.islandKeys[k])].firstObject); },
        [&](uint32_t at, uint32_t k) { world.solveKeys[at] = world.islandKeys[k]; });
}

}  // namespace

namespace {

// Starts island `number` at object `first`; the island's lists are placed
// once all are counted.
void startIsland(APHYSSCENE& world, uint32_t number, uint32_t first)
{
    AISLAND& isl = number < world.islands.size() ? world.islands[number] : *world.islands.pushDefault();
    isl.contacts.count = 0;
    isl.suspensions.count = 0;
    isl.firstObject = first;
    world.objs[first].islandindex = (int32_t)number;
}

// Whether a suspension takes part in its island's rows (its islandindex is
// set either way).
bool suspensionSolved(const AWHEELSUSPENSION& s)
{
    return s.body != nullptr && (s.removed & 1u) == 0 &&
           !(s.body->state == APHYSOBJ::Sleeping && s.wheel->state == APHYSOBJ::Sleeping);
}

}  // namespace

void listIslands(APHYSSCENE& world)
{
    world.islandKeys.clear();
    const uint32_t n = world.objs.size();
    world.listedObjects = n;
    for (uint32_t i = 0; i < n; ++i) {
        world.islandParent[i] = -1;
        world.islandStatic[i] = world.objs[i].state == APHYSOBJ::Static ? 1 : 0;
    }

    // Every pin, contact and live suspension links its two objects; the
    // islands are the sets of moving objects so linked (static objects join
    // none). Each object also gets the list of its contacts, ascending.
    for (APHYSJOINT& j : world.joints) {
        if (j.flags & APHYSJOINT::Removed) continue;
        link(world, linkedIndex(world, j.objs[0], 2604), linkedIndex(world, j.objs[1], 2611));
    }
    const uint32_t contacts = world.collisionCount;
    world.wheelContactCount = 0;
    uint16_t* ends = world.contactEnds;
    uint16_t* start = world.objectContactStart;
    for (uint32_t i = 0; i <= n; ++i) start[i] = 0;
    // The runners that placed the first contacts wrote their ends already;
    // the rest are made here.
    const uint32_t endsMade = world.contactEndsMade < contacts ? world.contactEndsMade : contacts;
    world.contactEndsMade = 0;
    for (uint32_t i = endsMade; i < contacts; ++i) {
        const ACOLLISION& c = world.collis[i];
        ends[2 * i] = (uint16_t)linkedIndex(world, c.objA, 2628);
        ends[2 * i + 1] = (uint16_t)linkedIndex(world, c.objB, 2636);
        world.contactOnWheel[i] = (c.objA->wheelLink || c.objB->wheelLink) ? 1 : 0;
    }
    for (uint32_t i = 0; i < contacts; ++i) {
        const uint32_t a = ends[2 * i], b = ends[2 * i + 1];
        ++start[a + 1];
        ++start[b + 1];
        link(world, a, b);
        if (world.contactOnWheel[i]) world.wheelContacts[world.wheelContactCount++] = (uint16_t)i;
    }
    for (AWHEELSUSPENSION& s : world.wheelSuspensions) {
        if (s.removed & 1u) continue;
        // A live suspension always has a wheel (checked between the phases).
        if (!s.body) assertFail("connetionCursor->obj != 0", "aphys", 2659, 0, 0);
        link(world, linkedIndex(world, s.body, 2652), linkedIndex(world, s.wheel, 2659));
    }
    for (uint32_t i = 0; i < n; ++i) start[i + 1] = (uint16_t)(start[i + 1] + start[i]);
    {
        // Filled from the back of each object's run and then shifted: the
        // runs end where the next begins.
        uint16_t* list = world.objectContacts;
        for (uint32_t i = 0; i < contacts; ++i) {
            list[start[ends[2 * i]]++] = (uint16_t)i;
            list[start[ends[2 * i + 1]]++] = (uint16_t)i;
        }
        for (uint32_t i = n; i > 0; --i) start[i] = start[i - 1];
        start[0] = 0;
    }

    // Room for the most islands a world holds, made once, and the lane
    // lists once a step has contacts enough for an island's lanes.
    if (world.islandKeys.capacity() < OBJPERSCENE) world.islandKeys.reserve((size_t)OBJPERSCENE * sizeof(uint32_t));
    if (world.collisionCount >= kLaneRowsFrom) makeContactLaneLists(world);

    // The islands numbered in the order of their first objects. A linked
    // static object is in none; a moving object linked to nothing is an
    // island of its own when it was in none, and otherwise keeps the number
    // it had.
    world.islandCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        APHYSOBJ& obj = world.objs[i];
        const bool linked = world.islandParent[i] >= 0;
        if (world.islandStatic[i]) {
            if (linked) obj.islandindex = -1;
            continue;
        }
        if (!linked && obj.islandindex != -1) continue;
        const uint32_t root = linked ? setRootOf(world.islandParent, i) : i;
        if (root == i)
            startIsland(world, (uint32_t)world.islandCount++, i);
        else
            obj.islandindex = world.objs[root].islandindex;
    }
    const uint32_t islands = (uint32_t)world.islandCount;

    // Each island's contacts and suspensions, ascending, its lists following
    // the last island's in the world's lists.
    for (uint32_t i = 0; i < contacts; ++i) {
        const int32_t island = islandOfLink(world, ends[2 * i], ends[2 * i + 1]);
        world.contactIsland[i] = (int16_t)island;
        if (island >= 0)
            ++world.islands[(uint32_t)island].contacts.count;
        else
            world.collis[i].islandindex = -1;  // in no solve: its own record says so here
    }
    for (AWHEELSUSPENSION& s : world.wheelSuspensions) {
        if (s.removed & 1u) continue;
        s.islandindex = islandOfLink(world, (uint32_t)(s.body - world.objs.begin()), (uint32_t)(s.wheel - world.objs.begin()));
        if (s.islandindex >= 0 && suspensionSolved(s)) ++world.islands[(uint32_t)s.islandindex].suspensions.count;
    }
    int16_t* nextContact = world.islandContactList;
    int16_t* nextSuspension = world.islandSuspensionList;
    for (uint32_t k = 0; k < islands; ++k) {
        AISLAND& isl = world.islands[k];
        isl.contacts.first = nextContact;
        nextContact += isl.contacts.count;
        isl.suspensions.first = nextSuspension;
        nextSuspension += isl.suspensions.count;
        const uint32_t size = isl.contacts.count + isl.suspensions.count;
        world.islandKeys.push_back(((size << 16) ^ 0xFFFF0000u) + k);
        isl.contacts.count = 0;
        isl.suspensions.count = 0;
        // The island's impacts on static objects at its contacts' places.
        IslandRun<ASTATICIMPACT>& impacts = world.islandStaticImpacts[k];
        impacts.first = world.islandStaticImpactList + 2 * (isl.contacts.first - world.islandContactList);
        impacts.count = 0;
    }
    for (uint32_t i = 0; i < contacts; ++i) {
        const int32_t island = world.contactIsland[i];
        if (island >= 0) {
            IslandRun<int16_t>& run = world.islands[(uint32_t)island].contacts;
            run.first[run.count++] = (int16_t)i;
        }
    }
    for (uint32_t i = 0; i < world.wheelSuspensions.size(); ++i) {
        const AWHEELSUSPENSION& s = world.wheelSuspensions[i];
        if ((s.removed & 1u) == 0 && s.islandindex >= 0 && suspensionSolved(s)) {
            IslandRun<int16_t>& run = world.islands[(uint32_t)s.islandindex].suspensions;
            run.first[run.count++] = (int16_t)i;
        }
    }
    for (uint32_t i = islands; i < world.islands.size(); ++i) world.islands[i] = AISLAND();
    if (physicsDebugTextWanted()) {
        char line[48];
        std::snprintf(line, sizeof line, "Islandcount: %d\n", world.islandCount);
        physicsDebugText(line);
    }

    sortIslandKeys(world.islandKeys);
    orderSolveKeys(world);

    listByIsland(world, world.islandJoints, world.islandJointList, world.joints,
                 [](const APHYSJOINT& j) { return islandOfPin(j); });
    listByIsland(world, world.islandBrains, world.islandBrainList, world.brains,
                 [&world](const Brain& b) { return islandOfBrain(world, b); });

    world.usedSolverContexts = 0;
}

void APHYSSCENE::balance()
{
    StepPhaseClock clock;
    balance(clock);
}

void APHYSSCENE::balance(StepPhaseClock& clock)
{
    listIslands(*this);
    clock.mark(kPhaseIslands);
    {
        TraceScope trace("aphys.cpp", 2700, "solverthreads");
        // A runner takes the islands a batch at a time: more runners than
        // batches would only be handed the job and find nothing to do, and
        // with one batch the job is the one-thread solve.
        const int32_t take = islandsTakenTogether(*this);
        const int32_t batches = (islandCount + take - 1) / take;
        if (settings.threading && g_workerCount > 0 && batches > 1) {
            runOnWorkers(islandJob, this, batches < 32 ? batches : 32, false);
        } else {
            setFpuPrecision();
            solverJob(*this);
        }
    }
    clock.mark(kPhaseSolve);
    applyStaticImpacts(*this);

    arcvector<APHYSOBJ> created;
    for (uint32_t k = 0; k < usedSolverContexts; ++k) {
        for (const APHYSOBJ& o : solverContexts[k].newObjects) created.push_back(o);
    }
    if (created.size() > 1) quickSort(nullptr, created.begin(), created.end() - 1, compareByPosition);
    for (const APHYSOBJ& o : created) {
        if (objs.size() >= OBJPERSCENE) continue;
        objs.push_back(o);
        uint32_t index = objs.size() - 1;
        objs[index].updateRenderObject(0xFFFFFFFFu);
        addObjectBoxes(index);
        objectsAdded = 1;
        renderSceneDirty = 1;  // the new pieces get their place in the renderer's scene at the next hand-off
    }
    clock.mark(kPhaseAfterSolve);
}

void applyStaticImpacts(APHYSSCENE& world)
{
    // Pieces of a static object that breaks here go with those of the first
    // solver context, which the gathering below reads.
    if (world.usedSolverContexts == 0) {
        world.usedSolverContexts = 1;
        world.solverContexts[0].newObjects.clear();
    }
    ASOLVERCONTEXT& context = world.solverContexts[0];
    // The impacts are summed in the islands' key order, which jumps about
    // the list; threaded, the runners that solved the islands wrote them, and
    // each line read here would first wait to come from another processor.
    // The impacts of the island a few ahead are asked for early.
    constexpr int32_t kIslandsAhead = 4;
    for (int32_t k = 0; k < world.islandCount; ++k) {
        uint32_t island = islandOfKey(world.islandKeys[(uint32_t)k]);
        if (k + kIslandsAhead < world.islandCount) {
            const uint32_t ahead = islandOfKey(world.islandKeys[(uint32_t)(k + kIslandsAhead)]);
            const IslandRun<ASTATICIMPACT>& next = world.islandStaticImpacts[ahead];
            const char* end = (const char*)next.end();
            for (const char* at = (const char*)next.begin(); at < end; at += 64) __builtin_prefetch(at);
        }
        for (const ASTATICIMPACT& impact : world.islandStaticImpacts[island])
            addImpact(world, *impact.object, impact.length, impact.point, context);
    }
}

int32_t islandsTakenTogether(const APHYSSCENE& world) { return world.settings.islandsFlag != 0 ? 4 : 2; }

void solverJob(APHYSSCENE& world)
{
    // The shared cursors are taken without a lock: which thread solves which
    // islands changes no bits, and the pieces made are put in order after.
    uint32_t k = std::atomic_ref<uint32_t>(world.usedSolverContexts).fetch_add(1, std::memory_order_relaxed);
    ORV_CHECK(k < SolverContextCount, "aphys", k, SolverContextCount);
    ASOLVERCONTEXT& context = world.solverContexts[k];
    context.newObjects.clear();
    context.contactScratch[0].clear();
    context.contactScratch[1].clear();

    // Islands solved each on its own are taken two at a time (the chunks of
    // the solve order's homes) and solved side by side.
    const int32_t batch = world.settings.islandsFlag != 0 ? 4 : 1;
    HomeWalk walk(world.islandShares);
    uint64_t rows = 0;
    uint32_t from, to;
    while (walk.take(from, to)) {
        const int32_t i = (int32_t)from;
        const int32_t end = (int32_t)to;
        rows += context.counter;
        context.counter = 0;
        if (end - i == 2 && batch == 1)
            solveIslandPair(world, i, context);
        else
            solveIslands(world, i, end, context);
    }
    std::atomic_ref<uint64_t>(world.solverTotal).fetch_add(rows, std::memory_order_relaxed);
}

bool solveBrainRows(Brain& brain, bool reversed)
{
    bool none = true;
    for (int n = 0; n < 2; ++n) {
        BrainVelocityRow& row = brain.contactRows[reversed ? 1 - n : n];
        if (!row.p) continue;
        none = false;
        APHYSOBJ& P = *row.p;
        APHYSOBJ& Q = *row.q;
        APHYSOBJ& R = *row.r;
        const vec3& a = row.axis;
        float k = Q.localInvInertia.x.x + R.localInvInertia.x.x;
        float s = dot(R.angularVelocity - Q.angularVelocity, a) - row.targetSpin1;
        float lambda = -s / k;
        R.applyAngularImpulse(a * lambda);
        Q.applyAngularImpulse(a * -lambda);

        k = Q.localInvInertia.x.x + P.localInvInertia.x.x;
        s = dot(P.angularVelocity - Q.angularVelocity, a) - row.targetSpin2;
        lambda = -s / k;
        P.applyAngularImpulse(a * lambda);
        Q.applyAngularImpulse(a * -lambda);

        if (row.pointRowOn) {
            vec3 e = (P.pointVelocity(row.point) - Q.pointVelocity(row.point)) - row.targetVelocity;
            e = solver::without(e, a);
            vec3 j = solver::without(mul(row.gain, e), a);
            P.applyImpulse(row.point, -j);
            Q.applyImpulse(row.point, j);
            if (row.accumulator) *row.accumulator += j;
        }
    }
    return none;
}

namespace {

void clearBatchLists(ASOLVERCONTEXT& context)
{
    context.limitRows.clear();
    context.contactPushes.clear();
    context.contactScratch[0].clear();
    context.contactScratch[1].clear();
}

// The island's pins, contacts and wheels for this step's passes.
void setupIsland(APHYSSCENE& world, uint32_t island, ASOLVERCONTEXT& context)
{
    for (APHYSJOINT* pin : world.islandJoints[island])
        pin->relativeSpin = pin->objs[1]->angularVelocity - pin->objs[0]->angularVelocity;
    setupPins(world, context, island);
    AISLAND& isl = world.islands[island];
    for (int16_t& index : isl.contacts) {
        ACOLLISION& c = world.collis[(uint16_t)index];
        const int32_t listed = world.contactIsland[(uint16_t)index];
        if (listed != (int32_t)island) assertFail("collis->islandindex == island", "aphys", 2434, listed, (int)island);
        c.islandindex = (int32_t)island;
        if (testContactPair(world, c, context)) index = (int16_t)~index;
    }
    gatherContactRows(world, island);
    setupWheels(world, island);
}

void applyContactPushes(ASOLVERCONTEXT& context)
{
    for (ACOLLISION* c : context.contactPushes) {
        uint32_t count = c->objA->pushCount + c->objB->pushCount;
        // The push of a contact is shared among all pushing contacts of its
        // two objects; it is then spent, and the rows may only take it back.
        float limit = c->depthRatio / (float)(count != 0 ? count : 1u);
        c->pushLimit = limit;
        c->depthRatio = limit;
        applyPushPair(c->point, c->objA, c->objB, c->normal * limit);
    }
}

// The figures' rows of the island in the first half of the passes; false
// when a figure had any.
bool solveIslandBrains(APHYSSCENE& world, uint32_t island, int32_t it)
{
    bool none = true;
    for (Brain* b : world.islandBrains[island]) {
        // The two feet's rows share the pelvis: taken in a fixed order, the
        // foot solved last has the final say on every pass, and the figure
        // yaws towards it. Where the figure asks for it, the order alternates
        // from pass to pass and from tick to tick.
        const bool reversed = b->contactRows[0].alternateOrder && ((it + b->stepCount) & 1) != 0;
        if (b->islandIndex() == (int32_t)island) none = solveBrainRows(*b, reversed) && none;
    }
    return none;
}

// Breaking takes the impulses once per step: at the half-way iteration, or
// earlier when the batch converges before it. A batch that converges after
// the half-way check is not checked again.
void checkBreaking(APHYSSCENE& world, uint32_t island, ASOLVERCONTEXT& context)
{
    // A broken body leaves its pins or changes its mass.
    flushContactRows(world, island);
    if (breakIsland(world, island, context) > 0) {
        gatherPinRows(world, island);
        regroupContactRows(world, island);
        refreshWheelInertias(world, island);
    }
}

}  // namespace

namespace {

// Islands at positions first .. end - 1 of the sorted keys solved as one
// batch: one context, and their passes stop together.
struct IslandBatch {
    int32_t first = 0, end = 0;
    ASOLVERCONTEXT* context = nullptr;
    bool running = true;
    bool breakingChecked = false;
};

uint32_t islandAt(const APHYSSCENE& world, int32_t k) { return islandOfKey(world.solveKeys[(uint32_t)k]); }

// The one solve of the balancing phase: one batch, or two whose passes run
// side by side. Islands share only static bodies, which no row moves, so a
// batch gets the same bits beside another as on its own.
void solveBatches(APHYSSCENE& world, IslandBatch* batches, int count)
{
    for (int b = 0; b < count; ++b) {
        ASOLVERCONTEXT& context = *batches[b].context;
        clearBatchLists(context);
        for (int32_t k = batches[b].first; k < batches[b].end; ++k) setupIsland(world, islandAt(world, k), context);
        applyContactPushes(context);
    }

    const int32_t n = world.settings.solverIterations;
    const int32_t half = n / 2;
    const float factor = contactFactor(world.settings);
    // The side-by-side passes take two single islands.
    auto paired = [&]() {
        return count == 2 && batches[0].running && batches[1].running && batches[0].end - batches[0].first == 1 &&
               batches[1].end - batches[1].first == 1;
    };
    for (int32_t it = 0; it < n; ++it) {
        bool converged[2] = {true, true};
        bool any = false;
        for (int b = 0; b < count; ++b) {
            if (!batches[b].running) continue;
            any = true;
            solveLimitRows(*batches[b].context);
            converged[b] = batches[b].context->limitRows.empty();
        }
        if (!any) break;
        if (paired()) {
            const uint32_t island[2] = {islandAt(world, batches[0].first), islandAt(world, batches[1].first)};
            bool settled[2];
            for (int b = 0; b < 2; ++b)
                if (it < half) converged[b] = solveIslandBrains(world, island[b], it) && converged[b];
            solvePinsSideBySide(world, island, settled);
            for (int b = 0; b < 2; ++b) converged[b] = settled[b] && converged[b];
            for (int b = 0; b < 2; ++b) converged[b] = solveWheels(world, island[b]) && converged[b];
            solveContactRowsSideBySide(world, factor, island, settled);
            for (int b = 0; b < 2; ++b) {
                converged[b] = settled[b] && converged[b];
                ++batches[b].context->counter;
            }
        } else {
            for (int b = 0; b < count; ++b) {
                if (!batches[b].running) continue;
                ASOLVERCONTEXT& context = *batches[b].context;
                for (int32_t k = batches[b].first; k < batches[b].end; ++k) {
                    const uint32_t island = islandAt(world, k);
                    if (it < half) converged[b] = solveIslandBrains(world, island, it) && converged[b];
                    converged[b] = solvePins(world, 1.0f, island) && converged[b];
                    converged[b] = solveWheels(world, island) && converged[b];
                    converged[b] = solveContactRows(world, factor, island, it, context) && converged[b];
                    ++context.counter;
                }
            }
        }
        for (int b = 0; b < count; ++b) {
            IslandBatch& batch = batches[b];
            if (!batch.running) continue;
            if (!batch.breakingChecked && (it == half || converged[b])) {
                batch.breakingChecked = true;
                for (int32_t k = batch.first; k < batch.end; ++k) checkBreaking(world, islandAt(world, k), *batch.context);
            }
            if (converged[b]) batch.running = false;
        }
    }

    for (int b = 0; b < count; ++b) {
        ASOLVERCONTEXT& context = *batches[b].context;
        for (int32_t k = batches[b].first; k < batches[b].end; ++k) {
            const uint32_t island = islandAt(world, k);
            flushContactRows(world, island);
            solveWheelSuspensions(world, context, island);
            correctPins(world, context, island);
        }
        correctLimitRows(world, context);
    }
}

}  // namespace

void solveIslands(APHYSSCENE& world, int32_t first, int32_t end, ASOLVERCONTEXT& context)
{
    IslandBatch batch;
    batch.first = first;
    batch.end = end;
    batch.context = &context;
    solveBatches(world, &batch, 1);
}

void solveIslandPair(APHYSSCENE& world, int32_t first, ASOLVERCONTEXT& context)
{
    // The second island works on lists of its own; the pieces it makes
    // follow the first island's, as they would one after the other.
    if (!context.partner) context.partner = std::make_unique<ASOLVERCONTEXT>();
    ASOLVERCONTEXT& second = *context.partner;
    second.newObjects.clear();
    second.counter = 0;
    IslandBatch batches[2];
    batches[0].first = first;
    batches[0].end = first + 1;
    batches[0].context = &context;
    batches[1].first = first + 1;
    batches[1].end = first + 2;
    batches[1].context = &second;
    solveBatches(world, batches, 2);
    for (const APHYSOBJ& o : second.newObjects) context.newObjects.push_back(o);
    second.newObjects.clear();
    context.counter += second.counter;
    second.counter = 0;
}
