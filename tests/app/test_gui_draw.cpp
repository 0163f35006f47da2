// A GUI frame drawn for real: the widgets go through the renderer's draw bins
// to the headless device and the back buffer is read back.
#include "gui_test_util.h"
#include "headless_renderer_util.h"

#include "app/terrainpanel.h"
#include "core/jobpool.h"
#include "platform/window.h"
#include "render/combodx.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

class GuiDrawn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    void SetUp() override
    {
        g_renderer = &r;
        resetGuiState(g_gui);
        resetInput();
        resetStatusMessages();
        r.clearPolygons();
        r.detail.renderPath = 1;  // no scene: the widgets blend over one plain colour
        r.camera = Transform();
    }
    void TearDown() override
    {
        resetGuiState(g_gui);
        resetInput();
        r.clearDrawBins();
    }
    ComboDX& r = theComboDX();
    std::vector<uint32_t> pixels;

    void drawAndRead() { drawTwiceAndRead(r, pixels); }
    // The colour at a point given in screen fractions.
    uint32_t at(float x, float y)
    {
        int32_t px = (int32_t)(x * (float)r.renderWidth) * r.pixelFactor;
        int32_t py = (int32_t)(y * (float)r.renderHeight) * r.pixelFactor;
        return pixels[(size_t)py * gpuBackBuffer().width + (size_t)px] & 0xFFFFFFu;
    }
    // Pixels of exactly this colour inside a widget's box (2 pixels around it included).
    int32_t countIn(const GuiWidget& w, float width, uint32_t colour)
    {
        int32_t n = 0;
        const int32_t f = r.pixelFactor, W = (int32_t)gpuBackBuffer().width;
        int32_t x0 = (int32_t)(w.pos.x * (float)r.renderWidth) - 2, x1 = (int32_t)((w.pos.x + width) * (float)r.renderWidth) + 2;
        int32_t y0 = (int32_t)(w.pos.y * (float)r.renderHeight) - 2, y1 = (int32_t)((w.pos.y + w.height) * (float)r.renderHeight) + 2;
        for (int32_t y = y0 * f; y < y1 * f; ++y)
            for (int32_t x = x0 * f; x < x1 * f; ++x) n += (pixels[(size_t)y * W + (size_t)x] & 0xFFFFFFu) == colour;
        return n;
    }
    // Pixels of text ink (darker than 0x909090 in every channel) inside a widget's box.
    int32_t inkIn(const GuiWidget& w, float width)
    {
        int32_t n = 0;
        const int32_t f = r.pixelFactor, W = (int32_t)gpuBackBuffer().width;
        int32_t x0 = (int32_t)(w.pos.x * (float)r.renderWidth) + 2, x1 = (int32_t)((w.pos.x + width) * (float)r.renderWidth) - 2;
        int32_t y0 = (int32_t)(w.pos.y * (float)r.renderHeight) + 2, y1 = (int32_t)((w.pos.y + w.height) * (float)r.renderHeight) - 2;
        for (int32_t y = y0 * f; y < y1 * f; ++y)
            for (int32_t x = x0 * f; x < x1 * f; ++x) {
                uint32_t c = pixels[(size_t)y * W + (size_t)x];
                n += ((c >> 16) & 255u) < 0x90u && ((c >> 8) & 255u) < 0x90u && (c & 255u) < 0x90u;
            }
        return n;
    }
    GuiWidget& find(const std::string& text)
    {
        for (auto& [id, w] : g_gui.widgets)
            if (w.text == text || (w.kind == kGuiNumberField && w.label == text)) return w;
        ADD_FAILURE() << text;
        return g_gui.widgets.begin()->second;
    }
};

int32_t channel(uint32_t c, int shift) { return (int32_t)((c >> shift) & 255u); }

// src over dst with alpha a of 255, per channel.
uint32_t blend(uint32_t src, uint32_t dst, int32_t a)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (uint32_t)((channel(src, shift) * a + channel(dst, shift) * (255 - a) + 127) / 255) << shift;
    return out;
}

