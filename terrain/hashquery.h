// Box operations on the hash grid and the exact triangle tests behind them:
// the road builder asks the grid for the triangles near a new one and tests
// the candidates edge against triangle; the terrain ray query uses the segment
// test as well.
#pragma once

#include "core/amesh.h"
#include "core/hashspace.h"
#include "core/vecmath.h"

#include <cstdint>

// Modes of hashspaceBox.
constexpr uint32_t HASH_INSERT = 1;
constexpr uint32_t HASH_QUERY = 2;
constexpr uint32_t HASH_INSERT_QUERY = 3;

// Over the integer cells min..max (inclusive, x fastest, then y, then z):
// insert: registers a new item with the id in every cell; returns its index.
// query: the ids of the items registered in those cells, each once, go to
//   grid.marks; returns their number.
// insert and query: the query without the new item's id, the item registered
//   cell by cell as the walk goes; returns the number reported.
// Any other mode returns 0xFFFFFFFF.
uint32_t hashspaceBox(hashspace& grid, const int32_t minCell[3], const int32_t maxCell[3], uint32_t id, uint32_t mode);

// hashspaceBox over the triangle's bounding box in cells (each bound times the
// inverse cell size, truncated towards zero).
uint32_t hashspaceTriangle(hashspace& grid, const vec3& a, const vec3& b, const vec3& c, uint32_t id, uint32_t mode);

// The fraction of the segment a..b at which it crosses the triangle, 0 when it
// does not. Touching at a corner, ending on a corner and lying in the
// triangle's plane all count as no crossing.
float segmentTriangleHit(const vec3* p0, const vec3* p1, const vec3* p2, const vec3& a, const vec3& b);

// Whether the triangle a, b, c passes through a triangle of the mesh found in
// the grid (ids are offsets of triangles in mesh.polys, corners in wverts).
// Triangles that only share corners or edges with it do not count.
bool triangleHitsMesh(hashspace& grid, const AMESH& mesh, const vec3& a, const vec3& b, const vec3& c);
