// The game object's records that the vehicles read and drive: the car list,
// the helper poses, the joint motors with their motion programs, the player
// slots with their control channels and fly cameras, and the game state.
// The game rules and the per-tick driver that fill these live above this
// library; what is here is the vehicles' side of them.
#pragma once

#include "core/arcvector.h"
#include "core/random.h"
#include "core/vecmath.h"
#include "vehicles/car.h"
#include "vehicles/carcamera.h"
#include "vehicles/helperpose.h"
#include "vehicles/route.h"

#include <cstdint>

struct APHYSSCENE;
struct Replay;

// One timed step of a motion program: after `time` seconds the motor's values
// reach the targets.
struct JointProgramStep {
    float time = 0.0f;
    float targetA = 0.0f;
    float targetB = 0.0f;
    float unused = 0.0f;
};

struct JointProgram {
    enum : uint32_t { Never = 0, WhenIdle = 1, OnTrigger = 2, OnChannel = 3 };
    enum : uint8_t { DelayedLeftSide = 1, PreRoll = 2 };

    uint32_t triggerNumber = 0;  // kind 2
    uint32_t startChannel = 0;   // kind 3
    uint32_t kind = Never;
    uint32_t unused = 0;
    uint8_t loop = 0;
    uint8_t linear = 0;  // 0: each step eases with 3t^2 - 2t^3
    uint8_t flags = 0;
    arcvector<JointProgramStep> steps;

    JointProgram() = default;
    JointProgram(const JointProgram& other) { assign(other); }
    JointProgram& operator=(const JointProgram& other)
    {
        assign(other);
        return *this;
    }
    void assign(const JointProgram& other);
};

// Drives one world joint (at the same index) through one or two normalised
// values (0..1) that map onto angle ranges.
struct JointMotor {
    uint32_t motionControl = 0;
    int32_t channelA = -1;  // value A moves by channel n+1 - channel n; -1 none
    int32_t channelB = -1;
    float travelTimeA = 0.5f, travelTimeB = 0.5f;  // seconds for 0..1 at full input
    vec3 axisA{0.0f, 1.0f, 0.0f};
    vec3 axisB{1.0f, 0.0f, 0.0f};
    float minAngleA = -0.7853982f, minAngleB = -0.7853982f;
    float maxAngleA = 0.7853982f, maxAngleB = 0.7853982f;
    float rampTimeA = 0.1f, rampTimeB = 0.1f;  // seconds to full speed; 0 at once
    arcvector<JointProgram> programs;
    // ---- run-time state, saved with the game-state snapshots
    float valueA = 0.5f, valueB = 0.5f;
    float speedA = 0.0f, speedB = 0.0f;
    int32_t runningProgram = -1;
    int32_t step = 0;  // -1 before the first step; -2 marks a pre-rolled start
    uint32_t ticksLeft = 0;
    uint32_t stepTicks = 0;
    // Bit j: the start channel of kind-3 program j was held on the last car
    // tick (one bit per program, so that each starts once per press).
    uint32_t channelHeld = 0;
    // ---- end of the run-time state

    JointMotor() = default;
    JointMotor(const JointMotor& other) { assign(other); }
    JointMotor& operator=(const JointMotor& other)
    {
        assign(other);
        return *this;
    }
    void assign(const JointMotor& other);

    void startProgram(int32_t index);
    // The motor of a mirrored joint: both axes reflected across the x = 0
    // plane, and programs delayed on the left side start half a cycle later.
    void mirror();

    uint8_t* runStateBegin() { return reinterpret_cast<uint8_t*>(&valueA); }
    const uint8_t* runStateBegin() const { return reinterpret_cast<const uint8_t*>(&valueA); }
    size_t runStateSize() const
    {
        return (size_t)(reinterpret_cast<const uint8_t*>(&channelHeld + 1) - runStateBegin());
    }
};

// Kind-3 programs past this index have no latch bit and are not started by
// their channel.
constexpr int32_t kLatchedProgramCount = 32;

constexpr int kPlayerSlotCount = 32;

// One player: the control channels as recorded and as decoded from the
// replay stream, the driven car, the free camera and the camera blends. Plain
// data: the per-run block copies the 32 slots raw, and a reset zeroes them
// whole (so a reset fly camera has zero rates and holds still).
struct PlayerSlot {
    uint8_t recordedChannels[32];  // each channel as last written into the event stream
    union {
        uint8_t channels[32];  // current value 0..127 of each channel, decoded from the stream
        int8_t live[32];       // the same bytes as the walking figures read them
    };
    int32_t carIndex;  // the driven car, -1 none
    FlyCamera flyCamera;
    Transform overviewFrame;
    float overviewBlend;  // 0..1 toward the overview camera
    float pcbLookBlend;   // 0..1 toward the view of the broken PCB

    PlayerSlot() : recordedChannels{}, channels{}, carIndex(-1), flyCamera(vec3(0.0f, 5.0f, -2.0f)), overviewBlend(0.0f), pcbLookBlend(0.0f) {}
};

// One point of the level's recorded camera track: the camera frame and the
// world tick at which the camera is there (ascending ticks).
struct CameraTrackPoint {
    Transform camera;
    int32_t tick = 0;
};
static_assert(sizeof(CameraTrackPoint) == 52, "the scene data stores track points raw");

