// The device and its resources: creation, the render targets, the buffers
// that mirror the mesh batches, release and re-creation around a lost device
// or a window-mode switch, and the start of the renderer.
#include "render/combodx.h"

#include "core/log.h"
#include "core/locks.h"
#include "core/profiler.h"
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <thread>
#include <unistd.h>

// Keeps the device and what lives on it in step through start, loss and recovery. createDevice
// picks the sizes and the final surfaces, and init adds the shaders and the targets of the render
// paths. Textures go through registerTexture, which lists them so that release can free them
// without knowing them by name. After a loss, renderFrame2 calls release at once, and init on a
// later frame once the device can be reset. updateBuffers copies only mesh data whose uploaded
// flag is clear, and releaseVertexBuffers clears those flags so that new buffers get filled.
std::string g_systemInfo;
uint8_t g_opt_multisampling = 1;
void (*g_loadTextureSlot)(int32_t slot) = nullptr;

namespace {

ComboDX g_comboDX;

// The window hook is a plain function pointer, so this forwards to the member function.
void resizeFromWindow(int32_t width, int32_t height) { g_comboDX.resize(width, height); }

}  // namespace

ComboDX& theComboDX() { return g_comboDX; }

void ComboDX::lock() { lockSection(3); }

void ComboDX::unlock() { unlockSection(3); }

// Returns 0 on success and 1 when there is no device. It runs again on each init, so it must cope
// with records and sizes left from an earlier run.
int32_t ComboDX::createDevice()
{
    // Zero means not read yet. Later calls keep the first reading, so a re-created device gets the
    // same sizes even if the desktop mode has changed since.
    if (desktopWidth == 0) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            desktopWidth = mode.w;
            desktopHeight = mode.h;
        } else {
            desktopWidth = g_clientWidth > 0 ? g_clientWidth : 1280;
            desktopHeight = g_clientHeight > 0 ? g_clientHeight : 720;
        }
        logInt("desktopX", desktopWidth);
        logInt("desktopY", desktopHeight);
    }
    // Wide desktops are drawn at half size and doubled. A 3840x2160 desktop gives factor 2, a
    // 1920x1080 render size and a 3840x2160 output; 2560x1440 keeps factor 1. The output is
    // multiplied back from the halved size, so an odd width of 2701 ends as 2700.
    pixelFactor = desktopWidth > 2600 ? 2 : 1;
    textScale = pixelFactor;
    renderWidth = desktopWidth / pixelFactor;
    renderHeight = desktopHeight / pixelFactor;
    // The back buffer size stays fixed as the upper limit, while resize may later lower
    // renderWidth and renderHeight for a smaller window.
    backBufferWidth = renderWidth;
    backBufferHeight = renderHeight;
    logInt("Resx", backBufferWidth);
    logInt("Resy", backBufferHeight);
    // Cleared first and set again only once both multisampled surfaces exist, because renderFrame2
    // reads it to decide whether to draw into semiFinalSurfaceAA.
    antiAliasing = 0;
    outputWidth = renderWidth * pixelFactor;
    outputHeight = renderHeight * pixelFactor;
    // Full screen waits for the display; a window presents at once.
    GpuResult r = gpuCreateDevice(outputWidth, outputHeight, g_opt_windowed == 0);
    if (r != GpuResult::Ok) {
        logInt("CreateDevice hard fail", (int32_t)r);
        return 1;
    }
    adapterDescription = gpuAdapterDescription();
    registerTexture(depthSurface, "depthSurface", (uint32_t)backBufferWidth, (uint32_t)backBufferHeight, GpuFormat::D24S8,
                    kTextureDepthStencil, GpuFormat::Unknown);
    registerTexture(finalDepthSurface, "finalDepthSurface", (uint32_t)outputWidth, (uint32_t)outputHeight, GpuFormat::D24S8,
                    kTextureDepthStencil, GpuFormat::Unknown);
    registerTexture(semiFinalSurfaceAA, "semiFinalSurfaceAA", (uint32_t)outputWidth, (uint32_t)outputHeight, GpuFormat::X8R8G8B8,
                    kTextureRenderTarget, GpuFormat::Unknown);
    // Multisampling: the final picture and its depth get 4 samples where the
    // driver has them; the frame then always draws into semiFinalSurfaceAA,
    // which the copy to the back buffer resolves.
    const uint32_t qualityLevels = gpuMaxSamples();
    logInt("qualityLevels", (int32_t)qualityLevels);
    // Colour and depth are bound together and need the same sample count, so one alone is no use.
    // The && chain tries the depth only after the colour has succeeded.
    if (g_opt_multisampling && qualityLevels >= 4 &&
        gpuCreateMultisampleTexture(semiFinalSurfaceAA.texture, (uint32_t)outputWidth, (uint32_t)outputHeight,
                                    GpuFormat::X8R8G8B8, 4) &&
        gpuCreateMultisampleTexture(finalDepthSurface.texture, (uint32_t)outputWidth, (uint32_t)outputHeight,
                                    GpuFormat::D24S8, 4)) {
        antiAliasing = 1;
        fillTarget(semiFinalSurfaceAA, 0);
    } else if (semiFinalSurfaceAA.texture.samples || finalDepthSurface.texture.samples) {
        // Half made: both go back to one sample.
        createTexture(semiFinalSurfaceAA, (uint32_t)outputWidth, (uint32_t)outputHeight, GpuFormat::X8R8G8B8,
                      kTextureRenderTarget, GpuFormat::Unknown);
        createTexture(finalDepthSurface, (uint32_t)outputWidth, (uint32_t)outputHeight, GpuFormat::D24S8,
                      kTextureDepthStencil, GpuFormat::Unknown);
    }
    pow2Textures = 0;
    logInt("dxinit done", 0);
    return 0;
}

