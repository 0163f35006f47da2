// The figure gym's cases and measures: one walking figure at a time on flat
// static ground, driven through a player slot's channels (or its own
// driver), pushed, and measured tick by tick. tools/figure_gym.cpp prints
// the table; the show's row is played there, since it needs the program.
#pragma once

#include "core/vecmath.h"
#include "physics/aphys.h"
#include "vehicles/figurefeet.h"
#include "vehicles/gameplay.h"

#include <cstdint>
#include <cstdio>
#include <memory>

// The flat-ground world's ticks per second (its gravity is 10 / 180^2 per tick).
constexpr float kGymTicksPerSecond = 180.0f;

// Whether the figures of a world stay whole and stand on the world, over
// every tick watched: the largest joint gap of any of them, and the ticks on
// which a figure's support was one of its own parts.
struct BodyWatch {
    float largestJointGap = 0.0f;
    int32_t selfSupportTicks = 0;

    void tick(APHYSSCENE& world);
    bool whole() const { return largestJointGap <= kWholeJointGap; }
    void add(const BodyWatch& other);
};

// The ground a gym case runs on: flat, or with a kerb across the way ahead of
// the figure, or tilted along its way.
struct GymGround {
    float kerbHeight = 0.0f;    // m; 0: no kerb
    float kerbAhead = 1.5f;     // m from the figure's start to the kerb's edge
    float slopeDegrees = 0.0f;  // positive: the ground rises along the way
};

struct GymWorld {
    std::unique_ptr<APHYSSCENE> world;
    GamePlay game;
    bool started = false;
    BodyWatch watch;  // every figure, after every step

    GymWorld();
    // Flat ground through the origin, or, for a figure at the origin heading
    // along `way`, the kerb and slope of `ground`.
    GymWorld(const GymGround& ground, const vec3& way);
    // A figure at (x, 0, z) facing `degrees` about +y (0 faces +z), read from
    // player slot 0, or from its own driver when `ownDriver`.
    Brain* add(float x, float z, float degrees, bool ownDriver = false);
    void hold(int channel, int8_t value) { game.playerSlots[0].live[channel] = value; }
    void release();
    void step();
};

// The heading of a figure made facing `degrees`: the generator turns it the
// negative way about +y (facing 90 heads along -x).
vec3 headingOfFacing(float degrees);
// Signed turn from `from` to `to` about +y, in radians (horizontal parts).
float signedTurn(const vec3& from, const vec3& to);
// The direction of travel from `from` to `to` against `heading`, in degrees
// (positive: turned the positive way about +y); 0 when it did not move.
float headingErrorDegrees(const vec3& heading, const vec3& from, const vec3& to);
float horizontalDistance(const vec3& a, const vec3& b);
vec3 centreOfMassOf(Brain& b);

// What a figure did, tick by tick: call begin once, then tick after every
// world step.
struct FigureTrack {
    int32_t ticks = 0;
    int32_t falls = 0;         // times it went from on its feet to off them
    int32_t offFeetTicks = 0;  // ticks not on its feet
    int32_t limps = 0;         // entries into the limp state
    int32_t rollOvers = 0;     // entries into the roll-over state
    int32_t stumbles = 0;      // entries into the stumble state
    int32_t flightTicks = 0;   // ticks with both feet off the ground while on its feet
    int32_t longestFlight = 0; // the longest run of such ticks
    int32_t flightRun = 0;
    int32_t airTicks = 0;      // ticks with both feet off the ground, in any state
    int32_t firstOffFeet = -1; // first tick off its feet, -1 never
    float turned = 0.0f;       // heading change summed tick by tick, radians
    bool onFeet = false;
    int32_t state = 0;
    vec3 heading;

    void begin(const Brain& b, APHYSSCENE& world);
    void tick(const Brain& b, APHYSSCENE& world);
};

enum class GymHold { Stand, Walk, Run };

// Stand, walk (channel 3) or run (channel 2) for `ticks` after standing 60.
struct HoldResult {
    BodyWatch body;
    FigureTrack track;
    float distance = 0.0f;      // horizontal travel of the centre of mass
    float headingError = 0.0f;  // degrees
    float speed = 0.0f;         // metres per second
    int32_t gaitTicks = 0;      // ticks in the walk or run state
};
HoldResult runHold(GymHold kind, float facing, int32_t ticks);

