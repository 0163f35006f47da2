#include "core/buffer.h"

#include "core/filereplace.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <lzo/lzo1x.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Level 4 with a 32 KiB window: the parameters of the lzham method's stream.
constexpr int kZstdLevel = 4;
constexpr int kZstdWindowLog = 15;

// LZO1X-1 needs 16384 dictionary entries of one pointer each.
constexpr size_t kLzoWorkBytes = 131072;
static_assert(LZO1X_1_MEM_COMPRESS <= kLzoWorkBytes, "LZO1X-1 work memory");

// One LZO1X input byte yields at most 255 output bytes (a zero byte in a
// length extension adds 255), so a stream can never expand by more than this.
constexpr uint64_t kLzoMaxExpansion = 256;
// A Zstandard block gives at most 128 KiB and takes at least 4 bytes (its
// 3-byte header and the one byte of a run-length block), so a stream never
// expands by more than 32768 times either, whatever its frame header says.
constexpr uint64_t kZstdMaxExpansion = 32768;

// Whether a header's claimed size can be believed before a scratch of that
// size is allocated (and cleared): a stream too short to produce it, or a size
// beyond the bound, is refused.
bool claimedSizeFits(uint32_t claimed, uint32_t streamLength, uint64_t maxExpansion, uint32_t maxOutput)
{
    return streamLength > 0 && claimed <= kMaxDecompressedSize && claimed <= maxOutput &&
           claimed <= streamLength * maxExpansion;
}

// The lzham-method output starts at this size (or the claim, when smaller)
// and doubles as the stream fills it: memory follows what the stream gives,
// not what its header claims.
constexpr uint32_t kZstdFirstOutput = 64u * 1024u;
// Our streams use a 32 KiB window; a frame that asks for more than 128 KiB
// is refused instead of getting a window buffer of its choosing.
constexpr int kZstdWindowLogMax = 17;

// Compression contexts and work memory are kept per thread: the compressors
// run on whatever thread saves a level or builds a message, and 128 KiB of
// LZO work memory does not belong on a worker's stack.
struct CompressionScratch {
    std::unique_ptr<uint8_t[]> lzoWork;
    ZSTD_CCtx* zstdCompress = nullptr;
    ZSTD_DCtx* zstdDecompress = nullptr;

    ~CompressionScratch()
    {
        ZSTD_freeCCtx(zstdCompress);
        ZSTD_freeDCtx(zstdDecompress);
    }
};

thread_local CompressionScratch t_scratch;

void lzoInitOnce()
{
    static const int status = lzo_init();
    ORV_CHECK(status == LZO_E_OK, "buffer", status, 0);
}

uint8_t* lzoWorkMemory()
{
    if (!t_scratch.lzoWork) t_scratch.lzoWork.reset(new uint8_t[kLzoWorkBytes]);
    return t_scratch.lzoWork.get();
}

ZSTD_CCtx* zstdCompressContext()
{
    if (!t_scratch.zstdCompress) {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        ORV_CHECK(cctx != nullptr, "buffer", 0, 0);
        ORV_CHECK(!ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kZstdLevel)), "buffer", 0, 0);
        ORV_CHECK(!ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kZstdWindowLog)), "buffer", 0, 0);
        t_scratch.zstdCompress = cctx;
    }
    return t_scratch.zstdCompress;
}

ZSTD_DCtx* zstdDecompressContext()
{
    if (!t_scratch.zstdDecompress) {
        t_scratch.zstdDecompress = ZSTD_createDCtx();
        ORV_CHECK(t_scratch.zstdDecompress != nullptr, "buffer", 0, 0);
    }
    return t_scratch.zstdDecompress;
}

// Hands a finished block from a scratch array to the buffer without copying.
void swapContents(arcvector<uint8_t>& a, arcvector<uint8_t>& b)
{
    std::swap(a.first, b.first);
    std::swap(a._Mylast, b._Mylast);
    std::swap(a.memend, b.memend);
    std::swap(a.memfirst, b.memfirst);
}

void storeU32(uint8_t* p, uint32_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}

