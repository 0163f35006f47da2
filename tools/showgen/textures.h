// The show's textures, painted procedurally: one per surface material, the
// eight terrain tiles of the terrain atlas and the GUI sprites.
//
// Every texture tiles: all noise runs on lattices whose period is the tile,
// and every pattern (planks, stones, stripes, markings) repeats a whole number
// of times across it.
#pragma once

#include <cstdint>
#include <vector>

namespace showgen {

struct TextureInfo {
    const char* file;
    int width;
    int height;
};

// The terrain atlas copies 544 x 544 pixels of every tile.
constexpr int kTerrainTileSize = 544;
constexpr int kMaterialTextureSize = 512;
constexpr int kSpriteSize = 64;

int textureCount();
const TextureInfo& textureInfo(int index);
// The first texture whose file is not in `folder`, or -1 when all are: the
// renderer draws a missing texture white without a word, so the tools that
// draw the show look for them first.
int firstMissingTexture(const char* folder);

// Rows from the top, three bytes R, G, B per pixel.
std::vector<uint8_t> makeTexturePixels(int index);

// One pixel of texture `index` at any pixel position, also outside the tile:
// the painters repeat with the tile's period, which is what makes them tile.
void paintTexturePixel(int index, int x, int y, uint8_t rgb[3]);

}  // namespace showgen