// A standing turn: channel 0 or 1 held at full value for `ticks` after
// standing 60.
struct TurnResult {
    BodyWatch body;
    FigureTrack track;
    float turnedDegrees = 0.0f;  // signed: channel 1 turns the positive way
    int32_t reachedTick = -1;    // first tick with 180 degrees turned the channel's way
    float distance = 0.0f;
};
TurnResult runTurn(int channel, float facing, int32_t ticks);

// Channel 9 held until the jump starts (at most 200 ticks), then let go and
// followed 600 ticks.
struct JumpResult {
    BodyWatch body;
    bool jumped = false;
    FigureTrack track;      // from the take-off
    bool onFeetAtEnd = false;
};
JumpResult runJump(float facing);

// A figure facing 0 (+z) stands `wait` ticks, then its chest (part 1) is held
// at 3 m/s along headingOfFacing(direction) (0 pushes it forwards, 90
// towards -x) until it goes limp (at most 1,200 ticks);
// followed to world tick `endTick` (counted from the figure's start).
struct PushResult {
    BodyWatch body;
    int32_t limpTick = -1;      // world tick it went limp, -1 never
    int32_t standTick = -1;     // first tick on its feet after going limp
    int32_t lastStandTick = -1; // start of its last stretch on its feet (to the end), -1 off them at the end
    int32_t limps = 0, getUps = 0, rollOvers = 0;
    bool onFeetAtEnd = false;
};
PushResult runPush(float direction, int32_t wait, int32_t endTick);

// Channel 3 held: a walker at the origin facing `facing` on `ground` walks
// `walkTicks` after standing 60; then (with `pushSpeed` above 0) its chest is
// held for 20 ticks at `pushSpeed` m/s along its start heading turned by
// `pushTurnDegrees` about +y (180: straight back), channel 3 still held, and
// it is followed `afterTicks` more.
struct BumpResult {
    FigureTrack track;          // from the push's start (the walk's end)
    float distance = 0.0f;      // centre-of-mass travel from the push's end to the end
    float headingError = 0.0f;  // of that travel from the start heading, degrees
    float mostBack = 0.0f;      // the farthest it came back behind where it started, along the start heading
    float mostBackOnFeet = 0.0f; // the same before it first left its feet
    float endForward = 0.0f;    // where it ended, along the start heading from its start
    bool onFeetAtEnd = false;
};
// With `trace`, every `traceEvery`th tick goes there: state/sub-state, the
// stance side, where the centre of mass is along the start heading, its
// speed and height, each ankle's forward offset from it and sole height,
// which feet touch, the step-up ticks left and the smoothed input.
BumpResult runBump(float facing, const GymGround& ground, int32_t walkTicks, float pushSpeed, float pushTurnDegrees,
                   int32_t afterTicks, std::FILE* trace = nullptr, int32_t traceEvery = 10);

// Its own driver from `radius` m out along headingOfFacing(angle), facing
// `angle` (away from the origin), for `ticks`.
struct DriverResult {
    BodyWatch body;
    FigureTrack track;
    int32_t reachedTick = -1;   // first tick within `near` m of the origin (centre of mass)
    float startDistance = 0.0f, closest = 0.0f, endDistance = 0.0f;
    // Where its ticks went: the first tick it ran, ticks running, walking
    // and standing (turning where it stands included), entries into the run.
    int32_t runFrom = -1, runTicks = 0, walkTicks = 0, standTicks = 0, runs = 0;
    int32_t fallsAfterReach = 0;  // falls after first coming within `near`
    float farthestAfterReach = 0.0f;  // m from the origin, after first coming within `near`
    bool onFeetAtEnd = false;
};
// With `trace`, every 30th tick goes there: state/sub-state, the speed along
// the pelvis's heading (m a tick, over the last 30 ticks), the step offset
// along it, the distance to the origin, the heading's error from the way to
// the origin (degrees) and the turn input.
DriverResult runDriver(float angle, float radius, int32_t ticks, float nearDistance, std::FILE* trace = nullptr);

// Two walkers meeting head on: one from 3 m behind the origin facing +z, the
// other from 3 m beyond it facing -z, `offset` m to its side (along +x);
// both hold channel 3 for `ticks`.
struct MeetingResult {
    BodyWatch body;
    FigureTrack track[2];
    bool onFeetAtEnd[2] = {false, false};
    int32_t lastStandTick[2] = {-1, -1};  // start of its last stretch on its feet, -1 off them at the end
    float closest = 1e9f;                 // horizontal distance of the two pelvises
    int32_t closestTick = -1;
};
MeetingResult runMeeting(float offset, int32_t ticks);
