#include "roads/textures.h"

#include "core/image.h"
#include "physics/aphys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

struct Received {
    uint32_t width, height;
    std::vector<uint32_t> pixels;
};
std::map<int32_t, Received> g_received;

// Copies the pixels, so a test can read them after the loader has returned, whatever happens to
// the image. A second hand-over for the same slot replaces the first.
void capture(int32_t slot, const Image& image)
{
    Received r{image.width, image.height, {}};
    r.pixels.assign(image.pixels, image.pixels + (size_t)image.width * image.height);
    g_received[slot] = r;
}

// Runs in a directory of the test's choice and collects what is handed over.
struct TextureProvider : ::testing::Test {
    // Initialised when the fixture is constructed, before enter() can run, so it holds the
    // directory to go back to. TearDown also runs after a failed ASSERT, so the next test starts
    // from the same place.
    std::filesystem::path saved = std::filesystem::current_path();
    void SetUp() override
    {
        g_received.clear();
        g_textureHandOver = capture;
    }
    void TearDown() override { std::filesystem::current_path(saved); }
    void enter(const std::filesystem::path& dir)
    {
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
};

// The size is compared as well as the colour, so a white picture of another size does not count as
// the fallback. The top byte must be FF too.
bool isWhiteFallback(const Received& r)
{
    if (r.width != 8 || r.height != 8) return false;
    for (uint32_t p : r.pixels)
        if (p != 0xFFFFFFFFu) return false;
    return true;
}

}  // namespace

