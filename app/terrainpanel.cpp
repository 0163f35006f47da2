/*
 * Draws the "New terrain..." panel and rebuilds the world's terrain when Apply is pressed. Widgets
 * edit the global settings in place, so one frame runs in a fixed order: seed and sizes, type,
 * parameter rows, that type's sliders, fractal preview, then Apply, which therefore acts on the
 * values just shown. The three fractal types share one view, whose kind and span are refreshed by
 * the sliders before the preview or the recipe uses them. Applying may lower the chosen iterations
 * or size, and the panel keeps the lowered values.
 */
#include "app/terrainpanel.h"

#include "app/gui.h"
#include "core/log.h"
#include "core/runclock.h"
#include "core/jobpool.h"
#include "core/maths.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "platform/window.h"
#include "render/comborender.h"

#include <cstring>

uint32_t g_terrainPanelSeed = 0;
uint32_t g_terrainPanelIsland = 0;
int32_t g_terrainPanelSizeX = 2;
int32_t g_terrainPanelSizeY = 2;
int32_t g_terrainPanelType = 5;
int32_t g_terrainPanelOpen = 1;
// Only the altitude of row 0 (5) and the scale of row 1 (20) are set here; the other panel values
// arrive with initialiseParams.
float g_terrainParams[9][6] = {{5.0f}, {20.0f}};
uint8_t g_terrainParamsReady = 0;
FractalView g_fractalView;
float g_terrainPanelZoom = 0.5f;
FractalView g_previewedView = {0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

namespace {

constexpr float kPreviewX = 0.7f, kPreviewY = 0.6f, kPreviewHeight = 0.4f;
constexpr float kPreviewRow = kPreviewHeight / (float)kTerrainPreviewSize;  // 0.0015625

// The types whose settings live partly in g_fractalView: they get a preview, and their recipe
// record carries the view.
bool isFractalType(int32_t type) { return type == 3 || type == 6 || type == 7; }

// The selected type; anything outside 0..7 uses the zero row 8.
int32_t selectedType() { return g_terrainPanelType >= 0 && g_terrainPanelType <= 7 ? g_terrainPanelType : 8; }

// Writes the first four values of a row; the last two stay as they are.
void setRow(int32_t row, float p0, float p1, float p2, float p3)
{
    float* p = g_terrainParams[row];
    p[0] = p0, p[1] = p1, p[2] = p2, p[3] = p3;
}

// The rows' panel values, once; rows 0 and row 1's first value keep theirs.
void initialiseParams()
{
    // Without this guard each frame would overwrite what the sliders changed.
    if (g_terrainParamsReady) return;
    g_terrainParamsReady = 1;
    // Wavelengths are kept as logarithms, matching the slider limits in typeSliders, so equal
    // slider steps multiply the wavelength by equal factors.
    g_terrainParams[1][1] = seriesLog(20.0f);
    g_terrainParams[1][2] = seriesLog(2000.0f);
    setRow(2, 1.0f, 1.0f, 0.0f, 0.0f);
    setRow(3, 10.0f, 0.6f, 2.0f, 200.0f);
    setRow(5, -200.0f, 1.5f, 1.0f, 0.0f);
    setRow(6, 20.0f, 0.6f, 2.0f, 200.0f);
    setRow(7, 20.0f, 0.6f, 2.0f, 200.0f);
}

// A new seed from the clock that differs from the old one (two presses in
// one millisecond still change it) and is never 0 (0 asks for a seed).
uint32_t newSeed(uint32_t old)
{
    uint32_t s = getTimeMs();
    // If the clock and the old seed are both 0xFFFFFFFF, adding one wraps to 0, and the next line
    // turns that into 1.
    if (s == old) s = old + 1;
    return s == 0 ? 1u : s;
}

// Each slider writes straight into the type's parameter row or the shared fractal view. Type 4 and
// the zero row 8 have no sliders.
void typeSliders(Gui& gui, int32_t type)
{
    float* p = g_terrainParams[type];
    switch (type) {
    case 0:
        guiSlider(gui, "altitude", &p[0], -100.0f, 400.0f, 1);
        break;
    case 1:
        guiSlider(gui, "Scale", &p[0], 0.0f, 200.0f, 1);
        guiSlider(gui, "min wavelen", &p[1], seriesLog(4.0f), seriesLog(3000.0f), 1);
        guiSlider(gui, "max wavelen", &p[2], seriesLog(4.0f), seriesLog(3000.0f), 1);
        break;
    case 2:
        guiSlider(gui, "height", &p[0], 0.01f, 4.0f, 1);
        guiSliderFloatInt(gui, "blur amount", &p[1], 0.0f, 6.0f, 1);
        break;
    case 3:
    case 6:
    case 7: {
        FractalView& v = g_fractalView;
        v.kind = type == 3 ? 0u : (type == 6 ? 1u : 2u);
        // No more iterations than a record of this size and kind may cost.
        const int32_t cap = (int32_t)fractalIterationCap(v.kind, (uint32_t)g_terrainPanelSizeX,
                                                         (uint32_t)g_terrainPanelSizeY);
        int32_t iterations = (int32_t)v.maxIterations;
        guiSliderInt(gui, "max iterations", &iterations, 2, cap, 1);
        // The cap depends on the size and kind, so a count that was allowed last frame can exceed
        // it now; it is lowered even if the slider was not touched.
        v.maxIterations = (uint32_t)(iterations < cap ? iterations : cap);
        guiSlider(gui, "base height", &v.baseHeight, -200.0f, 200.0f, 1);
        guiSlider(gui, "height scale", &v.heightScale, 0.0f, 10.0f, 1);
        guiSlider(gui, "param X", &v.paramX, 0.0f, 1.5f, 1);
        guiSlider(gui, "param Y", &v.paramY, 0.0f, 1.5f, 1);
        guiSlider(gui, "zoom", &g_terrainPanelZoom, 0.0f, 1.0f, 1);
        // Zoom is exponential: 0 gives a span of 4, 0.5 about 0.027 and 1 about 0.00018.
        v.span = seriesExp(g_terrainPanelZoom * -10.0f) * 4.0f;
        // These three go into the type's own row, so each fractal type keeps its own blurs and
        // angle, while the view settings above are common to all three.
        guiSliderFloatInt(gui, "blur 1", &p[0], 0.0f, 40.0f, 1);
        guiSlider(gui, "angle tan", &p[1], 0.1f, 2.0f, 1);
        guiSliderFloatInt(gui, "blur 2", &p[2], 0.0f, 20.0f, 1);
        break;
    }
    case 5:
        guiSlider(gui, "base height", &p[0], -200.0f, 200.0f, 1);
        guiSlider(gui, "height scale", &p[1], 0.1f, 4.0f, 1);
        guiSlider(gui, "angle tan", &p[2], 0.1f, 2.0f, 1);
        break;
    default:
        break;
    }
}

// The fractal preview: recomputed when the view changed, drawn sample by
// sample; the held button inside it moves the view's centre.
void fractalPreview()
{
    Terrain& preview = g_terrainPreview;
    if (preview.sizeX < 2) preview.resize(kTerrainPreviewSize, kTerrainPreviewSize);
    // The remembered view starts as all zeros and the span is above zero by now, so the first call
    // computes the picture.
    if (memcmp(&g_fractalView, &g_previewedView, sizeof(FractalView)) != 0) {
        FractalJob job;
        job.terrain = &preview;
        job.nextRow = 0;
        job.view = g_fractalView;
        job.view.baseHeight = 0.0f;
        // The preview replaces the user's base height and scale with its own, so its brightness
        // follows the iteration limit and not the height sliders: a limit of 99 gives 2.55.
        job.view.heightScale = 255.0f / (float)(g_fractalView.maxIterations + 1);
        timerStart();
        runOnWorkers(fractalRowsJob, &job, g_terrainJobCount, false);
        logInt("mandelbrot", (int32_t)timerStop());
        g_previewedView = g_fractalView;
    }

    ComboRender& r = *g_renderer;
    // The width is a fraction of the window's width, chosen to make the preview square in pixels:
    // at 1920 by 1080 it is 0.225, or 432 pixels, the same as 0.4 of the height.
    const float w = kPreviewHeight * (float)r.renderHeight / (float)r.renderWidth;
    r.drawRect(0, kPreviewX, kPreviewY, w, kPreviewHeight, 0xFF00FF00u);
    const float cell = w / (float)kTerrainPreviewSize;
    const float vs = preview.verticalScale;
    const uint32_t side = preview.sizeX < kTerrainPreviewSize ? preview.sizeX : kTerrainPreviewSize;
    const uint32_t rows = preview.sizeY < kTerrainPreviewSize ? preview.sizeY : kTerrainPreviewSize;
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t c = 0; c < side; ++c) {
            int32_t h = (int32_t)preview.height(row * preview.sizeX + c);
            // A stored 32768 is height zero. With a vertical scale of 64, a sample of 39168 gives
            // 100.
            int32_t v = truncToInt32((double)((float)(h - 32768) / vs));
            int32_t bright = 2 * v < 255 ? 2 * v : 255;
            // Multiplying by 257 copies the value into the two low bytes; the doubled value, held
            // at 255, fills the third, and 65280 makes the top byte 0xFF. A value of 100 gives
            // 0xFFC86464.
            uint32_t colour = (((uint32_t)v * 257u) & 0xFFFFFFu) + (((uint32_t)bright + 65280u) << 16);
            r.drawRect(0, kPreviewX + (float)c * cell, kPreviewY + (float)row * kPreviewRow, cell, kPreviewRow, colour);
        }

    if (!g_mouseDown[0]) return;
    float a = ((float)g_mouseX / (float)r.renderWidth - kPreviewX) / w;
    // The factor is 1 / kPreviewHeight, so b runs from 0 to 1 down the preview as a does across
    // it.
    float b = (float)(((double)g_mouseY / (double)r.renderHeight - kPreviewY) * 2.4999999627470975);
    if (a > 0.0f && a < 1.0f && b > 0.0f && b < 1.0f) {
        // The centre moves on every frame the button is held, in proportion to the distance from
        // the middle: at a = 0.75 by a quarter of the span. The picture follows on the next frame,
        // when the views differ.
        g_fractalView.centreX += g_fractalView.span * (a - 0.5f);
        g_fractalView.centreY += g_fractalView.span * (b - 0.5f);
    }
}

void applyRecipe()
{
    const int32_t type = selectedType();
    g_terrainRecipe.resize(0);
    // Emptied and rewound, the recipe holds just the record written below, read from its start.
    g_terrainRecipe.readPos = 0;
    // A size chosen after the iterations: the record stays within its cost.
    if (isFractalType(type)) {
        const uint32_t cap = fractalIterationCap(g_fractalView.kind, (uint32_t)g_terrainPanelSizeX,
                                                 (uint32_t)g_terrainPanelSizeY);
        if (g_fractalView.maxIterations > cap) g_fractalView.maxIterations = cap;
    }
    // A DLA map larger than its cost allows is made smaller, its longer side
    // halved first: the reader would refuse the record and leave no terrain.
    if (type == 4) {
        // Equal sides halve Y first, so 4 by 4 becomes 4 by 2, then 2 by 2 if that still costs too
        // much.
        while (dlaWork((uint32_t)g_terrainPanelSizeX, (uint32_t)g_terrainPanelSizeY) > kMaxFractalWork) {
            if (g_terrainPanelSizeY >= g_terrainPanelSizeX)
                g_terrainPanelSizeY /= 2;
            else
                g_terrainPanelSizeX /= 2;
        }
    }
    writeRecipeRecord(g_terrainRecipe, (uint32_t)g_terrainPanelSizeX, (uint32_t)g_terrainPanelSizeY,
                      g_terrainPanelIsland, g_terrainPanelSeed, (uint32_t)type, g_terrainParams[type],
                      isFractalType(type) ? &g_fractalView : nullptr);
    TerrainGrid& world = mainScene->terrain;
    updateTerrainFromRecipe(world);
    // The sea is marked before the samples are handed to the renderer.
    markSea(world);
    g_renderer->setTerrain((int32_t)world.sizeX, (int32_t)world.sizeY, world.samples.first);
    setFpuPrecision();
}

}  // namespace

