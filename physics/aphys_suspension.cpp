// Wheel suspensions: a wheel body held to its carrying body on the arc of its
// suspension link, its axle on the body's steered axle, with spring, damper,
// stabilizer, travel limits, drive and brake. The set-up runs once per step
// before the iterations, the wheel pass in every iteration, and the
// corrections, the load measure and the tear-off after them.
#include "physics/aphys.h"

#include "core/maths.h"
#include "physics/asolver_lanes.h"
#include "physics/asolver_maths.h"

#include <cmath>

using solver::add;
using solver::invert;
using solver::without;
using namespace solver::lanes;

namespace {

bool skipped(const AWHEELSUSPENSION& s) { return (s.removed & 1u) != 0 || !s.body || !s.wheel; }

// The wheel's inertia as a matrix: its scalar inertia when it has one, else
// the inverse of its world inverse inertia (a wheel with a full tensor still
// keeps its axle).
mat3 wheelInertia(const APHYSOBJ& W)
{
    if (W.scalarInertia != 0.0f) {
        float k = W.scalarInertia;
        return mat3(vec3(k, 0, 0), vec3(0, k, 0), vec3(0, 0, k));
    }
    return invert(W.worldInvInertia);
}

// Inertia about one unit axis.
float inertiaAbout(const APHYSOBJ& W, const vec3& a)
{
    if (W.scalarInertia != 0.0f) return W.scalarInertia;
    return dot(a, mul(invert(W.worldInvInertia), a));
}

// Travel of the wheel along the body's up axis, measured from the mount.
float travelOf(const AWHEELSUSPENSION& s)
{
    return dot(s.wheel->trans.pos - s.body->trans.apply(s.mount), s.body->trans.y);
}

void turnParallelAxle(AWHEELSUSPENSION& s, vec3& axle)
{
    float angle = s.steeringAngle;
    float tilt = s.mount.x >= 0.0f ? 0.1f * angle : -0.1f * angle;
    rotateByRotationVector(axle, vec3(tilt, angle, 0.0f));
}

// Two links: the camber follows the travel. The upper link's joint on the
// wheel side is found from the two link lengths (law of cosines); the camber
// is the angle by which that joint has turned, in the body's x-y plane, from
// its rest offset (upper link wheel X, Y) as seen from the wheel centre.
float twoLinkCamber(const AWHEELSUSPENSION& s, const vec3& wheelPos)
{
    const APHYSOBJ& B = *s.body;
    vec3 U = B.trans.apply(s.mount + vec3(s.upperLinkBodyX, s.upperLinkBodyY, 0.0f));
    float dx = s.upperLinkBodyX - s.upperLinkWheelX, dy = s.upperLinkBodyY - s.upperLinkWheelY;
    float Lu = fastSqrt(dx * dx + dy * dy);
    float Lw = fastSqrt(s.upperLinkWheelX * s.upperLinkWheelX + s.upperLinkWheelY * s.upperLinkWheelY);
    vec3 e = U - wheelPos;
    float D = e.len();
    vec3 j;
    if (D > 0.0f) {
        float a = ((Lw * Lw - Lu * Lu) + D * D) / (2.0f * D);
        // The one exact square root of the physics: the joint must lie on both
        // link circles to the last bit, or the camber jitters with the travel.
        float h = a >= Lw ? 0.0f : std::sqrt(Lw * Lw - a * a);
        vec3 side = normalized(cross(e, B.trans.z));
        if (s.mount.x < 0.0f) side = -side;
        j = e * (a / D) + side * h;
    }
    float jx = dot(j, B.trans.x), jy = dot(j, B.trans.y);
    return seriesAtan2(jy, jx) - seriesAtan2(s.upperLinkWheelY, s.upperLinkWheelX);
}

// The body-frame axle of a two-link wheel: the unit x axis turned by the
// camber in the body's x-y plane, then by the steering angle about its up axis.
vec3 twoLinkAxle(const AWHEELSUSPENSION& s, float camber)
{
    float c = seriesCos(camber), sn = seriesSin(camber);
    float sc = seriesCos(s.steeringAngle), ss = seriesSin(s.steeringAngle);
    return vec3(c * sc, sn, -c * ss);
}

// The same through the step's matrix of wheelInertia, which the iterations
// take again and again: the same bits without the inversion.
float heldInertiaAbout(const AWHEELSUSPENSION& s, const vec3& a)
{
    const APHYSOBJ& W = *s.wheel;
    if (W.scalarInertia != 0.0f) return W.scalarInertia;
    return dot(a, mul(s.wheelInertia, a));
}

// Inverse inertia about one unit axis.
float inverseInertiaAbout(const APHYSOBJ& W, const vec3& a)
{
    return W.scalarInvInertia != 0.0f ? W.scalarInvInertia : 1.0f / inertiaAbout(W, a);
}

// The largest linkage the wheel's mass and inertia allow.
float linkageLimit(const APHYSOBJ& W) { return 0.3f * inverseInertiaAbout(W, W.trans.z) * W.mass; }

}  // namespace

