// The physics fingerprint: the same digest on every run and build type, a
// different one for another spin, and nothing of the caller's state touched.
#include "physics/afingerprint.h"
#include "digest_test_util.h"
#include "physics/aphys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string fingerprint(int32_t seed)
{
    Digest out;
    EXPECT_EQ(physicsFingerprint(out.bytes, seed), out.bytes);
    return hexOf(out);
}

// The digest of seed 0 names this physics build. It changes only when the
// physics changes on purpose; every replay and build word made before then
// no longer matches.
constexpr const char* kSeedZeroDigest = "d3c93fc06a1f6c9eeb2cffa4f2cc462a964799a82e2f51cce0b3931179256fc3";

}  // namespace

TEST(Fingerprint, SeedZeroGivesTheBuildsDigest)
{
    std::string first = fingerprint(0);
    EXPECT_EQ(first, fingerprint(0));
    EXPECT_EQ(first, kSeedZeroDigest);
}

TEST(Fingerprint, OtherSpinsGiveOtherDigests)
{
    // Seeds whose low 24 bits differ after adding 0x3242513F spin the box
    // about other axes.
    std::string a = fingerprint(0);
    std::string b = fingerprint(1);
    std::string c = fingerprint(0x100);
    std::string d = fingerprint(0x10000);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_NE(b, c);
    // Only the low 24 bits spin it: a seed 2^24 away runs the same scene.
    EXPECT_EQ(a, fingerprint(0x1000000));
}

TEST(Fingerprint, LeavesTheLevelVersionAndTheMainWorldAlone)
{
    g_levelVersion = 77;
    APHYSSCENE* before = mainScene;
    int32_t tick = mainScene->tick;
    uint32_t objects = mainScene->objs.size();
    fingerprint(5);
    EXPECT_EQ(g_levelVersion, 77u);
    EXPECT_EQ(mainScene, before);
    EXPECT_EQ(mainScene->tick, tick);
    EXPECT_EQ(mainScene->objs.size(), objects);
    g_levelVersion = 0;
}

TEST(Fingerprint, TheBoxLandsAndStaysWhole)
{
    // The run means something only when the box reaches the slab: the same
    // scene stepped here by hand.
    auto w = std::make_unique<APHYSSCENE>();
    APHYSOBJ* ground = w->addObject();
    AMESH slab;
    Transform below;
    below.pos = vec3(0, -32, 0);
    slab.makeBox(vec3(128, 32, 128), below);
    slab.materiali = 1;
    ground->ameshes.push_back(slab);
    ground->updateMass(*w, 0, true, true);
    APHYSOBJ* box = w->addObject();
    box->trans.pos = vec3(0, 0.3f, 0);
    AMESH plate;
    plate.makeBox(vec3(0.3f, 0.1f, 0.3f), Transform());
    plate.materiali = 22;
    plate.density = 2.0f;
    box->ameshes.push_back(plate);
    box->updateMass(*w, 0, false, true);
    box->velocity = vec3(0, -0.04f, 0);
    w->prepare(0);
    EXPECT_EQ(ground->mass, 0.0f);  // a static slab ends with mass 0
    bool touched = false;
    for (int i = 0; i < 60; ++i) {
        w->step();
        touched = touched || w->collisionCount > 0;
    }
    EXPECT_TRUE(touched);
    EXPECT_EQ(w->objs.size(), 2u);
    EXPECT_EQ(w->objs[1].state != APHYSOBJ::Empty, true);
    EXPECT_GT(w->objs[1].trans.pos.y, 0.05f);
}