void expectNearColour(uint32_t got, uint32_t want, const char* what)
{
    for (int shift = 0; shift < 24; shift += 8)
        EXPECT_NEAR(channel(got, shift), channel(want, shift), 2) << what << std::hex << " got " << got << " want " << want;
}

}  // namespace

TEST_F(GuiDrawn, PanelAndWidgetsShowTheirColoursOnTheScreen)
{
    ASSERT_GE(r.renderHeight, 400);  // a border of at least one pixel
    int32_t option = 1;
    uint32_t ticked = 1;
    float slide = 0.1f, number = 3.0f;
    auto body = [&] {
        guiBeginPanel(g_gui, 0.5f);
        guiSetCursor(g_gui, 0.3f, 0.1f);
        guiButton(g_gui, "Hover", nullptr, 0, 0, 1, nullptr);
        guiButton(g_gui, "Selected", &option, 1, 0, 1, nullptr);
        guiCheckbox(g_gui, "Ticked", &ticked, 1, nullptr);
        guiTextField(g_gui, 11, 12, "", 0, 1, 1);
        guiSlider(g_gui, "Slide", &slide, 0.0f, 1.0f, 1);
        guiFloatField(g_gui, "Num", &number, 0.0f, 10.0f, 1, nullptr);
        guiButton(g_gui, "Off", nullptr, 0, 0, 0, nullptr);
        guiEndPanel(g_gui);
    };
    // Sixty frames bring every widget to full age; the mouse rests on "Hover".
    for (int32_t k = 0; k < 60; ++k) {
        beginGuiFrame();
        body();
        endGuiFrame();
        if (k == 0) mouseOnto(find("Hover"), 0.02f);
    }
    g_gui.frameCounter = 60 * 5 + 9;  // the next frame shows the cursor (10 of 60)
    beginGuiFrame();
    body();
    endGuiFrame();
    drawAndRead();

    const uint32_t sky = at(0.99f, 0.99f);
    const GuiPanel& p = g_gui.drawPanels[0];
    ASSERT_EQ(p.maxAge, 60);
    const uint32_t panel = at(p.x1 - 0.01f, (p.y0 + p.y1) * 0.5f);
    expectNearColour(panel, blend(0x404040u, sky, 192), "panel");

    const GuiWidget& hover = find("Hover");
    EXPECT_GT(countIn(hover, 0.09f, 0xff8f00u), 100);                     // the hover outline
    EXPECT_EQ(at(hover.pos.x + 0.003f, hover.pos.y + hover.height * 0.5f), 0x7f7f7fu);
    EXPECT_GT(countIn(find("Selected"), 0.09f, 0x30c000u), 500);          // the selected option
    EXPECT_EQ(countIn(find("Selected"), 0.09f, 0xff8f00u), 0);
    EXPECT_GT(countIn(find("Ticked"), 0.09f, 0x30b040u), 10);             // the tick's plus
    const GuiWidget& field = g_gui.widgets.at(11);
    const float fieldWidth = field.textWidth;
    EXPECT_GT(countIn(field, fieldWidth, 0xff1020u), 100);                // the focus outline
    EXPECT_GT(inkIn(field, fieldWidth), 3);  // the cursor "|"
    const GuiWidget& slider = find("Slide");
    const float knobX = slider.pos.x + (0.09f - slider.height * 0.5f) * slider.knob + slider.height * 0.25f;
    expectNearColour(at(knobX, slider.pos.y + slider.height * 0.5f), blend(0xffff00u, 0x7f7f7fu, 96), "knob");
    const GuiWidget& num = find("Num");
    EXPECT_GT(countIn(num, 0.09f, 0xd0d0d0u), 100);
    EXPECT_GT(countIn(num, 0.09f, 0x7f7f7fu), 20);  // the caption box
    // A disabled widget is drawn faint: its alpha is its age (60 of 255).
    const GuiWidget& off = find("Off");
    const uint32_t faint = at(off.pos.x + 0.003f, off.pos.y + off.height * 0.5f);
    expectNearColour(faint, blend(0x7f7f7fu, panel, 60), "disabled");
    EXPECT_EQ(countIn(off, 0.09f, 0x7f7f7fu), 0);

    // 50 of 60: no cursor. The mouse on the slider: its knob blinks black...
    g_gui.frameCounter = 60 * 6 + 49;
    mouseOnto(slider, 0.01f);
    beginGuiFrame();
    body();
    endGuiFrame();
    drawAndRead();
    EXPECT_EQ(inkIn(field, fieldWidth), 0);
    EXPECT_EQ(at(knobX, slider.pos.y + slider.height * 0.5f), 0x000000u);
    // ...and is opaque yellow in the first half of the second.
    g_gui.frameCounter = 60 * 7 + 9;
    beginGuiFrame();
    body();
    endGuiFrame();
    drawAndRead();
    EXPECT_EQ(at(knobX, slider.pos.y + slider.height * 0.5f), 0xffff00u);
    EXPECT_GT(inkIn(field, fieldWidth), 3);
}

