// Stand-in until "Renderer core and the device layer" lands: the part of the
// renderer interface `ComboRender` that the shell calls, with an implementation
// that opens the OpenGL context, clears and presents every frame, so the
// loading frame and the main loop run for real. It draws no scene and no text.
#pragma once

#include "core/vecmath.h"

#include <SDL2/SDL.h>

#include <cstdint>

struct ComboRender {
    int32_t simTick = 0;
    int32_t pixelFactor = 1;
    int32_t renderWidth = 0, renderHeight = 0;
    int32_t textScale = 1;
    uint32_t recording = 0;
    uint32_t recordFps = 60;
    Transform camera;

    virtual ~ComboRender() = default;
    // 0 on success, non-zero when the device cannot start.
    virtual int32_t init();
    virtual void release() {}
    virtual void lock();
    virtual void unlock();
    virtual void setRecording(int32_t mode);
    virtual void resize(int32_t width, int32_t height);
    // Draws the frame; -1 when nothing was drawn.
    virtual int32_t renderFrame2() { return -1; }

    // The per-frame entry: renders under the renderer lock.
    int32_t frame();
    void clearDrawBins();
    void drawText(float size, float x, float y, const char* text, uint32_t colour, uint32_t background);
    void setCamera(const Transform& camera);
};

// The OpenGL stand-in.
struct ShellGlRenderer : ComboRender {
    SDL_GLContext context = nullptr;

    int32_t init() override;
    void release() override;
    void resize(int32_t width, int32_t height) override;
    int32_t renderFrame2() override;
};

extern ComboRender* g_renderer;

// Starts the renderer on the main window; false when it cannot start.
bool startRenderer();
// The exit sequence's release of the device.
void shutdownRenderer();
