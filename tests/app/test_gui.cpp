// GUI frames on a renderer of 1000 x 800 pixels: the box height is 16 pixels
// (0.02), the line step 24 (0.03), the glyph 9 pixels (font bin 73) and the
// character advance 6 pixels (0.006). The tooltip's size is 10 (bin 74).
#include "gui_test_util.h"

#include "app/simulation.h"
#include "core/fatal.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr uint32_t kWidgetTextBin = kFontBinFirst + 9;
constexpr uint32_t kTooltipBin = kFontBinFirst + 10;

class GuiFrames : public ::testing::Test {
protected:
    ComboRender r;
    GuiTestRenderer own;
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        own.begin(r);
    }
    void TearDown() override { own.end(); }
    void frame(const std::function<void()>& body)
    {
        beginGuiFrame();
        body();
        endGuiFrame();
    }
    GuiWidget* find(const std::string& text)
    {
        for (auto& [id, w] : g_gui.widgets)
            if (w.text == text || (w.kind == kGuiNumberField && w.label == text)) return &w;
        return nullptr;
    }
    int64_t idOf(const std::string& text)
    {
        for (auto& [id, w] : g_gui.widgets)
            if (w.text == text || (w.kind == kGuiNumberField && w.label == text)) return id;
        return 0;
    }
    // A left click on a widget: one frame for the mouse to hover it, then
    // the frame whose input holds the click (the button is released after).
    void click(const std::string& text, const std::function<void()>& body)
    {
        frame(body);
        GuiWidget* w = find(text);
        ASSERT_NE(w, nullptr) << text;
        mouseOnto(*w, w->kind == kGuiNumberField ? w->minWidth : 0.05f);
        frame(body);
        g_mouseClicked[0] = 1;
        g_mouseDown[0] = 1;
        frame(body);
        g_mouseDown[0] = 0;
    }
    // One frame per typed character, each pushed just before its frame.
    void typeChars(const std::string& chars, const std::function<void()>& body)
    {
        for (char c : chars) {
            pushTypedChar((uint8_t)c);
            frame(body);
        }
    }
};

}  // namespace

TEST_F(GuiFrames, IdsShareRecordsForEqualCaptionTargetAndValue)
{
    int32_t a = 0, b = 0;
    frame([&] {
        guiButton(g_gui, "Go", &a, 3, 0, 1, nullptr);
        guiButton(g_gui, "Go", &a, 3, 0, 0, nullptr);  // same record: its flags win
    });
    ASSERT_EQ(g_gui.widgets.size(), 1u);
    EXPECT_EQ(g_gui.widgets.begin()->second.enabled, 0);
    EXPECT_EQ(g_gui.widgets.begin()->second.text, "Go");

    struct Case {
        const char* what;
        std::function<void()> second;
    };
    const Case cases[] = {
        {"other value", [&] { guiButton(g_gui, "Go", &a, 4, 0, 1, nullptr); }},
        {"other target", [&] { guiButton(g_gui, "Go", &b, 3, 0, 1, nullptr); }},
        {"other salt", [&] { g_gui.idSalt = 1; guiButton(g_gui, "Go", &a, 3, 0, 1, nullptr); }},
        {"other caption", [&] { guiButton(g_gui, "Og", &a, 3, 0, 1, nullptr); }},
    };
    for (const Case& c : cases) {
        resetGuiState(g_gui);
        frame([&] {
            guiButton(g_gui, "Go", &a, 3, 0, 1, nullptr);
            c.second();
        });
        EXPECT_EQ(g_gui.widgets.size(), 2u) << c.what;
    }

    // Sliders are known by their caption alone.
    resetGuiState(g_gui);
    float f1 = 0.0f, f2 = 0.0f;
    frame([&] {
        guiSlider(g_gui, "Speed", &f1, 0.0f, 1.0f, 1);
        g_gui.idSalt = 77;
        guiSlider(g_gui, "Speed", &f2, 0.0f, 1.0f, 1);
    });
    EXPECT_EQ(g_gui.widgets.size(), 1u);
}

TEST_F(GuiFrames, CaptionHashTakesBytesAsSigned)
{
    const uint64_t base = 1911;
    struct Case {
        const char* caption;
        uint64_t hash;
    };
    const Case cases[] = {
        {"", base},
        {nullptr, base},
        {"a", base * 7777u + 97u},
        {"\xE9", base * 7777u - 23u},  // 0xE9 counts as -23, not 233
        {"\xFF\x01", (base * 7777u - 1u) * 7777u + 1u},
    };
    for (const Case& c : cases) EXPECT_EQ((uint64_t)guiCaptionHash(c.caption), c.hash) << (c.caption ? c.caption : "null");
}

