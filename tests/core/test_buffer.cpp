#include "core/buffer.h"
#include "memory_test_util.h"

#include "child_process_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> contents(const Buffer& b) { return std::vector<uint8_t>(b.bytes.first, b.bytes.first + b.size()); }

// A Buffer made from given bytes (Buffers are neither copied nor moved).
struct BytesBuffer : Buffer {
    explicit BytesBuffer(const std::vector<uint8_t>& v) { assign(v.data(), (uint32_t)v.size()); }
};

std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> unhex(const std::string& s)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return v;
}

// Deterministic bytes shaped like a level: repeated object records of a name,
// small material and flag words, a pose whose axes come from a short list and
// whose position lies on a grid, and a mass from a short list.
std::vector<uint8_t> levelLikeBytes(size_t n)
{
    static const float kAxes[4][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 0, -1, 0, 1, 0, 1, 0, 0},
        {0.70710677f, 0, -0.70710677f, 0, 1, 0, 0.70710677f, 0, 0.70710677f},
        {1, 0, 0, 0, 0.8660254f, 0.5f, 0, -0.5f, 0.8660254f},
    };
    static const float kMasses[] = {1.0f, 2.5f, 10.0f, 80.0f, 1200.0f};
    Buffer b;
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (uint32_t record = 0; b.size() < n; ++record) {
        char name[32];
        snprintf(name, sizeof name, "object_%02u", next() % 40);
        b.appendString(name);
        b.writeU8(0);
        b.writeU32(next() % 53);  // material
        b.writeU16((uint16_t)(next() % 4));  // flags
        const float* axes = kAxes[next() % 10 < 7 ? 0 : next() % 4];
        for (int i = 0; i < 9; ++i) b.writeF32(axes[i]);
        b.writeF32((float)(next() % 64) * 2.0f);
        b.writeF32((next() % 2) * 0.5f);
        b.writeF32((float)(next() % 64) * 2.0f);
        b.writeF32(kMasses[next() % 5]);
    }
    return std::vector<uint8_t>(b.bytes.first, b.bytes.first + n);
}

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint8_t& c : v) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = (uint8_t)(x >> 32);
    }
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte layouts

TEST(Buffer, WritersLayOutLittleEndianBytes)
{
    struct Case {
        const char* name;
        void (*write)(Buffer&);
        const char* expected;
    };
    const Case cases[] = {
        {"u8", [](Buffer& b) { b.writeU8(0xAB); }, "ab"},
        {"u16", [](Buffer& b) { b.writeU16(0x1234); }, "3412"},
        {"u32", [](Buffer& b) { b.writeU32(0x12345678); }, "78563412"},
        {"f32", [](Buffer& b) { b.writeF32(1.0f); }, "0000803f"},
        {"f32 negative zero", [](Buffer& b) { b.writeF32(-0.0f); }, "00000080"},
        {"vec3", [](Buffer& b) { b.writeVec3(vec3(1.0f, -2.0f, 0.5f)); }, "0000803f000000c00000003f"},
        {"string without terminator", [](Buffer& b) { b.appendString("ab"); }, "6162"},
        {"raw bytes", [](Buffer& b) { b.writeBytes("\x01\x00\x02", 3); }, "010002"},
        {"zero-length bytes", [](Buffer& b) { b.appendBytes("x", 0); }, ""},
    };
    for (const Case& c : cases) {
        Buffer b;
        b.writeU8(0xEE);  // writers append after what is there
        c.write(b);
        EXPECT_EQ(hex(b.bytes.first + 1, b.size() - 1), c.expected) << c.name;
        EXPECT_EQ(b.readPos, 0u) << c.name;
    }
}

