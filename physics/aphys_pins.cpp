// Pins: the per-step set-up of ball joints, hinges, sliders and springs, the
// pin pass of every solver iteration, the angular limit rows, the position
// correction after the iterations, and the pin queries of the figures.
//
// Every row below acts on the velocity of the second object relative to the
// first at a point; an impulse J that corrects it goes + to the first object
// and - to the second.
#include "physics/aphys.h"

#include "core/maths.h"
#include "physics/asolver_lanes.h"
#include "physics/asolver_maths.h"

#include <cstdint>
#include <cstring>

using solver::add;
using solver::invert;
using solver::lanes::f4;

namespace {

typedef int32_t laneMask4 __attribute__((vector_size(16)));

// A body's world inverse inertia by its columns (fourth lanes spare), for
// mulColumns: its rows read as three loads and turned.
struct InertiaColumns {
    f4 x, y, z;
};

[[gnu::always_inline]] inline InertiaColumns inertiaColumns(const APHYSOBJ& o)
{
    InertiaColumns c;
    solver::lanes::columnsOf(o.worldInvInertia, c.x, c.y, c.z);
    return c;
}

[[gnu::always_inline]] inline f4 mul(const InertiaColumns& m, f4 v) { return solver::lanes::mulColumns(m.x, m.y, m.z, v); }

}  // namespace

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

// invert(add(pointResponse(p) of both bodies)).
mat3 pointMassAt(const APHYSJOINT& pin, const vec3& p)
{
    f4 r0[3], r1[3];
    const f4 at = solver::lanes::lanesOf(p);
    solver::lanes::pointResponseRows(*pin.objs[0], at, r0);
    solver::lanes::pointResponseRows(*pin.objs[1], at, r1);
    mat3 K;
    solver::lanes::store3(K.x, r0[0] + r1[0]);
    solver::lanes::store3(K.y, r0[1] + r1[1]);
    solver::lanes::store3(K.z, r0[2] + r1[2]);
    return invert(K);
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

// The first row at each row's point: rows at one point share their arms and
// so every body's velocity change there.
constexpr int kSliderFirstAtPoint[5] = {0, 0, 2, 2, 4};

// Entry (i, j): the summed velocity change along row i at row i's point for a
// unit impulse of row j. Each body's response to row j is a linear part and
// a spin, the same for every i; they are worked out once per row, and the
// velocity change once per point.
void buildRowMatrix(const APHYSJOINT& pin, const Rows5& rows, const int firstAtPoint[5], float m[25])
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
    vec3 change[5][5];  // [i][j]: filled for the first row i at each point
    for (int i = 0; i < 5; ++i) {
        if (firstAtPoint[i] != i) continue;
        for (int j = 0; j < 5; ++j) change[i][j] = response(0, i, j) + response(1, i, j);
    }
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) m[i * 5 + j] = dot(change[firstAtPoint[i]][j], rows.dir[i]);
    invert5x5(m);
}

