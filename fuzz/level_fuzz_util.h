// What the level fuzz targets share: a failed check ends the run (the fuzzer
// reports it), the material table is numbered once, and a prepared level is
// played the way the program plays it.
#pragma once

#include "app/simulation.h"
#include "physics/aphys.h"
#include "vehicles/gameplay.h"

#include <cmath>
#include <cstdlib>

inline void require(bool condition)
{
    if (!condition) std::abort();
}

// Ticks a level is played after preparing: what goes wrong only in play (a body
// the integrator cannot take, a car, a gate, a script's objects moving) shows
// within the first ticks.
constexpr int kFuzzPlayTicks = 200;

// Starts play on the prepared level as the program does after a load, then
// runs the play step (the game step, the camera, the physics step, the rules)
// for the given ticks or until the rules end the run. The world stays within
// its capacities and every body keeps a finite place.
inline void playPreparedLevel(int ticks)
{
    restartSimulation(0);
    for (int tick = 0; tick < ticks && !g_gamePlay.endRequested; ++tick) {
        mainScene->gamePlay = &g_gamePlay;
        g_gamePlay.step(0);
        g_gamePlay.updateCamera();
        mainScene->step();
        g_gamePlay.postStep(0);
    }
    require(mainScene->objs.size() <= OBJPERSCENE);
    require(mainScene->brains.size() <= MaxBrains);
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.state != APHYSOBJ::Empty) require(std::isfinite(o.trans.pos.x) && std::isfinite(o.trans.pos.y) && std::isfinite(o.trans.pos.z));
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    numberMaterials();
    return 0;
}
