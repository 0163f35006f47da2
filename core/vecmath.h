// Small value types of the engine's geometry: vectors, 3x3 matrices, rigid
// frames, planes and the segment-query record, with the fast inverse square
// root every length and normalisation goes through.
//
// All arithmetic is 32-bit float and the simulation must give the same bits on
// every machine and build, so the order of every sum is written out: sums run
// left to right, ((a + b) + c). Keep it that way when editing.
#pragma once

#include <bit>
#include <cstdint>

#include "core/fatal.h"
#include "core/maths.h"

// 1/sqrt(x) by the bit trick with magic 0x5F3759D5 and three Newton steps.
inline float fastInvSqrt(float x) {
    float half = x * 0.5f;
    int32_t bits = std::bit_cast<int32_t>(x);
    // Unsigned subtraction: a negative input must not overflow a signed int.
    uint32_t guess = 0x5F3759D5u - static_cast<uint32_t>(bits >> 1);
    float y = std::bit_cast<float>(guess);
    // The three steps written out: a loop of three is not unrolled at -O2,
    // and its counter and reloaded constant cost the solver's rows.
    y = (1.5f - (y * half) * y) * y;
    y = (1.5f - (y * half) * y) * y;
    y = (1.5f - (y * half) * y) * y;
    return y;
}

inline float fastSqrt(float x) { return fastInvSqrt(x) * x; }

struct vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    vec3() = default;
    vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float& operator[](int i) {
        ORV_CHECK(i >= 0 && i < 3, "vecmath", i, 3);
        return i == 0 ? x : (i == 1 ? y : z);
    }
    float operator[](int i) const {
        ORV_CHECK(i >= 0 && i < 3, "vecmath", i, 3);
        return i == 0 ? x : (i == 1 ? y : z);
    }

    vec3& operator+=(const vec3& b) { x = x + b.x; y = y + b.y; z = z + b.z; return *this; }
    vec3& operator-=(const vec3& b) { x = x - b.x; y = y - b.y; z = z - b.z; return *this; }
    vec3& operator*=(float f) { x = x * f; y = y * f; z = z * f; return *this; }

    // Length: s * fastInvSqrt(s) with s = (x*x + y*y) + z*z.
    float len() const {
        float s = (x * x + y * y) + z * z;
        return s * fastInvSqrt(s);
    }
};

