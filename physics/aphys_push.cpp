// After the island solver: the step's pushing forces between pairs of
// objects, then the contact feedback that sums every object's contacts for
// the game and the figure controllers and keeps each contact's impulse as
// the warm start of the next step's contact generation.
#include "physics/aphys.h"

#include "core/profiler.h"
#include "physics/asolver_maths.h"

using solver::add;
using solver::invert;

namespace {

// Cuts a push (force along the unit u, ff its square) so that the two bodies
// part no faster than kMaxPushParting at its point; d is the point's relative
// velocity, K the two bodies' point response.
void limitPushParting(vec3& force, float& ff, const vec3& u, const vec3& d, const mat3& K)
{
    if (ff == 0.0f) return;
    const float parting = dot(u, d);
    const float response = dot(u, mul(K, u));
    const float size = ff * fastInvSqrt(ff);
    if (!(parting + size * response > kMaxPushParting)) return;
    const float room = kMaxPushParting - parting;
    const float kept = room > 0.0f && response > 0.0f ? room / response : 0.0f;
    if (!(kept < size)) return;
    force = u * kept;
    ff = kept * kept;
}

}  // namespace

namespace {

bool pushApplies(const APUSHINGFORCE& p)
{
    return p.objA && p.objB && p.objA->state != APHYSOBJ::Empty && p.objB->state != APHYSOBJ::Empty;
}

void applyPush(const APUSHINGFORCE& p)
{
    APHYSOBJ* A = p.objA;
    APHYSOBJ* B = p.objB;
    vec3 force = p.force;
    vec3 u = force;
    float ff = dot(u, u);
    if (ff != 0.0f) u = u * fastInvSqrt(ff);
    vec3 d = A->pointVelocity(p.point) - B->pointVelocity(p.point);
    mat3 K = add(B->pointResponse(p.point), A->pointResponse(p.point));
    limitPushParting(force, ff, u, d, K);
    d = d - u * dot(u, d);
    vec3 J = mul(invert(K), d);
    float L2 = ff * (p.friction * p.friction);
    float jj = dot(J, J);
    // The sliding correction may not exceed the push times its friction.
    if (jj > L2) J = J * fastSqrt(L2 / jj);
    vec3 F = force - J;
    A->applyImpulse(p.point, F);
    B->applyImpulse(p.point, -F);
}

// Below this many pushes the runners cost more than they save.
constexpr uint32_t kThreadedPushesFrom = 256;
constexpr uint32_t kPushGroupsPerTake = 8;
constexpr uint16_t kNoPushGroup = 0xFFFFu;

// A push reads and changes the velocities of its two objects alone, and a
// static object's not at all (it takes no impulse and answers none): pushes
// that share no moving object may be applied in any order, and those that
// do are kept in the step's order within their group. Returns false when
// the pushes name an object outside the world's list (then they are applied
// in order on one thread).
bool groupPushes(APHYSSCENE& world)
{
    const uint32_t n = world.objs.size();
    const APHYSOBJ* const first = world.objs.begin();
    int16_t* const parent = world.pushGroupParent;
    for (uint32_t i = 0; i < n; ++i) parent[i] = (int16_t)i;
    // The push's moving object to group it by (its first when both move,
    // then joined with the second), or -1 when it moves none.
    for (uint32_t k = 0; k < world.pushingforcecursor; ++k) {
        const APUSHINGFORCE& p = world.pushingforces[k];
        world.pushRoot[k] = kNoPushGroup;
        if (!pushApplies(p)) continue;
        if (p.objA < first || p.objA >= first + n || p.objB < first || p.objB >= first + n) return false;
        const bool movesA = p.objA->state != APHYSOBJ::Static, movesB = p.objB->state != APHYSOBJ::Static;
        const uint32_t a = (uint32_t)(p.objA - first), b = (uint32_t)(p.objB - first);
        if (movesA && movesB) joinSets(parent, a, b);
        if (movesA || movesB) world.pushRoot[k] = (uint16_t)(movesA ? a : b);
    }
    // The groups numbered by their roots in object order, then each push
    // placed in its group in the step's order.
    uint16_t* const count = world.pushGroupOf;  // per root: its pushes, then its group
    uint16_t* const start = world.pushGroupStart;
    for (uint32_t i = 0; i < n; ++i) count[i] = 0;
    for (uint32_t k = 0; k < world.pushingforcecursor; ++k) {
        if (world.pushRoot[k] == kNoPushGroup) continue;
        world.pushRoot[k] = (uint16_t)setRootOf(parent, world.pushRoot[k]);
        ++count[world.pushRoot[k]];
    }
    uint32_t groups = 0, at = 0;
    uint16_t fill[OBJPERSCENE];
    for (uint32_t i = 0; i < n; ++i) {
        if (count[i] == 0) continue;
        start[groups] = fill[groups] = (uint16_t)at;
        at += count[i];
        count[i] = (uint16_t)groups++;
    }
    start[groups] = (uint16_t)at;
    world.pushGroupCount = groups;
    for (uint32_t k = 0; k < world.pushingforcecursor; ++k) {
        const uint16_t root = world.pushRoot[k];
        if (root != kNoPushGroup) world.pushOrder[fill[count[root]]++] = (uint16_t)k;
    }
    return true;
}

void pushJob(void* argument)
{
    setFpuPrecision();
    APHYSSCENE& world = *static_cast<APHYSSCENE*>(argument);
    HomeWalk walk(world.pushShares);
    uint32_t first, end;
    while (walk.take(first, end)) {
        for (uint32_t g = first; g < end; ++g) {
            for (uint32_t k = world.pushGroupStart[g]; k < world.pushGroupStart[g + 1]; ++k)
                applyPush(world.pushingforces[world.pushOrder[k]]);
        }
    }
}

}  // namespace

