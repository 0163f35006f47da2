/*
 * Checks the vector math library against three kinds of expectation: closed-form values within a
 * tolerance, exact results where the arithmetic is exact or the bits must not drift, and process
 * exits for bad input. Most tests build small inputs whose answers can be worked out by hand, then
 * compare through gtest macros or the per-component helper. The tests share no mutable state and
 * may run in any order. The exit checks run their statement in a child process, so the parent can
 * go on to read what the child logged.
 */
#include "core/vecmath.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr double kPi = 3.141592653589793;

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

// The tolerance applies to each component, not to the distance between the vectors. The checks are
// non-fatal, so one call can report up to three mismatches.
void expectVecNear(const vec3& a, const vec3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(FastInvSqrt, AccuracyOverEveryBinade) {
    EXPECT_NEAR(fastInvSqrt(1.0f), 1.0f, 1e-7f);
    EXPECT_EQ(fastSqrt(0.0f), 0.0f);
    double worst = 0.0;
    // Walks the bit patterns of the positive normal floats, from the smallest one up to just below
    // infinity. Zero and subnormals are left out. The odd step varies the low mantissa bits as
    // well as the exponent.
    for (uint32_t b = 0x00800000u; b < 0x7F800000u; b += 101) {
        float x = std::bit_cast<float>(b);
        // The product is 1 for a perfect result, so this is a relative error and one bound fits
        // tiny and huge x alike. The reference root is taken in double to keep its own rounding
        // out of the measurement.
        worst = std::max(worst, std::fabs(static_cast<double>(fastInvSqrt(x)) * std::sqrt(static_cast<double>(x)) - 1.0));
    }
    EXPECT_LT(worst, 2.5e-7);  // three Newton steps: down to float rounding
    EXPECT_NEAR(fastSqrt(2.0f), std::sqrt(2.0), 3e-7);
    EXPECT_NEAR(vec3(3.0f, 4.0f, 12.0f).len(), 13.0f, 3e-6f);
    EXPECT_EQ(vec3().len(), 0.0f);
}

TEST(FastInvSqrt, GoldenBitsAcrossBuilds) {
    // FNV-1a over the result bits of a fixed sweep, taken once from this
    // implementation; it must hold in every build type. It also pins the magic
    // 0x5F3759D5 (the common 0x5F3759DF gives other bits).
    uint64_t h = 14695981039346656037ull;
    for (uint32_t b = 0x00800000u; b < 0x7F800000u; b += 4093) {
        uint32_t r = bitsOf(fastInvSqrt(std::bit_cast<float>(b)));
        // Bytes are taken from the value by shifting, lowest first, so the hash does not depend on
        // the machine's byte order.
        for (int i = 0; i < 4; ++i) {
            h ^= (r >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    EXPECT_EQ(h, 0x6f18417e261e6083ull) << std::hex << h;
    // These pin the routine's own rounding, not the nearest float: this is one step above the
    // closest value to 1/sqrt(2), and the next is one step below 10.
    EXPECT_EQ(bitsOf(fastInvSqrt(2.0f)), 0x3f3504f4u) << std::hex << bitsOf(fastInvSqrt(2.0f));
    EXPECT_EQ(bitsOf(fastInvSqrt(0.01f)), 0x411fffffu) << std::hex << bitsOf(fastInvSqrt(0.01f));
}

TEST(VecMath, NormaliseAndSetLength) {
    vec3 zero;
    EXPECT_EQ(normalize(zero), 0.0f);
    EXPECT_EQ(zero, vec3());
    EXPECT_EQ(normalized(vec3()), vec3());
    EXPECT_EQ(setLength(zero, 5.0f), 0.0f);
    EXPECT_EQ(zero, vec3());

    vec3 v(3.0f, -4.0f, 0.0f);
    // The return value is the factor applied, not the old length: (3, -4, 0) has length 5, so 1/5
    // = 0.2. Zero therefore signals that nothing was scaled.
    float f = normalize(v);
    EXPECT_NEAR(f, 0.2f, 1e-7f);
    expectVecNear(v, vec3(0.6f, -0.8f, 0.0f), 1e-7f);

    vec3 w(1.0f, 2.0f, 2.0f);
    // The length of (1, 2, 2) is 3, so reaching 6 takes a factor of 2.
    EXPECT_NEAR(setLength(w, 6.0f), 2.0f, 1e-6f);
    expectVecNear(w, vec3(2.0f, 4.0f, 4.0f), 1e-6f);

    vec3 tiny(1e-25f, 0.0f, 0.0f);  // s underflows to 0: stays as it is
    EXPECT_EQ(normalize(tiny), 0.0f);
    expectVecNear(normalized(vec3(0.0f, 0.0f, -7.0f)), vec3(0.0f, 0.0f, -1.0f), 1e-7f);
}

TEST(VecMath, Rotations) {
    vec3 v(1.0f, 2.0f, 3.0f);
    rotateByRotationVector(v, vec3());
    EXPECT_EQ(v, vec3(1.0f, 2.0f, 3.0f));

    // The rotation is v*c + (v x a)*s + ...: a quarter turn about +z takes +x to -y.
    vec3 x(1.0f, 0.0f, 0.0f);
    // The vector's direction is the axis and its length the angle in radians.
    rotateByRotationVector(x, vec3(0.0f, 0.0f, static_cast<float>(kPi / 2)));
    expectVecNear(x, vec3(0.0f, -1.0f, 0.0f), 1e-6f);

    // A rotation keeps the length, and the opposite rotation undoes it.
    vec3 p(0.3f, -1.2f, 2.5f), r(0.4f, 0.9f, -1.7f);
    vec3 q = p;
    rotateByRotationVector(q, r);
    EXPECT_NEAR(q.len(), p.len(), 1e-5f);
    // Without this, a rotation that did nothing would pass both the length check and the round
    // trip.
    EXPECT_GT((q - p).len(), 0.5f);
    rotateByRotationVector(q, -r);
    expectVecNear(q, p, 1e-5f);

    // Non-finite rotation vectors leave v alone.
    vec3 keep(1.0f, 1.0f, 1.0f);
    rotateByRotationVector(keep, vec3(INFINITY, 0.0f, 0.0f));
    rotateByRotationVector(keep, vec3(std::nanf(""), 0.0f, 0.0f));
    EXPECT_EQ(keep, vec3(1.0f, 1.0f, 1.0f));

    vec3 a(0.0f, 1.0f, 0.0f);
    vec3 t(0.0f, 0.0f, 1.0f);
    // The last two arguments are the cosine and sine, here 0 and 1. The sense is again v x a:
    // (0,0,1) x (0,1,0) = (-1,0,0).
    rotateAboutAxis(t, a, 0.0f, 1.0f);  // quarter turn about +y
    expectVecNear(t, vec3(-1.0f, 0.0f, 0.0f), 1e-7f);
}

TEST(VecMath, Perpendiculars) {
    struct Case {
        vec3 in, out;
    };
    const Case cases[] = {
        {vec3(0, 0, 1), vec3(0, 1, 0)},
        {vec3(1, 0, 0), vec3(0, 0, 1)},
        {vec3(0, 1, 0), vec3(0, 0, -1)},
        {vec3(2, 2, 1), vec3(0, 1, -2)},  // x*x == y*y: the last branch
    };
    for (const Case& c : cases) {
        vec3 p = perpendicular(c.in);
        EXPECT_EQ(p, c.out) << c.in.x << "," << c.in.y << "," << c.in.z;
    }
    // The largest component is y, x and z in turn, so the choice of branch varies. The inputs are
    // not unit length, yet unitPerpendicular must still return length 1.
    for (vec3 v : {vec3(0.3f, -5.0f, 0.1f), vec3(-2.0f, 0.5f, 1.5f), vec3(0.1f, 0.2f, -9.0f)}) {
        EXPECT_NEAR(dot(perpendicular(v), v), 0.0f, 1e-6f);
        vec3 u = unitPerpendicular(v);
        EXPECT_NEAR(u.len(), 1.0f, 1e-6f);
        EXPECT_NEAR(dot(u, v), 0.0f, 1e-6f);
    }

    vec3 a(1.0f, 2.0f, 3.0f);
    removeAxisComponent(a, vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(a, vec3(1.0f, 0.0f, 3.0f));
}

TEST(VecMath, Matrices) {
    float m[25];
    // A filler that is neither 0 nor 1 exposes any entry identity5x5 fails to write.
    for (float& e : m) e = 7.5f;
    identity5x5(m);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(m[r * 5 + c], r == c ? 1.0f : 0.0f) << r << "," << c;

    mat3 id;
    EXPECT_EQ(id.x, vec3(1, 0, 0));
    EXPECT_EQ(id.z, vec3(0, 0, 1));

    // out = B^T A B, checked against a double computation, and safe when out is A.
    mat3 A(vec3(2, 1, 0.5f), vec3(1, 3, -1), vec3(0.5f, -1, 4));
    mat3 B(vec3(0.6f, 0.8f, 0), vec3(-0.8f, 0.6f, 0), vec3(0, 0, 1));
    mat3 out;
    transformTensor(out, A, B);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double want = 0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) want += static_cast<double>(B[k][i]) * A[k][l] * B[l][j];
            EXPECT_NEAR(out[i][j], want, 1e-5) << i << "," << j;
        }
    mat3 inPlace = A;
    transformTensor(inPlace, inPlace, B);
    // Exact equality: writing over A while it is still being read would mix new entries into the
    // sums.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inPlace[i], out[i]);

    // A default mat3 is the identity, so the zeros have to be spelled out.
    mat3 tensor(vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0));
    addPointInertia(tensor, vec3(1, 2, 3), 2.0f);
    // Each entry is m * (|r|^2 * delta - r_i * r_j). With r = (1, 2, 3) and m = 2, the first
    // diagonal entry is 2 * (4 + 9) = 26 and the x-y entry is -2 * 1 * 2 = -4.
    const float want[3][3] = {{26, -4, -6}, {-4, 20, -12}, {-6, -12, 10}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(tensor[i][j], want[i][j]) << i << "," << j;
}

TEST(VecMath, FramesAndPlanes) {
    Transform id;
    EXPECT_EQ(id.apply(vec3(1, 2, 3)), vec3(1, 2, 3));

    // A quarter turn about z, moved to (10, 0, 5).
    Transform f;
    f.x = vec3(0, 1, 0);
    f.y = vec3(-1, 0, 0);
    f.z = vec3(0, 0, 1);
    f.pos = vec3(10, 0, 5);
    vec3 local(1, 2, 3);
    vec3 world = f.apply(local);
    // 1*(0,1,0) + 2*(-1,0,0) + 3*(0,0,1) = (-2,1,3), plus the position gives (8,1,8). Small
    // integers are exact in float, so equality is fair.
    EXPECT_EQ(world, vec3(8, 1, 8));
    EXPECT_EQ(f.applyInverse(world), local);
    EXPECT_EQ(f.rotate(vec3(1, 0, 0)), vec3(0, 1, 0));
    EXPECT_EQ(f.rotateInverse(vec3(0, 1, 0)), vec3(1, 0, 0));

    // A local plane x <= 2 becomes the world plane y <= 2 here; points keep their side.
    Plane local2{vec3(1, 0, 0), 2.0f};
    Plane w = transformPlane(local2, f);
    expectVecNear(w.normal, vec3(0, 1, 0), 1e-7f);
    // The offset moves by the dot product of the new normal and the position, (0,1,0) . (10,0,5) =
    // 0, so it stays 2.
    EXPECT_NEAR(w.d, 2.0f, 1e-6f);
    // One point on each side of the plane and one lying on it.
    for (vec3 p : {vec3(1, 0, 0), vec3(2.5f, 1, -1), vec3(2, 7, 7)}) {
        float before = local2.distance(p);
        float after = w.distance(f.apply(p));
        EXPECT_NEAR(after, before, 1e-5f);
    }
}

TEST(VecMath, RecordLayouts) {
    // Snapshots and files copy these records as they stand.
    EXPECT_EQ(sizeof(vec3), 12u);
    EXPECT_EQ(sizeof(mat3), 36u);
    EXPECT_EQ(offsetof(Transform, pos), 36u);
    EXPECT_EQ(sizeof(Plane), 16u);
    EXPECT_EQ(offsetof(Plane, d), 12u);
    EXPECT_EQ(offsetof(RayHit, normal), 24u);
    EXPECT_EQ(offsetof(RayHit, t), 36u);
    // Only four bytes separate object from part, so object cannot hold a 64-bit pointer.
    EXPECT_EQ(offsetof(RayHit, object), 40u);
    EXPECT_EQ(offsetof(RayHit, part), 44u);
    EXPECT_EQ(offsetof(RayHit, polygon), 48u);
}

using VecMathDeathTest = ::testing::Test;

TEST(VecMathDeathTest, ComponentIndexIsChecked) {
    vec3 v;
    // 3 is the first index past z.
    int i = 3;
    EXPECT_EXIT(v[i] = 1.0f, ::testing::ExitedWithCode(kExitAssertion), "Great crash! vecmath");
}

TEST(VecMathDeathTest, AssertFiniteLogsTheCallerThenFails) {
    // Large finite values and negative zero must return normally; an exit here would end the whole
    // test program.
    assertFinite(1e30f, "caller", 1);
    assertFinite(-0.0f, "caller", 1);
    assertFiniteVec3(vec3(1, 2, 3), "caller", 1);

    const std::string logPath = testing::TempDir() + "vecmath_assert_log.txt";
    // Removes any log left by an earlier run, which could otherwise satisfy the text check below.
    std::remove(logPath.c_str());
    // Runs in the child process, so the parent's g_logFile is never redirected.
    auto dieWithLog = [&](float value) {
        g_logFile = std::fopen(logPath.c_str(), "w");
        assertFinite(value, "aphysextra", 214);
    };
    EXPECT_EXIT(dieWithLog(INFINITY), ::testing::ExitedWithCode(kExitAssertion), "Great crash! aphys: line 1069: 0 = ");
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "inf = 0\naphysextra = 214\n");

    EXPECT_EXIT(assertFinite(std::nanf(""), "x", 1), ::testing::ExitedWithCode(kExitAssertion), "aphys: line 1069");
    // The bad value sits in the last component, so a check that stopped at x or y would miss it.
    EXPECT_EXIT(assertFiniteVec3(vec3(0, 0, -INFINITY), "x", 1), ::testing::ExitedWithCode(kExitAssertion),
                "aphys: line 1069");
}
