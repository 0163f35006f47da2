// A vehicle of the level: its settings block, the lists of its bodies, wheels
// and joints, the run-time state of its controls, drivetrain and autopilot,
// its follow camera, its recorded input and its route.
//
// Inside the vehicle code speeds are metres per tick and times are ticks, at
// 180 ticks per second; km/h become metres per tick through kKmhToTick.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"
#include "vehicles/carcamera.h"

#include <cstddef>
#include <cstdint>

struct APHYSOBJ;
struct APHYSSCENE;
struct Buffer;
struct GamePlay;

constexpr float kStepsPerSecond = 180.0f;  // physics steps (world ticks) per second
constexpr float kKmhToTick = 0.0015432099f;  // 1 / (3.6 x 180)

// The 160-byte settings block; the scene data stores it raw, so its layout
// is a file format.
struct CarSettings {
    float engineType = 1.0f;  // 0 diesel truck, 1 V8 petrol, 2 electric
    float enginePower = 1.0f;
    float reverseEnginePower = 0.5f;
    float maxSpeed = 0.0f;  // km/h, electric engines only
    float transmissionType = 1.0f;
    float gearRatioDiff = 1.6f;
    float firstGearRatio = 0.2f;
    float reversingGearRatio = 0.3f;
    float gearCount = 6.0f;
    float differentialVisco = 0.1f;
    float brakeDecayTime = 0.1f;
    float gasDecayTime = 0.1f;
    float turboDecayTime = 0.0f;
    float brakeSoundType = 0.0f;
    float steeringDecayTime = 0.4f;
    float reversingDelayTime = 0.33f;
    uint32_t drivableByPlayer = 1;
    uint32_t idleMode = 1;  // 0 free, 1 handbrake, 2 brake
    float cameraAngleX = 0.3f;
    float cameraAngleZ = 0.0f;
    float cameraDistance = 10.0f;
    float cameraLookPosY = -1.0f;
    float cameraLookHeight = 0.0f;
    uint32_t autopilot = 0;
    int32_t startTrigger = 0;
    float startPlayerDistance = 0.0f;
    uint32_t reserved104 = 1;
    uint32_t reserved108 = 0;
    uint32_t stopAtEndOfRoad = 1;
    float steerG = 0.7f;
    float brakeG = 0.7f;
    float speedLimit = 999.0f;  // km/h
    uint32_t reserved128 = 0;
    float roadPositionX = 0.0f;
    float crashSpeed = 0.0f;
    uint32_t prerecordInput = 0;
    uint32_t stopBehindOtherVehicle = 1;
    uint32_t tractionControl = 0;  // bit 0
    float aiCornerCutting = 14.0f;
    uint32_t reserved156 = 0;
};
static_assert(sizeof(CarSettings) == 160, "the settings block is a 160-byte file format");
static_assert(offsetof(CarSettings, drivableByPlayer) == 64 && offsetof(CarSettings, autopilot) == 92 &&
                  offsetof(CarSettings, stopAtEndOfRoad) == 112 && offsetof(CarSettings, roadPositionX) == 132 &&
                  offsetof(CarSettings, aiCornerCutting) == 152,
              "settings offsets are fixed by the scene data");

// One point of a route: position and the speed allowed there (metres per tick).
struct RoutePoint {
    vec3 position;
    float speed = 0.0f;
};
static_assert(sizeof(RoutePoint) == 16, "route points are 16 bytes");

// One tick of recorded input: channel i as an unsigned byte, 127 = 1.0.
struct InputFrame {
    uint8_t channels[32] = {};
};

constexpr int kChannelCount = 32;

// Cars a game holds: every car drives bodies of the world, and a body belongs
// to one car, so no world has more cars than objects (2048). The bound keeps
// a level from asking for a million 1.2 KB records.
constexpr uint32_t kMaxCars = 2048;

