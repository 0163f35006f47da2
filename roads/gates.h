// Gates between linked poses: a pair of type-3 poses joined by a next link
// gets a post at each end, a line over the road and static surfaces between
// the posts and, when the level is prepared for play, a thin crossing wall
// that reports what passes it and a lamp above each post.
#pragma once

#include <cstdint>

struct GamePlay;
struct APHYSSCENE;

// A polygon cut by the gate's plane in more points than this gives no line.
constexpr uint32_t kGateMaxCrossings = 16;

// play 1: meshes into the world's static mesh list, with walls and lamps;
// play 0 (editor): every mesh into one new object, no walls, no lamps.
// Appends one Checkpoint per pair and counts the pairs whose first pose has
// pair flag 0. A pair whose second pose is not in the list is skipped; lamps
// that would pass the world's object capacity are left out (the record keeps
// 0xFFFFFFFF).
void buildLinkedPoseGeometry(GamePlay& game, APHYSSCENE& world, uint8_t play);
