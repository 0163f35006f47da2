/*
 * Exercises the real SDL window: full-screen switching, event pumping, GL presentation, the cursor
 * and the millisecond clock. The fixture opens the window once for its whole suite and doesn't
 * close it, so tests share its state and globals. The first test expects the window as created,
 * and one that changes shared state has to put it back if others depend on it.
 */
#include "platform/input.h"
#include "platform/window.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to come before platformInit, since SDL picks its video driver when it starts. The
        // final 0 keeps a driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_TRUE(platformInit());
        ASSERT_NE(createAppWindows("Orvanthe Reach"), nullptr);
    }
};

}  // namespace

TEST_F(Window, StartsFullScreenAndSwitchesToAMaximisedWindow)
{
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Orvanthe Reach");
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_EQ(g_opt_windowed, 0);
    EXPECT_TRUE(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(g_clientWidth, desktop.w);
    EXPECT_EQ(g_clientHeight, desktop.h);

    setWindowedMode(1);
    // The desktop full-screen flag contains the SDL_WINDOW_FULLSCREEN bit, so this rules out both
    // kinds of full screen.
    EXPECT_FALSE(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN);
    EXPECT_LE(g_clientWidth, desktop.w);
    EXPECT_EQ(g_editWidth, (33 * g_clientWidth) / 100);

    setWindowedMode(0);
    EXPECT_TRUE(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(g_clientWidth, desktop.w);
}

TEST_F(Window, PumpedKeyEventsReachTheTables)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_F11;
    e.key.keysym.sym = SDLK_F11;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    // Cleared after the push, so the 1 read below must come from pumping the queue.
    g_keyPressed[0x57] = 0;
    pumpMessages();
    EXPECT_EQ(g_keyPressed[0x57], 1);
    EXPECT_EQ(g_keyDown[0x57], 1);
}

TEST_F(Window, GlContextClearsAndPresents)
{
    SDL_GLContext context = createGlContext();
    ASSERT_NE(context, nullptr) << SDL_GetError();
    int32_t width = 0, height = 0;
    windowDrawableSize(width, height);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    // Two colours in turn, each read back from the window after its present
    // (the renderer's window tests read frames the same way).
    const uint32_t colours[2] = {0xFF3366u, 0x33CC99u};
    for (uint32_t colour : colours) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, width, height);
        // Splits 0xRRGGBB into fractions: 0xFF3366 becomes 1.0, 0.2 and 0.4.
        glClearColor((float)(colour >> 16) / 255.0f, (float)((colour >> 8) & 255) / 255.0f,
                     (float)(colour & 255) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        presentFrame();
        uint32_t corner = 0, centre = 0;
        // Blue, green, red, alpha bytes read as a little-endian integer give 0xAARRGGBB, so
        // masking off the top byte leaves a value comparable with the colour.
        glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &corner);
        glReadPixels(width / 2, height / 2, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &centre);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        EXPECT_EQ(corner & 0xFFFFFFu, colour);
        EXPECT_EQ(centre & 0xFFFFFFu, colour);
    }
    destroyGlContext(context);
}

TEST_F(Window, CursorIsShownOrHiddenOnlyOnADifference)
{
    // SDL's own cursor state tells whether setCursorVisible called it: the
    // state is changed behind its back, and a call with the remembered value
    // must leave it so.
    ASSERT_EQ(g_cursorVisible, 1);
    // SDL_QUERY returns the cursor state without changing it.
    ASSERT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    SDL_ShowCursor(SDL_DISABLE);
    setCursorVisible(1);
    // The remembered value was already 1, so the call left SDL's hidden cursor alone.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    SDL_ShowCursor(SDL_ENABLE);
    setCursorVisible(0);
    EXPECT_EQ(g_cursorVisible, 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    SDL_ShowCursor(SDL_ENABLE);
    setCursorVisible(0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    SDL_ShowCursor(SDL_DISABLE);
    // Leaves the remembered value and SDL's own state both at visible, as the test found them.
    setCursorVisible(1);
    EXPECT_EQ(g_cursorVisible, 1);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST(WindowState, MillisecondClockCountsFromTheStartOfTheRun)
{
    // The run started moments ago, whatever the machine's uptime.
    uint32_t now = getTimeMs();
    EXPECT_LT(now, 3600u * 1000u);
    SDL_Delay(20);
    // SDL_Delay waits at least the time asked for, so the clock must have advanced by 20 or more.
    EXPECT_GE(getTimeMs(), now + 20);
}