TEST_F(GuiFrames, WidgetsAppearAtOnceSlideShortMovesAndJumpLongOnes)
{
    float x = 0.1f;
    auto body = [&] {
        guiSetCursor(g_gui, x, 0.1f);
        guiLabel(g_gui, "L");
    };
    frame(body);
    EXPECT_EQ(find("L")->pos.x, 0.1f);  // a new widget stands at its place at once
    x = 0.2f;
    for (int32_t k = 1; k <= 33; ++k) {
        frame(body);
        EXPECT_NEAR(find("L")->pos.x, 0.1f + 0.003f * (float)k, 1e-5f) << k;
    }
    EXPECT_NEAR(0.2f - find("L")->pos.x, 0.001f, 1e-5f);
    frame(body);  // the 34th frame covers the last 0.001
    EXPECT_FLOAT_EQ(find("L")->pos.x, 0.2f);
    x = 0.5f;  // 0.3 away: a jump
    frame(body);
    EXPECT_FLOAT_EQ(find("L")->pos.x, 0.5f);
}

TEST_F(GuiFrames, RecordsNotLaidOutFadeOverSixtyFramesAndGo)
{
    for (int32_t k = 0; k < 60; ++k) frame([&] { guiLabel(g_gui, "Fading"); });
    ASSERT_EQ(find("Fading")->age, 60);
    for (int32_t k = 1; k < 60; ++k) {
        frame([] {});
        GuiWidget* w = find("Fading");
        ASSERT_NE(w, nullptr) << k;
        EXPECT_EQ(w->age, 60 - k);
        // Still drawn while fading, at its age's alpha.
        ASSERT_EQ(binText(kWidgetTextBin), "Fading") << k;
        EXPECT_EQ(r.drawBins[kWidgetTextBin].first[0].colour >> 24, (uint32_t)((60 - k) * 255 / 60)) << k;
    }
    frame([] {});
    EXPECT_EQ(find("Fading"), nullptr);
    EXPECT_TRUE(g_gui.widgets.empty());
}

TEST_F(GuiFrames, RowsPlaceSideBySideButSlidersStillGoBelow)
{
    float f = 0.0f;
    frame([&] {
        guiSetCursor(g_gui, 0.1f, 0.2f);
        guiSetRow(g_gui, 1);
        guiButton(g_gui, "A", nullptr, 0, 0, 1, nullptr);
        guiButton(g_gui, "B", nullptr, 0, 0, 1, nullptr);
        guiSlider(g_gui, "S", &f, 0.0f, 1.0f, 1);
        guiButton(g_gui, "C", nullptr, 0, 0, 1, nullptr);
        guiSetRow(g_gui, 1);  // the next row, directly under the first
        guiButton(g_gui, "D", nullptr, 0, 0, 1, nullptr);
        guiSetRow(g_gui, 0);
        guiButton(g_gui, "E", nullptr, 0, 0, 1, nullptr);
    });
    EXPECT_FLOAT_EQ(find("A")->pos.x, 0.1f);
    EXPECT_FLOAT_EQ(find("B")->pos.x, 0.1f + 0.09f + 0.011f);
    EXPECT_FLOAT_EQ(find("B")->pos.y, 0.2f);
    EXPECT_FLOAT_EQ(find("S")->pos.x, 0.1f + 2.0f * (0.09f + 0.011f));
    EXPECT_FLOAT_EQ(find("S")->pos.y, 0.2f);
    EXPECT_FLOAT_EQ(find("C")->pos.x, find("S")->pos.x);  // the slider moved the cursor down only
    EXPECT_FLOAT_EQ(find("C")->pos.y, 0.2f + 0.03f);
    EXPECT_FLOAT_EQ(find("D")->pos.x, 0.1f);
    EXPECT_FLOAT_EQ(find("D")->pos.y, 0.22f);
    EXPECT_FLOAT_EQ(find("E")->pos.x, 0.1f);
    EXPECT_FLOAT_EQ(find("E")->pos.y, 0.24f);
}

