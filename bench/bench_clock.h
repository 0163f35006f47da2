// Clocks and a median the benchmarks share: the processor time of the whole
// process or of the calling thread, in seconds.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

inline double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// 0 for no values; the mean of the middle two for an even count.
inline double medianOf(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Threading on against the plain run, by the processor time of all threads
// (ms a tick): printed, and past `maxRatio` the run fails with its reason.
// True when it failed.
inline bool failWhenThreadsTakeMore(benchmark::State& state, const char* what, double plain, double used,
                                    double maxRatio)
{
    std::fprintf(stderr, "%s processor time a tick, all threads: plain %.3f ms, threaded %.3f ms (%.2f x)\n", what,
                 plain, used, plain > 0 ? used / plain : 0.0);
    if (!(plain > 0) || used <= maxRatio * plain) return false;
    char why[200];
    std::snprintf(why, sizeof why, "threading on took %.3f ms of processor time a tick, more than %.1f x the plain run's %.3f",
                  used, maxRatio, plain);
    state.SkipWithError(why);
    std::fprintf(stderr, "%s\n", why);
    return true;
}
