// The game object's records that the vehicles read and drive: the car list,
// the helper poses, the joint motors with their motion programs, the player
// slots with their control channels and fly cameras, and the game state.
// The game rules and the per-tick driver that fill these live above this
// library; what is here is the vehicles' side of them.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"
#include "vehicles/car.h"
#include "vehicles/carcamera.h"
#include "vehicles/helperpose.h"

#include <cstdint>

struct APHYSSCENE;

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

struct PlayerSlot {
    int32_t carIndex = -1;     // the driven car, -1 none
    int8_t recorded[32] = {};  // last recorded state of the control channels
    int8_t live[32] = {};      // live input (figures with control source 128 + slot read it)
    FlyCamera flyCamera{vec3(0.0f, 5.0f, -2.0f)};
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

struct GamePlay {
    arcvector<Car> cars;
    arcvector<HelperPose> helperPoses;
    arcvector<JointMotor> jointMotors;  // one per world joint, at the joint's index
    uint32_t levelId = 0;
    APHYSSCENE* world = nullptr;  // the world the scene scripts build into
    uint32_t checkpointCount = 0;  // checkpoints that must be passed
    arcvector<Checkpoint> checkpoints;
    uint32_t roadBuilderWord = 0;  // owned by the road builder; cleared by reset
    arcvector<CameraTrackPoint> cameraTrack;
    uint32_t roadsChanged = 0;
    int32_t playerCount = 0;
    PlayerSlot playerSlots[kPlayerSlotCount];
    int32_t gameState = 0;  // 0 while the game runs
    int32_t gameStateTick = 0;
    int32_t idleSway = 0;  // walking figures' idle sway: 0 off (nothing sets it), 2 doubles a target

    GamePlay();
    ~GamePlay();
    GamePlay(const GamePlay&) = delete;
    GamePlay& operator=(const GamePlay&) = delete;

    // Empties the poses (their scripts released), the cars, the motors and
    // the per-run state.
    void reset();
    // Moves joint i towards the values (0..1 over its range) and keeps them
    // in motor i.
    void driveJoint(APHYSSCENE& world, uint32_t jointIndex, float valueA, float valueB);
    // Motors' run-time state for the game-state snapshots; read returns false
    // (and changes nothing) when the data does not match the motor list.
    void writeMotorStates(Buffer& out) const;
    bool readMotorStates(Buffer& in);
};

extern GamePlay g_gamePlay;
extern int32_t g_currentPlayerSlot;  // the slot whose view is shown
extern int32_t g_localPlayerSlot;
