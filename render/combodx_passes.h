// Small helpers that the world passes and the render paths share.
#pragma once

#include "core/maths.h"
#include "core/vecmath.h"
#include "render/gpudevice.h"

inline void setConstant(bool vertex, bool pixel, uint32_t reg, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    if (vertex) gpuSetVertexConstant(reg, v);
    if (pixel) gpuSetPixelConstant(reg, v);
}

inline void setConstant(bool vertex, bool pixel, uint32_t reg, const vec3& v, float w)
{
    setConstant(vertex, pixel, reg, v.x, v.y, v.z, w);
}

inline vec3 unitOrZero(const vec3& v)
{
    float q = dot(v, v);
    return q > 0.0f ? v * fastInvSqrt(q) : v;
}

// The render states of the world passes: opaque, depth tested and written.
inline GpuRenderState opaqueState(GpuCull cull)
{
    GpuRenderState s;
    s.cull = cull;
    s.depthTest = true;
    s.depthWrite = true;
    s.depthFunc = GpuCompare::LessEqual;
    s.blend = false;
    return s;
}

inline GpuSamplerState pointSampler(GpuAddress address)
{
    GpuSamplerState s;
    s.magFilter = s.minFilter = s.mipFilter = GpuFilter::Point;
    s.addressU = s.addressV = address;
    return s;
}

// The sky quad: four directions of the camera axes at the far plane, two triangles.
inline void skyQuad(const Transform& camera, float out[18])
{
    const vec3 x = camera.x, y = camera.y, z = camera.z;
    const vec3 corners[4] = {x * -6.0f + y * 6.0f + z * 2.0f, x * 6.0f + y * 6.0f + z * 2.0f,
                             x * 6.0f - y * 6.0f + z * 2.0f, x * -6.0f - y * 6.0f + z * 2.0f};
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
        out[3 * i] = corners[order[i]].x;
        out[3 * i + 1] = corners[order[i]].y;
        out[3 * i + 2] = corners[order[i]].z;
    }
}

