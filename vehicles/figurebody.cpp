// Operations on a walking figure as a whole: measures over its bodies, joint
// damping, object states, the clamp of the joint targets to the joints'
// ranges, and the figure's own driver with its markers.
#include "vehicles/figure.h"
#include "vehicles/figuredeviations.h"

#include <bit>

#include "core/fatal.h"
#include "core/maths.h"
#include "render/comborender.h"
#include "vehicles/gameplay.h"

int32_t g_figureDriverLimit = 0;

// ---------------------------------------------------------------- rotations

mat3 rotationMatrix(const vec3& r)
{
    // Columns: the unit axes turned right-handedly by r (rotateAboutAxis
    // turns the other way for a positive sine).
    vec3 c0(1, 0, 0), c1(0, 1, 0), c2(0, 0, 1);
    float rr = dot(r, r);
    if (rr > 0.0f) {
        float len = fastSqrt(rr);
        vec3 axis = r * (1.0f / len);
        float c, s;
        seriesCosSin(len, c, s);
        s = -s;
        rotateAboutAxis(c0, axis, c, s);
        rotateAboutAxis(c1, axis, c, s);
        rotateAboutAxis(c2, axis, c, s);
    }
    return transposed(mat3(c0, c1, c2));
}

namespace {
// A matrix that has drifted from a rotation must not give the root of a
// negative number or a division by zero.
float atLeastTiny(float x) { return x > 1e-12f ? x : 1e-12f; }
}  // namespace

vec3 rotationVectorOf(const mat3& m)
{
    // Quaternion by the trace method, each branch with the fast inverse root.
    float tr = (m.x.x + m.y.y) + m.z.z;
    float x, y, z, w;
    if (tr > 0.0f) {
        float s = fastInvSqrt(tr + 1.0f) * 0.5f;
        w = 0.25f / s;
        x = (m.z.y - m.y.z) * s;
        y = (m.x.z - m.z.x) * s;
        z = (m.y.x - m.x.y) * s;
    } else if (m.x.x > m.y.y && m.x.x > m.z.z) {
        float s = 2.0f * fastSqrt(atLeastTiny(((1.0f + m.x.x) - m.y.y) - m.z.z));
        w = (m.z.y - m.y.z) / s;
        x = 0.25f * s;
        y = (m.x.y + m.y.x) / s;
        z = (m.x.z + m.z.x) / s;
    } else if (m.y.y > m.z.z) {
        float s = 2.0f * fastSqrt(atLeastTiny(((1.0f + m.y.y) - m.x.x) - m.z.z));
        w = (m.x.z - m.z.x) / s;
        x = (m.x.y + m.y.x) / s;
        y = 0.25f * s;
        z = (m.y.z + m.z.y) / s;
    } else {
        float s = 2.0f * fastSqrt(atLeastTiny(((1.0f + m.z.z) - m.x.x) - m.y.y));
        w = (m.y.x - m.x.y) / s;
        x = (m.x.z + m.z.x) / s;
        y = (m.y.z + m.z.y) / s;
        z = 0.25f * s;
    }
    vec3 v(x, y, z);
    float vv = dot(v, v);
    if (vv == 0.0f) return vec3();
    float len = fastSqrt(vv);
    if (w < 0.0f) {
        v = -v;
        w = -w;
    }
    float angle = 2.0f * seriesAtan2(len, w);
    return v * (angle / len);
}

mat3 frameMatrix(const Transform& t) { return transposed(mat3(t.x, t.y, t.z)); }

mat3 jointRelativeRotation(const APHYSJOINT& j)
{
    // Q with child axes = parent axes turned by Q: Q = P^T C.
    return mulMat(transposed(frameMatrix(j.objs[0]->trans)), frameMatrix(j.objs[1]->trans));
}

vec3 jointRotationError(const APHYSJOINT& j, const vec3& target)
{
    return jointRotationErrorFrom(j, rotationMatrix(target));
}

vec3 jointRotationErrorFrom(const APHYSJOINT& j, const mat3& targetMatrix)
{
    // E with current = E target, in the parent's frame.
    return rotationVectorOf(mulMat(jointRelativeRotation(j), transposed(targetMatrix)));
}

void setJointDrive(APHYSJOINT& j, const vec3& drive)
{
    // The drive is the child's spin relative to the parent, in the parent's
    // frame; the solver takes world axes in the world's negated convention.
    j.targetSpin = -mulMat(frameMatrix(j.objs[0]->trans), drive);
}

// ---------------------------------------------------------------- measures

