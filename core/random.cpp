/*
 * Generates repeatable pseudo-random numbers from two unrelated generators, each keeping its whole
 * state in its own object. Seeding Ranmar expands two integers into a lag table that every draw
 * reads and rewrites, so filling bytes also advances the stream seen by later draws. The xorshift
 * generator always restarts from one fixed state.
 */
#include "core/random.h"

namespace {

// |v| of a 32-bit signed value, defined for INT32_MIN too (2^31).
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

}  // namespace

Ranmar::Ranmar() { seed(17985, 21338); }

void Ranmar::seed(uint32_t ij, int32_t kl) {
    uint32_t foldedIj = ij;
    uint32_t foldedKl = static_cast<uint32_t>(kl);
    // A negative kl becomes a huge unsigned value and fails the range test too. One bad seed folds
    // both: (40000, 30050) becomes (8679, 50).
    if (foldedIj > 31328 || foldedKl > 30081) {
        foldedIj = magnitude(static_cast<int32_t>(ij)) % 31321u;
        foldedKl = magnitude(kl) % 30000u;
    }
    int32_t ijs = static_cast<int32_t>(foldedIj);
    int32_t kls = static_cast<int32_t>(foldedKl);
    // The default seeds (17985, 21338) give i = 103, j = 110, k = 127 and l = 44.
    int32_t i = (ijs / 177) % 177 + 2;
    int32_t j = ijs % 177 + 2;
    int32_t k = (kls / 169) % 178 + 1;
    int32_t l = kls % 169;
    // 32 bits per entry where the published generator takes 24.
    for (int n = 1; n <= 97; ++n) {
        uint32_t s = 0;
        uint32_t t = 0x80000000u;
        for (int bit = 0; bit < 32; ++bit) {
            int32_t m = (((i * j) % 179) * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s = s + t;
            t = t >> 1;
        }
        u[n] = s;
    }
    u[0] = 0;
    c = 92783616;   // 362436 * 256
    cd = 1959506176;  // 7654321 * 256
    cm = 4294966528u;  // 16777213 * 256 mod 2^32
    i97 = 97;
    j97 = 33;
}

uint32_t Ranmar::next() {
    // Every quantity is the published one times 2^8 in 32 bits; unsigned
    // wrap-around replaces the published "add 1 when negative" steps.
    uint32_t uni = u[i97] - u[j97];
    u[i97] = uni;
    // Both indices step down together and wrap from 1 to 97, which keeps the lag between them
    // constant.
    i97 = i97 - 1;
    if (i97 == 0) i97 = 97;
    j97 = j97 - 1;
    if (j97 == 0) j97 = 97;
    // Adding cm before the subtraction keeps c below cm; both steps may wrap, yet the first draw
    // still goes from 92783616 to 2428243968.
    if (c < cd) c = c + cm;
    c = c - cd;
    return uni - c;
}

void Ranmar::fillBytes(uint8_t* destination, int32_t n) {
    if (n <= 0) return;
    if (n < 4) {
        destination[0] = 0;
        return;
    }
    int32_t words = n / 4;
    for (int32_t i = 0; i < words; ++i) {
        uint32_t v = next();
        destination[4 * i + 0] = static_cast<uint8_t>(v);
        destination[4 * i + 1] = static_cast<uint8_t>(v >> 8);
        destination[4 * i + 2] = static_cast<uint8_t>(v >> 16);
        destination[4 * i + 3] = static_cast<uint8_t>(v >> 24);
    }
    if (n % 4 != 0) destination[4 * words] = 0;
}

void Xorshift128::seed() {
    x = 123456789;
    y = 362436069;
    z = 521288629;
    w = 88675123;
}

uint32_t Xorshift128::next() {
    uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
}

float Xorshift128::nextFloat() {
    static_assert(0x1p-32f == 2.3283064e-10f, "the scale is exactly 2^-32");
    return static_cast<float>(next()) * 2.3283064e-10f;
}

uint32_t* initUnitCounter(uint32_t* counter) {
    *counter = 1;
    return counter;
}