// buildRowMatrix for a hinge's rows (the world axes at the anchor, then the
// two directions across the axis at the point on it), worked in lanes; then
// the lanes that solveFiveRowHinge reads in every iteration.
void buildHingeRows(APHYSJOINT& pin, const Rows5& rows)
{
        using solver::lanes::splat;
    for (int i = 0; i < 4; ++i) {
        pin.hingeRowAxes[0][i] = rows.dir[i].x;
        pin.hingeRowAxes[1][i] = rows.dir[i].y;
        pin.hingeRowAxes[2][i] = rows.dir[i].z;
    }
    f4 dir[5];
    for (int j = 0; j < 5; ++j) dir[j] = solver::lanes::lanesOf(rows.dir[j]);
    const f4 point[2] = {solver::lanes::lanesOf(rows.point[0]), solver::lanes::lanesOf(rows.point[3])};
    // [k][g][j]: body k's velocity change at point g (anchor, on the axis)
    // for a unit impulse of row j; none for a static body.
    f4 response[2][2][5];
    for (int k = 0; k < 2; ++k) {
        const APHYSOBJ& o = *pin.objs[k];
        if (o.state == APHYSOBJ::Static) {
            for (int j = 0; j < 5; ++j) response[k][0][j] = response[k][1][j] = splat(0.0f);
            continue;
        }
        const f4 pos = solver::lanes::load3(o.trans.pos);
        const f4 arm[2] = {point[0] - pos, point[1] - pos};
        const f4 invMass = splat(o.invMass);
        const float s = o.scalarInvInertia;
        const InertiaColumns inertia = inertiaColumns(o);
        for (int j = 0; j < 5; ++j) {
            f4 t = solver::lanes::cross4(dir[j], arm[j < 3 ? 0 : 1]);
            f4 spin = s != 0.0f ? t * splat(s) : mul(inertia, t);
            f4 linear = dir[j] * invMass;
            for (int g = 0; g < 2; ++g) response[k][g][j] = linear + solver::lanes::cross4(arm[g], spin);
        }
    }
    // Entry (i, j) = dot(change at row i's point, row i's direction): rows
    // 0..3 in the lanes of one dot product, row 4 on its own.
    float* m = pin.rowMatrix;
    const f4 AX = solver::lanes::load4(pin.hingeRowAxes[0]);
    const f4 AY = solver::lanes::load4(pin.hingeRowAxes[1]);
    const f4 AZ = solver::lanes::load4(pin.hingeRowAxes[2]);
    for (int j = 0; j < 5; ++j) {
        f4 atAnchor = response[0][0][j] + response[1][0][j];
        f4 onAxis = response[0][1][j] + response[1][1][j];
        f4 X = __builtin_shufflevector(atAnchor, onAxis, 0, 0, 0, 4);
        f4 Y = __builtin_shufflevector(atAnchor, onAxis, 1, 1, 1, 5);
        f4 Z = __builtin_shufflevector(atAnchor, onAxis, 2, 2, 2, 6);
        f4 E = (X * AX + Y * AY) + Z * AZ;
        f4 P = onAxis * dir[4];
        for (int i = 0; i < 4; ++i) m[i * 5 + j] = E[i];
        m[20 + j] = (P[0] + P[1]) + P[2];
    }
    invert5x5(m);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 4; ++i) pin.hingeRowColumns[j][i] = m[i * 5 + j];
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

// The errors and impulses of one pass over a five-row hinge's rows of the
// step's set-up (the first three along the world axes at the anchor, the last
// two across the axis at the point on it), worked in lanes: the errors (the
// second body's velocity relative to the first at each row's point, along
// its direction), then impulses = rowMatrix x errors.
struct FiveRowPass {
    float lambda[5];
    f4 dir[5];
    f4 linear;  // lambda 0..2 in lanes
    float ee;   // the errors' squared sum
};

[[gnu::always_inline]] inline FiveRowPass fiveRowImpulses(const APHYSJOINT& pin, const f4 arm[2][2], const f4 v[2],
                                                          const f4 w[2])
{
    using solver::lanes::load4;
    using solver::lanes::splat;
    // The relative velocities at the two points, then the five errors: rows
    // 0..3 in the lanes of one dot product, row 4 on its own.
    f4 atAnchor = (v[1] + solver::lanes::cross4(arm[1][0], w[1])) - (v[0] + solver::lanes::cross4(arm[0][0], w[0]));
    f4 onAxis = (v[1] + solver::lanes::cross4(arm[1][1], w[1])) - (v[0] + solver::lanes::cross4(arm[0][1], w[0]));
    const f4 d3 = solver::lanes::load3(pin.hingeRowDirs[0]);
    const f4 d4 = solver::lanes::load3(pin.hingeRowDirs[1]);
    f4 X = __builtin_shufflevector(atAnchor, onAxis, 0, 0, 0, 4);
    f4 Y = __builtin_shufflevector(atAnchor, onAxis, 1, 1, 1, 5);
    f4 Z = __builtin_shufflevector(atAnchor, onAxis, 2, 2, 2, 6);
    f4 E = (X * load4(pin.hingeRowAxes[0]) + Y * load4(pin.hingeRowAxes[1])) + Z * load4(pin.hingeRowAxes[2]);
    f4 P = onAxis * d4;
    const float e[5] = {E[0], E[1], E[2], E[3], (P[0] + P[1]) + P[2]};
    FiveRowPass pass;
    pass.ee = 0.0f;
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) pass.ee = pass.ee + e[j] * e[j];

    // lambda = rowMatrix x errors: rows 0..3 in lanes, column by column.
    f4 L = splat(0.0f);
    float lambda4 = 0.0f;
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        L = L + load4(pin.hingeRowColumns[j]) * splat(e[j]);
        lambda4 = lambda4 + pin.rowMatrix[20 + j] * e[j];
    }
    for (int j = 0; j < 4; ++j) pass.lambda[j] = L[j];
    pass.lambda[4] = lambda4;
    pass.linear = L;
    pass.dir[0] = f4{1.0f, 0.0f, 0.0f, 0.0f};
    pass.dir[1] = f4{0.0f, 1.0f, 0.0f, 0.0f};
    pass.dir[2] = f4{0.0f, 0.0f, 1.0f, 0.0f};
    pass.dir[3] = d3;
    pass.dir[4] = d4;
    return pass;
}

