// The OpenGL renderer headless (SDL offscreen on Mesa llvmpipe): small frames
// drawn and read back from the back buffer.
#include "render/combodx.h"
#include "render_test_util.h"

#include "core/fatal.h"
#include "core/runclock.h"
#include "core/image.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Device : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_TRUE(platformInit());
        ASSERT_NE(createAppWindows("Orvanthe Reach"), nullptr);
        startRenderer();
    }
    void SetUp() override
    {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        r.clearDrawBins();
        r.clearPolygons();
        r.detail.renderPath = 2;
        r.camera = Transform();
    }
    ComboDX& r = theComboDX();

    // The renderer keeps at most one frame on the device: a frame asked for
    // while the previous one (maybe another test's) is still being drawn draws
    // nothing and returns 1. Tests that mean to draw wait for the device first.
    void waitIdle()
    {
        for (int i = 0; i < 5000 && !r.isIdle(); ++i) SDL_Delay(1);
    }
    int32_t frameWhenIdle()
    {
        waitIdle();
        return r.frame();
    }

    std::vector<uint32_t> readBack()
    {
        const GpuTexture& bb = gpuBackBuffer();
        std::vector<uint32_t> pixels((size_t)bb.width * bb.height);
        EXPECT_TRUE(gpuReadTexture(bb, 0, 0, (int32_t)bb.width, (int32_t)bb.height, pixels.data()));
        return pixels;
    }
    uint32_t at(const std::vector<uint32_t>& px, int32_t x, int32_t y)
    {
        return px[(size_t)y * gpuBackBuffer().width + (size_t)x] & 0xFFFFFFu;
    }
};

struct Box {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int32_t count = 0;
    void add(int32_t x, int32_t y)
    {
        x0 = x < x0 ? x : x0;
        y0 = y < y0 ? y : y0;
        x1 = x > x1 ? x : x1;
        y1 = y > y1 ? y : y1;
        ++count;
    }
};

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 255u; }

}  // namespace

TEST_F(Device, StartsAtTheDesktopSizeWithEveryTarget)
{
    // As a start makes them, whatever other tests did to the renderer before.
    r.setTerrain(0, 0, nullptr);
    r.release();
    ASSERT_EQ(r.init(), 0);
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_EQ(r.pixelFactor, desktop.w > 2600 ? 2 : 1);
    EXPECT_EQ(r.textScale, r.pixelFactor);
    EXPECT_EQ(r.backBufferWidth, desktop.w / r.pixelFactor);
    EXPECT_EQ(r.outputWidth, r.backBufferWidth * r.pixelFactor);
    EXPECT_EQ(gpuBackBuffer().width, (uint32_t)r.outputWidth);
    EXPECT_EQ(g_renderer, &r);
    for (TextureRecord* t : r.textureList) EXPECT_NE(t->texture.id, 0u) << t->width << "x" << t->height;
    EXPECT_EQ(r.gbufferNormalDepth.width, (uint32_t)r.backBufferWidth);
    EXPECT_EQ(r.reflectionTarget.width, (uint32_t)r.backBufferWidth / 2);
    EXPECT_EQ(r.terrainDetailMap.width, 2048u);
    EXPECT_EQ(r.thumbHeight, (int32_t)((float)r.outputWidth * 0.135f));
    EXPECT_FALSE(std::string(r.adapterDescription).empty());
    r.buildSystemInfo(1234);
    EXPECT_NE(g_systemInfo.find(";p:1234;c:"), std::string::npos);
}