TEST(Buffer, TransformIsTwelveWordsAxesThenPosition)
{
    Transform t;
    t.x = vec3(1, 2, 3);
    t.y = vec3(4, 5, 6);
    t.z = vec3(7, 8, 9);
    t.pos = vec3(10, 11, 12);
    Buffer b;
    b.writeTransform(t);
    ASSERT_EQ(b.size(), 48u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(b.readF32(), (float)(i + 1)) << i;

    b.readPos = 0;
    Transform back = b.readTransform();
    EXPECT_EQ(back.x, t.x);
    EXPECT_EQ(back.y, t.y);
    EXPECT_EQ(back.z, t.z);
    EXPECT_EQ(back.pos, t.pos);
    EXPECT_EQ(b.readPos, 48u);
}

TEST(Buffer, ValuesRoundTripBitExact)
{
    Buffer b;
    const float nan = std::bit_cast<float>(0x7FC01234u);
    b.writeU32(0xFFFFFFFFu);
    b.writeU16(0xFFFF);
    b.writeF32(nan);
    b.writeF32(-3.25e-20f);
    Digest d;
    for (int i = 0; i < 32; ++i) d.bytes[i] = (uint8_t)(i * 7);
    b.writeDigest(d);
    b.writeU32(0x01020304);
    b.writeU32(0x05060708);

    EXPECT_EQ(b.readU32(), 0xFFFFFFFFu);
    EXPECT_EQ(b.readU16(), 0xFFFFu);  // a value read is zero-extended
    EXPECT_EQ(std::bit_cast<uint32_t>(b.readF32()), 0x7FC01234u);
    EXPECT_EQ(b.readF32(), -3.25e-20f);
    Digest back;
    b.readDigest(back);
    EXPECT_EQ(back, d);
    EXPECT_EQ(b.readU64(), 0x0506070801020304ull);
    EXPECT_EQ(b.readPos, b.size());
}

// ---------------------------------------------------------------------------
// Readers past the end

// A reader that finds too few bytes returns its fixed value and leaves the
// read position, so a shorter value still reads the bytes left.
TEST(Buffer, ReadersPastTheEndReturnFixedValuesAndKeepPosition)
{
    BytesBuffer b({0x11, 0x22, 0x33});
    EXPECT_EQ(b.readU32(), 0xFFFFFFFFu);
    EXPECT_EQ(b.readPos, 0u);
    EXPECT_EQ(b.readU16(), 0x2211u);
    EXPECT_EQ(b.readPos, 2u);
    EXPECT_EQ(b.readU16(), 0xFFFFFFFFu);
    EXPECT_EQ(b.readPos, 2u);
    EXPECT_EQ(b.readU8(), 0x33);
    EXPECT_EQ(b.readU8(), 255);
    EXPECT_EQ(b.readPos, 3u);

    // Every reader, from every position that leaves it short: its fixed value.
    struct Short {
        const char* reader;
        uint32_t size;
        bool (*readsMissing)(Buffer&);
    };
    const Short readers[] = {
        {"readU16", 2, [](Buffer& x) { return x.readU16() == 0xFFFFFFFFu; }},
        {"readU32", 4, [](Buffer& x) { return x.readU32() == 0xFFFFFFFFu; }},
        {"readU64", 8, [](Buffer& x) { return x.readU64() == ~0ull; }},
        {"readF32", 4, [](Buffer& x) { return std::bit_cast<uint32_t>(x.readF32()) == 0u; }},
    };
    for (const Short& r : readers) {
        for (uint32_t at = 0; at <= 3; ++at) {
            if (at + r.size <= 3) continue;
            b.readPos = at;
            EXPECT_TRUE(r.readsMissing(b)) << r.reader << " from " << at;
            EXPECT_EQ(b.readPos, at) << r.reader << " from " << at;
        }
    }

    // A read position beyond the contents (left by a shrink) reads nothing
    // and stays.
    b.readPos = 100;
    EXPECT_EQ(b.readU8(), 255);
    EXPECT_EQ(b.readU32(), 0xFFFFFFFFu);
    uint8_t sink[4] = {9, 9, 9, 9};
    EXPECT_EQ(b.readBytes(sink, 4), 0u);
    EXPECT_EQ(sink[0], 9);
    EXPECT_EQ(b.readPos, 100u);
}

TEST(Buffer, CompositeReadersFillMissingFloatsWithZero)
{
    Buffer empty;
    Transform t = empty.readTransform();
    for (const vec3& row : {t.x, t.y, t.z, t.pos}) EXPECT_EQ(row, vec3(0, 0, 0));

    // Two whole floats then two stray bytes: x and y read, z is 0 and the
    // stray bytes stay unread.
    Buffer b;
    b.writeF32(1.5f);
    b.writeF32(2.5f);
    b.writeU16(7);
    vec3 v = b.readVec3();
    EXPECT_EQ(v, vec3(1.5f, 2.5f, 0.0f));
    EXPECT_EQ(b.readPos, 8u);
    EXPECT_EQ(b.readU16(), 7u);
}

TEST(Buffer, ReadBytesAndDigestTakeWhatRemains)
{
    BytesBuffer b({1, 2, 3, 4, 5});
    b.readPos = 2;
    uint8_t out[8] = {};
    EXPECT_EQ(b.readBytes(out, 8), 3u);
    EXPECT_EQ(hex(out, 4), "03040500");
    EXPECT_EQ(b.readPos, 5u);

    b.readPos = 1;
    Digest d;
    std::memset(d.bytes, 0xCC, 32);
    b.readDigest(d);
    EXPECT_EQ(hex(d.bytes, 6), "020304050000");
    EXPECT_EQ(d.bytes[31], 0);
}

// ---------------------------------------------------------------------------
// Contents

TEST(Buffer, ResizeZeroesGrownBytes)
{
    Buffer b;
    b.appendString("abcd");
    b.readPos = 3;
    b.resize(2);
    EXPECT_EQ(hex(b.bytes.first, b.size()), "6162");
    b.resize(4);
    EXPECT_EQ(hex(b.bytes.first, b.size()), "61620000");
    EXPECT_EQ(b.readPos, 3u);
}

TEST(Buffer, EraseFront)
{
    struct Case {
        int32_t n;
        uint32_t readPosBefore;
        std::vector<uint8_t> expected;
        uint32_t readPosAfter;
    };
    const Case cases[] = {
        {2, 3, {3, 4, 5}, 3},
        {5, 3, {}, 3},          // exactly the size: empty, position kept
        {6, 3, {}, 0},          // more than the size: empty, position reset
        {0, 3, {1, 2, 3, 4, 5}, 3},
        {-1, 3, {1, 2, 3, 4, 5}, 3},   // a negative count drops nothing
        {INT32_MIN, 3, {1, 2, 3, 4, 5}, 3},
    };
    for (const Case& c : cases) {
        BytesBuffer b({1, 2, 3, 4, 5});
        b.readPos = c.readPosBefore;
        b.eraseFront(c.n);
        EXPECT_EQ(contents(b), c.expected) << c.n;
        EXPECT_EQ(b.readPos, c.readPosAfter) << c.n;
    }
}

TEST(Buffer, AppendBufferAndRangeLimits)
{
    BytesBuffer other({1, 2, 3, 4});
    struct Case {
        const char* name;
        void (*append)(Buffer&, const Buffer&);
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"all", [](Buffer& b, const Buffer& o) { b.appendBuffer(o, -1); }, {1, 2, 3, 4}},
        {"max 0", [](Buffer& b, const Buffer& o) { b.appendBuffer(o, 0); }, {}},
        {"max 2", [](Buffer& b, const Buffer& o) { b.appendBuffer(o, 2); }, {1, 2}},
        {"max beyond", [](Buffer& b, const Buffer& o) { b.appendBuffer(o, 10); }, {1, 2, 3, 4}},
        {"range from 1", [](Buffer& b, const Buffer& o) { b.appendRange(o, 1, -1); }, {2, 3, 4}},
        {"range from 1 max 2", [](Buffer& b, const Buffer& o) { b.appendRange(o, 1, 2); }, {2, 3}},
        {"range at end", [](Buffer& b, const Buffer& o) { b.appendRange(o, 4, -1); }, {}},
        {"range past end", [](Buffer& b, const Buffer& o) { b.appendRange(o, 0xFFFFFFFFu, -1); }, {}},
    };
    for (const Case& c : cases) {
        Buffer b;
        c.append(b, other);
        EXPECT_EQ(contents(b), c.expected) << c.name;
    }
    Buffer empty, b;
    b.appendBuffer(empty);
    EXPECT_EQ(b.size(), 0u);
}

