// Contact rows: the per-step preparation of every contact record (friction,
// tyre grip, separating push, warm start, contact mass and bounce) and the
// non-penetration and friction impulses of every solver iteration.
//
// The contact normal points from objB toward objA; impulses go + to objA and
// - to objB.
#include "physics/aphys.h"

#include "physics/asolver_lanes.h"
#include "physics/asolver_maths.h"

#include <cstring>

using solver::without;
using namespace solver::lanes;

namespace {

constexpr uint8_t kPlain = 3;
constexpr uint8_t kPushing = 4;

float friction(int32_t material)
{
    return material >= 0 && material < g_materialCount ? g_materials[material].friction : 0.0f;
}

// The motion of one body of the pair the rows are working on, held in
// registers while the rows of the pair follow each other: its velocities, how
// an impulse moves it (APHYSOBJ::applyImpulseAtArm: not at all when static,
// by its scalar inverse inertia or by the columns of its world one) and its
// inverse masses in every lane.
struct HeldBody {
    enum : uint8_t { Unmoved = 0, ScalarInertia = 1, InertiaColumns = 2 };
    f4 v, w;
    f4 inertia[3];
    f4 invMass, scalarInvInertia;
    uint8_t response;
};

[[gnu::always_inline]] inline void hold(const APHYSOBJ& o, HeldBody& h)
{
    h.v = loadStored(o.velocity);
    h.w = loadStored(o.angularVelocity);
    h.invMass = splat(o.invMass);
    h.scalarInvInertia = splat(o.scalarInvInertia);
    h.response = o.state == APHYSOBJ::Static      ? HeldBody::Unmoved
                 : o.scalarInvInertia != 0.0f ? HeldBody::ScalarInertia
                                              : HeldBody::InertiaColumns;
    if (h.response == HeldBody::InertiaColumns) columnsOf(o.worldInvInertia, h.inertia[0], h.inertia[1], h.inertia[2]);
}

// Hands the held velocities back to the body (a static body's were not changed).
[[gnu::always_inline]] inline void storeVelocities(APHYSOBJ& o, const HeldBody& h)
{
    if (o.state == APHYSOBJ::Static) return;
    store3(o.velocity, h.v);
    store3(o.angularVelocity, h.w);
}

}  // namespace

void applyPushPair(const vec3& point, APHYSOBJ* objA, APHYSOBJ* objB, const vec3& impulse)
{
    objA->applyImpulse(point, impulse);
    objB->applyImpulse(point, -impulse);
}

