// The text rasteriser with which the renderer builds its font atlases: draws a
// text with FreeType into a per-size bitmap and folds it into an image, with
// the glyph coverage ending up in the fourth byte as the atlas's alpha.
#pragma once

#include <cstdint>

// Draws `text` (8-bit characters, Windows-1252) at the top left of a w x h
// cell and multiplies it into the 32-bit pixels of `image` at (x, y), whose
// rows are `pitch` pixels apart: each of the first three bytes d becomes
// (255 - s) * d / 256 with s the cell's byte, and the fourth byte becomes
// (255 - s2) * (the new third byte) / 256. Ink and paper are 0x00BBGGRR
// colours. The first call for a size fixes that size's w and h. Every face
// name is drawn with DejaVu Sans Mono.
// Returns 1 when drawn, 0 when the font cannot be made ("Font not found" is
// logged). A size above 128 is a fatal assertion.
int32_t renderTextToBitmap(uint32_t* image, const char* text, int32_t x, int32_t y, int32_t pitch, int32_t w,
                           int32_t h, int32_t size, uint32_t ink, uint32_t paper, const char* face);