TEST_F(Device, LoadingFrameShowsBlackTextOnTheSkyWhereItWasPut)
{
    // The loading frame: "Loading..." at (0.43, 0.7), size 3% of the width,
    // black, over the forward path's empty scene.
    r.detail.renderPath = 0;
    r.drawText((float)r.renderWidth * 0.03f, 0.43f, 0.7f, "Loading...", 0xFF000000u, 0);
    ASSERT_EQ(frameWhenIdle(), 0);
    std::vector<uint32_t> px = readBack();
    int32_t W = r.renderWidth, H = r.renderHeight;
    int32_t size = (int32_t)((float)W * 0.03f);
    int32_t left = (int32_t)(0.43f * W), top = (int32_t)(0.7f * H);
    int32_t right = left + 10 * ((2 * (size + 1) + 2) / 3), bottom = top + size + 1;
    Box ink;
    int32_t strayInk = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint32_t c = at(px, x, y);
            bool dark = channel(c, 16) < 100 && channel(c, 8) < 100 && channel(c, 0) < 100;
            bool inside = x >= left && x <= right + 1 && y >= top && y <= bottom + 1;
            if (dark && inside) ink.add(x, y);
            if (dark && !inside) ++strayInk;
        }
    EXPECT_EQ(strayInk, 0);
    ASSERT_GT(ink.count, 50);
    EXPECT_LE(ink.x0, left + size / 2);          // "L" starts near the left edge of the line
    EXPECT_GE(ink.x1, right - 3 * size / 2);     // the dots reach the end of the line
    EXPECT_LT(ink.y1 - ink.y0, size + 2);        // one line high
    // Pure black ink: the darkest pixel of the text.
    uint32_t darkest = 0xFFFFFF;
    for (int32_t y = ink.y0; y <= ink.y1; ++y)
        for (int32_t x = ink.x0; x <= ink.x1; ++x) {
            uint32_t c = at(px, x, y);
            if (channel(c, 8) < channel(darkest, 8)) darkest = c;
        }
    EXPECT_EQ(darkest, 0u);
    // Everything else is the forward path's clear colour.
    EXPECT_EQ(at(px, 5, 5), 0xCCE5FFu);
    EXPECT_EQ(at(px, W - 5, H - 5), 0xCCE5FFu);
}

TEST_F(Device, ColouredTextLandsInItsGlyphCells)
{
    r.drawText(40.0f, 0.25f, 0.25f, "HH", 0xFFFF0000u, 0xFF0000FFu);
    ASSERT_EQ(frameWhenIdle(), 0);
    std::vector<uint32_t> px = readBack();
    int32_t W = r.renderWidth, H = r.renderHeight;
    int32_t x0 = (int32_t)(0.25f * W), y0 = (int32_t)(0.25f * H), advance = (2 * 41 + 2) / 3;
    Box red, blue;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            uint32_t c = at(px, x, y);
            if (channel(c, 16) > 200 && channel(c, 8) < 60 && channel(c, 0) < 60) red.add(x, y);
            if (channel(c, 16) < 60 && channel(c, 8) < 60 && channel(c, 0) > 200) blue.add(x, y);
        }
    // The background (bin 0) fills both cells exactly: their edges lie on the
    // pixel boundaries after x0 + 0.5 and y0 + 0.5 (pixel centres at whole
    // coordinates). The red glyphs sit inside.
    EXPECT_EQ(blue.x0, x0 + 1);
    EXPECT_EQ(blue.y0, y0 + 1);
    EXPECT_EQ(blue.x1, x0 + 2 * advance);
    EXPECT_EQ(blue.y1, y0 + 41);
    ASSERT_GT(red.count, 100);
    EXPECT_GE(red.x0, x0);
    EXPECT_LE(red.x1, x0 + 2 * advance);
    EXPECT_GE(red.y0, y0);
    EXPECT_LE(red.y1, y0 + 41);
    // Two glyphs: some column between them has no red.
    int32_t gapColumns = 0;
    for (int32_t x = red.x0; x <= red.x1; ++x) {
        bool any = false;
        for (int32_t y = red.y0; y <= red.y1; ++y) {
            uint32_t c = at(px, x, y);
            any = any || (channel(c, 16) > 200 && channel(c, 8) < 60);
        }
        gapColumns += any ? 0 : 1;
    }
    EXPECT_GT(gapColumns, 0);
}

namespace {

int32_t g_providerCalls = 0;
int32_t g_providerSlot = -1;

void solidImage(Image& image, uint32_t colour)
{
    image.resize(4, 4);
    for (uint32_t i = 0; i < 16; ++i) image.pixels[i] = colour;
}

void provideSlot(int32_t slot)
{
    ++g_providerCalls;
    g_providerSlot = slot;
    Image image;
    solidImage(image, 0xFF00FF00u);  // opaque green
    theComboDX().setTexture(slot, image);
}

}  // namespace

