/*
 * Moves two cameras by one step per call: one that trails a vehicle body on a spring, and one
 * flown with keys. The follow camera's update runs pass once or many times; a pass turns
 * followFrame towards the body, folds the channel bytes into damped yaw, pitch and distance rates,
 * moves the spring point and builds camera from all of them. These values carry over from pass to
 * pass in the record, so the result depends on the number of calls. The fly camera adds key input
 * to its velocities, moves basis by them and then damps them. Readers get a finished frame through
 * published.
 */
#include "vehicles/carcamera.h"

#include "core/maths.h"
#include "platform/input.h"
#include "vehicles/rotation.h"
#include "vehicles/vehmath.h"

#include <cstring>

int32_t ed_editorMode = 0;
uint8_t ed_keyboardCaptured = 0;

// The order is fixed, since FlyCamera::update reads entries by index: 0 to 5 turn about x, y and
// z, 6 to 11 move along x, z and y.
const FlyCameraKeys g_flyCameraKeys[12] = {
    {72, 0}, {80, 0}, {75, 0}, {77, 0}, {71, 0}, {73, 0},
    {30, 0}, {32, 0}, {17, 0}, {31, 0}, {28, 16}, {82, 18},
};

namespace {

using veh::absf;
using veh::clampf;
using veh::sqrtf32;

}  // namespace

// ---------------------------------------------------------------- follow camera

CarCamera::CarCamera() { reset(-0.5f); }

void CarCamera::reset(float angleZ)
{
    // This wipes the member initialisers too, so a field whose start value is not zero must be set
    // again below.
    std::memset((void*)this, 0, sizeof *this);
    activeIndex = 0;
    count = 5;
    yaw = angleZ;
    pitch = 0.2f;
    viewParameter = 0.1f;
    camera = Transform();
    published = Transform();
    followFrame = Transform();
    bodyA = Transform();
    bodyB = Transform();
    for (CameraSlot& s : slots) s.frame = Transform();
    wheeled = 1;
}

void CarCamera::update(const Transform& a, const Transform& b, const int8_t* channels)
{
    // The slow 1% filters need many passes to settle: after 256 of them 0.99^256, about 8% of the
    // starting error, is left, and three such updates bring it below 0.1%.
    int passes = settleCount < 3 ? 256 : 1;
    for (int i = 0; i < passes; ++i) {
        pass(b, channels);
        bodyA = a;
        bodyB = b;
    }
    published = camera;
    settleCount += 1;
}

