#include "core/random.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The bit stream of the published RANMAR seeding (from the paper's
// description): the published generator takes it 24 bits per table entry,
// the 32-bit form 32 bits per entry.
struct PublishedSeedBits {
    int i, j, k, l;
    PublishedSeedBits(int ij, int kl) : i((ij / 177) % 177 + 2), j(ij % 177 + 2), k((kl / 169) % 178 + 1), l(kl % 169) {}
    int nextBit() {
        int m = (((i * j) % 179) * k) % 179;
        i = j;
        j = k;
        k = m;
        l = (53 * l + 1) % 169;
        return (l * m) % 64 >= 32 ? 1 : 0;
    }
};

// The published floating-point RANMAR (24-bit fractions).
struct PublishedRanmar {
    double u[98];
    double c, cd, cm;
    int i97, j97;

    PublishedRanmar(int ij, int kl) {
        PublishedSeedBits bits(ij, kl);
        for (int n = 1; n <= 97; ++n) {
            double s = 0.0, t = 0.5;
            for (int bit = 0; bit < 24; ++bit) {
                if (bits.nextBit()) s += t;
                t *= 0.5;
            }
            u[n] = s;
        }
        c = 362436.0 / 16777216.0;
        cd = 7654321.0 / 16777216.0;
        cm = 16777213.0 / 16777216.0;
        i97 = 97;
        j97 = 33;
    }
    double next() {
        double uni = u[i97] - u[j97];
        if (uni < 0.0) uni += 1.0;
        u[i97] = uni;
        if (--i97 == 0) i97 = 97;
        if (--j97 == 0) j97 = 97;
        c -= cd;
        if (c < 0.0) c += cm;
        uni -= c;
        if (uni < 0.0) uni += 1.0;
        return uni;
    }
};

bool sameState(const Ranmar& a, const Ranmar& b) { return std::memcmp(&a, &b, sizeof(Ranmar)) == 0; }

Ranmar seeded(uint32_t ij, int32_t kl) {
    Ranmar r;
    r.seed(ij, kl);
    return r;
}

}  // namespace

TEST(Ranmar, ReferenceGeneratorMatchesThePublishedTestValues) {
    // The paper's check: seeds 1802, 9373, 20000 draws, then these six.
    PublishedRanmar ref(1802, 9373);
    for (int i = 0; i < 20000; ++i) ref.next();
    const double expected[6] = {6533892.0, 14220222.0, 7275067.0, 6172232.0, 8354498.0, 10633180.0};
    for (double e : expected) EXPECT_EQ(ref.next() * 16777216.0, e);
}

TEST(Ranmar, TableHoldsThePublishedSeedBitStream) {
    // The paper's test values above check the reference; here the 32-bit
    // table, read most significant bit first, must be that same stream.
    const int seeds[][2] = {{17985, 21338}, {8888, 3333}, {1802, 9373}, {0, 0}, {31328, 30081}};
    for (const auto& seedPair : seeds) {
        Ranmar r = seeded(static_cast<uint32_t>(seedPair[0]), seedPair[1]);
        PublishedSeedBits bits(seedPair[0], seedPair[1]);
        for (int n = 1; n <= 97; ++n) {
            uint32_t word = 0;
            for (int b = 0; b < 32; ++b) word = (word << 1) | static_cast<uint32_t>(bits.nextBit());
            ASSERT_EQ(r.u[n], word) << seedPair[0] << "," << seedPair[1] << " entry " << n;
        }
        EXPECT_EQ(r.c, 362436u * 256u);
        EXPECT_EQ(r.cd, 7654321u * 256u);
        EXPECT_EQ(r.cm, 16777213u * 256u);
    }
}

TEST(Ranmar, GoldenSequences) {
    Ranmar byDefault;
    EXPECT_TRUE(sameState(byDefault, seeded(17985, 21338)));
    const uint32_t defaultFirst[8] = {3851217091u, 3861111224u, 2166029921u, 3349000081u,
                                      454097836u,  1905561755u, 4085064137u, 2734577408u};
    for (uint32_t want : defaultFirst) EXPECT_EQ(byDefault.next(), want);

    // The physics world's seed.
    Ranmar world = seeded(8888, 3333);
    const uint32_t worldFirst[8] = {3345314317u, 1429648710u, 4250132815u, 1304379894u,
                                    2239940606u, 3960973451u, 795487825u,  653977364u};
    for (uint32_t want : worldFirst) EXPECT_EQ(world.next(), want);

    // Further along: the 10001st draw after the world seed.
    Ranmar far = seeded(8888, 3333);
    for (int i = 0; i < 10000; ++i) far.next();
    EXPECT_EQ(far.next(), 3664249654u);
}

