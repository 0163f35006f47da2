/*
 * Keeps one static renderer behind g_renderer. startRenderer opens its context and only then gives
 * the window code the pixel factor and resize hook; frame then holds section 3 while renderFrame2
 * clears and presents, and shutdownRenderer destroys the context.
 */
#include "app/renderer.h"

#include "core/fatal.h"
#include "platform/window.h"

#include <epoxy/gl.h>

ComboRender* g_renderer = nullptr;

namespace {

ShellGlRenderer g_shellRenderer;

void resizeFromWindow(int32_t width, int32_t height)
{
    if (g_renderer) g_renderer->resize(width, height);
}

}  // namespace

int32_t ComboRender::init()
{
    pixelFactor = 1;
    renderWidth = 0;
    renderHeight = 0;
    recording = 0;
    return 0;
}

void ComboRender::lock() { lockSection(3); }

void ComboRender::unlock() { unlockSection(3); }

void ComboRender::setRecording(int32_t) { recording = 0; }

void ComboRender::resize(int32_t, int32_t) {}

int32_t ComboRender::frame()
{
    lock();
    int32_t result = renderFrame2();
    unlock();
    return result;
}

void ComboRender::clearDrawBins() {}

void ComboRender::drawText(float, float, float, const char*, uint32_t, uint32_t) {}

void ComboRender::setCamera(const Transform& c) { camera = c; }

int32_t ShellGlRenderer::init()
{
    // Must come first: it sets pixelFactor to 1, the divisor used for the render size below.
    ComboRender::init();
    context = createGlContext();
    if (!context) return 1;
    textScale = pixelFactor;
    renderWidth = g_clientWidth / pixelFactor;
    renderHeight = g_clientHeight / pixelFactor;
    return 0;
}

void ShellGlRenderer::release()
{
    destroyGlContext(context);
    // A null context makes later renderFrame2 calls return -1 instead of drawing.
    context = nullptr;
}

void ShellGlRenderer::resize(int32_t width, int32_t height)
{
    renderWidth = width / pixelFactor;
    renderHeight = height / pixelFactor;
}

int32_t ShellGlRenderer::renderFrame2()
{
    if (!context) return -1;
    int w = 0, h = 0;
    // On high-density displays the drawable can have more pixels than the window, so the viewport
    // takes this size.
    SDL_GL_GetDrawableSize(g_window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    presentFrame();
    return 0;
}

bool startRenderer()
{
    g_renderer = &g_shellRenderer;
    // On failure g_renderer stays set, but the pointer and hook below are not installed.
    if (g_renderer->init() != 0) return false;
    g_mousePixelFactor = &g_renderer->pixelFactor;
    g_windowResizeHook = resizeFromWindow;
    return true;
}

void shutdownRenderer()
{
    if (g_renderer) g_renderer->release();
}