void CarCamera::pass(const Transform& b, const int8_t* channels)
{
    viewParameter = 0.13f;

    // Follow the body's orientation at a bounded rate.
    vec3 r = rotationBetween(followFrame, b);
    Transform F;
    // 0.0004 is 0.02 squared: a larger turn is cut to 0.02 per pass, a smaller one takes the
    // body's axes directly, which also drops rounding built up by the turning.
    if (dot(r, r) >= 0.0004f) {
        setLength(r, 0.02f);
        F.x = followFrame.x;
        F.y = followFrame.y;
        F.z = followFrame.z;
        rotateByRotationVector(F.x, r);
        rotateByRotationVector(F.y, r);
        rotateByRotationVector(F.z, r);
    } else {
        F.x = b.x;
        F.y = b.y;
        F.z = b.z;
    }
    F.pos = b.pos;

    // Motion of the body since the last pass.
    vec3 d = wheeled ? b.pos - followFrame.pos : vec3();
    // Within one update only the first pass sees d non-zero, because followFrame.pos equals b.pos
    // afterwards.
    smoothedVelocity += (d - smoothedVelocity) * 0.01f;
    pitchReference += clampf((F.z.y - pitchReference) * 0.02f, -0.02f, 0.02f);

    // Channel inputs, bytes 0..127.
    if (activeIndex == 0 && channels) {
        float c17 = channels[17], c18 = channels[18], c19 = channels[19];
        float c20 = channels[20], c21 = channels[21], c22 = channels[22];
        yawRate += (c18 - c17) * 0.0003f / 127.0f;
        pitchRate += (c20 - c19) / 6000.0f / 127.0f;
        distanceRate += (c21 - c22) * 0.003f / 127.0f;
    }
    // With a steady input a the rate settles at 0.96a / 0.04 = 24a, so a yaw channel held at 127
    // gives 24 * 0.0003 = 0.0072 per pass.
    yawRate *= 0.96f;
    pitchRate *= 0.96f;
    distanceRate *= 0.96f;
    yaw += yawRate;
    pitch += pitchRate;
    distance += distanceRate;

    float p = pitch;
    // The body's slope counts fully when looking along it (yaw 0), not at all from the side, and
    // with opposite sign from the front.
    if (wheeled) p = pitch + 0.7f * seriesAsin(seriesCos(yaw) * pitchReference);
    float cd = seriesCos(driftAngle), sd = seriesSin(driftAngle);
    float cp = seriesCos(p), sp = seriesSin(p);
    vec3 axis0(cd, 0.0f, sd);
    vec3 axis1(sd * sp, cp, -cd * sp);
    vec3 axis2(-sd * cp, sp, cd * cp);

    // Travel terms.
    const vec3& a0 = F.x;
    const vec3& a1 = F.y;
    const vec3& a2 = F.z;
    const vec3& v = smoothedVelocity;
    float s = dot(v, a2);
    float q = 60.0f * dot(v, a0);
    forwardBlend += ((s > 0.0f ? 1.0f : 0.0f) - forwardBlend) * 0.01f;
    float bl = forwardBlend;
    float u = 60.0f * s + absf(q);
    float w = bl * absf(q);
    float wu = w * w + u * u;
    float wuLen = sqrtf32(wu);
    if (wuLen > 1.0f) {
        w = w / wuLen;
        u = u / wuLen;
    }
    // Backwards motion would otherwise count double: u = -0.6 and w = 0 become w = 0.6, so w + 2u
    // is -0.6 instead of -1.2.
    if (u < 0.0f || w < -u) w = -u;
    float k = clampf(distance / 12.0f, 0.0f, 1.0f);
    float reach = (w + 2.0f * u) * k + lookOffset;
    vec3 m = v * 66.66667f;
    // At bl = 0 this mirrors the part along a2, so reversing still yields a forward heading; at bl
    // = 1 it changes nothing.
    m -= a2 * (2.0f * (1.0f - bl) * dot(m, a2));
    // Kept below 1 so that adding m to the unit axis a2 cannot cancel it before normalized.
    if (dot(m, m) > 0.81f) setLength(m, 0.9f);
    m.y *= bl;
    vec3 h;
    if (wheeled) {
        h = normalized(vec3(a2.x + bl * m.x, a2.y + m.y, a2.z + bl * m.z));
    } else {
        vec3 n = normalized(vec3(-a0.z, 0.0f, a0.x));
        h = normalized(vec3(n.x + bl * m.x, m.y, n.z + bl * m.z));
    }

    // Drift of the rig's heading towards the travel direction.
    float step = clampf(-0.25f * (sd * h.z + cd * h.x), -0.008f, 0.008f);
    // The step vanishes once the heading h has no part along axis0. The axes above still use the
    // angle from before this step.
    driftAngle += step;

    // The spring that carries the rig.
    vec3 T = F.pos + a2 * reach + a1 * lookHeight +
             (vec3(seriesCos(driftAngle), 0.0f, seriesSin(driftAngle)) * (bl * -100.5f * step) + v * (8.0f * bl)) * k;
    // Adding d lets the spring keep pace with steady motion; without it the rig would trail by d /
    // 0.04, which is 25 passes of travel.
    springVelocity += (((T - springPosition) * 0.04f + d) - springVelocity) * 0.06f;
    springPosition += springVelocity;

    float cy = seriesCos(yaw), sy = seriesSin(yaw);
    const vec3 up(0.0f, 1.0f, 0.0f);
    rotateAboutAxis(axis0, up, cy, sy);
    rotateAboutAxis(axis1, up, cy, sy);
    rotateAboutAxis(axis2, up, cy, sy);
    camera.x = axis0;
    camera.y = axis1;
    camera.z = axis2;
    camera.pos = springPosition - axis2 * distance;
    slots[0].frame = camera;
    slots[0].nearValue = 0.85f;
    slots[0].farValue = 0.12f + 0.001f * absf(distance);

    // Stored last, because the turn and d above are measured against the previous frame.
    followFrame = F;
}

