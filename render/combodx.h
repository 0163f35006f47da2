// `ComboDX`, the one implementation of the renderer interface, on the device
// layer of render/gpudevice.h: the device and its back buffer, the render
// targets of the render paths, the shader programs, the device buffers that
// mirror the mesh batches, the 1024 texture slots with the font atlases, and
// the frame with its device-loss recovery.
#pragma once

#include "core/random.h"
#include "render/aviwriter.h"
#include "render/combodx_shaderset.h"
#include "render/comborender.h"
#include "render/gpudevice.h"

#include <ctime>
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
    // Measuring hook: while set, useProgram pairs every vertex stage with
    // this one flat pixel stage instead, so that the same draws cost only
    // their triangles (what a plain program drawing them would pay). With
    // bits set in flatPixelMask only those pixel stages (bit n for PS n) are
    // replaced, to weigh one stage's share of a frame.
    uint32_t flatPixelStage = 0;
    uint64_t flatPixelMask = 0;
    uint32_t flatPrograms[kVertexShaderCount] = {};
    int32_t brokenPixelShader = -1;   // test hook: this pixel stage fails to load
    int32_t brokenVertexShader = -1;  // test hook: this vertex stage fails to load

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
    // The same samples as words (height, material), so one gather gives a
    // terrain pixel its cell's four corners; made and kept with terrainTexture.
    GpuTexture terrainWords;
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
    Avi* avi = nullptr;  // the open recording, null when none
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
    void configureRecording() override;
    void setRecording(int32_t mode) override;
    void changeRecording(int32_t mode);  // setRecording without telling g_recordingRuns
    void saveScreenshot(const char* path) override;
    void setTexture(int32_t slot, const Image& image) override;
    void resize(int32_t width, int32_t height) override;
    bool isIdle() override;
    int32_t renderFrame2() override;

    int32_t createDevice();
    void createTexture(TextureRecord& record, uint32_t width, uint32_t height, GpuFormat format, uint32_t kind,
                       GpuFormat fallback);
    void registerTexture(TextureRecord& record, const char* name, uint32_t width, uint32_t height, GpuFormat format, uint32_t kind,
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
    // The last frame drawn, renderWidth x renderHeight, bottom row first.
    void grabFrame(Image& image);
    // One frame and its sound into the recording.
    void recordFrame();
    void bakeTerrainMap();
    void releaseShaders();
    bool createShaders();
    uint32_t program(uint32_t vs, uint32_t ps);
    void useProgram(uint32_t vs, uint32_t ps);

    // The world: render path 0, the draw-list passes, the wave map, the
    // reflection and the sky.
    void renderForward();
    void drawForwardScene();     // target, clear, terrain and objects, lit forward
    void drawObjects(int32_t variant, int32_t flags);
    void drawTerrain(int32_t variant);
    void drawSea(int32_t noReflection);
    void bakeWaveMap();
    void renderReflection();
    void drawSky();
    void setLightConstants();

    // Render paths 2 and 3 (and the thumbnail, which runs path 2's passes).
    // A view: the size the passes draw at and where the final picture goes.
    struct PathView {
        int32_t width = 0, height = 0;
        const GpuTexture* finalTarget = nullptr;  // null: the back buffer
        const GpuTexture* finalDepth = nullptr;
        int32_t finalWidth = 0, finalHeight = 0;
    };
    PathView screenView() const;
    void renderPath2();
    void runPath2(const PathView& view, bool thumbnail);
    void renderPath3();
    // The shadow map of lightDir, `extent` world units each side across the
    // light; an odd sampleIndex culls the other faces and lies 1/1024 deeper.
    void renderShadowMapPass(float extent, int32_t sampleIndex);
    void fillGeometry(const PathView& view, bool objects);
    void startBatchVolumes(const vec3& extrusion);
    void drawEllipsoidVolumes(const vec3& direction, float extrusion);
    void finalPasses(const PathView& view, const GpuTexture& geometry, const GpuTexture& lighting);
    void setShadowMat();
    void setViewConstants();
    void drawViewQuad();  // the 3D quad of the full-screen passes
    void setFullScreenConstants(const PathView& view, float offsetX, float offsetY);
    // Counters for tests and figures: shadow maps and stencil-volume passes drawn.
    uint32_t shadowMapsDrawn = 0, volumePasses = 0;
};

// Sky samples of a frame for a preset's count: the count raised to the next
// multiple of 9, and 9 for 0.
uint32_t skySampleCount(uint32_t detailCount);
// Path 3's tile t of a width x height frame: the view-projection shifted so
// that the tile (a third of the size each way) holds every third pixel.
void shiftToTile(const float in[4][4], uint32_t tile, int32_t width, int32_t height, float out[4][4]);

// The end of the process when the device cannot be made or reset.
[[noreturn]] void endOnDeviceFailure();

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

// Samples a second of a recording's sound track.
constexpr uint32_t kRecordingSampleRate = 44100;
// The recording's sound, given by the sound code (null: silence): `count`
// mono samples mixed into `buffer`, and the restart of the mix when a
// recording starts.
extern void (*g_recordingAudioMix)(int16_t* buffer, int32_t count);
extern void (*g_recordingMixRestart)();
// Told whenever frames start or stop going into a recording (a start, a
// pause, a resume, a stop), so that the sound code can clock its mix by them.
extern void (*g_recordingRuns)(bool runs);
// Where recordings go ("./Recording.avi").
extern const char* g_recordingPath;
// Multisampling of the final picture (4 samples where the driver has them):
// read when the device is made.
extern uint8_t g_opt_multisampling;

// The first free screenshot name in `folder` for a local time:
// "folder/shot_HH_MM_SS.jpg", then "_01", "_02", ... while `exists` says taken.
void screenshotFileName(char* out, size_t size, const char* folder, const struct tm& time,
                        bool (*exists)(const char* path));
// F11: a screenshot of the last frame under the first free name of this second.
void takeScreenshot(const char* folder);
// F12: starts a recording when none runs, else stops it.
void toggleRecording();

// The adapter and machine description for the game server.
extern std::string g_systemInfo;

// Texture provider for every slot outside the font atlases; it answers with
// setTexture. Null: such slots stay empty.
extern void (*g_loadTextureSlot)(int32_t slot);