void setupWheels(APHYSSCENE& world, uint32_t island)
{
    for (int16_t index : world.islands[island].suspensions) {
        AWHEELSUSPENSION& s = world.wheelSuspensions[(uint16_t)index];
        if (skipped(s)) continue;
        APHYSOBJ& B = *s.body;
        APHYSOBJ& W = *s.wheel;
        const vec3& Y = B.trans.y;
        const vec3& Z = B.trans.z;
        s.wheelInertia = wheelInertia(W);

        s.meanGrip = s.gripLoad / (s.load + 1e-30f);
        s.secondMean = s.skidLoad / (s.load + 1e-30f);
        s.skidAmount = s.secondMean;
        s.skidSpeed = s.secondMean * 180.0f;
        s.load = s.gripLoad = s.skidLoad = 0.0f;

        // A static body (shared by the islands of all its wheels) lends its
        // count but takes none.
        int32_t rest = B.restCounter < W.restCounter ? B.restCounter : W.restCounter;
        if (B.state != APHYSOBJ::Static) B.restCounter = rest;
        if (W.state != APHYSOBJ::Static) W.restCounter = rest;

        vec3 pivot = B.trans.apply(s.mount + vec3(s.bottomLinkX, s.bottomLinkY, 0.0f));
        vec3 d = W.trans.pos - pivot;
        float L = fastSqrt(s.bottomLinkX * s.bottomLinkX + s.bottomLinkY * s.bottomLinkY);
        s.travelDirection = normalized(cross(d, Z));
        float dl = d.len();
        vec3 radial = dl != 0.0f ? d * ((dl - L) / dl) : vec3();
        s.positionCorrection = (radial + Z * dot(d, Z)) * 0.05f;

        mat3 K = B.pointResponse(W.trans.pos);
        K.x.x = K.x.x + W.invMass;
        K.y.y = K.y.y + W.invMass;
        K.z.z = K.z.z + W.invMass;
        s.wheelPointMass = invert(K);

        // The vehicle's drive torque is the axle's warm start, its brake
        // torque bounds the axle row.
        s.axleWarmStart = s.driveTorque;
        s.axleImpulseLimit = s.brakeTorque < 0.0f ? -s.brakeTorque : s.brakeTorque;

        vec3 axle = s.axle;
        vec3 oldAxle = s.worldAxle;
        if (s.upperLinkBodyX == 0.0f) {
            turnParallelAxle(s, axle);
            s.worldAxle = B.trans.rotate(axle);
            s.axleTurn = cross(oldAxle, s.worldAxle);
            s.linkageVector = vec3();
            s.linkageMass = W.invMass;
        } else {
            float camber = twoLinkCamber(s, W.trans.pos);
            axle = twoLinkAxle(s, camber);
            s.worldAxle = B.trans.rotate(axle);
            vec3 turn = Y * (s.steeringAngle - s.storedSteeringAngle);
            s.axleTurn = -without(turn, s.worldAxle);
            // The travel turns the wheel about the body's forward axis by the
            // camber rate; in the world's spin convention that spin is the
            // negated rate times the travel speed.
            const float step = 0.01f;
            float rate = (twoLinkCamber(s, W.trans.pos + s.travelDirection * step) - camber) / step;
            float limit = linkageLimit(W);
            if (rate > limit) rate = limit;
            if (rate < -limit) rate = -limit;
            s.linkageVector = Z * -rate;
            float I = inertiaAbout(W, Z);
            s.linkageMass = 1.0f / (dot(s.linkageVector, s.linkageVector) * I + W.mass);
        }
        vec3 c = cross(s.worldAxle, W.trans.x) * -0.05f;
        c -= cross(s.worldAxle * dot(s.worldAxle, W.angularVelocity), c);
        s.alignmentCorrection = c;

        float x = travelOf(s);
        float F = (x + s.heightOffset) * s.springConstant * (-4.0f / 9.0f);
        if (s.partner && (s.partner->removed & 1u) == 0 && s.partner->wheel && s.partner->body)
            F += (travelOf(*s.partner) - x) * s.stabilizerSpringConstant;

        float v = dot(B.pointVelocity(W.trans.pos) - W.velocity, Y);
        float damping = v >= 0.0f ? s.dampeningDown : s.dampeningUp;
        F += v * damping * W.mass;

        float g = s.travelLimitUp - x;
        if (g < 0.0f) {
            s.limitGap = g;
        } else if (x >= s.travelLimitDown) {
            s.limitGap = 0.0f;
            s.limitAccumulator = 0.0f;
        } else {
            s.limitGap = s.travelLimitDown - x;
        }
        F += s.limitAccumulator;

        const vec3& t = s.travelDirection;
        s.linearAccumulator = without(s.linearAccumulator, t) + t * (dot(Y, t) * F);
        // Moving along its travel, a two-link wheel turns with it.
        if (s.upperLinkBodyX != 0.0f)
            s.angularAccumulator += s.linkageVector * (dot(Y, t) * F * inertiaAbout(W, Z) * W.invMass);
        s.axleAccumulator = 0.0f;
        s.angularAccumulator = without(s.angularAccumulator, s.worldAxle) + s.worldAxle * s.axleWarmStart;
    }

    // The forces and warm starts are applied only once every wheel of the
    // island has measured its damper and alignment: applied wheel by wheel,
    // each would see the body already moved by the ones before it, and a
    // symmetric car would lean towards the side listed first.
    for (int16_t index : world.islands[island].suspensions) {
        AWHEELSUSPENSION& s = world.wheelSuspensions[(uint16_t)index];
        if (skipped(s)) continue;
        APHYSOBJ& B = *s.body;
        APHYSOBJ& W = *s.wheel;
        W.velocity += s.linearAccumulator * W.invMass;
        B.applyImpulse(W.trans.pos, -s.linearAccumulator);
        W.applyAngularImpulse(s.angularAccumulator);
        B.applyAngularImpulse(-s.angularAccumulator);
    }
}