TEST_F(Device, BinsDrawInSlotOrderWithTheirOwnTextures)
{
    Image blueClear, redClear;
    solidImage(blueClear, 0x000000FFu);  // blue, alpha 0
    solidImage(redClear, 0x00FF0000u);   // red, alpha 0
    r.setTexture(10, blueClear);
    r.setTexture(210, redClear);
    r.setTexture(300, Image());          // an empty image empties the slot
    r.setTexture(250, Image());          // the provider's slots start empty, whatever ran before
    r.setTexture(400, Image());
    g_loadTextureSlot = provideSlot;
    g_providerCalls = 0;

    DrawVertex a = {0.1f, 0.1f, 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f}, b = {0.3f, 0.3f, 0.5f, 0xFFFFFFFFu, 1.0f, 1.0f};
    DrawVertex blackA = a, blackB = b;
    blackA.colour = blackB.colour = 0xFF000000u;
    // Column 1: bin 0 (untextured black) under bin 10 (material slot: texture colour, vertex alpha).
    r.drawQuad(0, blackA, blackB);
    r.drawQuad(10, a, b);
    // Column 2: bin 10 under bin 210 (sprite slot: texture alpha 0 hides it).
    DrawVertex a2 = a, b2 = b;
    a2.x = 0.4f, b2.x = 0.6f;
    r.drawQuad(210, a2, b2);
    r.drawQuad(10, a2, b2);
    // Column 3: bin 400 from the texture provider (green) over bin 250 (also provided).
    DrawVertex a3 = a, b3 = b;
    a3.x = 0.7f, b3.x = 0.9f;
    r.drawQuad(400, a3, b3);
    r.drawQuad(250, a3, b3);
    ASSERT_EQ(frameWhenIdle(), 0);
    std::vector<uint32_t> px = readBack();
    int32_t W = r.renderWidth, H = r.renderHeight;
    int32_t y = (int32_t)(0.2f * H);
    EXPECT_EQ(at(px, (int32_t)(0.2f * W), y), 0x0000FFu);  // bin 10 drawn after bin 0, opaque blue
    EXPECT_EQ(at(px, (int32_t)(0.5f * W), y), 0x0000FFu);  // bin 210's clear texture leaves bin 10 visible
    EXPECT_EQ(at(px, (int32_t)(0.8f * W), y), 0x00FF00u);
    EXPECT_EQ(g_providerCalls, 2);  // slots 250 and 400, each once
    EXPECT_EQ(g_providerSlot, 400);
    EXPECT_NE(r.slotTextures[250].id, 0u);
    EXPECT_EQ(r.slotTextures[300].id, 0u);

    // A second frame binds the made slots without asking again.
    r.drawQuad(400, a3, b3);
    ASSERT_EQ(frameWhenIdle(), 0);
    EXPECT_EQ(g_providerCalls, 2);
    g_loadTextureSlot = nullptr;
}

TEST_F(Device, FontAtlasesAreMadeOnFirstUse)
{
    r.bindTexture(0, 64);
    EXPECT_EQ(r.slotTextures[64].id, 0u);  // size 0: an empty atlas, no texture
    r.bindTexture(0, 192);
    EXPECT_EQ(r.slotTextures[192].width, 2048u);
    EXPECT_EQ(r.slotTextures[192].height, 2048u);
    r.bindTexture(0, 64 + 16);
    // The cell of 'H' (72: column 8, row 4) holds ink as alpha over white.
    const GpuTexture& atlas = r.slotTextures[80];
    std::vector<uint32_t> cell(16 * 16);
    ASSERT_TRUE(gpuReadTexture(atlas, 8 * 16, 4 * 16, 16, 16, cell.data()));
    uint32_t inked = 0;
    for (uint32_t p : cell) {
        EXPECT_EQ(p & 0xFFFFFFu, 0xFFFFFFu);
        inked += (p >> 24) > 128 ? 1 : 0;
    }
    EXPECT_GT(inked, 10u);
    // The space: no coverage (the rasteriser folds paper to 254, alpha 1 at most).
    ASSERT_TRUE(gpuReadTexture(atlas, 0, 2 * 16, 16, 16, cell.data()));
    for (uint32_t p : cell) EXPECT_LE(p >> 24, 1u);
    EXPECT_EXIT(r.bindTexture(0, 1024), ::testing::ExitedWithCode(kExitAssertion), "i2 < Size");
}

TEST_F(Device, ClearsStayInsideTheViewport)
{
    gpuSetRenderTarget(0, &r.sceneTargetX8.texture);
    gpuSetDepthStencil(nullptr);
    gpuSetViewport(0, 0, 64, 64);
    gpuClear(kGpuClearTarget, 0xFF0000FFu, 1.0f, 0);
    gpuSetViewport(0, 0, 16, 8);
    gpuClear(kGpuClearTarget, 0xFFFF0000u, 1.0f, 0);
    std::vector<uint32_t> px(64 * 64);
    ASSERT_TRUE(gpuReadTexture(r.sceneTargetX8.texture, 0, 0, 64, 64, px.data()));
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);            // top-left corner: the small viewport
    EXPECT_EQ(px[7 * 64 + 15] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[8 * 64 + 0] & 0xFFFFFF, 0x0000FFu);   // row 8: outside it
    EXPECT_EQ(px[0 * 64 + 16] & 0xFFFFFF, 0x0000FFu);  // column 16: outside it
    gpuSetRenderTarget(0, nullptr);
}

