// The renderer's device layer on OpenGL 4.5 core: textures and render
// targets in the formats the renderer uses, depth-stencil surfaces, vertex and
// index buffers, shader programs whose constants live in two uniform blocks
// (vertex and pixel registers c0..c31), render and sampler states with
// two-sided stencil, clears limited to the viewport, fences as event queries,
// and a present that flips the back buffer to the window.
//
// Conventions kept from the renderer's side: images are top-down (row 0 is
// the top; glClipControl with GL_UPPER_LEFT), depth runs 0..1, colours are
// 0xAARRGGBB words (bytes B, G, R, A in memory). The back buffer is a texture
// of our own; present copies it, flipped, to the window and swaps.
//
// A lost device cannot happen to an OpenGL context the way the renderer
// expects, but the renderer's recovery path must work: tests force a loss
// with gpuForceDeviceLoss, after which present reports the loss, the
// cooperative-level test reports "lost" for a number of calls and then "not
// reset", and a reset succeeds or fails as asked.
#pragma once

#include <cstdint>

enum class GpuFormat : uint32_t {
    Unknown = 0,
    A8R8G8B8,
    X8R8G8B8,
    R5G6B5,
    A16B16G16R16,
    A16B16G16R16F,
    A32B32G32R32F,
    R16F,
    R32F,
    G16R16F,
    D24S8,
    R32U,  // one unsigned 32-bit word per texel, read whole (usampler, point filtering)
};

enum class GpuResult : int32_t { Ok = 0, DeviceLost, DeviceNotReset, Failed, Busy };

// A texture, render target or depth-stencil texture.
struct GpuTexture {
    uint32_t id = 0;
    uint32_t width = 0, height = 0;
    uint32_t levels = 0;
    GpuFormat format = GpuFormat::Unknown;
    uint32_t samples = 0;  // 0: a plain texture; else a multisampled target of that many samples
    const char* name = nullptr;  // how reports call it (kept across a release)
};

// A vertex or index buffer.
struct GpuBuffer {
    uint32_t id = 0;
    uint32_t bytes = 0;
};

// Vertex layouts the renderer draws with; each matches a vertex record.
enum class GpuLayout : uint32_t {
    Position = 0,  // 12 bytes: position
    Draw,          // 24 bytes: position, colour 0xAARRGGBB, uv
    Mesh,          // 40 bytes: MeshVertex
    Box,           // 44 bytes: BoxVertex
    Ring,          // 52 bytes: RingVertex
    Count
};
uint32_t gpuLayoutStride(GpuLayout layout);

// Render states (values as the renderer's passes use them).
enum class GpuCull : uint32_t { None = 1, Clockwise = 2, CounterClockwise = 3 };
enum class GpuCompare : uint32_t { Never = 1, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class GpuBlend : uint32_t { Zero = 1, One, SrcColor, InvSrcColor, SrcAlpha, InvSrcAlpha, DestAlpha, InvDestAlpha };
enum class GpuStencilOp : uint32_t { Keep = 1, Zero, Replace, IncrSat, DecrSat, Invert, Incr, Decr };

struct GpuStencilSide {
    GpuCompare func = GpuCompare::Always;
    GpuStencilOp fail = GpuStencilOp::Keep, depthFail = GpuStencilOp::Keep, pass = GpuStencilOp::Keep;
};

struct GpuRenderState {
    GpuCull cull = GpuCull::CounterClockwise;
    bool depthTest = true;
    bool depthWrite = true;
    GpuCompare depthFunc = GpuCompare::LessEqual;
    bool blend = false;
    GpuBlend srcBlend = GpuBlend::One, destBlend = GpuBlend::Zero;
    bool stencil = false;
    bool twoSidedStencil = false;
    GpuStencilSide front, back;  // front: clockwise on the screen; back: counter-clockwise
    uint32_t stencilRef = 0, stencilMask = 0xFFFFFFFFu, stencilWriteMask = 0xFFFFFFFFu;
    uint32_t colorWriteMask = 0xF;  // bits R, G, B, A
    // Depth pushed back by this many times the triangle's depth slope across
    // a pixel (0: none): keeps a surface from shadowing itself in a depth map.
    float slopeDepthBias = 0.0f;
};

enum class GpuFilter : uint32_t { None = 0, Point = 1, Linear = 2, Anisotropic = 3 };
enum class GpuAddress : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4 };

