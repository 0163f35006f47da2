/*
 * Draws short strings into 32-bit bitmaps with renderTextToBitmap and inspects the resulting
 * bytes: where the ink lies, which colours and alpha it gets, and which pixels stay as they were.
 * Bitmaps that are inspected start as 0xFFFFFFFF, which differs from drawn paper at 254, so an
 * untouched pixel can be told from a painted one. The cell size set by a first call affects later
 * calls, so the order of calls matters and the drawing tests use different text sizes.
 */
#include "core/fatal.h"
#include "platform/textraster.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A square bitmap of 16 by 16 cells, indexed by character code. The pitch counts pixels, not
// bytes, and must stay declared before pixels, whose initialiser uses it.
struct Atlas {
    int32_t pitch;
    std::vector<uint32_t> pixels;
    explicit Atlas(int32_t cell) : pitch(16 * cell), pixels((size_t)pitch * pitch, 0xFFFFFFFFu) {}
    const uint8_t* at(int32_t x, int32_t y) const { return (const uint8_t*)&pixels[(size_t)y * pitch + x]; }
};

struct CellStats {
    int inked = 0;                        // fully covered pixels
    // Without ink the minima stay huge and the maxima at -1, so check inked before trusting the
    // bounds.
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

CellStats inkIn(const Atlas& a, int32_t x0, int32_t y0, int32_t s)
{
    CellStats st;
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x) {
            const uint8_t* p = a.at(x0 + x, y0 + y);
            // Judges by the first byte alone, which suits black ink on white. Antialiased edge
            // pixels count once they are darker than mid-grey.
            if (p[0] < 128) {
                ++st.inked;
                st.minX = std::min(st.minX, x);
                st.maxX = std::max(st.maxX, x);
                st.minY = std::min(st.minY, y);
                st.maxY = std::max(st.maxY, y);
            }
        }
    return st;
}

}  // namespace

TEST(TextRaster, GlyphCellsOfAnAtlas)
{
    const int32_t s = 32;
    Atlas atlas(s);
    const char letters[] = {'A', 'I', 'W', ' ', 0};
    for (char c : letters) {
        char text[2] = {c, 0};
        const int32_t code = (unsigned char)c;
        // The low four bits of the code pick the column and the rest the row: 'A' is 65, so column
        // 1, row 4, drawn at x = 32, y = 128. Code 0 makes an empty string.
        ASSERT_EQ(renderTextToBitmap(atlas.pixels.data(), text, (code % 16) * s, (code / 16) * s, atlas.pitch, s, s, s,
                                     0x000000, 0xFFFFFF, "Lucida Console"),
                  1);
    }
    auto cellOf = [&](char c) { return inkIn(atlas, ((unsigned char)c % 16) * s, ((unsigned char)c / 16) * s, s); };

    CellStats a = cellOf('A'), i = cellOf('I'), w = cellOf('W');
    EXPECT_GT(a.inked, 20);
    EXPECT_GT(w.inked, i.inked);  // a wide letter covers more than a narrow one
    // The glyph sits in the cell's top left, within a cell of the size's height
    // and two thirds of it in width.
    EXPECT_GE(a.minX, 0);
    // For a 32-pixel cell the limit is 64 / 3 + 1 = 22.
    EXPECT_LE(a.maxX, (2 * s) / 3 + 1);
    EXPECT_GT(a.maxY - a.minY, s / 2);
    EXPECT_LT(a.maxY, s);
    EXPECT_EQ(cellOf(' ').inked, 0);
    EXPECT_EQ(cellOf(0).inked, 0);

    // Fully inked pixels go to 0 with alpha 0; paper becomes 254 with alpha 253;
    // pixels outside every drawn cell are untouched.
    bool sawInk = false;
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x) {
            const uint8_t* p = atlas.at(('A' % 16) * s + x, ('A' / 16) * s + y);
            if (p[0] == 0) {
                sawInk = true;
                EXPECT_EQ(p[3], 0);
            }
        }
    EXPECT_TRUE(sawInk);
    // The cell's bottom right corner, clear of the glyph by the bounds checked above.
    const uint8_t* paper = atlas.at(('A' % 16) * s + s - 1, ('A' / 16) * s + s - 1);
    EXPECT_EQ(paper[0], 254);
    EXPECT_EQ(paper[3], 253);
    const uint8_t* untouched = atlas.at(('B' % 16) * s + 3, ('B' / 16) * s + 3);
    EXPECT_EQ(*(const uint32_t*)untouched, 0xFFFFFFFFu);
}

TEST(TextRaster, InkColourSurvivesOnWhite)
{
    const int32_t s = 40;
    std::vector<uint32_t> image((size_t)s * s, 0xFFFFFFFFu);
    // The colour's low byte is red, while in memory red is the third byte. Ink and paper are both
    // full in red, so blending changes just blue and green.
    ASSERT_EQ(renderTextToBitmap(image.data(), "M", 0, 0, s, s, s, s, 0x0000FF, 0xFFFFFF, "Lucida Console"), 1);
    int red = 0;
    for (uint32_t px : image) {
        const uint8_t* p = (const uint8_t*)&px;
        if (p[0] == 0 && p[1] == 0 && p[2] == 254) ++red;  // bytes B, G, R: pure red ink
        EXPECT_GE(p[2], 200);                              // red never fades
    }
    EXPECT_GT(red, 20);
}

TEST(TextRaster, TheFirstCallFixesTheCellSize)
{
    const int32_t s = 20;
    std::vector<uint32_t> image(64 * 64, 0xFFFFFFFFu);
    // An empty string is enough to fix the cell at 20 by 20.
    ASSERT_EQ(renderTextToBitmap(image.data(), "", 0, 0, 64, s, s, s, 0, 0xFFFFFF, "Lucida Console"), 1);
    std::fill(image.begin(), image.end(), 0xFFFFFFFFu);
    // Asks for 64 by 64 at the same text size; three wide letters would run past x = 20 if this
    // call could enlarge the cell.
    ASSERT_EQ(renderTextToBitmap(image.data(), "WWW", 0, 0, 64, 64, 64, s, 0, 0xFFFFFF, "Lucida Console"), 1);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            if (x >= s || y >= s) {
                EXPECT_EQ(image[(size_t)y * 64 + x], 0xFFFFFFFFu) << x << "," << y;
            }
        }
}

TEST(TextRasterDeathTest, SizeAbove128IsFatal)
{
    std::vector<uint32_t> image(16, 0);
    // EXPECT_EXIT runs the call in a child process, so the fatal exit doesn't end the test run.
    // The pattern is matched against the child's stderr.
    EXPECT_EXIT(renderTextToBitmap(image.data(), "A", 0, 0, 4, 4, 4, 129, 0, 0xFFFFFF, "Lucida Console"),
                ::testing::ExitedWithCode(kExitAssertion), "i2 < Size");
}
