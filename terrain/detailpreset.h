// Detail presets: fixed blocks of 22 words that tell the renderer how much to
// draw. Three exist, one is in use; every simulation step hands the selected
// block to the renderer whole. The blocks also travel three in a row in the
// game server's settings block, so their size and word order are fixed.
#pragma once

#include <cstdint>

struct DetailPreset {
    uint32_t count;         // a count for render paths 2 and 3
    uint32_t level;         // the detail level 1..5 the block was made for
    uint32_t renderPath;    // 0, 2 or 3; other values draw no 3D scene
    uint32_t lighting;      // lighting switch of every render path
    uint32_t shaderVariant; // pixel-shader variant 0..3
    uint32_t extra;         // 1; 2 at level 5
    uint32_t reserved[16];
};
static_assert(sizeof(DetailPreset) == 88, "detail presets are 88-byte blocks");

// Fills one block for a level; levels outside 1..5 keep the plain defaults
// (level, lighting 1, extra 1, everything else 0).
void initDetailPreset(DetailPreset& preset, uint32_t level);

// Before start-up the three presets hold level 3.
extern DetailPreset g_detailPresets[3];
extern uint32_t g_detailPresetIndex;

// The start-up load's choice: levels 4, 1 and 3.
void initStartupDetailPresets();
