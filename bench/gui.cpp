// GUI frames as one tick runs them: input, layout and drawing into the
// renderer's bins (no device).
#include "app/gui.h"
#include "app/terrainpanel.h"
#include "core/jobpool.h"
#include "platform/input.h"
#include "render/comborender.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct BenchRenderer {
    ComboRender r;
    BenchRenderer()
    {
        r.renderWidth = 1920;
        r.renderHeight = 1080;
        g_renderer = &r;
    }
};

void frameBegin()
{
    g_renderer->clearDrawBins();
    guiReset(g_gui);
    guiBeginFrame();
}

// 300 widgets in a panel: 20 rows of 15 (buttons, check boxes, sliders,
// number fields and labels), the mouse resting on one of them.
void BM_GuiFrame300Widgets(benchmark::State& state)
{
    BenchRenderer bench;
    static int32_t option = 0;
    static uint32_t flags[20][3];
    static float values[20][6];
    char caption[32];
    g_mouseX = 200, g_mouseY = 120;
    auto layout = [&] {
        guiBeginPanel(g_gui, 0.5f);
        for (int32_t row = 0; row < 20; ++row) {
            g_gui.idSalt = row;
            guiSetCursor(g_gui, 0.02f, 0.04f + 0.045f * (float)row);
            guiSetRow(g_gui, 1);
            for (int32_t k = 0; k < 4; ++k) {
                snprintf(caption, sizeof caption, "Button %d", k);
                guiButton(g_gui, caption, &option, row * 4 + k, 0, 1, "A button of the bench");
            }
            for (int32_t k = 0; k < 3; ++k) {
                snprintf(caption, sizeof caption, "Flag %d", k);
                guiCheckbox(g_gui, caption, &flags[row][k], 1, nullptr);
            }
            for (int32_t k = 0; k < 3; ++k) {
                snprintf(caption, sizeof caption, "Value %d", k);
                guiFloatField(g_gui, caption, &values[row][k], -100.0f, 100.0f, 1, "help");
            }
            for (int32_t k = 0; k < 3; ++k) {
                snprintf(caption, sizeof caption, "Label %d.%d", row, k);
                guiLabel(g_gui, caption);
            }
            guiSetRow(g_gui, 0);
            for (int32_t k = 0; k < 2; ++k) {
                snprintf(caption, sizeof caption, "Slider %d.%d", row, k);
                guiSlider(g_gui, caption, &values[row][3 + k], 0.0f, 1.0f, 1);
            }
        }
        guiEndPanel(g_gui);
    };
    for (int32_t k = 0; k < 70; ++k) {
        frameBegin();
        layout();
        drawScreenTexts();
    }
    for (auto _ : state) {
        frameBegin();
        layout();
        drawScreenTexts();
        benchmark::DoNotOptimize(g_renderer->drawBins[0].first);
    }
    state.counters["widgets"] = (double)g_gui.widgets.size();
}
BENCHMARK(BM_GuiFrame300Widgets)->Unit(benchmark::kMicrosecond);

// The terrain panel on a fractal type: its sliders and the 256 x 256 preview
// drawn sample by sample. Argument 1 changes the view every frame, so the
// preview is computed again each time.
void BM_TerrainPanelFrame(benchmark::State& state)
{
    BenchRenderer bench;
    startWorkers();
    g_terrainPanelType = 3;
    g_mouseX = g_mouseY = 0;
    for (int32_t k = 0; k < 70; ++k) {
        frameBegin();
        newTerrainPanel();
        drawScreenTexts();
    }
    float step = 0.0f;
    for (auto _ : state) {
        if (state.range(0)) g_fractalView.paramX = (step += 1e-4f);
        frameBegin();
        newTerrainPanel();
        drawScreenTexts();
        benchmark::DoNotOptimize(g_renderer->drawBins[0].first);
    }
    state.counters["vertices"] = (double)g_renderer->drawBins[0].size();
}
BENCHMARK(BM_TerrainPanelFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