struct GpuSamplerState {
    GpuFilter magFilter = GpuFilter::Linear, minFilter = GpuFilter::Linear, mipFilter = GpuFilter::Linear;
    GpuAddress addressU = GpuAddress::Wrap, addressV = GpuAddress::Wrap;
    float lodBias = 0.0f;
    uint32_t borderColour = 0;   // 0xAARRGGBB, read outside the texture with Border addressing
    uint32_t maxAnisotropy = 1;  // for an Anisotropic minification
    // A depth texture read as the fraction of the comparisons "reference <=
    // stored depth" that pass (1 lit, 0 shadowed), filtered by the filters.
    bool compareDepth = false;
};

// Texture stages 0..3 of the pixel stage, then the vertex stage's sampler
// (stage kGpuVertexStage, named vtex0 in a program).
constexpr uint32_t kGpuStages = 4;
constexpr uint32_t kGpuVertexStage = 4;
constexpr uint32_t kGpuSamplerCount = 5;
constexpr uint32_t kGpuRegisters = 32;
constexpr uint32_t kGpuRenderTargets = 2;

// ---- device life cycle
// Makes the OpenGL context on the main window and a back buffer of width x
// height; `vsync` waits for the display at every swap. Fails when no 4.5 core
// context can be had.
GpuResult gpuCreateDevice(int32_t width, int32_t height, bool vsync);
// Re-creates the back buffer at a new size (the device's reset).
GpuResult gpuResetDevice(int32_t width, int32_t height, bool vsync);
// Drops the context and everything made on it.
void gpuReleaseDevice();
bool gpuDeviceExists();
// "Lost" while a forced loss waits, "not reset" once it may be reset, else Ok.
GpuResult gpuTestCooperativeLevel();
const char* gpuAdapterDescription();
const char* gpuDriverName();

// Test hooks: the next present reports a lost device; the cooperative-level
// test then says "lost" `lostPolls` times before "not reset"; the reset after
// it fails when `resetFails`. gpuFailNextCreate makes device creation fail
// once; gpuRefuseFormat makes render targets of one format fail (Unknown: none).
void gpuForceDeviceLoss(int32_t lostPolls, bool resetFails);
void gpuFailNextCreate();
void gpuRefuseFormat(GpuFormat format);

// ---- textures
// levels 0: the whole chain. A render target also gets a framebuffer use;
// false (and an empty record) when the format cannot be made.
bool gpuCreateTexture(GpuTexture& tex, uint32_t width, uint32_t height, GpuFormat format, uint32_t levels,
                      bool renderTarget);
void gpuReleaseTexture(GpuTexture& tex);
// A multisampled render target or depth-stencil surface of `samples` samples
// (drawn into, then resolved by gpuStretchRect); false when the driver has
// no such surface.
bool gpuCreateMultisampleTexture(GpuTexture& tex, uint32_t width, uint32_t height, GpuFormat format, uint32_t samples);
// The most samples the driver offers for colour and for depth-stencil
// targets both (0 or 1: none).
uint32_t gpuMaxSamples();
// Uploads level 0 from 32-bit B, G, R, A pixels, rows `pitchWords` apart, top row first.
void gpuUploadTexture(const GpuTexture& tex, const uint32_t* pixels, uint32_t pitchWords);  // words as the format has them
void gpuGenerateMipmaps(const GpuTexture& tex);
// Reads a rectangle of level 0 as 32-bit B, G, R, A words, top row first
// (float targets are converted and clamped). Unmade textures read nothing.
bool gpuReadTexture(const GpuTexture& tex, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out);
// Reads a rectangle of a target's four channels as floats (r, g, b, a per texel).
bool gpuReadTextureRGBA(const GpuTexture& tex, int32_t x, int32_t y, int32_t w, int32_t h, float* out);
// Reads a rectangle of a float target's red and green (two floats per texel).
bool gpuReadTextureRG(const GpuTexture& tex, int32_t x, int32_t y, int32_t w, int32_t h, float* out);
// Copies level 0 of one texture into another of the same size (read-back copies).
void gpuCopyTexture(const GpuTexture& from, const GpuTexture& to);
// Stretches a rectangle of one render target into another, point or linear
// filtering. A multisampled source is resolved: its rectangles must be of
// one size.
void gpuStretchRect(const GpuTexture& from, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, const GpuTexture& to,
                    int32_t dx0, int32_t dy0, int32_t dx1, int32_t dy1, bool linear = false);

