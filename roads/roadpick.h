// The road side of the level editor: picking the road point nearest to the
// mouse ray, the selection state, the command that moves a road point and
// the marking of the selected chain.
#pragma once

#include "core/vecmath.h"

#include <cstdint>

struct Buffer;
struct GamePlay;
struct Road;

extern int32_t ed_selectedRoad;          // start pose of the selected road, -1 none
extern int32_t ed_selectedRoadPoint;     // point within that road's chain (0 = start pose)
extern int32_t ed_previousSelectedRoad;
extern int32_t ed_previousSelectedRoadPoint;
extern vec3 ed_roadDragPosition;         // where the selected point would be placed
extern float ed_roadPickDistance;        // best candidate's distance during a pick
// Kept by the editor's object picking: the point under the cursor.
extern vec3 ed_cursorHitPoint;

// Editor command that moves a road point.
constexpr uint32_t kRoadPointMoveCommand = 48;

// The view-space direction under the cursor (the renderer's picking
// direction of the mouse position); (0, 0, 1) without a renderer.
vec3& mouseViewDir(vec3& out);

// mode: 0, 1 (dragging) or 2. The ray runs from the renderer's camera through
// the cursor.
void pickRoadPoint(GamePlay& game, uint32_t mode);
// The same along a given ray (direction of any length).
void pickRoadPointAlong(GamePlay& game, uint32_t mode, const vec3& origin, const vec3& direction);
// Appends command 48: road, point, position (or the drag position when null).
// Nothing without a selection.
void writeRoadPointMove(Buffer& out, const vec3* position);
// Sets the selection byte of every pose of the selected road's chain.
void flagSelectedRoad(GamePlay& game);