bool testContactPair(APHYSSCENE& world, ACOLLISION& c, ASOLVERCONTEXT& context)
{
    APHYSOBJ& A = *c.objA;
    APHYSOBJ& B = *c.objB;
    const APHYSSETTINGS& settings = world.settings;
    const float g = settings.gravity;

    if (settings.predict && !A.wheelLink && !B.wheelLink) c.point = c.point - (A.velocity + B.velocity) * 0.5f;

    if (world.tick == 0) {
        APHYSOBJ* active = nullptr;
        if (A.state == APHYSOBJ::Active && B.state == APHYSOBJ::Static) active = &A;
        if (B.state == APHYSOBJ::Active && A.state == APHYSOBJ::Static) active = &B;
        if (active) {
            if (active->isPcb()) active->restCounter = 9999999;
            return true;
        }
    }

    if (A.state != APHYSOBJ::Static && B.state != APHYSOBJ::Static) {
        int32_t rest = A.restCounter < B.restCounter ? A.restCounter : B.restCounter;
        A.restCounter = B.restCounter = rest;
    }

    c.solverState = kPlain;
    c.bias = 0.0f;
    float mu = friction((int32_t)c.materialA) * friction((int32_t)c.materialB);
    c.materialA = 0;

    if (c.depthRatio != 0.0f) {
        vec3 rel = A.pointVelocity(c.point) - B.pointVelocity(c.point);
        vec3 dv = A.velocity - B.velocity;
        float speed = dv.len();
        APHYSOBJ& rolling = (c.flags & 1u) ? A : B;
        APHYSOBJ& other = (c.flags & 1u) ? B : A;
        float skid = without(rel, c.normal).len() - 0.1f * speed;
        double x = ((double)(0.8f * (skid > 0.0f ? skid : 0.0f)) + (double)(0.2f * skid)) /
                   (double)(speed - 18.0f * g) * 10.0;
        float s = x >= 0.0 ? (float)(x < 1.0 ? x : 1.0) : 0.0f;
        float a = dot(c.normal, rolling.trans.x);
        float fa = a < 0.0f ? -a : a;
        float upright = 1.0f - fa;
        float grip = (upright > 0.6f ? upright : 0.6f) * (1.0f - (3.0f - 2.0f * s) * s * s);
        mu = (0.385f * grip + 0.715f) * A.gripFactor * B.gripFactor;

        AWHEELSUSPENSION* link = rolling.wheelLink;
        if (link && c.depth > 0.0f) {
            link->load = link->load + c.depth;
            link->gripLoad = link->gripLoad + grip * c.depth;
            // The skid speed, so that the vehicle hears its tyres.
            link->skidLoad = link->skidLoad + (skid > 0.0f ? skid : 0.0f) * c.depth;
        }

        float invMassSum = A.invMass + B.invMass;
        if (fa > 0.5f || c.depth > 0.1f || (link && (link->removed & 1u))) {
            float lambda = c.depth / invMassSum;
            float cap = c.depthRatio * 0.5f;
            if (cap < lambda) lambda = cap;
            applyPushPair(c.point, &A, &B, c.normal * lambda);
            c.depthRatio = 0.0f;
            c.impulse = vec3();
        }

        vec3 u = (rolling.velocity - other.velocity) * (-1.0f / g);
        vec3 t = without(u, c.normal);
        if (dot(t, t) > 0.015f * 0.015f) setLength(t, 0.015f);
        c.point += t * rolling.radius;

        if (c.depthRatio != 0.0f) {
            c.impulse = without(c.impulse, c.normal);
            c.solverState = kPushing;
            if (c.flags & 1u) A.pushCount = A.pushCount + 1;
            if (c.flags & 2u) B.pushCount = B.pushCount + 1;
            context.contactPushes.push_back(&c);
            float b = 0.1f - c.depth;
            c.bias = b > 0.0f ? b : 0.0f;
            c.depthRatio = c.depthRatio - (0.3f / invMassSum) * dot(rel, c.normal);
        }
    }
    // The pair's friction coefficient takes materialB's place.
    std::memcpy(&c.materialB, &mu, sizeof mu);

    applyPushPair(c.point, &A, &B, c.impulse);

    // K = the two bodies' point responses, M = K^-1 by cofactors: its
    // columns are the cross products of K's rows over the determinant, the
    // operations of invertByCofactors, done three lanes at a time.
    f4 k[3];
    pointResponseRows(A, lanesOf(c.point), k);
    if (B.state != APHYSOBJ::Static) {
        f4 kb[3];
        pointResponseRows(B, lanesOf(c.point), kb);
        for (int i = 0; i < 3; ++i) k[i] = k[i] + kb[i];
    }
    const mat3 K(vec3Of(k[0]), vec3Of(k[1]), vec3Of(k[2]));
    const f4 cofactors[3] = {cross4(k[1], k[2]), cross4(k[2], k[0]), cross4(k[0], k[1])};
    const f4 r = splat(1.0f / dot4(k[0], cofactors[0]));
    const f4 columnsOfM[3] = {cofactors[0] * r, cofactors[1] * r, cofactors[2] * r};
    // Kept by its columns, the way the rows apply it.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.frame[3 * i + j] = columnsOfM[i][j];
    const mat3 M(vec3(columnsOfM[0][0], columnsOfM[1][0], columnsOfM[2][0]),
                 vec3(columnsOfM[0][1], columnsOfM[1][1], columnsOfM[2][1]),
                 vec3(columnsOfM[0][2], columnsOfM[1][2], columnsOfM[2][2]));
    vec3 Kn = mul(K, c.normal);
    float nKn = dot(c.normal, Kn);
    vec3 row = Kn * (1.0f / nKn);
    c.drift = row;
    for (float& w : c.angularAccumulator) w = 0.0f;

    c.extraImpulse = 0.0f;
    if (A.materialTerm != 0.0f || B.materialTerm != 0.0f) {
        vec3 dv = A.pointVelocity(c.point) - B.pointVelocity(c.point);
        float q = 1.85f * (g * dot(row, mul(M, c.normal)) - dot(row, mul(M, dv)));
        if (q > 0.0f) {
            c.extraImpulse = q;
            applyPushPair(c.point, &A, &B, c.normal * q);
        }
    }

    if ((A.renderFlags & 1u) || (B.renderFlags & 1u)) c.bias = 0.0f;

    if (c.solverState == kPushing) {
        c.solverRow[0] = -dot(row, mul(M, c.normal));
        c.solverRow[1] = -c.bias;
    } else if (c.extraImpulse == 0.0f && settings.islandsFlag != 0) {
        return true;
    }
    return false;
}

void gatherContactRows(APHYSSCENE& world, uint32_t island)
{
    const IslandRun<int16_t>& list = world.islands[island].contacts;
    // The rows at the island's contacts' places in the world's list: one a
    // contact at most.
    IslandRun<ACONTACTROW>& rows = world.islandContactRows[island];
    rows.first = world.islandContactRowList + (list.first - world.islandContactList);
    rows.count = 0;
    const ACOLLISION* previous = nullptr;
    world.islandContactLanes[island].stale = true;
    for (int16_t index : list) {
        if (index < 0) continue;
        ACOLLISION& c = world.collis[(uint32_t)index];
        ACONTACTROW* row = &rows.first[rows.count++];
        const f4 point = load3(c.point);
        const f4 armA = point - load3(c.objA->trans.pos);
        const f4 armB = point - load3(c.objB->trans.pos);
        const f4 turned[4] = {yzx(armA), zxy(armA), yzx(armB), zxy(armB)};
        std::memcpy(row->armA, &turned[0], sizeof row->armA);
        std::memcpy(row->armB, &turned[2], sizeof row->armB);
        row->record = &c;
        row->newPair = !previous || previous->objA != c.objA || previous->objB != c.objB;
        previous = &c;
    }
}

namespace {

// cross4(a, arm) and cross4(arm, a) of an arm held by its turned lanes.
[[gnu::always_inline]] inline f4 crossArm(f4 a, f4 armYzx, f4 armZxy) { return yzx(a) * armZxy - zxy(a) * armYzx; }
[[gnu::always_inline]] inline f4 armCross(f4 armYzx, f4 armZxy, f4 a) { return armYzx * zxy(a) - armZxy * yzx(a); }

// APHYSOBJ::applyImpulseAtArm on the velocities the rows hold, for an arm
// held by its turned lanes.
[[gnu::always_inline]] inline void applyImpulseAt(HeldBody& h, f4 armYzx, f4 armZxy, f4 impulse)
{
    if (h.response == HeldBody::Unmoved) return;
    h.v = h.v + impulse * h.invMass;
    f4 t = crossArm(impulse, armYzx, armZxy);
    if (h.response == HeldBody::ScalarInertia) {
        h.w = h.w + t * h.scalarInvInertia;
    } else {
        h.w = h.w + mulColumns(h.inertia[0], h.inertia[1], h.inertia[2], t);
    }
}

}  // namespace

