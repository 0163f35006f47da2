/*
 * Out-of-line helpers for the value types in vecmath.h, which share no state. Vectors, tensors and
 * identity5x5's array are changed in place or written to an out parameter, while perpendicular and
 * transformPlane return new values. Sums keep a fixed grouping so that results stay bit for bit
 * the same. reportNotFinite is the slow half of assertFinite, logging the caller's place before it
 * raises the assertion.
 */
#include "core/vecmath.h"

#include <cmath>

#include "core/maths.h"
#include "core/log.h"


void identity5x5(float m[25]) {
    for (int i = 0; i < 25; ++i) m[i] = (i % 6 == 0) ? 1.0f : 0.0f;
}

vec3 perpendicular(const vec3& v) {
    // The largest component is kept, so a nonzero v never gives a zero result: (0, 0, 2) gives (0,
    // 2, 0), and the tie (1, 1, 0) falls through to (0, 0, -1).
    float xx = v.x * v.x, yy = v.y * v.y, zz = v.z * v.z;
    if (zz > xx && zz > yy) return vec3(0.0f, v.z, -v.y);  // v x (1, 0, 0)
    if (xx > yy) return vec3(-v.z, 0.0f, v.x);             // v x (0, 1, 0)
    return vec3(0.0f, v.z, -v.y);                          // v x (1, 0, 0)
}

vec3 unitPerpendicular(const vec3& v) { return normalized(perpendicular(v)); }

void removeAxisComponent(vec3& a, const vec3& b) {
    float d = dot(a, b);
    a.x = a.x - b.x * d;
    a.y = a.y - b.y * d;
    a.z = a.z - b.z * d;
}

void transformTensor(mat3& out, const mat3& A, const mat3& B) {
    // Read through the members (not the checked indexing) and unrolled: the
    // integration calls this twice per body and step.
    const float a[3][3] = {{A.x.x, A.x.y, A.x.z}, {A.y.x, A.y.y, A.y.z}, {A.z.x, A.z.y, A.z.z}};
    const float b[3][3] = {{B.x.x, B.x.y, B.x.z}, {B.y.x, B.y.y, B.y.z}, {B.z.x, B.z.y, B.z.z}};
    float p[3][3], q[3][3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) p[i][j] = (b[0][i] * a[0][j] + b[1][i] * a[1][j]) + b[2][i] * a[2][j];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) q[i][j] = (p[i][0] * b[0][j] + p[i][1] * b[1][j]) + p[i][2] * b[2][j];
    // Written through locals, so out may be the same object as A or B.
    out = mat3(vec3(q[0][0], q[0][1], q[0][2]), vec3(q[1][0], q[1][1], q[1][2]), vec3(q[2][0], q[2][1], q[2][2]));
}

void addPointInertia(mat3& tensor, const vec3& r, float w) {
    float rr = dot(r, r);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i == j)
                tensor[i][i] = tensor[i][i] + w * (rr - r[i] * r[i]);
            else
                tensor[i][j] = tensor[i][j] - (w * r[i]) * r[j];
        }
    }
}

Plane transformPlane(const Plane& p, const Transform& frame) {
    Plane out;
    out.normal = frame.rotate(p.normal);
    normalize(out.normal);
    // Uses the normal already turned: with no rotation, normal (1, 0, 0), d 2 and pos (3, 0, 0)
    // give d 5.
    out.d = p.d + dot(out.normal, frame.pos);
    return out;
}

void reportNotFinite(const char* file, int line)
{
    logInt("inf", 0);
    logInt(file, line);
    assertFail("0", "aphys", 1069, 0, 0);
}
