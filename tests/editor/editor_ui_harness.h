// Scripted input for the editor's screen: the editor ticks through the
// per-tick driver (simul in mode 1) on the offscreen window with the real
// renderer; a test finds widgets by caption in g_gui's records, points and
// clicks at them or at the screen point of a world position, presses keys,
// types, and reads the drawn frame back.
#pragma once

#include "editor_test_util.h"
#include "app/gui_test_util.h"
#include "headless_renderer_util.h"

#include "app/gui.h"
#include "app/simulation.h"
#include "app/statusmessages.h"
#include "editor/editorstate.h"
#include "editor/editorui.h"
#include "editor/objecttools.h"
#include "editor/textpanel.h"
#include "platform/input.h"
#include "render/combodx.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace edui {

constexpr int32_t kFrameWidth = 1280, kFrameHeight = 720;

// The editor on an empty level (the ground slab 0 and whatever the test
// adds), looking along +z from (0, 5, -12), tilted a little down.
inline void enterEditor()
{
    openHeadlessRenderer();
    g_opt_windowed = 1;
    g_renderer->resize(kFrameWidth, kFrameHeight);
    installEditorHooks();
    g_physicsHooks.appMode = &g_mode;  // other suites' tests may have swapped the hooks
    freshEditorLevel();
    markLevelClean();  // as the editor's start: a fresh level is no unsaved work
    g_mode = 1;
    ed_editorMode = kEdModeMain;
    ed_tool = kToolNone;
    ed_levelPath[0] = 0;
    ed_selectedObjIndex = -1;
    ed_modifiersDirty = 0;
    ed_material = 20;
    ed_rectDragging = 0;
    ed_itemDrag = ItemDrag();
    showEditWindow(0);
    setEditText("");
    ed_keyboardCaptured = 0;
    ed_camera = FlyCamera(vec3(0.0f, 5.0f, -12.0f));
    const vec3 tilt(0.25f, 0.0f, 0.0f);
    Transform& b = ed_camera.basis;
    rotateByRotationVector(b.x, tilt);
    rotateByRotationVector(b.y, tilt);
    rotateByRotationVector(b.z, tilt);
    ed_camera.published = b;
    ed_camera.moveSpeed = 0.0f;  // the keys the tests press do not fly the camera
    g_statusMessages.clear();
    std::memset(g_statusCounters, 0, sizeof g_statusCounters);
    resetInput();
    g_mouseWheel = 0;
    resetGuiState(g_gui);
}

// The device made again for a desktop of w x h, so that a frame of that size
// fits its back buffer, and the frame set to it; the device of before comes
// back when this ends.
struct DesktopSize {
    int32_t savedW, savedH, savedRenderW, savedRenderH;
    DesktopSize(int32_t w, int32_t h)
    {
        ComboDX& r = static_cast<ComboDX&>(*g_renderer);
        savedW = r.desktopWidth;
        savedH = r.desktopHeight;
        savedRenderW = r.renderWidth;
        savedRenderH = r.renderHeight;
        remake(w, h);
        r.resize(w, h);
    }
    ~DesktopSize()
    {
        remake(savedW, savedH);
        g_renderer->resize(savedRenderW, savedRenderH);
    }
    static void remake(int32_t w, int32_t h)
    {
        ComboDX& r = static_cast<ComboDX&>(*g_renderer);
        r.release();
        r.desktopWidth = w;
        r.desktopHeight = h;
        EXPECT_EQ(r.init(), 0);
        g_opt_windowed = 1;
    }
    DesktopSize(const DesktopSize&) = delete;
    DesktopSize& operator=(const DesktopSize&) = delete;
};

// n editor ticks through the driver.
inline void tick(int n = 1)
{
    for (int i = 0; i < n; ++i) simul();
}

// The widget laid out with this caption (buttons, labels, check boxes) or
// this label (number fields); null when none is shown.
// A record that is no longer laid out fades (its age falls): the youngest
// laid-out record is the one with the highest age.
inline GuiWidget* widget(const std::string& caption)
{
    GuiWidget* best = nullptr;
    for (auto& [id, w] : g_gui.widgets) {
        if (w.age <= 0) continue;
        if (!(w.kind == kGuiNumberField ? w.label == caption : w.text == caption)) continue;
        if (!best || w.age > best->age) best = &w;
    }
    return best;
}

