// A recording of the show without watching it: plays the program's own
// start-up and per-tick driver headless up to a chosen second without
// drawing, presses F12, runs the main loop's recording passes for the chosen
// length of video and presses F12 again, leaving "Recording.avi" in the
// current folder.
//   show_recording <start second> <video seconds> [width height] [effects]
// Run it where the program runs (build/show), where the textures and sounds
// are: it ends at once, saying so, when the textures are not there. The
// soundtrack plays from the world's time at the start, as in the program;
// "effects" switches on the sound effects, which the show keeps off.
#include "app/mainloop.h"
#include "app/simulation.h"
#include "app/winsound.h"
#include "core/jobpool.h"
#include "physics/aphys.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"
#include "render/combodx.h"
#include "render/comborender.h"
#include "tools/showgen/textures.h"
#include "roads/textures.h"
#include "vehicles/soundeffects.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int32_t g_framesDrawn = 0;

void drawFrame()
{
    g_renderer->frame();
    ++g_framesDrawn;
}

void nothing() {}

const LoopCalls kCalls = {simul, updateFreeCamera, nothing, drawFrame, nothing};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: show_recording <start second> <video seconds> [width height] [effects]\n");
        return 2;
    }
    const float start = (float)atof(argv[1]), length = (float)atof(argv[2]);
    int32_t width = 640, height = 360;
    if (argc >= 5) {
        width = atoi(argv[3]);
        height = atoi(argv[4]);
    }
    const bool effects = strcmp(argv[argc - 1], "effects") == 0;
    if (start < 0.0f || length <= 0.0f || width < 64 || height < 64) {
        fprintf(stderr, "show_recording: bad arguments\n");
        return 2;
    }
    if (const int missing = showgen::firstMissingTexture("."); missing >= 0) {
        fprintf(stderr, "show_recording: %s is not in this folder: run it from build/show\n", showgen::textureInfo(missing).file);
        return 2;
    }

    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    startWorkers();
    if (!platformInit() || !createAppWindows("Orvanthe Reach")) {
        fprintf(stderr, "show_recording: cannot open the window\n");
        return 1;
    }
    // The back buffer takes the screen's size: the offscreen driver's screen
    // may be smaller than the video, so the renderer is given one that fits.
    theComboDX().desktopWidth = width > 1024 ? width : 1024;
    theComboDX().desktopHeight = height > 768 ? height : 768;
    startRenderer();
    installTextureProvider();
    installRecordingSound();
    g_opt_windowed = 1;
    g_renderer->resize(width, height);
    // Sizes are whole multiples of 3 (the renderer's tiles); anything else is clipped.
    if (g_renderer->renderWidth != width / 3 * 3 || g_renderer->renderHeight != height / 3 * 3)
        fprintf(stderr, "show_recording: the renderer draws %d x %d, not the %d x %d asked for\n", g_renderer->renderWidth,
                g_renderer->renderHeight, width, height);
    initSound();
    initGame();
    g_mode = 2;
    // The soundtrack as the program plays it, held to the world's clock: the
    // ticks below run faster than real time, so it is moved on by the ticks
    // run instead of by the speakers.
    const bool music = soundtrackCommand("open vorrel_soundtrack.mp3 type mpegvideo alias song1") == 0;
    clockSoundtrackByCaller(true);
    // Ticks without drawing up to the start.
    const int32_t target = (int32_t)(start * (float)kTicksPerSecond + 0.5f);
    while (!g_quit && (g_mode != 0 || mainScene->tick < target)) {
        g_renderedFrame = 0;
        simul();
    }
    if (g_quit) return 1;
    if (music) {
        soundtrackCommand("play song1");
        std::vector<int16_t> skipped((size_t)kMixRate * kMixChannels);
        for (int64_t left = (int64_t)mainScene->tick * kMixRate / kTicksPerSecond; left > 0; left -= kMixRate)
            mixSoundtrack(skipped.data(), (int32_t)(left < kMixRate ? left : kMixRate));
    } else {
        fprintf(stderr, "show_recording: no soundtrack (vorrel_soundtrack.mp3) here: the music is left out\n");
    }
    if (effects) g_soundEnabled = 1;

    // F12 as the tick's tail reads it, then the main loop's recording passes.
    g_keyPressed[kScanF12] = 1;
    g_renderedFrame = 0;
    simul();
    if (!g_renderer->recording) {
        fprintf(stderr, "show_recording: F12 started no recording\n");
        return 1;
    }
    const int32_t frames = (int32_t)(length * (float)g_renderer->recordFps + 0.5f);
    while (!g_quit && g_framesDrawn < frames) runLoopPass(INT_MAX, true, (int32_t)g_renderer->recordFps, kCalls);
    g_keyPressed[kScanF12] = 1;
    g_renderedFrame = 0;
    simul();
    printf("Recording.avi: %d frames of %d x %d from world tick %d to %d\n", g_framesDrawn, g_renderer->renderWidth,
           g_renderer->renderHeight, target, mainScene->tick);
    return g_renderer->recording ? 1 : 0;
}