TEST_F(GuiFrames, PanelsEncloseTheirWidgetsAndAnUnclosedPanelHidesAllPanels)
{
    frame([&] {
        guiBeginPanel(g_gui, 0.0f);
        guiEndPanel(g_gui);
        guiBeginPanel(g_gui, 0.5f);
        guiSetCursor(g_gui, 0.1f, 0.1f);
        guiButton(g_gui, "A", nullptr, 0, 0, 1, nullptr);
        guiEndPanel(g_gui);
        ASSERT_EQ(g_gui.drawPanels.size(), 2u);
        const GuiPanel& empty = g_gui.drawPanels[0];
        EXPECT_EQ(empty.x0, 0.0f);
        EXPECT_EQ(empty.x1, 0.0f);
        EXPECT_GT(empty.y0, empty.y1);
        const GuiPanel& p = g_gui.drawPanels[1];
        // The button's box (0.09 wide) with 0.004 around it, widened to 0.5 on both sides.
        EXPECT_FLOAT_EQ(p.x1 - p.x0, 0.5f);
        EXPECT_FLOAT_EQ((p.x0 + p.x1) * 0.5f, 0.1f + 0.045f);
        EXPECT_FLOAT_EQ(p.y0, 0.096f);
        EXPECT_FLOAT_EQ(p.y1, 0.124f);
        EXPECT_EQ(p.maxAge, 2);
    });
    const uint32_t panelColour = (2u * 192u / 60u) << 24 | 0x404040u;
    EXPECT_EQ(verticesOfColour(0, panelColour), 6u);  // the empty one has age 0: alpha 0

    frame([&] {
        guiBeginPanel(g_gui, 0.5f);
        guiButton(g_gui, "A", nullptr, 0, 0, 1, nullptr);
        guiBeginPanel(g_gui, 0.5f);
        guiEndPanel(g_gui);  // one stays open
    });
    for (const DrawVertex& v : r.drawBins[0]) EXPECT_NE(v.colour & 0xFFFFFFu, 0x404040u);
    EXPECT_EQ(binText(kWidgetTextBin), "A");  // widgets are still drawn
}

TEST_F(GuiFrames, MisuseEndsInFatalAssertions)
{
    EXPECT_EXIT(guiEndPanel(g_gui), ::testing::ExitedWithCode(kExitAssertion), "!backPanels.empty\\(\\)");
    EXPECT_EXIT(guiCheckbox(g_gui, "x", nullptr, 1, nullptr), ::testing::ExitedWithCode(kExitAssertion), "gui: line 441");
}

TEST_F(GuiFrames, AClickFiresOneButtonOnceTheLowestHoveredId)
{
    int32_t fired[2] = {};
    auto body = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        fired[0] += guiButton(g_gui, "A", nullptr, 0, 0, 1, nullptr);
        guiSetCursor(g_gui, 0.1f, 0.1f);  // the same place
        fired[1] += guiButton(g_gui, "B", nullptr, 0, 0, 1, nullptr);
    };
    click("A", body);
    const int32_t lowest = g_gui.widgets.begin()->second.text == "A" ? 0 : 1;
    EXPECT_EQ(fired[lowest], 1);
    EXPECT_EQ(fired[1 - lowest], 0);
    EXPECT_EQ(g_mouseClicked[0], 0);  // taken
    EXPECT_EQ(g_gui.mouseCaptured, 1);
    for (int i = 0; i < 3; ++i) frame(body);
    EXPECT_EQ(fired[lowest], 1);  // its click's frame only

    // A click beside every widget fires nothing and stays for the world.
    g_mouseX = 900, g_mouseY = 700;
    frame(body);
    g_mouseClicked[0] = 1;
    frame(body);
    EXPECT_EQ(fired[0] + fired[1], 1);
    EXPECT_EQ(g_mouseClicked[0], 1);
    EXPECT_EQ(g_gui.mouseCaptured, 0);
}

// A widget that is fading out (no longer laid out) is drawn but takes no
// hover and no click: the click goes to the widget that now lies there, or
// to the world.
TEST_F(GuiFrames, FadingWidgetsTakeNoClick)
{
    int32_t firedOld = 0, firedNew = 0;
    for (int i = 0; i < 30; ++i)
        frame([&] {
            guiSetCursor(g_gui, 0.1f, 0.1f);
            firedOld += guiButton(g_gui, "Old place", nullptr, 0, 0, 1, nullptr);
        });
    const GuiWidget* old = find("Old place");
    ASSERT_NE(old, nullptr);
    g_mouseX = (int32_t)((old->pos.x + 0.01f) * (float)r.renderWidth);
    g_mouseY = (int32_t)((old->pos.y + old->height * 0.5f) * (float)r.renderHeight);
    // Laid out no more: over it, nothing is hovered and the click stays for the world.
    frame([] {});
    ASSERT_NE(find("Old place"), nullptr) << "still fading";
    g_mouseClicked[0] = 1;
    frame([] {});
    EXPECT_EQ(g_mouseClicked[0], 1);
    EXPECT_EQ(g_gui.mouseCaptured, 0);
    ASSERT_NE(find("Old place"), nullptr);
    EXPECT_EQ(find("Old place")->hovered, 0);
    // A new widget on the same spot takes the click, whatever the ids.
    g_mouseClicked[0] = 0;
    auto body = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        firedNew += guiButton(g_gui, "New place", nullptr, 0, 0, 1, nullptr);
    };
    frame(body);
    g_mouseClicked[0] = 1;
    frame(body);
    EXPECT_EQ(firedNew, 1);
    EXPECT_EQ(firedOld, 0);
}

