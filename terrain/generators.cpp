// The height-field generators: plane waves, diffusion-limited aggregation,
// diamond-square, the fractal and multi-octave row jobs, and the island pass.
//
// Every random value comes from the terrain's own Ranmar in the order written
// here; the float and double widths are part of the recipe format.
#include "terrain/terrain.h"

#include "core/fatal.h"
#include "core/log.h"
#include "core/runclock.h"
#include "core/locks.h"
#include "core/jobpool.h"
#include "core/maths.h"

#include <bit>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// One draw as a float in [0, 1) (it rounds to 1.0 for the top 128 values).
float unitDraw(Ranmar& r) { return (float)r.next() * 2.3283064365386963e-10f; }

// The final conversion of a height: truncated, clamped to the 16 height bits
// so that nothing reaches the flags; NaN gives 0.
uint32_t clampHeight(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return (uint32_t)truncToInt32(v);
}

}  // namespace

// ---------------------------------------------------------------- waves

void wavegen(Terrain& terrain, float scale, float minWavelength, float maxWavelength)
{
    timerStart();
    struct Wave {
        float ky, kx, unused, amplitude;
    };
    Wave waves[64];
    const float logMin = seriesLog(minWavelength);
    const float logMax = seriesLog(maxWavelength);
    for (Wave& w : waves) {
        float u1 = unitDraw(terrain.random);
        float L = seriesExp(logMin + (logMax - logMin) * u1);
        float u2 = unitDraw(terrain.random);
        // 1/(16 pi) in double, as the amplitude's own precision.
        w.amplitude = (float)((((double)L * 0.01989436788703779) * (double)scale) * (double)u2);
        w.unused = unitDraw(terrain.random);
        float u4 = unitDraw(terrain.random);
        float a = u4 * kTwoPi + 2.0f;
        w.kx = seriesCos(a) / L;
        w.ky = seriesSin(a) / L;
    }

    const uint32_t X = terrain.sizeX;
    const uint32_t Y = terrain.sizeY;
    int32_t minimum = 99999;
    double state[64][3];
    for (uint32_t y = 0; y < Y; ++y) {
        for (int k = 0; k < 64; ++k) {
            sineRecurrence(state[k], 1.0 / (double)waves[k].kx, (double)waves[k].amplitude,
                           (double)y * (double)waves[k].ky);
        }
        uint32_t* row = &terrain.samples[y * X];
        for (uint32_t x = 0; x < X; ++x) {
            float S = 0.0f;
            for (int k = 0; k < 64; ++k) {
                double* s = state[k];
                S = (float)((double)S + s[0]);
                s[1] = s[1] - s[0] * s[2];
                s[0] = s[0] + s[1];
            }
            float u = unitDraw(terrain.random);
            int32_t v = truncToInt32(u * (0.2f * terrain.verticalScale) + S);
            row[x] = (uint32_t)v + kTerrainZeroLevel;
            if (v < minimum) minimum = v;
        }
    }

    // Lift the lowest sample to 3 * vs above the zero level; the sum of 64
    // waves may pass the 16 height bits at the top, which are clamped there.
    const int32_t d = truncToInt32(3.0f * terrain.verticalScale - (float)minimum);
    for (uint32_t& w : terrain.samples) {
        int64_t h = (int64_t)(int32_t)w + d;
        w = h > 65535 ? 65535u : (h < 0 ? 0u : (uint32_t)h);
    }
    logInt("wavegen", (int32_t)timerStop());
}

// ---------------------------------------------------------------- DLA

