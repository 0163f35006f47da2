// Outlines from arbitrary bytes: degenerate, self-crossing, open or wound the
// wrong way. The tessellator must answer with a status, never end the
// program, and only ever name vertices it was given.
#include "core/tritessalator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    uint32_t vertexCount = 3 + data[0] % 40;
    uint32_t edgeCount = data[1] % 96;
    size_t pos = 2;
    auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

    std::vector<vec3> points;
    for (uint32_t i = 0; i < vertexCount; ++i) {
        // Small integer grids give many collinear and coincident corners;
        // a marker byte lets the input carry raw floats (NaN, infinities) too.
        uint8_t mode = next();
        if (mode == 0xFF && pos + 8 <= size) {
            float x, y;
            std::memcpy(&x, data + pos, 4);
            std::memcpy(&y, data + pos + 4, 4);
            pos += 8;
            points.push_back(vec3(x, y, 0.0f));
        } else {
            points.push_back(vec3((float)(int8_t)mode * 0.25f, (float)(int8_t)next() * 0.25f, 0.0f));
        }
    }

    Tessellator t;
    t.vertices = points.data();
    t.normal = (next() & 1) ? vec3(0.0f, 0.0f, 1.0f) : vec3(0.0f, 0.0f, -1.0f);
    if (edgeCount == 0) {
        // A plain loop over all vertices.
        for (uint32_t i = 0; i < vertexCount; ++i) t.edges.push_back({i, (i + 1) % vertexCount});
    } else {
        for (uint32_t i = 0; i < edgeCount; ++i) {
            uint32_t a = next() % vertexCount;
            uint32_t b = next() % vertexCount;
            t.edges.push_back({a, b});
        }
    }

    int result = tessellate(t);
    if (result != kTessellateOk && result != kTessellateStuck && result != kTessellateTooLarge) std::abort();
    if (result == kTessellateOk && !t.edges.empty()) std::abort();
    if (t.triangles.size() % 3 != 0) std::abort();
    for (uint32_t i = 0; i < t.triangles.size(); ++i)
        if (t.triangles[i] >= vertexCount) std::abort();
    return 0;
}
