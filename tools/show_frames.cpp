// Pictures of the show without watching it: plays the program's own start-up
// and per-tick driver headless, draws only the frames of the chosen seconds
// and writes each through the renderer's screenshot path.
//   show_frames [--ppm] [--level N|all] <output folder> [second ...]
// Run it where the program runs (build/show): it ends at once, saying so,
// when the show's textures are not in the current folder.
// Without seconds it draws 5, 11, 30, 90, 180, 300, 372, 380, 388 and 396.
// Each picture is drawn three times: the last two are timed (the device
// finished), by the wall clock and by the processor time of all threads. --level draws at detail preset level N
// (1 to 5, or each of them with "all") instead of the show's own. --ppm
// writes each picture also as a lossless PPM beside the JPEG, for comparing
// two builds' pictures pixel by pixel.
#include "app/mainloop.h"
#include "app/simulation.h"
#include "core/jobpool.h"
#include "platform/window.h"
#include "render/combodx.h"
#include "render/comborender.h"
#include "render/gpudevice.h"
#include "terrain/detailpreset.h"
#include "core/image.h"
#include "roads/textures.h"
#include "physics/aphys.h"
#include "tools/showgen/textures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

DetailPreset detailAtLevel(int32_t level)
{
    DetailPreset d;
    initDetailPreset(d, (uint32_t)level);
    return d;
}

// Processor time of the whole process (the software device's threads too):
// on a loaded machine the wall clock says little about the frame's cost.
double processMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

// Waits until the device has finished everything submitted so far.
void waitForDevice()
{
    GpuQuery fence;
    gpuIssueQuery(fence);
    gpuWaitQuery(fence);
    gpuReleaseQuery(fence);
}

// The frame as the screenshot takes it, lossless, top row first.
void writePpm(const std::string& path)
{
    Image image;
    theComboDX().grabFrame(image);
    FILE* f = image.pixels ? fopen(path.c_str(), "wb") : nullptr;
    if (!f) {
        fprintf(stderr, "show_frames: can't write %s\n", path.c_str());
        return;
    }
    fprintf(f, "P6\n%u %u\n255\n", image.width, image.height);
    std::vector<unsigned char> row((size_t)image.width * 3);
    for (uint32_t y = image.height; y-- > 0;) {
        const uint32_t* p = image.pixels + (size_t)y * image.width;
        for (uint32_t x = 0; x < image.width; ++x) {
            row[x * 3] = (unsigned char)(p[x] >> 16);
            row[x * 3 + 1] = (unsigned char)(p[x] >> 8);
            row[x * 3 + 2] = (unsigned char)p[x];
        }
        if (fwrite(row.data(), 1, row.size(), f) != row.size()) break;
    }
    if (ferror(f) | fclose(f)) fprintf(stderr, "show_frames: can't write %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool ppm = false;
    if (argc >= 2 && std::string(argv[1]) == "--ppm") {
        ppm = true;
        ++argv;
        --argc;
    }
    std::vector<int32_t> levels;  // empty: the show's own preset
    if (argc >= 3 && std::string(argv[1]) == "--level") {
        first = 3;
        if (std::string(argv[2]) == "all") {
            levels = {1, 2, 3, 4, 5};
        } else {
            levels.push_back(atoi(argv[2]));
            if (levels[0] < 1 || levels[0] > 5) {
                fprintf(stderr, "show_frames: the level is 1 to 5 or all\n");
                return 2;
            }
        }
    }
    if (argc <= first) {
        fprintf(stderr, "usage: show_frames [--level N|all] <output folder> [second ...]\n");
        return 2;
    }
    if (const int missing = showgen::firstMissingTexture("."); missing >= 0) {
        fprintf(stderr, "show_frames: %s is not in this folder: run it from build/show\n", showgen::textureInfo(missing).file);
        return 2;
    }
    const std::string folder = argv[first];
    // The folder is made when missing; a run that could not write its
    // pictures would play the whole show for nothing.
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made || !std::filesystem::is_directory(folder)) {
        fprintf(stderr, "show_frames: can't make the folder %s: %s\n", folder.c_str(),
                made ? made.message().c_str() : "a file of that name is there");
        return 1;
    }
    std::vector<float> seconds;
    for (int i = first + 1; i < argc; ++i) seconds.push_back((float)atof(argv[i]));
    if (seconds.empty()) seconds = {5, 11, 30, 90, 180, 300, 372, 380, 388, 396};
    std::sort(seconds.begin(), seconds.end());  // the show only runs forward

    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    startWorkers();
    if (!platformInit() || !createAppWindows("Orvanthe Reach")) {
        fprintf(stderr, "show_frames: cannot open the window\n");
        return 1;
    }
    // The back buffer takes the screen's size, and the offscreen driver's
    // screen is smaller than the pictures: the renderer is given a screen of
    // the pictures' size instead.
    constexpr int32_t kWidth = 1280, kHeight = 720;
    theComboDX().desktopWidth = kWidth;
    theComboDX().desktopHeight = kHeight;
    startRenderer();
    installTextureProvider();
    g_opt_windowed = 1;
    g_renderer->resize(kWidth, kHeight);
    // Sizes are whole multiples of 3 (the renderer's tiles); anything else is clipped.
    if (g_renderer->renderWidth != kWidth / 3 * 3 || g_renderer->renderHeight != kHeight / 3 * 3)
        fprintf(stderr, "show_frames: the renderer draws %d x %d, not the %d x %d asked for\n", g_renderer->renderWidth,
                g_renderer->renderHeight, kWidth, kHeight);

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
        const DetailPreset shown = g_detailPresets[g_detailPresetIndex];
        for (size_t k = 0; k < (levels.empty() ? 1 : levels.size()); ++k) {
            if (!levels.empty()) g_renderer->detail = detailAtLevel(levels[k]);
            g_renderer->frame();
            waitForDevice();
            // The same frame twice more, timed to the device's end.
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = processMs();
            for (int i = 0; i < 2; ++i) {
                g_renderer->frame();
                waitForDevice();
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 2.0;
            const double cpuMs = (processMs() - cpu0) / 2.0;
            char name[64];
            if (levels.empty())
                snprintf(name, sizeof name, "/show_%05.1f.jpg", s);
            else
                snprintf(name, sizeof name, "/show_%05.1f_level%d.jpg", s, levels[k]);
            const std::string path = folder + name;
            g_renderer->saveScreenshot(path.c_str());
            if (ppm) writePpm(path.substr(0, path.size() - 4) + ".ppm");
            printf("%s: world tick %d, path %u, %.0f ms a frame (%.0f ms of processor time, all threads)\n",
                   path.c_str(), mainScene->tick, (unsigned)g_renderer->detail.renderPath, ms, cpuMs);
            fflush(stdout);
        }
        g_renderer->detail = shown;
        ++written;
    }
    return written == (int32_t)seconds.size() ? 0 : 1;
}