// A gate between two linked poses, as the game rules read it (16 bytes).
struct Checkpoint {
    uint16_t firstMesh = 0;     // the gate's first mesh in the world's static mesh list
    uint16_t zero = 0;
    int32_t lastTouchTick = 0;  // world tick of the last touch, 0 never
    uint32_t secondPose = 0;    // the pose whose pair flag tells a checkpoint (0) from a trigger
    uint32_t firstLamp = 0xFFFFFFFFu;  // first of the gate's two lamp objects, 0xFFFFFFFF none
};
static_assert(sizeof(Checkpoint) == 16);

// An object that must be parked, and its group; entries of one group are consecutive.
struct ParkingEntry {
    uint16_t object = 0;
    uint16_t group = 0;
};
static_assert(sizeof(ParkingEntry) == 4);

// Game states.
enum : int32_t { kStatePlaying = 0, kStateComplete = 1, kStatePcbBroken = 2, kStateParkedDestroyed = 3 };

struct GamePlay {
    Transform camera;  // play camera of the current tick; first pose of every pose frame
    uint32_t levelId = 0;
    uint8_t endRequested = 0;  // the driver ends the run as on Esc
    uint32_t checkpointCount = 0;  // checkpoints that must be passed
    int32_t playerCount = 1;       // player slots decoded per tick
    uint32_t poseObjectCount = 0;  // world objects covered by each pose frame
    APHYSSCENE* world = nullptr;
    arcvector<Checkpoint> checkpoints;
    arcvector<HelperPose> helperPoses;
    uint32_t roadBuilderWord = 0;  // owned by the road builder; cleared by reset
    arcvector<Car> cars;
    // ---- the per-run block, saved and restored whole with the snapshots
    PlayerSlot players[kPlayerSlotCount];
    Ranmar random;
    int32_t state = kStatePlaying;
    int32_t stateTick = 0;      // world tick of the last state change
    int32_t pcbCursor = 0;      // next object of the round-robin PCB check
    uint32_t replayPosition = 0;  // read position in the replay's event stream
    vec3 brokenPoint;           // centre of the PCB whose loss ended the game; x 0: none
    // ---- end of the per-run block
    // (The built roads are the road builder's g_roadCache, which lives above this library.)
    arcvector<JointMotor> jointMotors;  // one per world joint, at the joint's index
    arcvector<ParkingEntry> parkingEntries;
    arcvector<uint16_t> parkingZones;  // object indices of the parking zones
    arcvector<vec3> carTrail;          // the selected car's position every 90 ticks
    uint32_t parkingGroupCount = 0;
    uint8_t renderedFrame = 0;   // a frame is drawn after this tick
    uint8_t inputRecorded = 0;   // some car's input frames were written in this run
    arcvector<CameraTrackPoint> cameraTrack;
    arcvector<Transform> smoothedTrack;  // smoothed track camera per world tick, filled on demand
    uint8_t trackEdited = 0;
    Transform trackWindowSum;  // running sum of the smoothing window's raw samples
    // Not part of the game record proper: the road builder's changed flag,
    // and the walking figures' idle sway (0 off; nothing sets it).
    uint32_t roadsChanged = 0;
    int32_t idleSway = 0;
    // The roads the cars' routes were made from, resampled once per chain and
    // offset: a car coming back to a road takes its points from here.
    arcvector<SmoothedRoad> smoothedRoads;
    // Older names the walking figures still read.
    PlayerSlot (&playerSlots)[kPlayerSlotCount] = players;
    int32_t& gameState = state;
    int32_t& gameStateTick = stateTick;

    GamePlay();
    ~GamePlay();
    GamePlay(const GamePlay&) = delete;
    GamePlay& operator=(const GamePlay&) = delete;

    // Empties every list (poses with their scripts released, cars, motors,
    // the track), resets the per-run block and the counts.
    void reset();
    // The per-run block as raw bytes (players to brokenPoint).
    uint8_t* runBlockBegin() { return reinterpret_cast<uint8_t*>(&players[0]); }
    size_t runBlockSize() const
    {
        return (size_t)(reinterpret_cast<const uint8_t*>(&brokenPoint + 1) - reinterpret_cast<const uint8_t*>(&players[0]));
    }
    // Moves joint i towards the values (0..1 over its range) and keeps them
    // in motor i.
    void driveJoint(APHYSSCENE& world, uint32_t jointIndex, float valueA, float valueB);
    // One tick of every motor: hold, auto-start, or step the running program.
    void runJointMotors();
    // Motors' run-time state for the game-state snapshots; read returns false
    // (and changes nothing) when the data does not match the motor list.
    void writeMotorStates(Buffer& out) const;
    bool readMotorStates(Buffer& in);

    // The game rules, defined with the per-tick driver (app/): one tick
    // before and after the physics step, the run set-up, the play camera,
    // the snapshot block, triggers and the replay decoder.
    void setupCars();
    void step(uint8_t frame);
    void postStep(uint8_t frame);
    void updateObjectives(uint8_t frame);
    void updateCamera();
    void fireTrigger(uint32_t trigger);
    void setCheckpointLight(uint32_t checkpoint, int32_t material);
    void compactCars();
    void saveState(Buffer& b);
    void loadState(Buffer& b);
    static void decodeReplayInput(PlayerSlot& slot, GamePlay& game, Replay& replay, uint32_t player,
                                  uint8_t allowPrerecorded);
};

extern GamePlay g_gamePlay;
extern int32_t g_currentPlayerSlot;  // the slot whose view is shown
extern int32_t g_localPlayerSlot;