// Returns 0 when ready to draw, else 1. It serves both the first start and the recovery in
// renderFrame2, and createDevice must come first because the target sizes below derive from its
// results.
int32_t ComboDX::init()
{
    if (createDevice() != 0) return 1;
    if (!createShaders()) {
        // Resources go before the device that owns them.
        release();
        gpuReleaseDevice();
        // The device took the managed textures with it.
        for (GpuTexture& t : slotTextures) t = GpuTexture();
        // The end of init tests terrainTexture.id, so a stale id would make a later init bake from
        // a texture that no longer exists.
        terrainTexture = GpuTexture();
        terrainWords = GpuTexture();
        renderWidth = 0;
        renderHeight = 0;
        return 1;
    }
    // The casts cut off fractions: an output width of 1920 gives a height of 259 (259.2) and a
    // width of 460 (460.8), close to 16:9.
    thumbHeight = (int32_t)((float)outputWidth * 0.135f);
    thumbWidth = (int32_t)((float)outputWidth * 0.26666668f * 0.9f);
    uint32_t fw = (uint32_t)backBufferWidth, fh = (uint32_t)backBufferHeight;
    uint32_t tw = (uint32_t)thumbWidth, th = (uint32_t)thumbHeight;
    const GpuFormat none = GpuFormat::Unknown;
    registerTexture(thumbTargetF32, "thumbTargetF32", tw, th, GpuFormat::A32B32G32R32F, kTextureRenderTarget, none);
    registerTexture(thumbTarget, "thumbTarget", tw, th, GpuFormat::A8R8G8B8, kTextureRenderTarget, none);
    registerTexture(shadowMapTarget, "shadowMapTarget", 1024, 1024, GpuFormat::R5G6B5, kTextureRenderTarget, none);
    registerTexture(shadowMapDepth, "shadowMapDepth", 1024, 1024, GpuFormat::D24S8, kTextureDepthStencil, none);
    registerTexture(gbufferNormalDepth, "gbufferNormalDepth", fw, fh, GpuFormat::A32B32G32R32F, kTextureRenderTarget, none);
    registerTexture(lightingBlurTarget, "lightingBlurTarget", fw, fh, GpuFormat::A32B32G32R32F, kTextureRenderTarget, none);
    registerTexture(lightingTarget, "lightingTarget", fw, fh, GpuFormat::A16B16G16R16F, kTextureRenderTarget, none);
    // Half the frame size each way; reflectionDepth below must keep the same size to be used with
    // it.
    registerTexture(reflectionTarget, "reflectionTarget", fw / 2, fh / 2, GpuFormat::A16B16G16R16F, kTextureRenderTarget, none);
    // The one target here with a second choice: if R16F cannot be made, createTexture tries R32F.
    registerTexture(skyAccumTarget, "skyAccumTarget", fw, fh, GpuFormat::R16F, kTextureRenderTarget, GpuFormat::R32F);
    registerTexture(gbufferColorId, "gbufferColorId", fw, fh, GpuFormat::A16B16G16R16, kTextureRenderTarget, none);
    registerTexture(colorIdTiles, "colorIdTiles", fw, fh, GpuFormat::A16B16G16R16, kTextureRenderTarget, none);
    registerTexture(sceneTargetX8, "sceneTargetX8", fw, fh, GpuFormat::X8R8G8B8, kTextureRenderTarget, none);
    registerTexture(sceneCopyX8, "sceneCopyX8", fw, fh, GpuFormat::X8R8G8B8, kTextureReadBack, none);
    registerTexture(reflectionDepth, "reflectionDepth", fw / 2, fh / 2, GpuFormat::D24S8, kTextureDepthStencil, none);
    registerTexture(rowTable, "rowTable", 8, 2048, GpuFormat::A32B32G32R32F, kTextureManaged, none);
    registerTexture(halfMaskTexture, "halfMaskTexture", 8, 8, GpuFormat::A8R8G8B8, kTextureManaged, none);
    registerTexture(terrainDetailMap, "terrainDetailMap", 2048, 2048, GpuFormat::G16R16F, kTextureRenderTarget, none);
    uint32_t mask[64];
    // i % 8 is the column, so each of the eight rows has four white opaque texels followed by four
    // fully transparent ones.
    for (uint32_t i = 0; i < 64; ++i) mask[i] = (i % 8) < 4 ? 0xFFFFFFFFu : 0u;
    gpuUploadTexture(halfMaskTexture.texture, mask, 8);
    // Cleared only after everything has been made; until then renderFrame2 stays on its recovery
    // branch.
    deviceLost = 0;
    // A release (lost device, window-mode switch) re-made the detail map
    // empty; the terrain texture survived it, so bake the map again.
    if (terrainTexture.id) bakeTerrainMap();
    return 0;
}