uint32_t loadU32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Runs whole 16-byte blocks through a prepared cipher context, in place.
void aesRun(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t n)
{
    // EVP takes int lengths; a block-aligned chunk keeps every call exact.
    constexpr size_t kChunk = (size_t)1 << 30;
    while (n > 0) {
        size_t part = n < kChunk ? n : kChunk;
        int written = 0;
        int ok = EVP_CipherUpdate(ctx, data, &written, data, (int)part);
        ORV_CHECK(ok == 1 && (size_t)written == part, "buffer", ok, written);
        data += part;
        n -= part;
    }
}

// The key of a pass phrase: the first 16 bytes of its SHA-256 digest.
void phraseKey(const char* phrase, uint8_t key[16])
{
    Buffer text;
    text.appendString(phrase);
    Digest d;
    text.digest(d);
    std::memcpy(key, d.bytes, 16);
}

// Enciphers or deciphers every whole block of [data, data + n).
void cipherWholeBlocks(uint8_t* data, uint32_t n, const char* phrase, bool encrypt)
{
    uint8_t key[16];
    phraseKey(phrase, key);
    AesKey schedule;
    if (encrypt)
        schedule.setEncryptKey(key);
    else
        schedule.setDecryptKey(key);
    aesRun(schedule.ctx, data, (size_t)(n / 16) * 16);
}

