#include "app/statusmessages.h"

#include "render/comborender.h"

std::map<std::string, int32_t> g_statusMessages;
int32_t g_statusCounters[kStatusSlotCount];

namespace {

constexpr float kStatusTextSize = 15.0f;

int32_t freeSlot()
{
    for (int32_t s = 1; s < kStatusSlotCount; ++s)
        if (g_statusCounters[s] <= 0) return s;
    // Every line taken: the one that would run out first makes room.
    int32_t soonest = 1;
    for (int32_t s = 2; s < kStatusSlotCount; ++s)
        if (g_statusCounters[s] < g_statusCounters[soonest]) soonest = s;
    for (auto& [text, slot] : g_statusMessages)
        if (slot == soonest) slot = 0;
    return soonest;
}

}  // namespace

void showStatusMessage(const char* text, int32_t ticks)
{
    if (ticks == 0) ticks = 1;
    int32_t& slot = g_statusMessages[text ? text : ""];
    if (slot == 0) slot = freeSlot();
    g_statusCounters[slot] = ticks;
}

void tickStatusMessages()
{
    for (auto& [text, slot] : g_statusMessages) {
        if (slot == 0) continue;
        g_statusCounters[slot] -= 1;
        if (g_statusCounters[slot] < 1) {
            g_statusCounters[slot] = 0;
            slot = 0;
        }
    }
}

void drawStatusMessages()
{
    ComboRender& r = *g_renderer;
    for (const auto& [text, slot] : g_statusMessages) {
        if (slot == 0) continue;
        r.drawText(kStatusTextSize, 0.3f, (float)slot * kStatusTextSize / (float)r.renderHeight, text.c_str(),
                   0xFF000000u, 0x80FFFFFFu);
    }
}
