/*
 * Checks that initDetailPreset writes every tested field from a level number, and that
 * initStartupDetailPresets replaces the static entries of g_detailPresets with its own levels.
 */
#include "terrain/detailpreset.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DetailPresets, LevelsFillTheirRows)
{
    struct Case {
        uint32_t level, count, renderPath, shaderVariant, extra;
    };
    // Levels 0 and 6 lie just outside 1..5: the number is stored unchanged, but the other fields
    // equal those of level 1.
    const Case cases[] = {{1, 0, 0, 0, 1},   {2, 14, 2, 1, 1},  {3, 60, 2, 2, 1}, {4, 120, 3, 3, 1},
                          {5, 200, 3, 3, 2}, {0, 0, 0, 0, 1},   {6, 0, 0, 0, 1}};
    for (const Case& c : cases) {
        DetailPreset p;
        // The fill makes a field left unwritten read 0xABABABAB, so it can't pass as an expected
        // zero.
        std::memset(&p, 0xAB, sizeof(p));
        initDetailPreset(p, c.level);
        EXPECT_EQ(p.level, c.level);
        EXPECT_EQ(p.count, c.count) << c.level;
        EXPECT_EQ(p.renderPath, c.renderPath) << c.level;
        EXPECT_EQ(p.lighting, 1u);
        EXPECT_EQ(p.shaderVariant, c.shaderVariant) << c.level;
        EXPECT_EQ(p.extra, c.extra) << c.level;
        for (uint32_t r : p.reserved) EXPECT_EQ(r, 0u);
    }
}

TEST(DetailPresets, StaticDefaultsThenTheStartupChoice)
{
    // The start-up choice is the program's one change to the presets: give
    // the static defaults back afterwards, so the test holds on every repeat.
    struct Restore {
        // Both copies take their size from this array, so its length must match g_detailPresets.
        DetailPreset saved[3];
        Restore() { std::memcpy(saved, g_detailPresets, sizeof saved); }
        ~Restore() { std::memcpy(g_detailPresets, saved, sizeof saved); }
    } restore;
    for (const DetailPreset& p : g_detailPresets) {
        EXPECT_EQ(p.level, 3u);
        EXPECT_EQ(p.count, 60u);
    }
    // Must follow the loop above, since it overwrites the defaults.
    initStartupDetailPresets();
    EXPECT_EQ(g_detailPresets[0].level, 4u);
    EXPECT_EQ(g_detailPresets[0].renderPath, 3u);
    EXPECT_EQ(g_detailPresets[0].count, 120u);
    EXPECT_EQ(g_detailPresets[1].level, 1u);
    EXPECT_EQ(g_detailPresets[1].renderPath, 0u);
    EXPECT_EQ(g_detailPresets[2].level, 3u);
    EXPECT_EQ(g_detailPresets[2].renderPath, 2u);
    EXPECT_EQ(g_detailPresets[2].count, 60u);
}