void Brain::centreOfMass(vec3& out)
{
    float m = 0.0f;
    vec3 s;
    for (int i = 0; i < objectCount; ++i) {
        m = m + objects[i]->mass;
        s += objects[i]->trans.pos * objects[i]->mass;
    }
    mass = m;
    out = s * (1.0f / m);
}

void Brain::centreOfMassVelocity(vec3& out) const
{
    float m = 0.0f;
    vec3 s;
    for (int i = 0; i < objectCount; ++i) {
        m = m + objects[i]->mass;
        s += objects[i]->velocity * objects[i]->mass;
    }
    out = s * (1.0f / m);
}

void Brain::inertiaAbout(mat3& out, const vec3& p) const
{
    out = mat3(vec3(), vec3(), vec3());
    for (int i = 0; i < objectCount; ++i) {
        const APHYSOBJ& o = *objects[i];
        vec3 r = o.trans.pos - p;
        float m = o.mass, s = o.scalarInertia;
        out.x.x += m * (r.y * r.y + r.z * r.z) + s;
        out.y.y += m * (r.x * r.x + r.z * r.z) + s;
        out.z.z += m * (r.x * r.x + r.y * r.y) + s;
        float xy = m * r.x * r.y, xz = m * r.x * r.z, yz = m * r.y * r.z;
        out.x.y -= xy;
        out.y.x -= xy;
        out.x.z -= xz;
        out.z.x -= xz;
        out.y.z -= yz;
        out.z.y -= yz;
    }
}

void Brain::angularMomentumAbout(vec3& out, const vec3& p) const
{
    out = vec3();
    for (int i = 0; i < objectCount; ++i) {
        const APHYSOBJ& o = *objects[i];
        vec3 r = o.trans.pos - p;
        out += mul(invertByCofactors(o.worldInvInertia), o.angularVelocity) - cross(r, o.velocity) * o.mass;
    }
}

// Each joint's relative spin loses the share f: the first object takes
// -f x its spin against the second, the second the reaction. With the sign
// the other way the relative spins grow by f a tick and a limp figure's
// hands whip up until their wrists tear open.
void Brain::dampJoints(float f)
{
    vec3 w[kBrainJoints];
    for (int j = 0; j < jointCount; ++j) w[j] = joints[j]->relativeAngularVelocity();
    for (int j = 0; j < jointCount; ++j) joints[j]->applyAngularImpulse(w[j] * (-f / joints[j]->inverseInertiaSum()));
}

void Brain::setObjectState(int32_t s)
{
    for (int i = 0; i < objectCount; ++i) {
        APHYSOBJ& o = *objects[i];
        if (s == 3) o.restCounter = 0;
        if (s == 2) o.restCounter = 999;
        o.state = (uint8_t)s;
    }
}

void Brain::storeVelocities()
{
    for (int i = 0; i < objectCount; ++i) {
        objects[i]->lastGoodVelocity = objects[i]->velocity;
        objects[i]->lastGoodAngularVelocity = objects[i]->angularVelocity;
    }
}

void Brain::clearJointTerms()
{
    for (int j = 0; j < jointCount; ++j) joints[j]->motorAccumulator = vec3();
}

// ---------------------------------------------------------------- joint ranges

void Brain::clampJointTargets(BrainPoints& targets)
{
    mat3 targetMatrices[kBrainJoints];
    ::clampJointTargets(*this, targets, targetMatrices);
}

namespace {

// The last clamp of each joint slot on this thread, keyed by the bits of what
// it reads: the target, the rest rotation and the cone limit. Every figure
// has the same skeleton, so the rest's inverse turn is the same for a slot
// across figures and ticks, and a target that holds still (the arms' and the
// trunk's posture) comes back with the same bits every tick; one of those
// lies a quarter turn from its rest, where the rotation vector's arctangent
// runs its longest series. A hit gives the same bits as the work it skips.
struct ClampMemo {
    uint32_t restKey[3];
    uint32_t targetKey[4];
    bool restKnown;
    bool clampKnown;
    mat3 restInverse;
    vec3 clampedTarget;
    mat3 targetMatrix;
};
thread_local ClampMemo t_clampMemo[kBrainJoints];

void bitsOf(const vec3& v, uint32_t key[3])
{
    key[0] = std::bit_cast<uint32_t>(v.x);
    key[1] = std::bit_cast<uint32_t>(v.y);
    key[2] = std::bit_cast<uint32_t>(v.z);
}

}  // namespace