TEST(Ranmar, SeedFolding) {
    struct Case {
        uint32_t ij;
        int32_t kl;
        uint32_t sameAsIj;
        int32_t sameAsKl;
    };
    const Case folded[] = {
        {31329, 0, 8, 0},
        {static_cast<uint32_t>(-5), 0, 5, 0},
        {0, -5, 0, 5},
        {100, 30082, 100, 82},           // either seed out of range folds both
        {0x80000000u, 0, 2147483648u % 31321u, 0},  // |INT32_MIN| taken as 2^31
        {5, INT32_MIN, 5, static_cast<int32_t>(2147483648u % 30000u)},
    };
    for (const Case& c : folded)
        EXPECT_TRUE(sameState(seeded(c.ij, c.kl), seeded(c.sameAsIj, c.sameAsKl))) << c.ij << "," << c.kl;
    // The largest seeds in range are used as they are, not folded.
    EXPECT_FALSE(sameState(seeded(31328, 30081), seeded(31328 % 31321, 30081 % 30000)));
    EXPECT_FALSE(sameState(seeded(31328, 30081), seeded(31328, 30080)));
}

TEST(Ranmar, LagIndicesWrap) {
    Ranmar r = seeded(8888, 3333);
    EXPECT_EQ(r.i97, 97);
    EXPECT_EQ(r.j97, 33);
    Ranmar before = r;
    r.next();
    EXPECT_NE(r.u[97], before.u[97]);
    for (int n = 1; n < 97; ++n) EXPECT_EQ(r.u[n], before.u[n]) << n;
    EXPECT_EQ(r.i97, 96);
    EXPECT_EQ(r.j97, 32);
    for (int i = 1; i < 96; ++i) r.next();
    EXPECT_EQ(r.i97, 1);
    r.next();
    EXPECT_EQ(r.i97, 97);
    EXPECT_EQ(r.j97, 33);  // 97 draws make a full turn of both indices

    // A copy continues the same stream.
    Ranmar copy = r;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(copy.next(), r.next());
}

TEST(Ranmar, FillBytes) {
    Ranmar r = seeded(8888, 3333);
    Ranmar ref = r;
    uint8_t buf[12];

    std::memset(buf, 0xAB, sizeof buf);
    r.fillBytes(buf, 2);  // a single 0 byte, nothing consumed
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xAB);
    EXPECT_TRUE(sameState(r, ref));

    std::memset(buf, 0xAB, sizeof buf);
    r.fillBytes(buf, 0);
    r.fillBytes(buf, -4);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_TRUE(sameState(r, ref));

    std::memset(buf, 0xAB, sizeof buf);
    r.fillBytes(buf, 10);  // two words little-endian, then a 0 at the tail's start
    for (int w = 0; w < 2; ++w) {
        uint32_t v = ref.next();
        for (int b = 0; b < 4; ++b) EXPECT_EQ(buf[4 * w + b], static_cast<uint8_t>(v >> (8 * b))) << w << "," << b;
    }
    EXPECT_EQ(buf[8], 0);
    EXPECT_EQ(buf[9], 0xAB);
    EXPECT_EQ(buf[10], 0xAB);
    EXPECT_TRUE(sameState(r, ref));
}

TEST(Ranmar, RecordLayout) {
    // Snapshots copy the record whole.
    EXPECT_EQ(sizeof(Ranmar), 412u);
    EXPECT_EQ(offsetof(Ranmar, c), 392u);
    EXPECT_EQ(offsetof(Ranmar, cm), 400u);
    EXPECT_EQ(offsetof(Ranmar, i97), 404u);
    EXPECT_EQ(offsetof(Ranmar, j97), 408u);
}

TEST(Xorshift, Sequence) {
    Xorshift128 g;
    g.seed();
    EXPECT_EQ(g.next(), 3701687786u);
    const uint32_t following[4] = {458299110u, 2500872618u, 3633119408u, 516391518u};
    for (uint32_t want : following) EXPECT_EQ(g.next(), want);

    Xorshift128 h;
    h.seed();
    EXPECT_EQ(h.nextFloat(), static_cast<float>(3701687786u) * 0x1p-32f);
}

TEST(Xorshift, NextFloatRange) {
    // With x = 0 the step gives w ^ (w >> 19); choosing w = v ^ (v >> 19)
    // makes the new w equal v.
    struct Case {
        uint32_t w;
        float value;
    };
    const Case cases[] = {
        {0u, 0.0f},
        {4294967295u, 1.0f},
        {4294967168u, 1.0f},          // rounds to 2^32
        {4294967167u, 0x1.fffffep-1f},  // the largest value below 1
        {2147483648u, 0.5f},
    };
    for (const Case& c : cases) {
        Xorshift128 g;
        g.seed();
        g.x = 0;
        g.w = c.w ^ (c.w >> 19);
        EXPECT_EQ(g.nextFloat(), c.value) << c.w;
        EXPECT_EQ(g.w, c.w);
    }
}

TEST(UnitCounter, StoresOne) {
    uint32_t counter = 77;
    EXPECT_EQ(initUnitCounter(&counter), &counter);
    EXPECT_EQ(counter, 1u);
}