void APHYSSCENE::applyPushingForces()
{
    if (!(pushingforcecursor < MaxPushingForces))
        assertFail("pushingforcecursor < pushingforces+MaxPushingForces", "aphys", 3817, (int)pushingforcecursor,
                   (int)MaxPushingForces);
    // The grouping only pays when workers share the pushes: a pool that
    // would run them alone applies them in order instead.
    if (settings.threading && g_workerCount > 0 && pushingforcecursor >= kThreadedPushesFrom &&
        !runsAloneNow(pushJob) && groupPushes(*this)) {
        pushShares.reset(pushGroupCount, kPushGroupsPerTake);
        const int32_t takes = (int32_t)((pushGroupCount + kPushGroupsPerTake - 1) / kPushGroupsPerTake);
        runOnWorkers(pushJob, this, takes, false);
        return;
    }
    for (uint32_t i = 0; i < pushingforcecursor; ++i) {
        const APUSHINGFORCE& p = pushingforces[i];
        if (pushApplies(p)) applyPush(p);
    }
}

void clearContactSums(APHYSOBJ& o)
{
    o.contactForce = vec3();
    o.contactTorque = vec3();
    o.contactPointSum = vec3();
    o.contactWeight = 0.0f;
}

namespace {

// One contact's share in one of its two objects' sums: `self` is the
// object, `other` the one at the contact's other end, and sign +1 for the
// contact's first object, -1 for its second.
[[gnu::always_inline]] inline void addContactShare(APHYSOBJ& self, APHYSOBJ& other, const ACOLLISION& c, bool first)
{
    float f = c.impulse.len();
    self.contactPointSum += c.point * f;
    self.contactWeight = self.contactWeight + f;
    if (first) {
        self.contactForce += c.impulse;
        self.contactTorque += cross(c.point, c.impulse);
    } else {
        self.contactForce -= c.impulse;
        self.contactTorque -= cross(c.point, c.impulse);
    }
    self.touched = 1;
    if (!self.owner || other.owner != self.owner) self.touchedOutside = 1;
    if (f > self.strongestImpulse) {
        self.strongestImpulse = f;
        self.strongestPartner = &other;
    }
}

}  // namespace

namespace {

// The warm-start slot of the contact's point in its pair's entry.
void keepWarmStart(MeshPairEntry& entry, const ACOLLISION& c, uint32_t index)
{
    int32_t id = (int8_t)c.pointId;
    if (id < -1) assertFail("id >= -1", "aphys", 3890, id, (int)index);
    if (id >= 0 && id < (int32_t)kMeshPairSlots) entry.warmStart[id] = c.impulse;
}

// A wheel's slow sliding at a pressing contact adds to its suspension's sum.
void addWheelSlide(const ACOLLISION& c)
{
    const APHYSOBJ& A = *c.objA;
    const APHYSOBJ& B = *c.objB;
    if (!(c.depthRatio > 0.0f && (A.wheelLink || B.wheelLink))) return;
    vec3 n = c.normal;
    float nn = dot(n, n);
    if (nn != 0.0f) n = n * fastInvSqrt(nn);
    vec3 t = A.pointVelocity(c.point) - B.pointVelocity(c.point);
    t = t - n * dot(t, n);
    float s = t.len();
    if (s < 0.5f) {
        AWHEELSUSPENSION* link = A.wheelLink ? A.wheelLink : B.wheelLink;
        link->slideSum = link->slideSum + s * c.depth;
    }
}

}  // namespace

