// Where the world step's time goes: the wall-clock time of each phase of the
// step on the calling thread, summed over the steps run while switched on.
// Benches and tools read it to find the serial phases; the simulation never
// does, and with it off a step only tests the flag.
#pragma once

#include <cstdint>

enum StepPhase : int {
    kPhaseObjects,       // integration and broad-phase boxes
    kPhaseFigures,       // the figures' pre-step and controllers (threaded, beside the broad-phase sort)
    kPhaseCollideStart,  // contexts cleared; unthreaded, the broad-phase sort unless done beside the figures
    kPhaseCollidePairs,  // object pairs (unthreaded, counted with the static tests)
    kPhaseStatic,        // static cells found missing and made, moving objects against static geometry
                         // (threaded, beside the broad-phase sort unless done beside the figures)
    kPhaseMerge,         // sleepers woken by hits, contexts merged into the world
    kPhaseIslands,       // links, islands and their order
    kPhaseSolve,         // the island solver
    kPhaseAfterSolve,    // static impacts, pieces of breaks
    kPhaseFinish,        // pushing forces, contact feedback, velocity guard
    kPhaseCount
};

struct StepPhaseTimes {
    bool on = false;
    uint64_t steps = 0;
    int64_t nanos[kPhaseCount] = {};
    // Processor time of the objects' step summed over every thread that ran
    // it: on a loaded machine the wall time above also counts the waits for
    // a processor, this only the work (memory stalls included).
    int64_t objectWorkNanos = 0;
};

// This thread's processor time in nanoseconds.
int64_t threadCpuNanos();

extern StepPhaseTimes g_stepPhaseTimes;

const char* stepPhaseName(int phase);
void clearStepPhaseTimes();

// Adds the time since the last mark to `phase` and moves the mark on.
struct StepPhaseClock {
    StepPhaseClock();
    void mark(StepPhase phase);
    int64_t last;
};
