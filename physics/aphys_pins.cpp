// Pins: the per-step set-up of ball joints, hinges, sliders and springs, the
// pin pass of every solver iteration, the angular limit rows, the position
// correction after the iterations, and the pin queries of the figures.
//
// Every row below acts on the velocity of the second object relative to the
// first at a point; an impulse J that corrects it goes + to the first object
// and - to the second.
#include "physics/aphys.h"

#include "core/maths.h"
#include "physics/asolver_maths.h"

using solver::add;
using solver::invert;

namespace {

bool isActive(const APHYSOBJ& o) { return o.state == APHYSOBJ::Active; }

mat3 inverseInertiaSum(const APHYSJOINT& pin)
{
    return add(pin.objs[0]->worldInvInertia, pin.objs[1]->worldInvInertia);
}

// The relative velocity of the second object against the first at p. This
// and the impulse pairs below run for every row of every solver iteration:
// they are always inlined.
[[gnu::always_inline]] inline vec3 relativeVelocity(const APHYSJOINT& pin, const vec3& p)
{
    return pin.objs[1]->pointVelocity(p) - pin.objs[0]->pointVelocity(p);
}

[[gnu::always_inline]] inline void applyPair(APHYSJOINT& pin, const vec3& p, const vec3& J)
{
    pin.objs[0]->applyImpulse(p, J);
    pin.objs[1]->applyImpulse(p, -J);
}

[[gnu::always_inline]] inline void applyAngularPair(APHYSJOINT& pin, const vec3& L)
{
    pin.objs[0]->applyAngularImpulse(L);
    pin.objs[1]->applyAngularImpulse(-L);
}

mat3 pointMassAt(const APHYSJOINT& pin, const vec3& p)
{
    return invert(add(pin.objs[0]->pointResponse(p), pin.objs[1]->pointResponse(p)));
}

void turnFrame(Transform& t, const vec3& r) { turnAxes(t.x, t.y, t.z, axisTurnOf(r)); }

// The five rows of a hinge or slider: points and unit directions.
struct Rows5 {
    vec3 point[5];
    vec3 dir[5];
};

Rows5 sliderRows(const APHYSJOINT& pin)
{
    const vec3& A = pin.worldAnchor;
    const vec3& a = pin.worldAxis;
    vec3 r = unitPerpendicular(a);
    vec3 s = normalized(cross(r, a));
    Rows5 rows;
    rows.point[0] = A;
    rows.dir[0] = r;
    rows.point[1] = A;
    rows.dir[1] = s;
    rows.point[2] = A + a;
    rows.dir[2] = r;
    rows.point[3] = A + a;
    rows.dir[3] = s;
    rows.point[4] = A + r;
    rows.dir[4] = s;
    return rows;
}

Rows5 hingeRows(const APHYSJOINT& pin)
{
    const vec3& A = pin.worldAnchor;
    vec3 B = A + pin.worldAxis;
    vec3 p1 = unitPerpendicular(pin.worldAxis);
    vec3 p2 = cross(normalized(pin.worldAxis), p1);
    Rows5 rows;
    rows.point[0] = rows.point[1] = rows.point[2] = A;
    rows.dir[0] = vec3(1, 0, 0);
    rows.dir[1] = vec3(0, 1, 0);
    rows.dir[2] = vec3(0, 0, 1);
    rows.point[3] = rows.point[4] = B;
    rows.dir[3] = p1;
    rows.dir[4] = p2;
    return rows;
}

// The row points' offsets from the two bodies' positions, which stay put
// while the rows are set up and solved.
struct RowArms5 {
    vec3 arm[2][5];
};

RowArms5 rowArms(const APHYSJOINT& pin, const Rows5& rows)
{
    RowArms5 arms;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 5; ++i) arms.arm[k][i] = rows.point[i] - pin.objs[k]->trans.pos;
    return arms;
}

// The same for a hinge, whose first three rows share the anchor and last two
// the point on the axis.
RowArms5 hingeRowArms(const APHYSJOINT& pin, const Rows5& rows)
{
    RowArms5 arms;
    for (int k = 0; k < 2; ++k) {
        vec3 anchor = rows.point[0] - pin.objs[k]->trans.pos;
        vec3 onAxis = rows.point[3] - pin.objs[k]->trans.pos;
        for (int i = 0; i < 5; ++i) arms.arm[k][i] = i < 3 ? anchor : onAxis;
    }
    return arms;
}