void Terrain::generateDla()
{
    fill(*this, kTerrainZeroLevel);
    const uint32_t X = sizeX;
    const uint32_t Y = sizeY;
    const uint32_t halfX = X / 2;
    const uint32_t thirdY = Y / 3;
    arcvector<uint32_t> path;

    for (int walker = 0; walker < 10000; ++walker) {
        float ua = unitDraw(random);
        float ur = (float)random.next() * 2.3283065e-11f;
        float radius = (0.5f - ur) * (float)X;
        float angle = kTwoPi * ua;
        int32_t x = truncToInt32((float)halfX + seriesCos(angle) * radius);
        int32_t y = truncToInt32((float)(Y / 2) + seriesSin(angle) * radius);

        // The seed block is put back for every walker.
        for (uint32_t by = thirdY; by < thirdY + 16; ++by)
            for (uint32_t bx = halfX; bx < halfX + 16; ++bx) setHeight(by * X + bx, 40768);
        int32_t hit = 8000;

        path.clear();
        for (int step = 0; step < 99999; ++step) {
            uint32_t a = random.next();
            uint32_t b = random.next();
            uint32_t h = height(X * (uint32_t)y + (uint32_t)x);
            if (h > kTerrainZeroLevel) {
                hit = (int32_t)h - (int32_t)kTerrainZeroLevel;
                break;
            }
            // Unsigned thresholds pull the walker towards the seed block.
            x += a > ((uint32_t)x - halfX) * 800000u + 0x80000000u ? 1 : -1;
            y += b > ((uint32_t)y - thirdY) * 800000u + 0x80000000u ? 1 : -1;
            path.push_back(((uint32_t)y << 16) + (uint32_t)x);
        }

        // The path becomes a ramp up to the height it hit.
        const int64_t n = path.size();
        for (int64_t i = 0; i < n; ++i) {
            uint32_t p = path[(uint32_t)i];
            int32_t px = (int16_t)(p & 0xFFFFu);
            int32_t py = (int16_t)(p >> 16);
            int32_t h = (int32_t)kTerrainZeroLevel + (int32_t)((i * hit) / n);
            setHeight(X * (uint32_t)py + (uint32_t)px, (uint32_t)h);
        }
    }

    limitSlope(*this, -1.0f, 0.0f);
    boxBlur(*this, 10);
    limitSlope(*this, 0.75f, 0.0f);
    filter2x2(*this, 1);
    addNoise(*this, 0.1f);
}

// ---------------------------------------------------------------- diamond-square

void Terrain::diamondSquare(float roughness, float amplitude)
{
    const uint32_t X = sizeX;
    const uint32_t Y = sizeY;
    const uint32_t mx = X - 1;
    const uint32_t my = Y - 1;
    float* w = workHeights.first;
    ORV_CHECK(workHeights.size() == X * Y, "terrain", (int)workHeights.size(), (int)(X * Y));
    // Coordinates wrap through the masks (a modulo for powers of two only).
    auto at = [&](uint32_t x, uint32_t y) -> float& { return w[(y & my) * X + (x & mx)]; };

    for (uint32_t s = X; s >= 2; s /= 2) {
        const float a = seriesExp(seriesLog((float)s) * roughness) * amplitude;
        const uint32_t h = s / 2;
        auto noise = [&]() { return ((float)random.next() * 5.820766091346741e-11f - 0.125f) * a; };
        for (uint32_t y = h; y < Y; y += s) {
            for (uint32_t x = h; x < X; x += s) {
                float mean = (((at(x - h, y - h) + at(x + h, y - h)) + at(x - h, y + h)) + at(x + h, y + h)) * 0.25f;
                at(x, y) = mean + noise();
            }
        }
        for (uint32_t y = 0; y < Y; y += s) {
            for (uint32_t x = 0; x < X; x += s) {
                float m1 = (((at(x, y) + at(x + h, y - h)) + at(x + 2 * h, y)) + at(x + h, y + h)) * 0.25f;
                at(x + h, y) = m1 + noise();
                float m2 = (((at(x - h, y + h) + at(x, y)) + at(x + h, y + h)) + at(x, y + 2 * h)) * 0.25f;
                at(x, y + h) = m2 + noise();
            }
        }
    }

    float minimum = w[0];
    for (uint32_t i = 1; i < X * Y; ++i)
        if (w[i] < minimum) minimum = w[i];
    const float lift = 3.0f - minimum;
    for (uint32_t i = 0; i < X * Y; ++i) w[i] = w[i] + lift;
}

// ---------------------------------------------------------------- fractal rows

int32_t fractalIterationLimit(const FractalView& view, float verticalScale)
{
    const double maxIter = (double)view.maxIterations;
    double q = (32767.0 / (double)verticalScale - (double)view.baseHeight) / (double)view.heightScale - 1.0;
    // A height scale of 0 gives an infinite (or undefined) quotient: the
    // heights then do not depend on the count, and the maximum stands.
    if (!(q < maxIter)) return (int32_t)view.maxIterations;
    if (q < -2147483648.0) return INT32_MIN;
    return truncToInt32(q);
}

