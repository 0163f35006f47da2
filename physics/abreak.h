// Breaking: objects that give way under contact impulses, and the editor's
// cut of an object by a convex mesh. The solver calls breakIsland once per
// island in the middle of its iterations (asolver.h); the pieces are new
// whole objects in the solver context's newObjects, which the balancing phase
// adds to the world ordered by position. The operations themselves are
// members of APHYSOBJ (fracture, splitMeshes, buildMeshAdjacency,
// subtractMesh).
#pragma once

#include "core/vecmath.h"

#include <cstdint>

// Receives the fracture sounds at their world position; the sound-effect
// table plugs it (taking lock 7 inside lock 2). Null: silent.
extern void (*g_playSoundEffectAt)(int32_t effect, const vec3& at, float volume, float pitch);

// An object breaks when 0.3 x its impact measure passes its threshold.
constexpr float kBreakShare = 0.3f;
// Objects at or below this mass never break.
constexpr float kBreakMinimumMass = 0.005f;
// Fracture seeds are read from the object's data (levels, scripts): more
// than this many would cost the square of their number in clips for nothing
// that can be seen, so the count is bounded.
constexpr int32_t kMaxFractureSeeds = 64;
// Seed groups of a split: a fixed array, of which the first six are used.
constexpr uint32_t kSplitSeedSlots = 15;
constexpr uint32_t kSplitSeeds = 6;
