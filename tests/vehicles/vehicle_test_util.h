// Worlds with ground, cars and roads built in code, ticked in the game's
// order: channels, Car::step for every car, the world step.
#pragma once

#include "physics/aphys.h"
#include "vehicles/car.h"
#include "vehicles/gameplay.h"
#include "vehicles/route.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<APHYSSCENE> newWorld() { return std::make_unique<APHYSSCENE>(); }

// A static slab whose top face is the plane y = 0, centred at (cx, 0, cz).
inline APHYSOBJ* addGround(APHYSSCENE& w, float half, float cx = 0.0f, float cz = 0.0f)
{
    APHYSOBJ* ground = w.addObject();
    ground->trans.pos = vec3(cx, -0.5f, cz);
    AMESH m;
    Transform frame;
    m.makeBox(vec3(half, 0.5f, half), frame);
    ground->ameshes.push_back(m);
    ground->makeStatic(w);
    return ground;
}

struct CarSpec {
    vec3 at;
    float heading = 0.0f;  // radians about y; 0 faces +z
    float engineType = 1.0f;
    bool frontDrive = false;
    bool driven = true;
    bool steered = true;
    // The wheel ellipsoids' tyre value (1 / the tyre elasticity of a wheel
    // record). 0 leaves their ground contacts plain: no tyre grip and no skid.
    float tyreValue = 0.0f;
};

// A car body on four wheel suspensions, wheels on the ground: the front
// wheels (ahead, +z in the body) steer 2.8 m ahead of the rear axle, the rear
// ones are driven. Adds a Car at index `carIndex` of game.cars.
inline Car& addCar(APHYSSCENE& w, GamePlay& game, const CarSpec& spec)
{
    int32_t carIndex = (int32_t)game.cars.size();
    game.cars.pushDefault();
    Car& car = game.cars[(uint32_t)carIndex];
    car.settings.engineType = spec.engineType;
    Transform frame;
    float c = std::cos(spec.heading), s = std::sin(spec.heading);
    frame.x = vec3(c, 0, -s);
    frame.z = vec3(s, 0, c);
    frame.pos = spec.at + vec3(0, 0.65f, 0);
    APHYSOBJ* body = w.addObject();
    body->trans = frame;
    AMESH m;
    m.makeBox(vec3(1, 0.25f, 2), Transform());
    m.density = 0.5f;
    body->ameshes.push_back(m);
    body->updateMass(w, 0, false, true);
    body->cari = carIndex;
    for (int i = 0; i < 4; ++i) {
        float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
        bool front = (i & 2) == 0;
        vec3 mount(sx, -0.3f, sz);
        APHYSOBJ* wheel = w.addObject();
        wheel->trans = frame;
        wheel->trans.pos = frame.apply(mount);
        AELLIPSOID e;
        e.local.x = vec3(0.35f, 0, 0);
        e.local.y = vec3(0, 0.35f, 0);
        e.local.z = vec3(0, 0, 0.35f);
        e.materiali = 15;
        e.breakTerm = spec.tyreValue;
        wheel->ellipsoids.push_back(e);
        wheel->updateMass(w, 0, false, true);
        wheel->cari = carIndex;
        AWHEELSUSPENSION* susp = w.wheelSuspensions.pushDefault();
        susp->body = body;
        susp->wheel = wheel;
        susp->mount = mount;
        susp->bottomLinkX = -0.5f * sx;
        susp->springConstant = 0.01f;
        susp->dampeningUp = susp->dampeningDown = 0.05f;
        susp->travelLimitUp = 0.2f;
        susp->travelLimitDown = -0.2f;
        susp->tyreRadius = 0.35f;
        susp->brakeForce = 0.5f;
        susp->handBrakeForce = front ? 0.0f : 1.0f;
        susp->steeringAxleDist = (front && spec.steered) ? 2.8f : 0.0f;
        susp->actuationAmount = spec.driven && (front == spec.frontDrive) ? 1.0f : 0.0f;
        susp->nextOfBody = body->suspensionList;
        body->suspensionList = susp;
        wheel->wheelLink = susp;
    }
    return car;
}

// A road: a chain of type-2 poses through the points, appended to the game's
// poses. Returns the index of its first pose.
inline uint32_t addRoad(GamePlay& game, const std::vector<vec3>& points)
{
    uint32_t first = game.helperPoses.size();
    for (size_t i = 0; i < points.size(); ++i) {
        HelperPose* p = game.helperPoses.pushDefault();
        p->position = points[i];
        p->type = HelperPose::RoadPoint;
        p->linkedFrom = i == 0 ? 0 : 1;
        p->next = i + 1 < points.size() ? (uint16_t)(first + i + 1) : kNoPose;
    }
    return first;
}

// A straight road along +z from z0, `length` metres, a pose every `spacing` metres.
inline uint32_t addStraightRoad(GamePlay& game, float x, float z0, float length, float spacing = 20.0f)
{
    std::vector<vec3> pts;
    for (float z = 0.0f; z <= length + 0.001f; z += spacing) pts.push_back(vec3(x, 0.0f, z0 + z));
    return addRoad(game, pts);
}

// Play start: gather every car and set up its follow camera.
inline void setupCars(APHYSSCENE& w, GamePlay& game)
{
    w.prepare(0);
    for (uint32_t i = 0; i < game.cars.size(); ++i) {
        Car& car = game.cars[i];
        car.attachObjects(w, (int32_t)i);
        car.followCamera.reset(car.settings.cameraAngleZ);
        car.followCamera.pitch = car.settings.cameraAngleX;
        car.followCamera.distance = car.settings.cameraDistance;
        car.followCamera.lookHeight = car.settings.cameraLookHeight;
        car.followCamera.lookOffset = car.settings.cameraLookPosY;
    }
}

// One car on a 300 m slab (ground from z = -50 to 250), brakes free when
// idle; start() gathers it once the test has added its roads.
struct OneCarScene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;
    Car* car;

    explicit OneCarScene(const CarSpec& spec = CarSpec{})
    {
        addGround(*w, 150.0f, 0.0f, 100.0f);
        car = &addCar(*w, game, spec);
        car->settings.idleMode = 0;
    }
    void start() { setupCars(*w, game); }
    AWHEELSUSPENSION& wheel(int i) { return *car->wheels[(uint32_t)i]->wheelLink; }
};

// Input written into a car's channels before its step; null: none.
using ChannelInput = void (*)(Car& car, uint32_t carIndex, int32_t tick);

// One tick in the game's order.
inline void tickGame(APHYSSCENE& w, GamePlay& game, bool frame = false, ChannelInput input = nullptr)
{
    for (uint32_t i = 0; i < game.cars.size(); ++i) {
        Car& car = game.cars[i];
        std::memset(car.controls, 0, sizeof car.controls);
        if (car.settings.idleMode == 1) car.controls[4] = 1.0f;
        if (car.settings.idleMode == 2) car.controls[4] = -1.0f;
        if (!car.settings.autopilot) car.started = 0;
        if (input) input(car, i, w.tick);
    }
    for (uint32_t i = 0; i < game.cars.size(); ++i) game.cars[i].step(w, (int32_t)i, game, frame);
    w.step();
}

// Collects the per-step debug text for one test.
struct DebugLines {
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    static void collect(const char* text) { lines().push_back(text); }
    DebugLines()
    {
        lines().clear();
        g_physicsHooks.appendDebugText = collect;
    }
    ~DebugLines() { g_physicsHooks.appendDebugText = nullptr; }
};

inline float kmh(float metresPerTick) { return metresPerTick * 648.0f; }