bool beginContactFeedback(APHYSSCENE& w)
{
    if (w.collisionCount < MaxCollisions) {
        w.collis[w.collisionCount].objA = nullptr;
        w.collis[w.collisionCount].objB = nullptr;
    }
    if (w.pairCache.entries.size() + w.collisionCount > kMaxPairCacheEntries) {
        w.pairCache.clear();
        w.pairCache.boundPassed = 1;
        return true;
    }
    return false;
}

void keepContactFeedback(APHYSSCENE& w)
{
    beginContactFeedback(w);
    MeshPairEntry* entry = nullptr;
    for (uint32_t i = 0; i < w.collisionCount; ++i) {
        ACOLLISION& c = w.collis[i];
        if (i == 0 || c.boxA != w.collis[i - 1].boxA || c.boxB != w.collis[i - 1].boxB)
            entry = &w.contactPointsFor(w.pairCache, c.boxA, c.boxB);
        keepWarmStart(*entry, c, i);
        addWheelSlide(c);
    }
}

void addWheelSlides(APHYSSCENE& w)
{
    for (uint32_t k = 0; k < w.wheelContactCount; ++k) addWheelSlide(w.collis[w.wheelContacts[k]]);
}

void keepObjectContacts(APHYSSCENE& w, uint32_t index)
{
    // A contact is kept by its first object, or by its second when the first
    // is static: every contact of a pair by the same runner, in contact
    // order. A pair without an entry is left for keepContactsLeft.
    const APHYSOBJ& o = w.objs[index];
    const uint16_t* list = w.objectContacts;
    uint32_t lastA = 0, lastB = 0;
    MeshPairEntry* entry = nullptr;
    bool looked = false;
    for (uint32_t k = w.objectContactStart[index]; k < w.objectContactStart[index + 1]; ++k) {
        const uint32_t i = list[k];
        const ACOLLISION& c = w.collis[i];
        const bool keeper = w.islandStatic[w.contactEnds[2 * i]] ? c.objB == &o : c.objA == &o;
        if (!keeper) continue;
        if (!looked || c.boxA != lastA || c.boxB != lastB) {
            entry = w.pairCache.find(c.boxA, c.boxB);
            lastA = c.boxA;
            lastB = c.boxB;
            looked = true;
        }
        w.contactKeptLater[i] = entry ? 0 : 1;
        if (entry) keepWarmStart(*entry, c, i);
    }
}

void keepContactsLeft(APHYSSCENE& w, bool all)
{
    MeshPairEntry* entry = nullptr;
    for (uint32_t i = 0; i < w.collisionCount; ++i) {
        if (!all && !w.contactKeptLater[i]) continue;
        // Contacts of one pair follow each other, and either all of them
        // are left or none.
        const ACOLLISION& c = w.collis[i];
        if (entry == nullptr || c.boxA != w.collis[i - 1].boxA || c.boxB != w.collis[i - 1].boxB)
            entry = &w.contactPointsFor(w.pairCache, c.boxA, c.boxB);
        keepWarmStart(*entry, c, i);
    }
}

void sumObjectContacts(APHYSSCENE& w, uint32_t index)
{
    APHYSOBJ& o = w.objs[index];
    clearContactSums(o);
    // The island build listed each object's contacts in ascending order:
    // the world's contact order. A contact of the object with itself is
    // listed twice in a row, its first end's share and then its second's.
    const uint16_t* list = w.objectContacts;
    const uint32_t from = w.objectContactStart[index];
    for (uint32_t k = from; k < w.objectContactStart[index + 1]; ++k) {
        const ACOLLISION& c = w.collis[list[k]];
        const bool first = c.objA == &o && (k == from || list[k - 1] != list[k]);
        addContactShare(o, first ? *c.objB : *c.objA, c, first);
    }
}

void addContactSums(APHYSSCENE& w)
{
    for (uint32_t i = 0; i < w.collisionCount; ++i) {
        const ACOLLISION& c = w.collis[i];
        APHYSOBJ& A = *c.objA;
        APHYSOBJ& B = *c.objB;
        addContactShare(A, B, c, true);
        addContactShare(B, A, c, false);
    }
}

void APHYSSCENE::contactFeedback()
{
    TraceScope trace("aphys", 3861, "");
    for (APHYSOBJ& o : objs) clearContactSums(o);
    keepContactFeedback(*this);
    addContactSums(*this);
}
