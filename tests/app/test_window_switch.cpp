#include "render/combodx.h"
#include "app/winmain.h"
#include "platform/input.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class WindowSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_TRUE(platformInit());
        ASSERT_NE(createAppWindows("Orvanthe Reach"), nullptr);
        startRenderer();
    }
};

bool fullScreen() { return SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP; }

}  // namespace

TEST_F(WindowSwitch, AltEnterFlipsModeAroundARendererRestart)
{
    ASSERT_EQ(g_opt_windowed, 0);
    EXPECT_TRUE(fullScreen());
    EXPECT_EQ(g_renderer->renderWidth, g_clientWidth);
    drawLoadingScreen();  // the loading frame draws on the started device
    EXPECT_NEAR(g_renderer->camera.y.y, 0.62161f, 1e-4f);  // tilted by -0.9 rad about x
    EXPECT_NEAR(g_renderer->camera.z.y, -0.78333f, 1e-4f);  // looking down

    g_toggleWindowRequest = 1;
    switchWindowMode();
    EXPECT_EQ(g_toggleWindowRequest, 0);
    EXPECT_EQ(g_opt_windowed, 1);
    EXPECT_FALSE(fullScreen());
    EXPECT_GT(g_renderer->renderWidth, 0);  // init ran again after the release
    EXPECT_EQ(g_renderer->frame(), 0);

    switchWindowMode();
    EXPECT_EQ(g_opt_windowed, 0);
    EXPECT_TRUE(fullScreen());
    EXPECT_EQ(g_renderer->frame(), 0);
}

TEST_F(WindowSwitch, MouseIsDividedByTheRenderersPixelFactor)
{
    g_renderer->pixelFactor = 2;
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 101;
    e.motion.y = 40;
    handleEvent(e);
    EXPECT_EQ(g_mouseX, 50);
    EXPECT_EQ(g_mouseY, 20);
    g_renderer->pixelFactor = 1;
}
