#include "core/maths.h"

#include <bit>
#include <cmath>

#include "core/vecmath.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInvPi = 0.3183098861837907;
constexpr double kInvTwoPi = 0.15915494309189535;

// The double nearest to 1/k! (k! is exact in a double for these k, and the
// division rounds once).
constexpr double invFactorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f = f * static_cast<double>(i);
    return 1.0 / f;
}
// Fixed at compile time, so static initialisers and debug builds pay nothing.
constexpr double kInvFact[16] = {1.0,            1.0,             invFactorial(2),  invFactorial(3),
                                 invFactorial(4), invFactorial(5),  invFactorial(6),  invFactorial(7),
                                 invFactorial(8), invFactorial(9),  invFactorial(10), invFactorial(11),
                                 invFactorial(12), invFactorial(13), invFactorial(14), invFactorial(15)};

// Reduces x by a multiple n of pi (n truncated toward zero) and returns the
// float remainder; the caller uses n's parity for the sign.
float reduceByPi(float x, int32_t& n) {
    double xd = static_cast<double>(x);
    n = truncToInt32(xd * kInvPi);
    return static_cast<float>(xd - static_cast<double>(n) * kPi);
}

double parity(int32_t n) { return static_cast<double>(1 - 2 * (n & 1)); }

// The series stops after the first term q with |float(q)| < 1e-7. The float
// rounding of |q| reaches 1e-7 exactly when |q| lies above this midpoint
// between 1e-7's two float neighbours (at the midpoint itself the tie goes to
// the lower one, whose last bit is even), so the test needs no conversion.
constexpr double kLastTermBound = 0x1.ad7f29p-24;

typedef double double2 __attribute__((vector_size(16)));

// Arctangent series shared by both variants: base + t - t^3/3 + t^5/5 ...
// up to and including the first term below the bound, and at most 200 terms.
// Its hot loop: callers near 45 degrees run all 200 terms.
float atanSeries(float t, double base) {
    double term = static_cast<double>(t);
    // -(t2 * term) is (-t2) * term bit for bit (rounding is symmetric in the
    // sign), which keeps the negation off the chain of powers.
    double minusT2 = -(term * term);
    // The first term divided by 1 is the term itself.
    double sum = base + term;
    // Written as "not above" so that a NaN stops after the first term.
    if (!(std::fabs(term) > kLastTermBound)) return static_cast<float>(sum);
    // Terms 2 to 199 two at a time: both powers come from the chain one after
    // the other as before, and one two-lane division gives both quotients
    // (each lane rounds as the single division does). The division was the
    // loop's bound. A pair whose first quotient ends the sum leaves the
    // second unused.
    double2 k = {3.0, 5.0};
    const double2 four = {4.0, 4.0};
    for (int32_t i = 1; i < 199; i += 2) {
        double first = minusT2 * term;
        term = minusT2 * first;
        double2 powers = {first, term};
        double2 q = powers / k;
        k = k + four;
        sum = sum + q[0];
        if (!(std::fabs(q[0]) > kLastTermBound)) return static_cast<float>(sum);
        sum = sum + q[1];
        if (!(std::fabs(q[1]) > kLastTermBound)) return static_cast<float>(sum);
    }
    // The 200th term: the last, whatever its size.
    term = minusT2 * term;
    sum = sum + term / 399.0;
    return static_cast<float>(sum);
}

// The two-argument arctangent for |y| <= |x| (or a NaN among them).
float atan2WithinOctant(float y, float x) {
    if (x >= 0.0f) return atanSeries(y / x, 0.0);
    double base = y > 0.0f ? kPi : -kPi;
    return atanSeries((-y) / (-x), base);
}

}  // namespace

bool isInfOrNan(float value) {
    return ((std::bit_cast<uint32_t>(value) >> 23) & 0xFFu) == 0xFFu;
}

