// A small SHA-256 whose state is a plain record. Unlike a library digest, the
// state stays usable after sha256Final: the chaining value then holds the
// digest just produced, the length count the bytes fed so far, and further
// sha256Update calls go on from there. The game server's login proof is built
// that way (a digest stretched by feeding more data into the finished state);
// everything else uses Buffer::digest.
#pragma once

#include <cstdint>

struct Sha256State {
    uint32_t h[8];        // chaining value
    uint64_t byteCount;   // bytes fed since sha256Init
    uint8_t block[64];    // the partial block
    uint32_t blockUsed;   // bytes in block, 0..63
};

void sha256Init(Sha256State& state);
void sha256Update(Sha256State& state, const void* data, uint64_t length);
// Pads, compresses and writes the chaining value big-endian into out. The
// chaining value stays the digest and byteCount is not advanced by the
// padding, so the state can be fed on.
void sha256Final(Sha256State& state, uint8_t out[32]);
