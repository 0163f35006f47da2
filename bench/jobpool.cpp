// Cost of handing one job to the pool and waiting for it, and of splitting a
// row-by-row job the way the terrain generators do.
#include "core/locks.h"
#include "core/jobpool.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

namespace {

void startPoolOnce()
{
    static std::once_flag once;
    // Both benchmarks come through here, and the library may call each of them several times while
    // it settles the iteration count; the flag keeps the pool to one start per process.
    std::call_once(once, startWorkers);
}

void emptyJob(void*) {}

struct Rows {
    int32_t next = 0;
    int32_t count = 0;
    std::vector<float> values;
};

// Claims rows until none are left, so the calls share the work by speed and not by a fixed split.
// A call that arrives late gets -1 and returns at once.
void rowJob(void* arg)
{
    Rows& rows = *(Rows*)arg;
    for (;;) {
        lockSection(2);
        // Test and increment happen under one lock, so a row goes to a single call and the write
        // to values below needs no lock.
        int32_t row = rows.next < rows.count ? rows.next++ : -1;
        unlockSection(2);
        if (row < 0) return;
        float v = (float)row;
        for (int i = 0; i < 2000; ++i) v = v * 0.999f + 0.5f;
        rows.values[(size_t)row] = v;
    }
}

void BM_RunOnWorkersRoundTrip(benchmark::State& state)
{
    startPoolOnce();
    const int32_t count = (int32_t)state.range(0);
    for (auto _ : state) runOnWorkers(emptyJob, nullptr, count, false);
    state.counters["workers"] = g_workerCount;
}
BENCHMARK(BM_RunOnWorkersRoundTrip)->Arg(1)->Arg(32);

void BM_RowsSplitAcrossThePool(benchmark::State& state)
{
    startPoolOnce();
    const int32_t count = (int32_t)state.range(0);
    Rows rows;
    rows.count = 1024;
    rows.values.assign(1024, 0.0f);
    for (auto _ : state) {
        // Without the rewind, each later iteration would find next at 1024 and measure empty
        // calls.
        rows.next = 0;
        runOnWorkers(rowJob, &rows, count, false);
        benchmark::DoNotOptimize(rows.values.data());
    }
    state.SetItemsProcessed(state.iterations() * rows.count);
}
BENCHMARK(BM_RowsSplitAcrossThePool)->Arg(1)->Arg(32)->UseRealTime();

}  // namespace
