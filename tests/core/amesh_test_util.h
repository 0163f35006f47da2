// Shared checks for the mesh tests: surface closure, convexity, and meshes
// built by hand.
#pragma once

#include "core/amesh.h"

#include <map>
#include <utility>
#include <vector>

namespace meshtest {

inline std::vector<std::vector<uint32_t>> polygonsOf(const AMESH& m)
{
    std::vector<std::vector<uint32_t>> out;
    uint32_t at = 0;
    while (at < m.polys.size()) {
        int32_t c = (int16_t)m.polys[at];
        int32_t n = c < 0 ? -c : c;
        std::vector<uint32_t> poly;
        for (int32_t j = 1; j <= n; ++j) poly.push_back(m.polys[at + (uint32_t)j]);
        out.push_back(poly);
        at += (uint32_t)n + 1;
    }
    return out;
}

// True when every directed side occurs exactly once and its reverse exactly
// once: a closed surface, consistently wound, every edge shared by two faces.
inline bool isClosed(const AMESH& m)
{
    std::map<std::pair<uint32_t, uint32_t>, int> sides;
    for (const auto& poly : polygonsOf(m)) {
        if (poly.size() < 3) return false;
        for (size_t j = 0; j < poly.size(); ++j) {
            uint32_t a = poly[(j + poly.size() - 1) % poly.size()];
            uint32_t b = poly[j];
            sides[{a, b}]++;
        }
    }
    if (sides.empty()) return false;
    for (const auto& [side, count] : sides) {
        if (count != 1) return false;
        auto back = sides.find({side.second, side.first});
        if (back == sides.end() || back->second != 1) return false;
    }
    return true;
}

// Largest distance of any vertex outside any of the given planes.
inline float worstOutside(const arcvector<vec3>& points, const arcvector<Plane>& planes)
{
    float worst = -1e30f;
    for (uint32_t k = 0; k < planes.size(); ++k)
        for (uint32_t i = 0; i < points.size(); ++i) {
            float d = planes[k].distance(points[i]);
            if (d > worst) worst = d;
        }
    return worst;
}

inline Transform translation(float x, float y, float z)
{
    Transform t;
    t.pos = vec3(x, y, z);
    return t;
}

inline Plane plane(float nx, float ny, float nz, float d)
{
    Plane p;
    p.normal = vec3(nx, ny, nz);
    p.d = d;
    return p;
}

// An axis-aligned box from lo to hi, posed at the identity (world = local).
inline void posedBox(AMESH& m, const vec3& lo, const vec3& hi)
{
    vec3 h = (hi - lo) * 0.5f;
    vec3 c = (hi + lo) * 0.5f;
    m.makeBox(h, translation(c.x, c.y, c.z));
    m.setPose(Transform());
}

// Volume and centroid of a mesh's world geometry.
inline float worldVolume(AMESH& m, vec3* centroid = nullptr)
{
    vec3 c;
    float v = m.computeVolume(c, m.wverts);
    if (centroid) *centroid = c;
    return v;
}

}  // namespace meshtest