int32_t cipherBlocks(Buffer& buffer, int32_t offset, int32_t count, const AesKey& key, bool encrypt)
{
    // 64-bit arithmetic: offset + 16 * count must not wrap past the size.
    if ((int64_t)offset + 16 * (int64_t)count > (int64_t)buffer.size()) return 1;
    if (count < 1) return 0;
    if (offset < 0) return 1;
    ORV_CHECK(key.ready() && key.encrypting == encrypt, "buffer", key.ready(), key.encrypting);
    aesRun(key.ctx, buffer.bytes.first + offset, (size_t)count * 16);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// AesKey

AesKey::~AesKey() { EVP_CIPHER_CTX_free(ctx); }

void AesKey::clear()
{
    EVP_CIPHER_CTX_free(ctx);
    ctx = nullptr;
    encrypting = false;
}

static void prepareAesKey(AesKey& k, const uint8_t* key, bool encrypt)
{
    if (!k.ctx) k.ctx = EVP_CIPHER_CTX_new();
    ORV_CHECK(k.ctx != nullptr, "buffer", 0, 0);
    int ok = EVP_CipherInit_ex(k.ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    ORV_CHECK(ok == 1, "buffer", ok, encrypt);
    EVP_CIPHER_CTX_set_padding(k.ctx, 0);
    k.encrypting = encrypt;
}

void AesKey::setEncryptKey(const uint8_t* key) { prepareAesKey(*this, key, true); }
void AesKey::setDecryptKey(const uint8_t* key) { prepareAesKey(*this, key, false); }

// ---------------------------------------------------------------------------
// Contents

uint8_t* Buffer::appendRoom(uint32_t count)
{
    uint32_t old = size();
    ORV_CHECK((uint64_t)old + count <= UINT32_MAX, "buffer", (int)old, (int)count);
    bytes.resize(old + count);  // new room comes zeroed (fill byte 0)
    return bytes.first + old;
}

void Buffer::resize(uint32_t n)
{
    uint32_t old = size();
    bytes.resize(n);
    if (n > old) std::memset(bytes.first + old, 0, n - old);
}

void Buffer::assign(const void* data, uint32_t n)
{
    const uint8_t* src = (const uint8_t*)data;
    if (n > 0 && src >= bytes.first && src < bytes.memend) {
        // Part of our own contents: move it down before the size changes.
        std::memmove(bytes.first, src, n);
        bytes.resize(n);
        return;
    }
    bytes.resize(n);
    if (n > 0) std::memcpy(bytes.first, src, n);
}

void Buffer::eraseFront(int32_t n)
{
    if (n <= 0) return;
    uint32_t count = (uint32_t)n;
    uint32_t old = size();
    if (count > old) {
        bytes.resize(0);
        readPos = 0;
        return;
    }
    if (count != old) std::memmove(bytes.first, bytes.first + count, old - count);
    bytes.resize(old - count);
}

void Buffer::nullTerminate()
{
    if (size() >= 1 && bytes.first[size() - 1] == 0) return;
    writeU8(0);
}

bool Buffer::operator!=(const Buffer& other) const
{
    if (size() != other.size()) return true;
    if (size() == 0) return false;
    return std::memcmp(bytes.first, other.bytes.first, size()) != 0;
}

uint8_t* Buffer::readPointer() { return &bytes[readPos]; }

// ---------------------------------------------------------------------------
// Appending

void Buffer::appendBytes(const void* data, uint32_t n)
{
    if (n == 0) return;
    const uint8_t* src = (const uint8_t*)data;
    if (src >= bytes.first && src < bytes.memend) {
        // Appending a piece of ourselves: growing may move the block.
        size_t offset = (size_t)(src - bytes.first);
        uint8_t* room = appendRoom(n);
        std::memmove(room, bytes.first + offset, n);
        return;
    }
    std::memcpy(appendRoom(n), src, n);
}

void Buffer::appendString(const char* text) { appendBytes(text, (uint32_t)std::strlen(text)); }

void Buffer::appendBuffer(const Buffer& other, int32_t max)
{
    uint32_t n = other.size();
    if (max >= 0 && n > (uint32_t)max) n = (uint32_t)max;
    if (n == 0) return;
    appendBytes(other.bytes.first, n);
}

void Buffer::appendRange(const Buffer& other, uint32_t start, int32_t max)
{
    if (other.size() <= start) return;
    uint32_t n = other.size() - start;
    if (max >= 0 && n > (uint32_t)max) n = (uint32_t)max;
    if (n == 0) return;
    appendBytes(other.bytes.first + start, n);
}

void Buffer::writeU8(uint8_t value) { *appendRoom(1) = value; }

void Buffer::writeU16(uint16_t value)
{
    uint8_t* p = appendRoom(2);
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
}

void Buffer::writeU32(uint32_t value) { storeU32(appendRoom(4), value); }

void Buffer::writeF32(float value) { writeU32(std::bit_cast<uint32_t>(value)); }

void Buffer::writeVec3(const vec3& v)
{
    writeF32(v.x);
    writeF32(v.y);
    writeF32(v.z);
}

void Buffer::writeTransform(const Transform& t)
{
    writeVec3(t.x);
    writeVec3(t.y);
    writeVec3(t.z);
    writeVec3(t.pos);
}

void Buffer::writeDigest(const Digest& digest) { appendBytes(digest.bytes, 32); }

void Buffer::writeU32At(uint32_t offset, uint32_t value)
{
    // Both the first and the last byte of the word must lie in the contents.
    bytes.checkIndex(offset);
    bytes.checkIndex(offset > UINT32_MAX - 3 ? UINT32_MAX : offset + 3);
    storeU32(bytes.first + offset, value);
}

// ---------------------------------------------------------------------------
// Reading

uint8_t Buffer::readU8()
{
    if ((uint64_t)readPos + 1 > size()) return 255;
    return bytes.first[readPos++];
}

uint32_t Buffer::readU16()
{
    if ((uint64_t)readPos + 2 > size()) return 0xFFFFFFFFu;
    const uint8_t* p = bytes.first + readPos;
    readPos += 2;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
}

uint32_t Buffer::readU32()
{
    if ((uint64_t)readPos + 4 > size()) return 0xFFFFFFFFu;
    uint32_t value = loadU32(bytes.first + readPos);
    readPos += 4;
    return value;
}

uint64_t Buffer::readU64()
{
    if ((uint64_t)readPos + 8 > size()) return ~(uint64_t)0;
    const uint8_t* p = bytes.first + readPos;
    readPos += 8;
    return (uint64_t)loadU32(p) | ((uint64_t)loadU32(p + 4) << 32);
}

float Buffer::readF32()
{
    if ((uint64_t)readPos + 4 > size()) return 0.0f;
    return std::bit_cast<float>(readU32());
}

vec3 Buffer::readVec3()
{
    vec3 v;
    v.x = readF32();
    v.y = readF32();
    v.z = readF32();
    return v;
}

Transform Buffer::readTransform()
{
    Transform t;
    t.x = readVec3();
    t.y = readVec3();
    t.z = readVec3();
    t.pos = readVec3();
    return t;
}

uint32_t Buffer::readBytes(void* destination, uint32_t n)
{
    uint32_t remaining = readPos < size() ? size() - readPos : 0;
    uint32_t count = n < remaining ? n : remaining;
    if (count == 0) return 0;
    std::memcpy(destination, bytes.first + readPos, count);
    readPos += count;
    return count;
}

void Buffer::readDigest(Digest& digest)
{
    std::memset(digest.bytes, 0, sizeof digest.bytes);
    readBytes(digest.bytes, sizeof digest.bytes);
}

// ---------------------------------------------------------------------------
// Files and digest

uint32_t Buffer::loadFile(const char* path)
{
    bytes.resize(0);
    // Opened without waiting and checked before reading: a FIFO, a device or
    // a directory would block the load or never end it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    uint32_t length = 0;
    bool ok = false;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        (uint64_t)info.st_size <= UINT32_MAX) {
        length = (uint32_t)info.st_size;
        resize(length);
        uint32_t done = 0;
        while (done < length) {
            ssize_t got = read(fd, bytes.first + done, length - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += (uint32_t)got;
        }
        ok = done == length;
    }
    close(fd);
    if (!ok) {
        // A short read is a failure, not a file of zeros.
        bytes.resize(0);
        return 0;
    }
    return length;
}

bool Buffer::saveFile(const char* path, int* error) const
{
    return replaceFile(path, size() ? bytes.first : nullptr, size(), error);
}

Digest* Buffer::digest(Digest& out, uint32_t n) const
{
    static const uint8_t kNothing = 0;
    const uint8_t* data = &kNothing;
    size_t count = 0;
    if (n == 0) n = size();
    if (n <= size() && n > 0) {
        data = bytes.first;
        count = n;
    }
    unsigned int written = 0;
    int ok = EVP_Digest(data, count, out.bytes, &written, EVP_sha256(), nullptr);
    ORV_CHECK(ok == 1 && written == 32, "buffer", ok, (int)written);
    return &out;
}

// ---------------------------------------------------------------------------
// Compression

uint32_t Buffer::compressLzham()
{
    uint32_t n = size();
    size_t room = ZSTD_compressBound(n);
    ORV_CHECK(room + kCompressHeaderSize <= UINT32_MAX, "buffer", (int)n, 0);
    arcvector<uint8_t> out;
    out.resize((uint32_t)(room + kCompressHeaderSize));
    static const uint8_t kNothing = 0;
    const uint8_t* src = n ? bytes.first : &kNothing;
    size_t m = ZSTD_compress2(zstdCompressContext(), out.first + kCompressHeaderSize, room, src, n);
    ORV_CHECK(!ZSTD_isError(m), "buffer", (int)n, 0);
    storeU32(out.first, n ^ COMPRESS_MAGIC_LZHAM);
    storeU32(out.first + 4, n);
    out.resize((uint32_t)(m + kCompressHeaderSize));
    swapContents(bytes, out);
    readPos = 0;
    return (uint32_t)m;
}

int32_t Buffer::compressLzo()
{
    lzoInitOnce();
    uint32_t n = size();
    // LZO1X's worst case for incompressible input.
    uint64_t room = (uint64_t)n + n / 16 + 64 + 3;
    ORV_CHECK(room + kCompressHeaderSize <= UINT32_MAX, "buffer", (int)n, 0);
    arcvector<uint8_t> out;
    out.resize((uint32_t)(room + kCompressHeaderSize));
    static const uint8_t kNothing = 0;
    const uint8_t* src = n ? bytes.first : &kNothing;
    lzo_uint m = (lzo_uint)room;
    int status = lzo1x_1_compress(src, n, out.first + kCompressHeaderSize, &m, lzoWorkMemory());
    ORV_CHECK(status == LZO_E_OK && m <= room, "buffer", status, (int)n);
    storeU32(out.first, n ^ COMPRESS_MAGIC_LZO);
    storeU32(out.first + 4, n);
    out.resize((uint32_t)(m + kCompressHeaderSize));
    swapContents(bytes, out);
    readPos = 0;
    return 0;
}

int32_t Buffer::decompress(uint32_t maxOutput)
{
    readPos = 0;
    // Without both header words there is no method to name.
    if (size() < kCompressHeaderSize) return DECOMPRESS_NO_METHOD;
    uint32_t a = loadU32(bytes.first);
    uint32_t b = loadU32(bytes.first + 4);
    const uint8_t* stream = bytes.first + kCompressHeaderSize;
    uint32_t streamLength = size() - kCompressHeaderSize;
    uint8_t emptyOutput = 0;

    if ((a ^ COMPRESS_MAGIC_LZO) == b) {
        if (!claimedSizeFits(b, streamLength, kLzoMaxExpansion, maxOutput)) return DECOMPRESS_BAD_DATA;
        arcvector<uint8_t> out;
        out.resize(b);
        lzo_uint produced = b;
        int status = lzo1x_decompress_safe(stream, streamLength, b ? out.first : &emptyOutput, &produced, nullptr);
        // Bytes after a complete stream were always accepted; anything else
        // that is not exactly the header's size is a broken stream.
        if ((status != LZO_E_OK && status != LZO_E_INPUT_NOT_CONSUMED) || produced != b) return DECOMPRESS_BAD_DATA;
        swapContents(bytes, out);
        return DECOMPRESS_OK;
    }

    if ((a ^ COMPRESS_MAGIC_LZHAM) == b) {
        if (!claimedSizeFits(b, streamLength, kZstdMaxExpansion, maxOutput)) return DECOMPRESS_BAD_DATA;
        // A first frame that names its size must fit the claim too.
        unsigned long long declared = ZSTD_getFrameContentSize(stream, streamLength);
        if (declared == ZSTD_CONTENTSIZE_ERROR) return DECOMPRESS_SIZE_MISMATCH;
        if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > b) return DECOMPRESS_SIZE_MISMATCH;
        ZSTD_DCtx* context = zstdDecompressContext();
        ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kZstdWindowLogMax);
        arcvector<uint8_t> out;
        uint32_t capacity = b < kZstdFirstOutput ? b : kZstdFirstOutput;
        out.resize(capacity);
        ZSTD_inBuffer in = {stream, streamLength, 0};
        size_t produced = 0;
        for (;;) {
            // Once the claim is filled, a spare byte shows whether the
            // stream would give more than it claimed.
            const bool full = produced == b;
            ZSTD_outBuffer o = {full ? &emptyOutput : out.first, full ? 1u : capacity, full ? 0u : produced};
            const size_t inBefore = in.pos, outBefore = o.pos;
            size_t left = ZSTD_decompressStream(context, &o, &in);
            if (ZSTD_isError(left)) return DECOMPRESS_SIZE_MISMATCH;
            if (full) {
                if (o.pos != 0) return DECOMPRESS_SIZE_MISMATCH;
            } else {
                produced = o.pos;
            }
            if (left == 0 && in.pos == in.size) break;
            if (in.pos == inBefore && o.pos == outBefore) return DECOMPRESS_SIZE_MISMATCH;  // cut short
            if (!full && produced == capacity && capacity < b) {
                capacity = capacity > b / 2 ? b : capacity * 2;
                out.resize(capacity);
            }
        }
        if (produced != b) return DECOMPRESS_SIZE_MISMATCH;
        swapContents(bytes, out);
        return DECOMPRESS_OK;
    }

    return DECOMPRESS_NO_METHOD;
}

// ---------------------------------------------------------------------------
// Encipherment

void Buffer::encipher(const char* phrase) { cipherWholeBlocks(bytes.first, size(), phrase, true); }

void Buffer::decipher(const char* phrase) { cipherWholeBlocks(bytes.first, size(), phrase, false); }

int32_t Buffer::encipherBlocks(int32_t offset, int32_t count, const AesKey& key)
{
    return cipherBlocks(*this, offset, count, key, true);
}

int32_t Buffer::decipherBlocks(int32_t offset, int32_t count, const AesKey& key)
{
    return cipherBlocks(*this, offset, count, key, false);
}
