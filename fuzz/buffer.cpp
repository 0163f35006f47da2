// Arbitrary bytes through the buffer's readers of outside data: the level-file
// path (decipher with the levels' pass phrase, drop the 16 pad bytes,
// decompress), decompression of a
// plain block as the network hands it over, and the typed readers driven by
// an operation stream taken from the input itself.
//
// The first input byte picks the path; the rest is the data.
#include "core/buffer.h"
#include "scenes/levelfile.h"  // the pass phrase of level files

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition) std::abort();
}

// Checks decompress's contract on one buffer (with the caller's bound) and,
// on success, that the result survives a second round through both
// compressors.
void decompressAndCheck(Buffer& b, uint32_t maxOutput)
{
    std::vector<uint8_t> before(b.bytes.first, b.bytes.first + b.size());
    uint32_t claimed = b.size() >= 8 ? b.bytes.first[4] | (b.bytes.first[5] << 8) | (b.bytes.first[6] << 16) |
                                           ((uint32_t)b.bytes.first[7] << 24)
                                     : 0;
    b.readPos = 3;
    int32_t result = b.decompress(maxOutput);
    require(b.readPos == 0);
    if (result != DECOMPRESS_OK) {
        require(result == DECOMPRESS_SIZE_MISMATCH || result == DECOMPRESS_NO_METHOD || result == DECOMPRESS_BAD_DATA);
        require(b.size() == before.size());
        require(before.empty() || std::memcmp(b.bytes.first, before.data(), before.size()) == 0);
        return;
    }
    require(b.size() == claimed && claimed <= kMaxDecompressedSize && claimed <= maxOutput);

    std::vector<uint8_t> plain(b.bytes.first, b.bytes.first + b.size());
    Buffer again;
    again.assign(plain.data(), (uint32_t)plain.size());
    again.compressLzo();
    require(again.decompress() == DECOMPRESS_OK);
    require(again.size() == plain.size() && (plain.empty() || !std::memcmp(again.bytes.first, plain.data(), plain.size())));
    again.compressLzham();
    require(again.decompress() == DECOMPRESS_OK);
    require(again.size() == plain.size() && (plain.empty() || !std::memcmp(again.bytes.first, plain.data(), plain.size())));
}

// Runs the readers over b, steered by the operation stream ops; every reader
// must either take its bytes or return its fixed value with readPos where it
// was.
void readersAndCheck(Buffer& b, Buffer& ops)
{
    static AesKey encipherKey, decipherKey;
    if (!encipherKey.ready()) {
        uint8_t raw[16] = {};
        encipherKey.setEncryptKey(raw);
        decipherKey.setDecryptKey(raw);
    }
    for (int step = 0; step < 256 && ops.readPos < ops.size(); ++step) {
        uint8_t op = ops.readU8();
        uint32_t pos = b.readPos;
        uint64_t remaining = pos < b.size() ? b.size() - pos : 0;
        switch (op % 16) {
        case 0: {
            uint8_t v = b.readU8();
            require(remaining >= 1 ? b.readPos == pos + 1 : (v == 255 && b.readPos == pos));
            break;
        }
        case 1: {
            uint32_t v = b.readU16();
            require(remaining >= 2 ? (b.readPos == pos + 2 && v <= 0xFFFF) : (v == 0xFFFFFFFFu && b.readPos == pos));
            break;
        }
        case 2: {
            uint32_t v = b.readU32();
            require(remaining >= 4 ? b.readPos == pos + 4 : (v == 0xFFFFFFFFu && b.readPos == pos));
            break;
        }
        case 3: {
            uint64_t v = b.readU64();
            require(remaining >= 8 ? b.readPos == pos + 8 : (v == ~0ull && b.readPos == pos));
            break;
        }
        case 4: {
            float v = b.readF32();
            require(remaining >= 4 ? b.readPos == pos + 4 : (v == 0.0f && b.readPos == pos));
            break;
        }
        case 5: {
            b.readVec3();
            // Each missing float leaves readPos: the whole floats before the cut are read.
            require(b.readPos == pos + 4 * (uint32_t)std::min<uint64_t>(remaining / 4, 3));
            break;
        }
        case 6: {
            b.readTransform();
            require(b.readPos == pos + 4 * (uint32_t)std::min<uint64_t>(remaining / 4, 12));
            break;
        }
        case 7: {
            uint8_t sink[300];
            uint32_t n = ops.readU16();
            if (n == 0xFFFFFFFFu) n = 0;
            n %= sizeof sink + 1;
            uint32_t got = b.readBytes(sink, n);
            require(got == (n < remaining ? n : remaining) && b.readPos == pos + got);
            break;
        }
        case 8: {
            Digest d;
            b.readDigest(d);
            require(b.readPos == pos + (remaining < 32 ? remaining : 32));
            break;
        }
        case 9:  // a read position from the stream, possibly far past the end
            b.readPos = ops.readU32();
            break;
        case 10: {
            uint32_t size = b.size();
            int32_t n = (int32_t)ops.readU32();
            b.eraseFront(n);
            if (n <= 0)
                require(b.size() == size && b.readPos == pos);
            else if ((uint32_t)n > size)
                require(b.size() == 0 && b.readPos == 0);
            else
                require(b.size() == size - (uint32_t)n && b.readPos == pos);
            break;
        }
        case 11: {
            uint32_t size = b.size();
            uint32_t start = ops.readU16();
            int32_t max = (int32_t)(int8_t)ops.readU8();
            if (size > (1u << 20)) break;  // appending to itself doubles at most
            b.appendRange(b, start, max);
            require(b.size() >= size && b.size() <= 2 * size);
            break;
        }
        case 12: {
            int32_t offset = (int32_t)ops.readU32(), count = (int32_t)ops.readU32();
            uint32_t size = b.size();
            int32_t r = b.encipherBlocks(offset, count, encipherKey);
            if (r == 0 && count > 0) require(b.decipherBlocks(offset, count, decipherKey) == 0);
            require(b.size() == size);
            break;
        }
        case 13:
            if (b.readPos < b.size()) require(*b.readPointer() == b.bytes.first[b.readPos]);
            break;
        case 14: {
            Digest d;
            b.digest(d, ops.readU16() & 0xFFFF);
            break;
        }
        case 15:
            b.nullTerminate();
            require(b.size() > 0 && b.bytes.first[b.size() - 1] == 0);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 24)) return 0;
    uint8_t path = data[0];
    Buffer b;
    b.assign(data + 1, (uint32_t)(size - 1));
    switch (path % 3) {
    case 0:  // a level-file image, deciphered as levels are
        b.decipher(kLevelPassPhrase);
        if (b.size() >= 16) b.resize(b.size() - 16);
        decompressAndCheck(b, kMaxLevelContainerSize);
        break;
    case 1:  // a compressed block as received
        decompressAndCheck(b, kMaxDecompressedSize);
        break;
    case 2: {
        Buffer ops;
        ops.assign(data + 1, (uint32_t)(size - 1));
        readersAndCheck(b, ops);
        break;
    }
    }
    return 0;
}