struct Car {
    uint32_t headWord = 0;
    arcvector<uint32_t> joints;     // world joints whose two bodies both belong to the car
    arcvector<APHYSOBJ*> objects;   // bodies that are not wheels
    arcvector<APHYSOBJ*> wheels;    // bodies that carry a wheel suspension
    APHYSOBJ* mainBody = nullptr;   // furthest forward: position and heading
    APHYSOBJ* heavyBody = nullptr;  // heaviest: the car's velocity
    CarSettings settings;

    // ---- run-time block: plain data, copied raw by the game-state snapshots
    float throttle = 0.0f;
    float brake = 0.0f;
    float steering = 0.0f;  // radians
    float lastHandbrake = 0.0f;
    float brakeTarget = 0.0f;
    float gearRatio = 0.0f;
    int32_t gear = 0;
    int32_t reverseTicks = 0;
    uint32_t reversing = 0;
    int32_t roadId = -2;  // first pose of the followed road; -2 choose at next use; -1 none
    int32_t routeDirection = 0;
    float routeTarget = 0.0f;
    float routeNearest = 0.0f;  // -1: not yet found
    float engineSlip = 0.0f;
    uint32_t started = 0;
    CarCamera followCamera;
    float trafficSpeedLimit = 0.0f;
    int32_t revLimitTicks = 0;
    float tractionLimit = 0.0f;
    // Derived by attachObjects; not cleared by reset, but saved with the block.
    float wheelbase = 0.0f;
    float steerRate = 0.0f;
    float gasRate = 0.0f;
    float brakeRate = 0.0f;
    float frontExtent = 0.0f;
    float rearExtent = 0.0f;
    // ---- end of the run-time block

    float controls[kChannelCount] = {};
    arcvector<RoutePoint> route;
    arcvector<vec3> cornerPoints;  // the corner-cut line of the route
    int32_t routedRoad = -1;       // the roadId and routeDirection the route was built for
    int32_t routedDirection = 0;
    arcvector<InputFrame> inputFrames;  // indexed by the world tick
    uint32_t lights = 0;  // head and tail lights on when non-zero (set by the game rules)
    int32_t idleVoiceId = -1;
    int32_t accelVoiceId = -1;
    uint32_t tailWord = 0;

    Car();
    Car(const Car& other) : Car() { *this = other; }
    Car& operator=(const Car& other);
    ~Car();

    void reset();
    void attachObjects(APHYSSCENE& world, int32_t carIndex);

    void step(APHYSSCENE& world, int32_t carIndex, GamePlay& game, bool frame);
    void steeringGeometry(APHYSSCENE& world);
    void driveMotors(APHYSSCENE& world, GamePlay& game);
    void drivetrain(APHYSSCENE& world, GamePlay& game, bool frame);
    void autopilot(APHYSSCENE& world, int32_t carIndex, GamePlay& game);
    void findRoute(APHYSSCENE& world, GamePlay& game, int32_t excludedRoad);

    // The run-time block as raw bytes (throttle to rearExtent).
    uint8_t* runStateBegin() { return reinterpret_cast<uint8_t*>(&throttle); }
    const uint8_t* runStateBegin() const { return reinterpret_cast<const uint8_t*>(&throttle); }
    size_t runStateSize() const
    {
        return (size_t)(reinterpret_cast<const uint8_t*>(&rearExtent + 1) - runStateBegin());
    }
    // The part reset zeroes (throttle to tractionLimit).
    size_t resettableRunStateSize() const
    {
        return (size_t)(reinterpret_cast<const uint8_t*>(&tractionLimit + 1) - runStateBegin());
    }
};

// Appends every car's run-time block to `out`; reads them back in the same
// order. read returns false (and changes nothing) when the data does not
// match the car list.
void writeCarRunStates(const arcvector<Car>& cars, Buffer& out);
bool readCarRunStates(arcvector<Car>& cars, Buffer& in);

// The i-th car of the list (a bad index fails the container check).
Car& carAt(arcvector<Car>& cars, uint32_t i);
