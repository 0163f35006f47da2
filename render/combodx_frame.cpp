// One frame: recovery of a lost device, the CPU held at most one frame ahead
// by a fence, the shared constants, the render path, the polygon lists and
// the two-dimensional bins, the copy to the back buffer, present and the
// frame rate.
#include "render/combodx.h"
#include "render/combodx_passes.h"

#include "core/log.h"
#include "core/runclock.h"
#include "core/image.h"
#include "core/profiler.h"
#include "platform/window.h"

#include <cstdio>
#include <unistd.h>

namespace {

// The renderer places flat geometry the way its coordinates were made for:
// pixel centres at whole render-target coordinates, so that an edge snapped
// to "pixel + 0.5" falls between two pixels and a texel centre meets a pixel
// centre. OpenGL puts the centres half a pixel further on; move the clip
// position by that half pixel (right and down) in proportion to w.
void loadHalfPixelMatrix(const float m[4][4], int32_t width, int32_t height)
{
    float out[4][4];
    float dx = width > 0 ? 1.0f / (float)width : 0.0f, dy = height > 0 ? 1.0f / (float)height : 0.0f;
    for (int r = 0; r < 4; ++r) {
        out[r][0] = m[r][0] + m[r][3] * dx;
        out[r][1] = m[r][1] - m[r][3] * dy;
        out[r][2] = m[r][2];
        out[r][3] = m[r][3];
    }
    gpuSetVertexMatrix(0, out);
}

}  // namespace

void endOnDeviceFailure()
{
    showMessageBox("ZQ error", "Failed to initialize DirectX 9");
    fflush(nullptr);
    _exit(kExitRendererFailed);
}

bool ComboDX::isIdle() { return gpuPollQuery(eventQuery) != GpuResult::Busy; }

void ComboDX::renderPath(uint32_t path)
{
    gpuBeginPass("instances and wave map");
    drawInstances(frameMesh, 70.0f);
    bakeWaveMap();
    gpuEndPass();
    if (path == 0) {
        gpuBeginPass("final");
        renderForward();
        gpuEndPass();
    } else if (path == 2) {
        renderPath2();
    } else if (path == 3) {
        renderPath3();
    } else {
        // Other path numbers draw no scene.
        gpuSetRenderTarget(0, useSemiFinal ? &semiFinalSurfaceAA.texture : nullptr);
        gpuSetRenderTarget(1, nullptr);
        gpuSetDepthStencil(&finalDepthSurface.texture);
        setViewport(renderWidth * pixelFactor, renderHeight * pixelFactor);
        gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0xFF000000u, 1.0f, 0);
    }
}

int32_t ComboDX::renderFrame2()
{
    TraceScope scope(__FILE__, __LINE__, "renderFrame2");
    if (!gpuDeviceExists()) return -1;
    if (deviceLost) {
        if (gpuTestCooperativeLevel() != GpuResult::DeviceNotReset) return 0;
        GpuResult reset = gpuResetDevice(outputWidth, outputHeight, g_opt_windowed == 0);
        logInt("devicereset", (int32_t)reset);
        // A device that cannot come back leaves nothing to draw with.
        if (reset != GpuResult::Ok) endOnDeviceFailure();
        if (init() != 0) endOnDeviceFailure();
        if (g_opt_windowed) resize(windowWidth, windowHeight);
        return 1;
    }
    if (g_opt_windowed) {
        if (gpuPollQuery(eventQuery) == GpuResult::Busy && !recording) return 1;
        int32_t e = g_editVisible ? g_editWidth : 0;
        screenOffsetX = renderWidth > 0 ? (float)e / (float)renderWidth * 0.5f : 0.0f;
        int32_t dw = ((windowWidth / pixelFactor) / 3) * 3 * pixelFactor;
        int32_t dh = ((windowHeight / pixelFactor) / 3) * 3 * pixelFactor;
        GpuResult r = gpuPresent(e / 2, 0, pixelFactor * renderWidth - e / 2, pixelFactor * renderHeight, e, 0, dw, dh);
        if (r == GpuResult::DeviceLost) {
            deviceLost = 1;
            logInt("device lost", 0);
            release();
            return 1;
        }
    } else {
        if (gpuPollQuery(eventQuery) == GpuResult::Busy) {
            // A recording loses no frame (its video and its sound) to a busy device.
            if (!recording) return 1;
            gpuWaitQuery(eventQuery);
        }
        gpuIssueQuery(eventQuery);
    }
    useSemiFinal = recording != 0 || pixelFactor != 1 || antiAliasing != 0;

    setConstant(true, true, 29, nearPlane, 0.0f, 0.0f, 0.0f);
    setConstant(true, false, 22, (float)renderWidth / (float)backBufferWidth,
                (float)renderHeight / (float)backBufferHeight, 0.0f, 0.0f);
    setConstant(false, true, 30, sunColor.x, sunColor.y, sunColor.z, 0.0f);
    setConstant(false, true, 31, ambientColor.x, ambientColor.y, ambientColor.z, 0.0f);
    renderPath(detail.renderPath);

    gpuBeginPass("bins and copy");
    drawPolygons();
    drawBinsPass();
    if (useSemiFinal) {
        int32_t w = pixelFactor * renderWidth, h = pixelFactor * renderHeight;
        gpuStretchRect(semiFinalSurfaceAA.texture, 0, 0, w, h, gpuBackBuffer(), 0, 0, w, h);
        if (recording) {
            gpuBeginPass("recording");
            recordFrame();
            clearDrawBins();
        }
    }

    if (g_opt_windowed) {
        gpuIssueQuery(eventQuery);  // presented at the start of the next frame
    } else {
        // The whole back buffer onto the whole window (a desktop without a
        // window manager may leave the window smaller than the screen).
        gpuBeginPass("present");
        int32_t cw = 0, ch = 0;
        gpuWindowSize(cw, ch);
        GpuResult r = gpuPresent(0, 0, outputWidth, outputHeight, 0, 0, cw > 0 ? cw : outputWidth,
                                 ch > 0 ? ch : outputHeight);
        if (r == GpuResult::DeviceLost) {
            deviceLost = 1;
            logInt("device lost", 0);
            release();
        }
    }

    gpuEndPassFrame();
    noteFrameInterval(runClockMicros());
    return 0;
}