// Entry (i, j): the summed velocity change along row i at row i's point for a
// unit impulse of row j. Each body's response to row j is a linear part and
// a spin, the same for every i; they are worked out once per row.
void buildRowMatrix(const APHYSJOINT& pin, const Rows5& rows, float m[25])
{
    RowArms5 arms = rowArms(pin, rows);
    vec3 linear[2][5], spin[2][5];
    for (int k = 0; k < 2; ++k) {
        const APHYSOBJ& o = *pin.objs[k];
        if (o.state == APHYSOBJ::Static) continue;
        for (int j = 0; j < 5; ++j) {
            vec3 t = cross(rows.dir[j], arms.arm[k][j]);
            spin[k][j] = o.scalarInvInertia != 0.0f ? t * o.scalarInvInertia : mul(o.worldInvInertia, t);
            linear[k][j] = rows.dir[j] * o.invMass;
        }
    }
    auto response = [&](int k, int i, int j) {
        if (pin.objs[k]->state == APHYSOBJ::Static) return vec3();
        return linear[k][j] + cross(arms.arm[k][i], spin[k][j]);
    };
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            vec3 r = response(0, i, j) + response(1, i, j);
            m[i * 5 + j] = dot(r, rows.dir[i]);
        }
    }
    invert5x5(m);
}

// The errors along a hinge's rows: the second body's velocity relative to
// the first at each row's point, along its direction. The first three rows
// share the anchor and the last two the point on the axis, so two relative
// velocities serve all five.
void hingeRowErrors(const APHYSJOINT& pin, const Rows5& rows, const RowArms5& arms, float e[5])
{
    const APHYSOBJ& o0 = *pin.objs[0];
    const APHYSOBJ& o1 = *pin.objs[1];
    vec3 atAnchor = o1.velocityAtArm(arms.arm[1][0]) - o0.velocityAtArm(arms.arm[0][0]);
    vec3 onAxis = o1.velocityAtArm(arms.arm[1][3]) - o0.velocityAtArm(arms.arm[0][3]);
    for (int j = 0; j < 5; ++j) e[j] = dot(j < 3 ? atAnchor : onAxis, rows.dir[j]);
}

// The five row impulses on one body (negated for the second), in row order,
// as applyImpulseAtArm gives them one by one. The two bodies' velocities do
// not meet, so each body takes its five at once, its velocities held aside
// meanwhile.
template <bool negated>
void applyRowImpulses(APHYSOBJ& o, const Rows5& rows, const vec3 arm[5], const float lambda[5])
{
    if (o.state == APHYSOBJ::Static) return;
    vec3 v = o.velocity;
    vec3 w = o.angularVelocity;
    for (int i = 0; i < 5; ++i) {
        vec3 J = rows.dir[i] * lambda[i];
        if (negated) J = -J;
        addImpulseAtArm(o, v, w, arm[i], J);
    }
    o.velocity = v;
    o.angularVelocity = w;
}

// Applies impulses = rowMatrix x errors along the rows, one row after the other.
void applyRows(APHYSJOINT& pin, const Rows5& rows, const RowArms5& arms, const float e[5], float lambda[5])
{
    for (int i = 0; i < 5; ++i) {
        float s = 0.0f;
        for (int j = 0; j < 5; ++j) s = s + pin.rowMatrix[i * 5 + j] * e[j];
        lambda[i] = s;
    }
    applyRowImpulses<false>(*pin.objs[0], rows, arms.arm[0], lambda);
    applyRowImpulses<true>(*pin.objs[1], rows, arms.arm[1], lambda);
}

// Hinges: the lever is the shorter of the two bodies' reach (an inactive body
// does not count).
float hingeLever(const APHYSJOINT& pin)
{
    float lever[2];
    for (int i = 0; i < 2; ++i) {
        const APHYSOBJ& o = *pin.objs[i];
        if (!isActive(o)) {
            lever[i] = 999999.0f;
            continue;
        }
        float a = pin.localAnchor[i].len();
        lever[i] = a > o.radius ? a : o.radius;
    }
    return lever[0] < lever[1] ? lever[0] : lever[1];
}

