#include "platform/window.h"

#include "core/runclock.h"
#include "platform/input.h"
#include "platform/scancodes.h"

#include <cstdio>

SDL_Window* g_window = nullptr;
uint8_t g_opt_windowed = 0;
int32_t g_clientWidth = 0, g_clientHeight = 0;
int32_t g_editWidthPercent = 33;
int32_t g_editWidth = 0;
uint8_t g_editVisible = 0;
uint8_t g_toggleWindowRequest = 0;
int32_t g_windowedWanted = 0;
uint32_t g_altDownTime = 0;
int32_t g_quit = 0;
uint8_t g_cursorVisible = 1;

void (*g_windowResizeHook)(int32_t width, int32_t height) = nullptr;
const int32_t* g_mousePixelFactor = nullptr;

namespace {


void screenSize(int32_t& width, int32_t& height)
{
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        width = mode.w;
        height = mode.h;
    } else {
        width = 1280;
        height = 720;
    }
}

void updateClientSize(int32_t width, int32_t height)
{
    g_clientWidth = width;
    g_clientHeight = height;
    if (g_windowResizeHook) g_windowResizeHook(width, height);
    g_editWidth = (g_editWidthPercent * width) / 100;
}

// Characters that a key press types without a text event.
uint8_t controlCharOf(SDL_Keycode key)
{
    switch (key) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    default: return 0;
    }
}

void keyDown(const SDL_KeyboardEvent& key)
{
    uint8_t code = pcScanCode(key.keysym.scancode);
    // Alt+Enter switches between window and full screen: only while Alt is
    // held and its last key-down (renewed by auto-repeat) is recent. That
    // Enter enters no table.
    if (code == kScanEnter && g_keyDown[kScanAlt]) {
        uint32_t now = getTimeMs();
        if (g_altDownTime + 800 > now) {
            g_toggleWindowRequest = 1;
            return;
        }
    }
    g_keyDown[code] = 1;
    g_keyPressed[code] = 1;
    g_keyDown[0] = 0;
    g_keyPressed[0] = 0;
    if (code == kScanAlt) {
        g_altDownTime = getTimeMs();
        return;
    }
    // Backspace, Tab, Enter and Esc type a character too (not with Alt held).
    if (!(key.keysym.mod & KMOD_ALT)) {
        if (uint8_t c = controlCharOf(key.keysym.sym)) pushTypedChar(c);
    }
}

