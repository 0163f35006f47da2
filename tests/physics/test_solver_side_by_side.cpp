// Islands taken two at a time and solved side by side give every island the
// bits of its solve on its own.
#include "snapshot_test_util.h"

#include "core/jobpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

template <typename T>
void putWords(std::vector<uint32_t>& words, const T& value)
{
    static_assert(sizeof(T) % 4 == 0);
    uint32_t w[sizeof(T) / 4];
    std::memcpy(w, &value, sizeof(T));
    words.insert(words.end(), w, w + sizeof(T) / 4);
}

// What a solve writes: the bodies' motion and impact measures, the pins'
// accumulators, the contacts' impulses, the static impacts listed and the
// pieces made.
std::vector<uint32_t> solveResult(const APHYSSCENE& w)
{
    std::vector<uint32_t> words;
    for (const APHYSOBJ& o : w.objs) {
        putWords(words, o.velocity);
        putWords(words, o.angularVelocity);
        putWords(words, o.impactDecay);
        putWords(words, o.mass);
        words.push_back(o.state);
    }
    for (const APHYSJOINT& j : w.joints) {
        putWords(words, j.linearAccumulator);
        putWords(words, j.motorAccumulator);
        putWords(words, j.hingeAccumulator);
        putWords(words, j.limitAccumulator);
        words.push_back(j.flags);
    }
    for (uint32_t i = 0; i < w.collisionCount; ++i) {
        putWords(words, w.collis[i].impulse);
        putWords(words, w.collis[i].depthRatio);
    }
    for (int32_t i = 0; i < w.islandCount; ++i)
        for (const ASTATICIMPACT& impact : w.islandStaticImpacts[i]) {
            putWords(words, impact.length);
            putWords(words, impact.point);
        }
    for (const APHYSOBJ& o : w.solverContexts[0].newObjects) {
        putWords(words, o.trans.pos);
        putWords(words, o.mass);
    }
    return words;
}

// Steps both worlds one tick; then `paired` solves its islands in pairs and
// `single` one by one, after the tick's own solve. Returns how many pairs had
// islands that stopped at different passes.
int solveBothWays(APHYSSCENE& paired, APHYSSCENE& single, int tick, void (*drive)(APHYSSCENE&, int))
{
    for (APHYSSCENE* w : {&paired, &single}) {
        if (drive) drive(*w, tick);
        w->step();
        listIslands(*w);
        w->solverContexts[0].newObjects.clear();
    }
    EXPECT_EQ(paired.islandCount, single.islandCount);
    const int32_t n = paired.islandCount;
    int unevenPairs = 0;
    for (int32_t i = 0; i < n; i += 2) {
        if (i + 1 < n)
            solveIslandPair(paired, i, paired.solverContexts[0]);
        else
            solveIslands(paired, i, i + 1, paired.solverContexts[0]);
        uint64_t passes[2] = {};
        for (int32_t k = 0; k < 2 && i + k < n; ++k) {
            single.solverContexts[0].counter = 0;
            solveIslands(single, i + k, i + k + 1, single.solverContexts[0]);
            passes[k] = single.solverContexts[0].counter;
        }
        if (i + 1 < n && passes[0] != passes[1]) ++unevenPairs;
    }
    return unevenPairs;
}

// Every wheel is set spinning off its axle, each its own way, so that its
// rows turn the body it hangs on.
void wobbleWheels(APHYSSCENE& w, int tick)
{
    if (tick != 0) return;
    float k = 1.0f;
    for (APHYSOBJ& o : w.objs) {
        if (!o.wheelLink) continue;
        o.angularVelocity = vec3(0.3f * k, 0.2f, -0.1f * k);
        k += 1.0f;
    }
}

}  // namespace

TEST(SolverSideBySide, IslandsSolvedInPairsMatchTheirSolveOneAfterTheOther)
{
    // The scene's islands settle at the first pass, later, or never (the car,
    // the motor); some carry limit rows, pushes, sliders or bodies that break.
    std::unique_ptr<APHYSSCENE> worlds[2] = {newWorld(), newWorld()};
    for (auto& w : worlds) snapscene::build(*w);
    int unevenPairs = 0;
    for (int tick = 0; tick < 600; ++tick) {
        unevenPairs += solveBothWays(*worlds[0], *worlds[1], tick, snapscene::drive);
        ASSERT_EQ(solveResult(*worlds[0]), solveResult(*worlds[1])) << "tick " << tick;
    }
    // Pairs whose islands stopped at different passes were met.
    EXPECT_GT(unevenPairs, 100);
}

// Three car bodies that had an isotropic inertia before they were made
// static, on wheels spun off their axles: each wheel is an island of its own,
// and all of them act on the body they hang from.
void staticCars(APHYSSCENE& w)
{
    snapscene::ground(w, 30.0f);
    for (int i = 0; i < 3; ++i) {
        const uint32_t bodyIndex = w.objs.size();
        snapscene::car(w, vec3(-8.0f + 8.0f * (float)i, 0, 0));
        APHYSOBJ* body = &w.objs[bodyIndex];
        body->setIsotropicInertia(1.0f);
        body->makeStatic(w);
    }
}

bool isStaticCarBody(const APHYSOBJ& o) { return o.state == APHYSOBJ::Static && o.suspensionList != nullptr; }

TEST(SolverSideBySide, AStaticCarBodyIsNotTurnedByItsWheels)
{
    // Solved in pairs or one by one, the wheels' rows leave the body they
    // share alone: a static body keeps no inertia to turn with.
    std::unique_ptr<APHYSSCENE> worlds[2] = {newWorld(), newWorld()};
    for (auto& w : worlds) {
        staticCars(*w);
        for (const APHYSOBJ& o : w->objs)
            if (isStaticCarBody(o)) {
                ASSERT_EQ(o.scalarInertia, 0.0f);
                ASSERT_EQ(o.scalarInvInertia, 0.0f);
            }
    }
    int turningWheels = 0;
    for (int tick = 0; tick < 120; ++tick) {
        solveBothWays(*worlds[0], *worlds[1], tick, wobbleWheels);
        ASSERT_EQ(worlds[0]->islandCount, 12);
        ASSERT_EQ(solveResult(*worlds[0]), solveResult(*worlds[1])) << "tick " << tick;
        for (const APHYSOBJ& o : worlds[0]->objs) {
            if (isStaticCarBody(o)) {
                ASSERT_TRUE(o.angularVelocity == vec3()) << "tick " << tick;
            }
            if (o.wheelLink && !(o.angularVelocity == vec3())) ++turningWheels;
        }
    }
    EXPECT_GT(turningWheels, 0);
}

TEST(SolverSideBySide, StaticCarBodiesGiveTheSameBitsOnSevenWorkers)
{
    startWorkersAtLeast(7);
    auto run = [](uint8_t threading) {
        auto w = newWorld();
        staticCars(*w);
        w->prepare(0);
        w->settings.threading = threading;
        std::vector<uint32_t> sums;
        for (int tick = 0; tick < 300; ++tick) {
            wobbleWheels(*w, tick);
            w->step();
            sums.push_back(w->checksum);
        }
        return sums;
    };
    const std::vector<uint32_t> plain = run(0);
    ASSERT_EQ(plain, run(0));
    for (int round = 0; round < 6; ++round) {
        const std::vector<uint32_t> threaded = run(1);
        ASSERT_EQ(threaded.size(), plain.size());
        for (size_t t = 0; t < plain.size(); ++t) ASSERT_EQ(threaded[t], plain[t]) << "round " << round << " tick " << t;
    }
}
