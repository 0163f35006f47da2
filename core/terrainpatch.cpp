#include "core/terrainpatch.h"

#include <cstring>

void TerrainPatch::assign(const TerrainPatch& other)
{
    if (&other == this) return;
    x0 = other.x0;
    y0 = other.y0;
    x1 = other.x1;
    y1 = other.y1;
    cells.assign(other.cells);
}

void initShapeExtras(TerrainPatch& patch)
{
    patch.x0 = 0;
    patch.y0 = 0;
    patch.x1 = -1;
    patch.y1 = -1;
    patch.cells.clear();
    std::memset((void*)&patch.cells.fill, 0, sizeof(TerrainCell));
}

void TerrainPatch::update(int32_t nx0, int32_t ny0, int32_t nx1, int32_t ny1)
{
    if (nx0 == x0 && ny0 == y0 && nx1 == x1 && ny1 == y1) return;
    int32_t cx0 = nx0 < 0 ? 0 : nx0;
    int32_t cy0 = ny0 < 0 ? 0 : ny0;

    // Drop the cells outside the new rectangle; the last record fills each gap.
    uint32_t i = 0;
    while (i < cells.size()) {
        const TerrainCell& c = cells[i];
        bool inside = c.x >= cx0 && c.x <= nx1 && c.y >= cy0 && c.y <= ny1;
        if (inside) {
            ++i;
            continue;
        }
        uint32_t last = cells.size() - 1;
        if (i != last) cells[i] = cells[last];
        cells.resize(last);
    }

    // Append the cells of the new rectangle that the old one did not hold.
    // Every cell inside both rectangles is still in the list, so the old
    // rectangle (clamped as it was stored) tells which ones are present.
    int32_t ox0 = x0 < 0 ? 0 : x0;
    int32_t oy0 = y0 < 0 ? 0 : y0;
    for (int32_t y = cy0; y <= ny1; ++y) {
        for (int32_t x = cx0; x <= nx1; ++x) {
            bool held = x >= ox0 && x <= x1 && y >= oy0 && y <= y1;
            if (held) continue;
            TerrainCell* c = cells.pushDefault();
            std::memset((void*)c, 0, sizeof(TerrainCell));
            c->x = x;
            c->y = y;
            c->topHeight[0] = 1e35f;
            c->topHeight[1] = 1e35f;
        }
    }
    x0 = nx0;
    y0 = ny0;
    x1 = nx1;
    y1 = ny1;
}

void Terrain::cellTriangle(TerrainCell& cell, vec3 out[3], int32_t triangle, float spacing, float factor,
                           const Terrain& terrain)
{
    // Corner codes (bit 0: +1 column, bit 1: +1 row) of the two triangles; the
    // diagonal alternates with the cell's parity.
    static const uint8_t kCorners[12] = {0, 2, 3, 0, 3, 1, 0, 2, 1, 1, 2, 3};
    ORV_CHECK(triangle == 0 || triangle == 1, "terrain", triangle, 0);
    ORV_CHECK(terrain.sizeX > 0 && terrain.sizeY > 0, "terrain", terrain.sizeX, terrain.sizeY);
    float& top = cell.topHeight[triangle];
    if (!(top < 1e35f)) top = -1e35f;
    uint32_t parity = (uint32_t)(cell.x + cell.y) & 1u;
    for (int k = 0; k < 3; ++k) {
        uint32_t code = kCorners[(triangle + 2 * parity) * 3 + k];
        uint32_t dx = code & 1u;
        uint32_t dy = code / 2u;
        uint32_t sx = (uint32_t)cell.x + dx;
        uint32_t sy = (uint32_t)cell.y + dy;
        uint32_t col = sx < terrain.sizeX - 1 ? sx : terrain.sizeX - 1;
        uint32_t row = sy < terrain.sizeY - 1 ? sy : terrain.sizeY - 1;
        uint32_t index = (row * terrain.sizeX + col) & terrain.indexMask;
        float h = (float)(int32_t)(terrain.samples[index] & 0xFFFFu);
        out[k] = vec3((float)sx * spacing, (h - 32768.0f) * factor, (float)sy * spacing);
        if (out[k].y > top) top = out[k].y;
    }
}
