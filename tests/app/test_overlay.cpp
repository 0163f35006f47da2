// The show's overlay read back from the draw bins: the clock, the prompts,
// the credits, the fade and the end of the program, all from the world tick.
#include "app/overlay.h"

#include "play_test_util.h"

#include <algorithm>

namespace {

struct OverlayTest : PlayFixture {
    void drawAt(int32_t tick)
    {
        renderer.clearDrawBins();
        g_quit = 0;
        drawDemoOverlayAt(tick);
    }
    // Glyph vertices of the prompts' font size with this colour.
    uint32_t promptVertices(uint32_t colour)
    {
        uint32_t bin = kFontBinFirst + (uint32_t)(800.0f * 0.033333335f);
        uint32_t n = 0;
        for (const DrawVertex& v : renderer.drawBins[bin]) n += v.colour == colour;
        return n;
    }
    uint32_t creditAlpha(int line)
    {
        uint32_t bin = kFontBinFirst + (uint32_t)(800.0f * 0.05f);
        // 27 glyphs of 6 vertices per credit line, in table order.
        return renderer.drawBins[bin].first[(uint32_t)line * 27 * 6].colour >> 24;
    }
    // Alpha of the fade rectangle in bin 0, -1 when none is drawn.
    int32_t fadeAlpha()
    {
        for (const DrawVertex& v : renderer.drawBins[0])
            if ((v.colour & 0x00FFFFFFu) == 0 && v.x <= -0.99f && v.y <= -0.99f) return (int32_t)(v.colour >> 24);
        return -1;
    }
};

}  // namespace

TEST_F(OverlayTest, ClockReadsRealSeconds)
{
    drawAt(0);
    EXPECT_EQ(fontBinText(kFontBinFirst + 10), "Time: 0.00");
    drawAt(324);
    EXPECT_EQ(fontBinText(kFontBinFirst + 10), "Time: 1.50");
}

TEST_F(OverlayTest, PromptsShowInsideTheirSeconds)
{
    // 18 glyphs of the first question visible: 6 vertices each in black.
    struct Case {
        int32_t tick;
        uint32_t visibleGlyphs;
    } cases[] = {
        {1727, 0}, {1728, 18}, {2375, 18}, {2376, 36}, {3024, 36}, {3025, 0},
        {79703, 0}, {79704, 20}, {80352, 40}, {81000, 40}, {81001, 0},
    };
    for (const Case& c : cases) {
        drawAt(c.tick);
        EXPECT_EQ(promptVertices(0xFF000000u), c.visibleGlyphs * 6) << "tick " << c.tick;
    }
    drawAt(1728);
    std::string text = fontBinText(kFontBinFirst + 26);
    EXPECT_NE(text.find("> Can you open it?"), std::string::npos);
}

TEST_F(OverlayTest, CreditsFadeInOverTheirFirstSecond)
{
    drawAt(83160);
    EXPECT_EQ(creditAlpha(0), 0u);
    drawAt(83160 + 108);
    EXPECT_GT(creditAlpha(0), 100u);
    EXPECT_LT(creditAlpha(0), 160u);
    drawAt(83376);
    EXPECT_EQ(creditAlpha(0), 255u);
    EXPECT_EQ(creditAlpha(1), 0u);
    drawAt(84240);
    for (int line = 0; line < 5; ++line) EXPECT_EQ(creditAlpha(line), 255u) << line;
    EXPECT_EQ(creditColour(385, 384.0f), 0u);
    EXPECT_EQ(creditColour(385, 386.0f), 0xFFFFD000u);
    EXPECT_EQ(fontBinText(kFontBinFirst + 40).substr(0, 27), "        Tessaly 2018       ");
}

TEST_F(OverlayTest, FadesToBlackAndEndsTheProgram)
{
    drawAt(85240);
    EXPECT_EQ(fadeAlpha(), -1);
    EXPECT_EQ(g_quit, 0);
    // From 85,241 the fade has alpha 0, which the renderer draws as nothing;
    // it gains one step every 2 ticks.
    drawAt(85241);
    EXPECT_EQ(fadeAlpha(), -1);
    drawAt(85243);
    EXPECT_EQ(fadeAlpha(), 1);
    drawAt(85500);
    EXPECT_EQ(fadeAlpha(), 255 - (85752 - 85500) / 2);
    EXPECT_EQ(g_quit, 0);
    drawAt(85752);
    EXPECT_EQ(fadeAlpha(), 255);
    EXPECT_EQ(g_quit, 1);
    drawAt(86616);
    EXPECT_EQ(g_quit, 1);
    drawAt(86617);
    EXPECT_EQ(g_quit, 0);
    EXPECT_EQ(fadeAlpha(), 255);
}

// A status line in the first slot stays clear of the show's caption on every
// screen from 640 x 480 up (it once covered it there); the lines keep their
// size from 720 up.
TEST_F(OverlayTest, TheFirstStatusLineStaysClearOfTheCaption)
{
    struct Case {
        int32_t width, height;
        float pitch;
    };
    const Case cases[] = {{640, 480, 10.0f}, {800, 600, 12.5f}, {1024, 576, 12.0f}, {1280, 720, 15.0f}, {1920, 1080, 15.0f}};
    auto bandOf = [&](uint32_t bin, float& lo, float& hi) {
        lo = 1e30f;
        hi = -1e30f;
        for (const DrawVertex& v : renderer.drawBins[bin]) {
            lo = std::min(lo, v.y);
            hi = std::max(hi, v.y);
        }
        return renderer.drawBins[bin].size() > 0;
    };
    for (const Case& c : cases) {
        renderer.renderWidth = c.width;
        renderer.renderHeight = c.height;
        EXPECT_FLOAT_EQ(statusLinePitch(c.height), c.pitch) << c.height;
        drawAt(1728);  // "> Can you open it?"
        g_statusMessages.clear();
        for (int32_t& n : g_statusCounters) n = 0;
        showStatusMessage("The terrain recipe has a damaged record", 100);
        drawStatusMessages();
        float statusLo, statusHi, promptLo, promptHi;
        ASSERT_TRUE(bandOf(kFontBinFirst + (uint32_t)c.pitch, statusLo, statusHi)) << c.height;
        ASSERT_TRUE(bandOf(kFontBinFirst + (uint32_t)((float)c.height * 0.033333335f), promptLo, promptHi)) << c.height;
        EXPECT_TRUE(statusHi <= promptLo || promptHi <= statusLo)
            << c.width << "x" << c.height << ": status " << statusLo << ".." << statusHi << ", caption " << promptLo
            << ".." << promptHi;
    }
    g_statusMessages.clear();
    for (int32_t& n : g_statusCounters) n = 0;
}