TEST(Buffer, AppendingItselfSurvivesGrowth)
{
    BytesBuffer b({1, 2, 3});
    for (int i = 0; i < 6; ++i) b.appendBuffer(b);  // every append reallocates at some point
    ASSERT_EQ(b.size(), 3u * 64u);
    for (uint32_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], (uint8_t)(i % 3 + 1)) << i;

    BytesBuffer c({1, 2, 3, 4, 5});
    c.assign(c.bytes.first + 2, 3);
    EXPECT_EQ(contents(c), (std::vector<uint8_t>{3, 4, 5}));
}

TEST(Buffer, NullTerminateAppendsOneZeroOnlyWhenNeeded)
{
    Buffer empty;
    empty.nullTerminate();
    EXPECT_EQ(contents(empty), (std::vector<uint8_t>{0}));

    Buffer b;
    b.appendString("hi");
    b.nullTerminate();
    b.nullTerminate();
    EXPECT_EQ(contents(b), (std::vector<uint8_t>{'h', 'i', 0}));
}

TEST(Buffer, InequalityComparesSizeAndBytes)
{
    Buffer a, b;
    EXPECT_FALSE(a != b);
    a.appendString("abc");
    b.appendString("abd");
    EXPECT_TRUE(a != b);
    b.resize(2);
    EXPECT_TRUE(a != b);
    b.resize(0);
    b.appendString("abc");
    b.readPos = 2;  // the read position plays no part
    EXPECT_FALSE(a != b);
}

TEST(Buffer, WriteU32AtPatchesInPlace)
{
    Buffer b;
    b.writeU32(0);
    b.writeU32(0xAAAAAAAA);
    b.writeU32At(0, 0x11223344);
    b.writeU32At(4, 0x55667788);
    EXPECT_EQ(hex(b.bytes.first, 8), "4433221188776655");
}