void ComboDX::drawPolygons()
{
    GpuSamplerState sampler;
    sampler.magFilter = sampler.minFilter = sampler.mipFilter = GpuFilter::Point;
    gpuSetSamplerState(0, sampler);
    buildPolygonVertices();
    gpuSetProgram(polygonProgram);
    loadHalfPixelMatrix(viewProjMat, renderWidth * pixelFactor, renderHeight * pixelFactor);
    setConstant(false, true, 0, 3.0f, halfMaskTexture.texture.id ? 1.0f : 0.0f, 0.0f, 0.0f);
    GpuRenderState state;
    state.cull = GpuCull::CounterClockwise;
    state.depthTest = false;
    state.depthWrite = false;
    state.blend = true;
    state.srcBlend = GpuBlend::SrcAlpha;
    state.destBlend = GpuBlend::InvSrcAlpha;
    gpuSetRenderState(state);
    gpuSetTexture(0, &halfMaskTexture.texture);
    if (!polygonVertices.empty()) gpuDrawTrianglesUP(GpuLayout::Draw, polygonVertices.first, polygonVertices.size());
    gpuSetSamplerState(0, GpuSamplerState());
}

void ComboDX::drawBinsPass()
{
    static const float kScreenToClip[4][4] = {{2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
    gpuSetProgram(binProgram);
    loadHalfPixelMatrix(kScreenToClip, renderWidth * pixelFactor, renderHeight * pixelFactor);
    GpuRenderState state;
    state.cull = GpuCull::None;
    state.depthTest = false;
    state.depthWrite = false;
    state.blend = true;
    state.srcBlend = GpuBlend::SrcAlpha;
    state.destBlend = GpuBlend::InvSrcAlpha;
    gpuSetRenderState(state);
    gpuSetTexture(0, nullptr);
    if (!drawBins[0].empty()) {
        setConstant(false, true, 0, 0.0f, 0.0f, 0.0f, 0.0f);
        gpuDrawTrianglesUP(GpuLayout::Draw, drawBins[0].first, drawBins[0].size());
    }
    for (uint32_t bin = 1; bin < kDrawBinCount; ++bin) {
        const arcvector<DrawVertex>& list = drawBins[bin];
        if (list.empty()) continue;
        bindTexture(0, bin);
        // Material textures keep the vertex alpha; atlases and sprites multiply theirs in.
        setConstant(false, true, 0, bin < kFontBinFirst ? 1.0f : 2.0f, slotTextures[bin].id ? 1.0f : 0.0f, 0.0f, 0.0f);
        gpuDrawTrianglesUP(GpuLayout::Draw, list.first, list.size());
    }
    gpuSetTexture(0, nullptr);
}