void clampJointTargets(const Brain& b, BrainPoints& targets, mat3 targetMatrices[kBrainJoints])
{
    for (int j = 0; j < b.jointCount; ++j) {
        const APHYSJOINT& joint = *b.joints[j];
        vec3& t = targets.v[j];
        // A hinge keeps its target; a zero entry is the identity, inside
        // every range.
        if ((joint.flags & APHYSJOINT::Hinge) || (t.x == 0.0f && t.y == 0.0f && t.z == 0.0f)) {
            targetMatrices[j] = rotationMatrix(t);
            continue;
        }
        const vec3 rest = joint.restRotation[0];
        ClampMemo& memo = t_clampMemo[j];
        uint32_t restKey[3], targetKey[4];
        bitsOf(rest, restKey);
        bitsOf(t, targetKey);
        targetKey[3] = std::bit_cast<uint32_t>(joint.coneLimit);
        const bool sameRest = memo.restKnown && restKey[0] == memo.restKey[0] && restKey[1] == memo.restKey[1] &&
                              restKey[2] == memo.restKey[2];
        if (sameRest && memo.clampKnown && targetKey[0] == memo.targetKey[0] && targetKey[1] == memo.targetKey[1] &&
            targetKey[2] == memo.targetKey[2] && targetKey[3] == memo.targetKey[3]) {
            t = memo.clampedTarget;
            targetMatrices[j] = memo.targetMatrix;
            continue;
        }
        if (!sameRest) {
            memo.restInverse = rotationMatrix(-rest);
            for (int k = 0; k < 3; ++k) memo.restKey[k] = restKey[k];
            memo.restKnown = true;
        }
        const mat3 turn = rotationMatrix(t);
        mat3 fromRest = mulMat(memo.restInverse, turn);
        vec3 u = rotationVectorOf(fromRest);
        float L = joint.coneLimit * 0.95f;
        if (dot(u, u) > L * L) {
            setLength(u, L);
            t = rotationVectorOf(mulMat(rotationMatrix(rest), rotationMatrix(u)));
            targetMatrices[j] = rotationMatrix(t);
        } else {
            targetMatrices[j] = turn;
        }
        for (int k = 0; k < 4; ++k) memo.targetKey[k] = targetKey[k];
        memo.clampedTarget = t;
        memo.targetMatrix = targetMatrices[j];
        memo.clampKnown = true;
    }
}

// ---------------------------------------------------------------- own driver

namespace {

// How near (squared, m^2) the driver brings a figure to its target before it
// stops, and the ticks it then stands.
constexpr float kArrivedDistanceSquared = 0.16000001f;
constexpr int32_t kStopTicks = 1440;
// Ticks a figure stands once its way is blocked (ten minutes), so that it
// does not run into the same wall again.
constexpr int32_t kBlockedIdleTicks = 108000;
// Ticks a figure stands after it fell, counted from its last limp tick:
// enough to get up and settle before it turns for its target (turned at
// once, a risen runner fell again and again), and no longer than a stop.
constexpr int32_t kFallenIdleTicks = 1260;
// The controller's limp state.
constexpr int32_t kFigureLimp = 1;
// The cone a running figure keeps running in: its target within 60 degrees
// of its heading (the tangent), where it starts running within 45.
constexpr float kRunKeepCone = 1.7320508f;
// A runner's steering is damped by its chest's yaw rate (radians a tick) times
// this, so that it does not swing either side of its way faster than the
// stride turns.
constexpr float kRunSteerDamping = 42.0f;

void drawRing(const vec3& centre, uint32_t colour, float r1, float r2)
{
    static const struct Table {
        vec3 p[60];
        Table()
        {
            for (int k = 0; k < 60; ++k) {
                float a = (float)k * 0.10471976f;
                p[k] = vec3(seriesSin(a), 0.0f, seriesCos(a));
            }
        }
    } table;
    if (!g_renderer) return;
    vec3 d = centre - g_renderer->camera.pos;
    normalize(d);
    uint32_t style = d.y < -0.15f ? 10u : 0u;
    for (int k = 0; k < 60; ++k) {
        const vec3& a = table.p[k];
        const vec3& b = table.p[k == 0 ? 59 : k - 1];
        vec3 quad[4] = {centre + a * r1, centre + a * r2, centre + b * r2, centre + b * r1};
        g_renderer->addPolygon(quad, 4, colour, style);
    }
}

}  // namespace