namespace {

// Takes the next row under lock 2; false when the rows are used up.
bool takeRow(uint32_t* counter, uint32_t rows, uint32_t& row)
{
    lockSection(2);
    row = *counter;
    *counter = row + 1;
    unlockSection(2);
    return row < rows;
}

struct Complex {
    double x, y;
};

Complex square(Complex z) { return {z.x * z.x - z.y * z.y, 2.0 * z.x * z.y}; }
Complex multiply(Complex a, Complex b) { return {a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x}; }

template <uint32_t Kind>
Complex power(Complex z)
{
    Complex z2 = square(z);
    if constexpr (Kind == 0) return z2;
    if constexpr (Kind == 2) return multiply(z2, z);
    return multiply(multiply(z2, z2), z2);  // kind 3: (z^2)^3
}

float logLog(double v) { return seriesLog(seriesLog((float)v)); }

bool sameBits(Complex a, Complex b)
{
    return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
           std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y);
}

// Brent's cycle finder over the orbit: a point whose orbit comes back to a
// value it had, bit for bit, repeats the same values for ever and never
// escapes; its count is the one the iteration cap would give. Points inside
// the set mostly settle on such a cycle long before the cap, so a view
// inside the set no longer costs the cap at every sample.
struct CycleFinder {
    Complex saved{};
    int32_t length = 0, power = 1;
    bool repeats(Complex z)
    {
        if (sameBits(z, saved)) return true;
        if (++length == power) {
            saved = z;
            power *= 2;
            length = 0;
        }
        return false;
    }
};

// The smoothed escape count of one point for the power kinds; steps grows by
// the number of iteration steps taken (at most max(N, 1)).
template <uint32_t Kind>
double powerCount(Complex p, int32_t N, Complex c, uint64_t& steps)
{
    const double B = 100.0;
    int32_t n = 1;
    double r = p.x * p.x + p.y * p.y;
    double prev = r;
    bool iterated = false;
    bool inside = false;
    if (r <= B) {
        Complex z = power<Kind>(p);
        z = {z.x + c.x, z.y + c.y};
        ++steps;
        CycleFinder cycle;
        cycle.saved = z;
        do {
            prev = r;
            iterated = true;
            if (n >= N) {
                inside = true;
                break;
            }
            ++n;
            r = z.x * z.x + z.y * z.y;
            z = power<Kind>(z);
            z = {z.x + c.x, z.y + c.y};
            ++steps;
            if (!(r > B) && cycle.repeats(z)) return (double)(N > 1 ? N : 1);
        } while (!(r > B));
    }
    double count = n;
    if (!inside && iterated && r > prev) {
        float num = logLog(prev) - logLog(B);
        float den = logLog(prev) - logLog(r);
        count += (double)(num / den);
    }
    return count;
}

// The absolute-division kind.
double divisionCount(Complex p, int32_t N, Complex c, uint64_t& steps)
{
    const double B = 80.0;
    int32_t n = 1;
    Complex z = {c.x < 0 ? -c.x : c.x, c.y < 0 ? -c.y : c.y};
    double r = z.x * z.x + z.y * z.y;
    double prev = r;
    bool iterated = false;
    bool inside = false;
    z = {z.x / r - p.x, z.y / r - p.y};
    ++steps;
    if (r <= B) {
        CycleFinder cycle;
        cycle.saved = z;
        do {
            prev = r;
            iterated = true;
            if (n >= N) {
                inside = true;
                break;
            }
            ++n;
            z = {z.x < 0 ? -z.x : z.x, z.y < 0 ? -z.y : z.y};
            r = z.x * z.x + z.y * z.y;
            z = {z.x / r - p.x, z.y / r - p.y};
            ++steps;
            if (!(r > B) && cycle.repeats(z)) return (double)(N > 1 ? N : 1);
        } while (!(r > B));
    }
    double count = n;
    if (!inside && iterated && r > prev) count += (prev - B) / (prev - r);
    return count;
}

// The smoothed escape count of one point.
double fractalCount(const FractalView& view, int32_t N, Complex c, uint64_t& steps)
{
    const Complex p = {(double)view.paramX, (double)view.paramY};
    switch (view.kind) {
    case 0: return powerCount<0>(p, N, c, steps);
    case 1: return divisionCount(p, N, c, steps);
    case 2: return powerCount<2>(p, N, c, steps);
    case 3: return powerCount<3>(p, N, c, steps);
    }
    return 0.0;
}

