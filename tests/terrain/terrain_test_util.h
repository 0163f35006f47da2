// Helpers shared by the terrain tests.
#pragma once

#include "core/buffer.h"
#include "digest_test_util.h"
#include "core/jobpool.h"
#include "terrain/terrain.h"

#include <cstdio>
#include <string>

inline std::string digestHex(const Terrain& t)
{
    Digest d;
    digest(t, d);
    return hexOf(d);
}

// One record with the panel's parameter row of the type.
inline void writeDefaultRecord(Buffer& out, uint32_t type, uint32_t seed, uint32_t units = 1)
{
    static const float kRows[8][6] = {
        {5.0f, 0, 0, 0, 0, 0},          {20.0f, 2.9957323f, 7.6009026f, 0, 0, 0},
        {1.0f, 1.0f, 0, 0, 0, 0},       {10.0f, 0.6f, 2.0f, 200.0f, 0, 0},
        {0, 0, 0, 0, 0, 0},             {-200.0f, 1.5f, 1.0f, 0, 0, 0},
        {20.0f, 0.6f, 2.0f, 200.0f, 0, 0}, {20.0f, 0.6f, 2.0f, 200.0f, 0, 0},
    };
    FractalView view;
    view.kind = type == 6 ? 1 : (type == 7 ? 2 : 0);
    writeRecipeRecord(out, units, units, 0, seed, type, kRows[type], &view);
}

// Replays a recipe into a fresh terrain with the given number of participants.
inline int32_t replayInto(Terrain& t, Buffer& recipe, int32_t participants = 32)
{
    int32_t saved = g_terrainJobCount;
    g_terrainJobCount = participants;
    recipe.readPos = 0;
    t.clear();
    int32_t result = applyTerrainRecipe(recipe, t);
    g_terrainJobCount = saved;
    return result;
}