void Brain::steerToTarget(float out[3], APHYSSCENE& w)
{
    const GamePlay* game = w.gamePlay;
    if (!game || game->gameState >= 2) return;
    driverTicks += 1;
    driveTicks += 1;
    vec3 a = objects[2]->trans.x;
    vec3 f(a.x, 0.0f, a.z);
    normalize(f);
    vec3 g(-f.z, 0.0f, f.x);
    vec3 P = objects[2]->trans.pos;
    const bool toTarget = controlSource == 1 || controlSource == 2;
    vec3 T = toTarget ? driveTarget : vec3();
    const float dx = T.x - P.x, dz = T.z - P.z;
    const bool arrived = dx * dx + dz * dz < kArrivedDistanceSquared;
    // At the world origin the figure stops too, rather than circling it.
    const bool stoppedBefore = driveIdleTimer != 0;
    if (!toTarget && arrived && !stoppedBefore) driveIdleTimer = kStopTicks;
    if (toTarget) {
        const bool scripted = scriptedMode >= 0 && scriptedMode <= 9;
        int32_t source = controlSource;
        if (arrived || (dx * g.x + dz * g.z < 0.0f && scripted)) {
            controlSource = 0;
            driveIdleTimer = kStopTicks;
            if (scripted) driveDone = 1;
        }
        if (ownerSlot == g_localPlayerSlot && g_renderer) {
            float alpha = 64.0f;
            if (source == 2) alpha = 64.0f * seriesExp(seriesLog(2.0f) * (float)driveTicks * -0.0125f);
            g_renderer->lock();
            drawRing(driveTarget, 0x40FFFFFFu, 0.3f, 0.1f);
            if (alpha > 2.0f)
                g_renderer->drawDirectionMarker(feetMidpoint, driveTarget, 0.4f,
                                                ((uint32_t)(int32_t)alpha << 24) + 0xFFFFFFu);
            g_renderer->unlock();
        }
    }
    vec3 d = T - P;
    float forward = dot(d, g);
    float side = dot(d, f);
    float turn = side / (forward > 0.1f ? forward : 0.1f);
    if (state == 4) turn += kRunSteerDamping * objects[2]->angularVelocity.y;
    turn = turn < -1.0f ? -1.0f : (turn > 1.0f ? 1.0f : turn);
    // A target behind it: the sideways distance is tiny and changes sign as
    // the figure sways, and the turn would flip from one lock to the other
    // every few ticks. While the target stays within the cone behind, the
    // figure keeps turning the way it already turns (turnInput > 0 is a
    // negative turn), at full lock; from a standstill it picks the side the
    // target lies on.
    if (forward <= 0.0f && side < -forward && -side < -forward) {
        if (turnInput > 0.01f) turn = -1.0f;
        else if (turnInput < -0.01f) turn = 1.0f;
        else turn = side < 0.0f ? -1.0f : 1.0f;
    }
    if (g_figureDriverLimit) {
        if (objects[0]->state == 3 && controlSource == 2) controlSource = 0;
        if (!(objects[0]->isSleeping() && scriptedMode == -1) && scriptedMode == 10 && (turn < 0.35f && turn > -0.35f))
            driveDone = 1;
        if (driverTicks >= 240) return;
    }
    // Walking or running into something fixed (a wall, the plinth) with the
    // head, the chest or an arm, the figure stands for kBlockedIdleTicks,
    // counted up to 0 in the idle timer: its target lies beyond the
    // obstacle.
    if (g_figureDeviations.driverIdlesWhenBlocked && (state == 3 || state == 4)) {
        for (int i : {0, 1, 7, 8, 9, 13, 14, 15}) {
            const APHYSOBJ* partner = objects[i]->strongestPartner;
            if (objects[i]->touchedBefore && partner && partner->state == APHYSOBJ::Static)
                driveIdleTimer = -kBlockedIdleTicks;
        }
    }
    // Fallen on the way, it stands for kFallenIdleTicks.
    if (g_figureDeviations.driverStandsAfterFall && state == kFigureLimp && driveIdleTimer > -kFallenIdleTicks)
        driveIdleTimer = -kFallenIdleTicks;
    // A stopped figure stands: the driver asks nothing of it until the stop
    // has run out.
    if (driveIdleTimer != 0) {
        if (stoppedBefore) driveIdleTimer += driveIdleTimer < 0 ? 1 : -1;
        driveAheadTicks = 0;
        return;
    }
    // A runner keeps running while its target lies within kRunKeepCone: let
    // go at the start cone's edge, a runner that set off 30 degrees off and
    // swayed past 45 before it could steer stood, turned and set off again
    // some 400 ticks later.
    const float cone = state == 4 ? forward * kRunKeepCone : forward;
    if (forward > 0.0f && (side < cone && -side < cone)) {
        driveAheadTicks += 1;
        if (driveAheadTicks > 60) {
            out[2] = 1.0f;
            if (stateTicks < 120) {
                out[1] = 0.0f;
                return;
            }
        }
    } else {
        driveAheadTicks = 0;
    }
    if (turn >= 0.0f) out[1] = turn;
    else out[0] = -turn;
}