TEST_F(GuiFrames, OptionButtonsStoreTheirValueAndCheckBoxesToggle)
{
    int32_t option = 1, results[2] = {};
    auto options = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        results[0] = guiButton(g_gui, "One", &option, 1, 0, 1, nullptr);
        results[1] = guiButton(g_gui, "Two", &option, 2, 0, 1, nullptr);
    };
    frame(options);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 0);
    click("Two", options);
    EXPECT_EQ(option, 2);
    EXPECT_EQ(results[1], 1);
    frame(options);  // "One" was laid out before the click reached "Two"
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(find("Two")->selected, 1);
    EXPECT_EQ(find("One")->selected, 0);
    EXPECT_EQ(find("Two")->hasTarget, 1);

    const uint32_t cases[][2] = {{0, 1}, {1, 0}, {5, 0}};
    for (const auto& c : cases) {
        resetGuiState(g_gui);
        uint32_t flag = c[0], result = 99;
        auto box = [&] {
            guiSetCursor(g_gui, 0.1f, 0.5f);
            result = guiCheckbox(g_gui, "Tick", &flag, 1, nullptr);
        };
        frame(box);
        EXPECT_EQ(find("Tick")->selected, c[0] != 0);
        click("Tick", box);
        EXPECT_EQ(flag, c[1]) << c[0];
        EXPECT_EQ(result, c[1]);
        EXPECT_EQ(find("Tick")->selected, c[1]);
    }
}

TEST_F(GuiFrames, HotKeysFireEnabledButtonsUnlessAFieldHasFocusOrTheMouseIsHeld)
{
    constexpr uint32_t kKey = 0x21;
    struct Case {
        const char* what;
        uint8_t enabled, focusedField, leftHeld;
        bool fires, consumed;
    };
    const Case cases[] = {
        {"plain", 1, 0, 0, true, true},
        {"disabled", 0, 0, 0, false, true},
        {"field focused", 1, 1, 0, false, false},
        {"left held", 1, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        resetGuiState(g_gui);
        resetInput();
        int32_t fired = 0;
        auto body = [&] {
            if (c.focusedField) guiTextField(g_gui, 9, 8, "", 0, 1, 1);
            guiSetCursor(g_gui, 0.5f, 0.5f);
            fired += guiButton(g_gui, "Hot", nullptr, 0, kKey, c.enabled, nullptr);
        };
        frame(body);
        g_keyPressed[kKey] = 1;
        g_mouseDown[0] = c.leftHeld;
        frame(body);
        EXPECT_EQ(fired, c.fires ? 1 : 0) << c.what;
        EXPECT_EQ(g_keyPressed[kKey], c.consumed ? 0 : 1) << c.what;
        // A fired button glows for a while.
        bool glows = false;
        for (const DrawVertex& v : r.drawBins[0]) glows |= (v.colour & 0xFFFFFFu) == 0x909090u;
        EXPECT_EQ(glows, c.fires) << c.what;
    }
}

TEST_F(GuiFrames, HeldSliderFollowsTheMouseAndReportsTheFrameAfterRelease)
{
    float value = 2.0f;
    int32_t result = -1;
    auto body = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        result = guiSlider(g_gui, "S", &value, 0.0f, 10.0f, 1);
    };
    frame(body);
    EXPECT_FLOAT_EQ(find("S")->knob, 0.2f);
    // The knob's track: x from 0.105 to 0.185 (box 0.09, knob 0.01 wide).
    g_mouseX = 145, g_mouseY = 88;
    frame(body);
    g_mouseClicked[0] = 1;
    g_mouseDown[0] = 1;
    frame(body);
    EXPECT_NEAR(value, 5.0f, 1e-4f);
    EXPECT_EQ(result, 0);
    g_mouseX = 188;  // past the track's end, still over the box: the fraction clamps (one frame later)
    frame(body);
    frame(body);
    EXPECT_FLOAT_EQ(value, 10.0f);
    EXPECT_EQ(result, 0);
    g_mouseDown[0] = 0;
    frame(body);
    EXPECT_EQ(result, 1);  // the frame after it was last held
    frame(body);
    EXPECT_EQ(result, 0);
    EXPECT_FLOAT_EQ(value, 10.0f);
}

