// Deterministic random generators.
//
// Ranmar: the lagged-subtractive generator of Marsaglia and Zaman in a 32-bit
// integer form. The physics world, terrain records, the menu, the network
// client, the editor and the renderer each own one. Its stream must be the same
// bits everywhere: world checksums, replays and snapshots depend on it, and the
// record is copied whole into snapshots, so keep the field order and widths.
//
// Xorshift128: Marsaglia's xorshift with a 128-bit state, for the renderer and
// the sound code.
#pragma once

#include <cstdint>

struct Ranmar {
    uint32_t u[98];  // lag table; entries 1..97 are used, entry 0 never
    uint32_t c;      // carry term
    uint32_t cd;     // carry decrement
    uint32_t cm;     // carry modulus term
    int32_t i97;     // first lag index, 1..97
    int32_t j97;     // second lag index, 1..97

    // Seeds with (17985, 21338).
    Ranmar();
    // Seeds outside 0..31328 / 0..30081 are folded into range.
    void seed(uint32_t ij, int32_t kl);
    uint32_t next();
    // n / 4 words of output, little-endian. A tail of 1..3 bytes gets a single
    // 0 byte at its start (the rest keep their contents); n below 4 writes one
    // 0 byte and consumes nothing; n <= 0 writes nothing.
    void fillBytes(uint8_t* destination, int32_t n);
};

struct Xorshift128 {
    uint32_t x = 123456789, y = 362436069, z = 521288629, w = 88675123;

    void seed();
    uint32_t next();
    // next() scaled into [0, 1]; exactly 1.0 when w rounds to 2^32 as a float.
    float nextFloat();
};

// Stores 1 in *counter and returns counter.
uint32_t* initUnitCounter(uint32_t* counter);
