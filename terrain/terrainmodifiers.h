// Terrain modifiers: level objects cut the terrain down to their faces or build
// it up to them, by scan-converting their mesh polygons onto the sample grid.
#pragma once

#include "core/amesh.h"
#include "core/terrainpatch.h"

#include <cstdint>

// The terrain-mode byte of a world object.
enum TerrainMode : uint8_t {
    TerrainNoChange = 0,   // "terrain: no change"
    TerrainTopCut = 1,     // upward faces lower the terrain above them
    TerrainBottomCut = 2,  // downward faces lower the terrain above them
    TerrainBetween = 3,    // lowered to top faces, raised to bottom faces
    TerrainTopBuild = 4,   // upward faces raise the terrain below them
};

// Applies one mesh's world-space polygons with the given mode. The terrain
// ends 0.02 m below the faces that shape it; faces steeper than ny = 0.7 mark
// the samples they set with surface class 1. Column 0 and columns past the
// last one are never touched; heights are clamped to the 16 height bits.
void applyMeshModifier(TerrainGrid& terrain, const AMESH& mesh, uint32_t mode);

// Every object of the world in order, each of its meshes in order. The world
// type provides `terrain`, `objs` and, per object, `terrainMode` and
// `ameshes`; the meshes' world data must be current.
template <class World>
void applyTerrainModifiers(World& world)
{
    for (auto& obj : world.objs) {
        if (obj.terrainMode == TerrainNoChange) continue;
        for (const AMESH& mesh : obj.ameshes) applyMeshModifier(world.terrain, mesh, obj.terrainMode);
    }
}
