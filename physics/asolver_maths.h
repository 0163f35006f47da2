// Small 3x3 helpers of the island solver, with every sum in a fixed order.
#pragma once

#include "core/vecmath.h"

namespace solver {

inline mat3 add(const mat3& a, const mat3& b) { return mat3(a.x + b.x, a.y + b.y, a.z + b.z); }

inline mat3 invert(const mat3& t) { return invertByCofactors(t); }

// v without its component along the unit vector a.
inline vec3 without(const vec3& v, const vec3& a) { return v - a * dot(v, a); }

inline float lengthSquared(const vec3& v) { return dot(v, v); }

}  // namespace solver