// Frees what init made, but leaves the device, slotTextures, terrainTexture and terrainWords
// alone, so these need no new upload after a lost device.
void ComboDX::release()
{
    // The recording is ended while the render targets still exist.
    if (recording || recordArmed) setRecording(0);
    releaseVertexBuffers();
    for (TextureRecord* record : textureList) {
        gpuReleaseTexture(record->texture);
        // Without this the next registerTexture would not list the record again, and the release
        // after that would miss its texture. The records are members; the list holds only pointers
        // to them.
        record->registered = false;
    }
    textureList.clear();
    releaseShaders();
    gpuReleaseQuery(eventQuery);
    terrainBaked = 0;
}

// Replaces whatever texture the record held. Failure is logged but not returned, so users of a
// record that may be missing test texture.id, as fillTarget and drawPolygons do.
void ComboDX::createTexture(TextureRecord& record, uint32_t width, uint32_t height, GpuFormat format, uint32_t kind,
                            GpuFormat fallback)
{
    gpuReleaseTexture(record.texture);
    record.width = width;
    record.height = height;
    record.kind = kind;
    bool target = kind == kTextureRenderTarget || kind == kTextureRenderTargetMips || kind == kTextureDepthStencil;
    if (kind > kTextureReadBack) return;  // no such kind: nothing is made
    uint32_t levels = kind == kTextureRenderTargetMips ? 0 : 1;
    if (!gpuCreateTexture(record.texture, width, height, format, levels, target)) {
        logInt("CreateTexture fail", (int32_t)kind);
        logInt("format", (int32_t)format);
        logInt("rx", (int32_t)width);
        logInt("ry", (int32_t)height);
        // A second attempt makes sense only with a different, known format.
        if (format == fallback || fallback == GpuFormat::Unknown) return;
        if (!gpuCreateTexture(record.texture, width, height, fallback, levels, target)) return;
    }
    // A new texture's contents are undefined, so colour targets start at zero. Depth, managed and
    // read-back textures are not cleared here.
    if (kind == kTextureRenderTarget || kind == kTextureRenderTargetMips) fillTarget(record, 0);
}

// May be called repeatedly for one record: it is listed once, but its texture is made anew each
// time.
void ComboDX::registerTexture(TextureRecord& record, const char* name, uint32_t width, uint32_t height, GpuFormat format, uint32_t kind,
                              GpuFormat fallback)
{
    if (!record.registered) {
        textureList.push_back(&record);
        record.registered = true;
    }
    record.texture.name = name;
    createTexture(record, width, height, format, kind, fallback);
}

