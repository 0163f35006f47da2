// The one offscreen window with the renderer on it, opened once per test
// process by the suites that draw real frames.
#pragma once

#include "platform/window.h"
#include "render/combodx.h"

#include <gtest/gtest.h>

#include <cstdlib>

inline void openHeadlessRenderer()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (g_window) return;
    ASSERT_TRUE(platformInit());
    ASSERT_NE(createAppWindows("Orvanthe Reach"), nullptr);
    startRenderer();
}
