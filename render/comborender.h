// The renderer as the rest of the program sees it: `ComboRender`, one object
// with fifteen virtual operations and a block of plain data. It owns the scene
// store (copies of every object mesh the physics world hands over, packed into
// vertex batches), the 64 instance lists, the camera and projection, the light
// values of the frame, the 449 two-dimensional draw bins and the list of flat
// world-space polygons. It holds no device: the OpenGL implementation
// `ComboDX` (render/combodx.h) reads these structures while it draws.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"
#include "render/renderobj.h"
#include "terrain/detailpreset.h"

#include <cstdint>

struct Image;

// Vertex of the draw bins and of the polygon triangles (24 bytes): x, y in
// screen fractions (world coordinates for polygons), colour 0xAARRGGBB.
struct DrawVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(DrawVertex) == 24);
using PolygonVertex = DrawVertex;

struct PolygonRecord {
    uint32_t pointCount;
    uint32_t colour;
    uint32_t edgeFlags;  // bit i: the edge that ends at point i gets no outline
};

// One object of the distance-sorted draw lists (filled by the render paths).
struct DrawOrderEntry {
    int32_t object;
    float distance;
};

constexpr uint32_t kInstanceListCount = 64;
constexpr uint32_t kDrawBinCount = 449;
constexpr uint32_t kFontBinFirst = 64;   // bin 64 + s holds text of size s
constexpr uint32_t kFontSizeMax = 128;
constexpr uint32_t kMaxPolygonPoints = 32;

class ComboRender {
public:
    arcvector<vec3> polygonPoints;
    arcvector<PolygonRecord> polygons;
    vec3 lightDir;
    vec3 sunColor;
    vec3 ambientColor;
    int64_t lastFrameMicros = 0;
    float measuredFps = 0.0f;
    float frameTimeSmoothed = 0.0f;
    float renderTime = 0.0f;
    uint32_t effectsEnabled = 1;  // the hand-off's scene mode: 0 in the editor unless it plays
    uint32_t shadowSwitch = 1;    // 0: paths 2 and 3 draw no sky samples
    int32_t simTick = 0;
    int32_t pixelFactor = 1;
    float viewHalfWidth = 0.8f;
    int32_t renderWidth = 0, renderHeight = 0;
    int32_t textScale = 1;
    uint32_t recording = 0;
    uint32_t recordFps = 60;
    uint32_t recordArmed = 0;  // 1 while a recording is paused with its file open
    float screenOffsetX = 0.0f;
    float lightFactors[3] = {0.5f, 0.75f, 1.0f};  // set by every hand-off
    arcvector<RenderObj> allobjs;
    arcvector<RenderObj> drawBatches;
    arcvector<uint32_t> sliceCounts;
    arcvector<RenderObj> sceneObjects;
    arcvector<RenderEntry> renderEntries;
    arcarray<arcvector<Transform>, kInstanceListCount> instances;
    uint8_t instancesChanged = 0;
    uint8_t cameraJitter = 0;
    DetailPreset detail;
    float nearPlane = 1.0f;
    arcvector<DrawOrderEntry> drawOrder;
    int32_t drawOrderHash = -1;
    Transform camera;
    Plane frustumPlanes[4];
    float projMat[4][4];
    float viewMat[4][4];
    float viewProjMat[4][4];
    float objectViewProjMat[4][4];
    float objectViewMat[4][4];
    arcarray<arcvector<DrawVertex>, kDrawBinCount> drawBins;
    arcvector<PolygonVertex> polygonVertices;
    int32_t terrainWidth = 0, terrainHeight = 0;
    arcvector<vec3> seaTriangles;  // three world positions per triangle, from setTerrain
    uint32_t drawListCopies = 0;   // index copies into drawBatches (a changed order or mode)

    ComboRender();
    virtual ~ComboRender() = default;
    ComboRender(const ComboRender&) = delete;
    ComboRender& operator=(const ComboRender&) = delete;

    // The fifteen virtual operations, in slot order.
    virtual void releaseVertexBuffers() {}
    virtual int32_t init();  // 0 on success
    virtual void release() {}
    virtual void lock() {}
    virtual void unlock() {}
    virtual void renderFrameAlt(Image&) {}
    virtual void clearAccumulation() {}
    virtual void setTerrain(int32_t, int32_t, const uint32_t*) {}
    virtual void configureRecording() {}
    virtual void setRecording(int32_t) { recording = 0; }
    virtual void setTexture(int32_t, const Image&) {}
    virtual void resize(int32_t, int32_t) {}
    virtual void saveScreenshot(const char*) {}
    virtual bool isIdle() { return true; }
    virtual int32_t renderFrame2() { return -1; }

