// The engine's series functions and fast inverse square root against the C
// library's float functions. Each pair runs in the same process over the same
// inputs; the "per_call" counters give the ratio.
//
//   build-*/bench/bench_maths --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/maths.h"
#include "core/vecmath.h"

namespace {

// Sets both the length of the input arrays and the calls counted per iteration in "per_call", so a
// runner that made any other number of calls per iteration would report a wrong time.
constexpr int kInputs = 1024;

// Inputs spread evenly over [lo, hi].
std::vector<float> spread(float lo, float hi) {
    std::vector<float> v(kInputs);
    // The half step takes the middle of each of the 1,024 cells, so the ends are not sampled: over
    // [-1, 1] the first input is -1 + 2 * 0.5 / 1024, about -0.999, and the last about 0.999.
    for (int i = 0; i < kInputs; ++i) v[i] = lo + (hi - lo) * (static_cast<float>(i) + 0.5f) / kInputs;
    return v;
}

template <class F>
void runUnary(benchmark::State& state, F f, float lo, float hi) {
    // Filled before the timed loop, so building the inputs costs the result nothing.
    std::vector<float> in = spread(lo, hi);
    for (auto _ : state) {
        float acc = 0.0f;
        // Summing makes every result count; with DoNotOptimize on the sum, the compiler cannot
        // drop the calls. Both sides of a pair pay for the same additions.
        for (float x : in) acc += f(x);
        benchmark::DoNotOptimize(acc);
    }
    // kIsRate divides the calls by the elapsed time and kInvert flips that into seconds per call:
    // 1,000 iterations in 0.01 s are 1,024,000 calls, shown as about 9.8 ns.
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInputs,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class F>
void runBinary(benchmark::State& state, F f) {
    // Points on a ring: every quadrant, both sides of each diagonal.
    std::vector<float> ys(kInputs), xs(kInputs);
    for (int i = 0; i < kInputs; ++i) {
        // The half step keeps the points off the axes and diagonals: 45 degrees would need i + 0.5
        // = 128. Each quadrant gets 256 points.
        double a = 6.283185307179586 * (i + 0.5) / kInputs;
        ys[i] = static_cast<float>(2.0 * std::sin(a));
        xs[i] = static_cast<float>(2.0 * std::cos(a));
    }
    for (auto _ : state) {
        float acc = 0.0f;
        // y goes first, as in atan2f; a new candidate must take its arguments in that order.
        for (int i = 0; i < kInputs; ++i) acc += f(ys[i], xs[i]);
        benchmark::DoNotOptimize(acc);
    }
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kInputs,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sin_Series(benchmark::State& s) { runUnary(s, seriesSin, -10.0f, 10.0f); }
void Sin_Libc(benchmark::State& s) { runUnary(s, [](float x) { return sinf(x); }, -10.0f, 10.0f); }
void Cos_Series(benchmark::State& s) { runUnary(s, seriesCos, -10.0f, 10.0f); }
void Cos_Libc(benchmark::State& s) { runUnary(s, [](float x) { return cosf(x); }, -10.0f, 10.0f); }
// A rotation's cosine and sine: the two single functions against one shared reduction.
void CosAndSin_Series(benchmark::State& s) { runUnary(s, [](float x) { return seriesCos(x) + seriesSin(x); }, -10.0f, 10.0f); }
// Adds both outputs, so neither can be discarded and the work beyond the reduction matches
// CosAndSin_Series.
void CosSin_Series(benchmark::State& s) {
    runUnary(s, [](float x) {
        float c, sn;
        seriesCosSin(x, c, sn);
        return c + sn;
    }, -10.0f, 10.0f);
}
void Exp_Series(benchmark::State& s) { runUnary(s, seriesExp, -20.0f, 20.0f); }
void Exp_Libc(benchmark::State& s) { runUnary(s, [](float x) { return expf(x); }, -20.0f, 20.0f); }
// Even spacing favours large inputs: the first is about 0.49 and the only one below 1.
void Log_Series(benchmark::State& s) { runUnary(s, seriesLog, 0.001f, 1000.0f); }
void Log_Libc(benchmark::State& s) { runUnary(s, [](float x) { return logf(x); }, 0.001f, 1000.0f); }
void Asin_Series(benchmark::State& s) { runUnary(s, seriesAsin, -1.0f, 1.0f); }
void Asin_Libc(benchmark::State& s) { runUnary(s, [](float x) { return asinf(x); }, -1.0f, 1.0f); }
void Acos_Series(benchmark::State& s) { runUnary(s, seriesAcos, -1.0f, 1.0f); }
void Acos_Libc(benchmark::State& s) { runUnary(s, [](float x) { return acosf(x); }, -1.0f, 1.0f); }
void Atan2_Series(benchmark::State& s) { runBinary(s, seriesAtan2); }
void Atan2f_Series(benchmark::State& s) { runBinary(s, seriesAtan2f); }
void Atan2_Libc(benchmark::State& s) { runBinary(s, [](float y, float x) { return atan2f(y, x); }); }
void InvSqrt_Fast(benchmark::State& s) { runUnary(s, fastInvSqrt, 0.001f, 1000.0f); }
void InvSqrt_Libc(benchmark::State& s) { runUnary(s, [](float x) { return 1.0f / sqrtf(x); }, 0.001f, 1000.0f); }

}  // namespace

// Rows run in registration order, which keeps the two sides of a pair next to each other.
BENCHMARK(Sin_Series);
BENCHMARK(Sin_Libc);
BENCHMARK(Cos_Series);
BENCHMARK(Cos_Libc);
BENCHMARK(CosAndSin_Series);
BENCHMARK(CosSin_Series);
BENCHMARK(Exp_Series);
BENCHMARK(Exp_Libc);
BENCHMARK(Log_Series);
BENCHMARK(Log_Libc);
BENCHMARK(Asin_Series);
BENCHMARK(Asin_Libc);
BENCHMARK(Acos_Series);
BENCHMARK(Acos_Libc);
BENCHMARK(Atan2_Series);
BENCHMARK(Atan2f_Series);
BENCHMARK(Atan2_Libc);
BENCHMARK(InvSqrt_Fast);
BENCHMARK(InvSqrt_Libc);