TEST_F(GuiDrawn, TerrainPanelShowsItsFractalPreviewSampleBySample)
{
    startWorkers();
    const int32_t type = g_terrainPanelType;
    g_terrainPanelType = 3;
    // The view as the program starts: one left zoomed in by another test may
    // show one flat colour.
    const FractalView view = g_fractalView;
    g_fractalView = FractalView();
    for (int32_t k = 0; k < 60; ++k) {
        beginGuiFrame();
        newTerrainPanel();
        endGuiFrame();
    }
    drawAndRead();
    const Terrain& preview = g_terrainPreview;
    ASSERT_EQ(preview.sizeX, kTerrainPreviewSize);
    // A sample's colour: v = its height in vertical-scale units; v in green
    // and blue, 2v (at most 255) in red.
    auto sampleColour = [&](int32_t c, int32_t row) {
        c = c < 0 ? 0 : (c > 255 ? 255 : c);
        row = row < 0 ? 0 : (row > 255 ? 255 : row);
        int32_t h = (int32_t)preview.height((uint32_t)row * preview.sizeX + (uint32_t)c);
        int32_t v = (int32_t)((float)(h - 32768) / preview.verticalScale);
        int32_t red = 2 * v < 255 ? 2 * v : 255;
        return ((((uint32_t)v * 257u) & 0xFFFFFFu) + (((uint32_t)red + 65280u) << 16)) & 0xFFFFFFu;
    };
    const float w = 0.4f * (float)r.renderHeight / (float)r.renderWidth;
    int32_t matched = 0, probes = 0;
    std::vector<uint32_t> seen;
    for (int32_t row = 8; row < 256; row += 31)
        for (int32_t c = 8; c < 256; c += 37) {
            const float x = 0.7f + ((float)c + 0.5f) * w / 256.0f, y = 0.6f + ((float)row + 0.5f) * 0.0015625f;
            const uint32_t shown = at(x, y);
            // A sample covers about one pixel: the pixel shows it or a neighbour.
            bool found = false;
            for (int32_t dr = -1; dr <= 1 && !found; ++dr)
                for (int32_t dc = -1; dc <= 1 && !found; ++dc) found = shown == sampleColour(c + dc, row + dr);
            matched += found;
            ++probes;
            if (std::find(seen.begin(), seen.end(), shown) == seen.end()) seen.push_back(shown);
        }
    EXPECT_EQ(matched, probes);
    EXPECT_GE(seen.size(), 4u);  // the fractal, not a flat fill
    // The panel behind the sliders.
    ASSERT_EQ(g_gui.drawPanels.size(), 1u);
    const GuiPanel& p = g_gui.drawPanels[0];
    expectNearColour(at(p.x0 + 0.002f, (p.y0 + p.y1) * 0.5f), blend(0x404040u, at(0.99f, 0.02f), 192), "panel");
    g_terrainPanelType = type;
    g_fractalView = view;
}
