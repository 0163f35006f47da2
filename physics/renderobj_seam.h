// The renderer as the physics world sees it: the render mesh `RenderObj` that
// every object carries, the `RenderEntry` that places it in the renderer's
// batches, and the scene store of `g_renderer` that the hand-off fills.
#pragma once

#include "render/comborender.h"