// The pass's impulses to the accumulators; true when the errors' squared sum
// is within `limit`.
[[gnu::always_inline]] inline bool finishFiveRowPass(APHYSJOINT& pin, const FiveRowPass& pass, float limit)
{
    using solver::lanes::splat;
    solver::lanes::store3(pin.linearAccumulator, solver::lanes::load3(pin.linearAccumulator) + pass.linear);
    f4 across = pass.dir[3] * splat(pass.lambda[3]) + pass.dir[4] * splat(pass.lambda[4]);
    solver::lanes::store3(pin.hingeAccumulator, solver::lanes::load3(pin.hingeAccumulator) + across);
    return !(pass.ee > limit);
}

// One pass over a five-row hinge, its bodies read from their fields: the
// impulses applied one row after the other as applyRows applies them.
bool solveFiveRowHinge(APHYSJOINT& pin, float limit)
{
    using solver::lanes::splat;
    APHYSOBJ& o0 = *pin.objs[0];
    APHYSOBJ& o1 = *pin.objs[1];
    const f4 anchor = solver::lanes::load3(pin.worldAnchor);
    const f4 onAxisPoint = anchor + solver::lanes::load3(pin.worldAxis);
    const f4 p0 = solver::lanes::load3(o0.trans.pos), p1 = solver::lanes::load3(o1.trans.pos);
    const f4 arm[2][2] = {{anchor - p0, onAxisPoint - p0}, {anchor - p1, onAxisPoint - p1}};
    f4 v[2] = {solver::lanes::loadStored(o0.velocity), solver::lanes::loadStored(o1.velocity)};
    f4 w[2] = {solver::lanes::loadStored(o0.angularVelocity), solver::lanes::loadStored(o1.angularVelocity)};
    const FiveRowPass pass = fiveRowImpulses(pin, arm, v, w);

    // The impulses, + to the first body and - to the second, row by row as
    // addImpulseAtArm gives them.
    auto applyTo = [&](APHYSOBJ& o, f4& v, f4& w, const f4 bodyArm[2], bool negated)
                       __attribute__((always_inline)) {
        if (o.state == APHYSOBJ::Static) return;
        const f4 invMass = splat(o.invMass);
        const float s = o.scalarInvInertia;
        if (s != 0.0f) {
#pragma GCC unroll 5
            for (int i = 0; i < 5; ++i) {
                f4 J = pass.dir[i] * splat(pass.lambda[i]);
                if (negated) J = -J;
                v = v + J * invMass;
                w = w + solver::lanes::cross4(J, bodyArm[i < 3 ? 0 : 1]) * splat(s);
            }
        } else {
            const InertiaColumns inertia = inertiaColumns(o);
#pragma GCC unroll 5
            for (int i = 0; i < 5; ++i) {
                f4 J = pass.dir[i] * splat(pass.lambda[i]);
                if (negated) J = -J;
                v = v + J * invMass;
                w = w + mul(inertia, solver::lanes::cross4(J, bodyArm[i < 3 ? 0 : 1]));
            }
        }
        solver::lanes::store3(o.velocity, v);
        solver::lanes::store3(o.angularVelocity, w);
    };
    applyTo(o0, v[0], w[0], arm[0], false);
    applyTo(o1, v[1], w[1], arm[1], true);
    return finishFiveRowPass(pin, pass, limit);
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
// first object's axes turned by `firstTurn` (none when `turnsFirst` is
// false: a zero rotation vector never turns the axes).
vec3 relativeRotation(const APHYSJOINT& pin, const vec3& firstTurn, bool turnsFirst)
{
    Transform f1 = pin.objs[1]->trans;
    Transform f0 = pin.objs[0]->trans;
    turnFrame(f1, f0.rotate(pin.restRotation[0]));
    if (turnsFirst) turnFrame(f0, firstTurn);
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

vec3 pinRelativeRotation(const APHYSJOINT& pin) { return relativeRotation(pin, vec3(), false); }

vec3 pinDriveRotation(const APHYSJOINT& pin) { return relativeRotation(pin, pin.restRotation[1], true); }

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
        // Gauss-Jordan in place, row k taking its own update at j == k. Each row
    // is held as its first four entries in lanes and its fifth apart; the
    // loops are unrolled in full so that every index is a constant. The lanes
    // of a left of the pivot column take updates that the entry-by-entry
    // elimination skips: those entries are never read again. The lanes of
    // inv right of the pivot column keep their values.
    f4 aLow[5], invLow[5];
    float aLast[5], invLast[5];
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        aLow[j] = solver::lanes::load4(a + j * 5);
        aLast[j] = a[j * 5 + 4];
        invLow[j] = f4{j == 0 ? 1.0f : 0.0f, j == 1 ? 1.0f : 0.0f, j == 2 ? 1.0f : 0.0f, j == 3 ? 1.0f : 0.0f};
        invLast[j] = j == 4 ? 1.0f : 0.0f;
    }
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        float pivot = k < 4 ? aLow[k][k] : aLast[k];
        if (pivot == 0.0f || !(pivot == pivot)) {
            for (int i = 0; i < 25; ++i) a[i] = 0.0f;
            return;
        }
        const laneMask4 kept{0, k >= 1 ? 0 : -1, k >= 2 ? 0 : -1, k >= 3 ? 0 : -1};  // inv's lanes right of k
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j) {
            const float akk = k < 4 ? aLow[k][k] : aLast[k];
            const float ajk = k < 4 ? aLow[j][k] : aLast[j];
            const float f = j != k ? ajk / akk : 1.0f - 1.0f / akk;
            const f4 F = solver::lanes::splat(f);
            aLow[j] = aLow[j] - F * aLow[k];
            aLast[j] = aLast[j] - f * aLast[k];
            const f4 next = invLow[j] - F * invLow[k];
            invLow[j] = (f4)(((laneMask4)next & ~kept) | ((laneMask4)invLow[j] & kept));
            if (k == 4) invLast[j] = invLast[j] - f * invLast[k];
        }
    }
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j) {
        for (int c = 0; c < 4; ++c) a[j * 5 + c] = invLow[j][c];
        a[j * 5 + 4] = invLast[j];
    }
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
        buildRowMatrix(pin, rows, kSliderFirstAtPoint, pin.rowMatrix);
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
            buildHingeRows(pin, rows);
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