// ---- buffers
bool gpuCreateBuffer(GpuBuffer& buffer, uint32_t bytes);
void gpuUploadBuffer(const GpuBuffer& buffer, const void* data, uint32_t bytes);
void gpuReleaseBuffer(GpuBuffer& buffer);

// ---- render targets, viewport, clears
// The back buffer of the device (a texture of our own).
const GpuTexture& gpuBackBuffer();
// Every set of targets the device draws into is checked for completeness when
// it is put together; an incomplete one draws nothing, so it is reported on
// stderr by the names of its parts ("backBuffer" for the back buffer), once
// per set. The count and the last report are kept for callers that check.
uint32_t gpuIncompleteTargetCount();
const char* gpuLastIncompleteTarget();
void gpuSetRenderTarget(uint32_t index, const GpuTexture* target);  // null unsets (index 0: back buffer)
void gpuSetDepthStencil(const GpuTexture* depth);
const GpuTexture* gpuCurrentRenderTarget(uint32_t index);  // null: the back buffer (index 0) or none
const GpuTexture* gpuCurrentDepthStencil();
void gpuSetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// Drops what a vertex stage puts below its first clip distance (only stages
// that write gl_ClipDistance[0] may draw while it is on).
void gpuSetClipBelowZero(bool on);
// Clears the current targets inside the viewport only. flags: 1 colour, 2 depth, 4 stencil.
void gpuClear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil);
constexpr uint32_t kGpuClearTarget = 1, kGpuClearDepth = 2, kGpuClearStencil = 4;

// ---- states
void gpuSetRenderState(const GpuRenderState& state);
void gpuSetSamplerState(uint32_t stage, const GpuSamplerState& state);
// What the passes left behind (for tests).
const GpuRenderState& gpuCurrentRenderState();
const GpuSamplerState& gpuCurrentSamplerState(uint32_t stage);
void gpuSetTexture(uint32_t stage, const GpuTexture* tex);  // null: no texture; stage 4 the vertex stage's

// ---- programs and constants
// A linked vertex + fragment program in GLSL 450. Sources declare
//   layout(std140, binding = 0) uniform VertexConstants { vec4 c[32]; } vs;
//   layout(std140, binding = 1) uniform PixelConstants { vec4 c[32]; } ps;
// and samplers tex0..tex3 bound to units 0..3. 0 when it does not compile
// (the log goes to stderr).
uint32_t gpuCreateProgram(const char* vertexSource, const char* fragmentSource);
void gpuReleaseProgram(uint32_t& program);
// One stage compiled alone (same declarations), and a program linked from a
// vertex and a pixel stage; 0 on failure (the log goes to stderr).
uint32_t gpuCompileStage(bool vertex, const char* source);
void gpuReleaseStage(uint32_t& stage);
uint32_t gpuLinkProgram(uint32_t vertexStage, uint32_t pixelStage);
void gpuSetProgram(uint32_t program);
void gpuSetVertexConstant(uint32_t reg, const float value[4]);
void gpuSetPixelConstant(uint32_t reg, const float value[4]);
// Four registers from a row-major 4x4 matrix.
void gpuSetVertexMatrix(uint32_t reg, const float m[4][4]);