namespace {

// One pass over contact rows. The contacts of one pair follow each other:
// while the pair stays the same its two bodies' velocities stay in
// registers, and they are stored when the next row turns to another pair (or
// the pass ends).
struct ContactPass {
    float bound;
    f4 scale;
    float most = 0.0f;
    APHYSOBJ* heldA = nullptr;
    APHYSOBJ* heldB = nullptr;
    HeldBody a{}, b{};

    ContactPass(const APHYSSCENE& world, float factor)
    {
        const float g = world.settings.gravity * 0.1f;
        bound = g * g;
        scale = splat(factor);
    }

    [[gnu::always_inline]] inline void solveRow(const ACONTACTROW& row)
    {
        const f4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        ACOLLISION& c = *row.record;
        if (row.newPair) {
            if (heldA) {
                storeVelocities(*heldA, a);
                storeVelocities(*heldB, b);
            }
            heldA = c.objA;
            heldB = c.objB;
            hold(*heldA, a);
            hold(*heldB, b);
        }
        float mu;
        std::memcpy(&mu, &c.materialB, sizeof mu);
        const f4 n = load3(c.normal);
        const f4 I = load3(c.impulse);

        // The contact point does not move while the rows are solved: its
        // offsets from the two bodies serve both the velocity and the impulse.
        const f4 armAyzx = load4(row.armA[0]);
        const f4 armAzxy = load4(row.armA[1]);
        const f4 armByzx = load4(row.armB[0]);
        const f4 armBzxy = load4(row.armB[1]);
        const f4 u = ((a.v + armCross(armAyzx, armAzxy, a.w)) - (b.v + armCross(armByzx, armBzxy, b.w))) * scale;
        // The contact mass, its columns.
        const f4 m0 = load4(&c.frame[0]);
        const f4 m1 = load4(&c.frame[3]);
        const f4 m2 = load4(&c.frame[6]);
        f4 next;
        f4 P = zero;
        if (c.solverState == kPushing) {
            float m = -c.solverRow[0];
            float bias = -c.solverRow[1];
            float push = c.depthRatio;
            float un = dot4(u, n);
            float lambda = m * (c.depth - un);
            if (push + lambda > c.pushLimit) lambda = c.pushLimit - push;
            if (push + lambda < 0.0f) lambda = -push;
            c.depthRatio = push + lambda;
            P = n * splat(lambda);
            f4 ut = u - n * splat(un);
            float N = dot4(I, load3(c.drift)) - m * un - bias;
            if (N < 0.0f) N = 0.0f;
            f4 T = I - mulColumns(m0, m1, m2, ut);
            T = T - n * splat(dot4(T, n));
            float cap = (c.depthRatio + N) * mu;
            float tt = dot4(T, T);
            // setLength(T, cap); tt is above zero here.
            if (tt > cap * cap) T = T * splat(fastInvSqrt(tt) * cap);
            next = T;
            most = 1.0f;
        } else {
            f4 E = I - mulColumns(m0, m1, m2, u);
            float q = c.extraImpulse;
            if (q != 0.0f) {
                float en0 = dot4(E, n);
                if (en0 < 0.0f) E = E - n * splat(en0);
            }
            float Nn = dot4(E, load3(c.drift));
            if (q == 0.0f && Nn <= 0.0f) {
                next = zero;
            } else {
                // Once the largest reaches the bound the pass has not
                // converged, whatever the rows after it measure.
                if (!(most >= bound)) {
                    float uu = dot4(u, u);
                    if (uu > most) most = uu;
                }
                float en = dot4(E, n);
                f4 Et = E - n * splat(en);
                float s = dot4(Et, Et);
                float t = (Nn + q) / ((Nn + q) - en + (s * fastInvSqrt(s)) / mu);
                if (t <= 1.0f) {
                    f4 base = n * splat(Nn);
                    next = base + (E - base) * splat(t > 0.0f ? t : 0.0f);
                } else {
                    next = E;
                }
            }
        }
        const f4 J = (next - I) + P;
        applyImpulseAt(a, armAyzx, armAzxy, J);
        applyImpulseAt(b, armByzx, armBzxy, -J);
        store3(c.impulse, next);
    }

    // True when every compressed contact moved slower than the bound.
    [[gnu::always_inline]] inline bool finish()
    {
        if (heldA) {
            storeVelocities(*heldA, a);
            storeVelocities(*heldB, b);
        }
        return bound > most;
    }
};

}  // namespace

// ---------------------------------------------------------------- rows in lanes
//
// A pass over an island of many bodies (a stack, a wall, a pyramid) spends
// its time waiting on each row's chain of dependent operations. Rows that
// share no moving body may be solved at once: each body still meets its rows
// in their order, so every velocity and impulse keeps its bits. The rows are
// ordered by their depth in that order (a row comes after every earlier row
// of its bodies) and cut into groups of four without a shared moving body;
// a pass solves a group in four lanes, each lane the scalar row's operations.