namespace {

// One pass over a pin's rows read from its fields: sliders and three-row
// hinges. False when it cannot tell that the pin has settled.
bool solvePinFromFields(APHYSJOINT& pin, float scale, float limit, bool threeRows)
{
    bool converged = true;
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
    } else if (hinge && threeRows) {
        vec3 B = pin.worldAnchor + pin.worldAxis;
        vec3 J = mul(pin.hingePointMass, relativeVelocity(pin, B));
        applyPair(pin, B, J);
        pin.hingeAccumulator += J;
        converged = false;
    } else if (hinge) {
        if (!solveFiveRowHinge(pin, limit)) converged = false;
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
    return converged;
}

void storeLanes(float out[4], f4 v)
{
    v[3] = 0.0f;
    std::memcpy(out, &v, sizeof v);
}

void storeColumns(float out[3][4], const mat3& m)
{
    storeLanes(out[0], f4{m.x.x, m.y.x, m.z.x, 0.0f});
    storeLanes(out[1], f4{m.x.y, m.y.y, m.z.y, 0.0f});
    storeLanes(out[2], f4{m.x.z, m.y.z, m.z.z, 0.0f});
}

[[gnu::always_inline]] inline f4 mulColumns(const float c[3][4], f4 v)
{
    return solver::lanes::mulColumns(solver::lanes::load4(c[0]), solver::lanes::load4(c[1]),
                                     solver::lanes::load4(c[2]), v);
}

// An impulse J at the arm to body k of the row, as applyImpulseAtArm gives it.
// `scalarPair`: the row's bodies both move and turn by a scalar inverse
// inertia (a figure's parts), and the responses need not be looked up.
template <bool scalarPair>
[[gnu::always_inline]] inline void impulseAtArm(const APINROW& row, int k, f4& v, f4& w, f4 arm, f4 J)
{
    const uint8_t response = scalarPair ? (uint8_t)APINROW::ScalarResponse : row.impulseResponse[k];
    if (response == APINROW::NoResponse) return;
    v = v + J * solver::lanes::splat(row.invMass[k]);
    const f4 t = solver::lanes::cross4(J, arm);
    if (response == APINROW::ScalarResponse)
        w = w + t * solver::lanes::splat(row.scalarInvInertia[k]);
    else
        w = w + mulColumns(row.invInertia[k], t);
}

// An angular impulse L to body k of the row, as applyAngularImpulse gives it.
template <bool scalarPair>
[[gnu::always_inline]] inline void angularImpulse(const APINROW& row, int k, f4& w, f4 L)
{
    const uint8_t response = scalarPair ? (uint8_t)APINROW::ScalarResponse : row.angularResponse[k];
    if (response == APINROW::ScalarResponse)
        w = w + L * solver::lanes::splat(row.scalarInvInertia[k]);
    else if (response == APINROW::TensorResponse)
        w = w + mulColumns(row.invInertia[k], L);
}

// solveFiveRowHinge on the row, the velocities held in v and w.
template <bool scalarPair>
[[gnu::always_inline]] inline bool fiveRowHingePass(const APINROW& row, APHYSJOINT& pin, f4 v[2], f4 w[2], float limit)
{
    using solver::lanes::load4;
    using solver::lanes::splat;
    const f4 arm[2][2] = {{load4(row.arm[0][0]), load4(row.arm[0][1])}, {load4(row.arm[1][0]), load4(row.arm[1][1])}};
    const FiveRowPass pass = fiveRowImpulses(pin, arm, v, w);
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        const uint8_t response = scalarPair ? (uint8_t)APINROW::ScalarResponse : row.impulseResponse[k];
        if (response == APINROW::NoResponse) continue;
        const f4 invMass = splat(row.invMass[k]);
        if (response == APINROW::ScalarResponse) {
            const f4 s = splat(row.scalarInvInertia[k]);
#pragma GCC unroll 5
            for (int i = 0; i < 5; ++i) {
                f4 J = pass.dir[i] * splat(pass.lambda[i]);
                if (k == 1) J = -J;
                v[k] = v[k] + J * invMass;
                w[k] = w[k] + solver::lanes::cross4(J, arm[k][i < 3 ? 0 : 1]) * s;
            }
        } else {
            const f4 c0 = load4(row.invInertia[k][0]), c1 = load4(row.invInertia[k][1]), c2 = load4(row.invInertia[k][2]);
#pragma GCC unroll 5
            for (int i = 0; i < 5; ++i) {
                f4 J = pass.dir[i] * splat(pass.lambda[i]);
                if (k == 1) J = -J;
                v[k] = v[k] + J * invMass;
                w[k] = w[k] + solver::lanes::mulColumns(c0, c1, c2, solver::lanes::cross4(J, arm[k][i < 3 ? 0 : 1]));
            }
        }
    }
    return finishFiveRowPass(pin, pass, limit);
}

}  // namespace

