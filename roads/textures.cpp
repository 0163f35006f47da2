#include "roads/textures.h"
#include "core/runclock.h"
#include "core/log.h"

#include "core/fatal.h"
#include "core/image.h"
#include "physics/aphys.h"
#include "render/combodx.h"
#include "render/comborender.h"

#include <cstdio>
#include <cstring>

namespace {

void toRenderer(int32_t slot, const Image& image)
{
    if (g_renderer) g_renderer->setTexture(slot, image);
}

const uint32_t kLightColours[11] = {0x00000000u, 0x00A0A0A0u, 0xFFA0A0A0u, 0x00A02025u, 0xFFA02025u, 0x00A02025u,
                                    0xFFA02025u, 0x00A0A0A0u, 0xFFA0A0A0u, 0x00908010u, 0xFF908010u};

// Entry i is asked for by slot 192 + i; entry 0 shares its slot with a font.
const char kSpriteNames[10][16] = {"joy1",        "joy2",          "joy12",    "joy13",     "joy14",
                                   "joy15",       "radiobutton",   "radiobuttonon", "checkbox", "checkboxon"};

constexpr int32_t kFontFirst = 64;
constexpr int32_t kFontLast = 192;
constexpr int32_t kLightFirst = 32;
constexpr int32_t kLightLast = 42;

// A texture file that is not there is expected (the caller fills in white or
// black): it is looked for before the loader, which would report it.
void loadIfPresent(Image& image, const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::fclose(f);
    loadImage(image, path);
}

void buildTerrainAtlas()
{
    timerStart();
    Image atlas;
    atlas.resize(kTerrainAtlasWidth, kTerrainAtlasHeight);
    for (uint32_t i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "terrain%02u.jpg", i);
        Image tile;
        loadIfPresent(tile, name);
        // Rows wrap: column group i mod 4 holds tile i and tile i + 4.
        atlas.blitWrapped(tile, (i % 4) * 544, 136 * i, 544, 544);
    }
    g_textureHandOver(kTerrainAtlasSlot, atlas);
    logInt("terrain tex", (int32_t)timerStop());
}

void buildLightSlot(int32_t slot)
{
    Image image;
    if (slot == kLightFirst) {
        image.resize(64, 1);
        for (uint32_t k = 0; k < 11; ++k) image.pixels[2 * k] = image.pixels[2 * k + 1] = kLightColours[k];
    } else {
        image.resize(1, 1);
        image.pixels[0] = kLightColours[slot - kLightFirst];
    }
    g_textureHandOver(slot, image);
}

void providerHook(int32_t slot) { loadTextureSlot(slot); }

}  // namespace

void (*g_textureHandOver)(int32_t slot, const Image& image) = toRenderer;

void loadMaterialTexture(uint32_t slot, const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "%s.jpg", name);
    Image image;
    // Rows named "." are the table's unused materials: they have no file.
    if (std::strcmp(name, ".") != 0) loadIfPresent(image, path);
    if (image.width == 0) {
        image.resize(8, 8);
        std::memset(image.pixels, 0xFF, 8 * 8 * 4);
    }
    g_textureHandOver((int32_t)slot, image);
}

int32_t loadTextureSlot(int32_t slot)
{
    if (slot >= kFontFirst && slot <= kFontLast) return 1;
    if (slot == kTerrainAtlasSlot) {
        buildTerrainAtlas();
    } else if (slot >= kLightFirst && slot <= kLightLast) {
        buildLightSlot(slot);
    } else if (slot >= 0 && slot < g_materialCount) {
        loadMaterialTexture((uint32_t)slot, g_materials[slot].name);
    } else if (slot > kFontLast && slot - kFontLast < 10) {
        // Only the ten named sprites exist; slots past them provide nothing.
        loadMaterialTexture((uint32_t)slot, kSpriteNames[slot - kFontLast]);
    }
    return 0;
}

void installTextureProvider() { g_loadTextureSlot = providerHook; }