TEST_F(Device, AnIncompleteSetOfTargetsIsReportedByNameOnce)
{
    // A one-sample colour target with a four-sample depth surface cannot be
    // drawn into together: every draw into it would be lost without a word.
    if (gpuMaxSamples() < 4) GTEST_SKIP() << "no multisampling here";
    // A name of this run's own: each set is reported once in a process, and
    // a repeated run of the test puts a new one together.
    static int runs = 0;
    static std::string name;
    name = "depth4 of run " + std::to_string(++runs);
    GpuTexture depth4;
    depth4.name = name.c_str();
    ASSERT_TRUE(gpuCreateMultisampleTexture(depth4, 64, 64, GpuFormat::D24S8, 4));
    const uint32_t before = gpuIncompleteTargetCount();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        gpuSetRenderTarget(0, &r.sceneTargetX8.texture);
        gpuSetDepthStencil(&depth4);
        gpuSetViewport(0, 0, 64, 64);
        gpuClear(kGpuClearTarget, 0xFF0000FFu, 1.0f, 0);
        gpuSetDepthStencil(nullptr);  // a complete set in between
        gpuClear(kGpuClearTarget, 0xFF0000FFu, 1.0f, 0);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpuIncompleteTargetCount(), before + 2);
    const std::string last = gpuLastIncompleteTarget();
    EXPECT_NE(last.find("sceneTargetX8"), std::string::npos) << last;
    EXPECT_NE(last.find(name + " (4 samples)"), std::string::npos) << last;
    EXPECT_NE(last.find("multisampling"), std::string::npos) << last;
    // Said once, however often the same set is put together.
    EXPECT_EQ(said, last + "\n");
    // The renderer's own targets all come out complete: a frame adds nothing.
    gpuSetRenderTarget(0, nullptr);
    const uint32_t afterBad = gpuIncompleteTargetCount();
    r.detail.renderPath = 2;
    ASSERT_EQ(frameWhenIdle(), 0);
    EXPECT_EQ(gpuIncompleteTargetCount(), afterBad) << gpuLastIncompleteTarget();
    gpuReleaseTexture(depth4);
}

TEST_F(Device, MoreThanThirtyTwoBatchesEachGetTheirBuffers)
{
    r.clearScene();
    RenderObj cube;
    buildCube(cube, 3);
    for (int b = 0; b < 40; ++b) {
        r.addObject(nullptr, cube);
        r.openBatch();
    }
    r.reindexBatches();
    ASSERT_EQ(r.allobjs.size(), 41u);
    r.updateBuffers();
    ASSERT_EQ(r.batchBuffers.size(), 41u);
    for (uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(r.batchBuffers[i].vertices.count, 24u) << i;
        EXPECT_EQ(r.batchBuffers[i].meshIndices.count, 36u) << i;
        EXPECT_EQ(r.batchBuffers[i].shadowIndices.count, 108u) << i;
        EXPECT_NE(r.batchBuffers[i].vertices.buffer.id, 0u) << i;
        EXPECT_EQ(r.allobjs[i].verticesUploaded, 1);
    }
    // A batch that grows is re-made at exactly its new count; one that shrinks keeps its buffer.
    uint32_t oldId = r.batchBuffers[3].vertices.buffer.id;
    r.allobjs[3].appendVertices(cube, nullptr);
    r.updateBuffers();
    EXPECT_EQ(r.batchBuffers[3].vertices.capacity, 48u);
    r.allobjs[3].meshVertices.resize(10);
    r.allobjs[3].verticesUploaded = 0;
    uint32_t grownId = r.batchBuffers[3].vertices.buffer.id;
    r.updateBuffers();
    EXPECT_EQ(r.batchBuffers[3].vertices.capacity, 48u);
    EXPECT_EQ(r.batchBuffers[3].vertices.count, 10u);
    EXPECT_EQ(r.batchBuffers[3].vertices.buffer.id, grownId);
    (void)oldId;
    r.releaseVertexBuffers();
    EXPECT_EQ(r.batchBuffers.size(), 0u);
    EXPECT_EQ(r.allobjs[0].verticesUploaded, 0);
    r.clearScene();
}