void gatherPinRows(APHYSSCENE& world, uint32_t island)
{
    using solver::lanes::load3;
    const bool threeRows = threeRowHinges(world.settings);
    const IslandRun<APHYSJOINT*>& joints = world.islandJoints[island];
    arcvector<APINROW>& rows = world.islandPinRows[island];
    // The rows are written in place over the last step's, each with every
    // field its kind reads.
    if (rows.capacity() < joints.size()) rows.reserve((size_t)joints.size() * sizeof(APINROW));
    APINROW* next = rows.begin();
    // The second body of the last row solved in lanes, when its velocities
    // are this island's alone (not a static body's, which other islands read).
    const APHYSOBJ* carriedBody = nullptr;
    APINROW* carryingRow = nullptr;  // the row that left it
    for (APHYSJOINT* pp : joints) {
        APHYSJOINT& pin = *pp;
        if ((pin.flags & APHYSJOINT::Removed) || pin.inactive || (pin.flags & APHYSJOINT::Spring)) continue;
        APINROW& row = *next++;
        row.pin = &pin;
        row.objs[0] = pin.objs[0];
        row.objs[1] = pin.objs[1];
        const bool hinge = (pin.flags & APHYSJOINT::Hinge) != 0;
        const bool slider = (pin.flags & APHYSJOINT::Slider) != 0;
        // The rows hold the two bodies' velocities apart: a pin on one body
        // takes the fields' way.
        if (slider || (hinge && threeRows) || pin.objs[0] == pin.objs[1]) {
            row.kind = APINROW::Other;
            carriedBody = nullptr;
            carryingRow = nullptr;
            continue;
        }
        row.kind = hinge ? APINROW::FiveRowHinge : APINROW::Point;
        const bool motor = pin.maxMotorImpulse != 0.0f;
        const f4 anchor = load3(pin.worldAnchor);
        const f4 onAxisPoint = anchor + load3(pin.worldAxis);
        for (int k = 0; k < 2; ++k) {
            const APHYSOBJ& o = *pin.objs[k];
            const f4 pos = load3(o.trans.pos);
            storeLanes(row.arm[k][0], anchor - pos);
            if (hinge) storeLanes(row.arm[k][1], onAxisPoint - pos);
            storeColumns(row.invInertia[k], o.worldInvInertia);
            row.invMass[k] = o.invMass;
            row.scalarInvInertia[k] = o.scalarInvInertia;
            const bool isStatic = o.state == APHYSOBJ::Static;
            row.impulseResponse[k] = isStatic                      ? APINROW::NoResponse
                                     : o.scalarInvInertia != 0.0f ? APINROW::ScalarResponse
                                                                  : APINROW::TensorResponse;
            row.angularResponse[k] = isStatic                   ? APINROW::NoResponse
                                     : o.scalarInertia != 0.0f ? APINROW::ScalarResponse
                                                               : APINROW::TensorResponse;
            row.storesVelocity[k] = row.impulseResponse[k] != APINROW::NoResponse;
            row.storesSpin[k] = row.storesVelocity[k] || (motor && row.angularResponse[k] != APINROW::NoResponse);
        }
        row.scalarPair = row.impulseResponse[0] == APINROW::ScalarResponse &&
                         row.impulseResponse[1] == APINROW::ScalarResponse &&
                         row.angularResponse[0] == APINROW::ScalarResponse &&
                         row.angularResponse[1] == APINROW::ScalarResponse;
        row.carried[0] = carriedBody != nullptr && pin.objs[0] == carriedBody;
        row.carried[1] = carriedBody != nullptr && pin.objs[1] == carriedBody;
        // A carried body moves, so this row stores it: the last row need not.
        if (carryingRow) carryingRow->passesOn = row.carried[0] || row.carried[1];
        row.passesOn = 0;
        carriedBody = row.storesVelocity[1] && row.storesSpin[1] ? pin.objs[1] : nullptr;
        carryingRow = carriedBody ? &row : nullptr;
        storeColumns(row.pointMass, pin.pointMass);
        storeColumns(row.angularMass, pin.angularMass);
        storeLanes(row.targetSpin, solver::lanes::lanesOf(pin.targetSpin));
        row.maxMotorImpulse = pin.maxMotorImpulse;
    }
    rows._Mylast = next;
    rows.checkEnd();
}