TEST_F(GuiFrames, IntegerSlidersKeepWholeStepsAndShowTheirValue)
{
    int32_t n = 2;
    float whole = 3.7f;
    auto body = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        guiSliderInt(g_gui, "N", &n, 0, 4, 1);
        guiSliderFloatInt(g_gui, "W", &whole, 0.0f, 6.0f, 1);
    };
    frame(body);
    EXPECT_EQ(find("N = 2")->knob, 0.5f);
    EXPECT_EQ(whole, 3.0f);
    EXPECT_NE(find("W = 3"), nullptr);
    g_mouseX = (int32_t)(0.1f * 1000 + 5 + 0.9f * 80), g_mouseY = 88;  // 0.9 of the track
    frame(body);
    g_mouseClicked[0] = 1;
    g_mouseDown[0] = 1;
    frame(body);
    EXPECT_EQ(n, 4);  // 4.99 x 0.9 = 4.49
    GuiWidget* w = find("N = 4");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->knob, 1.0f);

    // An empty range puts the knob at 0 instead of dividing by zero.
    resetGuiState(g_gui);
    resetInput();
    float f = 3.0f;
    int32_t k = 3;
    frame([&] {
        guiSlider(g_gui, "F", &f, 3.0f, 3.0f, 1);
        guiSliderInt(g_gui, "K", &k, 3, 3, 1);
    });
    EXPECT_EQ(find("F")->knob, 0.0f);
    EXPECT_EQ(find("K = 3")->knob, 0.0f);
    for (const DrawVertex& v : r.drawBins[0]) EXPECT_TRUE(std::isfinite(v.x));
}

TEST_F(GuiFrames, TextFieldsTakeOneLowerCaseCharacterPerFrameWithinTheirLength)
{
    auto body = [&] { guiTextField(g_gui, 5, 4, "x", 0, 1, 1); };
    frame(body);
    EXPECT_EQ(g_gui.activeId, 5);
    pushTypedChar('A');
    pushTypedChar('B');
    frame(body);
    EXPECT_EQ(find("xa")->text, "xa");  // one character per frame
    frame(body);
    typeChars("Cd", body);
    EXPECT_NE(find("xabc"), nullptr);  // maxLength 4 holds
    char out[16];
    EXPECT_EQ(guiTextFieldResult(g_gui, 5, out, sizeof out), 1);
    EXPECT_STREQ(out, "xabc");
    EXPECT_EQ(guiTextFieldResult(g_gui, 5, nullptr, 0), 0);  // read once
    typeChars("\b", body);
    EXPECT_NE(find("xab"), nullptr);
    typeChars("\r", body);
    EXPECT_EQ(g_gui.activeId, 0);
    typeChars("z", body);
    EXPECT_NE(find("xab"), nullptr);  // no focus, no typing

    // Esc drops the focus too ("z" above is still queued).
    resetGuiState(g_gui);
    clearTypedChars();
    frame(body);
    typeChars("\x1b", body);
    EXPECT_EQ(g_gui.activeId, 0);
}

TEST_F(GuiFrames, TextFieldResultCopiesAtMostItsBuffer)
{
    auto body = [&] { guiTextField(g_gui, 6, 20, "abcdef", 0, 0, 1); };
    frame(body);
    char out[8];
    memset(out, '#', sizeof out);
    guiTextFieldResult(g_gui, 6, out, 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], '#');
    EXPECT_EQ(guiTextFieldResult(g_gui, 77, out, 4), 0);  // no such field
    EXPECT_STREQ(out, "");
}

TEST_F(GuiFrames, TabMovesTheFocusThroughTheFieldsAndWrapsToTheFirst)
{
    auto body = [&] {
        guiTextField(g_gui, 1, 8, "", 0, 1, 1);
        guiTextField(g_gui, 2, 8, "", 0, 0, 1);
        guiTextField(g_gui, 3, 8, "", 0, 0, 1);
    };
    frame(body);
    EXPECT_EQ(g_gui.activeId, 1);
    const int64_t order[] = {2, 3, 1, 2};
    for (int64_t next : order) {
        typeChars("\t", body);
        EXPECT_EQ(g_gui.activeId, next);
    }
}

