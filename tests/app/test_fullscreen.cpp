// Frames read back from the window itself (not the renderer's back buffer)
// at start in full screen, after Alt+Enter both ways and after a resize: the
// whole drawable must be covered and the text must sit where it was placed.
// Each case starts the program's window and renderer afresh in a child
// process, so that the window is made the way the program makes it.
#include "app/winmain.h"
#include "platform/window.h"
#include "render/combodx.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kClearColour = 0xCCE5FFu;  // what the forward path clears an empty scene to
constexpr float kTopY = 0.02f, kBottomY = 0.9f, kTextX = 0.05f;

// The window's pixels after the swap, top row first, as 0xRRGGBB.
struct WindowImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int32_t x, int32_t y) const { return pixels[(size_t)y * width + x]; }
};

WindowImage readWindow()
{
    WindowImage image;
    windowDrawableSize(image.width, image.height);
    std::vector<uint32_t> rows((size_t)image.width * image.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(0, 0, image.width, image.height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    image.pixels.resize(rows.size());
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            image.pixels[(size_t)y * image.width + x] = rows[(size_t)(image.height - 1 - y) * image.width + x] & 0xFFFFFFu;
    return image;
}

bool isRed(uint32_t c) { return ((c >> 16) & 255) > 200 && ((c >> 8) & 255) < 120 && (c & 255) < 120; }

// Red text near the top and the bottom over the scene's clear colour.
void drawTestFrame()
{
    ComboRender& r = *g_renderer;
    pumpMessages();
    r.clearDrawBins();
    r.detail.renderPath = 0;
    float size = (float)r.renderHeight * 0.05f;
    r.drawText(size, kTextX, kTopY, "TOP", 0xFFFF0000u, 0);
    r.drawText(size, kTextX, kBottomY, "BOTTOM", 0xFFFF0000u, 0);
    // A frame is skipped while the device still works on the last one.
    for (int i = 0; i < 5000 && !g_renderer->isIdle(); ++i) SDL_Delay(1);
    r.frame();
}

// Checks the image inside the area (0, 0)-(areaW, areaH) where the frame is
// expected: no uncovered (black) pixel, and the two texts' ink inside the rows
// and columns they were placed at, measured on that area; the rest of the
// window black. Returns what is wrong, empty when all is right.
std::string checkFrame(const WindowImage& image, int32_t areaW, int32_t areaH, const char* stage)
{
    std::string problems;
    auto problem = [&](const std::string& text) { problems += std::string(stage) + ": " + text + "\n"; };
    if (areaW <= 0 || areaH <= 0 || areaW > image.width || areaH > image.height) {
        problem("area " + std::to_string(areaW) + "x" + std::to_string(areaH) + " outside the drawable " +
                std::to_string(image.width) + "x" + std::to_string(image.height));
        return problems;
    }
    int32_t black = 0, clear = 0;
    int32_t top[4] = {1 << 30, 1 << 30, -1, -1}, bottom[4] = {1 << 30, 1 << 30, -1, -1};
    int32_t firstBlackX = -1, firstBlackY = -1;
    for (int32_t y = 0; y < areaH; ++y) {
        for (int32_t x = 0; x < areaW; ++x) {
            uint32_t c = image.at(x, y);
            if (c == 0) {
                if (black++ == 0) {
                    firstBlackX = x;
                    firstBlackY = y;
                }
            }
            if (c == kClearColour) ++clear;
            if (!isRed(c)) continue;
            int32_t* box = y < areaH / 2 ? top : bottom;
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
        }
    }
    if (black)
        problem(std::to_string(black) + " uncovered pixels, the first at (" + std::to_string(firstBlackX) + ", " +
                std::to_string(firstBlackY) + ")");
    if (clear < areaW * areaH / 2) problem("the clear colour covers only " + std::to_string(clear) + " pixels");
    // The text cell is 5% of the height tall; allow two pixels of scaling.
    int32_t cell = (int32_t)((float)areaH * 0.05f) + 2;
    auto checkText = [&](const int32_t* box, float yFraction, const char* name) {
        int32_t x = (int32_t)((float)areaW * kTextX), y = (int32_t)((float)areaH * yFraction);
        if (box[2] < 0) {
            problem(std::string(name) + " text not found");
            return;
        }
        if (box[0] < x - 2 || box[0] > x + cell || box[1] < y - 2 || box[3] > y + cell)
            problem(std::string(name) + " text at (" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ")-(" +
                    std::to_string(box[2]) + ", " + std::to_string(box[3]) + "), placed at (" + std::to_string(x) +
                    ", " + std::to_string(y) + ")");
    };
    checkText(top, kTopY, "top");
    checkText(bottom, kBottomY, "bottom");
    // Outside the frame the window is black, not what an earlier frame left.
    int32_t stale = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if ((x >= areaW || y >= areaH) && image.at(x, y) != 0) ++stale;
    if (stale) problem(std::to_string(stale) + " pixels outside the frame are not black");
    return problems;
}

// Full screen: the whole back buffer is scaled onto the whole drawable.
std::string checkFullScreenFrame(const char* stage)
{
    drawTestFrame();
    WindowImage image = readWindow();
    return checkFrame(image, image.width, image.height, stage);
}

// In a window the frame is shown one call later, at its render size in whole
// multiples of 3 render pixels (the rest of the window stays black).
std::string checkWindowedFrame(const char* stage)
{
    drawTestFrame();
    drawTestFrame();
    const ComboDX& r = theComboDX();
    WindowImage image = readWindow();
    return checkFrame(image, r.renderWidth * r.pixelFactor, r.renderHeight * r.pixelFactor, stage);
}

// Ends the child: 0 when nothing was wrong, else 1 with the list on stderr.
[[noreturn]] void finish(const std::string& problems)
{
    fprintf(stderr, "%s", problems.empty() ? "frames fill the drawable\n" : problems.c_str());
    fflush(stderr);
    _exit(problems.empty() ? 0 : 1);
}

void startHeadless(uint8_t windowed)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_opt_windowed = windowed;
    g_windowedWanted = windowed;
    openWindowAndRenderer();
}

// At start in full screen, after Alt+Enter to a window, after a resize and
// after Alt+Enter back.
[[noreturn]] void startSwitchAndResize()
{
    startHeadless(0);
    std::string problems;
    SDL_DisplayMode desktop;
    SDL_GetDesktopDisplayMode(0, &desktop);
    int32_t w = 0, h = 0;
    windowDrawableSize(w, h);
    if (!(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP)) problems += "not full screen\n";
    if (w != desktop.w || h != desktop.h || g_clientWidth != w || g_clientHeight != h)
        problems += "start: drawable " + std::to_string(w) + "x" + std::to_string(h) + ", client " +
                    std::to_string(g_clientWidth) + "x" + std::to_string(g_clientHeight) + "\n";
    problems += checkFullScreenFrame("start");
    problems += checkFullScreenFrame("second frame");

    switchWindowMode();
    if (g_opt_windowed != 1) problems += "the switch did not go to a window\n";
    // The renderer follows the client area of the window it is in now.
    const ComboDX& r = theComboDX();
    if (r.windowWidth != g_clientWidth || r.renderWidth != std::min((g_clientWidth / 3) * 3, r.backBufferWidth))
        problems += "windowed: render width " + std::to_string(r.renderWidth) + " for a client " +
                    std::to_string(g_clientWidth) + " wide\n";
    problems += checkWindowedFrame("windowed");

    SDL_SetWindowSize(g_window, 640, 480);
    pumpMessages();
    problems += checkWindowedFrame("resized");

    switchWindowMode();
    if (g_opt_windowed != 0) problems += "the switch did not go back to full screen\n";
    problems += checkFullScreenFrame("full screen again");
    finish(problems);
}

// A surface smaller than the screen while full screen is asked for (a desktop
// that does not grant it, or the offscreen surface of a window made smaller):
// the frame is scaled onto the surface that is there, not cut off.
[[noreturn]] void fullScreenOnASmallerSurface()
{
    startHeadless(1);  // the window and its surface are made smaller than the screen
    std::string problems = checkWindowedFrame("windowed start");
    switchWindowMode();
    SDL_DisplayMode desktop;
    SDL_GetDesktopDisplayMode(0, &desktop);
    int32_t w = 0, h = 0;
    windowDrawableSize(w, h);
    if (w >= desktop.w && h >= desktop.h) problems += "the surface grew: nothing to test\n";
    if (g_clientWidth != w || g_clientHeight != h) problems += "the client area is not the surface\n";
    problems += checkFullScreenFrame("full screen on a smaller surface");
    finish(problems);
}

class FullScreenFrames : public ::testing::Test {
protected:
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

}  // namespace

TEST_F(FullScreenFrames, StartAltEnterBothWaysAndResizeFillTheDrawable)
{
    EXPECT_EXIT(startSwitchAndResize(), ::testing::ExitedWithCode(0), "^frames fill the drawable\n$");
}

TEST_F(FullScreenFrames, ASurfaceSmallerThanTheScreenGetsTheWholeFrameScaled)
{
    EXPECT_EXIT(fullScreenOnASmallerSurface(), ::testing::ExitedWithCode(0), "^frames fill the drawable\n$");
}
