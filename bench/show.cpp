// The show as the program plays it, headless and without drawing: the
// start-up to the first play tick (the first one from the process's start,
// the later ones from the game's set-up), and the
// whole show through the per-tick driver, as ticks per second and as a
// multiple of real time (216 ticks a second, by the wall clock and by the
// processor time the process got), with the process's peak memory and what
// the world's snapshot list holds at the end. At the end a table sets the
// show threading off and on side by side (medians when repeated, e.g.
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true),
// with the check that both played to the same run digest.
#include "app/mainloop.h"
#include "app/simulation.h"
#include "core/jobpool.h"
#include "physics/aphys.h"
#include "physics/aphys_phases.h"
#include "platform/window.h"
#include "render/comborender.h"
#include "tests/show/show_run_digest.h"
#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

struct NoDrawRenderer : ComboRender {};
NoDrawRenderer g_noDraw;

// The process's peak resident memory (VmHWM) in MiB, 0 when unknown.
double peakMemoryMiB()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    double kib = 0.0;
    while (fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = atof(line + 6);
    fclose(f);
    return kib / 1024.0;
}

// Every whole-show run, by threading, for the table at the end.
struct ShowRuns {
    std::vector<double> realTime[2];     // multiple of real time by the wall clock
    std::vector<double> mainCpuTime[2];  // by the main thread's processor time
    std::vector<double> processCpu[2];   // all threads' processor ms a tick
    std::vector<uint32_t> digests[2];
    bool cpuOver = false;  // a threading-on run past kMaxThreadedCpuRatio
};

// The most processor time (all threads) the show threading on may take, as a
// multiple of threading off's.
constexpr double kMaxThreadedCpuRatio = 1.5;
ShowRuns g_showRuns;
ProcessorEvenness g_evenness;

struct ShowSideBySide {
    ~ShowSideBySide()
    {
        const ShowRuns& r = g_showRuns;
        if (r.realTime[0].empty() && r.realTime[1].empty()) return;
        const double even = g_evenness.timeAtEnd();
        bool same = !r.digests[0].empty() && !r.digests[1].empty();
        for (int t = 0; t < 2; ++t)
            for (uint32_t d : r.digests[t]) same = same && d == r.digests[0].front();
        const double off = medianOf(r.realTime[0]), on = medianOf(r.realTime[1]);
        std::printf("\nthe show threading off and on side by side, %d workers, medians of %zu / %zu runs:\n",
                    (int)g_workerCount, r.realTime[0].size(), r.realTime[1].size());
        std::printf("  x real time (wall): off %.2f, on %.2f, on/off %.2f\n", off, on, off > 0 ? on / off : 0.0);
        std::printf("  x real time by the main thread's processor time: off %.2f, on %.2f\n",
                    medianOf(r.mainCpuTime[0]), medianOf(r.mainCpuTime[1]));
        const double offProc = medianOf(r.processCpu[0]), onProc = medianOf(r.processCpu[1]);
        std::printf("  processor time a tick, all threads: off %.3f ms, on %.3f ms, on/off %.2f%s\n", offProc, onProc,
                    offProc > 0 ? onProc / offProc : 0.0,
                    r.cpuOver ? " - PROCESSOR TIME: a threading-on run took more than 1.5 x" : "");
        std::printf("  %s\n", r.digests[0].empty() || r.digests[1].empty() ? "digest not compared: one side did not run"
                               : same ? "same run digest on every run"
                                      : "OTHER DIGEST: the two sides played different shows");
        printWhenUneven(even, "  ");
        endWithFailures();
    }
} g_showSideBySide;

// Program set-up and the start-up tick, as the main loop's first pass runs them.
void startShow(uint8_t threading)
{
    g_renderer = &g_noDraw;
    g_noDraw.renderWidth = 1280;
    g_noDraw.renderHeight = 720;
    if (g_workerCount == 0) startWorkers();
    resetRunState();
    initGame();
    g_mode = 2;
    g_renderedFrame = 0;
    simul();
    mainScene->settings.threading = threading;
}

// Seconds since this process started: the kernel's start time of the
// process (in clock ticks after boot) against the boot-time clock now.
double processAgeSeconds()
{
    FILE* f = fopen("/proc/self/stat", "r");
    if (!f) return -1.0;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    // Field 22; the command name (field 2) may hold spaces, so count from
    // its closing parenthesis (field 3 starts after it).
    const char* p = std::strrchr(text, ')');
    if (!p) return -1.0;
    unsigned long long startTicks = 0;
    int field = 2;
    for (++p; *p && field < 22; ++p)
        if (*p == ' ') ++field;
    if (field != 22 || std::sscanf(p, "%llu", &startTicks) != 1) return -1.0;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double ticksPerSecond = (double)sysconf(_SC_CLK_TCK);
    return ((double)now.tv_sec + (double)now.tv_nsec * 1e-9) - (double)startTicks / ticksPerSecond;
}