// Puts back target 0 and the depth surface afterwards, but leaves target 1 empty and the viewport
// at the record's size, so a caller in the middle of a pass must set those again.
void ComboDX::fillTarget(TextureRecord& record, uint32_t colour)
{
    if (!record.texture.id) return;
    const GpuTexture* previousTarget = gpuCurrentRenderTarget(0);
    const GpuTexture* previousDepth = gpuCurrentDepthStencil();
    gpuSetRenderTarget(0, &record.texture);
    gpuSetRenderTarget(1, nullptr);
    gpuSetDepthStencil(nullptr);
    gpuSetViewport(0, 0, (int32_t)record.width, (int32_t)record.height);
    gpuClear(kGpuClearTarget, colour, 0.0f, 0);
    // If the record itself was bound, null is set instead, which selects the back buffer.
    gpuSetRenderTarget(0, previousTarget == &record.texture ? nullptr : previousTarget);
    gpuSetDepthStencil(previousDepth == &record.texture ? nullptr : previousDepth);
}

// Capacity only grows. With capacity 100, a count of 80 reuses the buffer and writes only if
// upload is set; a count of 120 makes a new buffer of exactly 120 and forces the upload, since it
// starts without data. When nothing is uploaded, buffer.count keeps its old value, so callers must
// clear their uploaded flag whenever the data changes.
void ComboDX::allocVertexBuffer(DeviceBuffer& buffer, uint32_t stride, uint32_t count, const void* data, bool upload)
{
    TraceScope scope(__FILE__, __LINE__, "allocvertbuffer");
    if (!(buffer.buffer.id && buffer.capacity >= count)) {
        gpuReleaseBuffer(buffer.buffer);
        buffer.capacity = count;
        gpuCreateBuffer(buffer.buffer, count * stride);
        upload = count > 0;
    }
    if (upload) {
        buffer.count = count;
        gpuUploadBuffer(buffer.buffer, data, count * stride);
    }
}

void ComboDX::allocIndexBuffer(DeviceBuffer& buffer, uint32_t count, const uint16_t* data, bool upload)
{
    // An empty list only sets the count to zero and keeps the buffer for later use.
    if (count == 0) {
        buffer.count = 0;
        return;
    }
    // Two bytes an index: a batch can address at most 65,536 vertices.
    allocVertexBuffer(buffer, 2, count, data, upload);
}

void ComboDX::updateBuffers()
{
    TraceScope scope(__FILE__, __LINE__, "updateBuffers");
    // One set of device buffers per batch, however many batches the scene has.
    while (batchBuffers.size() < allobjs.size()) batchBuffers.pushDefault();
    for (uint32_t i = 0; i < allobjs.size(); ++i) {
        RenderObj& batch = allobjs[i];
        // Buffers are matched to batches by index, and the set grows but does not shrink until
        // releaseVertexBuffers.
        BatchBuffers& b = batchBuffers[i];
        allocVertexBuffer(b.vertices, sizeof(MeshVertex), batch.meshVertices.size(), batch.meshVertices.first,
                          !batch.verticesUploaded);
        batch.verticesUploaded = 1;
        allocIndexBuffer(b.meshIndices, batch.meshIndices.size(), batch.meshIndices.first, !batch.indicesUploaded);
        allocIndexBuffer(b.shadowIndices, batch.shadowIndices.size(), batch.shadowIndices.first,
                         !batch.indicesUploaded);
        // Set only after both index lists, because both calls test this one flag.
        batch.indicesUploaded = 1;
        // drawBatches may be shorter than allobjs. It gets index buffers only; its indices refer
        // to the vertices of the allobjs batch with the same index.
        if (i < drawBatches.size()) {
            RenderObj& draw = drawBatches[i];
            allocIndexBuffer(b.drawMeshIndices, draw.meshIndices.size(), draw.meshIndices.first,
                             !draw.indicesUploaded);
            allocIndexBuffer(b.drawShadowIndices, draw.shadowIndices.size(), draw.shadowIndices.first,
                             !draw.indicesUploaded);
            draw.indicesUploaded = 1;
        }
    }
    // No flag here: renderPath hands frameMesh to drawInstances every frame, so its contents are
    // uploaded each time.
    allocVertexBuffer(frameBoxVertices, sizeof(BoxVertex), frameMesh.boxVertices.size(), frameMesh.boxVertices.first,
                      true);
    allocVertexBuffer(frameRingVertices, sizeof(RingVertex), frameMesh.ringVertices.size(),
                      frameMesh.ringVertices.first, true);
    allocIndexBuffer(frameRingIndices, frameMesh.ringIndices.size(), frameMesh.ringIndices.first, true);
}