void orientationDrive(APHYSJOINT& pin)
{
    APHYSOBJ& o1 = *pin.objs[1];
    vec3 r = pinDriveRotation(pin);
    pin.driveRotation = r;
    mat3 K = invert(inverseInertiaSum(pin));
    vec3 e = pin.relativeSpin - pin.targetSpin;
    const vec3& gv = pin.driveVelocityGains;
    const vec3& ga = pin.driveAngleGains;
    vec3 L;
    if (pin.driveKind == 1) {
        L = mul(K, e * gv.x) + r * ga.x;
    } else {
        const vec3 axes[3] = {o1.trans.x, o1.trans.y, o1.trans.z};
        const float v[3] = {gv.x, gv.y, gv.z};
        const float g[3] = {ga.x, ga.y, ga.z};
        vec3 sv, sa;
        for (int i = 0; i < 3; ++i) {
            sv += axes[i] * (v[i] * dot(e, axes[i]));
            sa += axes[i] * (g[i] * dot(r, axes[i]));
        }
        L = mul(K, sv) + sa;
    }
    applyAngularPair(pin, L);
}

void couplingDrive(APHYSJOINT& pin)
{
    APHYSOBJ& o0 = *pin.objs[0];
    APHYSOBJ& o1 = *pin.objs[1];
    const vec3& gv = pin.driveVelocityGains;
    const vec3& ga = pin.driveAngleGains;
    float c = dot(o0.trans.y, o1.trans.x);
    const vec3& z1 = o1.trans.z;
    applyAngularPair(pin, z1 * (dot(z1, pin.relativeSpin) * gv.z - c * ga.z));
    if (gv.x != 0.0f || ga.x != 0.0f) {
        const vec3& x0 = o0.trans.x;
        applyAngularPair(pin, x0 * (dot(x0, pin.relativeSpin) * gv.x - c * ga.x));
    }
}

}  // namespace

// ---------------------------------------------------------------- queries

namespace {

// The second object's axes turned by the first rest rotation against the
// first object's axes turned by `firstTurn`.
vec3 relativeRotation(const APHYSJOINT& pin, const vec3& firstTurn)
{
    Transform f1 = pin.objs[1]->trans;
    Transform f0 = pin.objs[0]->trans;
    turnFrame(f1, f0.rotate(pin.restRotation[0]));
    turnFrame(f0, firstTurn);
    // R takes the first frame's axes onto the second's: R = sum_i f1_i f0_i^T.
    // Its columns, as the axes of a frame, give the quaternion.
    Transform R;
    R.x = f1.x * f0.x.x + f1.y * f0.y.x + f1.z * f0.z.x;
    R.y = f1.x * f0.x.y + f1.y * f0.y.y + f1.z * f0.z.y;
    R.z = f1.x * f0.x.z + f1.y * f0.y.z + f1.z * f0.z.z;
    Quaternion q = quaternionFromTransform(R);
    vec3 axis(q.x, q.y, q.z);
    float s = dot(axis, axis);
    if (s == 0.0f) return vec3();
    float angle = 2.0f * seriesAtan2(s * fastInvSqrt(s), q.w);
    // Negated: the world's spin convention turns the other way round.
    return axis * (-angle * fastInvSqrt(s));
}

}  // namespace

vec3 pinRelativeRotation(const APHYSJOINT& pin) { return relativeRotation(pin, vec3()); }

vec3 pinDriveRotation(const APHYSJOINT& pin) { return relativeRotation(pin, pin.restRotation[1]); }

vec3 APHYSOBJ::jointAnchor() const
{
    const APHYSJOINT* pin = jointList ? jointList->joint : nullptr;
    if (!pin) assertFail("pin!=0", "aphys", 4032, 0, 0);
    if (pin->objs[0] == this) return trans.apply(pin->localAnchor[0]);
    if (!(pin->objs[1] == this)) assertFail("objs[1]==&obj", "aphys", 7152, 0, 0);
    return trans.apply(pin->localAnchor[1]);
}