TEST_F(GuiFrames, NumberFieldsParseClampAndCommit)
{
    struct Case {
        const char* what;
        const char* keys;   // typed after the click that focuses the field
        bool clickAway;     // leave by clicking a button
        float expected;
        bool keepsFocus;    // Tab from the only field comes back to it
    };
    const Case cases[] = {
        {"enter commits at once, letters ignored", "\b\b\bx12\r", false, 12.0f, false},
        {"empty parses as 0, clamped to the minimum", "\b\b\b\r", false, 1.0f, false},
        {"above the maximum, by tab", "\b\b\b500\t", false, 100.0f, true},
        {"esc applies the parsed value", "\b\b\b7\x1b", false, 7.0f, false},
        {"a click elsewhere applies it", "\b\b\b8", true, 8.0f, false},
    };
    for (const Case& c : cases) {
        resetGuiState(g_gui);
        resetInput();
        float value = 2.5f;
        auto body = [&] {
            guiSetCursor(g_gui, 0.1f, 0.1f);
            guiFloatField(g_gui, "Mass", &value, 1.0f, 100.0f, 1, nullptr);
            guiSetCursor(g_gui, 0.5f, 0.5f);
            guiButton(g_gui, "Elsewhere", nullptr, 0, 0, 1, nullptr);
        };
        frame(body);
        EXPECT_EQ(find("Mass")->text, "2.5");
        click("Mass", body);
        ASSERT_EQ(g_gui.activeId, idOf("Mass")) << c.what;
        typeChars(c.keys, body);
        if (c.clickAway) {
            EXPECT_EQ(value, 2.5f) << c.what;  // nothing applied while focused
            click("Elsewhere", body);
            frame(body);
        }
        EXPECT_EQ(value, c.expected) << c.what;
        EXPECT_EQ(g_gui.activeId, c.keepsFocus ? idOf("Mass") : 0) << c.what;
    }
}

TEST_F(GuiFrames, NumberFieldsShowLongNumbersWithTheirExponentAndCommitNothingUnedited)
{
    struct Case {
        float value;
        const char* shown;
    };
    const Case cases[] = {
        {123456789.0f, "1.2e+08"}, {2.5f, "2.5"},        {-1234567.0f, "-1e+06"},
        {1.5e-5f, "1.5e-05"},      {0.0f, "0"},          {-0.125f, "-0.125"},
    };
    for (const Case& c : cases) {
        resetGuiState(g_gui);
        resetInput();
        float value = c.value;
        auto body = [&] { guiFloatField(g_gui, "Big", &value, -1e30f, 1e30f, 1, nullptr); };
        frame(body);
        EXPECT_EQ(find("Big")->text, c.shown);
        // Focus and Enter without an edit: the stored value stays whole.
        click("Big", body);
        typeChars("\r", body);
        frame(body);
        EXPECT_EQ(value, c.value) << c.shown;
        // Tab does the same.
        click("Big", body);
        typeChars("\t", body);
        frame(body);
        EXPECT_EQ(value, c.value) << c.shown;
    }
}

TEST_F(GuiFrames, MaskedFieldsDrawStarsAndTheFocusedFieldBlinksItsCursor)
{
    auto body = [&] {
        guiTextField(g_gui, 4, 10, "abc", 1, 1, 1);
        guiTextField(g_gui, 8, 10, "open", 0, 0, 1);
    };
    frame(body);
    // frameCounter 1: the cursor shows in frames 0..39 of every 60.
    EXPECT_EQ(binText(kWidgetTextBin), "***|open");
    g_gui.frameCounter = 44;  // the next frame is 45
    frame(body);
    EXPECT_EQ(binText(kWidgetTextBin), "***open");
    EXPECT_EQ(find("abc")->text, "abc");  // stored unmasked
}