void setupPins(APHYSSCENE& world, ASOLVERCONTEXT& context, uint32_t island)
{
    for (APHYSJOINT* pin : world.islandJoints[island]) setupPin(world, context, *pin);
    gatherPinRows(world, island);
}

namespace {

// One pass over a row whose bodies' velocities are held in v and w, which
// are stored back at the end; false when it cannot tell that the pin has
// settled. `unitScale`: the scale is 1, whose products are the values
// themselves and are left out.
template <bool scalarPair, bool unitScale>
[[gnu::always_inline]] inline bool solveRowInLanes(const APINROW& row, APHYSJOINT& pin, f4 v[2], f4 w[2], float limit,
                                                   float scale)
{
    using solver::lanes::load4;
    using solver::lanes::loadStored;
    using solver::lanes::splat;
    auto scaled = [scale](f4 x) __attribute__((always_inline)) { return unitScale ? x : x * splat(scale); };
    bool converged = true;
    // The block already holds the anchor.
    if (row.kind == APINROW::FiveRowHinge && !fiveRowHingePass<scalarPair>(row, pin, v, w, limit)) converged = false;

    const float m = row.maxMotorImpulse;
    if (m != 0.0f) {
        const f4 accumulated = loadStored(pin.motorAccumulator);
        const f4 e = (w[1] - w[0]) - load4(row.targetSpin);
        f4 candidate = accumulated + mulColumns(row.angularMass, e);
        const float s = solver::lanes::dot4(candidate, candidate);
        if (s > m * m) {
            // setLength(candidate, m)
            float f = (s < 0.0f || s > 0.0f) ? fastInvSqrt(s) : s;
            f = f * m;
            candidate = candidate * splat(f);
        }
        const f4 L = scaled(candidate - accumulated);
        angularImpulse<scalarPair>(row, 0, w[0], L);
        angularImpulse<scalarPair>(row, 1, w[1], -L);
        solver::lanes::store3(pin.motorAccumulator, candidate);
    }

    if (row.kind == APINROW::Point) {
        const f4 arm0 = load4(row.arm[0][0]), arm1 = load4(row.arm[1][0]);
        const f4 e =
            scaled((v[1] + solver::lanes::cross4(arm1, w[1])) - (v[0] + solver::lanes::cross4(arm0, w[0])));
        const f4 J = mulColumns(row.pointMass, e);
        impulseAtArm<scalarPair>(row, 0, v[0], w[0], arm0, J);
        impulseAtArm<scalarPair>(row, 1, v[1], w[1], arm1, -J);
        solver::lanes::store3(pin.linearAccumulator, loadStored(pin.linearAccumulator) + J);
    }

    APHYSOBJ& o0 = *row.objs[0];
    APHYSOBJ& o1 = *row.objs[1];
    if (scalarPair || row.storesVelocity[0]) solver::lanes::store3(o0.velocity, v[0]);
    if (scalarPair || row.storesSpin[0]) solver::lanes::store3(o0.angularVelocity, w[0]);
    if (!row.passesOn) {
        if (scalarPair || row.storesVelocity[1]) solver::lanes::store3(o1.velocity, v[1]);
        if (scalarPair || row.storesSpin[1]) solver::lanes::store3(o1.angularVelocity, w[1]);
    }
    return converged;
}

// One row of solvePins' pass. lastV and lastW hold the second body's
// velocities as the row before left them: a chain's next row starts from them
// instead of reading back what was just stored. False when the row cannot
// tell that its pin has settled.
template <bool unitScale>
[[gnu::always_inline]] inline bool solvePinRow(const APINROW& row, f4& lastV, f4& lastW, float scale, float limit,
                                               bool threeRows)
{
    using solver::lanes::loadStored;
    APHYSJOINT& pin = *row.pin;
    if (row.kind == APINROW::Other) return solvePinFromFields(pin, scale, limit, threeRows);
    APHYSOBJ& o0 = *row.objs[0];
    APHYSOBJ& o1 = *row.objs[1];
    f4 v[2], w[2];
    if (row.carried[0]) {
        v[0] = lastV;
        w[0] = lastW;
    } else {
        v[0] = loadStored(o0.velocity);
        w[0] = loadStored(o0.angularVelocity);
    }
    if (row.carried[1]) {
        v[1] = lastV;
        w[1] = lastW;
    } else {
        v[1] = loadStored(o1.velocity);
        w[1] = loadStored(o1.angularVelocity);
    }

    const bool settled = row.scalarPair ? solveRowInLanes<true, unitScale>(row, pin, v, w, limit, scale)
                                        : solveRowInLanes<false, unitScale>(row, pin, v, w, limit, scale);
    lastV = v[1];
    lastW = w[1];
    return settled;
}

float pinSettleLimit(const APHYSSCENE& world)
{
    const float g = world.settings.gravity * convergenceFactor(world.settings);
    return g * g;
}

// solvePins' pass.
template <bool unitScale>
[[gnu::always_inline]] inline bool solvePinRows(APHYSSCENE& world, float scale, uint32_t island)
{
    using solver::lanes::splat;
    bool converged = true;
    const float limit = pinSettleLimit(world);
    const bool threeRows = threeRowHinges(world.settings);
    f4 lastV = splat(0.0f), lastW = splat(0.0f);
    for (const APINROW& row : world.islandPinRows[island])
        if (!solvePinRow<unitScale>(row, lastV, lastW, scale, limit, threeRows)) converged = false;
    return converged;
}

}  // namespace