    // Per drawn frame: camera matrices, light values, then slot 14, all under
    // the renderer lock. Returns slot 14's result.
    int32_t frame();
    // Folds the interval since the last frame into the smoothed frame time.
    void noteFrameInterval(int64_t nowMicros);
    // The frame's light: its direction, the sun faded in by simTick, the ambient.
    void setFrameLight();

    // Scene store, filled by the physics world's hand-off under the lock.
    void clearScene();
    void openBatch();
    RenderEntry addObject(RenderEntry* out, const RenderObj& obj);
    void reindexBatches();
    void clearInstances();
    // Rewrites the vertices of one moved mesh of an object placed earlier;
    // `entry`'s meshVertexBase advances past the mesh, so the caller passes
    // the same running entry for the object's next mesh.
    void updateObjectVertices(RenderEntry& entry, const Plane* planes, const vec3* positions,
                              const uint16_t* polys, uint32_t vertexCount, uint32_t polyLength, float u, float v);

    // Camera and projection (row vectors, infinite far plane, depth 0..1).
    void setCamera(const Transform& T);
    void setProjection(float hx, float hy, float nearZ, float farZ, float jitterX, float jitterY);
    void updateCameraMatrices(const Transform& T, float hx, float jitterX, float jitterY);
    void setObjectMatrices(const Transform& T);
    vec3 pixelToViewDir(float px, float py) const;
    vec3 projectToScreen(const vec3& p) const;
    vec3 pixelToScreen(float px, float py) const;

    // Draw lists: orders the scene objects by distance (mode 1 the visible
    // faces, mode 2 the shadow faces), copies the index lists of those within
    // maxDistance into drawBatches when the order changed, and counts per
    // batch the indices up to each distance boundary into sliceCounts.
    void buildDrawLists(uint32_t mode, float maxDistance, uint32_t slices);
    // Expands the instance lists into boxes (and rings within `distance`) in
    // the frame mesh.
    void drawInstances(RenderObj& frameMesh, float distance);
    // objectViewProjMat and objectViewMat for a model frame.
    void setObjectTransform(const Transform& T) { setObjectMatrices(T); }

    // Two-dimensional drawing in screen fractions, and flat world polygons.
    void clearDrawBins();
    void addQuad(uint32_t bin, const DrawVertex& q0, const DrawVertex& q1, const DrawVertex& q2,
                 const DrawVertex& q3);
    void drawQuad(uint32_t bin, const DrawVertex& a, const DrawVertex& b);
    void drawRect(uint32_t bin, float x, float y, float w, float h, uint32_t colour);
    void drawFramedRect(uint32_t bin, float x, float y, float w, float h, uint32_t colour, uint32_t border,
                        uint32_t borderColour);
    void drawArrowBox(uint32_t bin, float x, float y, float w, float h, uint32_t colour, uint32_t border,
                      uint32_t borderColour);
    // The step from one character of drawText's text to the next, as a
    // fraction of the render width: what a caption of n characters takes.
    float textAdvance(float size) const;
    int32_t drawText(float size, float x, float y, const char* text, uint32_t colour, uint32_t background);
    void clearPolygons();
    void addPolygon(const vec3* points, uint32_t count, uint32_t colour, uint32_t edgeFlags);
    void buildPolygonVertices();
    void drawDirectionMarker(const vec3& from, const vec3& to, float step, uint32_t colour);
};

// Ascending by key; the order of equal keys is not defined.
void sortDrawOrder(DrawOrderEntry* first, uint32_t count);

// Most ellipsoid rings one frame mesh holds: their indices are 16-bit.
constexpr uint32_t kMaxInstanceRings = 65536 / 36;

// 1 for n < 2, else the smallest power of two not below n. 64-bit, since for
// n above 2^30 that power (2^31) does not fit a 32-bit signed integer.
int64_t nextPowerOfTwo(int32_t n);

// The one renderer, reached by every subsystem.
extern ComboRender* g_renderer;
