// The byte buffer through which every file, snapshot, replay, level and network
// message is built and parsed: growable bytes with a read position, typed
// little-endian writers and readers, whole-file load and save, SHA-256 digests,
// compression behind an 8-byte header and AES-128 encipherment in place.
//
// Readers never fail: when too few bytes remain they return a fixed value
// (-1, 255 or 0.0) and leave the read position where it was, so a parser of
// outside data sees "missing" values instead of reading past the end.
#pragma once

#include "core/arcvector.h"
#include "core/vecmath.h"

#include <cstdint>
#include <cstring>

#include <openssl/types.h>

// A SHA-256 digest.
struct Digest {
    uint8_t bytes[32];
};

inline bool operator==(const Digest& a, const Digest& b) { return std::memcmp(a.bytes, b.bytes, 32) == 0; }

// An AES-128 key prepared for one direction (the OpenSSL EVP cipher context
// behind it is owned). ECB without padding: every 16-byte block on its own,
// which gives the same bits as the old AES_set_*_key / AES_encrypt pair.
struct AesKey {
    EVP_CIPHER_CTX* ctx = nullptr;
    bool encrypting = false;

    AesKey() = default;
    ~AesKey();
    AesKey(const AesKey&) = delete;
    AesKey& operator=(const AesKey&) = delete;

    // key: 16 bytes (128 bits).
    void setEncryptKey(const uint8_t* key);
    void setDecryptKey(const uint8_t* key);
    bool ready() const { return ctx != nullptr; }
    // Back to no key (a new connection starts without one).
    void clear();
};

// The first header word is the uncompressed size XOR the method's magic; the
// second is the size itself. The lzham method keeps its magic, header and
// calls, but its stream is coded with Zstandard (level 4, 32 KiB window):
// streams made by the lzham library itself cannot be read.
constexpr uint32_t COMPRESS_MAGIC_LZHAM = 0x1caf1308u;
constexpr uint32_t COMPRESS_MAGIC_LZO = 0x61edb833u;
constexpr uint32_t kCompressHeaderSize = 8;

// Largest uncompressed size decompress accepts. Headers come from files and the
// network, so the size they name is never trusted beyond this: no level,
// snapshot or message of the engine comes near it.
constexpr uint32_t kMaxDecompressedSize = 256u * 1024u * 1024u;

// Results of Buffer::decompress.
constexpr int32_t DECOMPRESS_OK = 0;
constexpr int32_t DECOMPRESS_SIZE_MISMATCH = -1;  // the lzham-method stream did not give the header's size
constexpr int32_t DECOMPRESS_NO_METHOD = -2;      // no complete header naming a method
constexpr int32_t DECOMPRESS_BAD_DATA = -3;       // no stream after the header, a broken LZO stream,
                                                  // a size beyond kMaxDecompressedSize or the
                                                  // caller's bound, or a size
                                                  // the stream is too short to produce

struct Buffer {
    arcvector<uint8_t> bytes;
    uint32_t readPos = 0;

    Buffer() = default;

    uint32_t size() const { return bytes.size(); }

    // Contents.
    void resize(uint32_t n);
    void assign(const void* data, uint32_t n);
    // Drops the first n bytes. More than the size empties the buffer and resets
    // readPos; a negative count drops nothing.
    void eraseFront(int32_t n);
    void nullTerminate();
    bool operator!=(const Buffer& other) const;
    bool operator==(const Buffer& other) const { return !(*this != other); }
    uint8_t& operator[](uint32_t index) { return bytes[index]; }
    const uint8_t& operator[](uint32_t index) const { return bytes[index]; }
    uint8_t* readPointer();

    // Appending (readPos unchanged).
    void appendBytes(const void* data, uint32_t n);
    void writeBytes(const void* data, uint32_t n) { appendBytes(data, n); }
    void appendString(const char* text);
    // All of other's bytes, at most max of them when max >= 0.
    void appendBuffer(const Buffer& other, int32_t max = -1);
    // other's bytes from start to its end, at most max of them when max >= 0.
    void appendRange(const Buffer& other, uint32_t start, int32_t max = -1);
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeF32(float value);
    void writeVec3(const vec3& v);
    void writeTransform(const Transform& t);
    void writeDigest(const Digest& digest);
    // Overwrites a word written before; all four bytes must lie in the contents.
    void writeU32At(uint32_t offset, uint32_t value);

    // Reading at readPos; past the end: 255, 0xFFFFFFFF, all ones or 0.0, and
    // readPos stays where it was, so a shorter value may still read the bytes
    // left. A parser that must not take a cut value's bytes as values of their
    // own stops at the first failed read (or checks what is left first).
    uint8_t readU8();
    uint32_t readU16();  // zero-extended; 0xFFFFFFFF when missing
    uint32_t readU32();
    uint64_t readU64();
    float readF32();
    vec3 readVec3();
    Transform readTransform();  // twelve zeros from an empty buffer, not the identity
    // Copies min(n, remaining) bytes and returns that count.
    uint32_t readBytes(void* destination, uint32_t n);
    void readDigest(Digest& digest);

    // Files. loadFile returns the file's length, or 0 with empty contents when
    // the file cannot be opened or read whole. saveFile writes a temporary
    // file beside `path` and renames it over the old one when complete; it
    // returns false (and `error`, the errno, when asked) when the file could
    // not be written whole, and the old file is then as it was.
    uint32_t loadFile(const char* path);
    bool saveFile(const char* path, int* error = nullptr) const;

    // SHA-256 of the first n bytes (n = 0: all; n beyond the size: the empty
    // message) into out; returns &out.
    Digest* digest(Digest& out, uint32_t n = 0) const;

    // Compression of the whole contents in place behind the 8-byte header;
    // readPos becomes 0.
    uint32_t compressLzham();  // returns the stream length (header excluded)
    int32_t compressLzo();     // returns 0
    // Replaces the contents with the decompressed bytes (DECOMPRESS_OK), or
    // leaves them untouched and returns a negative DECOMPRESS_ code. readPos is
    // 0 afterwards in every case. A header that claims more than maxOutput
    // (what the caller can take: a level's largest size, a message block's)
    // is refused before anything is allocated, and the lzham-method output
    // grows only as the stream fills it.
    int32_t decompress(uint32_t maxOutput = kMaxDecompressedSize);

    // AES-128-ECB over every whole 16-byte block with the key derived from the
    // pass phrase; a partial last block stays in the clear.
    void encipher(const char* phrase);
    void decipher(const char* phrase);
    // count blocks from the byte offset with a prepared key; 1 (and nothing
    // changed) when they do not fit in the contents, else 0.
    int32_t encipherBlocks(int32_t offset, int32_t count, const AesKey& key);
    int32_t decipherBlocks(int32_t offset, int32_t count, const AesKey& key);

private:
    uint8_t* appendRoom(uint32_t count);
};
