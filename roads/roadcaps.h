// Ordering the loose lines of a road's end cap into closed polygons: the
// lines are linked into loops, loops with reflex corners are split by
// diagonals until each piece can be fanned, and the pieces are fanned into
// triangles. All geometry is seen along the cap normal.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

constexpr uint32_t kRoadLineNone = 0xFFFFFFFFu;

struct RoadLine {
    uint32_t from = 0;  // vertex index; kRoadLineNone once collected into a loop
    uint32_t to = 0;
    uint32_t next = kRoadLineNone;  // the following line of its loop
};
static_assert(sizeof(RoadLine) == 12);

struct RoadCapLines {
    arcvector<RoadLine> lines;       // diagonals are appended here
    arcvector<uint32_t> loops;       // vertex indices of each loop, each loop ended by kRoadLineNone
    arcvector<uint32_t> triangles;   // three vertex indices per triangle
    const vec3* vertices = nullptr;  // positions the indices refer to
    vec3 normal;

    RoadCapLines() = default;
    RoadCapLines(const RoadCapLines&) = delete;
    RoadCapLines& operator=(const RoadCapLines&) = delete;
};

// Links the lines (a line from a vertex to itself, a line without a
// continuation or a line that is not the continuation of exactly one other
// fails with 1), splits concave loops, collects the loops. -1 on failure
// (nothing else done), 0 on success.
int32_t orderRoadLines(RoadCapLines& cap);
int32_t linkRoadLines(RoadCapLines& cap);
// Inserts diagonals at reflex corners; gives up after as many splits as there
// were lines, leaving the remaining corners as they are.
void splitConcaveLoops(RoadCapLines& cap);
void collectLoops(RoadCapLines& cap);
// Fans every loop of at least three vertices into triangles; shorter loops
// give none.
void fanTriangles(RoadCapLines& cap);