// One row of a power kind, four samples at a time: every orbit is a chain
// of dependent multiplications, and four independent chains keep the
// processor's units busy where one would wait on its last result. Each
// sample takes the same operations in the same order as alone (powerCount),
// so the heights are the same bits; a lane whose sample ends takes the next
// one of the row.
template <uint32_t Kind>
void powerRow(const FractalView& view, int32_t N, double cy, uint32_t X, double vs, uint32_t* row, uint64_t& steps)
{
    constexpr int kLanes = 4;
    const double B = 100.0;
    const Complex p = {(double)view.paramX, (double)view.paramY};
    const double r0 = p.x * p.x + p.y * p.y;
    const Complex start = power<Kind>(p);
    auto height = [&](double count) {
        return clampHeight(((double)view.heightScale * count + (double)view.baseHeight) * vs + 32768.0);
    };
    if (!(r0 <= B)) {
        for (uint32_t x = 0; x < X; ++x) row[x] = height(1.0);
        return;
    }
    struct Lane {
        Complex z, c;
        double r, prev;
        int32_t n;
        uint32_t x;
        CycleFinder cycle;
    };
    Lane lanes[kLanes];
    bool live[kLanes];
    uint32_t next = 0;
    auto begin = [&](Lane& L) {
        if (next >= X) return false;
        L.x = next++;
        const double cx = ((double)L.x / (double)X - 0.5) * (double)view.span + (double)view.centreX;
        L.c = {cx, cy};
        L.z = {start.x + cx, start.y + cy};
        L.r = r0;
        L.prev = r0;
        L.n = 1;
        L.cycle = CycleFinder();
        L.cycle.saved = L.z;
        ++steps;
        return true;
    };
    int active = 0;
    for (int k = 0; k < kLanes; ++k) active += (live[k] = begin(lanes[k])) ? 1 : 0;
    const double capCount = (double)(N > 1 ? N : 1);
    while (active > 0) {
        for (int k = 0; k < kLanes; ++k) {
            if (!live[k]) continue;
            Lane& L = lanes[k];
            L.prev = L.r;
            double count;
            if (L.n >= N) {
                count = L.n;
            } else {
                ++L.n;
                L.r = L.z.x * L.z.x + L.z.y * L.z.y;
                const Complex w = power<Kind>(L.z);
                L.z = {w.x + L.c.x, w.y + L.c.y};
                ++steps;
                if (L.r > B) {
                    count = L.n;
                    if (L.r > L.prev) {
                        float num = logLog(L.prev) - logLog(B);
                        float den = logLog(L.prev) - logLog(L.r);
                        count += (double)(num / den);
                    }
                } else if (L.cycle.repeats(L.z)) {
                    count = capCount;
                } else {
                    continue;
                }
            }
            row[L.x] = height(count);
            if (!(live[k] = begin(L))) --active;
        }
    }
}

}  // namespace

void fractalRowsJob(void* argument)
{
    FractalJob* job = (FractalJob*)argument;
    Terrain& t = *job->terrain;
    const FractalView& view = job->view;
    const int32_t N = fractalIterationLimit(view, t.verticalScale);
    const uint32_t X = t.sizeX;
    const uint32_t Y = t.sizeY;
    const double vs = (double)t.verticalScale;
    uint64_t steps = 0;
    uint32_t y;
    while (takeRow(&job->nextRow, Y, y)) {
        uint32_t* row = &t.samples[y * X];
        const double cy = ((double)y / (double)Y - 0.5) * (double)view.span + (double)view.centreY;
        switch (view.kind) {
        case 0: powerRow<0>(view, N, cy, X, vs, row, steps); continue;
        case 2: powerRow<2>(view, N, cy, X, vs, row, steps); continue;
        case 3: powerRow<3>(view, N, cy, X, vs, row, steps); continue;
        }
        for (uint32_t x = 0; x < X; ++x) {
            const double cx = ((double)x / (double)X - 0.5) * (double)view.span + (double)view.centreX;
            double n = fractalCount(view, N, {cx, cy}, steps);
            row[x] = clampHeight(((double)view.heightScale * n + (double)view.baseHeight) * vs + 32768.0);
        }
    }
    lockSection(2);
    job->iterationSteps += steps;
    unlockSection(2);
}


