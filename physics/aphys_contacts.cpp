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

using solver::add;
using solver::invert;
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

// APHYSOBJ::pointResponse in lanes.
[[gnu::always_inline]] inline mat3 pointResponseOf(const APHYSOBJ& o, const vec3& p)
{
    f4 rows[3];
    pointResponseRows(o, lanesOf(p), rows);
    return mat3(vec3Of(rows[0]), vec3Of(rows[1]), vec3Of(rows[2]));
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

    mat3 K = pointResponseOf(A, c.point);
    if (B.state != APHYSOBJ::Static) K = add(K, pointResponseOf(B, c.point));
    mat3 M = invert(K);
    // Kept by its columns, the way the rows apply it.
    const float columns[9] = {M.x.x, M.y.x, M.z.x, M.x.y, M.y.y, M.z.y, M.x.z, M.y.z, M.z.z};
    std::memcpy(c.frame, columns, sizeof c.frame);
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
    const arcvector<int16_t>& list = world.islands[island].contacts;
    arcvector<ACONTACTROW>& rows = world.islandContactRows[island];
    rows.clear();
    const ACOLLISION* previous = nullptr;
    for (int16_t index : list) {
        if (index < 0) continue;
        ACOLLISION& c = world.collis[(uint32_t)index];
        ACONTACTROW* row = rows.pushDefault();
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

bool solveContactRows(APHYSSCENE& world, float factor, uint32_t island, int32_t, ASOLVERCONTEXT&)
{
    ContactPass pass(world, factor);
    for (const ACONTACTROW& row : world.islandContactRows[island]) pass.solveRow(row);
    return pass.finish();
}

void solveContactRowsSideBySide(APHYSSCENE& world, float factor, const uint32_t island[2], bool converged[2])
{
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
