// The ground's geometry. `terragen` builds the fixed grid the terrain pass
// draws (the heights come from the terrain texture in the vertex shader):
// 4096 x 4096 grid units of right triangles, fine at the centre and coarser
// outward, crack-free because both triangles on a split edge share its
// midpoint. `buildFlatSurface` builds the sea: a quadtree of flat squares at
// height 0 over the marked samples and the world around the map.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

struct TerrainMesh {
    arcvector<vec3> verts;
    arcvector<uint32_t> indices;  // triangle list
};

struct TerrainGridPoint {
    int32_t x, y;        // grid units
    uint32_t firstEdge;  // into edges; 0xFFFFFFFF none
};

struct TerrainGridEdge {
    uint32_t otherEnd;  // the larger point index of the edge
    uint32_t midpoint;
    uint32_t next;  // next edge of the same smaller point; 0xFFFFFFFF none
};

struct TerrainMeshBuilder {
    uint32_t detailDivisor = 64;
    uint32_t leafSize = 8;
    uint32_t gridSize = 4096;
    arcvector<TerrainGridPoint> points;
    arcvector<TerrainGridEdge> edges;
    arcvector<uint32_t> triangles;

    void reset();
    // Appends the points (centred on the origin, grid y along world z) and
    // the triangles to the mesh.
    void emit(TerrainMesh& out) const;
};

// Squared distance of two grid points in 32-bit integers.
int32_t edgeLenSqr(const TerrainMeshBuilder& b, uint32_t i, uint32_t j);
// Splits the right triangle with its right angle at a (b-c the hypotenuse).
void subdivideTriangle(TerrainMeshBuilder& builder, uint32_t a, uint32_t b, uint32_t c);
// Appends the grid mesh to `out`.
void terragen(TerrainMesh& out);

// Sea squares: six vertices per square, world units (one sample is two).
void buildFlatSurface(arcvector<vec3>& out, int32_t width, int32_t height, const uint32_t* samples);
