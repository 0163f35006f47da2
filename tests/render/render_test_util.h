// Small meshes worked by hand for the renderer tests.
#pragma once

#include "core/vecmath.h"
#include "render/renderobj.h"

#include <cstdint>
#include <vector>

// A unit cube: corners 0..7 by bits (x, y, z), six outward quads.
inline void cubeMesh(std::vector<vec3>& points, std::vector<uint16_t>& polys, float half = 0.5f, vec3 at = vec3())
{
    points.clear();
    for (int c = 0; c < 8; ++c)
        points.push_back(at + vec3((c & 1) ? half : -half, (c & 2) ? half : -half, (c & 4) ? half : -half));
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    polys.clear();
    for (const auto& f : faces) {
        polys.push_back(4);
        for (uint16_t v : f) polys.push_back(v);
    }
}

inline void buildCube(RenderObj& obj, int32_t material = 3, float half = 0.5f, vec3 at = vec3())
{
    std::vector<vec3> points;
    std::vector<uint16_t> polys;
    cubeMesh(points, polys, half, at);
    obj.buildPinnedMesh(nullptr, points.data(), polys.data(), (uint32_t)points.size(), 0, (uint32_t)polys.size(),
                        material, vec3(), 0, nullptr, 0);
}
