// Small float helpers shared by the vehicle code.
#pragma once

#include "core/vecmath.h"

namespace veh {

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float absf(float v) { return v < 0.0f ? -v : v; }
inline float minf(float a, float b) { return a < b ? a : b; }
inline float maxf(float a, float b) { return a > b ? a : b; }
// Square root through the fast inverse square root (0 stays 0).
inline float sqrtf32(float v) { return v * fastInvSqrt(v); }

// Squared distance in the ground plane (x, z).
inline float horizontalDistSq(const vec3& a, const vec3& b)
{
    float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

inline float distSq(const vec3& a, const vec3& b)
{
    vec3 d = a - b;
    return dot(d, d);
}

// Reverses a list in place.
template <class List>
void reverseList(List& list)
{
    uint32_t n = list.size();
    for (uint32_t i = 0; i < n / 2; ++i) {
        auto a = list[i];
        list[i] = list[n - 1 - i];
        list[n - 1 - i] = a;
    }
}

}  // namespace veh
