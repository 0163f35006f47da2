// The one offscreen window with the renderer on it, opened once per test
// process by the suites that draw real frames.
#pragma once

#include "platform/window.h"
#include "render/combodx.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

inline void openHeadlessRenderer()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (g_window) return;
    ASSERT_TRUE(platformInit());
    ASSERT_NE(createAppWindows("Orvanthe Reach"), nullptr);
    startRenderer();
}

// The frame as the screen has it (the back buffer after the copy), bottom row first.
inline std::vector<uint32_t> backBufferBottomUp(int32_t w, int32_t h)
{
    std::vector<uint32_t> top((size_t)w * h);
    gpuReadTexture(gpuBackBuffer(), 0, 0, w, h, top.data());
    std::vector<uint32_t> bottomUp(top.size());
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&bottomUp[(size_t)y * w], &top[(size_t)(h - 1 - y) * w], (size_t)w * 4);
    return bottomUp;
}

// The same bins drawn twice, then the whole back buffer read: on llvmpipe the
// back buffer read after a single frame now and then still holds the frame
// before it.
inline void drawTwiceAndRead(ComboDX& r, std::vector<uint32_t>& pixels)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 5000 && !r.isIdle(); ++i) SDL_Delay(1);
        ASSERT_EQ(r.frame(), 0);
    }
    const GpuTexture& bb = gpuBackBuffer();
    pixels.assign((size_t)bb.width * bb.height, 0);
    ASSERT_TRUE(gpuReadTexture(bb, 0, 0, (int32_t)bb.width, (int32_t)bb.height, pixels.data()));
}

// Windowed 192 x 144 frames of the 2D bins alone: no scene, no polygons.
inline void startBinsOnlyFrames(ComboDX& r)
{
    g_opt_windowed = 1;
    r.resize(192, 144);
    r.clearDrawBins();
    r.clearPolygons();
    r.clearScene();
    r.clearInstances();
    r.detail.renderPath = 1;
}
