// The size of the main window's drawable as the graphics driver sees it.
//
// SDL's own figure is the window size it last heard of, and that can be
// wrong: on a desktop without a window manager a full-screen request is never
// granted, yet SDL reports the window at the screen's size; the offscreen
// driver's surface keeps the size the window was made with. The surface of
// the current OpenGL context is the one a present really draws into, so ask
// EGL or GLX for it, and fall back on SDL only when no context is current.
// (Kept apart from window.cpp: the X11 headers define many plain names.)
#include "platform/window.h"

#include <SDL2/SDL_syswm.h>
#include <epoxy/egl.h>
#include <epoxy/glx.h>


namespace {

bool eglSurfaceSize(int32_t& width, int32_t& height)
{
    if (!epoxy_has_egl() || eglGetCurrentContext() == EGL_NO_CONTEXT) return false;
    EGLDisplay display = eglGetCurrentDisplay();
    EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
    if (display == EGL_NO_DISPLAY || surface == EGL_NO_SURFACE) return false;
    EGLint w = 0, h = 0;
    if (!eglQuerySurface(display, surface, EGL_WIDTH, &w) || !eglQuerySurface(display, surface, EGL_HEIGHT, &h))
        return false;
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
}

bool glxDrawableSize(int32_t& width, int32_t& height)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!g_window || !SDL_GetWindowWMInfo(g_window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    if (!epoxy_has_glx(info.info.x11.display) || !glXGetCurrentContext()) return false;
    Display* display = glXGetCurrentDisplay();
    GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return false;
    unsigned int w = 0, h = 0;
    glXQueryDrawable(display, drawable, GLX_WIDTH, &w);
    glXQueryDrawable(display, drawable, GLX_HEIGHT, &h);
    if (w == 0 || h == 0) return false;
    width = (int32_t)w;
    height = (int32_t)h;
    return true;
}

}  // namespace

void windowDrawableSize(int32_t& width, int32_t& height)
{
    width = 0;
    height = 0;
    if (!g_window) return;
    if (SDL_GL_GetCurrentWindow() == g_window && SDL_GL_GetCurrentContext()) {
        if (eglSurfaceSize(width, height) || glxDrawableSize(width, height)) return;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(g_window, &w, &h);
    width = w;
    height = h;
}