TEST_F(Device, LostDeviceWaitsThenResetsAndRecreatesEverything)
{
    r.drawText(20.0f, 0.1f, 0.1f, "x", 0xFF000000u, 0);
    gpuForceDeviceLoss(2, false);
    EXPECT_EQ(frameWhenIdle(), 0);  // full screen: the present finds the loss, the frame goes on
    EXPECT_EQ(r.deviceLost, 1);
    EXPECT_EQ(r.textureList.size(), 0u);  // default-pool resources released
    EXPECT_EQ(r.binProgram, 0u);
    EXPECT_EQ(r.frame(), 0);  // still lost
    EXPECT_EQ(r.frame(), 0);
    EXPECT_EQ(r.frame(), 1);  // reset and re-created
    EXPECT_EQ(r.deviceLost, 0);
    EXPECT_NE(r.binProgram, 0u);
    for (TextureRecord* t : r.textureList) EXPECT_NE(t->texture.id, 0u);
    r.drawText(20.0f, 0.1f, 0.1f, "x", 0xFF000000u, 0);
    EXPECT_EQ(frameWhenIdle(), 0);
}

TEST_F(Device, WindowedFramesPresentTheFrameBeforeAndSkipWhileBusy)
{
    g_opt_windowed = 1;
    r.resize(1000, 700);
    EXPECT_EQ(r.renderWidth, std::min(999, r.backBufferWidth));
    EXPECT_EQ(r.renderHeight, std::min(699, r.backBufferHeight));
    r.resize(0, 700);
    EXPECT_EQ(r.windowWidth, 1000);
    waitIdle();
    gpuForceBusy(1);
    EXPECT_EQ(r.frame(), 1);  // the device has not finished the last frame
    waitIdle();
    EXPECT_EQ(r.frame(), 0);
    // A loss found by the windowed present: 1, and the recovery path follows.
    waitIdle();
    gpuForceDeviceLoss(0, false);
    EXPECT_EQ(r.frame(), 1);
    EXPECT_EQ(r.deviceLost, 1);
    EXPECT_EQ(r.frame(), 1);
    EXPECT_EQ(r.deviceLost, 0);
    EXPECT_EQ(r.renderWidth, std::min(999, r.backBufferWidth));  // the window size followed the reset
    g_opt_windowed = 0;
    r.release();
    ASSERT_EQ(r.init(), 0);
    EXPECT_EQ(r.renderWidth, r.backBufferWidth);
}

TEST_F(Device, FailedDeviceResetEndsTheRunWithAnError)
{
    EXPECT_EXIT(
        {
            gpuForceDeviceLoss(0, true);
            r.frame();
            r.frame();
        },
        ::testing::ExitedWithCode(kExitRendererFailed), "Failed to initialize DirectX 9");
}

TEST_F(Device, TerrainTextureEncodesSamplesAndItsDetailMapSurvivesAModeSwitch)
{
    // A 16 x 16 terrain with a pit in the middle: the pit's cells are occluded.
    const int32_t n = 16;
    std::vector<uint32_t> samples((size_t)n * n, 32768u + 64u * 10u);
    for (int32_t y = 6; y < 10; ++y)
        for (int32_t x = 6; x < 10; ++x) samples[(size_t)y * n + x] = 32768u;
    samples[0] = 0x01ABCDEFu;
    r.setTerrain(n, n, samples.data());
    ASSERT_NE(r.terrainTexture.id, 0u);
    uint32_t texel = 0;
    ASSERT_TRUE(gpuReadTexture(r.terrainTexture, 0, 0, 1, 1, &texel));
    EXPECT_EQ(texel, 0x00ABCDEFu);  // red 0xAB, green 0xCD, blue 0xEF, alpha 0
    EXPECT_EQ(r.terrainDetailMap.width, 16u);
    std::vector<float> before((size_t)n * n * 2), after((size_t)n * n * 2);
    ASSERT_TRUE(gpuReadTextureRG(r.terrainDetailMap.texture, 0, 0, n, n, before.data()));
    float pit = before[((size_t)7 * n + 7) * 2], plain = before[((size_t)12 * n + 2) * 2];
    EXPECT_GT(pit, 0.05f);
    EXPECT_EQ(plain, 0.0f);

    // Alt+Enter: release, init. The detail map comes back baked, not cleared.
    r.release();
    ASSERT_EQ(r.init(), 0);
    EXPECT_EQ(r.terrainBaked, 1);
    ASSERT_TRUE(gpuReadTextureRG(r.terrainDetailMap.texture, 0, 0, n, n, after.data()));
    EXPECT_EQ(before, after);

    r.setTerrain(0, 0, nullptr);
    EXPECT_EQ(r.terrainTexture.id, 0u);
    EXPECT_EQ(r.terrainWidth, 0);
}

