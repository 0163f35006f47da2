// Figures standing, walking, running, falling and getting up give the same
// bits every run, with the threading switch on or off, and after a snapshot
// restore.
#include "figure_deviations_kept.h"
#include "figure_test_util.h"

#include "core/buffer.h"
#include "core/jobpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The world's checksum folded with every figure record (pointers left out:
// they differ between runs).
uint32_t figureChecksum(const APHYSSCENE& w)
{
    uint32_t h = 2166136261u ^ w.checksum;
    for (const Brain& live : w.brains) {
        Brain b = live;
        for (APHYSOBJ*& o : b.objects) o = nullptr;
        for (APHYSJOINT*& j : b.joints) j = nullptr;
        for (BrainVelocityRow& r : b.contactRows) {
            r.p = r.q = r.r = nullptr;
            r.accumulator = nullptr;
        }
        b.contactScratch = nullptr;
        b.support = nullptr;
        b.world = nullptr;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
        for (size_t i = 0; i < sizeof b; ++i) h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

struct FourFigures : FigureWorld {
    explicit FourFigures(uint8_t threading)
    {
        // Six metres apart, so that the walker and the runner, which stray
        // and fall, do not meet the others.
        add(-9.0f, 0.0f, 0.0f, 0);  // stands
        add(-3.0f, 0.0f, 0.0f, 1);  // walks
        add(3.0f, 0.0f, 0.0f, 2);   // runs
        add(9.0f, 0.0f, 0.0f, 3);   // is pushed over
        hold(1, 3, 127);
        hold(2, 2, 127);
        world->settings.threading = threading;
    }
    void tick()
    {
        if (world->tick == 60) world->brains[3].objects[1]->velocity.x += 6.0f / 180.0f;
        run(1);
    }
};

// The states each of the four figures went through, one bit per state.
struct Visited {
    uint32_t states[4] = {};
};

std::vector<uint32_t> runFigures(uint8_t threading, int ticks, Visited* visited = nullptr)
{
    FourFigures s(threading);
    std::vector<uint32_t> sums;
    for (int t = 0; t < ticks; ++t) {
        s.tick();
        sums.push_back(figureChecksum(*s.world));
        if (visited)
            for (int i = 0; i < 4; ++i) visited->states[i] |= 1u << s.world->brains[(size_t)i].state;
    }
    return sums;
}

constexpr int kTicks = 5000;
// The combined checksum after the last tick, the same on every build type
// (it folds in the records, so it holds the foot rows' gains as well).
constexpr uint32_t kGoldenFinalSum = 0x5B30CD18u;

// Runs the four figures half way and saves the world, runs on to the end,
// restores it and checks every tick from there against `sums`.
void expectRestoredHalfReplays(const std::vector<uint32_t>& sums)
{
    const int half = kTicks / 2;
    FourFigures s(0);
    APHYSSNAPSHOT snap;
    for (int t = 0; t < half; ++t) s.tick();
    s.world->saveState(snap);
    for (int t = half; t < kTicks; ++t) s.tick();
    s.world->loadState(snap);
    ASSERT_EQ(s.world->tick, half);
    for (int t = half; t < kTicks; ++t) {
        s.tick();
        ASSERT_EQ(figureChecksum(*s.world), sums[(size_t)t]) << t;
    }
}

}  // namespace

TEST(FigureDeterminism, SameTicksEveryRunAndWithThreading)
{
    Visited seen;
    std::vector<uint32_t> base = runFigures(0, kTicks, &seen);
    EXPECT_EQ(base.back(), kGoldenFinalSum);
    // The run covers the behaviours: standing, walking, running, and a fall
    // (limp) followed by getting up or rolling over.
    EXPECT_EQ(seen.states[0], 1u << 2);
    EXPECT_TRUE(seen.states[1] & (1u << 3));
    EXPECT_TRUE(seen.states[2] & (1u << 4));
    EXPECT_TRUE(seen.states[3] & (1u << 1));
    EXPECT_TRUE(seen.states[3] & ((1u << 6) | (1u << 8)));
    EXPECT_EQ(runFigures(0, kTicks), base);
    startWorkers();
    EXPECT_EQ(runFigures(1, kTicks), base);
}

TEST(FigureDeterminism, RestoredRunReplaysTheSameTicks) { expectRestoredHalfReplays(runFigures(0, kTicks)); }

// With walkFootDownOffOwnBody on (the kept set), the feet read a flag the
// contact feedback sets and a snapshot keeps. Off, the runs give other bits
// (the walker's feet do touch its own shins), so the runs above reach the
// flag; and off too, the same bits with threading and after a restore.
TEST(FigureDeterminism, FootOffOwnBodySwitchGivesTheSameTicksEverywhere)
{
    DeviationsKept keep;
    ASSERT_TRUE(g_figureDeviations.walkFootDownOffOwnBody);
    g_figureDeviations.walkFootDownOffOwnBody = false;
    const std::vector<uint32_t> base = runFigures(0, kTicks);
    EXPECT_NE(base.back(), kGoldenFinalSum);
    startWorkers();
    EXPECT_EQ(runFigures(1, kTicks), base);
    expectRestoredHalfReplays(base);
}
