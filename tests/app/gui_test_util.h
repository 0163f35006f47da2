// GUI frames run as the program runs them, with the input tables written by
// the test, on a renderer whose draw bins are read back as quads and text.
#pragma once

#include "app/gui.h"
#include "app/statusmessages.h"
#include "platform/input.h"
#include "render/comborender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

inline void resetGuiState(Gui& g)
{
    g.widgets.clear();
    g.backPanels.clear();
    g.drawPanels.clear();
    g.activeSeen = 0;
    g.activeId = g.nextFocusId = g.lastFocusId = 0;
    g.frameCounter = 0;
    g.rowMode = 0;
    g.mouseOverPanel = g.mouseCaptured = 0;
    g.tooltip.clear();
    g.prevTooltip.clear();
    g.shownTooltip.clear();
    g.tooltipStableFrames = g.tooltipAlpha = 0;
    g.idSalt = 0;
}

inline void resetInput()
{
    memset(g_keyPressed, 0, sizeof g_keyPressed);
    memset(g_keyDown, 0, sizeof g_keyDown);
    memset(g_mouseClicked, 0, sizeof g_mouseClicked);
    memset(g_mouseDown, 0, sizeof g_mouseDown);
    clearTypedChars();
    g_mouseX = g_mouseY = 0;
}

inline void resetStatusMessages()
{
    g_statusMessages.clear();
    memset(g_statusCounters, 0, sizeof g_statusCounters);
}

// A test's own renderer of 1000 x 800 pixels in place of the program's, with
// the GUI, the input and the status messages cleared; end() gives it back.
struct GuiTestRenderer {
    ComboRender* saved = nullptr;
    void begin(ComboRender& r)
    {
        saved = g_renderer;
        r.renderWidth = 1000;
        r.renderHeight = 800;
        g_renderer = &r;
        resetGuiState(g_gui);
        resetInput();
        resetStatusMessages();
        g_screenTextLength = 0;
    }
    void end()
    {
        resetInput();
        resetGuiState(g_gui);
        g_renderer = saved;
    }
};

// The start and end of one GUI frame, as one tick runs them.
inline void beginGuiFrame()
{
    g_renderer->clearDrawBins();
    guiReset(g_gui);
    guiBeginFrame();
}
inline void endGuiFrame() { drawScreenTexts(); }

// The mouse on the centre of a widget (render pixels).
inline void mouseOnto(const GuiWidget& w, float width)
{
    g_mouseX = (int32_t)((w.pos.x + width * 0.5f) * (float)g_renderer->renderWidth);
    g_mouseY = (int32_t)((w.pos.y + w.height * 0.5f) * (float)g_renderer->renderHeight);
}

// The characters of the glyph quads in a font bin, in drawing order (the
// atlas cell of each quad's first corner).
inline std::string binText(uint32_t bin)
{
    std::string s;
    const arcvector<DrawVertex>& list = g_renderer->drawBins[bin];
    for (uint32_t i = 0; i + 5 < list.size(); i += 6) {
        int32_t col = (int32_t)std::floor(list.first[i].u * 16.0f), row = (int32_t)std::floor(list.first[i].v * 16.0f);
        s.push_back((char)(row * 16 + col));
    }
    return s;
}

// Vertices of a bin with exactly this colour.
inline uint32_t verticesOfColour(uint32_t bin, uint32_t colour)
{
    uint32_t n = 0;
    for (const DrawVertex& v : g_renderer->drawBins[bin]) n += v.colour == colour;
    return n;
}