uint64_t truncToUint64(double value) {
    // Negative values and NaN give 0; values at or past 2^64 give the largest word.
    if (!(value > 0.0)) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

namespace {

// The sine and cosine polynomials of a remainder r from reduceByPi, before
// the sign from n's parity. Both read the same r2 = r * r rounded to float.
// Forced inline: each has two callers, and a call costs as much as the sum.
[[gnu::always_inline]] inline double sinPolynomial(float r) {
    double rd = static_cast<double>(r);
    double r2 = static_cast<double>(r * r);
    double p3 = rd * r2;
    double p5 = p3 * r2;
    double p7 = p5 * r2;
    double p9 = p7 * r2;
    double p11 = p9 * r2;
    double p13 = p11 * r2;
    double p15 = r2 * p13;
    double acc = rd + p3 * -kInvFact[3];
    acc = acc + p5 * kInvFact[5];
    acc = acc + p7 * -kInvFact[7];
    acc = acc + p9 * kInvFact[9];
    acc = acc + p11 * -kInvFact[11];
    acc = p13 * kInvFact[13] + acc;
    acc = acc - p15 * kInvFact[15];
    return acc;
}

[[gnu::always_inline]] inline double cosPolynomial(float r) {
    double r2 = static_cast<double>(r * r);
    double q4 = r2 * r2;
    double q6 = q4 * r2;
    double q8 = q6 * r2;
    double q10 = q8 * r2;
    double q12 = q10 * r2;
    double q14 = q12 * r2;
    double acc = 1.0 - r2 * 0.5;
    acc = acc + q4 * kInvFact[4];
    acc = acc + q6 * -kInvFact[6];
    acc = acc + q8 * kInvFact[8];
    acc = acc + q10 * -kInvFact[10];
    acc = q12 * kInvFact[12] + acc;
    acc = acc - q14 * kInvFact[14];
    return acc;
}

}  // namespace

float seriesSin(float x) {
    int32_t n;
    float r = reduceByPi(x, n);
    return static_cast<float>(sinPolynomial(r) * parity(n));
}

float seriesCos(float x) {
    int32_t n;
    float r = reduceByPi(x, n);
    return static_cast<float>(cosPolynomial(r) * parity(n));
}

void seriesCosSin(float x, float& c, float& s) {
    int32_t n;
    float r = reduceByPi(x, n);
    double sign = parity(n);
    c = static_cast<float>(cosPolynomial(r) * sign);
    s = static_cast<float>(sinPolynomial(r) * sign);
}

double seriesSinD(double x) {
    int32_t n = truncToInt32(x * kInvTwoPi);
    double r = x + (static_cast<double>(n) * kPi) * -2.0;
    double m = -(r * r);
    double term = r;
    double sum = 0.0;
    for (int32_t i = 0; i < 20; ++i) {
        sum = sum + term;
        double di = static_cast<double>(i);
        double twoI = di + di;
        term = (m * term) / ((twoI + 2.0) * (twoI + 3.0));
    }
    return sum;
}

float seriesExp(float x) {
    int32_t n = truncToInt32(static_cast<double>(x));
    float f = x - static_cast<float>(n);
    double term = static_cast<double>(f);
    double sum = 1.0;
    for (int32_t k = 2; k <= 13; ++k) {
        sum = sum + term;
        term = term * static_cast<double>(f / static_cast<float>(k));
    }
    // e^n by squaring; bits of |n| from 4096 up are ignored.
    double base = n < 0 ? 0.36787944117144233 : 2.718281828459045;
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    double power = 1.0;
    for (uint32_t bit = 1; bit < 4096; bit <<= 1) {
        if (bit & m) power = power * base;
        base = base * base;
    }
    return static_cast<float>(power * sum);
}

float seriesLog(float x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    uint32_t top = bits >> 24;
    // Top byte 0x3F: sign cleared, exponent 0x7E or 0x7F, so m is in [0.5, 2).
    float m = std::bit_cast<float>((bits & 0x00FFFFFFu) | 0x3F000000u);
    int32_t e = static_cast<int8_t>(static_cast<uint8_t>(2u * top - 127u));
    float y = -static_cast<float>(0.5 / static_cast<double>(m) - 1.0);
    double yd = static_cast<double>(y);
    double p = yd;
    double sum = 0.0;
    // -log(1 - y) = y + y^2/2 + y^3/3 ..., three powers per pass.
    for (int32_t k = 1; k <= 37; k += 3) {
        double u = yd * p;
        double v = yd * u;
        sum = sum + p / static_cast<double>(k);
        sum = sum + u / static_cast<double>(k + 1);
        sum = sum + v / static_cast<double>(k + 2);
        p = yd * v;
    }
    return static_cast<float>(static_cast<double>(e) * 0.6931471805599453 + sum);
}

float seriesAtan2(float y, float x) {
    if (std::fabs(y) > std::fabs(x)) {
        // The swapped arguments have |first| < |second|.
        if (y >= 0.0f) return static_cast<float>(kHalfPi - static_cast<double>(atan2WithinOctant(x, y)));
        return static_cast<float>(-kHalfPi - static_cast<double>(atan2WithinOctant(-x, -y)));
    }
    return atan2WithinOctant(y, x);
}

float seriesAtan2f(float a, float b) {
    if (std::fabs(a) > std::fabs(b)) return static_cast<float>(kHalfPi - static_cast<double>(seriesAtan2f(b, a)));
    if (a >= 0.0f) return atanSeries(std::fabs(a) / b, 0.0);
    return atanSeries(std::fabs(a) / -b, kPi);
}

float seriesAsin(float x) {
    // Outside the domain the reflections below would never reach the series:
    // NaN flips sign forever, and |x| > 1 feeds a negative value to the root.
    if (x != x) return x;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    if (!(x >= 0.0f)) return -seriesAsin(-x);
    double xd = static_cast<double>(x);
    if (xd > 0.72) {
        // asin(x) = pi/2 - asin(sqrt(1 - x^2)); the root is below 0.72 here.
        float s = 1.0f - x * x;
        float r = fastInvSqrt(s) * s;
        return static_cast<float>(kHalfPi - static_cast<double>(seriesAsin(r)));
    }
    double x2 = static_cast<double>(x * x);
    double p3 = xd * x2;
    double p5 = p3 * x2;
    double p7 = p5 * x2;
    double p9 = p7 * x2;
    double p11 = p9 * x2;
    double p13 = p11 * x2;
    double p15 = p13 * x2;
    double p17 = p15 * x2;
    double acc = xd + p3 * 0.1666666666;
    acc = acc + p5 * 0.075;
    acc = acc + p7 * 0.04464285714;
    acc = acc + p9 * 0.03038194444;
    acc = acc + p11 * 0.02237215909;
    acc = acc + p13 * 0.017352764423076924;
    acc = acc + p15 * 0.01396484375;
    acc = acc + p17 * 0.011551800896139705;
    return static_cast<float>(acc);
}

float seriesAcos(float x) { return static_cast<float>(kHalfPi - static_cast<double>(seriesAsin(x))); }

int fft(uint32_t count, uint32_t inverse, float* realIn, float* imagIn, float* realOut, float* imagOut) {
    if (count == 0 || (count & (count - 1)) != 0) return -1;
    if (!realIn || !realOut || !imagOut || (inverse && !imagIn)) return -1;

    float angle = inverse ? -6.2831855f : 6.2831855f;
    uint32_t half = count / 2;

    if (inverse) {
        // Rebuild the full spectrum from the one-sided form: halve the lower
        // half and mirror it as its complex conjugate.
        for (uint32_t i = 1; i <= half; ++i) {
            imagIn[i] = imagIn[i] * 0.5f;
            realIn[i] = realIn[i] * 0.5f;
            realIn[count - i] = realIn[i];
            imagIn[count - i] = -imagIn[i];
        }
    }

    int bits = std::countr_zero(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Reverse the lowest `bits` bits of i.
        uint32_t j = 0;
        for (int b = 0; b < bits; ++b) j |= ((i >> b) & 1u) << (bits - 1 - b);
        realOut[j] = realIn[i];
        imagOut[j] = imagIn ? imagIn[i] : 0.0f;
    }

    // 64-bit block sizes: a count of 2^31 must not wrap the loop.
    uint64_t blockEnd = 1;
    for (uint64_t blockSize = 2; blockSize <= count; blockSize <<= 1) {
        float delta = angle / static_cast<float>(blockSize);
        float sm2 = seriesSin(delta * -2.0f);
        float sm1 = seriesSin(-delta);
        float cm2 = seriesCos(delta * -2.0f);
        float cm1 = seriesCos(-delta);
        float w = cm1 + cm1;
        for (uint64_t i = 0; i < count; i += blockSize) {
            // Twiddle factors by the cosine/sine recurrence.
            float ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (uint64_t j = i; j < i + blockEnd; ++j) {
                float ar0 = ar1 * w - ar2;
                ar2 = ar1;
                ar1 = ar0;
                float ai0 = ai1 * w - ai2;
                ai2 = ai1;
                ai1 = ai0;
                uint64_t k = j + blockEnd;
                float tr = ar0 * realOut[k] - ai0 * imagOut[k];
                float ti = ar0 * imagOut[k] + ai0 * realOut[k];
                realOut[k] = realOut[j] - tr;
                imagOut[k] = imagOut[j] - ti;
                realOut[j] = realOut[j] + tr;
                imagOut[j] = imagOut[j] + ti;
            }
        }
        blockEnd = blockSize;
    }

    if (inverse) return 0;

    // Forward: scale, then fold the upper half onto the lower as the
    // one-sided spectrum of a real signal.
    float s = 1.0f / static_cast<float>(count);
    for (uint32_t i = 0; i < count; ++i) {
        realOut[i] = realOut[i] * s;
        imagOut[i] = imagOut[i] * s;
    }
    for (uint32_t i = 1; i <= half; ++i) {
        realOut[i] = realOut[i] + realOut[count - i];
        imagOut[i] = imagOut[i] - imagOut[count - i];
    }
    for (uint32_t i = half + 1; i < count; ++i) {
        realOut[i] = 0.0f;
        imagOut[i] = 0.0f;
    }
    return 0;
}

void sineRecurrence(double out[3], double period, double amplitude, double phase) {
    double g = phase * 6.283185307179586;
    double s0 = seriesSinD(g);
    double q = 1.0 / period;
    double s1 = seriesSinD(q * 6.283185307179586 + g);
    double s2 = seriesSinD(q * 12.566370614359172 + g);
    double r = 1.0 / s1;
    out[0] = s0 * amplitude;
    out[1] = -(((((s2 * s0 - s1 * s1) - s1 * s0) + s0 * s0) * r) * amplitude);
    out[2] = -(((s2 - (s1 + s1)) + s0) * r);
}