float APHYSOBJ::jointSpan() const
{
    const JointNode* first = jointList;
    if (!first || !first->joint) assertFail("pin!=0", "aphys", 4009, 0, 0);
    const JointNode* second = first->next;
    if (!second || !second->joint) assertFail("pin!=0", "aphys", 4012, 0, 0);
    auto anchorOf = [&](const APHYSJOINT* pin) {
        if (pin->objs[0] == this) return pin->localAnchor[0];
        if (!(pin->objs[1] == this)) assertFail("objs[1]==&obj", "aphys", 7152, 0, 0);
        return pin->localAnchor[1];
    };
    return (anchorOf(first->joint) - anchorOf(second->joint)).len();
}

bool APHYSOBJ::isLinkedTo(const APHYSOBJ& other) const
{
    if (parentLink == &other || other.parentLink == this) return true;
    for (const JointNode* n = jointList; n; n = n->next) {
        if (n->joint->objs[0] == &other || n->joint->objs[1] == &other) return true;
    }
    return false;
}

void APHYSJOINT::applyAngularImpulse(const vec3& L)
{
    objs[0]->applyAngularImpulse(L);
    objs[1]->applyAngularImpulse(-L);
}

APHYSOBJ* APHYSJOINT::otherObject(const APHYSOBJ& obj) const
{
    if (objs[0] == &obj) return objs[1];
    if (!(objs[1] == &obj)) assertFail("objs[1] == &obj", "aphys", 7160, 0, 0);
    return objs[0];
}

float APHYSJOINT::inverseInertiaSum() const { return objs[1]->localInvInertia.x.x + objs[0]->localInvInertia.x.x; }

vec3 APHYSJOINT::relativeAngularVelocity() const { return objs[0]->angularVelocity - objs[1]->angularVelocity; }

void APHYSJOINT::dampRotation(float factor)
{
    mat3 K = invert(::inverseInertiaSum(*this));
    vec3 L = mul(K, objs[1]->angularVelocity - objs[0]->angularVelocity) * factor;
    applyAngularImpulse(L);
}

// ---------------------------------------------------------------- 5x5 inverse

void invert5x5(float a[25])
{
    float inv[25];
    identity5x5(inv);
    for (int k = 0; k < 5; ++k) {
        float pivot = a[k * 5 + k];
        if (pivot == 0.0f || !(pivot == pivot)) {
            for (int i = 0; i < 25; ++i) a[i] = 0.0f;
            return;
        }
        for (int j = 0; j < 5; ++j) {
            float f = j != k ? a[j * 5 + k] / a[k * 5 + k] : 1.0f - 1.0f / a[k * 5 + k];
            for (int c = k; c < 5; ++c) a[j * 5 + c] = a[j * 5 + c] - f * a[k * 5 + c];
            for (int c = 0; c <= k; ++c) inv[j * 5 + c] = inv[j * 5 + c] - f * inv[k * 5 + c];
        }
    }
    for (int i = 0; i < 25; ++i) a[i] = inv[i];
}

// ---------------------------------------------------------------- set-up

