// Puts the figure controller's switches back as they were when a test that
// flips them ends, also when an assertion ends it early: a switch left
// flipped would change every later test in the same process.
#pragma once

#include "vehicles/figuredeviations.h"

struct DeviationsKept {
    FigureDeviations saved = g_figureDeviations;
    ~DeviationsKept() { g_figureDeviations = saved; }
};
