// Render meshes: the vertex records of the device buffers, the render form of
// a convex mesh (`RenderObj`) and its place in a batch (`RenderEntry`).
//
// Every physics object carries a RenderObj built from its meshes; the renderer
// packs copies of them into a few large RenderObj batches of at most 65535
// vertices, so that every index list is 16-bit and each batch draws from one
// vertex buffer.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

// Vertex of the mesh batches (40 bytes).
struct MeshVertex {
    vec3 pos;
    vec3 normal;
    float u, v;
    uint32_t reserved[2];  // written as 0
};
static_assert(sizeof(MeshVertex) == 40);

// Corner of an ellipsoid instance box (44 bytes).
struct BoxVertex {
    vec3 pos;
    vec3 axisX;
    vec3 axisY;
    float axisRatio;
    float corner;  // 0..7
};
static_assert(sizeof(BoxVertex) == 44);

// Vertex of an ellipsoid outline ring (52 bytes).
struct RingVertex {
    vec3 pos;
    vec3 axisX;
    vec3 axisY;
    float axisRatio;
    float cosine, sine;
    float side;  // 0 or 1
};
static_assert(sizeof(RingVertex) == 52);

// Corner of a camera-facing square (24 bytes).
struct SpriteVertex {
    vec3 pos;
    float cornerX, cornerY;
    float size;
};
static_assert(sizeof(SpriteVertex) == 24);

// A run of indices (or instance vertices) that share one material (or list).
struct DrawRange {
    uint32_t key;
    uint32_t count;
};

// Where one object's geometry went in a batch.
struct RenderEntry {
    int32_t batchIndex = 0;  // index in the renderer's batches; -1: did not fit
    uint32_t meshVertexBase = 0;
    uint32_t shadowVertexBase = 0;  // always equal to meshVertexBase
    uint32_t boxVertexBase = 0;
    uint32_t ringVertexBase = 0;
    uint32_t spriteVertexBase = 0;
    // The pose the owner last handed over with this entry; the default entry
    // holds an identity frame at (1e33, 0, 0), which no real pose equals.
    Transform transform = defaultTransform();
    uint32_t entryIndex = 0xFFFFFFFFu;  // position in the renderer's entry list

    static Transform defaultTransform()
    {
        Transform t;
        t.pos = vec3(1e33f, 0.0f, 0.0f);
        return t;
    }
    // The zeroed record that appendVertices fills in.
    void zero()
    {
        *this = RenderEntry();
        transform.x = transform.y = transform.z = transform.pos = vec3();
        entryIndex = 0;
    }
};

constexpr uint32_t kMaxBatchVertices = 65535;
constexpr uint32_t kMaterialCount = 64;

struct RenderObj {
    arcvector<MeshVertex> meshVertices;
    arcvector<BoxVertex> boxVertices;
    arcvector<RingVertex> ringVertices;
    arcvector<SpriteVertex> spriteVertices;
    arcvector<uint16_t> ringIndices;
    arcvector<uint16_t> meshIndices;    // the visible faces
    arcvector<uint16_t> shadowIndices;  // every face reversed, plus the edge pins
    vec3 centre;
    float radius = 0.0f;  // 0: not built yet; -1e35: never distance-sorted
    uint8_t indicesUploaded = 0;
    uint8_t verticesUploaded = 0;
    arcvector<DrawRange> drawRanges;      // runs of meshIndices by material
    arcvector<DrawRange> instanceRanges;  // runs of boxVertices by instance list

    RenderObj() = default;
    RenderObj(const RenderObj& other) { assign(other); }
    RenderObj& operator=(const RenderObj& other)
    {
        assign(other);
        return *this;
    }
    void assign(const RenderObj& other);

    // Every list to size 0, both upload flags 0.
    void clear();

    // Appends one convex mesh. `polys` is the packed polygon list (per polygon
    // its corner count, then the vertex indices; a negative count, as cuts
    // and appended meshes leave, means as many corners); polygons that start
    // at or after `capStart` close a cut and are not drawn (0: none). flags
    // bit 0 selects the smooth builder (one vertex per mesh vertex, averaged
    // normals); otherwise every polygon gets its own corners with the face
    // normal, and shared edges are pinned together for the shadow volumes. A
    // mesh that is not closed is drawn but gets no shadow volume. `uvs`
    // (optional): one pair per corner, `uvCount` floats. `planes` is accepted
    // for the caller's convenience and not read.
    // Returns false, having appended nothing, for a material above 63, a list
    // that runs past its length or names a vertex past `vertexCount`, and a
    // mesh that would take the object past 65535 vertices.
    bool buildPinnedMesh(const arcvector<Plane>* planes, const vec3* positions, const uint16_t* polys,
                         uint32_t vertexCount, uint32_t capStart, uint32_t polyLength, int32_t material,
                         const vec3& textureOrigin, uint32_t flags, const float* uvs, uint32_t uvCount);

    // The physics world's form: the mesh's lists as they stand; `capStart`
    // is the offset of the first cap polygon or the list's length when there
    // is none; the flat builder. The planes and the dynamic flag are not read.
    bool buildPinnedMesh(const arcvector<Plane>& planes, const arcvector<vec3>& points,
                         const arcvector<uint16_t>& polys, uint32_t vertexCount, uint32_t capStart,
                         uint32_t polyLength, bool isDynamic, int32_t material, const vec3& textureOrigin,
                         const float* uvs, uint32_t uvCount);

    // Batching: 0, or 1 when the object's vertices would take the batch past
    // 65535 (the batch is then unchanged but for its upload flag).
    int32_t appendVertices(const RenderObj& obj, RenderEntry* entry);
    // mask bit 0 the mesh indices and draw ranges, bit 1 the shadow indices;
    // -1 when the entry did not fit.
    int32_t appendIndices(const RenderObj& obj, uint32_t mask, const RenderEntry& entry);
    // Regroups the triangles so that each material is one run.
    void reindex();

    // Instance geometry of one ellipsoid frame (axes carry the scale):
    // bit 0 a box, bit 1 a ring, bit 2 a camera-facing square.
    void addInstance(const Transform& frame, uint32_t detailBits);
};
