// Contact rows solved four at a time, in lanes, give the bits of solving
// them one after the other.
#include "solver_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A pyramid of boxes (full and scalar inverse inertias, one with an extra
// impulse, one that breaks) with soft balls (pushing contacts) dropped on
// its slopes.
void buildScene(APHYSSCENE& w)
{
    addGround(w);
    const int base = 12;
    int k = 0;
    for (int row = 0; row < base; ++row)
        for (int i = 0; i < base - row; ++i, ++k) {
            APHYSOBJ* box =
                addBoxBody(w, vec3(0.5f, 0.5f, 0.5f), vec3(-5.5f + (float)i + 0.5f * (float)row, 0.5f + (float)row, 0));
            if (k % 3 == 1) box->setIsotropicInertia(1.0f);
            if (k == 20) box->materialTerm = 0.4f;
        }
    for (int b = 0; b < 4; ++b) {
        APHYSOBJ* ball = w.addObject();
        ball->trans.pos = vec3(-4.0f + 2.7f * (float)b, 4.0f + 0.5f * (float)b, 0.2f * (float)(b % 2));
        addEllipsoid(*ball, vec3(0.4f, 0.4f, 0.4f)).breakTerm = 0.5f;
        ball->updateMass(w, 0, false, true);
        ball->velocity = vec3(0, -0.02f, 0);
    }
    w.settings.restSteps = 0;
    w.prepare(0);
    // The middle box of the bottom row gives way once the balls have landed
    // (the world's preparation sets the thresholds).
    w.objs[6].massLimit = 9e-3f;
}

// What the lanes of this step's islands had to handle.
struct Seen {
    int grouped = 0, pushing = 0, extras = 0, mixedInertia = 0, emptyLanes = 0;
};

void look(const APHYSSCENE& w, Seen& seen)
{
    for (int32_t i = 0; i < w.islandCount; ++i) {
        const ACONTACTLANESET& set = w.islandContactLanes[i];
        if (!set.used) continue;
        ++seen.grouped;
        for (uint32_t g = 0; g < set.groupCount; ++g) {
            const ACONTACTLANES& lanes = set.groups[g];
            seen.pushing += lanes.pushing != 0;
            seen.extras += lanes.extras != 0;
            seen.mixedInertia += lanes.tensors >= 0 && !lanes.tensorsOnly;
            seen.emptyLanes += lanes.lanes < 4;
        }
    }
}

TEST(SolverContactLanes, LanesGiveTheBitsOfOneRowAfterTheOther)
{
    const int ticks = 160;
    std::vector<uint32_t> sums[2];
    std::vector<uint32_t> bodies[2];
    Seen seen;
    for (int run = 0; run < 2; ++run) {
        auto w = std::make_unique<APHYSSCENE>();
        buildScene(*w);
        const uint32_t objectsAtStart = w->objs.size();
        g_contactRowsOneByOne = run == 1;
        for (int t = 0; t < ticks; ++t) {
            w->step();
            sums[run].push_back(w->checksum);
            if (run == 0) look(*w, seen);
        }
        g_contactRowsOneByOne = false;
        for (const APHYSOBJ& o : w->objs) {
            uint32_t words[6];
            std::memcpy(words, &o.velocity, 12);
            std::memcpy(words + 3, &o.angularVelocity, 12);
            bodies[run].insert(bodies[run].end(), words, words + 6);
        }
        if (run == 0) {
            EXPECT_GT(w->objs.size(), objectsAtStart) << "the weak box broke into pieces";
        }
    }
    for (int t = 0; t < ticks; ++t) ASSERT_EQ(sums[0][t], sums[1][t]) << "tick " << t;
    EXPECT_EQ(bodies[0], bodies[1]);
    // The lanes met every kind of row.
    EXPECT_GT(seen.grouped, 0);
    EXPECT_GT(seen.pushing, 0);
    EXPECT_GT(seen.extras, 0);
    EXPECT_GT(seen.mixedInertia, 0);
    EXPECT_GT(seen.emptyLanes, 0);
}

}  // namespace