void setupPin(APHYSSCENE& world, ASOLVERCONTEXT& context, APHYSJOINT& pin)
{
    pin.inactive = 1;
    APHYSOBJ& o0 = *pin.objs[0];
    APHYSOBJ& o1 = *pin.objs[1];
    if ((pin.flags & APHYSJOINT::Removed) || (!isActive(o0) && !isActive(o1))) return;

    // Jointed bodies fall asleep together. A static body is shared by every
    // island it holds, which other threads may be solving: it lends its count
    // but takes none.
    int32_t rest = o0.restCounter < o1.restCounter ? o0.restCounter : o1.restCounter;
    if (o0.state != APHYSOBJ::Static) o0.restCounter = rest;
    if (o1.state != APHYSOBJ::Static) o1.restCounter = rest;
    pin.inactive = 0;

    vec3 a0 = o0.trans.apply(pin.localAnchor[0]);
    vec3 a1 = o1.trans.apply(pin.localAnchor[1]);
    vec3 d = a1 - a0;

    if (pin.driveKind == 1 || pin.driveKind == 2) orientationDrive(pin);
    if (pin.driveKind == 3) couplingDrive(pin);

    if (pin.flags & APHYSJOINT::Spring) {
        vec3 J = relativeVelocity(pin, pin.worldAnchor) * pin.springDamping + d * pin.springStiffness;
        applyPair(pin, pin.worldAnchor, J);
        return;
    }

    const bool hinge = (pin.flags & APHYSJOINT::Hinge) != 0;
    const bool slider = (pin.flags & APHYSJOINT::Slider) != 0;
    float sliderTravel = 0.0f;
    if (hinge || slider) {
        vec3 ax0 = o0.trans.rotate(pin.localAxis[0]);
        vec3 ax1 = o1.trans.rotate(pin.localAxis[1]);
        vec3 axis = ax0 * o1.invMass + ax1 * o0.invMass;
        if (normalize(axis) == 0.0f) axis = normalized(ax0);
        if (slider) {
            pin.worldAxis = axis;
            sliderTravel = dot(d, axis);
            removeAxisComponent(d, axis);
        } else {
            float lever = hingeLever(pin);
            pin.worldAxis = axis * lever;
            pin.worldAnchor = pin.worldAnchor - pin.worldAxis * 0.5f;
            vec3 b0 = o0.trans.apply(pin.localAnchor[0] - pin.localAxis[0] * (0.5f * lever));
            vec3 b1 = o1.trans.apply(pin.localAnchor[1] - pin.localAxis[1] * (0.5f * lever));
            d = b1 - b0;
        }
    }

    pin.pointMass = pointMassAt(pin, pin.worldAnchor);
    pin.correction = mul(pin.pointMass, d) * pinCorrection(world.settings);

    if (((pin.flags & (APHYSJOINT::Hinge | APHYSJOINT::WantsAngularMass)) || pin.maxMotorImpulse != 0.0f) &&
        !pin.isotropicPair)
        pin.angularMass = invert(inverseInertiaSum(pin));

    if (slider) {
        pin.correction = d;
        Rows5 rows = sliderRows(pin);
        buildRowMatrix(pin, rows, pin.rowMatrix);
        pin.limitState = 0;
        // A slider beyond a travel limit: the correction holds the excess, so
        // that the limit row also works the position back.
        if (sliderTravel > pin.sliderMax) {
            pin.correction -= pin.worldAxis * (pin.sliderMax - sliderTravel);
            pin.limitState |= 1;
        } else if (sliderTravel < pin.sliderMin) {
            pin.correction -= pin.worldAxis * (pin.sliderMin - sliderTravel);
            pin.limitState |= 2;
        }
        float gv = pin.driveVelocityGains.x, ga = pin.driveAngleGains.x;
        if (gv != 0.0f || ga != 0.0f) {
            float target = pin.restRotation[1].x;
            float m = o0.invMass + o1.invMass;
            float v = dot(o1.velocity - o0.velocity, pin.worldAxis);
            vec3 J = pin.worldAxis * ((v * gv + (sliderTravel - target) * ga) / m);
            applyPair(pin, pin.worldAnchor, J);
        }
    } else if (hinge) {
        vec3 B = pin.worldAnchor + pin.worldAxis;
        if (!threeRowHinges(world.settings)) {
            Rows5 rows = hingeRows(pin);
            buildRowMatrix(pin, rows, pin.rowMatrix);
            pin.hingeRowDirs[0] = rows.dir[3];
            pin.hingeRowDirs[1] = rows.dir[4];
            pin.hingePointMass = pointMassAt(pin, B);
            applyPair(pin, B, pin.hingeAccumulator);
        } else {
            // Only the two directions across the axis are held at B.
            vec3 n = normalized(pin.worldAxis);
            mat3 K = add(o0.pointResponse(B), o1.pointResponse(B));
            mat3 P(vec3(1, 0, 0) - n * n.x, vec3(0, 1, 0) - n * n.y, vec3(0, 0, 1) - n * n.z);
            mat3 KP(mul(K, P.x), mul(K, P.y), mul(K, P.z));  // K P (P symmetric)
            mat3 PKP(mul(P, KP.x), mul(P, KP.y), mul(P, KP.z));
            PKP = mat3(PKP.x + n * n.x, PKP.y + n * n.y, PKP.z + n * n.z);
            mat3 M = invert(PKP);
            mat3 MP(mul(M, P.x), mul(M, P.y), mul(M, P.z));
            pin.hingePointMass = mat3(mul(P, MP.x), mul(P, MP.y), mul(P, MP.z));
            pin.hingeAccumulator = solver::without(pin.hingeAccumulator, n);
            applyPair(pin, B, pin.hingeAccumulator);
        }
    }

    float m = pin.maxMotorImpulse;
    if (m != 0.0f) {
        if (dot(pin.motorAccumulator, pin.motorAccumulator) > m * m) setLength(pin.motorAccumulator, m);
        applyAngularPair(pin, pin.motorAccumulator);
    }

    if (pin.breakingBudget != 0.0f) {
        pin.breakingBudget = pin.breakingBudget - (o0.angularVelocity - o1.angularVelocity).len();
        if (pin.breakingBudget <= 0.0f) {
            pin.breakingBudget = 0.0f;
            pin.flags |= APHYSJOINT::Removed;
            // The two bodies collide with each other from the next step on.
            for (const AMESH& ma : o0.ameshes)
                for (const AMESH& mb : o1.ameshes)
                    if (ma.id >= 0 && mb.id >= 0) world.sap.link((uint32_t)ma.id, (uint32_t)mb.id);
        }
    }

    if (pin.coneLimit >= 0.0f) {
        vec3 r = pinRelativeRotation(pin);
        float rr = dot(r, r);
        if (rr <= pin.coneLimit * pin.coneLimit) {
            pin.limitAccumulator = 0.0f;
        } else {
            ALIMITROW row;
            float len = fastSqrt(rr);
            row.axis = r * (-1.0f / len);
            row.pin = &pin;
            row.divisor = dot(row.axis, mul(inverseInertiaSum(pin), row.axis));
            row.excess = len - pin.coneLimit;
            row.accumulator = &pin.limitAccumulator;
            context.limitRows.push_back(row);
            float lambda = pin.limitAccumulator;
            applyAngularPair(pin, row.axis * -lambda);
        }
    }

    if (!slider) applyPair(pin, pin.worldAnchor, pin.linearAccumulator);
}

