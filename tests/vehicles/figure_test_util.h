// Walking figures on flat static ground, ticked as the game does: the
// player slot's channels, then the world step (which runs the controllers).
#pragma once

#include "physics/aphys.h"
#include "vehicles/figure.h"
#include "vehicles/gameplay.h"
#include "vehicles_test_ground.h"

#include <cmath>
#include <memory>

struct FigureWorld {
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    GamePlay game;
    bool started = false;

    FigureWorld()
    {
        addFlatGround(*world, 60.0f);
        world->gamePlay = &game;
    }

    // A figure at (x, y, z) facing `angle` about y (0 faces +z), read from
    // player slot `slot` (or its own driver with slot -1).
    Brain* add(float x, float z, float angle = 0.0f, int slot = 0, float y = 0.0f)
    {
        Brain* b = generateHumanoid(*world, vec3(x, y, z), angle, 0xE89833u, 0xFFFFFFu, 0xFF3000u);
        if (b) b->controlSource = slot >= 0 ? 128 + slot : 0;
        return b;
    }
    // The fixed wall the own driver's tests run into: 6 m wide, 2.5 m high
    // and 1 m deep, across the way at z = 3.5 m.
    void addWall()
    {
        APHYSOBJ* w = world->addObject();
        w->trans.pos = vec3(0.0f, 1.25f, 3.5f);
        AMESH m;
        m.makeBox(vec3(3.0f, 1.25f, 0.5f), Transform());
        w->ameshes.push_back(m);
        w->makeStatic(*world);
    }
    void hold(int slot, int channel, int8_t value) { game.playerSlots[slot].live[channel] = value; }
    void release(int slot)
    {
        for (int8_t& c : game.playerSlots[slot].live) c = 0;
    }
    // Called once the figures are in: the world's set-up for play.
    void start() { world->prepare(0); }
    void run(int ticks)
    {
        if (!started) {
            start();
            started = true;
        }
        for (int i = 0; i < ticks; ++i) world->step();
    }
};

inline vec3 comOf(Brain& b)
{
    vec3 c;
    b.centreOfMass(c);
    return c;
}

// Puts a figure straight into a controller state and sub-state, both counted
// from their first tick.
inline void putInState(Brain& b, int32_t state, int32_t subState)
{
    b.state = state;
    b.subState = subState;
    b.stateTicks = b.subStateTicks = 0;
}

inline float headHeight(const Brain& b) { return b.objects[0]->trans.pos.y; }