// Typed text arrives as UTF-8; the queue holds 8-bit characters, so code
// points up to 255 are kept and the rest dropped.
void typedText(const char* text)
{
    const unsigned char* s = (const unsigned char*)text;
    while (*s) {
        uint32_t cp;
        int extra;
        if (*s < 0x80) {
            cp = *s;
            extra = 0;
        } else if ((*s & 0xE0) == 0xC0) {
            cp = *s & 0x1F;
            extra = 1;
        } else if ((*s & 0xF0) == 0xE0) {
            cp = *s & 0x0F;
            extra = 2;
        } else {
            cp = *s & 0x07;
            extra = 3;
        }
        ++s;
        bool valid = true;
        for (int i = 0; i < extra; ++i) {
            if ((*s & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (*s & 0x3F);
            ++s;
        }
        if (valid && cp >= 0x20 && cp <= 0xFF && cp != 0x7F) pushTypedChar((uint8_t)cp);
    }
}

}  // namespace

bool platformInit()
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "Cannot start the display: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

SDL_Window* createAppWindows(const char* title)
{
    int32_t sw, sh;
    screenSize(sw, sh);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    // A window that starts full screen is made at the screen's size straight
    // away (the smaller size stays its windowed size): a surface that never
    // follows the window (the offscreen driver's) or a desktop that ignores
    // full-screen requests (no window manager) then still gets the whole screen.
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    if (!g_opt_windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    g_window = SDL_CreateWindow(title, 0, 0, sw - 200, sh - 200, flags);
    if (!g_window) {
        fprintf(stderr, "Cannot create the window: %s\n", SDL_GetError());
        return nullptr;
    }
    refreshClientSize();
    setWindowedMode(g_opt_windowed);
    SDL_StartTextInput();
    return g_window;
}

void setWindowedMode(uint8_t windowed)
{
    if (!g_window) return;
    int32_t sw, sh;
    screenSize(sw, sh);
    if (windowed) {
        SDL_SetWindowFullscreen(g_window, 0);
        SDL_SetWindowBordered(g_window, SDL_TRUE);
        SDL_SetWindowAlwaysOnTop(g_window, SDL_FALSE);
        SDL_SetWindowPosition(g_window, 0, 0);
        SDL_SetWindowSize(g_window, sw - 200, sh - 100);
        pumpMessages();
        SDL_MaximizeWindow(g_window);
    } else {
        SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        pumpMessages();
        SDL_RestoreWindow(g_window);
        pumpMessages();
        // A desktop without a window manager never grants the request, while
        // SDL goes on reporting the screen's size. Cover the screen with a
        // borderless window on top instead, placed by hand.
        int32_t w, h;
        windowDrawableSize(w, h);
        if (w < sw || h < sh) {
            SDL_SetWindowFullscreen(g_window, 0);
            SDL_SetWindowBordered(g_window, SDL_FALSE);
            SDL_SetWindowAlwaysOnTop(g_window, SDL_TRUE);
            SDL_SetWindowPosition(g_window, 0, 0);
            SDL_SetWindowSize(g_window, sw, sh);
        }
    }
    pumpMessages();
    // Whatever the events said (and some drivers send none for a mode
    // change), the renderer follows the drawable that is there now.
    refreshClientSize();
}

void refreshClientSize()
{
    int32_t w, h;
    windowDrawableSize(w, h);
    if (w > 0 && h > 0) updateClientSize(w, h);
}

void handleEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
        keyDown(event.key);
        break;
    case SDL_KEYUP:
        g_keyDown[pcScanCode(event.key.keysym.scancode)] = 0;
        break;
    case SDL_TEXTINPUT:
        typedText(event.text.text);
        break;
    case SDL_MOUSEMOTION:
        if (g_mousePixelFactor && *g_mousePixelFactor > 0) {
            g_mouseX = event.motion.x / *g_mousePixelFactor;
            g_mouseY = event.motion.y / *g_mousePixelFactor;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int side = event.button.button == SDL_BUTTON_LEFT ? 0 : event.button.button == SDL_BUTTON_RIGHT ? 1 : -1;
        if (side < 0) break;
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            g_mouseClicked[side] = 1;
            g_mouseDown[side] = 1;
        } else {
            g_mouseDown[side] = 0;
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        // 120 per notch; smooth-scrolling devices give fractions of a notch.
        int32_t delta = event.wheel.preciseY != 0.0f ? (int32_t)(event.wheel.preciseY * 120.0f) : event.wheel.y * 120;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
        g_mouseWheel += delta;
        break;
    }
    case SDL_WINDOWEVENT:
        // The event's figures are SDL's idea of the window size; the client
        // area is what the window's drawable measures, when it can be measured.
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            int32_t w, h;
            windowDrawableSize(w, h);
            if (w > 0 && h > 0)
                updateClientSize(w, h);
            else
                updateClientSize(event.window.data1, event.window.data2);
        }
        else if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            g_quit = 1;
        break;
    case SDL_QUIT:  // the last window closed, or SIGINT / SIGTERM
        g_quit = 1;
        break;
    default:
        break;
    }
}

void pumpMessages()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
}

void setCursorVisible(uint8_t on)
{
    if (on == g_cursorVisible) return;
    g_cursorVisible = on;
    SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE);
}

void setCursorPosition(int32_t x, int32_t y)
{
    if (g_window) SDL_WarpMouseInWindow(g_window, x, y);
}

uint32_t getTimeMs() { return (uint32_t)(runClockMicros() / 1000); }

void showMessageBox(const char* caption, const char* text)
{
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, g_window) != 0) {
        fprintf(stderr, "%s\n%s\n", caption, text);
        fflush(stderr);
    }
}

SDL_GLContext createGlContext()
{
    if (!g_window) return nullptr;
    return SDL_GL_CreateContext(g_window);
}

void destroyGlContext(SDL_GLContext context)
{
    if (context) SDL_GL_DeleteContext(context);
}

void presentFrame()
{
    if (g_window) SDL_GL_SwapWindow(g_window);
}
