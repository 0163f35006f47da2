// Level operations that both the level load and the editor use: connected
// groups of jointed objects, merging one object into another, moving an
// object with everything jointed to it, and spreading vehicle indexes over
// jointed assemblies.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

struct APHYSSCENE;
struct APHYSOBJ;

// A frame applied to a frame: `inner`'s axes through `outer`'s axes, its
// position through `outer`.
Transform applyFrame(const Transform& outer, const Transform& inner);

// Every object reachable from start through live joints (start first, depth
// first); wheels are not followed.
void collectConnectedGroup(arcvector<APHYSOBJ*>& out, APHYSOBJ* start);

// Moves B's shapes and wheels into A (B's frame into A's), sums the breaking
// thresholds and takes B out of play. Returns B. The caller guarantees
// finite frames and shapes.
APHYSOBJ* mergeObjects(APHYSSCENE& world, APHYSOBJ* a, APHYSOBJ* b);
// The same for a group: every object of `others` (in order) merged into A,
// whose shapes are placed and weighed once at the end instead of after each.
void mergeGroup(APHYSSCENE& world, APHYSOBJ* a, APHYSOBJ* const* others, uint32_t count);

// Move marks of the recursive moves: -1 not yet moved in this move.
void clearMoveMarks(APHYSSCENE& world);
// Applies the frame to the object and, through its live joints, to every
// object jointed to it, each once. Object 0 never moves. `from` is the
// object the move came from (null: a new move).
void moveWithAttachments(APHYSSCENE& world, APHYSOBJ* obj, APHYSOBJ* from, const Transform& frame);

// Every object that has a vehicle index gives it to the objects jointed to
// it (and their wheels).
void propagateCarIndexes(APHYSSCENE& world);
void propagateCarIndexes();  // on mainScene
void propagateCarIndex(APHYSSCENE& world, APHYSOBJ* obj);
