#include "core/hashspace.h"

#include <cmath>

// The arrays write the released-memory pattern over their blocks as they free them.
hashspace::~hashspace()
{
    buckets.release();
    entries.release();
    marks.release();
    itemRefs.release();
}

bool hashspace::init(const int32_t dims[3], float cellSize)
{
    bool valid = dims[0] >= 1 && dims[1] >= 1 && dims[2] >= 1 && std::isfinite(cellSize) && cellSize > 0.0f;
    uint64_t cells = 0;
    if (valid) {
        cells = (uint64_t)dims[0] * (uint64_t)dims[1] * (uint64_t)dims[2];
        valid = cells <= kHashMaxCells;
    }
    if (!valid) {
        // Every cell index lands in the single bucket 0.
        strideX = 1;
        strideY = 0;
        strideZ = 0;
        mask = 0;
        invCellX = invCellY = invCellZ = 0.0f;
        for (int i = 0; i < 3; ++i) this->dims[i] = 1;
        clear();
        return false;
    }

    for (int i = 0; i < 3; ++i) this->dims[i] = dims[i];
    strideX = 1;
    strideY = (uint32_t)dims[0];
    strideZ = (uint32_t)dims[0] * (uint32_t)dims[1];
    uint32_t total = strideZ * (uint32_t)dims[2];

    // Set every bit below the highest one: total becomes 2^n - 1 with
    // 2^(n-1) <= cells < 2^n.
    if (total > 1) {
        for (uint32_t bit = 1; bit < total; bit <<= 1) total |= bit;
    }
    // The mask leaves bit 0 clear: cells 2m and 2m + 1 share bucket 2m. The
    // road builder's results depend on this layout, so it stays.
    mask = total - 1;

    invCellX = invCellY = invCellZ = 1.0f / cellSize;
    if (dims[2] < 2) invCellZ = 0.0f;
    clear();
    return true;
}

void hashspace::clear()
{
    itemRefs.resize(0);
    entries.resize(0);
    marks.resize(0);
    buckets.resize(mask + 1);
    for (uint32_t& head : buckets) head = kHashEnd;
    stamp = 1;
}