using BufferDeathTest = ::testing::Test;

TEST_F(BufferDeathTest, WriteU32AtChecksAllFourBytes)
{
    // The first byte of the word lies inside the contents, the last ones do not.
    Buffer b;
    b.writeU32(1);
    b.writeU16(2);
    EXPECT_EXIT(b.writeU32At(4, 7), ::testing::ExitedWithCode(kExitAssertion), "line 619.* = 6,7");
    EXPECT_EXIT(b.writeU32At(3, 7), ::testing::ExitedWithCode(kExitAssertion), "line 619.* = 6,6");
    EXPECT_EXIT(b.writeU32At(6, 7), ::testing::ExitedWithCode(kExitAssertion), "line 619.* = 6,6");
}

TEST_F(BufferDeathTest, ReadPointerNeedsAByteAtThePosition)
{
    BytesBuffer b({1, 2});
    b.readPos = 1;
    EXPECT_EQ(*b.readPointer(), 2);
    b.readPos = 2;
    EXPECT_EXIT(b.readPointer(), ::testing::ExitedWithCode(kExitAssertion), "line 619: .* = 2,2");
}

// ---------------------------------------------------------------------------
// Files

class BufferFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/buffer_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::remove((dir + "/f.bin").c_str());
        std::remove((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

TEST_F(BufferFile, SaveThenLoadGivesTheSameBytes)
{
    std::string path = dir + "/f.bin";
    Buffer out;
    std::vector<uint8_t> data = randomBytes(70000);
    out.assign(data.data(), (uint32_t)data.size());
    ASSERT_TRUE(out.saveFile(path.c_str()));

    Buffer in;
    in.appendString("old contents");
    in.readPos = 5;
    EXPECT_EQ(in.loadFile(path.c_str()), 70000u);
    EXPECT_EQ(contents(in), data);
    EXPECT_EQ(in.readPos, 5u);

    // An empty buffer makes an empty file.
    Buffer none;
    ASSERT_TRUE(none.saveFile(path.c_str()));
    EXPECT_EQ(in.loadFile(path.c_str()), 0u);
    EXPECT_EQ(in.size(), 0u);
}

TEST_F(BufferFile, FailuresLeaveTheBufferEmpty)
{
    Buffer b;
    b.appendString("something");
    EXPECT_EQ(b.loadFile((dir + "/missing").c_str()), 0u);
    EXPECT_EQ(b.size(), 0u);

    // A directory opens but cannot be read: that is no file of zeros.
    std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    b.appendString("something");
    EXPECT_EQ(b.loadFile(sub.c_str()), 0u);
    EXPECT_EQ(b.size(), 0u);

    EXPECT_FALSE(b.saveFile((dir + "/no/such/dir").c_str()));
}

TEST_F(BufferFile, ShortReadIsAFailure)
{
    // A sysfs attribute reports a whole page as its length but reads only a
    // line: the load must fail rather than pad the line with zeros.
    const char* attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    FILE* f = fopen(attribute, "rb");
    if (f) {
        fseeko(f, 0, SEEK_END);
        off_t reported = ftello(f);
        fseeko(f, 0, SEEK_SET);
        char page[8192];
        size_t readable = fread(page, 1, sizeof page, f);
        fclose(f);
        if (reported > (off_t)readable) {
            Buffer b;
            b.appendString("x");
            EXPECT_EQ(b.loadFile(attribute), 0u);
            EXPECT_EQ(b.size(), 0u);
        }
    }
}

// A FIFO, a directory or a device is refused without waiting for a writer:
// the load runs in a child that must end within seconds.
TEST_F(BufferFile, FilesThatAreNotRegularAreRefusedWithoutWaiting)
{
    std::string fifo = dir + "/f.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir, std::string("/dev/zero")}) {
        pid_t child = fork();
        if (child == 0) {
            Buffer b;
            b.appendString("x");
            _exit(b.loadFile(path.c_str()) == 0 && b.size() == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        if (!childEndsWithin(child, 10.0, status)) {
            ADD_FAILURE() << path << ": the load waits";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
    }
    unlink(fifo.c_str());
}

// ---------------------------------------------------------------------------
// Digest

TEST(Buffer, Sha256KnownVectors)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Buffer b;
        b.appendString(c.message.c_str());
        b.readPos = 1;  // plays no part
        Digest d;
        EXPECT_EQ(b.digest(d), &d);
        EXPECT_EQ(hex(d.bytes, 32), c.digest) << c.message.substr(0, 20);
    }
}

TEST(Buffer, DigestOfAPrefix)
{
    Buffer b;
    b.appendString("abcdefghij");
    Digest prefix, whole, beyond;
    b.digest(prefix, 3);
    EXPECT_EQ(hex(prefix.bytes, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    b.digest(whole, 10);
    Digest all;
    EXPECT_EQ(*b.digest(all), whole);
    // More than the contents: the digest of the empty message.
    b.digest(beyond, 100);
    EXPECT_EQ(hex(beyond.bytes, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// ---------------------------------------------------------------------------
// Compression

namespace {

struct Method {
    const char* name;
    uint32_t magic;
    void (*compress)(Buffer&);
};

const Method kMethods[] = {
    {"lzo", COMPRESS_MAGIC_LZO, [](Buffer& b) { EXPECT_EQ(b.compressLzo(), 0); }},
    {"lzham", COMPRESS_MAGIC_LZHAM,
     [](Buffer& b) {
         uint32_t m = b.compressLzham();
         EXPECT_EQ(m + 8, b.size());
     }},
};

}  // namespace

TEST(BufferCompression, RoundTripsBothMethods)
{
    struct Input {
        const char* what;
        std::vector<uint8_t> data;
        bool compressible;
    };
    const Input inputs[] = {
        {"empty", {}, false},
        {"small", {'h', 'e', 'l', 'l', 'o'}, false},
        {"1 MiB level-like", levelLikeBytes(1 << 20), true},
        {"1 MiB random", randomBytes(1 << 20), false},
    };
    for (const Method& m : kMethods) {
        for (const auto& [what, data, compressible] : inputs) {
            SCOPED_TRACE(std::string(m.name) + " " + what);
            BytesBuffer b(data);
            b.readPos = 3;
            m.compress(b);
            EXPECT_EQ(b.readPos, 0u);
            ASSERT_GE(b.size(), 8u);
            uint32_t a = b.readU32(), n = b.readU32();
            EXPECT_EQ(a ^ n, m.magic);
            EXPECT_EQ(n, data.size());
            if (compressible) {
                EXPECT_LT(b.size(), data.size() / 2);
            }
            b.readPos = 5;
            EXPECT_EQ(b.decompress(), DECOMPRESS_OK);
            EXPECT_EQ(b.readPos, 0u);
            EXPECT_TRUE(contents(b) == data);
        }
    }
}

TEST(BufferCompression, LzoHeaderOfAThousandBytes)
{
    // 1000 XOR 0x61edb833 = 0x61edbbdb.
    Buffer b;
    b.resize(1000);
    b.compressLzo();
    EXPECT_EQ(hex(b.bytes.first, 8), "dbbbed61e8030000");

    Buffer z;
    z.resize(1000);
    z.compressLzham();
    EXPECT_EQ(hex(z.bytes.first, 8), "e010af1ce8030000");  // 1000 XOR 0x1caf1308 = 0x1caf10e0
}

TEST(BufferCompression, CompressionIsDeterministic)
{
    std::vector<uint8_t> data = levelLikeBytes(300000);
    for (const Method& m : kMethods) {
        BytesBuffer a(data), b(data);
        m.compress(a);
        m.compress(b);
        EXPECT_FALSE(a != b) << m.name;
    }
}

TEST(BufferCompression, BuffersWithoutAHeaderAreLeftAlone)
{
    std::vector<std::vector<uint8_t>> cases = {
        {},
        {0x01},
        {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},  // words 1 and 2
        {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x55, 0x66},
    };
    // 4 to 7 bytes whose first word matches a magic against a missing (-1)
    // second word: no complete header, so no method and no scratch.
    for (uint32_t magic : {COMPRESS_MAGIC_LZO, COMPRESS_MAGIC_LZHAM}) {
        uint32_t a = magic ^ 0xFFFFFFFFu;
        std::vector<uint8_t> word = {(uint8_t)a, (uint8_t)(a >> 8), (uint8_t)(a >> 16), (uint8_t)(a >> 24)};
        for (int extra = 0; extra < 4; ++extra) {
            std::vector<uint8_t> v = word;
            v.resize(4 + extra, 0xFF);
            cases.push_back(v);
        }
    }
    for (const auto& data : cases) {
        BytesBuffer b(data);
        b.readPos = 1;
        EXPECT_EQ(b.decompress(), DECOMPRESS_NO_METHOD) << hex(data.data(), data.size());
        EXPECT_EQ(b.readPos, 0u);
        EXPECT_TRUE(contents(b) == data);
    }
}

namespace {

std::vector<uint8_t> header(uint32_t magic, uint32_t n)
{
    Buffer b;
    b.writeU32(n ^ magic);
    b.writeU32(n);
    return contents(b);
}

std::vector<uint8_t> compressedWith(const Method& m, const std::vector<uint8_t>& data)
{
    BytesBuffer b(data);
    m.compress(b);
    return contents(b);
}

std::vector<uint8_t> withHeaderSize(std::vector<uint8_t> v, uint32_t magic, uint32_t n)
{
    std::vector<uint8_t> h = header(magic, n);
    std::copy(h.begin(), h.end(), v.begin());
    return v;
}

void expectRejected(const std::vector<uint8_t>& data, int32_t code, const std::string& what)
{
    BytesBuffer b(data);
    b.readPos = 4;
    EXPECT_EQ(b.decompress(), code) << what;
    EXPECT_EQ(b.readPos, 0u) << what;
    EXPECT_TRUE(contents(b) == data) << what << ": the input must be left as it was";
}

}  // namespace

TEST(BufferCompression, BrokenLzoDataIsAnErrorNotACrash)
{
    const Method& lzo = kMethods[0];
    std::vector<uint8_t> data = levelLikeBytes(5000);
    std::vector<uint8_t> good = compressedWith(lzo, data);

    // A size other than the stream's used to end the process.
    expectRejected(withHeaderSize(good, COMPRESS_MAGIC_LZO, 4999), DECOMPRESS_BAD_DATA, "header one short");
    expectRejected(withHeaderSize(good, COMPRESS_MAGIC_LZO, 5001), DECOMPRESS_BAD_DATA, "header one long");
    std::vector<uint8_t> cut(good.begin(), good.end() - 10);
    expectRejected(cut, DECOMPRESS_BAD_DATA, "truncated stream");
    // A header with no stream at all (it used to reach the index check).
    expectRejected(header(COMPRESS_MAGIC_LZO, 0), DECOMPRESS_BAD_DATA, "header only, size 0");
    expectRejected(header(COMPRESS_MAGIC_LZO, 1000), DECOMPRESS_BAD_DATA, "header only, size 1000");
    // Sizes a stream this short cannot produce, and sizes beyond the bound:
    // refused before any scratch is allocated.
    expectRejected(withHeaderSize(good, COMPRESS_MAGIC_LZO, 0xFFFFFFFFu), DECOMPRESS_BAD_DATA, "4 GiB header");
    std::vector<uint8_t> tiny = header(COMPRESS_MAGIC_LZO, 100000);
    tiny.insert(tiny.end(), {0x11, 0, 0});
    expectRejected(tiny, DECOMPRESS_BAD_DATA, "size beyond the stream's reach");

    // A stream long enough to reach the size, but the size is past the bound.
    std::vector<uint8_t> huge = header(COMPRESS_MAGIC_LZO, kMaxDecompressedSize + 1u);
    huge.resize(huge.size() + (2u << 20), 0x11);
    expectRejected(huge, DECOMPRESS_BAD_DATA, "size beyond kMaxDecompressedSize");

    // Bytes after a complete stream were always accepted (level files rely on
    // the decompressor alone to find the stream's end).
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), 16, ' ');
    BytesBuffer t(trailing);
    EXPECT_EQ(t.decompress(), DECOMPRESS_OK);
    EXPECT_TRUE(contents(t) == data);
}

TEST(BufferCompression, BrokenLzhamMethodDataKeepsItsCodes)
{
    const Method& lzham = kMethods[1];
    std::vector<uint8_t> data = levelLikeBytes(5000);
    std::vector<uint8_t> good = compressedWith(lzham, data);

    expectRejected(withHeaderSize(good, COMPRESS_MAGIC_LZHAM, 4999), DECOMPRESS_SIZE_MISMATCH, "header one short");
    expectRejected(withHeaderSize(good, COMPRESS_MAGIC_LZHAM, 5001), DECOMPRESS_SIZE_MISMATCH, "header one long");
    std::vector<uint8_t> cut(good.begin(), good.end() - 10);
    expectRejected(cut, DECOMPRESS_SIZE_MISMATCH, "truncated stream");
    std::vector<uint8_t> foreign = header(COMPRESS_MAGIC_LZHAM, 100);
    foreign.insert(foreign.end(), 40, 0x5A);
    expectRejected(foreign, DECOMPRESS_SIZE_MISMATCH, "a stream of another coder");
    expectRejected(header(COMPRESS_MAGIC_LZHAM, 0), DECOMPRESS_BAD_DATA, "header only");
    expectRejected(withHeaderSize(good, COMPRESS_MAGIC_LZHAM, kMaxDecompressedSize + 1u), DECOMPRESS_BAD_DATA,
                   "size beyond kMaxDecompressedSize");
}

TEST(BufferCompression, LzhamMethodClaimIsBoundByTheStreamLength)
{
    // A 25-byte frame that names no content size: magic, a descriptor byte
    // without size or checksum, a 1 KiB window, then one last raw block of 16
    // bytes. Only the header's claim says how much to allocate.
    std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x81, 0x00, 0x00};
    std::vector<uint8_t> plain;
    for (uint8_t i = 0; i < 16; ++i) plain.push_back((uint8_t)('a' + i));
    frame.insert(frame.end(), plain.begin(), plain.end());
    ASSERT_EQ(frame.size(), 25u);
    auto claiming = [&](uint32_t n) {
        std::vector<uint8_t> v = header(COMPRESS_MAGIC_LZHAM, n);
        v.insert(v.end(), frame.begin(), frame.end());
        return v;
    };

    BytesBuffer honest(claiming(16));
    EXPECT_EQ(honest.decompress(), DECOMPRESS_OK);
    EXPECT_TRUE(contents(honest) == plain);

    // 25 bytes can give at most 25 * 32768: a claim within that reach is
    // decoded and found wrong, one beyond it (256 MiB) is refused before a
    // scratch of that size is made.
    expectRejected(claiming(25u * 32768u), DECOMPRESS_SIZE_MISMATCH, "claim the stream could reach");
    expectRejected(claiming(25u * 32768u + 1u), DECOMPRESS_BAD_DATA, "claim one past the reach");
    expectRejected(claiming(kMaxDecompressedSize), DECOMPRESS_BAD_DATA, "256 MiB claim");
}

// A header's claim is held against what the caller can take, and the memory
// a stream gets follows what it gives: a 4,104-byte buffer that claims
// 128 MiB (all a 4,096-byte stream could reach) no longer makes a 128 MiB
// block before it fails.
TEST(BufferCompression, MemoryFollowsTheStreamAndTheCallersBound)
{
    // A frame without a content size (8 KiB window): one last raw block of
    // 4,087 bytes.
    const uint32_t n = 4087;
    std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x18,
                                  (uint8_t)((n << 3) | 1), (uint8_t)((n << 3) >> 8), (uint8_t)((n << 3) >> 16)};
    for (uint32_t i = 0; i < n; ++i) frame.push_back((uint8_t)(i * 7));
    ASSERT_EQ(frame.size(), 4096u);
    auto claiming = [&](uint32_t size) {
        std::vector<uint8_t> v = header(COMPRESS_MAGIC_LZHAM, size);
        v.insert(v.end(), frame.begin(), frame.end());
        return v;
    };
    BytesBuffer greedy(claiming(4096u * 32768u));
    ASSERT_EQ(greedy.size(), 4104u);
    if (!resetPeakResident()) GTEST_SKIP() << "no peak memory to read";
    const long before = peakResidentKiB();
    EXPECT_EQ(greedy.decompress(), DECOMPRESS_SIZE_MISMATCH);
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << "KiB taken by a 128 MiB claim of a 4 KiB stream";
    EXPECT_EQ(greedy.size(), 4104u);

    // The caller's bound: a claim past it is refused, one at it decoded.
    BytesBuffer exact(claiming(n));
    EXPECT_EQ(exact.decompress(n - 1), DECOMPRESS_BAD_DATA);
    EXPECT_EQ(exact.decompress(n), DECOMPRESS_OK);
    EXPECT_EQ(exact.size(), n);
    std::vector<uint8_t> data = levelLikeBytes(5000);
    for (const Method& m : kMethods) {
        BytesBuffer packed(compressedWith(m, data));
        EXPECT_EQ(packed.decompress(4999), DECOMPRESS_BAD_DATA) << m.name;
        EXPECT_EQ(packed.decompress(5000), DECOMPRESS_OK) << m.name;
        EXPECT_TRUE(contents(packed) == data) << m.name;
    }
}

// Output larger than the first block and the doubling steps comes out whole.
TEST(BufferCompression, LzhamMethodOutputGrowsToAnySize)
{
    for (uint32_t size : {1u, 65535u, 65536u, 65537u, 200000u, 1u << 20}) {
        std::vector<uint8_t> data = levelLikeBytes(size);
        BytesBuffer packed(compressedWith(kMethods[1], data));
        ASSERT_EQ(packed.decompress(), DECOMPRESS_OK) << size;
        EXPECT_TRUE(contents(packed) == data) << size;
    }
}

// ---------------------------------------------------------------------------
// Encipherment

TEST(BufferCipher, WholeBlocksOnlyAndDecipherRestores)
{
    std::vector<uint8_t> data(40);
    for (int i = 0; i < 40; ++i) data[i] = (uint8_t)i;
    BytesBuffer b(data);
    b.readPos = 7;
    b.encipher("a pass phrase");
    std::vector<uint8_t> enc = contents(b);
    ASSERT_EQ(enc.size(), 40u);
    EXPECT_FALSE(std::equal(enc.begin(), enc.begin() + 16, data.begin()));
    EXPECT_FALSE(std::equal(enc.begin() + 16, enc.begin() + 32, data.begin() + 16));
    EXPECT_TRUE(std::equal(enc.begin() + 32, enc.end(), data.begin() + 32));
    EXPECT_EQ(b.readPos, 7u);

    BytesBuffer other(data);
    other.encipher("another phrase");
    EXPECT_TRUE(other != b);

    b.decipher("a pass phrase");
    EXPECT_TRUE(contents(b) == data);

    BytesBuffer shortOne({1, 2, 3});
    shortOne.encipher("x");
    EXPECT_EQ(contents(shortOne), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(BufferCipher, Aes128KnownAnswer)
{
    // FIPS-197 appendix C.1.
    std::vector<uint8_t> key = unhex("000102030405060708090a0b0c0d0e0f");
    BytesBuffer b(unhex("00112233445566778899aabbccddeeff"));
    AesKey enc, dec;
    enc.setEncryptKey(key.data());
    dec.setDecryptKey(key.data());
    EXPECT_EQ(b.encipherBlocks(0, 1, enc), 0);
    EXPECT_EQ(hex(b.bytes.first, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(b.decipherBlocks(0, 1, dec), 0);
    EXPECT_EQ(hex(b.bytes.first, 16), "00112233445566778899aabbccddeeff");
}

TEST(BufferCipher, PassPhraseKeyIsTheDigestsFirstHalf)
{
    // The phrase's characters without the terminator, SHA-256, first 16 bytes;
    // every block on its own (ECB).
    const char* phrase = "Level pass";
    Buffer text;
    text.appendString(phrase);
    Digest d;
    text.digest(d);
    AesKey key;
    key.setEncryptKey(d.bytes);

    std::vector<uint8_t> data = randomBytes(64);
    std::copy(data.begin(), data.begin() + 16, data.begin() + 32);  // equal blocks stay equal in ECB
    BytesBuffer viaPhrase(data), viaKey(data);
    viaPhrase.encipher(phrase);
    ASSERT_EQ(viaKey.encipherBlocks(0, 4, key), 0);
    EXPECT_FALSE(viaPhrase != viaKey);
    EXPECT_TRUE(std::equal(viaPhrase.bytes.first, viaPhrase.bytes.first + 16, viaPhrase.bytes.first + 32));
}

TEST(BufferCipher, BlockRunsMustFit)
{
    std::vector<uint8_t> key(16, 0x42);
    AesKey enc, dec;
    enc.setEncryptKey(key.data());
    dec.setDecryptKey(key.data());
    std::vector<uint8_t> data = randomBytes(40);

    struct Case {
        int32_t offset, count, result;
    };
    const Case unchanged[] = {
        {16, 2, 1},           // 16 + 32 > 40
        {0, 0, 0},            // nothing to do
        {8, -3, 0},           // a negative count does nothing
        {-16, 1, 1},          // starts before the contents
        {0x7FFFFFF0, 1, 1},   // offset + 16 wraps to negative in 32 bits
        {0, 0x08000000, 1},   // 16 x count wraps to negative in 32 bits
        {16, 0x10000000, 1},  // 16 x count wraps to 0 in 32 bits
    };
    for (const Case& c : unchanged) {
        BytesBuffer b(data);
        EXPECT_EQ(b.encipherBlocks(c.offset, c.count, enc), c.result) << c.offset << " " << c.count;
        EXPECT_EQ(b.decipherBlocks(c.offset, c.count, dec), c.result) << c.offset << " " << c.count;
        EXPECT_TRUE(contents(b) == data) << c.offset << " " << c.count;
    }

    BytesBuffer b(data);
    EXPECT_EQ(b.encipherBlocks(16, 1, enc), 0);
    std::vector<uint8_t> after = contents(b);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 16, data.begin()));
    EXPECT_FALSE(std::equal(after.begin() + 16, after.begin() + 32, data.begin() + 16));
    EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), data.begin() + 32));
    EXPECT_EQ(b.decipherBlocks(16, 1, dec), 0);
    EXPECT_TRUE(contents(b) == data);
    // An unaligned offset is fine as long as the blocks fit.
    EXPECT_EQ(b.encipherBlocks(24, 1, enc), 0);
    EXPECT_TRUE(std::equal(b.bytes.first, b.bytes.first + 24, data.begin()));
}

TEST(BufferCipher, LevelFileImageRoundTrip)
{
    // compress, pad with 16 spaces, encipher; then decipher, drop the 16, decompress.
    std::vector<uint8_t> level = levelLikeBytes(100000);
    BytesBuffer b(level);
    b.compressLzo();
    b.appendString("                ");
    b.encipher("Level pass");

    b.decipher("Level pass");
    b.resize(b.size() - 16);
    EXPECT_EQ(b.decompress(), DECOMPRESS_OK);
    EXPECT_TRUE(contents(b) == level);
}
