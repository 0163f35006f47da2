// Contact rows: the per-step preparation of every contact record (friction,
// tyre grip, separating push, warm start, contact mass and bounce) and the
// non-penetration and friction impulses of every solver iteration.
//
// The contact normal points from objB toward objA; impulses go + to objA and
// - to objB.
#include "physics/aphys.h"

#include "physics/asolver_maths.h"

#include <cstring>

using solver::add;
using solver::invert;
using solver::without;

namespace {

constexpr uint8_t kPlain = 3;
constexpr uint8_t kPushing = 4;

float friction(int32_t material)
{
    return material >= 0 && material < g_materialCount ? g_materials[material].friction : 0.0f;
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

    mat3 K = A.pointResponse(c.point);
    if (B.state != APHYSOBJ::Static) K = add(K, B.pointResponse(c.point));
    mat3 M = invert(K);
    std::memcpy(c.frame, &M, sizeof c.frame);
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

bool solveContactRows(APHYSSCENE& world, float factor, uint32_t island, int32_t, ASOLVERCONTEXT&)
{
    float most = 0.0f;
    for (int16_t index : world.islands[island].contacts) {
        if (index < 0) continue;
        ACOLLISION& c = world.collis[(uint32_t)index];
        APHYSOBJ& A = *c.objA;
        APHYSOBJ& B = *c.objB;
        mat3 M;
        std::memcpy(&M, c.frame, sizeof c.frame);
        const vec3& n = c.normal;
        const vec3& r = c.drift;
        float mu;
        std::memcpy(&mu, &c.materialB, sizeof mu);
        const vec3& I = c.impulse;

        // The contact point does not move while the rows are solved: its
        // offsets from the two bodies serve both the velocity and the impulse.
        const vec3 armA = c.point - A.trans.pos;
        const vec3 armB = c.point - B.trans.pos;
        vec3 u = (A.velocityAtArm(armA) - B.velocityAtArm(armB)) * factor;
        vec3 next;
        vec3 P;
        if (c.solverState == kPushing) {
            float m = -c.solverRow[0];
            float bias = -c.solverRow[1];
            float push = c.depthRatio;
            float lambda = m * (c.depth - dot(u, n));
            if (push + lambda > c.pushLimit) lambda = c.pushLimit - push;
            if (push + lambda < 0.0f) lambda = -push;
            c.depthRatio = push + lambda;
            P = n * lambda;
            vec3 ut = without(u, n);
            float N = dot(I, r) - m * dot(u, n) - bias;
            if (N < 0.0f) N = 0.0f;
            vec3 T = without(I - mul(M, ut), n);
            float cap = (c.depthRatio + N) * mu;
            if (dot(T, T) > cap * cap) setLength(T, cap);
            next = T;
            most = 1.0f;
        } else {
            vec3 E = I - mul(M, u);
            float q = c.extraImpulse;
            if (q != 0.0f) {
                float en0 = dot(E, n);
                if (en0 < 0.0f) E = E - n * en0;
            }
            float Nn = dot(E, r);
            if (q == 0.0f && Nn <= 0.0f) {
                next = vec3();
            } else {
                float uu = dot(u, u);
                if (uu > most) most = uu;
                float en = dot(E, n);
                vec3 Et = without(E, n);
                float t = (Nn + q) / ((Nn + q) - en + Et.len() / mu);
                if (t <= 1.0f) {
                    vec3 base = n * Nn;
                    next = base + (E - base) * (t > 0.0f ? t : 0.0f);
                } else {
                    next = E;
                }
            }
        }
        const vec3 J = (next - I) + P;
        A.applyImpulseAtArm(armA, J);
        B.applyImpulseAtArm(armB, -J);
        c.impulse = next;
    }
    float g = world.settings.gravity * 0.1f;
    return g * g > most;
}