TEST_F(Device, TargetsFallBackToTheirSecondFormat)
{
    gpuRefuseFormat(GpuFormat::R16F);
    r.release();
    ASSERT_EQ(r.init(), 0);
    gpuRefuseFormat(GpuFormat::Unknown);
    EXPECT_EQ(r.skyAccumTarget.texture.format, GpuFormat::R32F);
    EXPECT_EQ(r.lightingTarget.texture.format, GpuFormat::A16B16G16R16F);
}

TEST_F(Device, ThumbnailFrameFillsAnOpaqueImage)
{
    Image thumb;
    r.renderFrameAlt(thumb);
    ASSERT_EQ(thumb.width, (uint32_t)r.thumbWidth);
    ASSERT_EQ(thumb.height, (uint32_t)r.thumbHeight);
    // An empty scene: every pixel is sky. The gradient and the fog below the
    // horizon are never darker in blue than in green, nor in green than in
    // red, and never black; a pixel the passes left alone reads back black
    // (the alpha byte is set to 255 whatever was drawn, so it proves nothing).
    for (uint32_t i = 0; i < thumb.width * thumb.height; ++i) {
        const uint32_t p = thumb.pixels[i], red = (p >> 16) & 255u, green = (p >> 8) & 255u, blue = p & 255u;
        ASSERT_GT(red, 0u) << i;
        ASSERT_GE(green, red) << i;
        ASSERT_GE(blue, green) << i;
    }
    EXPECT_GT(thumb.pixels[0] & 255u, (thumb.pixels[0] >> 16) & 255u);
    EXPECT_EQ(r.simTick, 10000);
    r.simTick = 0;
}

TEST(DeviceStart, FailedStartEndsTheRunWithAnError)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
            if (!platformInit() || !createAppWindows("Orvanthe Reach")) _exit(99);
            gpuFailNextCreate();
            startRenderer();
        },
        ::testing::ExitedWithCode(kExitRendererFailed), "Failed to initialize DirectX 9");
}

