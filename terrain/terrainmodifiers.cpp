#include "terrain/terrainmodifiers.h"

#include "core/maths.h"

#include <cmath>

namespace {

// Largest column a span may reach, as a float bound before conversion.
int32_t floorToColumn(float v, int32_t below, int32_t above)
{
    float f = std::floor(v);
    if (!(f >= (float)below)) return below;  // NaN too
    if (f >= (float)above) return above;
    return (int32_t)f;
}

}  // namespace

void applyMeshModifier(TerrainGrid& terrain, const AMESH& mesh, uint32_t mode)
{
    if (mode < TerrainTopCut || mode > TerrainTopBuild) return;
    const uint32_t X = terrain.sizeX;
    const uint32_t Y = terrain.sizeY;
    const float sp = terrain.spacing;
    const float vs = terrain.verticalScale;

    uint32_t at = 0;
    for (uint32_t j = 0; at < mesh.polys.size(); ++j) {
        const int16_t count = (int16_t)mesh.polys[at];
        const uint32_t corners = (uint32_t)(count < 0 ? -count : count);
        const uint32_t first = at + 1;
        at += corners + 1;
        if (j >= mesh.wplanes.size() || corners < 3 || at > mesh.polys.size()) continue;
        const Plane& plane = mesh.wplanes[j];
        const float nx = plane.normal.x, ny = plane.normal.y, nz = plane.normal.z;

        // Face test of the mode. Near-vertical faces are left out in every
        // mode: their heights (d - ...) / ny have no bound.
        bool up = ny > 0.00001f;
        bool down = ny < -0.00001f;
        if ((mode == TerrainTopCut || mode == TerrainTopBuild) && !up) continue;
        if (mode == TerrainBottomCut && !down) continue;
        if (mode == TerrainBetween && !up && !down) continue;
        const int32_t s = mode == TerrainTopBuild ? -1 : (mode == TerrainBetween && ny < 0.0f ? -1 : 1);
        const float g = ny >= 0.0f ? 1.0f : -1.0f;
        const uint32_t flags = ny > 0.7f ? 0u : 0x10000u;

        for (uint32_t r = 0; r < Y; ++r) {
            const float z = (float)r * sp;
            // The polygon's span on the row's line, from the half-planes of its
            // edges (the first edge starts at the last vertex).
            float right = 1e35f;
            float left = 0.0f;
            const vec3* q = &mesh.wverts[mesh.polys[first + corners - 1]];
            for (uint32_t k = 0; k < corners; ++k) {
                const vec3* p = &mesh.wverts[mesh.polys[first + k]];
                if (q->z != p->z) {
                    float x = (q->x - p->x) * (z - p->z) / (q->z - p->z) + p->x;
                    if (g * q->z >= g * p->z) {
                        if (x < right) right = x;
                    } else {
                        if (x > left) left = x;
                    }
                } else if ((g * q->x > g * p->x) != (z > p->z)) {
                    right = -99999.0f;
                    break;
                }
                q = p;
            }
            if (left > right) continue;

            // Columns past the last one would land in the next row.
            const int32_t c0 = floorToColumn(left / sp, -1, (int32_t)X) + 1;
            const int32_t c1 = floorToColumn(right / sp, -1, (int32_t)X - 1);
            for (int32_t c = c0; c <= c1; ++c) {
                const float y = (plane.d - (nx * (float)c * sp + nz * z)) / ny;
                const float v = (y - 0.02f) * vs / sp + 32768.0f;
                if (v != v) continue;
                const int32_t raw = v >= 65535.0f ? 65535 : (v > 0.0f ? truncToInt32(v) : 0);
                uint32_t& word = terrain.samples[(X * r + (uint32_t)c) & terrain.indexMask];
                const int32_t h = (int32_t)(word & 0xFFFFu);
                if (s * h > s * raw) word = (uint32_t)raw | flags;
            }
        }
    }
}
