// Throughput of the byte buffer's whole-contents operations on 1 MiB of
// level-like data: LZO and the lzham-method (zstd) compressors and
// decompression, SHA-256, and AES-128 in place.
#include "core/buffer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kSize = 1u << 20;

// Repeated object records like those of a level: a name, small material and
// flag words, a pose whose axes come from a short list and whose position lies
// on a grid, and a mass. Deterministic.
void fillLevelLike(Buffer& b, uint32_t n)
{
    static const float kAxes[4][9] = {
        {1, 0, 0, 0, 1, 0, 0, 0, 1},
        {0, 0, -1, 0, 1, 0, 1, 0, 0},
        {0.70710677f, 0, -0.70710677f, 0, 1, 0, 0.70710677f, 0, 0.70710677f},
        {1, 0, 0, 0, 0.8660254f, 0.5f, 0, -0.5f, 0.8660254f},
    };
    static const float kMasses[] = {1.0f, 2.5f, 10.0f, 80.0f, 1200.0f};
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    b.resize(0);
    b.readPos = 0;
    while (b.size() < n) {
        char name[32];
        snprintf(name, sizeof name, "object_%02u", next() % 40);
        b.appendString(name);
        b.writeU8(0);
        b.writeU32(next() % 53);
        b.writeU16((uint16_t)(next() % 4));
        const float* axes = kAxes[next() % 10 < 7 ? 0 : next() % 4];
        for (int i = 0; i < 9; ++i) b.writeF32(axes[i]);
        b.writeF32((float)(next() % 64) * 2.0f);
        b.writeF32((next() % 2) * 0.5f);
        b.writeF32((float)(next() % 64) * 2.0f);
        b.writeF32(kMasses[next() % 5]);
    }
    b.resize(n);
}

void copyInto(Buffer& to, const Buffer& from)
{
    to.assign(from.bytes.first, from.size());
    to.readPos = 0;
}

// Compresses a fresh copy of the level-like data each iteration with one method.
template <class Method>
void compressBench(benchmark::State& state, Method compress)
{
    Buffer source, work;
    fillLevelLike(source, kSize);
    for (auto _ : state) {
        state.PauseTiming();
        copyInto(work, source);
        state.ResumeTiming();
        compress(work);
        benchmark::DoNotOptimize(work.bytes.first);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kSize);
    state.counters["ratio"] = (double)kSize / work.size();
}

// Decompresses a fresh copy of the data compressed once with one method.
template <class Method>
void decompressBench(benchmark::State& state, Method compress)
{
    Buffer compressed, work;
    fillLevelLike(compressed, kSize);
    compress(compressed);
    for (auto _ : state) {
        state.PauseTiming();
        copyInto(work, compressed);
        state.ResumeTiming();
        if (work.decompress() != DECOMPRESS_OK) state.SkipWithError("decompress failed");
        benchmark::DoNotOptimize(work.bytes.first);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}

void lzo(Buffer& b) { b.compressLzo(); }
void lzhamMethod(Buffer& b) { b.compressLzham(); }

void BM_CompressLzo(benchmark::State& state) { compressBench(state, lzo); }
void BM_DecompressLzo(benchmark::State& state) { decompressBench(state, lzo); }
void BM_CompressLzhamMethod(benchmark::State& state) { compressBench(state, lzhamMethod); }
void BM_DecompressLzhamMethod(benchmark::State& state) { decompressBench(state, lzhamMethod); }
BENCHMARK(BM_CompressLzo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressLzo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressLzhamMethod)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressLzhamMethod)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state)
{
    Buffer source;
    fillLevelLike(source, kSize);
    Digest d;
    for (auto _ : state) {
        source.digest(d);
        benchmark::DoNotOptimize(d.bytes);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

// Pass-phrase encipherment of the whole contents (key derivation included),
// as a level file is enciphered; alternating with decipher keeps the data
// level-like.
void BM_AesEncipherInPlace(benchmark::State& state)
{
    Buffer work;
    fillLevelLike(work, kSize);
    bool enciphered = false;
    for (auto _ : state) {
        if (enciphered)
            work.decipher("benchmark phrase");
        else
            work.encipher("benchmark phrase");
        enciphered = !enciphered;
        benchmark::DoNotOptimize(work.bytes.first);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}
BENCHMARK(BM_AesEncipherInPlace)->Unit(benchmark::kMillisecond);

// Block runs with a prepared key, as the network messages use them.
void BM_AesBlocksInPlace(benchmark::State& state)
{
    Buffer work;
    fillLevelLike(work, kSize);
    uint8_t raw[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    AesKey key;
    key.setEncryptKey(raw);
    for (auto _ : state) {
        if (work.encipherBlocks(0, (int32_t)(kSize / 16), key) != 0) state.SkipWithError("blocks did not fit");
        benchmark::DoNotOptimize(work.bytes.first);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kSize);
}
BENCHMARK(BM_AesBlocksInPlace)->Unit(benchmark::kMillisecond);

}  // namespace
