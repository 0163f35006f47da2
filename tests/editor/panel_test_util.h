// The editor's panels run as the editor screen runs them: one GUI frame per
// call on the offscreen window's real renderer, widgets found by caption in
// the GUI's records, clicked and typed into through the input tables, and
// what a widget shows read back from the drawn frame.
#pragma once

#include "editor_test_util.h"
#include "app/gui_test_util.h"
#include "headless_renderer_util.h"

#include "app/gui.h"
#include "app/statusmessages.h"
#include "editor/editorstate.h"
#include "platform/input.h"
#include "render/combodx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class PanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    void SetUp() override
    {
        g_renderer = &r;
        resetGuiState(g_gui);
        resetInput();
        g_statusMessages.clear();
        memset(g_statusCounters, 0, sizeof g_statusCounters);
        r.clearPolygons();
        r.detail.renderPath = 1;  // no scene: widgets over one plain colour
        r.camera = Transform();
        ed_editorMode = kEdModeMain;
        ed_tool = kToolNone;
        ed_selection.clear();
        ed_viewDirection = vec3(0.0f, 0.0f, 1.0f);
    }
    void TearDown() override
    {
        resetGuiState(g_gui);
        resetInput();
        r.clearDrawBins();
    }

    ComboDX& r = theComboDX();
    std::function<void()> panel;
    std::vector<uint32_t> pixels;

    std::set<int64_t> laidOut;  // widgets the last frame laid out

    // One editor frame of the panel.
    void frame()
    {
        std::map<int64_t, int32_t> ages;
        for (auto& [id, w] : g_gui.widgets) ages[id] = w.age;
        r.clearDrawBins();
        guiReset(g_gui);
        g_gui.widgetSize = 0.096f;
        guiBeginFrame();
        tickStatusMessages();
        if (panel) panel();
        drawScreenTexts();
        ed_frameCounter += 1;
        // Laid out: one step older (or still at the top); the others fade.
        laidOut.clear();
        for (auto& [id, w] : g_gui.widgets) {
            auto before = ages.find(id);
            if (before == ages.end() || w.age >= before->second) laidOut.insert(id);
        }
    }
    void frames(int32_t n)
    {
        for (int32_t k = 0; k < n; ++k) frame();
    }

    // A widget by caption (a number field by its label), laid out in the
    // last frame when one is.
    GuiWidget* find(const std::string& caption)
    {
        GuiWidget* fading = nullptr;
        for (auto& [id, w] : g_gui.widgets) {
            if (w.age <= 0 || !(w.text == caption || (w.kind == kGuiNumberField && w.label == caption))) continue;
            if (laidOut.count(id)) return &w;
            fading = &w;
        }
        return fading;
    }
    GuiWidget* findNumber(const std::string& caption)
    {
        GuiWidget* fading = nullptr;
        for (auto& [id, w] : g_gui.widgets) {
            if (w.age <= 0 || w.kind != kGuiNumberField || w.label != caption) continue;
            if (laidOut.count(id)) return &w;
            fading = &w;
        }
        return fading;
    }
    GuiWidget* field(int32_t id)
    {
        auto found = g_gui.widgets.find(id);
        return found == g_gui.widgets.end() ? nullptr : &found->second;
    }
    // Laid out in one more frame (a widget that is not fades for a while).
    bool shown(const std::string& caption)
    {
        frame();
        for (auto& [id, w] : g_gui.widgets)
            if (laidOut.count(id) && (w.text == caption || (w.kind == kGuiNumberField && w.label == caption)))
                return true;
        return false;
    }

    void mouseOnto(const GuiWidget& w)
    {
        const float width = w.kind == kGuiNumberField ? w.minWidth * 0.5f : 0.03f;
        g_mouseX = (int32_t)((w.pos.x + width * 0.5f) * (float)r.renderWidth);
        g_mouseY = (int32_t)((w.pos.y + w.height * 0.5f) * (float)r.renderHeight);
    }
    // Moves the mouse onto a widget and clicks it (press, then release the
    // next frame), leaving the mouse at the corner.
    void pressOn(const GuiWidget& w)
    {
        mouseOnto(w);
        frame();
        g_mouseClicked[0] = 1;
        g_mouseDown[0] = 1;
        frame();
        g_mouseDown[0] = 0;
        g_mouseX = g_mouseY = 0;
    }
    // Widgets slide into place after a layout change: the click waits until
    // they stand still, hovers for a frame, then clicks.
    void clickWidget(GuiWidget* (PanelTest::*lookup)(const std::string&), const std::string& caption)
    {
        frames(40);
        GuiWidget* w = (this->*lookup)(caption);
        ASSERT_NE(w, nullptr) << caption;
        pressOn(*w);
        frame();
    }
    void click(const std::string& caption) { clickWidget(&PanelTest::find, caption); }
    // Focuses a field, replaces its text and presses Enter.
    void typeInto(GuiWidget* w, const std::string& text)
    {
        ASSERT_NE(w, nullptr);
        frames(40);
        pressOn(*w);
        std::string keys(16, '\b');
        keys += text;
        keys += '\r';
        for (char c : keys) {
            pushTypedChar((uint8_t)c);
            frame();
        }
        frame();
    }
    void typeIntoField(int32_t id, const std::string& text)
    {
        frames(2);
        typeInto(field(id), text);
    }
    void typeIntoNumber(const std::string& caption, const std::string& text)
    {
        frames(2);
        typeInto(findNumber(caption), text);
    }
    void expectNumberShows(const std::string& caption, const std::string& text)
    {
        expectShows([&] { return findNumber(caption); }, text, caption);
    }

    bool statusShown(const std::string& text)
    {
        auto found = g_statusMessages.find(text);
        return found != g_statusMessages.end() && found->second > 0 && g_statusCounters[found->second] > 0;
    }

    // ---- reading frames back
    void drawAndRead() { drawTwiceAndRead(r, pixels); }
    void dumpFrame(const char* path)
    {
        const int32_t W = (int32_t)gpuBackBuffer().width, H = (int32_t)gpuBackBuffer().height;
        FILE* f = fopen(path, "wb");
        fprintf(f, "P6 %d %d 255\n", W, H);
        for (uint32_t p : pixels) {
            uint8_t rgb[3] = {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p};
            fwrite(rgb, 1, 3, f);
        }
        fclose(f);
    }
    // The pixels of a widget's box in the last read frame.
    std::vector<uint32_t> boxPixels(const GuiWidget& w)
    {
        GuiWidget copy = w;
        float width = widgetWidth(copy);
        if (w.minWidth > width) width = w.minWidth;
        const int32_t f = r.pixelFactor, W = (int32_t)gpuBackBuffer().width, H = (int32_t)gpuBackBuffer().height;
        int32_t x0 = (int32_t)(w.pos.x * (float)r.renderWidth) * f, x1 = (int32_t)((w.pos.x + width) * (float)r.renderWidth) * f;
        int32_t y0 = (int32_t)(w.pos.y * (float)r.renderHeight) * f, y1 = (int32_t)((w.pos.y + w.height) * (float)r.renderHeight) * f;
        std::vector<uint32_t> out;
        for (int32_t y = y0 < 0 ? 0 : y0; y < y1 && y < H; ++y)
            for (int32_t x = x0 < 0 ? 0 : x0; x < x1 && x < W; ++x) out.push_back(pixels[(size_t)y * W + (size_t)x] & 0xFFFFFFu);
        return out;
    }
    // What a widget shows, read back: its box as the panel's frame drew it
    // equals the same widget drawn alone at the same place with `text` as its
    // text (a number field's number, a cell's text, a label), over the
    // frame's panels.
    void expectShows(const std::function<GuiWidget*()>& lookup, const std::string& text, const std::string& what)
    {
        frames(61);  // settled and fully faded in
        g_gui.activeId = 0;
        g_mouseX = g_mouseY = 0;
        frame();
        GuiWidget* found = lookup();
        ASSERT_NE(found, nullptr) << what;
        const GuiWidget drawn = *found;
        drawAndRead();
        const std::vector<uint32_t> inPanel = boxPixels(drawn);
        if (getenv("PANEL_DUMP")) dumpFrame("/tmp/panel_a.ppm");

        std::map<int64_t, GuiWidget> saved;
        saved.swap(g_gui.widgets);
        GuiWidget alone = drawn;
        alone.text = text;
        g_gui.widgets[1] = alone;
        r.clearDrawBins();
        drawStatusMessages();
        guiDraw(g_gui);
        drawAndRead();
        const std::vector<uint32_t> aloneBox = boxPixels(drawn);
        if (getenv("PANEL_DUMP")) dumpFrame("/tmp/panel_b.ppm");
        g_gui.widgets.swap(saved);
        ASSERT_FALSE(inPanel.empty()) << what;
        ASSERT_EQ(inPanel.size(), aloneBox.size());
        uint32_t differing = 0;
        for (size_t i = 0; i < inPanel.size(); ++i) differing += inPanel[i] != aloneBox[i];
        if (differing && getenv("PANEL_DUMP")) {
            FILE* f = fopen("/tmp/panel_dump.txt", "w");
            for (size_t i = 0; i < inPanel.size(); ++i) fprintf(f, "%06x %06x\n", inPanel[i], aloneBox[i]);
            fclose(f);
        }
        EXPECT_EQ(differing, 0u) << what << " does not show \"" << text << "\"";
    }
    void expectShows(const std::string& caption, const std::string& text)
    {
        expectShows([&] { return find(caption); }, text, caption);
    }
    void expectFieldShows(int32_t id, const std::string& text)
    {
        expectShows([&] { return field(id); }, text, "field " + std::to_string(id));
    }
};