void ComboDX::releaseVertexBuffers()
{
    auto drop = [](DeviceBuffer& b) {
        gpuReleaseBuffer(b.buffer);
        // Back to zero capacity, so the next allocation makes a new buffer and fills it.
        b = DeviceBuffer();
    };
    for (BatchBuffers& b : batchBuffers) {
        drop(b.vertices);
        drop(b.meshIndices);
        drop(b.drawMeshIndices);
        drop(b.drawShadowIndices);
        drop(b.shadowIndices);
    }
    batchBuffers.clear();
    drop(frameBoxVertices);
    drop(frameRingVertices);
    drop(frameRingIndices);
    drop(terrainVertices);
    drop(terrainIndices);
    // The batches must be uploaded again into whatever buffers come next.
    for (RenderObj& batch : allobjs) batch.verticesUploaded = batch.indicesUploaded = 0;
    // Only the index flag matters here, as updateBuffers uploads no vertices for drawBatches.
    for (RenderObj& batch : drawBatches) batch.indicesUploaded = 0;
}

void ComboDX::drawFullScreenQuad()
{
    // Two counter-clockwise triangles over the -1 to 1 square. The program, the textures and the
    // render state are the caller's to set.
    static const float kQuad[18] = {-1, -1, 0.99f, 1, -1, 0.99f, 1, 1, 0.99f, 1, 1, 0.99f, -1, 1, 0.99f, -1, -1, 0.99f};
    gpuDrawTrianglesUP(GpuLayout::Position, kQuad, 6);
}

void ComboDX::setViewport(int32_t width, int32_t height) { gpuSetViewport(0, 0, width, height); }

// Changes only how much of the existing targets is drawn; nothing is re-made. Full screen, a zero
// size and a pixelFactor not yet set are ignored, the last also avoiding a division by zero.
void ComboDX::resize(int32_t width, int32_t height)
{
    if (!g_opt_windowed || width == 0 || height == 0 || pixelFactor <= 0) return;
    windowWidth = width;
    windowHeight = height;
    // Rounded down to a multiple of 3, since path 3 splits the frame into tiles a third of its
    // size. A width of 1000 gives 999 at factor 1 and 498 at factor 2. renderFrame2 rounds the
    // window size the same way when presenting.
    int32_t w = (width / pixelFactor / 3) * 3, h = (height / pixelFactor / 3) * 3;
    // A window larger than the back buffer gets the capped picture stretched by the present.
    renderWidth = w < backBufferWidth ? w : backBufferWidth;
    renderHeight = h < backBufferHeight ? h : backBufferHeight;
}

void ComboDX::buildSystemInfo(int32_t physPerformance) const
{
    g_systemInfo.clear();
    if (!gpuDeviceExists()) return;
    char text[512];
    // Zeroed so that a failed query reports 0x0 instead of stray values.
    SDL_DisplayMode mode = {};
    SDL_GetDesktopDisplayMode(0, &mode);
    // Overlong text is cut to 511 characters and still terminated. The thread count may be 0 where
    // the system cannot tell it.
    snprintf(text, sizeof(text), "%s;%s;p:%d;c:%d;a:%d;%dx%d", gpuAdapterDescription(), gpuDriverName(),
             physPerformance, (int)std::thread::hardware_concurrency(), 9, mode.w, mode.h);
    g_systemInfo = text;
}

void startRenderer()
{
    g_renderer = &g_comboDX;
    if (g_renderer->init() != 0) {
        showMessageBox("ZQ error", "Failed to initialize DirectX 9");
        // _exit skips exit handlers and static destructors and does not flush stdio, so open
        // streams are flushed first.
        fflush(nullptr);
        _exit(kExitRendererFailed);
    }
    // A pointer, not a copy, so the mouse code sees the factor that a later createDevice sets.
    g_mousePixelFactor = &g_comboDX.pixelFactor;
    // Installed only after init has succeeded, so no window event reaches resize through it before
    // the sizes exist.
    g_windowResizeHook = resizeFromWindow;
}

void shutdownRenderer()
{
    // g_renderer is null if the renderer was never started.
    if (g_renderer) g_renderer->release();
}