inline vec3 operator+(const vec3& a, const vec3& b) { return vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline vec3 operator-(const vec3& a, const vec3& b) { return vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline vec3 operator-(const vec3& a) { return vec3(-a.x, -a.y, -a.z); }
inline vec3 operator*(const vec3& a, float f) { return vec3(a.x * f, a.y * f, a.z * f); }
inline vec3 operator*(float f, const vec3& a) { return vec3(a.x * f, a.y * f, a.z * f); }
inline bool operator==(const vec3& a, const vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

inline float dot(const vec3& a, const vec3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline vec3 cross(const vec3& a, const vec3& b) {
    return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Three rows x, y, z; default is the identity.
struct mat3 {
    vec3 x{1.0f, 0.0f, 0.0f};
    vec3 y{0.0f, 1.0f, 0.0f};
    vec3 z{0.0f, 0.0f, 1.0f};

    mat3() = default;
    mat3(const vec3& x_, const vec3& y_, const vec3& z_) : x(x_), y(y_), z(z_) {}

    vec3& operator[](int i) {
        ORV_CHECK(i >= 0 && i < 3, "vecmath", i, 3);
        return i == 0 ? x : (i == 1 ? y : z);
    }
    const vec3& operator[](int i) const {
        ORV_CHECK(i >= 0 && i < 3, "vecmath", i, 3);
        return i == 0 ? x : (i == 1 ? y : z);
    }
};

// A rigid frame: the images of the local unit axes (as rows), then the origin.
struct Transform {
    vec3 x{1.0f, 0.0f, 0.0f};
    vec3 y{0.0f, 1.0f, 0.0f};
    vec3 z{0.0f, 0.0f, 1.0f};
    vec3 pos;

    // Local point to world: p.x*x + p.y*y + p.z*z + pos.
    vec3 apply(const vec3& p) const {
        return vec3(((p.x * x.x + p.y * y.x) + p.z * z.x) + pos.x,
                    ((p.x * x.y + p.y * y.y) + p.z * z.y) + pos.y,
                    ((p.x * x.z + p.y * y.z) + p.z * z.z) + pos.z);
    }
    // World point back into the frame; assumes orthonormal axes.
    vec3 applyInverse(const vec3& p) const {
        vec3 q = p - pos;
        return vec3(dot(q, x), dot(q, y), dot(q, z));
    }
    // Directions (normals, velocities) use the axes only.
    vec3 rotate(const vec3& d) const {
        return vec3((d.x * x.x + d.y * y.x) + d.z * z.x,
                    (d.x * x.y + d.y * y.y) + d.z * z.y,
                    (d.x * x.z + d.y * y.z) + d.z * z.z);
    }
    vec3 rotateInverse(const vec3& d) const { return vec3(dot(d, x), dot(d, y), dot(d, z)); }
};

// A face plane: unit normal pointing out of the solid, then the distance.
// A point p is outside when dot(normal, p) - d > 0.
struct Plane {
    vec3 normal;
    float d = 0.0f;

    float distance(const vec3& p) const { return dot(normal, p) - d; }
};

// Record of a segment query (mesh and ellipsoid ray tests, picking).
struct RayHit {
    vec3 from;
    vec3 to;
    vec3 normal;      // world normal of the face hit
    float t = 0.0f;   // fraction of the best hit so far; set to the limit before the query
    uint32_t object = 0;
    int32_t part = 0;  // mesh index; -1, -2, ... are the object's ellipsoids
    uint32_t polygon = 0;
};

// Scales v to unit length; returns the factor used (0 for a zero vector).
// These three run in the solver's inner loops, so they are inline.
inline float normalize(vec3& v)
{
    float s = (v.x * v.x + v.y * v.y) + v.z * v.z;
    // A zero vector keeps factor 0 (= s) instead of the huge fastInvSqrt(0).
    float f = (s < 0.0f || s > 0.0f) ? fastInvSqrt(s) : s;
    v.x = v.x * f;
    v.y = v.y * f;
    v.z = v.z * f;
    return f;
}
// Unit copy of v; a zero vector gives (0, 0, 0).
inline vec3 normalized(const vec3& v)
{
    vec3 r = v;
    normalize(r);
    return r;
}
// Scales v to length L; returns the factor used (0 for a zero vector).
inline float setLength(vec3& v, float L)
{
    float s = (v.x * v.x + v.y * v.y) + v.z * v.z;
    float f = (s < 0.0f || s > 0.0f) ? fastInvSqrt(s) : s;
    f = f * L;
    v.x = v.x * f;
    v.y = v.y * f;
    v.z = v.z * f;
    return f;
}

// The joint rows' 5x5 matrix is a row-major array of 25 floats.
void identity5x5(float m[25]);

// Rotates v about the unit axis a by the angle with cosine c and sine s:
// v*c + (v x a)*s + a*(a.v)*(1 - c). Inline: the integration, the joints and
// the figures turn whole frames with it.
inline void rotateAboutAxis(vec3& v, const vec3& a, float c, float s) {
    float k = ((v.x * a.x + v.y * a.y) + v.z * a.z) * (1.0f - c);
    float x = (v.y * a.z - v.z * a.y) * s + (a.x * k + v.x * c);
    float y = (v.z * a.x - v.x * a.z) * s + (a.y * k + v.y * c);
    float z = (v.x * a.y - v.y * a.x) * s + (a.z * k + v.z * c);
    v = vec3(x, y, z);
}
// A rotation vector taken apart once, to turn several vectors by it: the unit
// axis and the cosine and sine of the angle. A zero angle or a degenerate
// axis turns nothing.
struct AxisTurn {
    vec3 axis;
    float c = 1.0f, s = 0.0f;
    bool turns = false;
};
// Inline: every awake body takes one to three apart each step.
inline AxisTurn axisTurnOf(const vec3& r) {
    AxisTurn t;
    float ss = (r.x * r.x + r.y * r.y) + r.z * r.z;
    float angle = fastInvSqrt(ss) * ss;
    if (angle == 0.0f) return t;
    vec3 axis = r * (1.0f / angle);
    float aa = dot(axis, axis);
    // Rejects degenerate axes (tiny or non-finite rotation vectors).
    if (!(aa > 0.99f && aa < 1.01f)) return t;
    // Through locals: with its address never taken the record stays in
    // registers, and a copy of it does not read back half-finished stores.
    float c, s;
    seriesCosSin(angle, c, s);
    t.axis = axis;
    t.c = c;
    t.s = s;
    t.turns = true;
    return t;
}
// Rotates v by the rotation vector r (unit axis times angle).
inline void rotateByRotationVector(vec3& v, const vec3& r) {
    AxisTurn t = axisTurnOf(r);
    if (t.turns) rotateAboutAxis(v, t.axis, t.c, t.s);
}
// The three axes of a frame turned as rotateByRotationVector turns each.
// Forced inline: left to itself the compiler calls an outlined body, and the
// turn's record then goes through memory instead of staying in registers.
[[gnu::always_inline]] inline void turnAxes(vec3& x, vec3& y, vec3& z, const AxisTurn& t) {
    if (!t.turns) return;
    rotateAboutAxis(x, t.axis, t.c, t.s);
    rotateAboutAxis(y, t.axis, t.c, t.s);
    rotateAboutAxis(z, t.axis, t.c, t.s);
}

// Some vector perpendicular to v (not normalised).
vec3 perpendicular(const vec3& v);
vec3 unitPerpendicular(const vec3& v);

// a -= b * dot(a, b), with b a unit vector.
void removeAxisComponent(vec3& a, const vec3& b);

// out = transpose(B) * A * B.
void transformTensor(mat3& out, const mat3& A, const mat3& B);
// Inverse by cofactors times 1/determinant, in one fixed evaluation order (the
// physics depends on its bits). No guard against a zero determinant: callers
// invert positive definite inertia and response matrices.
// Inline: every body's step inverts its inertia twice.
inline mat3 invertByCofactors(const mat3& t)
{
    float d = t.x.x * (t.y.y * t.z.z - t.y.z * t.z.y) + t.x.y * (t.y.z * t.z.x - t.y.x * t.z.z) +
              t.x.z * (t.y.x * t.z.y - t.y.y * t.z.x);
    float r = 1.0f / d;
    mat3 o;
    o.x = vec3((t.y.y * t.z.z - t.y.z * t.z.y) * r, (t.x.z * t.z.y - t.x.y * t.z.z) * r,
               (t.x.y * t.y.z - t.x.z * t.y.y) * r);
    o.y = vec3((t.y.z * t.z.x - t.y.x * t.z.z) * r, (t.x.x * t.z.z - t.x.z * t.z.x) * r,
               (t.x.z * t.y.x - t.x.x * t.y.z) * r);
    o.z = vec3((t.y.x * t.z.y - t.y.y * t.z.x) * r, (t.x.y * t.z.x - t.x.x * t.z.y) * r,
               (t.x.x * t.y.y - t.x.y * t.y.x) * r);
    return o;
}
// The matrix applied to a column vector: (row x . v, row y . v, row z . v).
inline vec3 mul(const mat3& m, const vec3& v) { return vec3(dot(m.x, v), dot(m.y, v), dot(m.z, v)); }
// Adds a point mass w at r to an inertia tensor.
void addPointInertia(mat3& tensor, const vec3& r, float w);

// Maps a plane from a frame's local space into world space.
Plane transformPlane(const Plane& p, const Transform& frame);

// Fatal assertion when the value is infinite or NaN (logs the caller first).
// The test is inline (the broad phase makes it for every endpoint of every
// step); the report is not.
void reportNotFinite(const char* file, int line);
inline void assertFinite(float value, const char* file, int line)
{
    if ((std::bit_cast<uint32_t>(value) & 0x7F800000u) == 0x7F800000u) [[unlikely]]
        reportNotFinite(file, line);
}
inline void assertFiniteVec3(const vec3& v, const char* file, int line)
{
    assertFinite(v.x, file, line);
    assertFinite(v.y, file, line);
    assertFinite(v.z, file, line);
}