TEST_F(TextureProvider, SlotsWithoutFiles)
{
    enter(std::filesystem::temp_directory_path() / "orvanthe_no_textures");
    // Missing files are expected here: nothing of them is reported.
    ::testing::internal::CaptureStderr();
    // Result 1 comes with no image at all. Result 0 does not prove the opposite: slots 202 and 55
    // below return 0 and hand over nothing, so the map has to be checked as well.
    EXPECT_EQ(loadTextureSlot(100), 1);
    EXPECT_EQ(loadTextureSlot(64), 1);
    EXPECT_EQ(loadTextureSlot(192), 1);
    EXPECT_TRUE(g_received.empty());

    EXPECT_EQ(loadTextureSlot(63), 0);
    ASSERT_EQ(g_received.count(63), 1u);
    EXPECT_EQ(g_received[63].width, 2176u);
    EXPECT_EQ(g_received[63].height, 1088u);
    // ASSERT stops at the first wrong pixel; EXPECT could print over two million failures for 2176
    // x 1088.
    for (uint32_t p : g_received[63].pixels) ASSERT_EQ(p, 0u);

    EXPECT_EQ(loadTextureSlot(4), 0);     // "road" without its file
    EXPECT_TRUE(isWhiteFallback(g_received[4]));
    EXPECT_EQ(loadTextureSlot(199), 0);   // "radiobuttonon" without its file
    EXPECT_TRUE(isWhiteFallback(g_received[199]));
    // Past the ten sprite names and between the materials and the atlas: nothing.
    for (int32_t slot : {202, 203, 500, 55, 62}) {
        EXPECT_EQ(loadTextureSlot(slot), 0);
        // count() leaves the map alone, whereas g_received[slot] would insert an empty entry.
        EXPECT_EQ(g_received.count(slot), 0u) << slot;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TextureProvider, UnusedMaterialRowsNeverReachTheLoader)
{
    // A row named "." would ask for "..jpg": even where such a file exists,
    // the unused rows get the white stand-in.
    const auto dir = std::filesystem::temp_directory_path() / "orvanthe_dot_texture";
    enter(dir);
    Image red;
    red.resize(8, 8);
    for (uint32_t i = 0; i < 64; ++i) red.pixels[i] = 0xFFFF0000u;
    ASSERT_TRUE(saveJpeg(red, "..jpg", 95));
    for (int32_t slot : {9, 14, 43, 50}) {
        // Guards the premise: if the table gives one of these rows a real name, the test stops
        // here instead of failing on the image.
        ASSERT_STREQ(g_materials[slot].name, ".") << slot;
        EXPECT_EQ(loadTextureSlot(slot), 0);
        EXPECT_TRUE(isWhiteFallback(g_received[slot])) << slot;
    }
    std::filesystem::remove(dir / "..jpg");
}

TEST_F(TextureProvider, LightColours)
{
    loadTextureSlot(32);
    const Received& combo = g_received[32];
    ASSERT_EQ(combo.width, 64u);
    ASSERT_EQ(combo.height, 1u);
    EXPECT_EQ(combo.pixels[0], 0x00000000u);
    EXPECT_EQ(combo.pixels[1], 0x00000000u);
    EXPECT_EQ(combo.pixels[3], 0x00A0A0A0u);
    // Same colour as slot 42: FF in the top byte, then red 90, green 80, blue 10. Slot 41 has
    // these colour bytes with a zero top byte.
    EXPECT_EQ(combo.pixels[20], 0xFF908010u);
    EXPECT_EQ(combo.pixels[21], 0xFF908010u);
    for (uint32_t i = 22; i < 64; ++i) EXPECT_EQ(combo.pixels[i], 0u);
    struct Case {
        int32_t slot;
        uint32_t colour;
    } cases[] = {{33, 0x00A0A0A0u}, {36, 0xFFA02025u}, {41, 0x00908010u}, {42, 0xFF908010u}};
    for (const Case& c : cases) {
        loadTextureSlot(c.slot);
        ASSERT_EQ(g_received[c.slot].width, 1u);
        EXPECT_EQ(g_received[c.slot].pixels[0], c.colour) << c.slot;
    }
}

TEST_F(TextureProvider, ReadsTheNamedFile)
{
    const auto dir = std::filesystem::temp_directory_path() / "orvanthe_one_texture";
    enter(dir);
    Image blue;
    blue.resize(16, 4);
    for (uint32_t i = 0; i < 64; ++i) blue.pixels[i] = 0xFF0000FFu;
    ASSERT_TRUE(saveJpeg(blue, "radiobuttonon.jpg", 95));
    loadTextureSlot(199);
    ASSERT_EQ(g_received[199].width, 16u);
    EXPECT_EQ(g_received[199].height, 4u);
    // JPEG is lossy, so the channels are compared with bounds: blue, the low byte, above 224 and
    // red, bits 16 to 23, below 32. The 16 x 4 size already rules out the 8 x 8 fallback.
    EXPECT_GT(g_received[199].pixels[0] & 0xFFu, 0xE0u);
    EXPECT_LT((g_received[199].pixels[0] >> 16) & 0xFFu, 0x20u);
    std::filesystem::remove(dir / "radiobuttonon.jpg");
}

#ifdef SHOW_DIR
TEST_F(TextureProvider, TheShowsFilesAllLoad)
{
    enter(SHOW_DIR);
    int named = 0;
    for (int32_t slot = 0; slot < g_materialCount; ++slot) {
        // Slots 32 to 42 are light colours, which have no file to find.
        if (slot >= 32 && slot <= 42) continue;
        const std::string name = g_materials[slot].name;
        if (name == "." || name == "-") continue;
        loadTextureSlot(slot);
        ASSERT_EQ(g_received.count(slot), 1u) << name;
        EXPECT_FALSE(isWhiteFallback(g_received[slot])) << name;
        ++named;
    }
    // Keeps the loop from passing emptily if nearly every row were skipped.
    EXPECT_GE(named, 15);
    for (int32_t slot = 193; slot <= 201; ++slot) {
        loadTextureSlot(slot);
        EXPECT_FALSE(isWhiteFallback(g_received[slot])) << slot;
        EXPECT_GT(g_received[slot].width, 0u);
    }
    loadTextureSlot(63);
    // Every tile lands: no 544 x 136 band of the atlas stays black.
    const Received& atlas = g_received[63];
    for (uint32_t band = 0; band < 8; ++band) {
        for (uint32_t group = 0; group < 4; ++group) {
            // The middle of each tile: 272 is half of 544 and 68 half of 136. The last sample,
            // band 7 and group 3, is at (1904, 1020), inside the 2176 x 1088 atlas. The mask drops
            // the top byte, so opaque black fails as well.
            const uint32_t x = group * 544 + 272, y = band * 136 + 68;
            EXPECT_NE(atlas.pixels[y * atlas.width + x] & 0xFFFFFFu, 0u) << band << " " << group;
        }
    }
}
#endif
