// Seam for the renderer.
//
// `RenderObj` is the render mesh that every physics object carries and that
// the renderer copies into its batches. The renderer replaces this record with
// its own; until then it keeps the welded render geometry the hand-off builds
// (corners pinned to their source vertices, a material code per corner, an
// index list per fan triangle), so the hand-off can be built and checked.
//
// `RenderHandoff` is the part of the renderer interface that the physics calls
// while it hands a frame over: the renderer plugs its own functions at start.
// While nothing is plugged, the hand-off still builds the render meshes and
// skips every call to the renderer. The renderer lock is critical section 3
// of the lock table, which the hand-off enters itself.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

struct RenderVertex {
    vec3 position;
    vec3 normal;
    float u = 0.0f, v = 0.0f;
    int32_t material = 0;  // material code of the polygon
    uint32_t pin = 0;      // index of the source vertex in its mesh
    uint32_t mesh = 0;     // which buildPinnedMesh call made it
};

struct RenderObj {
    vec3 centre;
    float radius = 0.0f;
    uint8_t dynamic = 0;
    uint32_t meshCount = 0;
    arcvector<RenderVertex> vertices;
    arcvector<uint32_t> polygons;  // per polygon: first vertex, corner count
    arcvector<uint32_t> indices;   // three vertices per fan triangle (reindex)

    RenderObj() = default;
    RenderObj(const RenderObj& other) { assign(other); }
    RenderObj& operator=(const RenderObj& other)
    {
        assign(other);
        return *this;
    }
    ~RenderObj() = default;
    void assign(const RenderObj& other);

    // Empties the render mesh (centre and radius stay).
    void clear();
    // Appends one mesh's polygons: every corner becomes a render vertex with
    // the face normal and the material code. faceLength is the part of the
    // packed list that is drawn (cap faces after it are left out).
    // uvs: two floats per corner of the drawn polygons, or null.
    void buildPinnedMesh(const arcvector<Plane>& planes, const arcvector<vec3>& points,
                         const arcvector<uint16_t>& polys, uint32_t vertexCount, uint32_t faceLength,
                         uint32_t polyLength, bool isDynamic, int32_t material, const vec3& offset,
                         const float* uvs, uint32_t uvCount);
    // Rebuilds the index list from the polygons.
    void reindex();
};

// What the renderer returns for an object it took into its scene.
struct RenderEntry {
    Transform transform;  // the object's pose when the entry was made
    int32_t index = -1;   // the renderer's copy of the render mesh, -1 = none
};

struct RenderHandoff {
    void* renderer = nullptr;  // passed back to every call
    void (*clearScene)(void* renderer) = nullptr;
    RenderEntry (*addObject)(void* renderer, const RenderObj& obj) = nullptr;
    void (*openBatch)(void* renderer) = nullptr;
    void (*reindexBatches)(void* renderer) = nullptr;
    void (*clearInstances)(void* renderer) = nullptr;
    // list < kInstanceLists; the physics never passes a larger one.
    void (*appendInstance)(void* renderer, uint32_t list, const Transform& frame) = nullptr;
    void (*updateObjectVertices)(void* renderer, const RenderEntry& entry, const arcvector<Plane>& planes,
                                 const arcvector<vec3>& points, const arcvector<uint16_t>& polys,
                                 uint32_t vertexCount, uint32_t polyLength, float u, float v) = nullptr;
    void (*setObjectCentre)(void* renderer, int32_t index, const vec3& centre) = nullptr;
    // The renderer's three light factors (0.5, 0.75 and 1.0 at every hand-off).
    void (*setLightFactors)(void* renderer, float a, float b, float c) = nullptr;
    void (*setSceneMode)(void* renderer, uint32_t flag) = nullptr;
};

// The renderer's instance lists, one per material code.
constexpr uint32_t kInstanceLists = 64;

extern RenderHandoff g_renderHandoff;
