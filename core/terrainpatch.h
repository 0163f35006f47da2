// The terrain cells near a shape that the contact code keeps, and the height
// samples those cells index: the grid the physics collides with and the world
// holds. The generators, filters and slope limiter that make and shape the
// samples belong to the terrain library, whose `Terrain` builds on this grid.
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
    // the separating direction it found. New records take this part from the
    // list's fill record.
    struct TriangleState {
        float countdown = 0.0f;
        float direction[3] = {0.0f, 0.0f, 0.0f};
    } triangle[2];
};
static_assert(sizeof(TerrainCell) == 48, "terrain cell records are 48 bytes");

struct TerrainPatch {
    // The stored cell rectangle, inclusive; (0, 0, -1, -1) = none yet. The
    // lower bounds are stored clamped at 0.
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

    // Brings the cell list to the rectangle (nx0, ny0)..(nx1, ny1), inclusive.
    // The same rectangle twice in a row changes nothing. Records outside the
    // previously stored rectangle are dropped (the last record takes each
    // one's place), the cells of the new rectangle that are missing are added,
    // and the list is sorted by row, then column. Cells of the previous
    // rectangle stay in the list until the next update drops them.
    void update(int32_t nx0, int32_t ny0, int32_t nx1, int32_t ny1);

    // Appends the record of cell (x, y): the list's fill record with the
    // position set and both top heights not computed yet (1e35).
    void addCell(uint32_t x, uint32_t y);
};

// Sorts cell records ascending by row, then by column (the engine's quicksort;
// equal cells may end in any order).
void sortCells(TerrainCell* begin, TerrainCell* end);

// Constructs the record that ends every mesh and ellipsoid.
void initShapeExtras(TerrainPatch& patch);

// Sample word: low 16 bits the raw height (32768 = sea level, 1/32 m per unit
// with the default scales), high 16 bits flags. Flag bit 0x100 (word bit
// kTerrainSeaBit) marks sea; the flags' low byte is the surface class.
constexpr uint32_t kTerrainZeroLevel = 32768u;
constexpr uint32_t kTerrainSeaBit = 0x1000000u;
constexpr uint32_t kTerrainSeaFlags = 0x103u;

// The height samples: X * Y words, row by row, with the scales that place them
// in the world. The physics world holds one (the played terrain).
struct TerrainGrid {
    uint32_t sizeX = 1;         // samples per row
    uint32_t sizeY = 1;         // rows
    uint32_t indexMask = 0;     // X*Y - 1; computed neighbour indices are ANDed with it
    float verticalScale = 2000.0f; // raw height units per sample spacing (64 after a resize)
    float spacing = 2.0f;       // metres between neighbouring samples
    arcvector<uint32_t> samples;
    uint8_t dirty = 1;          // heights changed since the ray query's cache was cleared
    // 2 after a rebuild from the recipe, 1 after roads and modifiers, 0 after
    // the final slope limiting at play start.
    uint32_t slopeState = 0;

    // The cleared grid: 1 x 1, sample word 0, vertical scale 2000.
    TerrainGrid();
    TerrainGrid(const TerrainGrid&) = delete;
    TerrainGrid& operator=(const TerrainGrid&) = delete;

    // Back to the cleared grid (dirty byte set).
    void clearGrid();
    // X x Y samples, all words 0; spacing 2 and vertical scale 64.
    void resizeGrid(uint32_t x, uint32_t y);
    // The world copy: sizes, mask, scales, samples and the dirty byte.
    void copyGridFrom(const TerrainGrid& other);

    // Writes triangle 0 or 1 of the cell as three world-space vertices
    // (x * spacing, (h - 32768) * factor, y * spacing) and raises the cell's
    // top height of that triangle to the highest of them. Corners past the last
    // column or row repeat the edge heights.
    static void cellTriangle(TerrainCell& cell, vec3 out[3], int32_t triangle, float spacing, float factor,
                             const TerrainGrid& terrain);

    uint32_t height(uint32_t index) const { return samples[index & indexMask] & 0xFFFFu; }
    void setHeight(uint32_t index, uint32_t h)
    {
        uint32_t& w = samples[index & indexMask];
        w = (w & 0xFFFF0000u) | (h & 0xFFFFu);
    }
};