// ---------------------------------------------------------------- iterations

bool solvePins(APHYSSCENE& world, float scale, uint32_t island)
{
    bool converged = true;
    const float g = world.settings.gravity * convergenceFactor(world.settings);
    const float limit = g * g;
    for (APHYSJOINT* pp : world.islandJoints[island]) {
        APHYSJOINT& pin = *pp;
        if (pin.flags & APHYSJOINT::Removed) continue;
        if (pin.inactive || (pin.flags & APHYSJOINT::Spring)) continue;
        const bool hinge = (pin.flags & APHYSJOINT::Hinge) != 0;
        const bool slider = (pin.flags & APHYSJOINT::Slider) != 0;
        bool pointRows = true;

        if (slider) {
            Rows5 rows = sliderRows(pin);
            RowArms5 arms = rowArms(pin, rows);
            float e[5], lambda[5];
            for (int j = 0; j < 5; ++j)
                e[j] = dot(relativeVelocity(pin, rows.point[j]) + pin.correction * 0.01f, rows.dir[j]);
            applyRows(pin, rows, arms, e, lambda);
            pin.linearAccumulator += vec3(lambda[0], lambda[1], lambda[2]);
            pin.hingeAccumulator.x = pin.hingeAccumulator.x + lambda[3];
            pin.hingeAccumulator.y = pin.hingeAccumulator.y + lambda[4];
            if (pin.limitState) {
                const vec3& a = pin.worldAxis;
                float u = dot(relativeVelocity(pin, pin.worldAnchor) + pin.correction * 0.01f, a);
                if ((pin.limitState & 1) && u < 0.0f) u = 0.0f;
                if ((pin.limitState & 2) && u > 0.0f) u = 0.0f;
                applyPair(pin, pin.worldAnchor, mul(pin.pointMass, a * u));
            }
            converged = false;
            pointRows = false;
        } else if (hinge && threeRowHinges(world.settings)) {
            vec3 B = pin.worldAnchor + pin.worldAxis;
            vec3 J = mul(pin.hingePointMass, relativeVelocity(pin, B));
            applyPair(pin, B, J);
            pin.hingeAccumulator += J;
            converged = false;
        } else if (hinge) {
            // The rows of the step's set-up: the axis is fixed until the
            // iterations are done.
            Rows5 rows;
            rows.point[0] = rows.point[1] = rows.point[2] = pin.worldAnchor;
            rows.point[3] = rows.point[4] = pin.worldAnchor + pin.worldAxis;
            rows.dir[0] = vec3(1, 0, 0);
            rows.dir[1] = vec3(0, 1, 0);
            rows.dir[2] = vec3(0, 0, 1);
            rows.dir[3] = pin.hingeRowDirs[0];
            rows.dir[4] = pin.hingeRowDirs[1];
            RowArms5 arms = hingeRowArms(pin, rows);
            float e[5], lambda[5];
            hingeRowErrors(pin, rows, arms, e);
            float ee = 0.0f;
            for (int j = 0; j < 5; ++j) ee = ee + e[j] * e[j];
            if (ee > limit) converged = false;
            applyRows(pin, rows, arms, e, lambda);
            pin.linearAccumulator += vec3(lambda[0], lambda[1], lambda[2]);
            pin.hingeAccumulator += rows.dir[3] * lambda[3] + rows.dir[4] * lambda[4];
            // The block already holds the anchor.
            pointRows = false;
        }

        float m = pin.maxMotorImpulse;
        if (!slider && m != 0.0f) {
            vec3 e = (pin.objs[1]->angularVelocity - pin.objs[0]->angularVelocity) - pin.targetSpin;
            vec3 candidate = pin.motorAccumulator + mul(pin.angularMass, e);
            if (dot(candidate, candidate) > m * m) setLength(candidate, m);
            applyAngularPair(pin, (candidate - pin.motorAccumulator) * scale);
            pin.motorAccumulator = candidate;
        }

        if (pointRows) {
            vec3 e = relativeVelocity(pin, pin.worldAnchor) * scale;
            vec3 J = mul(pin.pointMass, e);
            applyPair(pin, pin.worldAnchor, J);
            pin.linearAccumulator += J;
        }
    }
    return converged;
}

