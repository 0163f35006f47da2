// Pictures of the show without watching it: plays the program's own start-up
// and per-tick driver headless, draws only the frames of the chosen seconds
// and writes each through the renderer's screenshot path.
//   show_frames <output folder> [second ...]
// Run it where the program runs (build/show), so that the textures are found.
// Without seconds it draws 5, 11, 30, 90, 180, 300, 372, 380, 388 and 396.
#include "app/mainloop.h"
#include "app/simulation.h"
#include "core/jobpool.h"
#include "platform/window.h"
#include "render/combodx.h"
#include "render/comborender.h"
#include "roads/textures.h"
#include "physics/aphys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: show_frames <output folder> [second ...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<float> seconds;
    for (int i = 2; i < argc; ++i) seconds.push_back((float)atof(argv[i]));
    if (seconds.empty()) seconds = {5, 11, 30, 90, 180, 300, 372, 380, 388, 396};
    std::sort(seconds.begin(), seconds.end());  // the show only runs forward

    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    startWorkers();
    if (!platformInit() || !createAppWindows("Orvanthe Reach")) {
        fprintf(stderr, "show_frames: cannot open the window\n");
        return 1;
    }
    startRenderer();
    installTextureProvider();
    g_opt_windowed = 1;
    g_renderer->resize(1280, 720);

    initGame();
    g_mode = 2;
    int32_t written = 0;
    for (float s : seconds) {
        const int32_t target = (int32_t)(s * 216.0f + 0.5f);
        // Ticks without drawing up to the one before the picture.
        while (!g_quit && (g_mode != 0 || mainScene->tick < target - 1)) {
            g_renderedFrame = 0;
            simul();
        }
        if (g_quit) break;
        g_renderedFrame = 1;
        simul();
        g_renderer->frame();
        char name[64];
        snprintf(name, sizeof name, "/show_%05.1f.jpg", s);
        const std::string path = folder + name;
        g_renderer->saveScreenshot(path.c_str());
        printf("%s: world tick %d\n", path.c_str(), mainScene->tick);
        ++written;
    }
    return written == (int32_t)seconds.size() ? 0 : 1;
}
