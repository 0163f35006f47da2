// Seam for the vehicles and walking figures.
//
// `Brain` (physics/brain.h) is the controller record of one humanoid figure;
// the world keeps up to 96 of them inline and runs them every step through
// the hook the physics declares.
//
// The car lookup gives the hand-off to the renderer the light state of the
// vehicle that owns an object: the vehicles library plugs a lookup into the
// game's car list (`g_gamePlay.cars`) at start-up, so that the physics does
// not link the vehicles; without it every light stays off.
#pragma once

#include "core/vecmath.h"
#include "physics/brain.h"

#include <cstdint>

struct APHYSOBJ;
struct APHYSSCENE;
struct Buffer;

// Light state of one vehicle.
struct CarLightState {
    uint32_t lights = 0;     // non-zero: head and tail lights on
    float brake = 0.0f;      // the brake light is on above 0.1
    uint32_t reversing = 0;  // non-zero: reversing light on
};

// Seam for the game's car list: fills out for car index cari and returns true,
// or returns false when there is no such car. Null: no cars.
extern bool (*g_carLightLookup)(uint32_t cari, CarLightState& out);
