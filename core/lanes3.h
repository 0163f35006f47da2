// Four-float lanes for vec3 loops (the mesh pose, boxes and volume; the solver
// rows build on them). Each
// lane-wise operation is the same single-precision operation as on one vec3
// component, so a vec3 formula written with them gives the same bits. The
// fourth lane is kept at 0 by the loads and never read back.
#pragma once

#include "core/vecmath.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lanes3 {

typedef float f4 __attribute__((vector_size(16)));

// The loads and stores below take x and y as one 8-byte word and z after it.
static_assert(sizeof(vec3) == 12 && offsetof(vec3, y) == 4 && offsetof(vec3, z) == 8, "a vec3 is three packed floats");

// (x, y, z, 0), read with 8 + 4 byte loads: a vec3 is only 4-byte aligned and
// may be the last element of its block.
[[gnu::always_inline]] inline f4 load(const vec3& v)
{
#if defined(__SSE2__)
    double xyBits;
    std::memcpy(&xyBits, &v.x, sizeof xyBits);
    __m128 xy = _mm_castpd_ps(_mm_set_sd(xyBits));
    return _mm_movelh_ps(xy, _mm_load_ss(&v.z));
#else
    return f4{v.x, v.y, v.z, 0.0f};
#endif
}

// Stores lanes 0..2 (8 + 4 bytes).
[[gnu::always_inline]] inline void store(vec3& out, f4 v)
{
#if defined(__SSE2__)
    _mm_storel_pi(reinterpret_cast<__m64*>(&out.x), v);
    _mm_store_ss(&out.z, _mm_movehl_ps(v, v));
#else
    out = vec3(v[0], v[1], v[2]);
#endif
}

[[gnu::always_inline]] inline vec3 vec3Of(f4 v) { return vec3(v[0], v[1], v[2]); }

[[gnu::always_inline]] inline f4 splat(float f) { return f4{f, f, f, f}; }

[[gnu::always_inline]] inline f4 yzx(f4 v) { return __builtin_shufflevector(v, v, 1, 2, 0, 3); }
[[gnu::always_inline]] inline f4 zxy(f4 v) { return __builtin_shufflevector(v, v, 2, 0, 1, 3); }

// cross(): (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x).
[[gnu::always_inline]] inline f4 cross(f4 a, f4 b) { return yzx(a) * zxy(b) - zxy(a) * yzx(b); }

// dot(): (a.x b.x + a.y b.y) + a.z b.z.
[[gnu::always_inline]] inline float dot(f4 a, f4 b)
{
    f4 p = a * b;
    return (p[0] + p[1]) + p[2];
}

// Lane-wise a < b ? a : b and a > b ? a : b, the box updates
// `if (p < lo) lo = p` and `if (p > hi) hi = p` (a NaN never replaces).
[[gnu::always_inline]] inline f4 lowerOf(f4 p, f4 lo)
{
#if defined(__SSE2__)
    return _mm_min_ps(p, lo);
#else
    return f4{p[0] < lo[0] ? p[0] : lo[0], p[1] < lo[1] ? p[1] : lo[1], p[2] < lo[2] ? p[2] : lo[2], 0.0f};
#endif
}

[[gnu::always_inline]] inline f4 higherOf(f4 p, f4 hi)
{
#if defined(__SSE2__)
    return _mm_max_ps(p, hi);
#else
    return f4{p[0] > hi[0] ? p[0] : hi[0], p[1] > hi[1] ? p[1] : hi[1], p[2] > hi[2] ? p[2] : hi[2], 0.0f};
#endif
}

// Lane-wise v >= lo ? lo : v, the update `if (!(v >= lo)) lo = v` (a NaN
// replaces, and an equal value does not).
[[gnu::always_inline]] inline f4 notAtLeast(f4 v, f4 lo)
{
#if defined(__SSE2__)
    __m128 keep = _mm_cmpge_ps(v, lo);
    return _mm_or_ps(_mm_and_ps(keep, lo), _mm_andnot_ps(keep, v));
#else
    return f4{v[0] >= lo[0] ? lo[0] : v[0], v[1] >= lo[1] ? lo[1] : v[1], v[2] >= lo[2] ? lo[2] : v[2], 0.0f};
#endif
}

}  // namespace lanes3
