// Tessellating a cut section outline of 200 corners (concave in many places).
#include "core/tritessalator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The fixed seed gives the same outline on every run. Angles step evenly once round the origin and
// the radius stays positive, so from three corners up the outline never crosses itself.
std::vector<vec3> wobblyOutline(int corners)
{
    std::vector<vec3> points;
    uint32_t seed = 12345;
    for (int i = 0; i < corners; ++i) {
        // Unsigned arithmetic wraps at 32 bits; the top 24 bits scaled to [0, 1) put r in [4, 7).
        seed = seed * 1664525u + 1013904223u;
        double r = 4.0 + 3.0 * (double)(seed >> 8) / (double)(1u << 24);
        // Clockwise seen from +z: the tessellator's inside is right of each edge.
        double angle = -2.0 * 3.14159265358979 * i / corners;
        points.push_back(vec3((float)(r * std::cos(angle)), (float)(r * std::sin(angle)), 0.0f));
    }
    return points;
}

void BM_Tessellate(benchmark::State& state)
{
    const int corners = (int)state.range(0);
    std::vector<vec3> points = wobblyOutline(corners);
    for (auto _ : state) {
        Tessellator t;
        t.vertices = points.data();
        t.normal = vec3(0.0f, 0.0f, 1.0f);
        // The modulo closes the outline: with 20 corners the last edge runs from 19 to 0.
        for (int i = 0; i < corners; ++i) t.edges.push_back({(uint32_t)i, (uint32_t)((i + 1) % corners)});
        int result = tessellate(t);
        // A simple outline of n corners fills with n - 2 triangles of three entries each: 594 for
        // 200 corners.
        if (result != kTessellateOk || t.triangles.size() != (uint32_t)(corners - 2) * 3) {
            state.SkipWithError("outline not filled");
            break;
        }
        benchmark::DoNotOptimize(t.triangles.first);
    }
}

}  // namespace

BENCHMARK(BM_Tessellate)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
