// Clocks and a median the benchmarks share: the processor time of the whole
// process or of the calling thread, in seconds.
#pragma once

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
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

// A benchmark run that failed its check is not skipped with an error: the
// benchmark library's statistics of repeated runs read a member that a
// skipped first repetition lacks, and the process crashes. The run is
// marked in its counters and told on stderr, and the process ends with
// status 1 after its table (endWithFailures).
inline bool& benchFailed()
{
    static bool failed = false;
    return failed;
}

inline void failRun(benchmark::State& state, const char* why)
{
    state.counters["failed"] = 1.0;
    benchFailed() = true;
    std::fprintf(stderr, "FAILED: %s\n", why);
}

// Called last by a benchmark's table printed at exit.
inline void endWithFailures()
{
    if (!benchFailed()) return;
    std::printf("FAILED: a run failed its check (above)\n");
    std::fflush(nullptr);
    std::_Exit(1);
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
    failRun(state, why);
    return true;
}

// Moves the calling thread to one processor; false when refused.
inline bool pinThisThreadTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

// Each processor the process may use timed on one fixed loop of arithmetic,
// the calling thread moved to each in turn and back: a processor that other
// work shares (another program's busy thread, or on a virtual machine the
// host's) runs the loop slower, and a threaded run then waits on it while a
// plain run may never meet it. Prints the times and the slowest against the
// fastest; returns that ratio (1 when there is one processor or the placement
// is refused).
inline double printProcessorSpeeds(const char* when)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1.0;
    // The loop, once untimed: the first run of it also pays for waking the
    // processor up.
    auto loop = []() {
        volatile double x = 1.0;
        for (int i = 0; i < 10000000; ++i) x = x * 1.0000001 + 1e-9;
    };
    loop();
    double fastest = 0.0, slowest = 0.0;
    std::fprintf(stderr, "processor speeds %s (ms for one fixed loop):", when);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || !pinThisThreadTo(cpu)) continue;
        const auto t0 = std::chrono::steady_clock::now();
        loop();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, " %d: %.1f", cpu, ms);
        fastest = fastest == 0.0 ? ms : std::min(fastest, ms);
        slowest = std::max(slowest, ms);
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    const double ratio = slowest > 0.0 ? fastest / slowest : 1.0;
    std::fprintf(stderr, "; the slowest runs at %.2f of the fastest%s\n", ratio,
                 ratio < 0.8 ? ": THE PROCESSORS ARE UNEVEN, a threaded run waits on the slow one" : "");
    return ratio;
}

// How long one cache line takes to go from the first allowed processor to
// each other one and back: a threaded step pays about this for every line
// one runner wrote and another then uses. The two threads hand a counter to
// each other; a pair is given at most 50 ms. Prints the median round trip
// by processor in nanoseconds.
inline void printLineExchange()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) first = cpu;
    if (first < 0 || CPU_COUNT(&allowed) < 2 || !pinThisThreadTo(first)) return;
    std::fprintf(stderr, "a cache line from processor %d to another and back (ns):", first);
    constexpr int kRounds = 256, kBatches = 40;
    for (int cpu = first + 1; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        alignas(64) std::atomic<uint32_t> word{0};
        std::atomic<bool> pinned{false}, stop{false};
        // The partner answers each odd value with the next even one.
        std::thread partner([&]() {
            pinned.store(pinThisThreadTo(cpu));
            for (uint32_t seen = 0; !stop.load(std::memory_order_relaxed);) {
                const uint32_t now = word.load(std::memory_order_acquire);
                if (now != seen && (now & 1u)) {
                    word.store(now + 1, std::memory_order_release);
                    seen = now + 1;
                }
            }
        });
        std::vector<double> batches;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        uint32_t value = 0;
        while ((int)batches.size() < kBatches && std::chrono::steady_clock::now() < deadline) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int r = 0; r < kRounds; ++r) {
                word.store(++value, std::memory_order_release);
                ++value;
                // The clock is read every few thousand looks: a read at each
                // would add its own time to the round trip.
                for (uint32_t looks = 1; word.load(std::memory_order_acquire) != value && !stop.load(); ++looks)
                    if (looks % 4096 == 0 && std::chrono::steady_clock::now() > deadline) stop.store(true);
            }
            if (stop.load()) break;
            batches.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                              kRounds);
        }
        stop.store(true);
        partner.join();
        if (!pinned.load() || batches.empty())
            std::fprintf(stderr, " %d: -", cpu);
        else
            std::fprintf(stderr, " %d: %.0f", cpu, medianOf(batches));
    }
    std::fprintf(stderr, "\n");
    sched_setaffinity(0, sizeof allowed, &allowed);
}

// A bench's processors timed when its first run starts and again when its
// table is printed; the table ends with a line when they ran unevenly.
struct ProcessorEvenness {
    double atStart = 0.0;  // 0 until timed
    void timeAtStartOnce()
    {
        if (atStart != 0.0) return;
        atStart = printProcessorSpeeds("at the start");
        printLineExchange();
    }
    // Times them again: the lower of the two ratios.
    double timeAtEnd()
    {
        const double atEnd = printProcessorSpeeds("at the end");
        return atStart > 0.0 && atStart < atEnd ? atStart : atEnd;
    }
};

inline void printWhenUneven(double ratio, const char* indent)
{
    if (ratio < 0.8)
        std::printf("%sthe processors ran unevenly (the slowest at %.2f of the fastest): the threaded runs waited on "
                    "the slow one\n", indent, ratio);
}