TEST_F(GuiFrames, TooltipsShowAfterAStableHoverBecomeOpaqueAndFade)
{
    auto body = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        guiButton(g_gui, "B", nullptr, 0, 0, 1, "tip");
    };
    g_mouseX = 130, g_mouseY = 88;
    std::vector<uint32_t> alpha;  // per frame, 0 when no tooltip is drawn
    auto run = [&] {
        frame(body);
        const arcvector<DrawVertex>& bin = r.drawBins[kTooltipBin];
        alpha.push_back(bin.empty() ? 0u : bin.first[0].colour >> 24);
        if (!bin.empty()) {
            EXPECT_EQ(binText(kTooltipBin), "tip");
        }
    };
    for (int32_t k = 0; k < 400; ++k) run();
    // The hover is seen by the first frame's drawing, the request made from
    // the second frame on; it has been stable for 181 frames in frame 184.
    size_t first = 0;
    while (first < alpha.size() && alpha[first] == 0) ++first;
    ASSERT_LT(first, alpha.size());
    EXPECT_EQ(first + 1, 184u);
    EXPECT_EQ(alpha[first], 2u);
    size_t opaque = first;
    while (opaque < alpha.size() && alpha[opaque] < 255) ++opaque;
    EXPECT_EQ(opaque - first, 127u);
    // The hover ends: the frame that sees it still had the request, then 63
    // frames fade by 4 each and the 64th step ends it.
    g_mouseX = 900;
    alpha.clear();
    for (int32_t k = 0; k < 80; ++k) run();
    EXPECT_EQ(alpha[0], 255u);
    EXPECT_EQ(alpha[1], 251u);
    EXPECT_EQ(alpha[63], 3u);
    size_t shown = 0;
    while (shown < alpha.size() && alpha[shown] > 0) ++shown;
    EXPECT_EQ(shown, 64u);
    for (size_t k = shown; k < alpha.size(); ++k) EXPECT_EQ(alpha[k], 0u);
    EXPECT_TRUE(g_gui.shownTooltip.empty());

    // A number field's tooltip starts with its bounds.
    resetGuiState(g_gui);
    g_mouseX = 130;
    float v = 3.0f;
    auto field = [&] {
        guiSetCursor(g_gui, 0.1f, 0.1f);
        guiFloatField(g_gui, "Mass", &v, 0.5f, 200.0f, 1, "Kilograms.");
        EXPECT_EQ(g_gui.tooltip.empty(), g_gui.widgets.begin()->second.hovered == 0);
        if (!g_gui.tooltip.empty()) {
            EXPECT_EQ(g_gui.tooltip, "Min: 0.5  Max: 200\nKilograms.");
        }
    };
    frame(field);
    frame(field);
    EXPECT_EQ(g_gui.prevTooltip, "");
    frame(field);
    EXPECT_EQ(g_gui.prevTooltip, "Min: 0.5  Max: 200\nKilograms.");
}

TEST_F(GuiFrames, LongTextsAreCutToTheDrawBuffer)
{
    const std::string longText(3000, 'x');
    g_mouseX = 50, g_mouseY = 8;
    for (int32_t k = 0; k < 200; ++k)
        frame([&] {
            guiLabel(g_gui, longText.c_str());
            guiSetCursor(g_gui, 0.0f, 0.0f);
            guiButton(g_gui, "B", nullptr, 0, 0, 1, longText.c_str());
            guiTextField(g_gui, 3, 4000, longText.c_str(), 0, 1, 1);
        });
    // Label and field (3000 + the cursor) cut to 1,023 characters each; the tooltip too.
    EXPECT_EQ(binText(kWidgetTextBin).size(), 1u + 1023u + 1023u);
    const std::string drawn = binText(kWidgetTextBin);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '|'), 1);
    EXPECT_EQ(binText(kTooltipBin).size(), 1023u);
}

TEST_F(GuiFrames, ScreenTextBufferStopsAtItsEndAndIsDrawnOnce)
{
    appendScreenText("fps %d", 60);
    appendScreenText("%s", "!");
    frame([] {});
    EXPECT_EQ(binText(kFontBinFirst + 10), "fps 60!");
    EXPECT_EQ(r.drawBins[kFontBinFirst + 10].first[0].colour, 0xFF000000u);
    frame([] {});
    EXPECT_TRUE(r.drawBins[kFontBinFirst + 10].empty());  // drawn in its frame only

    const std::string chunk(1000, 'y');
    for (int32_t k = 0; k < 10; ++k) appendScreenText("%s", chunk.c_str());
    EXPECT_EQ(g_screenTextLength, kScreenTextCapacity);
    EXPECT_EQ(g_screenText[kScreenTextCapacity], 0);
    appendScreenText("more");
    EXPECT_EQ(g_screenTextLength, kScreenTextCapacity);
    frame([] {});
    EXPECT_EQ(binText(kFontBinFirst + 10).size(), kScreenTextCapacity);

    // The editor's buffer is terminated at its fill position and bounded the same way.
    g_editorTextLength = 0;
    appendEditorText("abc");
    g_editorTextBuffer[3] = 'z';
    frame([] {});
    EXPECT_STREQ(g_editorTextBuffer, "abc");
    for (int32_t k = 0; k < 70; ++k) appendEditorText("%s", chunk.c_str());
    EXPECT_EQ(g_editorTextLength, kEditorTextCapacity);
    g_editorTextLength = 0;
}