// The pass over the island's pins in every solver iteration, on the rows of
// gatherPinRows: each pin's rows in turn, the two bodies' velocities held in
// lanes from its first row to its last.
bool solvePins(APHYSSCENE& world, float scale, uint32_t island)
{
    if (scale == 1.0f) return solvePinRows<true>(world, scale, island);
    return solvePinRows<false>(world, scale, island);
}

// solvePins of two islands, a row of one then a row of the other: the two
// chains of dependent arithmetic share no body, and the processor works on
// both at once. Each island's rows run in their own order, as solvePins runs
// them.
void solvePinsSideBySide(APHYSSCENE& world, const uint32_t island[2], bool converged[2])
{
    using solver::lanes::splat;
    const float limit = pinSettleLimit(world);
    const bool threeRows = threeRowHinges(world.settings);
    const APINROW* a = world.islandPinRows[island[0]].begin();
    const APINROW* aEnd = world.islandPinRows[island[0]].end();
    const APINROW* b = world.islandPinRows[island[1]].begin();
    const APINROW* bEnd = world.islandPinRows[island[1]].end();
    f4 lastVa = splat(0.0f), lastWa = splat(0.0f), lastVb = splat(0.0f), lastWb = splat(0.0f);
    bool settledA = true, settledB = true;
    for (; a != aEnd && b != bEnd; ++a, ++b) {
        if (!solvePinRow<true>(*a, lastVa, lastWa, 1.0f, limit, threeRows)) settledA = false;
        if (!solvePinRow<true>(*b, lastVb, lastWb, 1.0f, limit, threeRows)) settledB = false;
    }
    for (; a != aEnd; ++a)
        if (!solvePinRow<true>(*a, lastVa, lastWa, 1.0f, limit, threeRows)) settledA = false;
    for (; b != bEnd; ++b)
        if (!solvePinRow<true>(*b, lastVb, lastWb, 1.0f, limit, threeRows)) settledB = false;
    converged[0] = settledA;
    converged[1] = settledB;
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