// The first start-up of the process is timed from the process's start (the
// loader, static set-up, the benchmark library's own start and the game's
// set-up up to the first play tick); the kernel counts the start in clock
// ticks, so the figure is good to 1/CLK_TCK s. Later ones from their call.
void BM_StartUp(benchmark::State& state)
{
    static bool first = true;
    double fromProcessStart = -1.0, processorFromStart = -1.0;
    for (auto _ : state) {
        startShow(0);
        if (first) {
            fromProcessStart = processAgeSeconds();
            // On a busy machine: the processor time all threads had by then.
            processorFromStart = processSeconds();
        }
        first = false;
        benchmark::DoNotOptimize(mainScene->objs.size());
    }
    state.counters["objects"] = (double)mainScene->objs.size();
    state.counters["figures"] = (double)mainScene->brains.size();
    if (fromProcessStart >= 0.0) state.counters["from_process_start_ms"] = fromProcessStart * 1e3;
    if (processorFromStart >= 0.0) state.counters["cpu_from_process_start_ms"] = processorFromStart * 1e3;
    state.counters["peak_MiB"] = peakMemoryMiB();
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef ORVANTHE_PROGRAM
// The program itself, headless, started in the show's folder: when it drew
// its first frame (its own figure, from its stderr: window, renderer, sound,
// the level and the first play ticks). It is ended after that line.
double programFirstFrameSeconds(std::string& why)
{
    int err[2];
    if (pipe(err) != 0) {
        why = "no pipe";
        return -1.0;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        if (chdir(SHOW_DIR) != 0) _exit(126);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(ORVANTHE_PROGRAM, ORVANTHE_PROGRAM, (char*)nullptr);
        _exit(127);
    }
    close(err[1]);
    std::string text;
    double seconds = -1.0;
    char chunk[512];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seconds < 0.0 && std::chrono::steady_clock::now() < until) {
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = read(err[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, (size_t)n);
        const size_t at = text.find("first frame ");
        if (at != std::string::npos && text.find(" s after", at) != std::string::npos)
            seconds = std::atof(text.c_str() + at + 12);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(err[0]);
    if (seconds < 0.0) why = "the program printed no first frame: " + text.substr(0, 300);
    return seconds;
}

void BM_ProgramFirstFrame(benchmark::State& state)
{
    std::vector<double> runs;
    std::string why;
    for (auto _ : state) {
        const double s = programFirstFrameSeconds(why);
        if (s < 0.0) break;
        runs.push_back(s);
    }
    if (runs.empty()) {
        state.SkipWithError(why.c_str());
        fprintf(stderr, "%s\n", why.c_str());
        return;
    }
    state.counters["first_frame_s"] = medianOf(runs);
    fprintf(stderr, "the program's first frame: %.3f s after its start (median of %zu)\n", medianOf(runs), runs.size());
}
BENCHMARK(BM_ProgramFirstFrame)->Unit(benchmark::kSecond)->Iterations(3);
#endif

// The longest ticks of a run, longest first: by the wall clock, and by the
// main thread's processor time, which a busy machine's waits for a processor
// do not lengthen. Each with the pages the main thread touched first in it
// (about 20 us each on a virtual machine) and the times it was made to give
// up its processor: a long tick of many new pages is memory the play grows,
// one of neither may be another guest's doing.
struct LongTicks {
    static constexpr int kKept = 5;
    struct Tick {
        double seconds = 0.0;
        int32_t at = 0;
        long newPages = 0;
        long preempted = 0;
    };
    Tick ticks[kKept];
    void note(double seconds, int32_t at, long newPages, long preempted)
    {
        if (seconds <= ticks[kKept - 1].seconds) return;
        int k = kKept - 1;
        for (; k > 0 && ticks[k - 1].seconds < seconds; --k) ticks[k] = ticks[k - 1];
        ticks[k] = Tick{seconds, at, newPages, preempted};
    }
    void print(const char* what) const
    {
        fprintf(stderr, "  longest ticks by %s:", what);
        for (const Tick& t : ticks)
            if (t.seconds > 0.0)
                fprintf(stderr, " %.1f ms at %d (%.1f s, %ld new pages, %ld preempted),", t.seconds * 1e3, (int)t.at,
                        (double)t.at / 216.0, t.newPages, t.preempted);
        fprintf(stderr, "\n");
    }
};

// The main thread's first touches of pages and its involuntary switches so far.
void threadPagesAndSwitches(long& newPages, long& preempted)
{
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    newPages = use.ru_minflt + use.ru_majflt;
    preempted = use.ru_nivcsw;
}

void BM_WholeShow(benchmark::State& state)
{
    const uint8_t threading = (uint8_t)state.range(0);
    g_evenness.timeAtStartOnce();
    int64_t ticks = 0;
    double seconds = 0.0, processorSeconds = 0.0, mainSeconds = 0.0;
    // The longest tick of the play after its first, and the first's.
    double longest = 0.0, firstTick = 0.0;
    int32_t longestAt = 0;
    LongTicks byWall, byProcessor;
    g_stepPhaseTimes.on = true;
    clearStepPhaseTimes();
    for (auto _ : state) {
        state.PauseTiming();
        g_stepPhaseTimes.on = false;  // not the start-up tick
        startShow(threading);
        g_stepPhaseTimes.on = true;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double p0 = processSeconds();
        const double m0 = threadSeconds();
        const int32_t first = mainScene->tick;
        while (!g_quit) {
            g_renderedFrame = 0;
            const auto s0 = std::chrono::steady_clock::now();
            const double c0 = threadSeconds();
            long pages0 = 0, switches0 = 0, pages1 = 0, switches1 = 0;
            threadPagesAndSwitches(pages0, switches0);
            simul();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
            threadPagesAndSwitches(pages1, switches1);
            if (mainScene->tick <= first + 1) {
                firstTick = std::max(firstTick, took);
                continue;
            }
            if (took > longest) {
                longest = took;
                longestAt = mainScene->tick;
            }
            byWall.note(took, mainScene->tick, pages1 - pages0, switches1 - switches0);
            byProcessor.note(threadSeconds() - c0, mainScene->tick, pages1 - pages0, switches1 - switches0);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        processorSeconds += processSeconds() - p0;
        mainSeconds += threadSeconds() - m0;
        ticks += mainScene->tick - first;
    }
    g_stepPhaseTimes.on = false;
    {
        // The world step's share of the show, and each phase's share of the step.
        const StepPhaseTimes& t = g_stepPhaseTimes;
        int64_t total = 0;
        for (int p = 0; p < kPhaseCount; ++p) total += t.nanos[p];
        if (total > 0 && t.steps > 0) {
            std::fprintf(stderr, "show threading %u, %d workers: world steps %.1f %% of the run, %.0f us per step:",
                         (unsigned)threading, threading ? (int)g_workerCount : 0, 100.0 * (double)total * 1e-9 / seconds,
                         (double)total * 1e-3 / (double)t.steps);
            for (int p = 0; p < kPhaseCount; ++p)
                std::fprintf(stderr, " %s %.0f (%.1f%%),", stepPhaseName(p), (double)t.nanos[p] * 1e-3 / (double)t.steps,
                             100.0 * (double)t.nanos[p] / (double)total);
            std::fprintf(stderr, " objects' processor time on all threads %.0f\n",
                         (double)t.objectWorkNanos * 1e-3 / (double)t.steps);
        }
    }
    const double perSecond = (double)ticks / seconds;
    state.counters["ticks_per_s"] = perSecond;
    state.counters["x_real_time"] = perSecond / 216.0;
    // On a busy machine the wall clock runs on while others have the cores:
    // the same rate by the processor time this process got (all its threads).
    state.counters["x_real_time_cpu"] = (double)ticks / processorSeconds / 216.0;
    state.counters["end_tick"] = (double)mainScene->tick;
    state.counters["x_real_time_main_cpu"] = (double)ticks / mainSeconds / 216.0;
    // Printed whole: the counters' display rounds.
    const uint32_t digest = showRunDigest(*mainScene);
    fprintf(stderr, "run digest (threading %u): %08X\n", (unsigned)threading, digest);
    g_showRuns.realTime[threading ? 1 : 0].push_back(perSecond / 216.0);
    g_showRuns.mainCpuTime[threading ? 1 : 0].push_back((double)ticks / mainSeconds / 216.0);
    g_showRuns.digests[threading ? 1 : 0].push_back(digest);
    const double cpuPerTick = processorSeconds * 1e3 / (double)ticks;
    g_showRuns.processCpu[threading ? 1 : 0].push_back(cpuPerTick);
    state.counters["proc_cpu_ms_per_tick"] = cpuPerTick;
    state.counters["longest_tick_ms"] = longest * 1e3;
    state.counters["first_tick_ms"] = firstTick * 1e3;
    fprintf(stderr, "show threading %u: longest tick %.1f ms at world tick %d (%.1f s), first tick %.1f ms\n",
            (unsigned)threading, longest * 1e3, (int)longestAt, (double)longestAt / 216.0, firstTick * 1e3);
    byWall.print("the wall clock");
    byProcessor.print("the main thread's processor time");
    if (threading) {
        const std::vector<double>& plainRuns = g_showRuns.processCpu[0];
        if (plainRuns.empty()) {
            fprintf(stderr, "show processor time not compared: no threading-off run yet\n");
        } else {
            if (failWhenThreadsTakeMore(state, "show", medianOf(plainRuns), cpuPerTick, kMaxThreadedCpuRatio))
                g_showRuns.cpuOver = true;
        }
    }
    state.counters["peak_MiB"] = peakMemoryMiB();
    uint64_t snapshotBytes = 0;
    uint32_t holding = 0;
    for (const APHYSSNAPSHOT& s : mainScene->snapshots) {
        snapshotBytes += s.memoryBytes();
        holding += s.holdsData() ? 1u : 0u;
    }
    state.counters["snapshots"] = (double)mainScene->snapshots.size();
    state.counters["snapshots_with_data"] = (double)holding;
    state.counters["snapshot_MiB"] = (double)snapshotBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_WholeShow)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
