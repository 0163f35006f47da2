#include "platform/input.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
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
    g_keyPressed[0x57] = 0;
    pumpMessages();
    EXPECT_EQ(g_keyPressed[0x57], 1);
    EXPECT_EQ(g_keyDown[0x57], 1);
}

TEST_F(Window, GlContextClearsAndPresents)
{
    SDL_GLContext context = createGlContext();
    ASSERT_NE(context, nullptr) << SDL_GetError();
    presentFrame();
    destroyGlContext(context);
}

TEST(WindowState, CursorAndEditPaneChangeOnlyOnADifference)
{
    EXPECT_EQ(g_cursorVisible, 1);
    setCursorVisible(1);
    EXPECT_EQ(g_cursorVisible, 1);
    setCursorVisible(0);
    EXPECT_EQ(g_cursorVisible, 0);
    setCursorVisible(1);

    EXPECT_EQ(getEditText(), "editor start");
    setEditText("line 1\r\nline 2");
    EXPECT_EQ(getEditText(), "line 1\r\nline 2");
    showEditWindow(1);
    EXPECT_EQ(g_editVisible, 1);
    showEditWindow(0);
    EXPECT_EQ(g_editVisible, 0);
}

TEST(WindowState, MillisecondClockCountsFromTheStartOfTheRun)
{
    // The run started moments ago, whatever the machine's uptime.
    uint32_t now = getTimeMs();
    EXPECT_LT(now, 3600u * 1000u);
    SDL_Delay(20);
    EXPECT_GE(getTimeMs(), now + 20);
}
