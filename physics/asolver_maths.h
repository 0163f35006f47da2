// Small 3x3 helpers of the island solver, with every sum in a fixed order.
#pragma once

#include "core/vecmath.h"

namespace solver {

inline vec3 mul(const mat3& m, const vec3& v) { return vec3(dot(m.x, v), dot(m.y, v), dot(m.z, v)); }

inline mat3 add(const mat3& a, const mat3& b) { return mat3(a.x + b.x, a.y + b.y, a.z + b.z); }

// Inverse by cofactors divided by the determinant; no guard against a zero
// determinant (callers form it from positive definite responses).
inline mat3 invert(const mat3& t)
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

// v without its component along the unit vector a.
inline vec3 without(const vec3& v, const vec3& a) { return v - a * dot(v, a); }

inline float lengthSquared(const vec3& v) { return dot(v, v); }

}  // namespace solver
