// The show's level, written as code: the terrain recipe, the harbour yard
// with the crate and its catapult at the world origin, the walking machines'
// markers, the vehicles on their road loops, the machines moved by motor
// programs, the scene scripts that build stacks and towers, and the camera
// track that frames each scene. The level builder (make_level) saves what
// this builds as the level file the program carries.
#pragma once

#include "core/buffer.h"

#include <cstdint>
#include <string>
#include <vector>

struct APHYSSCENE;
struct GamePlay;

// The show's clock: the overlay counts 216 world ticks per second of real
// time, the world's own rules (motor programs among them) 180 per second.
constexpr int32_t kShowTicksPerSecond = 216;
constexpr int32_t kShowEndTick = 397 * kShowTicksPerSecond;  // 85,752: the fade is black
// The camera track runs past the overlay's last possible end tick, so that
// the overlay, not the track, ends the show.
constexpr int32_t kShowTrackEndTick = 401 * kShowTicksPerSecond + 1;  // past 86,616

// The two moments the captions ask about (real seconds).
constexpr float kCrateOpensAt = 11.0f;   // "> Yes" under "Can you open it?"
constexpr float kLaunchAt = 372.0f;      // "> Yes" under "Can you launch it?"

// World tick of a moment of the show.
inline int32_t showTick(float seconds) { return (int32_t)(seconds * (float)kShowTicksPerSecond); }
// A duration of the show in the seconds of the motor programs (180 ticks each).
inline float programSeconds(float showSeconds) { return showSeconds * (216.0f / 180.0f); }

// What the builder placed, by index, for the tests and the picture tool.
struct ShowLayout {
    uint32_t crateWallJoints[4] = {};
    uint32_t launchJoint = 0;
    int32_t launchCar = -1;                 // index in the game's cars
    std::vector<int32_t> roadCars;          // cars driving the road loops
    std::vector<uint32_t> markerObjects;    // figure markers, in world order
    std::vector<uint32_t> machineJoints;    // cranes, arms, seesaw, barriers
    uint32_t scriptPoses = 0;               // poses that carry a scene script
};

// Builds the whole show into an emptied world and game object and writes the
// terrain recipe into `recipe`. The world must be freshly cleared (object 0
// of the empty level is kept as it is).
void buildShowLevel(APHYSSCENE& world, GamePlay& game, Buffer& recipe, ShowLayout* layout = nullptr);

// The show's recipe alone (the builder also reads heights from it).
void writeShowRecipe(Buffer& recipe);

// ---------------------------------------------------------------- limits

// What the world can hold once the level is played.
constexpr uint32_t kFigureObjects = 16;  // parts of one generated figure
constexpr uint32_t kFigureJoints = 15;
constexpr uint32_t kRoadSampleLimit = 1024;

// Samples a road chain gets (one every metre of its smoothed curve).
uint32_t roadChainSamples(const GamePlay& game, uint32_t firstPose);

// Checks a level against the capacities it reaches when played: objects,
// joints and wheel suspensions of the world, the figures its markers make
// (each with its parts and joints), and the samples of every road chain.
// Returns true when it fits; otherwise false with a message that names the
// limit, e.g. "objects: 2100 needed, the world holds 2048".
bool checkLevelLimits(const APHYSSCENE& world, const GamePlay& game, std::string& message);