void solveLimitRows(ASOLVERCONTEXT& context)
{
    for (ALIMITROW& row : context.limitRows) {
        APHYSJOINT& pin = *row.pin;
        float s = dot(pin.objs[0]->angularVelocity - pin.objs[1]->angularVelocity, row.axis) / row.divisor;
        float acc = *row.accumulator;
        float next = acc + s;
        float lambda = (next > 0.0f ? next : 0.0f) - acc;
        *row.accumulator = acc + lambda;
        applyAngularPair(pin, row.axis * -lambda);
    }
}

void correctPins(APHYSSCENE& world, ASOLVERCONTEXT&, uint32_t island)
{
    const float k = pinCorrection(world.settings);
    for (APHYSJOINT* pp : world.islandJoints[island]) {
        APHYSJOINT& pin = *pp;
        if ((pin.flags & APHYSJOINT::Removed) || pin.inactive || (pin.flags & APHYSJOINT::Spring)) continue;
        APHYSOBJ& o0 = *pin.objs[0];
        APHYSOBJ& o1 = *pin.objs[1];
        const bool slider = (pin.flags & APHYSJOINT::Slider) != 0;
        if (pin.flags & APHYSJOINT::Hinge) {
            float lever = pin.worldAxis.len();
            vec3 b0 = o0.trans.apply(pin.localAnchor[0] + pin.localAxis[0] * lever);
            vec3 b1 = o1.trans.apply(pin.localAnchor[1] + pin.localAxis[1] * lever);
            vec3 B = pin.worldAnchor + pin.worldAxis;
            applyPair(pin, B, mul(pin.hingePointMass, b1 - b0) * k);
        }
        if (!slider) {
            applyPair(pin, pin.worldAnchor, pin.correction);
        } else {
            // Turns the second body's frame back toward the first's.
            vec3 r = pinRelativeRotation(pin);
            if (!(r == vec3())) {
                vec3 L = mul(invert(inverseInertiaSum(pin)), r) * 0.03f;
                applyAngularPair(pin, L);
            }
        }
    }
}

void correctLimitRows(APHYSSCENE& world, ASOLVERCONTEXT& context)
{
    const float k = limitCorrection(world.settings);
    for (ALIMITROW& row : context.limitRows) {
        float lambda = row.excess * k / row.divisor;
        applyAngularPair(*row.pin, row.axis * -lambda);
    }
}
