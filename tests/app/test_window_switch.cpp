/*
 * Drives the real window, renderer and main loop on SDL's offscreen driver through a mode switch,
 * a mouse event and the start of the loop. The window and renderer are created once for the suite
 * and shared through globals, so a test must put back what it changes, such as the pixel factor or
 * the recording flag.
 */
#include "render/combodx.h"
#include "app/mainloop.h"
#include "app/simulation.h"
#include "app/winmain.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class WindowSwitch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before SDL starts its video; the final 0 lets a driver already set in the
        // environment win.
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
    // cos 0.9 = 0.62161 here, and -sin 0.9 = -0.78333 below.
    EXPECT_NEAR(g_renderer->camera.y.y, 0.62161f, 1e-4f);  // tilted by -0.9 rad about x
    EXPECT_NEAR(g_renderer->camera.z.y, -0.78333f, 1e-4f);  // looking down

    g_toggleWindowRequest = 1;
    switchWindowMode();
    EXPECT_EQ(g_toggleWindowRequest, 0);
    EXPECT_EQ(g_opt_windowed, 1);
    EXPECT_FALSE(fullScreen());
    EXPECT_GT(g_renderer->renderWidth, 0);  // init ran again after the release
    EXPECT_EQ(g_renderer->frame(), 0);

    // No request is set this time: the call itself flips the mode, and leaves full screen as it
    // was found.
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
    // Whole-number division: 101 / 2 gives 50.
    EXPECT_EQ(g_mouseX, 50);
    EXPECT_EQ(g_mouseY, 20);
    g_renderer->pixelFactor = 1;
}

TEST_F(WindowSwitch, LoopStartLoadsThenPlaysTheSoundtrack)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_TRUE(openAudioDevice());
    char dir[] = "/tmp/orv_loopXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* old = get_current_dir_name();
    ASSERT_EQ(chdir(dir), 0);
    {
        std::ofstream raw("tone.raw", std::ios::binary);
        // Five seconds of mono sawtooth, 100 samples a period (441 Hz), from -10000 to 9800.
        for (int i = 0; i < 44100 * 5; ++i) {
            int16_t v = (int16_t)((i % 100) * 200 - 10000);
            raw.write((const char*)&v, 2);
        }
    }
    // Without a working lame, only the check that the soundtrack plays is skipped.
    bool haveMp3 = system("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m tone.raw "
                          "vorrel_soundtrack.mp3 2>/dev/null") == 0;

    g_mode = 2;
    g_musicOn = 1;
    g_renderer->recording = 0;
    beginMainLoop();
    EXPECT_EQ(g_mode, 0);  // the first tick left the start-up mode
    EXPECT_EQ(g_musicOn, 1);
    if (haveMp3) {
        EXPECT_TRUE(soundtrackPlaying());
    }
    EXPECT_LE(g_tick, tickClockNow());
    EXPECT_GE(g_tick, tickClockNow() - 216);
    // Closed here so that the silence expected below cannot be spoiled by this run's song.
    soundtrackCommand("close song1");

    // A recording that runs from the start keeps the soundtrack off.
    g_mode = 2;
    g_renderer->recording = 1;
    beginMainLoop();
    g_renderer->recording = 0;
    EXPECT_EQ(g_musicOn, 0);
    EXPECT_FALSE(soundtrackPlaying());
    g_musicOn = 1;

    // rmdir takes only an empty directory, so both files go first.
    unlink("vorrel_soundtrack.mp3");
    unlink("tone.raw");
    ASSERT_EQ(chdir(old), 0);
    free(old);
    rmdir(dir);
}
