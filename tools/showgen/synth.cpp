/*
 * Provides the numeric base for synthesis: sine, exponential and tanh built from plain arithmetic,
 * floor and ldexp, with note pitch and filter coefficients derived from them. Alongside sit a
 * stepped random generator and a stateless coordinate hash, which feeds the tiling value noise and
 * cell patterns. The last part turns double samples into clamped 16-bit values, wraps those in a
 * WAV byte image, writes bytes to disk and hashes them. Apart from the generator and the filter
 * setters, functions here keep no state between calls.
 */
#include "tools/showgen/synth.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>

namespace showgen {

double fract(double x) { return x - std::floor(x); }

namespace {
// Entry k holds 1/k for expDet's series; entry 0 is only a filler so that the index matches k.
constexpr double kInverse[15] = {0.0, 1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 1.0 / 6, 1.0 / 7,
                                 1.0 / 8, 1.0 / 9, 1.0 / 10, 1.0 / 11, 1.0 / 12, 1.0 / 13, 1.0 / 14};
// Taylor coefficients, folded at compile time.
constexpr double inverseFactorial(int n) {
    double f = 1.0;
    for (int k = 2; k <= n; ++k) f *= k;
    return 1.0 / f;
}
}  // namespace

double sinTurns(double turns) {
    // Reduce to [-0.25, 0.25] turns using the symmetries of the sine, then a
    // Taylor polynomial in x = 2 pi p, |x| <= pi/2, to the 17th power.
    double p = turns - std::floor(turns);  // [0, 1)
    // Wrapping comes first because the folds below expect [-0.5, 0.5). For 0.7 turns, p becomes
    // -0.3 and then -0.2, which has the same sine.
    if (p >= 0.5) p -= 1.0;                // [-0.5, 0.5)
    if (p > 0.25) p = 0.5 - p;
    else if (p < -0.25) p = -0.5 - p;
    double x = 2.0 * kPi * p;
    double x2 = x * x;
    constexpr double c3 = -inverseFactorial(3), c5 = inverseFactorial(5), c7 = -inverseFactorial(7),
                     c9 = inverseFactorial(9), c11 = -inverseFactorial(11), c13 = inverseFactorial(13),
                     c15 = -inverseFactorial(15), c17 = inverseFactorial(17);
    return x * (1.0 + x2 * (c3 + x2 * (c5 + x2 * (c7 + x2 * (c9 + x2 * (c11 + x2 * (c13 + x2 * (c15 + x2 * c17))))))));
}

// Splits x into n*ln2 + r, sums the series for e^r and scales by 2^n. For x = 1, n = 1 and r =
// 0.307, giving 1.359 * 2 = 2.718. Inputs above 700 are held there so the result stays finite.
double expDet(double x) {
    if (x < -700.0) return 0.0;
    if (x > 700.0) x = 700.0;
    const double ln2 = 0.69314718055994530942;
    double n = std::floor(x / ln2 + 0.5);
    double r = x - n * ln2;  // |r| <= 0.35
    double sum = 1.0;
    constexpr int kTerms = 14;
    // Evaluates the series from the innermost term outwards; kTerms must not exceed 14, the last
    // index of kInverse.
    for (int k = kTerms; k >= 1; --k) sum = 1.0 + sum * r * kInverse[k];
    return std::ldexp(sum, (int)n);
}

double exp2Det(double x) { return expDet(x * 0.69314718055994530942); }

double tanhDet(double x) {
    // Beyond 20 the difference from 1 is smaller than a double can show.
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    double e = expDet(2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// Note 69 is 440 Hz and 12 steps double it, so 57 gives 220; fractional notes work too.
double noteHz(double note) { return 440.0 * exp2Det((note - 69.0) / 12.0); }

uint64_t Noise::next() {
    // The state advances by a constant and only the returned copy is scrambled, so equal starting
    // states replay equal sequences.
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales by 2^-53, so the result can be 0 but never 1.
double Noise::uniform() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
double Noise::signedUnit() { return uniform() * 2.0 - 1.0; }

uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u;
    h ^= (uint32_t)x * 0x85EBCA6Bu;
    // Rotating between the two inputs makes x and y play different roles, so swapping them
    // generally changes the hash.
    h = (h << 13) | (h >> 19);
    h ^= (uint32_t)y * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

static double latticeValue(int x, int y, int periodX, int periodY, uint32_t seed) {
    return (double)hash3(wrapIndex(x, periodX), wrapIndex(y, periodY), seed) * (1.0 / 4294967295.0);
}

// One tile spans 0 to 1 in u and v. With u = 0.3 and periodX = 8, x is 2.4: cell 2, tx = 0.4,
// blend weight sx about 0.317.
double tiledValueNoise(double u, double v, int periodX, int periodY, uint32_t seed) {
    double x = u * periodX, y = v * periodY;
    double fx = std::floor(x), fy = std::floor(y);
    int ix = (int)fx, iy = (int)fy;
    double tx = x - fx, ty = y - fy;
    // Quintic fade keeps the gradient continuous across cells.
    double sx = tx * tx * tx * (tx * (tx * 6.0 - 15.0) + 10.0);
    double sy = ty * ty * ty * (ty * (ty * 6.0 - 15.0) + 10.0);
    double a = latticeValue(ix, iy, periodX, periodY, seed);
    double b = latticeValue(ix + 1, iy, periodX, periodY, seed);
    double c = latticeValue(ix, iy + 1, periodX, periodY, seed);
    double d = latticeValue(ix + 1, iy + 1, periodX, periodY, seed);
    return mix(mix(a, b, sx), mix(c, d, sx), sy);
}

double tiledFbm(double u, double v, int periodX, int periodY, int octaves, double gain, uint32_t seed) {
    double sum = 0.0, weight = 1.0, total = 0.0;
    for (int o = 0; o < octaves; ++o) {
        // Periods double as whole numbers, so every octave still fits the tile; the shifted seed
        // gives each its own lattice.
        sum += weight * tiledValueNoise(u, v, periodX, periodY, seed + (uint32_t)o * 1013u);
        total += weight;
        weight *= gain;
        periodX *= 2;
        periodY *= 2;
    }
    // Dividing by the weight sum keeps the range independent of octaves and gain; octaves must be
    // at least 1.
    return sum / total;
}

// Places one hashed point in each cell and compares the nine cells around the sample. Distances
// are in cell units, and null outputs are skipped.
void tiledCells(double u, double v, int period, uint32_t seed, double* nearest, double* second,
                uint32_t* cellId) {
    double x = u * period, y = v * period;
    int ix = (int)std::floor(x), iy = (int)std::floor(y);
    double best = 1e9, next = 1e9;
    uint32_t bestId = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int cx = ix + dx, cy = iy + dy;
            uint32_t h = hash3(wrapIndex(cx, period), wrapIndex(cy, period), seed);
            // The hash uses wrapped indices but the position uses the unwrapped cx, so distances
            // stay correct across the tile's edge.
            double px = cx + (double)(h & 0xFFFF) / 65536.0;
            double py = cy + (double)(h >> 16) / 65536.0;
            double ddx = px - x, ddy = py - y;
            double d = std::sqrt(ddx * ddx + ddy * ddy);
            if (d < best) {
                // The old best becomes the runner-up before it is overwritten.
                next = best;
                best = d;
                bestId = hash3(wrapIndex(cx, period), wrapIndex(cy, period), seed ^ 0xA5A5A5A5u);
            } else if (d < next) {
                next = d;
            }
        }
    }
    if (nearest) *nearest = best;
    if (second) *second = next;
    if (cellId) *cellId = bestId;
}

void OnePole::setCutoff(double hz) {
    // The coefficient is 0 at 0 Hz and approaches 1 as hz rises.
    a = 1.0 - expDet(-2.0 * kPi * hz / kSampleRate);
}

void StateVariable::set(double hz, double resonanceQ) {
    // sinTurns takes turns, so half of hz / kSampleRate means sin(pi * hz / kSampleRate); a sixth
    // of the sample rate gives f = 1.
    f = 2.0 * sinTurns(0.5 * hz / kSampleRate);
    q = 1.0 / resonanceQ;
}

static void putU16(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first, as WAV requires, whatever the host's byte order.
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}
static void putU32(std::vector<uint8_t>& out, uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// The sample count covers all channels together, and the data size must fit the header's 32-bit
// fields.
std::vector<uint8_t> wavBytes(const std::vector<int16_t>& samples, int channels, int sampleRate) {
    uint32_t dataBytes = (uint32_t)(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    putU32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putU32(out, 16);
    putU16(out, 1);  // PCM
    putU16(out, (uint32_t)channels);
    putU32(out, (uint32_t)sampleRate);
    putU32(out, (uint32_t)(sampleRate * channels * 2));
    putU16(out, (uint32_t)(channels * 2));
    putU16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    putU32(out, dataBytes);
    out.resize(44 + (size_t)dataBytes);
    uint8_t* data = out.data() + 44;
    for (size_t i = 0; i < samples.size(); ++i) {
        uint16_t v = (uint16_t)samples[i];
        data[2 * i] = (uint8_t)v;
        data[2 * i + 1] = (uint8_t)(v >> 8);
    }
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is called first so it runs even after a short write, and its result counts because
    // buffered data may fail only then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) std::fprintf(stderr, "can't write %s\n", path.c_str());
    return ok;
}

std::vector<int16_t> toPcm16(const std::vector<double>& x, double gain) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double v = x[i] * gain * 32767.0;
        // Clamping must precede the cast, since an out-of-range double has no defined int16_t
        // value.
        v = v > 32767.0 ? 32767.0 : (v < -32767.0 ? -32767.0 : v);
        out[i] = (int16_t)std::floor(v + 0.5);
    }
    return out;
}

std::string sha256Hex(const void* data, size_t size) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace showgen