// ---- drawing
// Triangles from client memory (the "UP" draws): count vertices of `stride`.
void gpuDrawTrianglesUP(GpuLayout layout, const void* vertices, uint32_t vertexCount);
// Indexed triangles from buffers with 16-bit indices.
void gpuDrawIndexed(GpuLayout layout, const GpuBuffer& vertices, const GpuBuffer& indices, uint32_t firstIndex,
                    uint32_t indexCount);

// Indexed triangles with 32-bit indices.
void gpuDrawIndexed32(GpuLayout layout, const GpuBuffer& vertices, const GpuBuffer& indices, uint32_t firstIndex,
                      uint32_t indexCount);
// Triangles straight from a vertex buffer, no index buffer.
void gpuDrawArrays(GpuLayout layout, const GpuBuffer& vertices, uint32_t firstVertex, uint32_t vertexCount);
// The largest anisotropy the driver filters with; 1 when it has none.
uint32_t gpuMaxAnisotropy();
// Whether the driver counts pixel-stage invocations (the pass timing's pixelsShaded).
bool gpuCountsPixels();

// ---- frames
// Flips the back buffer's rectangle (sx0, sy0)-(sx1, sy1) to the window
// rectangle (dx0, dy0)-(dx1, dy1) (top-left origin both) and swaps.
GpuResult gpuPresent(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx0, int32_t dy0, int32_t dx1,
                     int32_t dy1);

// For tests: draw calls issued since the device was made, and the source and
// destination rectangles (x0, y0, x1, y1 each) of the last present.
uint32_t gpuDrawCallCount();
void gpuLastPresent(int32_t rects[8]);

// The size of the window's drawable in pixels (what a present covers).
void gpuWindowSize(int32_t& width, int32_t& height);

// Event queries as fences: Issue places a fence; Poll says Busy while the
// device has not passed it (flushing the commands), Ok when it has or when
// none was placed.
struct GpuQuery {
    void* fence = nullptr;
};
void gpuIssueQuery(GpuQuery& query);
GpuResult gpuPollQuery(GpuQuery& query);
void gpuReleaseQuery(GpuQuery& query);
// Waits until the device has passed the fence (the forced busy polls first).
void gpuWaitQuery(GpuQuery& query);
// Test hook: the next polls report Busy this many times.
void gpuForceBusy(int32_t polls);

// ---- pass timing
// Timestamps the device takes around named passes (OpenGL timestamp queries),
// with the main thread's time for submitting each pass. Off by default: then
// the calls return at once and make no queries. A frame's queries are read
// once the device has passed them, which is a frame or two later, or at once
// after a wait; the times of every frame read so far add up per name.
struct GpuPassTime {
    const char* name = nullptr;  // the string the pass began with
    double deviceMs = 0.0;       // device time between the pass's two timestamps, summed
    double submitMs = 0.0;       // main thread's time between begin and end, summed
    uint32_t count = 0;          // passes of this name read
    uint64_t pixelsShaded = 0;   // pixel-stage invocations, summed (0 where the driver cannot count them)
};
constexpr uint32_t kGpuPassNames = 24;
void gpuSetPassTiming(bool on);
bool gpuPassTiming();
// Starts a pass (ending the open one); `name` must outlive the results
// (a string literal).
void gpuBeginPass(const char* name);
// Ends the open pass, if any.
void gpuEndPass();
// Ends the open pass and closes the frame's set of queries.
void gpuEndPassFrame();
// Adds the closed frames whose queries the device has passed (all of them
// when `wait`) into the totals; returns the frames added.
uint32_t gpuCollectPassTimes(bool wait);
// The totals by name in first-seen order; returns how many names there are.
uint32_t gpuPassTimes(GpuPassTime out[kGpuPassNames]);
// Frames added into the totals since the last clear.
uint32_t gpuPassTimeFrames();
// Clears the totals (closed frames not yet read are dropped too).
void gpuClearPassTimes();
