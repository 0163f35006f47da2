// After the island solver: the step's pushing forces between pairs of
// objects, then the contact feedback that sums every object's contacts for
// the game and the figure controllers and keeps each contact's impulse as
// the warm start of the next step's contact generation.
#include "physics/aphys.h"

#include "core/profiler.h"
#include "physics/asolver_maths.h"

using solver::add;
using solver::invert;

void APHYSSCENE::applyPushingForces()
{
    if (!(pushingforcecursor < MaxPushingForces))
        assertFail("pushingforcecursor < pushingforces+MaxPushingForces", "aphys", 3817, (int)pushingforcecursor,
                   (int)MaxPushingForces);
    for (uint32_t i = 0; i < pushingforcecursor; ++i) {
        APUSHINGFORCE& p = pushingforces[i];
        APHYSOBJ* A = p.objA;
        APHYSOBJ* B = p.objB;
        if (!A || !B || A->state == APHYSOBJ::Empty || B->state == APHYSOBJ::Empty) continue;
        vec3 u = p.force;
        float ff = dot(u, u);
        if (ff != 0.0f) u = u * fastInvSqrt(ff);
        vec3 d = A->pointVelocity(p.point) - B->pointVelocity(p.point);
        d = d - u * dot(u, d);
        mat3 K = add(B->pointResponse(p.point), A->pointResponse(p.point));
        vec3 J = mul(invert(K), d);
        float L2 = ff * (p.friction * p.friction);
        float jj = dot(J, J);
        // The sliding correction may not exceed the push times its friction.
        if (jj > L2) J = J * fastSqrt(L2 / jj);
        vec3 F = p.force - J;
        A->applyImpulse(p.point, F);
        B->applyImpulse(p.point, -F);
    }
}

void APHYSSCENE::contactFeedback()
{
    TraceScope trace("aphys", 3861, "");
    for (APHYSOBJ& o : objs) {
        o.contactForce = vec3();
        o.contactTorque = vec3();
        o.contactPointSum = vec3();
        o.contactWeight = 0.0f;
    }
    if (collisionCount < MaxCollisions) {
        collis[collisionCount].objA = nullptr;
        collis[collisionCount].objB = nullptr;
    }
    MeshPairEntry* entry = nullptr;
    for (uint32_t i = 0; i < collisionCount; ++i) {
        ACOLLISION& c = collis[i];
        if (i == 0 || c.boxA != collis[i - 1].boxA || c.boxB != collis[i - 1].boxB)
            entry = &contactPointsFor(pairCache, c.boxA, c.boxB);
        APHYSOBJ& A = *c.objA;
        APHYSOBJ& B = *c.objB;

        int32_t id = (int8_t)c.pointId;
        if (id < -1) assertFail("id >= -1", "aphys", 3890, id, (int)i);
        if (id >= 0 && id < (int32_t)kMeshPairSlots) entry->warmStart[id] = c.impulse;

        if (c.depthRatio > 0.0f && (A.wheelLink || B.wheelLink)) {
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

        float f = c.impulse.len();
        A.contactPointSum += c.point * f;
        A.contactWeight = A.contactWeight + f;
        A.contactForce += c.impulse;
        A.contactTorque += cross(c.point, c.impulse);
        B.contactPointSum += c.point * f;
        B.contactWeight = B.contactWeight + f;
        B.contactForce -= c.impulse;
        B.contactTorque -= cross(c.point, c.impulse);
        A.touched = 1;
        B.touched = 1;
        if (f > A.strongestImpulse) {
            A.strongestImpulse = f;
            A.strongestPartner = &B;
        }
        if (f > B.strongestImpulse) {
            B.strongestImpulse = f;
            B.strongestPartner = &A;
        }
    }
}
