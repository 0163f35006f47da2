/*
 * Keeps a map from message text to screen line and a tick countdown for each line. Showing a text
 * claims a line and sets its count, the per-tick pass lowers the counts and sets expired texts
 * back to slot 0, and drawing reads the map to place what is left. Drawing dereferences g_renderer
 * unchecked, so it needs a renderer to exist.
 */
#include "app/statusmessages.h"

#include "render/comborender.h"

std::map<std::string, int32_t> g_statusMessages;
int32_t g_statusCounters[kStatusSlotCount];

namespace {

constexpr float kStatusTextSize = 15.0f;
constexpr float kSmallestStatusSize = 9.0f;

int32_t freeSlot()
{
    for (int32_t s = 1; s < kStatusSlotCount; ++s)
        if (g_statusCounters[s] <= 0) return s;
    // Every line taken: the one that would run out first makes room.
    int32_t soonest = 1;
    for (int32_t s = 2; s < kStatusSlotCount; ++s)
        if (g_statusCounters[s] < g_statusCounters[soonest]) soonest = s;
    // The evicted text must lose its slot, or two texts would lower one counter twice a tick and
    // draw over each other.
    for (auto& [text, slot] : g_statusMessages)
        if (slot == soonest) slot = 0;
    return soonest;
}

}  // namespace

void showStatusMessage(const char* text, int32_t ticks)
{
    if (ticks == 0) ticks = 1;
    int32_t& slot = g_statusMessages[text ? text : ""];
    // A new text's map entry starts at 0, so it takes a line just as an idle one does; a text
    // still shown keeps its line.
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

float statusLinePitch(int32_t renderHeight)
{
    if (renderHeight <= 0) return kStatusTextSize;
    const float scaled = kStatusTextSize * (float)renderHeight / 720.0f;
    // A height of 540 gives 11.25; 360 would give 7.5 and is raised to 9.
    return scaled < kSmallestStatusSize ? kSmallestStatusSize : scaled > kStatusTextSize ? kStatusTextSize : scaled;
}

void drawStatusMessages()
{
    ComboRender& r = *g_renderer;
    const float pitch = statusLinePitch(r.renderHeight);
    for (const auto& [text, slot] : g_statusMessages) {
        if (slot == 0) continue;
        StatusLine line = statusLineFor(text, r.renderWidth, r.textScale);
        // The size was fitted to the width alone; capping it at the pitch keeps neighbouring lines
        // from overlapping on low frames.
        if (line.size > pitch) line.size = pitch;
        r.drawText(line.size, line.x, (float)slot * pitch / (float)r.renderHeight, line.text.c_str(), 0xFF000000u,
                   0x80FFFFFFu);
    }
}

StatusLine statusLineFor(const std::string& text, int32_t renderWidth, int32_t textScale)
{
    // A message that does not fit right of 0.3 starts further left, then
    // takes smaller letters, and at the smallest size gives up the middle
    // of its text (a long file name) rather than run past the edge.
    StatusLine line;
    line.text = text;
    line.size = kStatusTextSize;
    line.x = 0.3f;
    if (renderWidth <= 0) return line;
    const double F = textScale > 0 ? (double)textScale : 1.0;
    auto width = [&](float size, size_t n) {
        // Whole-pixel character width: size 15 at scale 1 gives cell 16 and 11 pixels a character,
        // so a 1280-wide frame fits 80 characters right of 0.3.
        const int32_t cell = (int32_t)((double)size * F + 1.0);
        return (double)n * (double)((2 * cell + 2) / 3) / ((double)renderWidth * F);
    };
    constexpr float kLeft = 0.004f, kRight = 0.996f, kSmallest = kSmallestStatusSize;
    const size_t n = text.size();
    if (width(line.size, n) <= (double)(kRight - line.x)) return line;
    line.x = kLeft;
    while (line.size > kSmallest && width(line.size, n) > (double)(kRight - kLeft)) line.size -= 1.0f;
    if (width(line.size, n) <= (double)(kRight - kLeft)) return line;
    // The 4 is the three dots plus the next character to keep. The full text did not fit, so keep
    // stays below n and the tail's start cannot underflow.
    size_t keep = 0;
    while (width(line.size, keep + 4) <= (double)(kRight - kLeft)) ++keep;
    const size_t head = keep / 2, tail = keep - head;
    line.text = text.substr(0, head) + "..." + text.substr(n - tail);
    return line;
}
