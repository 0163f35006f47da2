/*
 * Converts a world tick into overlay seconds and sends text and rectangles to g_renderer in paint
 * order, so the closing fade covers everything drawn before it. Nothing is remembered between
 * calls. The end check runs even without a renderer.
 */
#include "app/overlay.h"

#include "physics/aphys.h"
#include "platform/window.h"
#include "render/comborender.h"

#include <cstdio>

namespace {

struct Prompt {
    const char* text;
    float y;
    float from, to;  // visible seconds
};

const Prompt kPrompts[] = {
    {"> Can you open it?", 0.05f, 8.0f, 14.0f},
    {"> Yes             ", 0.083333336f, 11.0f, 14.0f},
    {"> Can you launch it?", 0.05f, 369.0f, 375.0f},
    {"> Yes               ", 0.083333336f, 372.0f, 375.0f},
};

struct Credit {
    const char* text;  // 27 characters: name in 14, role in 13
    float y;
    int32_t start;
};

const Credit kCredits[] = {
    {"        Tessaly 2018       ", 0.1f, 385},
    {"Corvend       3D models    ", 0.4f, 386},
    {"Mirtash       3D models    ", 0.45f, 387},
    {"Yorbel        music        ", 0.5f, 388},
    {"Tolvane       code, actions", 0.55f, 389},
};

}  // namespace

uint32_t creditColour(int32_t start, float s)
{
    float t = s - (float)start;
    // The smaller of t and 800 - t gives a one-second ramp at either end. A credit starting at 385
    // has t = 0.5 at 385.5 s, so alpha is 127.
    float m = 800.0f - t < t ? 800.0f - t : t;
    if (!(m >= 0.0f)) return 0;
    uint32_t alpha = (uint32_t)(255.0f * (m < 1.0f ? m : 1.0f));
    return alpha * 0x1000000u + 0xFFD000u;
}

void endShowAt(int32_t T)
{
    const float s = (float)T * 0.0046296297f;
    if (397.0f <= s && s <= 401.0f) g_quit = 1;
}

void drawDemoOverlayAt(int32_t T)
{
    const float s = (float)T * 0.0046296297f;
    ComboRender* r = g_renderer;
    if (r) {
        char clock[48];
        int32_t whole = T / 216;
        // Integer arithmetic truncates: tick 300 leaves 84 ticks after one second, 8400 / 216 is
        // 38, shown as 1.38.
        int32_t hundredths = ((T - whole * 216) * 100) / 216;
        std::snprintf(clock, sizeof clock, "Time: %d.%02d", whole, hundredths);
        r->drawText(10.0f, 0.0f, 0.0f, clock, 0xFFFFD000u, 0x80000000u);
        for (const Prompt& p : kPrompts) {
            bool on = p.from <= s && s <= p.to;
            r->drawText((float)r->renderHeight * 0.033333335f, 0.3f, p.y, p.text, on ? 0xFF000000u : 0u,
                        on ? 0xFFFFFFFFu : 0u);
        }
    }
    endShowAt(T);
    if (!r) return;
    for (const Credit& c : kCredits) {
        uint32_t colour = creditColour(c.start, s);
        r->drawText((float)r->renderHeight * 0.05f, 0.15f, c.y, c.text, colour, (colour >> 1) & 0x7F000000u);
    }
    int32_t v = (kOverlayEndTick - T) / 2;
    // The fade rises one step per two ticks over roughly the last 510: with 100 ticks left, v is
    // 50 and alpha 205. Past the end v turns negative, hence the cap at 255.
    int32_t a = 255 - v;
    if (a >= 0) r->drawRect(0, -1.0f, -1.0f, 2.0f, 2.0f, (uint32_t)(a < 255 ? a : 255) << 24);
}

void drawDemoOverlay() { drawDemoOverlayAt(mainScene ? mainScene->tick : 0); }
