#include "core/terrainpatch.h"

#include "core/quicksort.h"

#include <cstring>

// ---------------------------------------------------------------- the grid

TerrainGrid::TerrainGrid() { clearGrid(); }

void TerrainGrid::clearGrid()
{
    dirty = 1;
    samples.release();
    resizeGrid(1, 1);
    verticalScale = 2000.0f;
}

void TerrainGrid::resizeGrid(uint32_t x, uint32_t y)
{
    // Sizes come from recipes, which check them; anything else is a bug.
    ORV_CHECK(x >= 1 && y >= 1 && (uint64_t)x * y <= (1ull << 26), "terrain", (int)x, (int)y);
    sizeX = x;
    sizeY = y;
    spacing = 2.0f;
    verticalScale = 64.0f;
    indexMask = x * y - 1;
    samples.resize(x * y);
    std::memset((void*)samples.first, 0, (size_t)x * y * sizeof(uint32_t));
}

void TerrainGrid::copyGridFrom(const TerrainGrid& other)
{
    if (&other == this) return;
    sizeX = other.sizeX;
    sizeY = other.sizeY;
    indexMask = other.indexMask;
    verticalScale = other.verticalScale;
    spacing = other.spacing;
    samples.assign(other.samples);
    dirty = other.dirty;
}

void TerrainGrid::cellTriangle(TerrainCell& cell, vec3 out[3], int32_t triangle, float spacing, float factor,
                           const TerrainGrid& terrain)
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

// ---------------------------------------------------------------- cell lists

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

void TerrainPatch::addCell(uint32_t x, uint32_t y)
{
    TerrainCell* c = cells.pushDefault();
    c->x = (int32_t)x;
    c->y = (int32_t)y;
    c->topHeight[0] = 1e35f;
    c->topHeight[1] = 1e35f;
}

namespace {

int compareCells(void*, const TerrainCell* a, const TerrainCell* b)
{
    if (a->y != b->y) return a->y < b->y ? -1 : 1;
    return a->x < b->x ? -1 : (a->x > b->x ? 1 : 0);
}

}  // namespace

void sortCells(TerrainCell* begin, TerrainCell* end)
{
    if (end - begin < 2) return;
    quickSort(nullptr, begin, end - 1, compareCells);
}

void TerrainPatch::update(int32_t nx0, int32_t ny0, int32_t nx1, int32_t ny1)
{
    if (nx0 == x0 && ny0 == y0 && nx1 == x1 && ny1 == y1) return;

    // Drop the records outside the previous rectangle; the last record fills
    // each gap and the same position is looked at again.
    uint32_t i = 0;
    while (i < cells.size()) {
        const TerrainCell& c = cells[i];
        bool inside = c.x >= x0 && c.x <= x1 && c.y >= y0 && c.y <= y1;
        if (inside) {
            ++i;
            continue;
        }
        uint32_t last = cells.size() - 1;
        if (i != last) cells[i] = cells[last];
        cells.resize(last);  // zeroes the vacated record
    }

    // Add the strips of the new rectangle that the stored one lacks: first the
    // new columns on the right and left (over the old rows), then the new rows
    // below and above (over the new columns). 64-bit loop bounds: the corners
    // come from float boxes and may sit at the ends of the int32 range.
    const int64_t cx0 = nx0 < 0 ? 0 : nx0;
    const int64_t cy0 = ny0 < 0 ? 0 : ny0;
    auto addColumns = [&](int64_t from, int64_t to) {
        for (int64_t x = from; x <= to; ++x)
            for (int64_t y = y0; y <= (int64_t)y1; ++y) addCell((uint32_t)x, (uint32_t)y);
    };
    auto addRows = [&](int64_t from, int64_t to) {
        for (int64_t y = from; y <= to; ++y)
            for (int64_t x = x0; x <= (int64_t)x1; ++x) addCell((uint32_t)x, (uint32_t)y);
    };
    int64_t from = (int64_t)x1 + 1 > cx0 ? (int64_t)x1 + 1 : cx0;
    addColumns(from, nx1);
    x1 = nx1;
    int64_t to = (int64_t)x0 - 1 < nx1 ? (int64_t)x0 - 1 : nx1;
    addColumns(cx0, to);
    x0 = (int32_t)cx0;
    from = (int64_t)y1 + 1 > cy0 ? (int64_t)y1 + 1 : cy0;
    addRows(from, ny1);
    y1 = ny1;
    to = (int64_t)y0 - 1 < ny1 ? (int64_t)y0 - 1 : ny1;
    addRows(cy0, to);
    y0 = (int32_t)cy0;

    sortCells(cells.begin(), cells.end());
}
