// Fixtures shared by the road tests: a world with a recipe terrain and road
// chains of helper poses.
#pragma once

#include "core/buffer.h"
#include "digest_test_util.h"
#include "core/jobpool.h"
#include "physics/aphys.h"
#include "roads/roads.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"

#include <cstdio>
#include <memory>
#include <string>

// Appends a chain of road poses through the points; returns the first index.
inline uint32_t addRoad(GamePlay& game, const vec3* points, uint32_t n, float width = 1.0f, float bank = 0.0f)
{
    const uint32_t first = game.helperPoses.size();
    for (uint32_t i = 0; i < n; ++i) {
        HelperPose* p = game.helperPoses.pushDefault();
        p->type = HelperPose::RoadPoint;
        p->position = points[i];
        p->linkedFrom = i == 0 ? 0 : 1;
        p->next = i + 1 < n ? (uint16_t)(first + i + 1) : kNoPose;
        p->roadShape = vec3(width, 0.0f, bank);
    }
    return first;
}

// The flat recipe terrain: 512 x 512 samples, 10 m above the sea in the middle.
inline void setFlatRecipe(float level = 5.0f)
{
    g_terrainRecipe.resize(0);
    g_terrainRecipe.readPos = 0;
    const float p[6] = {level, 0, 0, 0, 0, 0};
    writeRecipeRecord(g_terrainRecipe, 1, 1, 0, 1, 0, p, nullptr);
}

// SHA-256 of the vertices, polygons and texture words of every static mesh.
inline std::string meshListDigest(const arcvector<AMESH>& meshes)
{
    Buffer b;
    for (const AMESH& m : meshes) {
        b.writeU32(m.wverts.size());
        b.appendBytes(m.wverts.first, m.wverts.size() * sizeof(vec3));
        b.writeU32(m.polys.size());
        b.appendBytes(m.polys.first, m.polys.size() * 2);
        b.appendBytes(m.auxWords.first, m.auxWords.size() * 4);
        b.writeU32((uint32_t)m.materiali);
    }
    Digest d;
    b.digest(d, 0);
    return hexOf(d);
}

// Fresh module state between tests.
inline void resetRoadState(GamePlay& game)
{
    game.reset();
    clearRoadCache(g_roadCache);
    g_terrainModifierHash = 0;
}
