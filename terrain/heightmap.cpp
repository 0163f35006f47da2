// The height map's own operations: work heights, fill, the 2x2 filter, the box
// blur, noise, the digest and the sea marking.
#include "core/buffer.h"
#include "core/maths.h"
#include "terrain/heightmap.h"

#include <openssl/evp.h>

#include <cstring>

// ---------------------------------------------------------------- the record

Terrain::Terrain() { clear(); }

void Terrain::clear()
{
    workHeights.release();
    clearGrid();
    random.seed(314, 4532);
}

void Terrain::resize(uint32_t x, uint32_t y)
{
    random.seed(314, 4532);
    resizeGrid(x, y);
}

void Terrain::copyFrom(const Terrain& other)
{
    if (&other == this) return;
    random = other.random;
    copyGridFrom(other);
    workHeights.assign(other.workHeights);
}

void Terrain::resizeWork(uint32_t x, uint32_t y)
{
    ORV_CHECK(x >= 1 && y >= 1 && (uint64_t)x * y <= (1ull << 26), "terrain", (int)x, (int)y);
    sizeX = x;
    sizeY = y;
    indexMask = x * y - 1;
    samples.clear();
    workHeights.resize(x * y);
    for (float& w : workHeights) w = 0.0f;
}

void fill(TerrainGrid& t, uint32_t value)
{
    for (uint32_t& w : t.samples) w = value;
}

void filter2x2(TerrainGrid& t, int32_t mode)
{
    if (mode != 0 && mode != 1) return;
    if (t.sizeY < 2 || t.sizeX < 2) return;
    const uint32_t X = t.sizeX;
    // Increasing order reads the right and lower neighbours before this pass
    // reaches them, so every input is an old value.
    for (uint32_t y = 0; y + 1 < t.sizeY; ++y) {
        uint32_t* row = &t.samples[y * X];
        const uint32_t* below = &t.samples[(y + 1) * X];
        for (uint32_t x = 0; x + 1 < X; ++x) {
            uint32_t a = row[x] & 0xFFFFu;
            uint32_t b = row[x + 1] & 0xFFFFu;
            uint32_t c = below[x] & 0xFFFFu;
            uint32_t h;
            if (mode == 0) {
                h = a > b ? a : b;
                if (c > h) h = c;
            } else {
                uint32_t d = below[x + 1] & 0xFFFFu;
                h = (a + b + c + d) >> 2;
            }
            row[x] = (row[x] & 0xFFFF0000u) | h;
        }
    }
}

void boxBlur(TerrainGrid& t, int32_t r)
{
    // Widths come from recipes: a width at or past the smaller side would read
    // outside the map.
    if (r < 1 || (uint32_t)r >= t.sizeX || (uint32_t)r >= t.sizeY) return;
    const uint32_t X = t.sizeX;
    const uint32_t w = (uint32_t)r;
    const uint32_t rows = t.sizeY - w;
    const uint32_t cols = X - w;

    // Horizontal running sums over rows 0..Y-r-1.
    for (uint32_t y = 0; y < rows; ++y) {
        uint32_t* row = &t.samples[y * X];
        int32_t sum = 0;
        for (uint32_t x = 0; x < w; ++x) sum += (int32_t)(row[x] & 0xFFFFu);
        for (uint32_t x = 0; x < cols; ++x) {
            int32_t leaving = (int32_t)(row[x] & 0xFFFFu);
            row[x] = (row[x] & 0xFFFF0000u) | ((uint32_t)(sum / (int32_t)w) & 0xFFFFu);
            sum += (int32_t)(row[x + w] & 0xFFFFu) - leaving;
        }
    }

    // Vertical running sums per column; the last r rows keep their old values
    // and still feed the sums.
    arcvector<uint32_t> columnSums;
    columnSums.resize(X);
    for (uint32_t x = 0; x < cols; ++x) {
        uint32_t sum = 0;
        for (uint32_t y = 0; y < w; ++y) sum += t.samples[y * X + x] & 0xFFFFu;
        columnSums[x] = sum;
    }
    for (uint32_t y = 0; y < rows; ++y) {
        uint32_t* row = &t.samples[y * X];
        const uint32_t* entering = &t.samples[(y + w) * X];
        for (uint32_t x = 0; x < cols; ++x) {
            uint32_t leaving = row[x] & 0xFFFFu;
            int32_t mean = (int32_t)columnSums[x] / (int32_t)w;
            row[x] = (row[x] & 0xFFFF0000u) | ((uint32_t)mean & 0xFFFFu);
            columnSums[x] = columnSums[x] + (entering[x] & 0xFFFFu) - leaving;
        }
    }
}

void addNoise(TerrainGrid& t, float amount)
{
    Xorshift128 noise;
    noise.seed();
    for (uint32_t& w : t.samples) {
        float u = noise.nextFloat();
        w = (uint32_t)truncToInt32((float)w + (u * amount) * t.verticalScale);
    }
}

void Terrain::takeWorkHeights(float factor)
{
    const uint32_t n = sizeX * sizeY;
    samples.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Clamped to 16 bits: a higher value would spill into the flags.
        float v = factor * workHeights[i];
        int32_t h = v >= 65535.0f ? 65535 : (v > 0.0f ? truncToInt32(v) : 0);
        samples[i] = (uint32_t)h;
    }
    workHeights.release();
}

void digest(const TerrainGrid& t, Digest& out)
{
    unsigned int written = 0;
    int ok = EVP_Digest(t.samples.first, (size_t)t.samples.size() * sizeof(uint32_t), out.bytes, &written,
                        EVP_sha256(), nullptr);
    ORV_CHECK(ok == 1 && written == 32, "terrain", ok, (int)written);
}

void markSea(TerrainGrid& t)
{
    if (t.sizeX < 2) return;
    const uint32_t X = t.sizeX;
    for (uint32_t& w : t.samples) w &= ~kTerrainSeaBit;

    auto flagged = [&](uint32_t i) { return (t.samples[i] & kTerrainSeaBit) != 0; };
    const uint32_t offsets[4] = {0u - X, X, 0u - 1u, 1u};

    // Flood fill from sample 0 through samples below the zero level. A step to
    // the right is taken in place instead of through the stack.
    arcvector<uint32_t> stack;
    stack.push_back(0);
    while (!stack.empty()) {
        uint32_t i = *stack.getLast();
        stack.resize(stack.size() - 1);
        uint32_t k = 0;
        while (k < 4) {
            uint32_t n = (i + offsets[k]) & t.indexMask;
            if ((t.samples[n] & 0xFFFFu) < kTerrainZeroLevel && !flagged(n)) {
                t.samples[n] |= kTerrainSeaBit;
                if (k < 3) {
                    stack.push_back(n);
                } else {
                    i = i + 1;
                    k = 0;
                    continue;
                }
            }
            ++k;
        }
    }

    // Widen twice towards lower x and lower y.
    const uint32_t limit = (X - 1) * (t.sizeY - 1);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < limit; ++i) {
            if (flagged(i + 1) || flagged(i + X)) t.samples[i] |= kTerrainSeaBit;
        }
    }

    for (uint32_t& w : t.samples) {
        if (w & kTerrainSeaBit) w = (w & 0xFFFFu) | (kTerrainSeaFlags << 16);
    }
}