TEST_F(Device, CullingNamesTheWindingAsSeenOnTheScreen)
{
    // Screen fractions, y down: A top left, B top right, C bottom. A, B, C runs
    // clockwise on the screen; C, B, A counter-clockwise.
    const DrawVertex A = {0.1f, 0.1f, 0.5f, 0xFFFF0000u, 0, 0}, B = {0.9f, 0.1f, 0.5f, 0xFFFF0000u, 0, 0},
                     C = {0.5f, 0.9f, 0.5f, 0xFFFF0000u, 0, 0};
    const DrawVertex clockwise[3] = {A, B, C}, anticlockwise[3] = {C, B, A};
    static const float kScreenToClip[4][4] = {{2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
    const float vertexColour[4] = {0, 0, 0, 0};
    struct Case {
        GpuCull cull;
        const DrawVertex* tri;
        bool drawn;
    };
    const Case cases[] = {{GpuCull::CounterClockwise, clockwise, true},
                          {GpuCull::CounterClockwise, anticlockwise, false},
                          {GpuCull::Clockwise, clockwise, false},
                          {GpuCull::Clockwise, anticlockwise, true},
                          {GpuCull::None, anticlockwise, true}};
    for (const Case& c : cases) {
        gpuSetRenderTarget(0, &r.sceneTargetX8.texture);
        gpuSetDepthStencil(nullptr);
        gpuSetViewport(0, 0, 64, 64);
        gpuClear(kGpuClearTarget, 0xFF000000u, 1.0f, 0);
        gpuSetProgram(r.binProgram);
        gpuSetVertexMatrix(0, kScreenToClip);
        gpuSetPixelConstant(0, vertexColour);
        GpuRenderState state;
        state.cull = c.cull;
        state.depthTest = false;
        gpuSetRenderState(state);
        gpuDrawTrianglesUP(GpuLayout::Draw, c.tri, 3);
        uint32_t centre = 0;
        ASSERT_TRUE(gpuReadTexture(r.sceneTargetX8.texture, 32, 32, 1, 1, &centre));
        EXPECT_EQ((centre & 0xFFFFFFu) == 0xFF0000u, c.drawn) << (int)c.cull;
        // The top-left pixel stays outside the triangle.
        ASSERT_TRUE(gpuReadTexture(r.sceneTargetX8.texture, 0, 0, 1, 1, &centre));
        EXPECT_EQ(centre & 0xFFFFFFu, 0u);
    }
    gpuSetRenderTarget(0, nullptr);
}

TEST_F(Device, TwoSidedStencilTakesEachSidesOwnOperations)
{
    const DrawVertex A = {0.1f, 0.1f, 0.5f, 0xFFFF0000u, 0, 0}, B = {0.9f, 0.1f, 0.5f, 0xFFFF0000u, 0, 0},
                     C = {0.5f, 0.9f, 0.5f, 0xFFFF0000u, 0, 0};
    const DrawVertex clockwise[3] = {A, B, C}, anticlockwise[3] = {C, B, A};
    const DrawVertex full[6] = {{0, 0, 0.5f, 0xFF00FF00u, 0, 0}, {1, 0, 0.5f, 0xFF00FF00u, 0, 0},
                                {1, 1, 0.5f, 0xFF00FF00u, 0, 0}, {1, 1, 0.5f, 0xFF00FF00u, 0, 0},
                                {0, 1, 0.5f, 0xFF00FF00u, 0, 0}, {0, 0, 0.5f, 0xFF00FF00u, 0, 0}};
    static const float kScreenToClip[4][4] = {{2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
    const float vertexColour[4] = {0, 0, 0, 0};
    // Clockwise faces write 1, counter-clockwise faces 2; then green where the stencil is 2.
    for (int side = 0; side < 2; ++side) {
        gpuSetRenderTarget(0, &r.sceneTargetX8.texture);
        gpuSetDepthStencil(&r.depthSurface.texture);
        gpuSetViewport(0, 0, 64, 64);
        gpuClear(kGpuClearTarget | kGpuClearDepth | kGpuClearStencil, 0xFF000000u, 1.0f, 0);
        gpuSetProgram(r.binProgram);
        gpuSetVertexMatrix(0, kScreenToClip);
        gpuSetPixelConstant(0, vertexColour);
        GpuRenderState mark;
        mark.cull = GpuCull::None;
        mark.depthTest = false;
        mark.colorWriteMask = 0;
        mark.stencil = true;
        mark.twoSidedStencil = true;
        mark.front.pass = GpuStencilOp::Replace;
        mark.back.pass = GpuStencilOp::Incr;
        mark.stencilRef = 1;
        gpuSetRenderState(mark);
        gpuDrawTrianglesUP(GpuLayout::Draw, side == 0 ? clockwise : anticlockwise, 3);
        gpuDrawTrianglesUP(GpuLayout::Draw, side == 0 ? clockwise : anticlockwise, 3);
        GpuRenderState test;
        test.cull = GpuCull::None;
        test.depthTest = false;
        test.stencil = true;
        test.front.func = GpuCompare::Equal;
        test.stencilRef = 2;
        gpuSetRenderState(test);
        gpuDrawTrianglesUP(GpuLayout::Draw, full, 6);
        uint32_t centre = 0;
        ASSERT_TRUE(gpuReadTexture(r.sceneTargetX8.texture, 32, 32, 1, 1, &centre));
        // Clockwise: replace with 1 twice, stays 1. Counter-clockwise: incremented twice, 2.
        EXPECT_EQ(centre & 0xFFFFFFu, side == 0 ? 0u : 0x00FF00u) << side;
    }
    gpuSetRenderState(GpuRenderState());
    gpuSetRenderTarget(0, nullptr);
    gpuSetDepthStencil(nullptr);
}

TEST_F(Device, EmptyBinsAndPolygonsIssueNoDrawCalls)
{
    r.detail.renderPath = 1;  // no scene: only the flat passes draw
    while (!r.isIdle()) {
    }
    uint32_t before = gpuDrawCallCount();
    ASSERT_EQ(frameWhenIdle(), 0);
    EXPECT_EQ(gpuDrawCallCount(), before);
    r.drawRect(0, 0.1f, 0.1f, 0.1f, 0.1f, 0xFF000000u);
    r.drawRect(5, 0.1f, 0.1f, 0.1f, 0.1f, 0xFF000000u);
    r.drawRect(5, 0.3f, 0.1f, 0.1f, 0.1f, 0xFF000000u);
    const vec3 tri[3] = {vec3(0, 1, 10), vec3(1, -1, 10), vec3(-1, -1, 10)};
    r.addPolygon(tri, 3, 0xFFFFFFFFu, 0);
    ASSERT_EQ(frameWhenIdle(), 0);
    EXPECT_EQ(gpuDrawCallCount(), before + 3);  // the polygons, bin 0, bin 5
}

TEST_F(Device, OtherRenderPathsDrawNoSceneButStillTheBins)
{
    r.detail.renderPath = 1;
    r.drawRect(0, 0.5f, 0.5f, 0.1f, 0.1f, 0xFFFFFFFFu);
    ASSERT_EQ(frameWhenIdle(), 0);
    std::vector<uint32_t> px = readBack();
    EXPECT_EQ(at(px, 5, 5), 0u);  // no sky
    EXPECT_EQ(at(px, (int32_t)(0.55f * r.renderWidth), (int32_t)(0.55f * r.renderHeight)), 0xFFFFFFu);
}

TEST_F(Device, ReadBackSeesTheFrameJustDrawnWhileTheLastIsStillOnTheDevice)
{
    // Frames of alternating colours, each read back at once: a read-back must
    // wait for the drawing into the back buffer, not return an older frame.
    for (int i = 0; i < 12; ++i) {
        uint32_t colour = i % 2 ? 0xFFFF0000u : 0xFF0000FFu;
        r.clearDrawBins();
        r.drawRect(0, 0.0f, 0.0f, 1.0f, 1.0f, colour);
        ASSERT_EQ(frameWhenIdle(), 0) << i;
        std::vector<uint32_t> px = readBack();
        EXPECT_EQ(at(px, r.renderWidth / 2, r.renderHeight / 2), colour & 0xFFFFFFu) << i;
    }
}

TEST_F(Device, FrameRateSmoothsIntervalsAndIgnoresLongGaps)
{
    // The measurement takes the clock as an argument, so a loaded machine
    // cannot move the intervals.
    r.frameTimeSmoothed = 0.0f;
    r.lastFrameMicros = 1000000;
    r.noteFrameInterval(1020000);
    EXPECT_EQ(r.frameTimeSmoothed, 20000.0f);  // the first interval is taken whole
    EXPECT_NEAR(r.measuredFps, 50.0f, 1e-3f);
    r.noteFrameInterval(1060000);  // 40 ms: moves the average a twentieth of the way
    EXPECT_NEAR(r.frameTimeSmoothed, 21000.0f, 1e-2f);
    float kept = r.frameTimeSmoothed;
    r.noteFrameInterval(3060000);  // a gap of two seconds is left out
    EXPECT_EQ(r.frameTimeSmoothed, kept);
    EXPECT_EQ(r.lastFrameMicros, 3060000);
    // A drawn frame goes through the same measurement.
    waitIdle();
    r.lastFrameMicros = runClockMicros() - 5000000;
    ASSERT_EQ(r.frame(), 0);
    EXPECT_EQ(r.frameTimeSmoothed, kept);
    EXPECT_GT(r.lastFrameMicros, runClockMicros() - 5000000);
}

TEST_F(Device, WindowedPresentLeavesRoomForTheEditPane)
{
    g_opt_windowed = 1;
    r.resize(1200, 900);
    r.windowWidth = 1200;
    r.windowHeight = 900;
    g_editVisible = 1;
    g_editWidth = 300;
    ASSERT_EQ(frameWhenIdle(), 0);
    int32_t rects[8];
    gpuLastPresent(rects);
    EXPECT_EQ(rects[0], 150);
    EXPECT_EQ(rects[2], r.renderWidth - 150);
    EXPECT_EQ(rects[4], 300);
    EXPECT_EQ(rects[6], 1200);
    EXPECT_EQ(rects[7], 900);
    EXPECT_FLOAT_EQ(r.screenOffsetX, 300.0f / (float)r.renderWidth * 0.5f);
    g_editVisible = 0;
    g_opt_windowed = 0;
    r.release();
    ASSERT_EQ(r.init(), 0);
}

TEST_F(Device, WideDesktopsDrawAtHalfSizeThroughTheOffScreenSurface)
{
    const int32_t oldWidth = r.desktopWidth;
    for (int32_t width : {2600, 2602}) {
        r.desktopWidth = width;
        r.release();
        ASSERT_EQ(r.init(), 0);
        EXPECT_EQ(r.pixelFactor, width > 2600 ? 2 : 1);
        EXPECT_EQ(r.textScale, r.pixelFactor);
        EXPECT_EQ(r.renderWidth, width / r.pixelFactor);
    }
    // Half size: a rectangle of render pixels covers twice as many screen pixels.
    r.detail.renderPath = 0;
    r.drawRect(0, 0.25f, 0.25f, 0.5f, 0.5f, 0xFF0000FFu);
    ASSERT_EQ(frameWhenIdle(), 0);
    EXPECT_EQ(r.useSemiFinal, 1);
    std::vector<uint32_t> px = readBack();
    EXPECT_EQ(at(px, 2 * (int32_t)(0.5f * r.renderWidth), 2 * (int32_t)(0.5f * r.renderHeight)), 0x0000FFu);
    EXPECT_EQ(at(px, 2 * r.renderWidth - 4, 4), 0xCCE5FFu);
    r.desktopWidth = oldWidth;
    r.release();
    ASSERT_EQ(r.init(), 0);
    EXPECT_EQ(r.pixelFactor, 1);
}