TEST_F(GuiFrames, StatusMessagesTakeTheLowestFreeLineAndRunOut)
{
    showStatusMessage("A", 5);
    showStatusMessage("B", 10);
    EXPECT_EQ(g_statusMessages["A"], 1);
    EXPECT_EQ(g_statusMessages["B"], 2);
    for (int32_t k = 0; k < 3; ++k) tickStatusMessages();
    showStatusMessage("A", 5);  // restarts on its own line
    EXPECT_EQ(g_statusMessages["A"], 1);
    EXPECT_EQ(g_statusCounters[1], 5);
    for (int32_t k = 0; k < 5; ++k) tickStatusMessages();
    EXPECT_EQ(g_statusMessages["A"], 0);
    EXPECT_EQ(g_statusCounters[1], 0);
    EXPECT_EQ(g_statusMessages["B"], 2);
    showStatusMessage("C", 3);
    EXPECT_EQ(g_statusMessages["C"], 1);
    showStatusMessage("D", 0);  // counts as 1: drawn this tick, gone after the next
    EXPECT_EQ(g_statusMessages["D"], 3);
    EXPECT_EQ(g_statusCounters[3], 1);

    frame([] {});
    const uint32_t bin = kFontBinFirst + 15;
    EXPECT_EQ(binText(bin), "BCD");  // text order
    // Line = slot x 15 pixels: B on line 2, C on line 1.
    const DrawVertex* v = r.drawBins[bin].first;
    EXPECT_FLOAT_EQ(v[0].y, (30.0f + 0.5f) / 800.0f);
    EXPECT_FLOAT_EQ(v[6].y, (15.0f + 0.5f) / 800.0f);
    EXPECT_FLOAT_EQ(v[0].x, (300.0f + 0.5f) / 1000.0f);
    EXPECT_EQ(v[0].colour, 0xFF000000u);
    EXPECT_EQ(verticesOfColour(0, 0x80FFFFFFu), 3u * 6u);
    tickStatusMessages();
    EXPECT_EQ(g_statusMessages["D"], 0);
}

TEST_F(GuiFrames, StatusMessagesWithEveryLineTakenReplaceTheOneEndingFirst)
{
    for (int32_t s = 1; s < kStatusSlotCount; ++s) showStatusMessage(("m" + std::to_string(s)).c_str(), 100 + s);
    for (int32_t s = 1; s < kStatusSlotCount; ++s) EXPECT_EQ(g_statusMessages["m" + std::to_string(s)], s);
    showStatusMessage("m9", 5);  // m9 now ends first
    showStatusMessage("late", 50);
    EXPECT_EQ(g_statusMessages["late"], 9);
    EXPECT_EQ(g_statusMessages["m9"], 0);
    EXPECT_EQ(g_statusCounters[9], 50);
}

TEST_F(GuiFrames, EveryTickOpensAndDrawsAGuiFrame)
{
    const int32_t mode = g_mode;
    // A play that goes on: no end asked for and no replay run out, whatever
    // the play before this test left (either ends the tick before its GUI).
    resetRunState();
    g_gamePlay.endRequested = 0;
    g_mode = 0;
    showStatusMessage("Hello", 2);
    r.drawRect(0, 0.5f, 0.5f, 0.1f, 0.1f, 0xFF123456u);  // last tick's drawing
    const uint32_t frames = g_gui.frameCounter;
    simul();
    EXPECT_EQ(g_gui.frameCounter, frames + 1);
    EXPECT_EQ(verticesOfColour(0, 0xFF123456u), 0u);
    EXPECT_EQ(binText(kFontBinFirst + 15), "Hello");
    simul();
    EXPECT_TRUE(r.drawBins[kFontBinFirst + 15].empty());

    // Outside play, a field that holds the keyboard keeps typed keys from acting as commands.
    g_mode = 1;
    g_gui.activeId = 5;
    g_keyPressed[0x1E] = g_keyDown[0x1E] = 1;
    simul();
    EXPECT_EQ(g_keyPressed[0x1E], 0);
    EXPECT_EQ(g_keyDown[0x1E], 0);
    g_mode = mode;
}
