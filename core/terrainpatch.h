// The terrain cells near a shape, kept for the terrain contacts, and the
// triangles of one height-map cell.
//
// Seam: this is the small part of the terrain that the meshes and ellipsoids
// need (the record at the end of every shape, the patch update and the cell
// triangles). The terrain module replaces it with its own `Terrain` and patch
// code; keep the record layout and the two operations' meaning when it does.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>

// One height-map cell near a shape (48 bytes).
struct TerrainCell {
    int32_t x = 0;  // cell column (its corner sample)
    int32_t y = 0;  // cell row
    // Running maximum height of triangle 0 and 1; 1e35 = not computed yet.
    float topHeight[2] = {0.0f, 0.0f};
    // Per triangle, the contact pass keeps the clearance of its last test and
    // the separating direction it found.
    struct TriangleState {
        float countdown = 0.0f;
        float direction[3] = {0.0f, 0.0f, 0.0f};
    } triangle[2];
};
static_assert(sizeof(TerrainCell) == 48, "terrain cell records are 48 bytes");

struct TerrainPatch {
    // The sample rectangle last asked for, inclusive; (0, 0, -1, -1) = none.
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = -1;
    int32_t y1 = -1;
    arcvector<TerrainCell> cells;

    TerrainPatch() = default;
    TerrainPatch(const TerrainPatch& other) { assign(other); }
    TerrainPatch& operator=(const TerrainPatch& other)
    {
        assign(other);
        return *this;
    }
    void assign(const TerrainPatch& other);

    // Brings the cell list to the rectangle (x0, y0)..(x1, y1), inclusive and
    // clamped below at 0: cells outside it are dropped (the last record takes
    // each one's place), missing cells are appended with zero contact state
    // and their top heights not computed yet (1e35). The same rectangle twice
    // in a row changes nothing.
    void update(int32_t nx0, int32_t ny0, int32_t nx1, int32_t ny1);
};

// Constructs the record that ends every mesh and ellipsoid.
void initShapeExtras(TerrainPatch& patch);

// The height field, as far as the shapes' terrain contacts read it.
struct Terrain {
    uint32_t sizeX = 0;
    uint32_t sizeY = 0;
    uint32_t indexMask = 0;
    float spacing = 1.0f;
    // Low 16 bits the height, high 16 bits flags (0x1000000 marks sea).
    arcvector<uint32_t> samples;

    // Writes triangle 0 or 1 of the cell as three world-space vertices
    // (x * spacing, (h - 32768) * factor, y * spacing) and raises the cell's
    // top height of that triangle to the highest of them. Corners past the last
    // column or row repeat the edge heights.
    static void cellTriangle(TerrainCell& cell, vec3 out[3], int32_t triangle, float spacing, float factor,
                             const Terrain& terrain);
};
