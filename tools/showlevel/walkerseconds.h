// How the show's walking figures spend its seconds, the one measure that the
// figure gym's show row and the whole-show test both count by. Sampled once
// a second of the show (every kShowTicksPerSecond world ticks).
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct APHYSSCENE;
struct Brain;

// A second in which the waist moved less than this (horizontally) is a
// second standing still; in a walk or run state and moving at least this
// far, a second of striding.
constexpr float kStrideMetresPerSecond = 0.2f;

// The own driver's stop at a target lasts 1,440 ticks: no walker stands
// still on its feet for longer (counted in whole seconds of the show).
constexpr int32_t kLongestStopTicks = 1440;

struct WalkerSeconds {
    int32_t seconds = 0;
    int32_t onFeetSeconds = 0;
    int32_t secondsToLaunch = 0;  // sampled seconds up to the launch
    int32_t strideSeconds = 0;    // of those, the seconds striding
    int32_t stillRun = 0;         // the present run of seconds standing still on its feet
    int32_t longestStill = 0;     // the longest such run
    float metres = 0.0f;          // horizontal travel of the waist, second by second
    vec3 last;

    // One sample at world tick `tick` (a multiple of kShowTicksPerSecond).
    void sample(const Brain& b, APHYSSCENE& world, int32_t tick);
    // Shares in percent of the seconds sampled (striding: of those up to the launch).
    float onFeetShare() const;
    float strideShare() const;
    // The longest stand in world ticks (its whole seconds).
    int32_t longestStillTicks() const;
};