void newTerrainPanel()
{
    Gui& gui = g_gui;
    guiSetCursor(gui, 0.003f, 0.1f);
    guiLabel(gui, "Generate new terrain");
    guiHalfLine(gui);
    // A toggle: the value 31 tells this button apart in the GUI's records.
    if (guiButton(gui, "New terrain...", nullptr, 31, 0, 1, nullptr)) g_terrainPanelOpen = !g_terrainPanelOpen;
    if (!g_terrainPanelOpen) return;

    // The recipe's column starts right of the heading (at 0.15 at least).
    GuiWidget heading;
    heading.kind = kGuiLabel;
    heading.text = "Generate new terrain";
    heading.height = gui.textHeight;
    // The heading is measured with the widget size it was drawn with, so this must come before the
    // size changes to 0.2.
    heading.minWidth = gui.widgetSize;
    const float headingEnd = 0.003f + widgetWidth(heading) + 0.01f;
    gui.widgetSize = 0.2f;
    const vec3 panelCursor = gui.layoutPos;
    guiBeginPanel(gui, 0.0f);
    guiSetCursor(gui, headingEnd > 0.15f ? headingEnd : 0.15f, 0.1f);

    // On a frame that starts with seed 0 the seed is drawn from the clock and the Randomize button
    // is left out.
    if (g_terrainPanelSeed == 0)
        g_terrainPanelSeed = newSeed(0);
    else if (guiButton(gui, "Randomize", nullptr, 0, 0, 1, nullptr))
        g_terrainPanelSeed = newSeed(g_terrainPanelSeed);

    guiSliderInt(gui, "size X (1=512m)", &g_terrainPanelSizeX, 1, 4, 1);
    // The slider can stop at 3, which becomes 4.
    g_terrainPanelSizeX = (int32_t)nextPowerOfTwo(g_terrainPanelSizeX);
    guiSliderInt(gui, "size Y (1=512m)", &g_terrainPanelSizeY, 1, 4, 1);
    g_terrainPanelSizeY = (int32_t)nextPowerOfTwo(g_terrainPanelSizeY);
    guiHalfLine(gui);

    guiLabel(gui, "Terrain type:");
    static const struct {
        const char* name;
        int32_t type;
    } kTypes[] = {{"Flat", 0},        {"Waves", 1},   {"Mandelbrot fractal", 3}, {"absolute div fractal", 6},
                  {"z^3+C fractal", 7}, {"DLA mod", 4}, {"mag-filtered multioctave", 5}};
    for (const auto& t : kTypes) guiButton(gui, t.name, &g_terrainPanelType, t.type, 0, 1, nullptr);
    // The rows must be filled before typeSliders shows them.
    initialiseParams();
    guiHalfLine(gui);

    // Read after the type buttons, so a click changes the sliders in the same frame.
    const int32_t type = selectedType();
    typeSliders(gui, type);
    if (isFractalType(type)) fractalPreview();

    gui.widgetSize = 0.09f;
    // The island column is placed to the side, then the cursor returns here so that the note and
    // Apply continue below the sliders.
    const vec3 islandCursor = gui.layoutPos;
    guiSetCursor(gui, 0.4f, 0.1f);
    guiLabel(gui, "Island type");
    guiButton(gui, "disk", (int32_t*)&g_terrainPanelIsland, 0, 0, 1, nullptr);
    gui.layoutPos = islandCursor;
    guiHalfLine(gui);
    guiLabel(gui, "note: Clicking Apply will discard existing terrain and undo steps");
    if (guiButton(gui, "Apply", nullptr, 0, 0, 1, nullptr)) applyRecipe();
    guiEndPanel(gui);
    gui.layoutPos = panelCursor;
}
