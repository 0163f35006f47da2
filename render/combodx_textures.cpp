// Texture slots (font atlases drawn here, every other slot from the texture
// provider), the terrain texture and the terrain detail map.
#include "render/combodx.h"

#include "core/fatal.h"
#include "core/image.h"
#include "platform/textraster.h"
#include "render/terrainmesh.h"

// Fills an empty slot on first use, then binds it. A slot still empty afterwards binds null, and
// the filling is tried again at the next call.
void ComboDX::bindTexture(uint32_t stage, uint32_t slot)
{
    if (!(slot < kTextureSlotCount)) assertFail("i2 < Size", "combodx", __LINE__, 0, (int)slot);
    ++slotBinds;
    if (!slotTextures[slot].id) {
        if (slot >= kFontBinFirst && slot <= kFontBinFirst + kFontSizeMax) {
            // The atlas has 16 by 16 cells of s pixels, one for each byte value. Slot 76 gives s =
            // 12 and 192 by 192 texels; character 65 lands in column 1, row 4, at x 12, y 48.
            uint32_t s = slot - kFontBinFirst;
            Image atlas;
            if (s > 0 && atlas.resize(16 * s, 16 * s)) {
                // White is the background that the alpha step below turns transparent: 0xFFFFFFFF
                // becomes 0x00FFFFFF, while a black texel becomes 0xFFFFFFFF.
                for (uint32_t i = 0; i < atlas.width * atlas.height; ++i) atlas.pixels[i] = 0xFFFFFFFFu;
                for (uint32_t c = 0; c < 256; ++c) {
                    char text[2] = {(char)c, 0};
                    renderTextToBitmap(atlas.pixels, text, (int32_t)((c % 16) * s), (int32_t)((c / 16) * s),
                                       (int32_t)(16 * s), (int32_t)s, (int32_t)s, (int32_t)s, 0x000000, 0xFFFFFF,
                                       "Lucida Console");
                }
                // White everywhere; the glyph's coverage becomes the alpha.
                for (uint32_t i = 0; i < atlas.width * atlas.height; ++i) atlas.pixels[i] = ~(atlas.pixels[i] << 24);
            }
            setTexture((int32_t)slot, atlas);
        } else if (g_loadTextureSlot) {
            g_loadTextureSlot((int32_t)slot);
        }
    }
    gpuSetTexture(stage, slotTextures[slot].id ? &slotTextures[slot] : nullptr);
}

void ComboDX::setTexture(int32_t slot, const Image& image)
{
    if (!(slot >= 0 && (uint32_t)slot < kTextureSlotCount)) assertFail("i2 < Size", "combodx", __LINE__, 0, slot);
    // Released before the image is checked, so an empty image clears the slot, and the next
    // bindTexture fills it anew.
    gpuReleaseTexture(slotTextures[slot]);
    if (image.width == 0 || image.height == 0 || !image.pixels) return;
    if (!gpuCreateTexture(slotTextures[slot], image.width, image.height, GpuFormat::A8R8G8B8, 0, false)) return;
    gpuUploadTexture(slotTextures[slot], image.pixels, image.width);
    gpuGenerateMipmaps(slotTextures[slot]);
}

// Keeps the samples twice: terrainTexture with mipmaps and the top byte cleared, terrainWords as
// full 32-bit words in one level. The former textures and sea go first, so a zero size or null
// samples leaves neither.
void ComboDX::setTerrain(int32_t width, int32_t height, const uint32_t* samples)
{
    gpuReleaseTexture(terrainTexture);
    gpuReleaseTexture(terrainWords);
    terrainWidth = width;
    terrainHeight = height;
    // The sea follows the marked samples; the sea pass makes its buffer again.
    gpuReleaseBuffer(seaVertices.buffer);
    seaVertices = DeviceBuffer();
    seaTriangles.clear();
    if (width <= 0 || height <= 0 || !samples) return;
    buildFlatSurface(seaTriangles, width, height, samples);
    if (!gpuCreateTexture(terrainTexture, (uint32_t)width, (uint32_t)height, GpuFormat::A8R8G8B8, 0, false)) return;
    arcvector<uint32_t> texels;
    texels.resize((uint32_t)width * (uint32_t)height);
    for (uint32_t i = 0; i < texels.size(); ++i) {
        uint32_t s = samples[i];
        // Clears bits 24 to 31 and keeps the rest in place: 0x12345678 becomes 0x00345678.
        texels.first[i] = ((s >> 16) & 0xFFu) * 0x10000u + (s & 0xFFFFu);
    }
    gpuUploadTexture(terrainTexture, texels.first, (uint32_t)width);
    gpuGenerateMipmaps(terrainTexture);
    if (!gpuCreateTexture(terrainWords, (uint32_t)width, (uint32_t)height, GpuFormat::R32U, 1, false)) {
        // drawTerrain tests terrainTexture alone, so it must not survive without terrainWords,
        // which the same draw reads.
        gpuReleaseTexture(terrainTexture);
        return;
    }
    gpuUploadTexture(terrainWords, samples, (uint32_t)width);
    bakeTerrainMap();
}

// Renders terrainTexture into terrainDetailMap with one full-screen quad. Render state, viewport,
// program and the detached depth surface stay as set here, so a later pass has to set its own.
void ComboDX::bakeTerrainMap()
{
    terrainBaked = 0;
    if (!terrainTexture.id || terrainWidth <= 0 || terrainHeight <= 0) return;
    registerTexture(terrainDetailMap, "terrainDetailMap", (uint32_t)terrainWidth, (uint32_t)terrainHeight, GpuFormat::G16R16F,
                    kTextureRenderTarget, GpuFormat::Unknown);
    if (!terrainDetailMap.texture.id || !terrainBakeProgram) return;
    gpuSetRenderTarget(0, &terrainDetailMap.texture);
    gpuSetRenderTarget(1, nullptr);
    gpuSetDepthStencil(nullptr);
    gpuSetTexture(0, &terrainTexture);
    setViewport(terrainWidth, terrainHeight);
    GpuSamplerState sampler;
    sampler.mipFilter = GpuFilter::Point;
    gpuSetSamplerState(0, sampler);
    GpuRenderState state;
    state.cull = GpuCull::None;
    state.depthTest = false;
    state.depthWrite = false;
    state.blend = false;
    gpuSetRenderState(state);
    gpuSetProgram(terrainBakeProgram);
    // The vertex stage gets the size, the pixel stage the step of one sample: 512 by 256 gives
    // 0.001953125 and 0.00390625.
    const float size[4] = {(float)terrainWidth, (float)terrainHeight, 0.0f, 0.0f};
    const float inverse[4] = {1.0f / (float)terrainWidth, 1.0f / (float)terrainHeight, 0.0f, 0.0f};
    gpuSetVertexConstant(22, size);
    gpuSetPixelConstant(19, inverse);
    drawFullScreenQuad();
    gpuSetTexture(0, nullptr);
    // The map must stop being the render target before drawTerrain reads it as a texture at stage
    // 3.
    gpuSetRenderTarget(0, nullptr);
    gpuSetSamplerState(0, GpuSamplerState());
    terrainBaked = 1;
}