void refreshWheelInertias(APHYSSCENE& world, uint32_t island)
{
    for (int16_t index : world.islands[island].suspensions) {
        AWHEELSUSPENSION& s = world.wheelSuspensions[(uint16_t)index];
        if (!skipped(s)) s.wheelInertia = wheelInertia(*s.wheel);
    }
}

namespace {

// The body of a run of wheels on parallel links, its velocities held in
// lanes while its wheels follow each other (every car's wheels share it).
struct HeldCarrier {
    APHYSOBJ* body = nullptr;
    f4 v{}, w{};

    [[gnu::always_inline]] inline void take(APHYSOBJ& b)
    {
        if (body == &b) return;
        release();
        body = &b;
        v = lanes3::load(b.velocity);
        w = lanes3::load(b.angularVelocity);
    }
    [[gnu::always_inline]] inline void release()
    {
        if (!body) return;
        // A static body is shared by islands solved side by side; no pass
        // changes its velocities, so they are never written back.
        if (body->state != APHYSOBJ::Static) {
            lanes3::store(body->velocity, v);
            lanes3::store(body->angularVelocity, w);
        }
        body = nullptr;
    }
};

// APHYSOBJ::applyAngularImpulse's change of the angular velocity (the
// caller skips a static body).
[[gnu::always_inline]] inline f4 angularChange(const APHYSOBJ& o, f4 impulse)
{
    if (o.scalarInertia != 0.0f) return impulse * splat(o.scalarInvInertia);
    f4 c0, c1, c2;
    columnsOf(o.worldInvInertia, c0, c1, c2);
    return mulColumns(c0, c1, c2, impulse);
}

// addImpulseAtArm's change of the angular velocity.
[[gnu::always_inline]] inline f4 angularChangeAtArm(const APHYSOBJ& o, f4 arm, f4 impulse)
{
    const f4 t = lanes3::cross(impulse, arm);
    if (o.scalarInvInertia != 0.0f) return t * splat(o.scalarInvInertia);
    f4 c0, c1, c2;
    columnsOf(o.worldInvInertia, c0, c1, c2);
    return mulColumns(c0, c1, c2, t);
}

[[gnu::always_inline]] inline f4 without4(f4 v, f4 a) { return v - a * splat(lanes3::dot(v, a)); }

// One pass of a wheel on parallel links: the operations of the general pass
// below, in lanes, on the carrying body's held velocities.
[[gnu::always_inline]] inline void solveParallelWheel(AWHEELSUSPENSION& s, HeldCarrier& held)
{
    APHYSOBJ& B = *s.body;
    APHYSOBJ& W = *s.wheel;
    const f4 t = lanes3::load(s.travelDirection);
    const f4 axle = lanes3::load(s.worldAxle);
    const f4 arm = lanes3::load(W.trans.pos) - lanes3::load(B.trans.pos);

    const f4 e = lanes3::load(W.velocity) - (held.v + lanes3::cross(arm, held.w));
    f4 c0, c1, c2;
    columnsOf(s.wheelPointMass, c0, c1, c2);
    f4 J = -mulColumns(c0, c1, c2, without4(e, t));

    const f4 spin = lanes3::load(W.angularVelocity) + lanes3::load(s.axleTurn);
    columnsOf(s.wheelInertia, c0, c1, c2);
    f4 L = -mulColumns(c0, c1, c2, without4(spin, axle));

    if (s.limitGap != 0.0f) {
        const f4 Y = lanes3::load(B.trans.y);
        float tm = lanes3::dot(e, Y) * W.mass;
        if ((s.limitAccumulator - tm) * s.limitGap < 0.0f) tm = s.limitAccumulator;
        float lambda = -tm;
        float bound = 0.08f * W.mass;
        float total = s.limitAccumulator + lambda;
        if ((total < 0.0f ? -total : total) > bound) lambda = (total < 0.0f ? -bound : bound) - s.limitAccumulator;
        const f4 push = t * splat(lanes3::dot(t, Y) * lambda);
        J = J + push;
        lanes3::store(s.linearAccumulator, lanes3::load(s.linearAccumulator) - push);
        s.limitAccumulator = s.limitAccumulator + lambda;
    }

    float Ia = W.scalarInertia != 0.0f ? W.scalarInertia : lanes3::dot(axle, mulColumns(c0, c1, c2, axle));
    float x = s.axleAccumulator - lanes3::dot(spin, axle) * Ia;
    float m = s.axleImpulseLimit;
    if (x > m) x = m;
    if (x < -m) x = -m;
    L = L + axle * splat(x - s.axleAccumulator);
    s.axleAccumulator = x;

    if (W.state != APHYSOBJ::Static) lanes3::store(W.angularVelocity, lanes3::load(W.angularVelocity) + angularChange(W, L));
    if (B.state != APHYSOBJ::Static) {
        const f4 minusL = -L;
        held.w = held.w + angularChange(B, minusL);
    }
    lanes3::store(W.velocity, lanes3::load(W.velocity) + J * splat(W.invMass));
    if (B.state != APHYSOBJ::Static) {
        const f4 minusJ = -J;
        held.v = held.v + minusJ * splat(B.invMass);
        held.w = held.w + angularChangeAtArm(B, arm, minusJ);
    }
    lanes3::store(s.linearAccumulator, lanes3::load(s.linearAccumulator) + J);
    lanes3::store(s.angularAccumulator, lanes3::load(s.angularAccumulator) + L);
}

// One pass of a wheel on the bodies themselves: two links (the camber follows
// the travel), or a wheel that is itself a carrying body.
void solveWheelInMemory(AWHEELSUSPENSION& s)
{
    APHYSOBJ& B = *s.body;
    APHYSOBJ& W = *s.wheel;
    const vec3& t = s.travelDirection;
    const vec3& Y = B.trans.y;

    vec3 e = W.velocity - B.pointVelocity(W.trans.pos);
    vec3 J = -mul(s.wheelPointMass, without(e, t));

    vec3 spin;
    vec3 L;
    if (s.upperLinkBodyX == 0.0f) {
        spin = W.angularVelocity + s.axleTurn;
        L = -mul(s.wheelInertia, without(spin, s.worldAxle));
    } else {
        spin = (W.angularVelocity - B.angularVelocity) + s.axleTurn;
        vec3 c = cross(s.worldAxle, B.trans.z);
        float cc = dot(c, c);
        L = cc > 0.0f ? c * (-heldInertiaAbout(s, normalized(c)) * dot(spin, c) / cc) : vec3();
    }

    if (s.limitGap != 0.0f) {
        float tm = dot(e, Y) * W.mass;
        if ((s.limitAccumulator - tm) * s.limitGap < 0.0f) tm = s.limitAccumulator;
        float lambda = -tm;
        float bound = 0.08f * W.mass;
        float total = s.limitAccumulator + lambda;
        if ((total < 0.0f ? -total : total) > bound) lambda = (total < 0.0f ? -bound : bound) - s.limitAccumulator;
        vec3 push = t * (dot(t, Y) * lambda);
        J += push;
        s.linearAccumulator -= push;
        if (s.upperLinkBodyX != 0.0f) {
            vec3 turn = s.linkageVector * (dot(t, Y) * lambda * heldInertiaAbout(s, B.trans.z) * W.invMass);
            L += turn;
            s.angularAccumulator -= turn;
        }
        s.limitAccumulator = s.limitAccumulator + lambda;
    }

    if (s.upperLinkBodyX != 0.0f) {
        // The linkage row: the spin about the forward axis follows the
        // travel speed, through the effective mass of that combined motion.
        const vec3& Z = B.trans.z;
        float k = dot(s.linkageVector, Z);
        float err = dot((W.angularVelocity - B.angularVelocity) + L * (1.0f / heldInertiaAbout(s, Z)), Z) -
                    k * (dot(e, t) + dot(J, t) * W.invMass);
        float I = heldInertiaAbout(s, Z);
        float mu = -err * I * W.mass * s.linkageMass;
        L += Z * mu;
        J += t * (-mu * k);
        s.linkageAccumulator = s.linkageAccumulator + mu;
    }

    float Ia = heldInertiaAbout(s, s.worldAxle);
    float x = s.axleAccumulator - dot(spin, s.worldAxle) * Ia;
    float m = s.axleImpulseLimit;
    if (x > m) x = m;
    if (x < -m) x = -m;
    L += s.worldAxle * (x - s.axleAccumulator);
    s.axleAccumulator = x;

    W.applyAngularImpulse(L);
    B.applyAngularImpulse(-L);
    W.velocity += J * W.invMass;
    B.applyImpulse(W.trans.pos, -J);
    s.linearAccumulator += J;
    s.angularAccumulator += L;
}

}  // namespace

