// Renderer figures: building the render batches of 1,000 boxes (render meshes
// with pinned edges, batching, regrouping by material), and drawing 10,000
// characters of two-dimensional text per frame on the headless device.
#include "render/combodx.h"

#include "platform/window.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

namespace {

void cube(vec3 at, float half, vec3 points[8], uint16_t polys[30])
{
    for (int c = 0; c < 8; ++c)
        points[c] = at + vec3((c & 1) ? half : -half, (c & 2) ? half : -half, (c & 4) ? half : -half);
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; ++f) {
        polys[f * 5] = 4;
        for (int k = 0; k < 4; ++k) polys[f * 5 + 1 + k] = faces[f][k];
    }
}

void BM_BuildBatches1000Boxes(benchmark::State& state)
{
    static ComboRender renderer;
    for (auto _ : state) {
        renderer.clearScene();
        for (int i = 0; i < 1000; ++i) {
            vec3 points[8];
            uint16_t polys[30];
            cube(vec3((float)(i % 32) * 3.0f, 0.0f, (float)(i / 32) * 3.0f), 1.0f, points, polys);
            // One mesh per box: its triangles are one material run already.
            RenderObj box;
            box.buildPinnedMesh(nullptr, points, polys, 8, 0, 30, i % 64, vec3(), 0, nullptr, 0);
            if (i == 500) renderer.openBatch();  // static, then moving objects
            renderer.addObject(nullptr, box);
        }
        renderer.reindexBatches();
        benchmark::DoNotOptimize(renderer.allobjs.getLast()->meshIndices.first);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BuildBatches1000Boxes)->Unit(benchmark::kMillisecond);

void BM_DrawText10000Characters(benchmark::State& state)
{
    static bool started = false;
    if (!started) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (!platformInit() || !createAppWindows("Orvanthe Reach")) {
            state.SkipWithError("no display");
            return;
        }
        startRenderer();
        started = true;
    }
    ComboDX& r = theComboDX();
    char line[101];
    for (int i = 0; i < 100; ++i) line[i] = (char)('!' + (i * 7) % 90);
    line[100] = 0;
    for (auto _ : state) {
        r.clearDrawBins();
        for (int row = 0; row < 100; ++row)
            r.drawText(12.0f, 0.02f, 0.005f + (float)row * 0.0095f, line, 0xFF000000u, 0);
        // Wait for the device, so that every iteration draws a whole frame.
        while (!r.isIdle()) {
        }
        benchmark::DoNotOptimize(r.frame());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DrawText10000Characters)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
