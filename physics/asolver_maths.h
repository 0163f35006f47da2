// Small 3x3 helpers of the island solver, with every sum in a fixed order.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

namespace solver {

inline mat3 add(const mat3& a, const mat3& b) { return mat3(a.x + b.x, a.y + b.y, a.z + b.z); }

inline mat3 invert(const mat3& t) { return invertByCofactors(t); }

// v without its component along the unit vector a.
inline vec3 without(const vec3& v, const vec3& a) { return v - a * dot(v, a); }

inline float lengthSquared(const vec3& v) { return dot(v, v); }

}  // namespace solver

// ---------------------------------------------------------------- lanes
// Four float lanes holding a vector's x, y, z (the fourth lane is spare and
// never stored), for the innermost row loops. Every lane does exactly the
// operation the vec3 code does on its component (same operands, same order,
// no fused multiply-add), so the results are the same bits as the scalar
// code's; only the instruction count falls.
namespace solver {

typedef float lanes4 __attribute__((vector_size(16)));

typedef int32_t laneMask4 __attribute__((vector_size(16)));
typedef float unalignedLanes4 __attribute__((vector_size(16), aligned(4), may_alias));

[[gnu::always_inline]] inline lanes4 lanes(const vec3& v) { return lanes4{v.x, v.y, v.z, 0.0f}; }
// The same for a vector that is a member of a larger record, not its last:
// one load of the three floats and the next four bytes, the fourth lane
// then cleared.
[[gnu::always_inline]] inline lanes4 memberLanes(const vec3& v)
{
    lanes4 a = *reinterpret_cast<const unalignedLanes4*>(&v.x);
    return (lanes4)((laneMask4)a & laneMask4{-1, -1, -1, 0});
}
[[gnu::always_inline]] inline lanes4 loadLanes(const float f[4]) { return *reinterpret_cast<const unalignedLanes4*>(f); }
[[gnu::always_inline]] inline lanes4 splat(float f) { return lanes4{f, f, f, f}; }
[[gnu::always_inline]] inline void store(vec3& v, lanes4 a)
{
    v.x = a[0];
    v.y = a[1];
    v.z = a[2];
}
// cross(a, b) lane by lane: (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x).
[[gnu::always_inline]] inline lanes4 cross(lanes4 a, lanes4 b)
{
    lanes4 ayzx = __builtin_shufflevector(a, a, 1, 2, 0, 3);
    lanes4 azxy = __builtin_shufflevector(a, a, 2, 0, 1, 3);
    lanes4 byzx = __builtin_shufflevector(b, b, 1, 2, 0, 3);
    lanes4 bzxy = __builtin_shufflevector(b, b, 2, 0, 1, 3);
    return ayzx * bzxy - azxy * byzx;
}
// The columns of a 3x3 matrix, for mul below.
struct columns3 {
    lanes4 x, y, z;
};
// For a matrix that is a member of a larger record, not its last: its rows
// read as three loads and turned into columns (the fourth lanes are spare).
[[gnu::always_inline]] inline columns3 memberColumns(const mat3& m)
{
    lanes4 x = *reinterpret_cast<const unalignedLanes4*>(&m.x.x);
    lanes4 y = *reinterpret_cast<const unalignedLanes4*>(&m.y.x);
    lanes4 z = *reinterpret_cast<const unalignedLanes4*>(&m.z.x);
    lanes4 xy01 = __builtin_shufflevector(x, y, 0, 4, 1, 5);  // m.x.x m.y.x m.x.y m.y.y
    lanes4 xy2 = __builtin_shufflevector(x, y, 2, 6, 2, 6);   // m.x.z m.y.z
    return {__builtin_shufflevector(xy01, z, 0, 1, 4, 4), __builtin_shufflevector(xy01, z, 2, 3, 5, 5),
            __builtin_shufflevector(xy2, z, 0, 1, 6, 6)};
}
// mul(m, v): each component (row . v) = (r.x v.x + r.y v.y) + r.z v.z.
[[gnu::always_inline]] inline lanes4 mul(const columns3& m, lanes4 v)
{
    return (m.x * splat(v[0]) + m.y * splat(v[1])) + m.z * splat(v[2]);
}

}  // namespace solver
