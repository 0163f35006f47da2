// The engine's own transcendental functions.
//
// The platform's sin/exp/log differ between libraries and versions; these are
// defined by their exact sequence of float and double operations, so the
// simulation gets the same bits everywhere. Every conversion between float and
// double is written out in the code; do not "simplify" them, and never build
// with -ffast-math or FMA contraction.
#pragma once

#include <cstdint>

// Truncates toward zero like a C cast, but defined for every input: NaN and
// values outside the int32 range give INT32_MIN (the x86 "integer indefinite").
// Inline: the static cells' lookups and the angle reductions use it.
inline int32_t truncToInt32(double value) {
    // The range test is false for NaN as well.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}
// The same for unsigned 64-bit counters: NaN and negative values give 0,
// values at or past 2^64 the largest word.
uint64_t truncToUint64(double value);

// True for an infinity or a NaN of either sign. Read from the bit pattern
// (an exponent of all ones), so no compiler setting can fold it away.
bool isInfOrNan(float value);

float seriesSin(float x);
float seriesCos(float x);
// seriesCos(x) and seriesSin(x), bit for bit, from one reduction of x.
void seriesCosSin(float x, float& c, float& s);
double seriesSinD(double x);
// Exact for |x| < 4096; larger magnitudes lose the high bits of the integer part.
float seriesExp(float x);
// The sign of x is ignored; log(0) gives -127 * ln 2.
float seriesLog(float x);
// The standard two-argument arctangent.
float seriesAtan2(float y, float x);
// The second variant: for |a| <= |b| it gives atan(a / b), plus pi when a < 0,
// whatever the sign of b. Not interchangeable with seriesAtan2.
float seriesAtan2f(float a, float b);
// Arguments beyond [-1, 1] are clamped to it; NaN gives NaN.
float seriesAsin(float x);
float seriesAcos(float x);

// Radix-2 complex FFT on float arrays of `count` elements.
// Forward (inverse = 0): the one-sided spectrum of a real signal, scaled by 1/count;
// imagIn may be null (zeros). Inverse: takes that one-sided form, halves and
// mirrors the input arrays in place, and does not scale.
// Returns 0, or -1 without touching anything when count is 0 or not a power of
// two, an array is missing, or imagIn is null for the inverse.
int fft(uint32_t count, uint32_t inverse, float* realIn, float* imagIn, float* realOut, float* imagOut);

// Coefficients of a second-order recurrence that steps a sine of the given
// period (in samples), amplitude and phase (in turns): out[0] start value,
// out[1] and out[2] the recurrence terms.
void sineRecurrence(double out[3], double period, double amplitude, double phase);