// ---------------------------------------------------------------- multi-octave rows

namespace {

uint32_t latticeHash(uint32_t k)
{
    uint32_t h = (k ^ 0x87B5u) * (k >> 8) * 1723u + (k >> 16) * k * 2963u + (k ^ 0x34083u) * 1259u;
    return (h >> 16) ^ (h & 0xFFFFu);
}

// 16.16 smoothstep of a fraction.
uint32_t smooth(uint32_t f)
{
    uint32_t q = (f * f) >> 16;
    return 3u * q - 2u * ((q * f) >> 16);
}

}  // namespace

void multioctaveRowsJob(void* argument)
{
    MultioctaveJob* job = (MultioctaveJob*)argument;
    Terrain& t = *job->terrain;
    const uint32_t X = t.sizeX;
    const uint32_t Y = t.sizeY;
    const float vs = t.verticalScale;
    uint32_t y;
    while (takeRow(&job->nextRow, Y, y)) {
        uint32_t* row = &t.samples[y * X];
        for (uint32_t x = 0; x < X; ++x) {
            int32_t u = (int32_t)(x * 128u);
            int32_t v = (int32_t)(y * 128u);
            uint32_t sum = 0;
            for (uint32_t i = 0; i < 8; ++i) {
                // Rotate by atan(3/4) and double; sums wrap in 32 bits.
                int32_t nu = (int32_t)(8u * (uint32_t)u + 6u * (uint32_t)v) / 5;
                int32_t nv = (int32_t)(8u * (uint32_t)v - 6u * (uint32_t)u) / 5;
                u = nu;
                v = nv;
                uint32_t m = (((uint32_t)v & 0xFFFF0000u) + (uint32_t)(u >> 16) + job->seed) * 3307u;
                uint32_t H0 = latticeHash(m);
                uint32_t H1 = latticeHash(m + 3307u);
                uint32_t H2 = latticeHash(m + 216727552u);
                uint32_t H3 = latticeHash(m + 216730859u);
                uint32_t sx = smooth((uint32_t)u & 0xFFFFu);
                uint32_t sy = smooth((uint32_t)v & 0xFFFFu);
                uint32_t top = (H0 * (65535u - sx) + H1 * sx) >> 16;
                uint32_t bottom = (H2 * (65535u - sx) + H3 * sx) >> 16;
                sum += ((top * (65535u - sy) + bottom * sy) >> 16) >> (i + 1);
            }
            // Clamped like the fractal: the panel's own ranges can pass 16 bits.
            float h = (((float)sum * job->heightScale) * 0.00390625f + job->baseHeight) * vs + 32768.0f;
            row[x] = clampHeight((double)h);
        }
    }
}

// ---------------------------------------------------------------- island finish

void finishTerrain(Terrain& t)
{
    const uint32_t X = t.sizeX;
    const uint32_t Y = t.sizeY;
    const float vs = t.verticalScale;
    const float minSide = (float)(X < Y ? X : Y);
    const float stepX = 1.0f / (float)X;
    const float stepY = 1.0f / (float)Y;
    float py = -0.5f;
    for (uint32_t y = 0; y < Y; ++y) {
        float px = -0.5f;
        for (uint32_t x = 0; x < X; ++x) {
            float r2 = px * px + py * py;
            float r = r2 * fastInvSqrt(r2);
            float pxy = px * py;
            float t0 = ((0.00390625f - r * 0.0078125f) + (pxy * pxy) * 0.02734375f) * minSide;
            float tc = t0 < 0.0f ? 0.0f : (t0 > 1.0f ? 1.0f : t0);
            float s = 3.0f * tc * tc - 2.0f * tc * tc * tc;
            float T = 50.0f * s - 30.0f;
            float u = unitDraw(t.random);
            uint32_t& word = t.samples[y * X + x];
            const int32_t h = (int32_t)(word & 0xFFFFu);
            if (((float)h - vs * T) * s + vs * T > 0.0f) T += (u - 0.5f) * (t.spacing * 0.1f);
            const int32_t e = truncToInt32(vs * T) + (int32_t)kTerrainZeroLevel;
            const int32_t blended = truncToInt32((float)(h - e) * s + (float)e);
            word = (word & 0xFFFF0000u) | ((uint32_t)blended & 0xFFFFu);
            px += stepX;
        }
        py += stepY;
    }
}
