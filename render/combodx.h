// `ComboDX`, the one implementation of the renderer interface, on the device
// layer of render/gpudevice.h: the device and its back buffer, the render
// targets of the render paths, the shader programs, the device buffers that
// mirror the mesh batches, the 1024 texture slots with the font atlases, and
// the frame with its device-loss recovery.
#pragma once

#include "core/random.h"
#include "render/combodx_shaderset.h"
#include "render/comborender.h"
#include "render/gpudevice.h"

#include <string>

// One render target, depth-stencil texture or texture of the renderer.
enum TextureKind : uint32_t {
    kTextureRenderTarget = 0,
    kTextureManaged = 1,
    kTextureDepthStencil = 2,
    kTextureRenderTargetMips = 3,
    kTextureReadBack = 4,
};

struct TextureRecord {
    GpuTexture texture;
    uint32_t width = 0, height = 0;
    uint32_t kind = 0;
    bool registered = false;  // in textureList
};

// A device buffer that follows a growing array.
struct DeviceBuffer {
    uint32_t count = 0;     // elements in use
    uint32_t capacity = 0;  // elements the buffer holds
    GpuBuffer buffer;
};

// The device buffers of one mesh batch (both batch lists).
struct BatchBuffers {
    DeviceBuffer vertices;
    DeviceBuffer meshIndices;        // allobjs
    DeviceBuffer drawMeshIndices;    // drawBatches
    DeviceBuffer drawShadowIndices;  // drawBatches
    DeviceBuffer shadowIndices;      // allobjs
};

constexpr uint32_t kTextureSlotCount = 1024;

// Exit code of a renderer that cannot start or whose device cannot be reset.
constexpr int kExitRendererFailed = 4;

class ComboDX : public ComboRender {
public:
    // Device buffers, one set per batch: sized for the batches there are.
    arcvector<BatchBuffers> batchBuffers;
    RenderObj frameMesh;
    DeviceBuffer frameBoxVertices, frameRingVertices, frameRingIndices;
    DeviceBuffer terrainVertices, terrainIndices;  // made by the terrain pass

    TextureRecord thumbTargetF32, thumbTarget, shadowMapTarget, shadowMapDepth, gbufferNormalDepth,
        lightingBlurTarget, lightingTarget, reflectionTarget, skyAccumTarget, gbufferColorId, colorIdTiles,
        sceneTargetX8, sceneCopyX8, reflectionDepth, rowTable, halfMaskTexture, terrainDetailMap, waveMap;
    arcvector<TextureRecord*> textureList;
    TextureRecord semiFinalSurfaceAA, semiFinalSurfaceNonAA, semiFinalSurfaceNonAASmall, surfaceGrabSoft2;
    TextureRecord depthSurface, finalDepthSurface;

    // Programs of the flat passes (the two-dimensional bins, the polygon
    // lists); the numbered stages, and the programs linked from them as the
    // passes ask (the terrain map bake is VS6 with PS51).
    uint32_t binProgram = 0, polygonProgram = 0, terrainBakeProgram = 0;
    uint32_t vertexShaders[kVertexShaderCount] = {};
    uint32_t pixelShaders[kPixelShaderCount] = {};
    uint32_t programs[kVertexShaderCount][kPixelShaderCount] = {};
    int32_t brokenPixelShader = -1;  // test hook: this pixel stage fails to load

    // The world passes' buffers: the terrain grid (32-bit indices), the sea.
    DeviceBuffer seaVertices;
    uint32_t terrainTriangles = 0;
    Transform identityTransform;
    float reflectionViewProj[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    uint32_t waveMapBakes = 0;
    float objectLodBias = 0.0f;
    uint32_t slotBinds = 0;  // bindTexture calls, for tests  // sampler 0's bias in the object pass

    GpuQuery eventQuery;
    GpuTexture terrainTexture;
    GpuTexture slotTextures[kTextureSlotCount];
    int32_t backBufferWidth = 0, backBufferHeight = 0;
    int32_t outputWidth = 0, outputHeight = 0;
    int32_t windowWidth = 0, windowHeight = 0;
    int32_t thumbWidth = 0, thumbHeight = 0;
    uint8_t pow2Textures = 0;
    uint8_t antiAliasing = 0;
    uint8_t deviceLost = 0;
    uint8_t useSemiFinal = 0;
    uint8_t terrainBaked = 0;
    Ranmar random;
    float shadowFrame[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    std::string adapterDescription;
    int32_t desktopWidth = 0, desktopHeight = 0;  // read once, at the first device

    ComboDX() = default;

    void releaseVertexBuffers() override;
    int32_t init() override;
    void release() override;
    void lock() override;
    void unlock() override;
    void renderFrameAlt(Image& image) override;
    void clearAccumulation() override {}
    void setTerrain(int32_t width, int32_t height, const uint32_t* samples) override;
    void setRecording(int32_t mode) override;
    void setTexture(int32_t slot, const Image& image) override;
    void resize(int32_t width, int32_t height) override;
    bool isIdle() override;
    int32_t renderFrame2() override;

    int32_t createDevice();
    void createTexture(TextureRecord& record, uint32_t width, uint32_t height, GpuFormat format, uint32_t kind,
                       GpuFormat fallback);
    void registerTexture(TextureRecord& record, uint32_t width, uint32_t height, GpuFormat format, uint32_t kind,
                         GpuFormat fallback);
    void fillTarget(TextureRecord& record, uint32_t colour);
    void allocVertexBuffer(DeviceBuffer& buffer, uint32_t stride, uint32_t count, const void* data, bool upload);
    void allocIndexBuffer(DeviceBuffer& buffer, uint32_t count, const uint16_t* data, bool upload);
    void updateBuffers();
    void drawFullScreenQuad();
    void setViewport(int32_t width, int32_t height);
    // Fills g_systemInfo; physPerformance is the start-up benchmark's figure.
    void buildSystemInfo(int32_t physPerformance) const;

    // Frame parts.
    void renderPath(uint32_t path);
    void drawPolygons();
    void drawBinsPass();  // the bins pass (the name drawBins is the bins themselves)
    void bindTexture(uint32_t stage, uint32_t slot);
    void bakeTerrainMap();
    void releaseShaders();
    bool createShaders();
    uint32_t program(uint32_t vs, uint32_t ps);
    void useProgram(uint32_t vs, uint32_t ps);

    // The world: render path 0, the draw-list passes, the wave map, the
    // reflection and the sky.
    void renderForward();
    void renderTemporaryPath();  // paths 2 and 3 until they are built
    void drawForwardScene();     // target, clear, terrain and objects, lit forward
    void drawObjects(int32_t variant, int32_t flags);
    void drawTerrain(int32_t variant);
    void drawSea(int32_t noReflection);
    void bakeWaveMap();
    void renderReflection();
    void drawSky();
    void setLightConstants();
};

// The sea's wave time at a tick: it starts again every 54,000 ticks.
float seaWaveTime(int32_t simTick);

// Points g_renderer at the one ComboDX and starts it. When it cannot start:
// the message "Failed to initialize DirectX 9" (caption "ZQ error") and the
// end of the process with kExitRendererFailed.
void startRenderer();
// The exit sequence's release.
void shutdownRenderer();
// The one renderer object.
ComboDX& theComboDX();

// The adapter and machine description for the game server.
extern std::string g_systemInfo;

// Texture provider for every slot outside the font atlases; it answers with
// setTexture. Null: such slots stay empty.
extern void (*g_loadTextureSlot)(int32_t slot);