bool g_contactRowsOneByOne = false;
namespace {

using lanes3::f4;
typedef int32_t i4 __attribute__((vector_size(16)));
typedef uint32_t u4 __attribute__((vector_size(16)));

constexpr uint16_t kZeroSlot = 0;
constexpr uint16_t kSinkSlot = 1;
// Lanes filled on average for the grouped pass to pay.
constexpr float kLaneFill = 2.5f;

[[gnu::always_inline]] inline f4 lanesAt(const float* p)
{
    f4 r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

[[gnu::always_inline]] inline void putLanes(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }

// fastInvSqrt in each lane.
[[gnu::always_inline]] inline f4 invSqrtLanes(f4 x)
{
    const f4 half = x * splat(0.5f);
    const i4 bits = (i4)x;
    const u4 guess = (u4){0x5F3759D5u, 0x5F3759D5u, 0x5F3759D5u, 0x5F3759D5u} - (u4)(bits >> 1);
    f4 y = (f4)guess;
    const f4 c = splat(1.5f);
    y = (c - (y * half) * y) * y;
    y = (c - (y * half) * y) * y;
    y = (c - (y * half) * y) * y;
    return y;
}

struct Lanes3 {
    f4 x, y, z;
};

[[gnu::always_inline]] inline Lanes3 lanes3At(const float (*p)[4]) { return {lanesAt(p[0]), lanesAt(p[1]), lanesAt(p[2])}; }

[[gnu::always_inline]] inline f4 dotLanes(const Lanes3& a, const Lanes3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

[[gnu::always_inline]] inline Lanes3 operator+(const Lanes3& a, const Lanes3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
[[gnu::always_inline]] inline Lanes3 operator-(const Lanes3& a, const Lanes3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
[[gnu::always_inline]] inline Lanes3 operator*(const Lanes3& a, f4 s) { return {a.x * s, a.y * s, a.z * s}; }
[[gnu::always_inline]] inline Lanes3 operator-(const Lanes3& a) { return {-a.x, -a.y, -a.z}; }

// m ? a : b lane by lane (m all ones or all zeros in a lane).
[[gnu::always_inline]] inline f4 pick(i4 m, f4 a, f4 b) { return (f4)((m & (i4)a) | (~m & (i4)b)); }
[[gnu::always_inline]] inline Lanes3 pick(i4 m, const Lanes3& a, const Lanes3& b)
{
    return {pick(m, a.x, b.x), pick(m, a.y, b.y), pick(m, a.z, b.z)};
}

// Lane masks from a group's bit masks.
[[gnu::always_inline]] inline i4 maskOf(uint8_t bits)
{
    return (i4){-(int32_t)(bits & 1u), -(int32_t)((bits >> 1) & 1u), -(int32_t)((bits >> 2) & 1u),
                -(int32_t)((bits >> 3) & 1u)};
}

// mulColumns of the matrix held as [3 * row + column][lane]: lane-wise
// (m[i].x t.x + m[i].y t.y) + m[i].z t.z.
[[gnu::always_inline]] inline Lanes3 mulTensor(const float (*m)[4], const Lanes3& t)
{
    return {(lanesAt(m[0]) * t.x + lanesAt(m[1]) * t.y) + lanesAt(m[2]) * t.z,
            (lanesAt(m[3]) * t.x + lanesAt(m[4]) * t.y) + lanesAt(m[5]) * t.z,
            (lanesAt(m[6]) * t.x + lanesAt(m[7]) * t.y) + lanesAt(m[8]) * t.z};
}

// The four slots' vectors at `offset` (0 velocity, 4 angular velocity) as lanes.
[[gnu::always_inline]] inline Lanes3 gatherSlots(const float* table, const uint16_t slot[4], int offset)
{
    f4 r0 = lanesAt(table + 8 * slot[0] + offset);
    f4 r1 = lanesAt(table + 8 * slot[1] + offset);
    f4 r2 = lanesAt(table + 8 * slot[2] + offset);
    f4 r3 = lanesAt(table + 8 * slot[3] + offset);
    const f4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const f4 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const f4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const f4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    return {__builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
            __builtin_shufflevector(t2, t3, 0, 1, 4, 5)};
}

[[gnu::always_inline]] inline void scatterSlots(float* table, const uint16_t slot[4], int offset, const Lanes3& v)
{
    const f4 zero = splat(0.0f);
    const f4 t0 = __builtin_shufflevector(v.x, v.y, 0, 4, 1, 5);
    const f4 t1 = __builtin_shufflevector(v.z, zero, 0, 4, 1, 5);
    const f4 t2 = __builtin_shufflevector(v.x, v.y, 2, 6, 3, 7);
    const f4 t3 = __builtin_shufflevector(v.z, zero, 2, 6, 3, 7);
    putLanes(table + 8 * slot[0] + offset, __builtin_shufflevector(t0, t1, 0, 1, 4, 5));
    putLanes(table + 8 * slot[1] + offset, __builtin_shufflevector(t0, t1, 2, 3, 6, 7));
    putLanes(table + 8 * slot[2] + offset, __builtin_shufflevector(t2, t3, 0, 1, 4, 5));
    putLanes(table + 8 * slot[3] + offset, __builtin_shufflevector(t2, t3, 2, 3, 6, 7));
}

// The slot of a body in the set's table, added at its first row.
uint16_t slotOf(ACONTACTLANESET& set, uint32_t* hash, uint32_t hashMask, APHYSOBJ* body)
{
    uint32_t h = (uint32_t)(((uintptr_t)body >> 4) * 2654435761u) & hashMask;
    for (;;) {
        if (hash[h] == 0) {
            set.bodies.first[set.bodies.count++] = body;
            hash[h] = set.bodies.size();
            return (uint16_t)(set.bodies.size() + 1);
        }
        if (set.bodies[hash[h] - 1] == body) return (uint16_t)(hash[h] + 1);
        h = (h + 1) & hashMask;
    }
}

// Row flags of the grouping.
constexpr uint32_t kMovesA = 1, kMovesB = 2, kTensorA = 4, kTensorB = 8;

// Lane l of a group as an empty lane: it reads zeros and stores to the sink.
void emptyLane(ACONTACTLANES& g, int l)
{
    float(*arrays[])[4] = {g.armA, g.armB, g.normal, g.impulse, g.drift};
    for (float(*a)[4] : arrays)
        for (int k = 0; k < 3; ++k) a[k][l] = 0.0f;
    for (int k = 0; k < 9; ++k) g.frame[k][l] = 0.0f;
    float* singles[] = {g.mu,       g.extra,     g.pushMass, g.pushBias, g.depth,    g.pushLimit,
                        g.depthRatio, g.invMassA, g.invMassB, g.inertiaA, g.inertiaB};
    for (float* a : singles) a[l] = 0.0f;
    g.record[l] = nullptr;
    g.loadA[l] = g.loadB[l] = kZeroSlot;
    g.storeA[l] = g.storeB[l] = kSinkSlot;
}

}  // namespace

void makeContactLaneLists(APHYSSCENE& world)
{
    if (!world.islandLaneGroupList.empty()) return;
    world.islandLaneGroupList.resize(kLaneRows);
    world.islandLaneTensorList.resize(kLaneRows);
    world.islandLaneBodyList.resize(kLaneBodiesPerRow * kLaneRows);
    world.islandLaneVelocityList.resize(kLaneVelocitiesPerRow * kLaneRows);
    world.islandLaneScratchList.resize(kLaneScratchPerRow * kLaneRows);
}

namespace {

void groupContactRows(APHYSSCENE& world, uint32_t island)
{
    ACONTACTLANESET& set = world.islandContactLanes[island];
    const IslandRun<ACONTACTROW>& rows = world.islandContactRows[island];
    set.stale = false;
    set.used = false;
    set.groupCount = 0;
    set.bodies.count = 0;
    const uint32_t n = rows.size();
    // The table's slots number below 2^16 (kLaneRows rows give fewer).
    static_assert(kLaneBodiesPerRow * kLaneRows + 2 < 65536, "slots fit 16 bits");
    if (n < kLaneRowsFrom || world.islandLaneGroupList.empty()) return;
    // The set's runs at the island's row places.
    const uint32_t place = (uint32_t)(rows.first - world.islandContactRowList);
    if (place + n > kLaneRows) return;
    set.groups = world.islandLaneGroupList.begin() + place;
    set.tensors = world.islandLaneTensorList.begin() + place;
    set.bodies.first = world.islandLaneBodyList.begin() + kLaneBodiesPerRow * place;
    set.velocities = world.islandLaneVelocityList.begin() + kLaneVelocitiesPerRow * place;

    // scratch: the body hash, each row's two slots, its flags, its depth
    // (then its group and lane), each slot's last depth, the rows by depth.
    uint32_t hashSize = 64;
    while (hashSize < 4 * n) hashSize *= 2;
    static_assert(kLaneRowsFrom >= 64, "the hash takes under 8 words a row");
    uint32_t* hash = world.islandLaneScratchList.begin() + kLaneScratchPerRow * place;
    uint32_t* slots = hash + hashSize;
    uint32_t* flags = slots + 2 * n;
    uint32_t* depth = flags + n;
    uint32_t* lastDepth = depth + n;
    uint32_t* order = lastDepth + 2 * n + 2;
    std::memset(hash, 0, hashSize * sizeof(uint32_t));
    std::memset(lastDepth, 0, (2 * n + 2) * sizeof(uint32_t));

    uint32_t deepest = 0;
    for (uint32_t r = 0; r < n; ++r) {
        const ACOLLISION& c = *rows[r].record;
        const uint32_t a = slotOf(set, hash, hashSize - 1, c.objA);
        const uint32_t b = slotOf(set, hash, hashSize - 1, c.objB);
        slots[2 * r] = a;
        slots[2 * r + 1] = b;
        uint32_t f = 0;
        if (c.objA->state != APHYSOBJ::Static) f |= kMovesA | (c.objA->scalarInvInertia == 0.0f ? kTensorA : 0u);
        if (c.objB->state != APHYSOBJ::Static) f |= kMovesB | (c.objB->scalarInvInertia == 0.0f ? kTensorB : 0u);
        flags[r] = f;
        uint32_t d = 0;
        if ((f & kMovesA) && lastDepth[a] > d) d = lastDepth[a];
        if ((f & kMovesB) && lastDepth[b] > d) d = lastDepth[b];
        ++d;
        if (f & kMovesA) lastDepth[a] = d;
        if (f & kMovesB) lastDepth[b] = d;
        depth[r] = d;
        if (d > deepest) deepest = d;
    }
    // Rows too deep for their number leave most lanes empty.
    if ((float)n < kLaneFill * (float)deepest) return;

    // The rows by depth, in their order within one depth (a counting sort
    // over lastDepth, free again).
    std::memset(lastDepth, 0, (deepest + 2) * sizeof(uint32_t));
    for (uint32_t r = 0; r < n; ++r) ++lastDepth[depth[r] + 1];
    for (uint32_t d = 1; d <= deepest + 1; ++d) lastDepth[d] += lastDepth[d - 1];
    for (uint32_t r = 0; r < n; ++r) order[lastDepth[depth[r]]++] = r;

    // Groups: runs of that order with no moving body twice. A row's group
    // and lane take its depth's place.
    uint32_t groups = 0, lanes = 4, tensorGroups = 0;
    bool tensors = false;
    uint32_t used[8];
    uint32_t usedCount = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = order[k];
        const uint32_t a = slots[2 * r], b = slots[2 * r + 1];
        const uint32_t f = flags[r];
        bool clash = lanes == 4;
        for (uint32_t u = 0; u < usedCount && !clash; ++u)
            clash = ((f & kMovesA) && used[u] == a) || ((f & kMovesB) && used[u] == b);
        if (clash) {
            if (tensors) ++tensorGroups;
            ++groups;
            lanes = 0;
            usedCount = 0;
            tensors = false;
        }
        depth[r] = 4 * (groups - 1) + lanes++;
        if (f & kMovesA) used[usedCount++] = a;
        if (f & kMovesB) used[usedCount++] = b;
        tensors = tensors || (f & (kTensorA | kTensorB)) != 0;
    }
    if (tensors) ++tensorGroups;
    set.groupCount = groups;

    ACONTACTLANES* group = set.groups;
    for (uint32_t k = 0; k < groups; ++k) {
        group[k].lanes = 0;
        group[k].pushing = group[k].columnsA = group[k].columnsB = group[k].extras = 0;
        group[k].tensors = -1;
        group[k].tensorsOnly = 1;
    }
    uint32_t tensorCount = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = order[k];
        ACONTACTLANES& g = group[depth[r] / 4];
        const int l = (int)(depth[r] % 4);
        const uint32_t f = flags[r];
        const ACONTACTROW& row = rows[r];
        const ACOLLISION& c = *row.record;
        g.lanes = (uint8_t)(l + 1);
        g.record[l] = row.record;
        g.loadA[l] = (uint16_t)slots[2 * r];
        g.loadB[l] = (uint16_t)slots[2 * r + 1];
        g.storeA[l] = (f & kMovesA) ? (uint16_t)slots[2 * r] : kSinkSlot;
        g.storeB[l] = (f & kMovesB) ? (uint16_t)slots[2 * r + 1] : kSinkSlot;
        // The arms as the row keeps them: yzx and zxy lanes.
        g.armA[0][l] = row.armA[0][2];
        g.armA[1][l] = row.armA[0][0];
        g.armA[2][l] = row.armA[0][1];
        g.armB[0][l] = row.armB[0][2];
        g.armB[1][l] = row.armB[0][0];
        g.armB[2][l] = row.armB[0][1];
        g.normal[0][l] = c.normal.x;
        g.normal[1][l] = c.normal.y;
        g.normal[2][l] = c.normal.z;
        g.impulse[0][l] = c.impulse.x;
        g.impulse[1][l] = c.impulse.y;
        g.impulse[2][l] = c.impulse.z;
        g.drift[0][l] = c.drift.x;
        g.drift[1][l] = c.drift.y;
        g.drift[2][l] = c.drift.z;
        // By rows, as mulTensor takes it (the record keeps it by columns).
        for (int j = 0; j < 9; ++j) g.frame[j][l] = c.frame[3 * (j % 3) + j / 3];
        std::memcpy(&g.mu[l], &c.materialB, sizeof(float));
        g.extra[l] = c.extraImpulse;
        if (c.extraImpulse != 0.0f) g.extras = 1;
        const bool pushing = c.solverState == kPushing;
        if (pushing) g.pushing |= (uint8_t)(1u << l);
        g.pushMass[l] = pushing ? -c.solverRow[0] : 0.0f;
        g.pushBias[l] = pushing ? -c.solverRow[1] : 0.0f;
        g.depth[l] = pushing ? c.depth : 0.0f;
        g.pushLimit[l] = pushing ? c.pushLimit : 0.0f;
        g.depthRatio[l] = pushing ? c.depthRatio : 0.0f;
        g.invMassA[l] = c.objA->invMass;
        g.invMassB[l] = c.objB->invMass;
        g.inertiaA[l] = c.objA->scalarInvInertia;
        g.inertiaB[l] = c.objB->scalarInvInertia;
        if ((f & kMovesA) && !(f & kTensorA)) g.tensorsOnly = 0;
        if ((f & kMovesB) && !(f & kTensorB)) g.tensorsOnly = 0;
        if (f & (kTensorA | kTensorB)) {
            if (g.tensors < 0) {
                g.tensors = (int32_t)tensorCount++;
                std::memset((void*)&set.tensors[(uint32_t)g.tensors], 0, sizeof(ACONTACTTENSORS));
            }
            ACONTACTTENSORS& t = set.tensors[(uint32_t)g.tensors];
            const APHYSOBJ* body[2] = {c.objA, c.objB};
            const uint32_t tensorFlag[2] = {kTensorA, kTensorB};
            float(*to[2])[4] = {t.a, t.b};
            for (int s = 0; s < 2; ++s) {
                if (!(f & tensorFlag[s])) continue;
                (s == 0 ? g.columnsA : g.columnsB) |= (uint8_t)(1u << l);
                const mat3& m = body[s]->worldInvInertia;
                const vec3* rowsOf[3] = {&m.x, &m.y, &m.z};
                for (int i = 0; i < 3; ++i) {
                    to[s][3 * i][l] = rowsOf[i]->x;
                    to[s][3 * i + 1][l] = rowsOf[i]->y;
                    to[s][3 * i + 2][l] = rowsOf[i]->z;
                }
            }
        }
    }
    for (uint32_t k = 0; k < groups; ++k) {
        for (int l = group[k].lanes; l < 4; ++l) emptyLane(group[k], l);
        if (group[k].tensors < 0) group[k].tensorsOnly = 0;
    }
    std::memset(set.velocities, 0, 16 * sizeof(float));
    set.used = true;
}

// One pass over the groups: ContactPass::solveRow in each lane.
bool solveContactLanes(APHYSSCENE& world, float factor, ACONTACTLANESET& set)
{
    const float gs = world.settings.gravity * 0.1f;
    const float bound = gs * gs;
    const f4 scale = splat(factor);
    const f4 zero = splat(0.0f);
    float* table = set.velocities;
    for (uint32_t k = 0; k < set.bodies.size(); ++k) {
        const APHYSOBJ& o = *set.bodies[k];
        putLanes(table + 8 * (k + 2), loadStored(o.velocity));
        putLanes(table + 8 * (k + 2) + 4, loadStored(o.angularVelocity));
    }
    f4 most = zero;
    bool pushed = false;
    const ACONTACTTENSORS* tensors = set.tensors;
    ACONTACTLANES* const end = set.groups + set.groupCount;
    for (ACONTACTLANES* group = set.groups; group != end; ++group) {
        ACONTACTLANES& g = *group;
        const Lanes3 va = gatherSlots(table, g.loadA, 0);
        const Lanes3 wa = gatherSlots(table, g.loadA, 4);
        const Lanes3 vb = gatherSlots(table, g.loadB, 0);
        const Lanes3 wb = gatherSlots(table, g.loadB, 4);
        const Lanes3 armA = lanes3At(g.armA), armB = lanes3At(g.armB);
        const Lanes3 n = lanes3At(g.normal), I = lanes3At(g.impulse), drift = lanes3At(g.drift);
        const f4 mu = lanesAt(g.mu), q = lanesAt(g.extra);

        // armCross(arm, w): (arm.y w.z - arm.z w.y, arm.z w.x - arm.x w.z, arm.x w.y - arm.y w.x).
        const Lanes3 ra = {armA.y * wa.z - armA.z * wa.y, armA.z * wa.x - armA.x * wa.z, armA.x * wa.y - armA.y * wa.x};
        const Lanes3 rb = {armB.y * wb.z - armB.z * wb.y, armB.z * wb.x - armB.x * wb.z, armB.x * wb.y - armB.y * wb.x};
        const Lanes3 u = ((va + ra) - (vb + rb)) * scale;
        const Lanes3 Mu = mulTensor(g.frame, u);

        // The plain rows.
        Lanes3 E = I - Mu;
        if (g.extras) {
            const f4 en0 = dotLanes(E, n);
            E = pick((q != zero) & (en0 < zero), E - n * en0, E);
        }
        const f4 Nn = dotLanes(E, drift);
        const i4 none = (q == zero) & (Nn <= zero);
        const f4 uu = dotLanes(u, u);
        const i4 active = maskOf((uint8_t)((1u << g.lanes) - 1u)) & ~maskOf(g.pushing);
        most = pick(active & ~none & (uu > most), uu, most);
        const f4 en = dotLanes(E, n);
        const Lanes3 Et = E - n * en;
        const f4 s = dotLanes(Et, Et);
        const f4 t = (Nn + q) / (((Nn + q) - en) + (s * invSqrtLanes(s)) / mu);
        const Lanes3 base = n * Nn;
        // t > 0 ? t : 0, as maxps picks its second operand unless the first is larger.
        const Lanes3 slid = base + (E - base) * (f4)_mm_max_ps(t, zero);
        // Most groups hold every contact pressed and inside its friction
        // cone, and take E: tested by a branch, the pass goes on with E
        // while the square root and the divisions of t are still under way.
        // (An empty lane's E is zero, as its row would be; a pushing lane's
        // outcome is replaced below.)
        const i4 sliding = (t <= splat(1.0f)) & ~none;
        Lanes3 next = E;
        const int plainLanes = ((1 << g.lanes) - 1) & ~g.pushing;
        if (((_mm_movemask_ps((__m128)sliding) | _mm_movemask_ps((__m128)none)) & plainLanes) != 0)
            next = pick(sliding, slid, pick(none, Lanes3{zero, zero, zero}, E));
        Lanes3 P = {zero, zero, zero};

        if (g.pushing) {
            pushed = true;
            const i4 pushing = maskOf(g.pushing);
            const f4 m = lanesAt(g.pushMass), bias = lanesAt(g.pushBias), push = lanesAt(g.depthRatio);
            const f4 limit = lanesAt(g.pushLimit);
            const f4 un = dotLanes(u, n);
            f4 lambda = m * (lanesAt(g.depth) - un);
            lambda = pick(push + lambda > limit, limit - push, lambda);
            lambda = pick(push + lambda < zero, -push, lambda);
            const f4 ratio = push + lambda;
            putLanes(g.depthRatio, pick(pushing, ratio, push));
            const Lanes3 ut = u - n * un;
            f4 N = (dotLanes(I, drift) - m * un) - bias;
            N = pick(N < zero, zero, N);
            Lanes3 T = I - mulTensor(g.frame, ut);
            T = T - n * dotLanes(T, n);
            const f4 cap = (ratio + N) * mu;
            const f4 tt = dotLanes(T, T);
            T = pick(tt > cap * cap, T * (invSqrtLanes(tt) * cap), T);
            next = pick(pushing, T, next);
            P = pick(pushing, n * lambda, P);
        }

        const Lanes3 J = (next - I) + P;
        const Lanes3 Jb = -J;
        // crossArm(J, arm): (J.y arm.z - J.z arm.y, J.z arm.x - J.x arm.z, J.x arm.y - J.y arm.x).
        const Lanes3 ta = {J.y * armA.z - J.z * armA.y, J.z * armA.x - J.x * armA.z, J.x * armA.y - J.y * armA.x};
        const Lanes3 tb = {Jb.y * armB.z - Jb.z * armB.y, Jb.z * armB.x - Jb.x * armB.z, Jb.x * armB.y - Jb.y * armB.x};
        Lanes3 dwa, dwb;
        if (g.tensorsOnly) {
            // A lane without a tensor stores to the sink.
            const ACONTACTTENSORS& tensor = tensors[g.tensors];
            dwa = mulTensor(tensor.a, ta);
            dwb = mulTensor(tensor.b, tb);
        } else {
            dwa = ta * lanesAt(g.inertiaA);
            dwb = tb * lanesAt(g.inertiaB);
            if (g.tensors >= 0) {
                const ACONTACTTENSORS& tensor = tensors[g.tensors];
                dwa = pick(maskOf(g.columnsA), mulTensor(tensor.a, ta), dwa);
                dwb = pick(maskOf(g.columnsB), mulTensor(tensor.b, tb), dwb);
            }
        }
        scatterSlots(table, g.storeA, 0, va + J * lanesAt(g.invMassA));
        scatterSlots(table, g.storeA, 4, wa + dwa);
        scatterSlots(table, g.storeB, 0, vb + Jb * lanesAt(g.invMassB));
        scatterSlots(table, g.storeB, 4, wb + dwb);

        putLanes(g.impulse[0], next.x);
        putLanes(g.impulse[1], next.y);
        putLanes(g.impulse[2], next.z);
    }
    for (uint32_t k = 0; k < set.bodies.size(); ++k) {
        APHYSOBJ& o = *set.bodies[k];
        if (o.state == APHYSOBJ::Static) continue;
        store3(o.velocity, lanesAt(table + 8 * (k + 2)));
        store3(o.angularVelocity, lanesAt(table + 8 * (k + 2) + 4));
    }
    if (pushed) return false;  // a pushing row sets the measure to 1, above any bound the lanes are used with
    float largest = 0.0f;
    for (int l = 0; l < 4; ++l)
        if (most[l] > largest) largest = most[l];
    return bound > largest;
}

// The grouped pass when the island's rows fill the lanes (and the bound
// stays below the pushing rows' measure of 1).
ACONTACTLANESET* lanesFor(APHYSSCENE& world, uint32_t island)
{
    ACONTACTLANESET& set = world.islandContactLanes[island];
    const float gs = world.settings.gravity * 0.1f;
    if (!(gs * gs < 1.0f)) return nullptr;
    if (g_contactRowsOneByOne) return nullptr;
    if (set.stale) groupContactRows(world, island);
    return set.used ? &set : nullptr;
}

}  // namespace

void regroupContactRows(APHYSSCENE& world, uint32_t island) { world.islandContactLanes[island].stale = true; }

void flushContactRows(APHYSSCENE& world, uint32_t island)
{
    const ACONTACTLANESET& set = world.islandContactLanes[island];
    // Stale groups were never solved (or not since a break rewrote the records).
    if (set.stale || !set.used) return;
    const ACONTACTLANES* const end = set.groups + set.groupCount;
    for (const ACONTACTLANES* g = set.groups; g != end; ++g)
        for (int l = 0; l < g->lanes; ++l) {
            ACOLLISION& c = *g->record[l];
            c.impulse = vec3(g->impulse[0][l], g->impulse[1][l], g->impulse[2][l]);
            if (g->pushing & (1u << l)) c.depthRatio = g->depthRatio[l];
        }
}

namespace {

bool solveRowByRow(APHYSSCENE& world, float factor, uint32_t island)
{
    ContactPass pass(world, factor);
    for (const ACONTACTROW& row : world.islandContactRows[island]) pass.solveRow(row);
    return pass.finish();
}

}  // namespace

bool solveContactRows(APHYSSCENE& world, float factor, uint32_t island, int32_t, ASOLVERCONTEXT&)
{
    if (ACONTACTLANESET* set = lanesFor(world, island)) return solveContactLanes(world, factor, *set);
    return solveRowByRow(world, factor, island);
}

void solveContactRowsSideBySide(APHYSSCENE& world, float factor, const uint32_t island[2], bool converged[2])
{
    // An island in lanes has its own rows side by side; the two islands
    // share no moving body, so their passes may follow each other.
    ACONTACTLANESET* sets[2] = {lanesFor(world, island[0]), lanesFor(world, island[1])};
    if (sets[0] || sets[1]) {
        for (int k = 0; k < 2; ++k)
            converged[k] = sets[k] ? solveContactLanes(world, factor, *sets[k]) : solveRowByRow(world, factor, island[k]);
        return;
    }
    ContactPass first(world, factor), second(world, factor);
    const ACONTACTROW* a = world.islandContactRows[island[0]].begin();
    const ACONTACTROW* aEnd = world.islandContactRows[island[0]].end();
    const ACONTACTROW* b = world.islandContactRows[island[1]].begin();
    const ACONTACTROW* bEnd = world.islandContactRows[island[1]].end();
    for (; a != aEnd && b != bEnd; ++a, ++b) {
        first.solveRow(*a);
        second.solveRow(*b);
    }
    for (; a != aEnd; ++a) first.solveRow(*a);
    for (; b != bEnd; ++b) second.solveRow(*b);
    converged[0] = first.finish();
    converged[1] = second.finish();
}