// ---------------------------------------------------------------- fly camera

FlyCamera::FlyCamera(const vec3& position) { basis.pos = position; published = basis; }

void FlyCamera::update(float dt)
{
    // Captured keys stop only new input; the velocities below still act and fade out.
    if (!ed_keyboardCaptured) {
        auto held = [](const FlyCameraKeys& k) {
            return (k.first != 0 && g_keyDown[k.first]) || (k.second != 0 && g_keyDown[k.second]);
        };
        float speed = moveSpeed;
        if (ed_editorMode == 1) speed *= 16.0f;
        if (g_keyDown[29]) speed *= 12.0f;
        float turn = dt * turnRate;
        if (held(g_flyCameraKeys[0])) angularVelocity.x += turn;
        if (held(g_flyCameraKeys[1])) angularVelocity.x -= turn;
        if (held(g_flyCameraKeys[2])) angularVelocity.y -= turn;
        if (held(g_flyCameraKeys[3])) angularVelocity.y += turn;
        if (held(g_flyCameraKeys[4])) angularVelocity.z += 2.0f * dt * turnRate;
        if (held(g_flyCameraKeys[5])) angularVelocity.z -= 2.0f * dt * turnRate;
        float move = dt * speed;
        if (held(g_flyCameraKeys[6])) velocity -= basis.x * move;
        if (held(g_flyCameraKeys[7])) velocity += basis.x * move;
        if (held(g_flyCameraKeys[8])) velocity += basis.z * move;
        if (held(g_flyCameraKeys[9])) velocity -= basis.z * move;
        if (held(g_flyCameraKeys[10])) velocity += basis.y * move;
        if (held(g_flyCameraKeys[11])) velocity -= basis.y * move;
    }

    angularVelocity.z -= dot(basis.x, upReference) * dt * rollReturn;
    basis.pos += velocity * dt;

    // Turn in the camera's own frame: the rotation acts on the basis columns.
    vec3 turn = angularVelocity * dt;
    // These are the world axes as seen from the camera, so turning them applies the spin about the
    // camera's own axes.
    vec3 col[3] = {vec3(basis.x.x, basis.y.x, basis.z.x), vec3(basis.x.y, basis.y.y, basis.z.y),
                   vec3(basis.x.z, basis.y.z, basis.z.z)};
    for (vec3& c : col) rotateByRotationVector(c, turn);
    vec3 x(col[0].x, col[1].x, col[2].x);
    vec3 y(col[0].y, col[1].y, col[2].y);
    vec3 z(col[0].z, col[1].z, col[2].z);
    // x keeps its direction and z and y are rebuilt from it, so rounding cannot skew the basis.
    // For a mirrored basis z keeps its side and y flips, which leaves it right-handed.
    float det = dot(cross(x, y), z);
    normalize(x);
    vec3 nz = normalized(cross(x, y));
    if (det < 0.0f) nz = -nz;
    basis.x = x;
    basis.z = nz;
    basis.y = cross(nz, x);

    published = basis;

    // This is linearDamping to the power dt, the share left after dt, so two half steps damp like
    // one whole step. The damping values must be above 0 for the logarithm.
    float lin = seriesExp(seriesLog(linearDamping) * dt);
    float ang = seriesExp(seriesLog(angularDamping) * dt);
    velocity *= lin;
    angularVelocity *= ang;
    angularVelocity.z *= seriesExp(8.0f * seriesLog(angularDamping) * dt);
}
