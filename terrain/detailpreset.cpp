/*
 * Builds the renderer's detail blocks from a fixed table, first at static initialisation and again
 * when the start-up choice is made.
 */
#include "terrain/detailpreset.h"

#include <cstring>

namespace {

DetailPreset presetFor(uint32_t level)
{
    DetailPreset p;
    initDetailPreset(p, level);
    return p;
}

}  // namespace

DetailPreset g_detailPresets[3] = {presetFor(3), presetFor(3), presetFor(3)};
uint32_t g_detailPresetIndex = 0;

void initDetailPreset(DetailPreset& preset, uint32_t level)
{
    // Clears the reserved words too, since the block is handed on whole.
    std::memset(&preset, 0, sizeof(DetailPreset));
    preset.level = level;
    preset.lighting = 1;
    preset.extra = 1;
    struct Row {
        uint32_t count, renderPath, shaderVariant, extra;
    };
    static const Row kRows[5] = {{0, 0, 0, 1}, {14, 2, 1, 1}, {60, 2, 2, 1}, {120, 3, 3, 1}, {200, 3, 3, 2}};
    if (level < 1 || level > 5) return;
    // Level 4 reads row 3: count 120, render path 3, shader variant 3, extra 1.
    const Row& r = kRows[level - 1];
    preset.count = r.count;
    preset.renderPath = r.renderPath;
    preset.shaderVariant = r.shaderVariant;
    preset.extra = r.extra;
}

void initStartupDetailPresets()
{
    initDetailPreset(g_detailPresets[0], 4);
    initDetailPreset(g_detailPresets[1], 1);
    initDetailPreset(g_detailPresets[2], 3);
}
