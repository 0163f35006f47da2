// Scene scripts: the functions a level's scripts call to build objects (boxes,
// cylinders, ellipsoids, moved, rotated, cut, given materials and merged), and
// running every helper pose's script when a level is made playable.
//
// Scripts come with levels: every number they hand over is checked (finite,
// within a million metres) and every object ID and material index; a bad one
// stops the run with a message, and the objects made before stay.
#pragma once

#include <cstdint>

struct GamePlay;
struct QlangContext;

// Messages with which a scene function stops the run.
extern const char* const kScriptTooManyObjects;   // "too many objects in scene"
extern const char* const kScriptNoSuchObject;     // "no such object"
extern const char* const kScriptNoSuchMaterial;   // "no such material"
extern const char* const kScriptBadNumber;        // a size, point or axis not finite or too large

void registerSceneScriptApi(QlangContext* ctx);
// Makes the pose's script ready to run: world, context with the scene
// functions, host variables "inputrot" and "inputpos". False for an index
// outside the poses.
bool prepareScriptContext(GamePlay& game, uint32_t poseIndex);
// Compiles (once) and runs every pose's script, in pose order.
void runSceneScripts(GamePlay& game);
