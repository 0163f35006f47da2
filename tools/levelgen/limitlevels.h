// Levels that press on the bounds of outside data, built from source through
// the engine's own functions: the limits benchmark plays them and the fuzz
// seeds are made from them. Each fills mainScene, g_gamePlay and
// g_terrainRecipe (the world must be empty: newEmptyLevel) and then makes
// the level whole as a level file would hold it.
#pragma once

#include "core/buffer.h"
#include "core/vecmath.h"

#include <cstdint>

struct APHYSOBJ;

// A box body of one material added to mainScene, static or moving.
APHYSOBJ* boxBody(const vec3& at, const vec3& half, int32_t material, bool asStatic);
// The static slab every level here stands on, 200 x 1 x 200 m, and a camera
// track that outlasts any run (play ends where the track ends).
void addLimitsGround();
// `count` wood boxes of 1 m dropped `height` m onto the slab in a block of 10 x 10
// layers, each turned to land on an edge or a corner (1,000: the level of
// gigabytes of snapshots).
void buildDroppedWoodBoxes(int32_t count, float height = 20.0f);
// 6 wood blocks, each swung about a horizontal axis by a motored hinge on
// top of a static post, down onto 5 small wood boxes and up again.
void buildSwungWoodBlocks();
// `count` boxes piled in one place over the slab.
void buildPiledBoxes(int32_t count);
// Two stacked bodies of `shapes` ellipsoids each.
void buildManyShapeBodies(int32_t shapes);
// A body of `polygons` polygons of `corners` corners each that go round the
// same three vertices.
void buildRepeatedCornerPolygons(int32_t polygons, int32_t corners);
// A command-stream level file (container kind 2, packed, padded and
// enciphered as a level file holds it): one INSERT_SCENE command brings
// `objects` bodies of `meshes` thin boxes each, then `count` commands follow
// of one kind (0 no-op, 1 a body moved a millimetre, 2 the level mirrored, 3
// a body turned about its place, 4 a body stretched and shrunk in turn, 5
// its material changed), or of every kind in turn when `kind` is -1. The
// bodies are built in mainScene, which the file does not depend on.
void writeCommandStreamLevel(Buffer& file, uint32_t objects, uint32_t meshes, uint32_t count, int32_t kind);
// A helper point whose scene script is `text`.
void addScriptPose(const char* text);
// The terrain made by one recipe record: type 4 (DLA) of `units` x `units`
// units, or a fractal view of kind `fractalKind` (0..3) when it is not -1.
void setRecipeTerrain(uint32_t units, int32_t fractalKind);
