/*
 * Turns the matrix between two frames into a quaternion, then into one vector along the axis with
 * the angle in radians as its length. The axes of both frames must be orthogonal and of unit
 * length.
 */
#include "vehicles/rotation.h"

#include "core/maths.h"
#include "vehicles/vehmath.h"

using veh::sqrtf32;

vec3 rotationBetween(const Transform& from, const Transform& to)
{
    // M v = sum_i to_i (from_i . v); m[r][c].
    const vec3 f[3] = {from.x, from.y, from.z};
    const vec3 t[3] = {to.x, to.y, to.z};
    float m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = (t[0][r] * f[0][c] + t[1][r] * f[1][c]) + t[2][r] * f[2][c];
    float trace = (m[0][0] + m[1][1]) + m[2][2];
    float qx, qy, qz, qw;
    // The branch keeps the divisor s away from zero. Half a turn about x has trace -1, where the
    // first formula would divide by zero; the second gives s = 4, qx = 1, qw = 0.
    if (trace > 0.0f) {
        float s = sqrtf32(trace + 1.0f) * 2.0f;
        qw = 0.25f * s;
        qx = (m[2][1] - m[1][2]) / s;
        qy = (m[0][2] - m[2][0]) / s;
        qz = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = sqrtf32(((1.0f + m[0][0]) - m[1][1]) - m[2][2]) * 2.0f;
        qw = (m[2][1] - m[1][2]) / s;
        qx = 0.25f * s;
        qy = (m[0][1] + m[1][0]) / s;
        qz = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = sqrtf32(((1.0f + m[1][1]) - m[0][0]) - m[2][2]) * 2.0f;
        qw = (m[0][2] - m[2][0]) / s;
        qx = (m[0][1] + m[1][0]) / s;
        qy = 0.25f * s;
        qz = (m[1][2] + m[2][1]) / s;
    } else {
        float s = sqrtf32(((1.0f + m[2][2]) - m[0][0]) - m[1][1]) * 2.0f;
        qw = (m[1][0] - m[0][1]) / s;
        qx = (m[0][2] + m[2][0]) / s;
        qy = (m[1][2] + m[2][1]) / s;
        qz = 0.25f * s;
    }
    vec3 v(qx, qy, qz);
    float len = v.len();
    // Equal frames leave no axis to scale.
    if (len == 0.0f) return vec3();
    // A quarter turn about y has len and qw both near 0.707, so the angle is about 1.571.
    float angle = 2.0f * seriesAtan2(len, qw);
    // rotateByRotationVector turns against the right-hand sense.
    setLength(v, -angle);
    return v;
}

