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
// A gate's line stops at this many pieces (one per surface polygon it
// crosses): a gate laid along a long road would otherwise take one piece per
// road polygon.
constexpr uint32_t kGateMaxLinePieces = 512;
// All gates of one build together: at most this many triangles of posts and
// lines (a post or a line piece is a box of 12), and this many polygons
// looked at (every gate looks at every static polygon). The editor's gate
// object weighs every triangle it holds (300 samples each): lines of 1,344
// pieces took 15 s to weigh under the sanitizers. Past the triangles, a line
// stops, and the gates after get empty posts and lines (their walls and
// lamps stay); past the looks, the gates after get no line.
constexpr uint32_t kGatesMaxTriangles = 8192;
constexpr uint64_t kGatesMaxPolygonVisits = 1ull << 25;
// Poses further out than the level's coordinate bound (or not finite) make
// no gate: their posts, line and wall would not be finite bodies.
constexpr float kGateMaxCoordinate = 1e6f;

// play 1: meshes into the world's static mesh list, with walls and lamps;
// play 0 (editor): every mesh into one new object, no walls, no lamps.
// Appends one Checkpoint per pair and counts the pairs whose first pose has
// pair flag 0. A pair whose second pose is not in the list, or either of whose
// poses lies beyond kGateMaxCoordinate, is skipped; lamps
// that would pass the world's object capacity are left out (the record keeps
// 0xFFFFFFFF).
// Returns null, or the message naming the bound that cut the gates short (or,
// from the editor, saying that the gate object could not be weighed).
const char* buildLinkedPoseGeometry(GamePlay& game, APHYSSCENE& world, uint8_t play);
