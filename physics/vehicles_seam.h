// Seam for the vehicles and walking figures.
//
// `Brain` is the controller of one humanoid figure; the world keeps up to 96 of
// them in its `brains` array and runs them every step. The figure controller
// itself arrives with the vehicles and figures code, which replaces this
// record; until then a brain carries its bodies and the velocity-row records
// the island solver reads, with the copy and release behaviour the world's
// fixed array needs, and its per-step operations do nothing.
//
// The car lookup gives the hand-off to the renderer the light state of the
// vehicle that owns an object: the vehicles library plugs a lookup into the
// game's car list (`g_gamePlay.cars`) at start-up, so that the physics does
// not link the vehicles; without it every light stays off.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

struct APHYSOBJ;
struct APHYSSCENE;
struct Buffer;

// A velocity row of a figure, read by the island solver.
struct BrainVelocityRow {
    APHYSOBJ* p = nullptr;
    APHYSOBJ* q = nullptr;
    APHYSOBJ* r = nullptr;
    float targetSpin1 = 0.0f;
    float targetSpin2 = 0.0f;
    vec3 axis;
    vec3 targetVelocity;
    vec3 point;
    mat3 gain;
    vec3* accumulator = nullptr;
    uint8_t pointRowOn = 0;
};

struct Brain {
    arcvector<APHYSOBJ*> objects;  // the figure's bodies; the first decides its island
    arcvector<BrainVelocityRow> velocityRows;

    Brain() = default;
    Brain(const Brain& other) { assign(other); }
    Brain& operator=(const Brain& other)
    {
        assign(other);
        return *this;
    }
    ~Brain() = default;  // the arrays release themselves
    void assign(const Brain& other)
    {
        if (&other == this) return;
        objects.assign(other.objects);
        velocityRows.assign(other.velocityRows);
    }

    // Seam: the per-tick pre-update of the figure (filled by the figure controller).
    void preStep(APHYSSCENE& world);
    // Seam: one tick of the figure's controller (filled by the figure controller).
    void step(APHYSSCENE& world);
    // The figure's raw state record in world snapshots.
    void writeState(Buffer& out) const;
    void readState(Buffer& in);
    // Island of the figure's first body, -1 without bodies.
    int32_t islandIndex() const;
};

// Light state of one vehicle.
struct CarLightState {
    uint32_t lights = 0;     // non-zero: head and tail lights on
    float brake = 0.0f;      // the brake light is on above 0.1
    uint32_t reversing = 0;  // non-zero: reversing light on
};

// Seam for the game's car list: fills out for car index cari and returns true,
// or returns false when there is no such car. Null: no cars.
extern bool (*g_carLightLookup)(uint32_t cari, CarLightState& out);
