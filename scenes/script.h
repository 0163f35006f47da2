// Scene scripts: the functions a level's scripts call to build objects (boxes,
// cylinders, ellipsoids, moved, rotated, cut, given materials and merged), and
// running every helper pose's script when a level is made playable.
//
// Scripts come with levels: every number they hand over is checked (finite,
// within a million metres) and every object ID and material index; a bad one
// stops the run with a message, and the objects made before stay.
#pragma once

#include <cstdint>
#include <string>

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
// One budget for all scene scripts of a level's load, whatever their number:
// steps (the one-run limit of the language: one or two seconds of CPU), array
// words (64 MiB), scripts that get a context (about 22 KiB each: 22 MiB), and
// source bytes compiled (compiling takes about a second per MiB of source and
// about 110 bytes of memory per source byte: 256 KiB compile in a quarter
// second into about 30 MiB). The show's scripts use a small part of each.
constexpr uint64_t kSceneScriptLoadSteps = 400000000ull;
constexpr uint64_t kSceneScriptLoadWords = 1ull << 24;
constexpr uint32_t kSceneScriptLoadScripts = 1024;
constexpr uint64_t kSceneScriptLoadSourceBytes = 256u * 1024u;

enum SceneScriptsStatus : int32_t {
    SCRIPTS_OK = 0,
    SCRIPTS_BODY_REFUSED = 1,  // a script made a body too light, heavy, small or large: it left the world
                               // (or shapes that give no finite mass: it stays static)
    SCRIPTS_OUT_OF_STEPS = 2,  // the load's steps were used up: the scripts after were not run
    SCRIPTS_OUT_OF_MEMORY = 3, // the load's array words were used up
    SCRIPTS_TOO_MANY = 4,      // more scripts than a load runs
    SCRIPTS_TOO_LONG = 5,      // more source than a load compiles
    SCRIPTS_SHAPES_BOUNDED = 6,  // a script would have passed a shape bound of the level: its run stopped there
};

struct SceneScriptBudget {
    uint64_t steps = kSceneScriptLoadSteps;
    uint64_t arrayWords = kSceneScriptLoadWords;
    uint32_t scripts = kSceneScriptLoadScripts;
    uint64_t sourceBytes = kSceneScriptLoadSourceBytes;
};

struct SceneScriptsReport {
    int32_t status = SCRIPTS_OK;
    uint32_t ran = 0;      // scripts that ran (poses without a script do not count)
    std::string message;   // for the status line; empty when all went well
};

// Compiles (once) and runs every pose's script, in pose order, under the
// load's budget. Poses without a script get no context. A script run stopped
// by the budget ends the load's scripts; the objects made so far stay.
SceneScriptsReport runSceneScripts(GamePlay& game, const SceneScriptBudget& budget = SceneScriptBudget());
