#include "platform/textraster.h"

#include "core/arcvector.h"
#include "core/log.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <vector>

namespace {

const char* const kMonospaceFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// One text size: its face scaled to the size and its cell bitmap.
struct TextSizeRecord {
    bool made = false;
    bool fontMissing = false;
    FT_Face face = nullptr;
    int32_t width = 0, height = 0;  // of the cell, fixed by the first call
    uint32_t* cell = nullptr;       // width x height pixels, bytes B, G, R, X
    int32_t ascent = 0;             // baseline below the cell's top, in pixels
    int32_t cellHeight = 0;         // ascent + descent
};

FT_Library g_freetype = nullptr;
arcarray<TextSizeRecord, 129> g_textSizes;

// Windows-1252 codes 0x80..0x9F; the rest of the 8-bit range is Latin-1.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint32_t codePointOf(unsigned char c)
{
    if (c >= 0x80 && c < 0xA0) return kCp1252High[c - 0x80];
    return c;
}

// Scales the face the way a font of cell height `size` and average character
// width 2 * size / 3 is made: the cell (ascender + descender) fills the size.
bool makeSize(TextSizeRecord& r, int32_t size)
{
    if (!g_freetype && FT_Init_FreeType(&g_freetype) != 0) return false;
    if (FT_New_Face(g_freetype, kMonospaceFontPath, 0, &r.face) != 0) {
        r.face = nullptr;
        return false;
    }
    const int32_t cellPixels = size > 0 ? size : 16;  // 0 asks for the default height
    const FT_Face f = r.face;
    const int32_t lineUnits = f->ascender - f->descender;
    const int32_t advanceUnits = f->max_advance_width > 0 ? f->max_advance_width : f->units_per_EM;
    FT_UInt emY = (FT_UInt)((int64_t)cellPixels * f->units_per_EM / (lineUnits > 0 ? lineUnits : f->units_per_EM));
    int32_t widthPixels = size > 0 ? (2 * size) / 3 : 0;
    FT_UInt emX = widthPixels > 0 ? (FT_UInt)((int64_t)widthPixels * f->units_per_EM / advanceUnits) : 0;
    if (emY < 1) emY = 1;
    if (FT_Set_Pixel_Sizes(f, emX, emY) != 0) {
        FT_Done_Face(f);
        r.face = nullptr;
        return false;
    }
    r.ascent = (int32_t)(f->size->metrics.ascender >> 6);
    r.cellHeight = r.ascent - (int32_t)(f->size->metrics.descender >> 6);
    return true;
}

uint8_t channel(uint32_t colour, int shift) { return (uint8_t)((colour >> shift) & 0xFF); }

// Draws the text into the cell: a paper box over the text's extent, then the
// glyphs in ink, antialiased.
void drawCell(TextSizeRecord& r, const char* text, uint32_t ink, uint32_t paper)
{
    const int32_t w = r.width, h = r.height;
    memset(r.cell, 0, (size_t)w * (size_t)h * 4);
    const uint32_t textColour = ink ^ 0xFFFFFF, backColour = paper ^ 0xFFFFFF;
    // Cell bytes are B, G, R: the colours are 0x00BBGGRR.
    const uint8_t fg[3] = {channel(textColour, 16), channel(textColour, 8), channel(textColour, 0)};
    const uint8_t bg[3] = {channel(backColour, 16), channel(backColour, 8), channel(backColour, 0)};

    int32_t extent = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (FT_Load_Char(r.face, codePointOf(*c), FT_LOAD_DEFAULT) == 0) extent += (int32_t)(r.face->glyph->advance.x >> 6);
    }
    const int32_t boxW = extent < w ? extent : w, boxH = r.cellHeight < h ? r.cellHeight : h;
    for (int32_t row = 0; row < boxH; ++row)
        for (int32_t col = 0; col < boxW; ++col) {
            uint8_t* p = (uint8_t*)&r.cell[(size_t)row * w + col];
            p[0] = bg[0];
            p[1] = bg[1];
            p[2] = bg[2];
        }

    int32_t penX = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        if (FT_Load_Char(r.face, codePointOf(*c), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = r.face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        const int32_t left = penX + g->bitmap_left, top = r.ascent - g->bitmap_top;
        for (int32_t gy = 0; gy < (int32_t)bm.rows; ++gy) {
            const int32_t cy = top + gy;
            if (cy < 0 || cy >= boxH) continue;
            for (int32_t gx = 0; gx < (int32_t)bm.width; ++gx) {
                const int32_t cx = left + gx;
                if (cx < 0 || cx >= boxW) continue;
                const uint32_t cover = bm.buffer[gy * bm.pitch + gx];
                uint8_t* p = (uint8_t*)&r.cell[(size_t)cy * w + cx];
                for (int k = 0; k < 3; ++k) p[k] = (uint8_t)(bg[k] + ((int32_t)fg[k] - bg[k]) * (int32_t)cover / 255);
            }
        }
        penX += (int32_t)(g->advance.x >> 6);
    }
}

}  // namespace

int32_t renderTextToBitmap(uint32_t* image, const char* text, int32_t x, int32_t y, int32_t pitch, int32_t w,
                           int32_t h, int32_t size, uint32_t ink, uint32_t paper, const char*)
{
    TextSizeRecord& r = g_textSizes[(uint32_t)size];
    if (!r.made) {
        r.made = true;
        r.width = w > 0 ? w : 0;
        r.height = h > 0 ? h : 0;
        r.cell = new uint32_t[(size_t)r.width * (size_t)r.height + 1];
        r.fontMissing = !makeSize(r, size);
    }
    if (r.fontMissing) {
        logInt("Font not found", size);
        return 0;
    }
    drawCell(r, text ? text : "", ink, paper);
    // The cell of the first call is what exists; a later, larger call reads no further.
    const int32_t rows = h < r.height ? h : r.height, cols = w < r.width ? w : r.width;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t col = 0; col < cols; ++col) {
            uint8_t* d = (uint8_t*)&image[(size_t)(y + row) * (size_t)pitch + (size_t)(x + col)];
            const uint8_t* s = (const uint8_t*)&r.cell[(size_t)row * r.width + col];
            d[0] = (uint8_t)(((255 - s[0]) * d[0]) >> 8);
            d[1] = (uint8_t)(((255 - s[1]) * d[1]) >> 8);
            d[2] = (uint8_t)(((255 - s[2]) * d[2]) >> 8);
            d[3] = (uint8_t)(((255 - s[2]) * d[2]) >> 8);
        }
    return 1;
}