inline bool shown(const std::string& caption) { return widget(caption) != nullptr; }

// The mouse to a pixel; one tick so that the GUI sees the hover.
inline void pointAt(int32_t x, int32_t y)
{
    g_mouseX = x;
    g_mouseY = y;
    tick();
}

inline void pointAtWidget(const GuiWidget& w)
{
    GuiWidget copy = w;
    const float width = copy.kind == kGuiNumberField ? copy.minWidth : widgetWidth(copy);
    pointAt((int32_t)((w.pos.x + width * 0.5f) * (float)g_renderer->renderWidth),
            (int32_t)((w.pos.y + w.height * 0.5f) * (float)g_renderer->renderHeight));
}

// A left click where the mouse is: pressed for one tick, released in the next.
inline void clickHere()
{
    g_mouseClicked[0] = 1;
    g_mouseDown[0] = 1;
    tick();
    g_mouseDown[0] = 0;
    tick();
}

// Points at the widget, lets it settle and clicks it. False when not shown.
inline bool click(const std::string& caption)
{
    GuiWidget* w = widget(caption);
    if (!w) return false;
    pointAtWidget(*w);
    w = widget(caption);
    if (!w) return false;
    pointAtWidget(*w);
    clickHere();
    return true;
}

// The render pixel where a world point appears through the editor camera;
// false behind the camera.
inline bool screenPoint(const vec3& p, int32_t& x, int32_t& y)
{
    const Transform& c = ed_camera.published;
    const vec3 rel = p - c.pos;
    const vec3 view(dot(rel, c.x), dot(rel, c.y), dot(rel, c.z));
    if (!(view.z > 0.01f)) return false;
    const vec3 s = g_renderer->projectToScreen(view);
    x = (int32_t)std::lround(s.x * (float)g_renderer->renderWidth);
    y = (int32_t)std::lround(s.y * (float)g_renderer->renderHeight);
    return true;
}

inline bool pointAtWorld(const vec3& p)
{
    int32_t x, y;
    if (!screenPoint(p, x, y)) return false;
    pointAt(x, y);
    return true;
}

inline bool clickWorld(const vec3& p)
{
    if (!pointAtWorld(p)) return false;
    clickHere();
    return true;
}

// Presses at one pixel, moves to another over `steps` ticks with the button
// held, and releases there.
inline void dragPixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int steps = 6)
{
    pointAt(x0, y0);
    g_mouseClicked[0] = 1;
    g_mouseDown[0] = 1;
    tick();
    for (int i = 1; i <= steps; ++i) {
        g_mouseX = x0 + (x1 - x0) * i / steps;
        g_mouseY = y0 + (y1 - y0) * i / steps;
        tick();
    }
    g_mouseDown[0] = 0;
    tick();
}

// The same between two world points.
inline bool dragWorld(const vec3& from, const vec3& to, int steps = 8)
{
    int32_t x0, y0, x1, y1;
    if (!screenPoint(from, x0, y0) || !screenPoint(to, x1, y1)) return false;
    dragPixels(x0, y0, x1, y1, steps);
    return true;
}

// A key pressed for one tick.
inline void press(uint8_t scanCode)
{
    g_keyPressed[scanCode] = 1;
    g_keyDown[scanCode] = 1;
    tick();
    g_keyDown[scanCode] = 0;
}

inline void type(const std::string& text)
{
    for (char c : text) pushTypedChar((uint8_t)c);
    tick();
}

// Whether the status messages show this text.
inline bool messageShown(const std::string& text) { return g_statusMessages.count(text) != 0; }

// Draws the frame and reads it back (top row first, 0xAARRGGBB).
inline std::vector<uint32_t> readFrame()
{
    g_renderer->frame();
    const int32_t w = g_renderer->renderWidth, h = g_renderer->renderHeight;
    std::vector<uint32_t> bottomUp = backBufferBottomUp(w, h);
    std::vector<uint32_t> top(bottomUp.size());
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&top[(size_t)y * w], &bottomUp[(size_t)(h - 1 - y) * w], (size_t)w * 4);
    return top;
}

inline int32_t objectCount()
{
    int32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs) n += o.state != APHYSOBJ::Empty;
    return n;
}

// Types a name into the file dialog that the next click opens, and accepts it.
inline void queueDialogName(const char* name)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", name);
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&e);
}

}  // namespace edui
