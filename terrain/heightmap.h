// The terrain height field `Terrain`: the sample grid of core with the random
// state and the work heights that the generators use, and the operations on
// the samples. The operations that only read and write samples take the grid,
// so that they work on the world's played terrain as on the generators' own.
#pragma once

#include "core/random.h"
#include "core/terrainpatch.h"

#include <cstdint>

struct Digest;

struct Terrain : TerrainGrid {
    Ranmar random;                // the generators' own random state
    arcvector<float> workHeights; // only the diamond-square pass uses them

    // Default random state, then clear(): 1 x 1, height 0.
    Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    void clear();
    // X x Y samples, all words 0; reseeds the random state; scales to defaults.
    void resize(uint32_t x, uint32_t y);
    // The whole record, field by field; the dirty byte is copied too.
    void copyFrom(const Terrain& other);
    // Sizes and mask set, samples emptied, work heights X*Y zeros.
    void resizeWork(uint32_t x, uint32_t y);
    void takeWorkHeights(float factor);
    void generateDla();
    void diamondSquare(float roughness, float amplitude);
};

void fill(TerrainGrid& terrain, uint32_t value);
// Mode 0: 2x2 maximum (three samples), mode 1: 2x2 mean; other modes nothing.
void filter2x2(TerrainGrid& terrain, int32_t mode);
// Mean of the r x r block below and right of each sample; nothing unless
// 1 <= r < min(X, Y).
void boxBlur(TerrainGrid& terrain, int32_t r);
void addNoise(TerrainGrid& terrain, float amount);
// SHA-256 of the sample words as stored.
void digest(const TerrainGrid& terrain, Digest& out);
void markSea(TerrainGrid& terrain);
void limitSlope(TerrainGrid& terrain, float tangent, float falloff);
