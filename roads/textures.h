// The texture provider: the renderer asks for every slot it does not make
// itself, and the provider hands over the terrain atlas built from eight
// tiles, one texture per surface material, the light colours and the GUI
// sprites, read from the JPEG files next to the program.
#pragma once

#include <cstdint>

struct Image;

constexpr int32_t kTerrainAtlasSlot = 63;
constexpr uint32_t kTerrainAtlasWidth = 2176;
constexpr uint32_t kTerrainAtlasHeight = 1088;

// Where finished textures go; by default the renderer's setTexture (nothing
// without a renderer).
extern void (*g_textureHandOver)(int32_t slot, const Image& image);

// 1 for the renderer's own font slots 64..192 (nothing done), else 0 after
// the slot's texture was handed over or nothing was provided for it.
int32_t loadTextureSlot(int32_t slot);
// name + ".jpg", or an opaque white 8 x 8 image when it cannot be read.
void loadMaterialTexture(uint32_t slot, const char* name);
// Plugs loadTextureSlot into the renderer's texture hook.
void installTextureProvider();