bool g_wheelPassesOnBodies = false;

bool solveWheels(APHYSSCENE& world, uint32_t island)
{
    const IslandRun<int16_t>& list = world.islands[island].suspensions;
    HeldCarrier held;
    for (int16_t index : list) {
        AWHEELSUSPENSION& s = world.wheelSuspensions[(uint16_t)index];
        if (skipped(s)) continue;
        // A wheel that carries the held body (or is carried by another one)
        // meets its velocities in memory.
        if (g_wheelPassesOnBodies || s.upperLinkBodyX != 0.0f || s.wheel == held.body) {
            held.release();
            solveWheelInMemory(s);
            continue;
        }
        held.take(*s.body);
        solveParallelWheel(s, held);
    }
    held.release();
    return list.empty();
}

void solveWheelSuspensions(APHYSSCENE& world, ASOLVERCONTEXT& context, uint32_t island)
{
    for (int16_t index : world.islands[island].suspensions) {
        AWHEELSUSPENSION& s = world.wheelSuspensions[(uint16_t)index];
        if (skipped(s)) continue;
        APHYSOBJ& B = *s.body;
        APHYSOBJ& W = *s.wheel;
        const vec3& a = s.travelDirection;

        vec3 L = -mul(s.wheelPointMass, without(s.positionCorrection, a));
        vec3 g = -mul(wheelInertia(W), s.alignmentCorrection);
        g = without(g, s.worldAxle);
        if (s.upperLinkBodyX != 0.0f) {
            // Two links tie the wheel's turn about the forward axis to its
            // travel: the alignment's turn about that axis moves it along the
            // travel as well.
            const vec3& Z = B.trans.z;
            float t = dot(Z, s.linkageVector) * dot(Z, g) * W.mass * inverseInertiaAbout(W, Z);
            L -= a * t;
        }
        W.applyAngularImpulse(g);
        B.applyAngularImpulse(-g);
        W.velocity += L * W.invMass;
        B.applyImpulse(W.trans.pos, -L);
        s.storedSteeringAngle = s.steeringAngle;

        vec3 q = without(s.linearAccumulator, s.worldAxle);
        double x = (double)q.len() + 0.25 * (double)s.limitAccumulator;
        s.loadMeasure = (float)((double)s.loadMeasure + 0.33 * (x - (double)s.loadMeasure));

        if (s.loadMeasure > 0.15f * W.mass) {
            // The wheel tears off: a free body of the wheel's ellipsoids.
            s.removed |= 1u;
            APHYSOBJ* piece = context.newObjects.pushDefault();
            piece->reset();
            piece->trans = W.trans;
            for (const AELLIPSOID& el : W.ellipsoids) piece->ellipsoids.push_back(el);
            piece->updateShapeTransforms();
            piece->velocity = W.velocity;
            piece->angularVelocity = W.angularVelocity;
            piece->updateMass(world, 0, false, true);
            piece->renderFlags |= 0x10;
            W.remove(world);
        }
    }
}
