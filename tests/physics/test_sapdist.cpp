#include "physics/sapdist.h"

#include "core/quicksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Small deterministic generator for the fixtures.
struct TestRandom {
    uint64_t state;
    explicit TestRandom(uint64_t seed) : state(seed * 2862933555777941757ull + 3037000493ull) {}
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    // Uniform in [lo, hi).
    float range(float lo, float hi) { return lo + (hi - lo) * (float)(next() >> 8) * (1.0f / 16777216.0f); }
    // Three draws in [lo, hi), one per statement so that every compiler makes
    // the same vector; z is drawn first, the order the tests' scenes were made in.
    vec3 vector(float lo, float hi)
    {
        float z = range(lo, hi);
        float y = range(lo, hi);
        float x = range(lo, hi);
        return vec3(x, y, z);
    }
};

struct SimBox {
    vec3 pos, half, vel;
    uint32_t owner;
    bool isStatic;
    int32_t id;
    vec3 min() const { return pos - half; }
    vec3 max() const { return pos + half; }
};

// The box the broad phase holds for a shape: widened by its margin.
void sapBounds(const SapDist& sap, uint32_t id, float* lo, float* hi)
{
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = sap.endpointValue(id, axis * 2);
        hi[axis] = sap.endpointValue(id, axis * 2 + 1);
    }
}

bool sapBoxesOverlap(const SapDist& sap, uint32_t a, uint32_t b)
{
    float loA[3], hiA[3], loB[3], hiB[3];
    sapBounds(sap, a, loA, hiA);
    sapBounds(sap, b, loB, hiB);
    for (int axis = 0; axis < 3; ++axis)
        if (!(loA[axis] < hiB[axis] && loB[axis] < hiA[axis])) return false;
    return true;
}

// The narrow phase's answer for a pair: the clearance between the spheres
// that the (cubic) boxes enclose, 0 when they touch. A box corner can reach
// into another box while the shapes are still well apart, which is what the
// countdowns are for.
float clearance(const SimBox& a, const SimBox& b)
{
    double dx = (double)a.pos.x - b.pos.x, dy = (double)a.pos.y - b.pos.y, dz = (double)a.pos.z - b.pos.z;
    double gap = std::sqrt(dx * dx + dy * dy + dz * dz) - a.half.x - b.half.x;
    return gap > 0 ? (float)gap : 0.0f;
}

// Every endpoint list is in order and every box's endpoint indices point at
// its own endpoints.
void expectListsConsistent(const SapDist& sap)
{
    for (int axis = 0; axis < 3; ++axis) {
        const arcvector<SapEndpoint>& list = sap.lists[axis];
        ASSERT_EQ(list.size(), 2 * sap.newboxcnt);
        for (uint32_t i = 0; i + 1 < list.size(); ++i) {
            bool ordered = list[i].value < list[i + 1].value ||
                           (list[i].value == list[i + 1].value && (int32_t)list[i].word < (int32_t)list[i + 1].word);
            ASSERT_TRUE(ordered) << "axis " << axis << " position " << i;
        }
        for (uint32_t id = 0; id < sap.newboxcnt; ++id) {
            const SapBox& box = sap.boxes[id];
            ASSERT_EQ(list[box.minIndex(axis)].word, id);
            ASSERT_EQ(list[box.maxIndex(axis)].word, ~id);
        }
    }
}

using PairKey = std::pair<uint32_t, uint32_t>;

// A small world of moving and static boxes driven through the broad phase the
// way the physics step does: move, set the boxes, consume travel, update,
// build the due pairs, test them and store the clearance.
struct World {
    std::vector<SimBox> boxes;
    SapDist sap;
    TestRandom rnd;
    float extent;
    // Model of every overlap entry's countdown: (box, other) -> budget.
    std::map<PairKey, double> budget;
    std::set<PairKey> overlapping;  // brute-force set, a < b
    // How often the check saw a pair due, and one kept back by its countdown.
    uint64_t dueSeen = 0, waitingSeen = 0;

    World(uint64_t seed, int count, float extent_) : rnd(seed), extent(extent_)
    {
        uint32_t owner = 0;
        for (int i = 0; i < count; ++i) {
            SimBox b;
            bool secondShape = i > 0 && i % 5 == 0;  // shares the previous box's object
            b.owner = secondShape ? boxes.back().owner : owner++;
            b.isStatic = secondShape ? boxes.back().isStatic : rnd.range(0, 1) < 0.15f;
            b.pos = secondShape ? boxes.back().pos + vec3(0.3f, 0.1f, -0.2f)
                                : rnd.vector(-extent, extent);
            float radius = rnd.range(0.2f, 1.5f);
            b.half = vec3(radius, radius, radius);
            b.vel = secondShape ? boxes.back().vel : randomVelocity();
            if (b.isStatic) b.vel = vec3();
            b.id = sap.addBox(b.owner, (uint32_t)i, b.isStatic ? 1 : 0);
            boxes.push_back(b);
        }
        for (const SimBox& b : boxes) sap.setBox(b.id, b.min(), b.max());
        sap.update();
        refreshModel(false);
    }

    vec3 randomVelocity()
    {
        // Mostly slow, sometimes fast enough to pass several boxes at once.
        float speed = rnd.range(0, 1) < 0.2f ? 0.8f : 0.02f;
        return rnd.vector(-speed, speed);
    }

    static bool keeps(const SimBox& b) { return !b.isStatic; }

    // Brute-force overlap set of the broad phase's boxes, and the model's
    // countdowns: new overlaps start due, lost ones are forgotten.
    void refreshModel(bool check)
    {
        std::set<PairKey> now;
        for (uint32_t a = 0; a < boxes.size(); ++a)
            for (uint32_t b = a + 1; b < boxes.size(); ++b) {
                if (boxes[a].owner == boxes[b].owner) continue;
                if (boxes[a].isStatic && boxes[b].isStatic) continue;
                if (sapBoxesOverlap(sap, a, b)) now.insert({a, b});
            }
        std::map<PairKey, double> next;
        for (const PairKey& p : now) {
            for (int side = 0; side < 2; ++side) {
                uint32_t self = side ? p.second : p.first, other = side ? p.first : p.second;
                if (!keeps(boxes[self])) continue;
                auto it = budget.find({self, other});
                next[{self, other}] = (overlapping.count(p) && it != budget.end()) ? it->second : 0.0;
            }
        }
        budget = next;
        overlapping = now;

        if (!check) return;
        // The broad phase's overlap lists hold exactly the brute-force set.
        for (uint32_t id = 0; id < boxes.size(); ++id) {
            const SapBox& box = sap.boxes[id];
            std::multiset<uint32_t> have;
            for (uint32_t k = 0; k < box.overlaps.size(); ++k) have.insert(box.overlaps[k].other);
            std::multiset<uint32_t> want;
            if (keeps(boxes[id]))
                for (const PairKey& p : overlapping) {
                    if (p.first == id) want.insert(p.second);
                    if (p.second == id) want.insert(p.first);
                }
            EXPECT_EQ(have, want) << "overlap list of box " << id;
        }
    }

    float move(SimBox& b)
    {
        if (b.isStatic) return 0.0f;
        b.pos += b.vel;
        for (int axis = 0; axis < 3; ++axis)
            if (std::fabs(b.pos[axis]) > extent) b.vel[axis] = b.pos[axis] > 0 ? -std::fabs(b.vel[axis]) : std::fabs(b.vel[axis]);
        double v2 = (double)b.vel.x * b.vel.x + (double)b.vel.y * b.vel.y + (double)b.vel.z * b.vel.z;
        // The bound of the shape's motion, rounded up like the physics does.
        return (float)std::sqrt(v2) * 1.0001f;
    }

    // One step; returns the number of due pairs.
    uint32_t step(bool check)
    {
        // Occasionally objects change course.
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].isStatic) continue;
            bool secondShape = i > 0 && boxes[i - 1].owner == boxes[i].owner;
            if (secondShape)
                boxes[i].vel = boxes[i - 1].vel;
            else if (rnd.range(0, 1) < 0.02f)
                boxes[i].vel = randomVelocity();
        }
        for (uint32_t i = 0; i < boxes.size(); ++i) {
            float travel = move(boxes[i]);
            sap.setBox(boxes[i].id, boxes[i].min(), boxes[i].max());
            if (!boxes[i].isStatic) {
                sap.consumeTravel((uint32_t)boxes[i].id, travel);
                for (auto& entry : budget)
                    if (entry.first.first == i) entry.second -= travel;
            }
        }
        sap.update();
        if (check) expectListsConsistent(sap);
        refreshModel(check);
        sap.buildPairs();

        std::set<PairKey> yielded;
        for (uint32_t k = 0; k < sap.pairs.size(); ++k) {
            const SapPair& p = sap.pairs[k];
            if (check) {
                EXPECT_LT(p.a, p.b);
                EXPECT_EQ(p.note, -777.0f);
                if (k > 0) {
                    const SapPair& q = sap.pairs[k - 1];
                    EXPECT_TRUE(q.a < p.a || (q.a == p.a && q.b < p.b)) << "pairs out of order at " << k;
                }
                EXPECT_TRUE(overlapping.count({p.a, p.b})) << "pair " << p.a << "," << p.b << " does not overlap";
            }
            yielded.insert({p.a, p.b});
        }
        if (check) {
            EXPECT_EQ(yielded.size(), sap.pairs.size()) << "a pair was handed out twice";
            for (const PairKey& p : overlapping) {
                // Due when a side's countdown has run out; the band around
                // zero is left out for float rounding.
                const double eps = 1e-4;
                bool due = false, clearlyWaiting = true;
                for (int side = 0; side < 2; ++side) {
                    auto it = budget.find(side ? PairKey{p.second, p.first} : p);
                    if (it == budget.end()) continue;
                    if (it->second <= -eps) due = true;
                    if (!(it->second > eps)) clearlyWaiting = false;
                }
                dueSeen += due;
                waitingSeen += clearlyWaiting;
                if (due) {
                    EXPECT_TRUE(yielded.count(p)) << "due pair " << p.first << "," << p.second << " missed";
                }
                if (clearlyWaiting) {
                    EXPECT_FALSE(yielded.count(p)) << "pair " << p.first << "," << p.second << " early";
                }
                // Touching shapes are always tested.
                if (clearance(boxes[p.first], boxes[p.second]) == 0.0f) {
                    EXPECT_TRUE(yielded.count(p)) << "touching pair " << p.first << "," << p.second << " missed";
                }
            }
        }

        // The narrow phase: test every due pair and store its clearance.
        for (uint32_t k = 0; k < sap.pairs.size(); ++k) {
            const SapPair& p = sap.pairs[k];
            float r = clearance(boxes[p.a], boxes[p.b]);
            SapDist::storeCountdown(p, r);
            bool both = keeps(boxes[p.a]) && keeps(boxes[p.b]);
            double stored = both ? 0.95 * r * 0.5 : 0.95 * r;
            if (keeps(boxes[p.a])) budget[{p.a, p.b}] = stored;
            if (keeps(boxes[p.b])) budget[{p.b, p.a}] = stored;
        }
        sap.flushUnlinks();
        return sap.pairs.size();
    }
};

}  // namespace

TEST(SapDist, OverlapsAndDuePairsMatchBruteForceOverManyUpdates)
{
    struct Case {
        uint64_t seed;
        int boxes;
        float extent;
        int steps;
    };
    const Case cases[] = {{1, 60, 8.0f, 300}, {2, 150, 12.0f, 200}, {3, 40, 3.0f, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        World w(c.seed, c.boxes, c.extent);
        expectListsConsistent(w.sap);
        uint64_t total = 0;
        for (int s = 0; s < c.steps && !testing::Test::HasFailure(); ++s) total += w.step(true);
        // The run exercised both sides of the countdowns.
        EXPECT_GT(total, 0u);
        EXPECT_GT(w.dueSeen, 1000u);
        EXPECT_GT(w.waitingSeen, 500u);
        EXPECT_FALSE(w.overlapping.empty());
    }
}

TEST(SapDist, SameRunGivesTheSameBits)
{
    // Pairs, their order and every countdown's bits, step by step.
    auto run = []() {
        World w(11, 120, 7.0f);
        std::vector<uint32_t> trace;
        for (int s = 0; s < 150; ++s) {
            w.step(false);
            for (uint32_t k = 0; k < w.sap.pairs.size(); ++k) {
                trace.push_back(w.sap.pairs[k].a);
                trace.push_back(w.sap.pairs[k].b);
            }
            for (uint32_t id = 0; id < w.sap.newboxcnt; ++id) {
                const SapBox& box = w.sap.boxes[id];
                for (uint32_t k = 0; k < box.overlaps.size(); ++k) {
                    uint32_t bits;
                    std::memcpy(&bits, &box.overlaps[k].countdown, 4);
                    trace.push_back(box.overlaps[k].other);
                    trace.push_back(bits);
                }
            }
        }
        return trace;
    };
    std::vector<uint32_t> first = run();
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, run());
}

TEST(SapDist, LowestEndpointIsSortedInOneUpdate)
{
    // Box 2 jumps from the top of every list to the bottom; a scan that does
    // not look at the first two entries again would leave it one place short.
    SapDist sap;
    for (uint32_t i = 0; i < 3; ++i) sap.addBox(i, 0, 0);
    sap.setBox(0, vec3(0, 0, 0), vec3(1, 1, 1));
    sap.setBox(1, vec3(2, 2, 2), vec3(3, 3, 3));
    sap.setBox(2, vec3(4, 4, 4), vec3(5, 5, 5));
    sap.update();
    expectListsConsistent(sap);
    sap.setBox(2, vec3(-5, -5, -5), vec3(-4, -4, -4));
    sap.update();
    expectListsConsistent(sap);
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(sap.lists[axis][0].word, 2u);
}

TEST(SapDist, ShapesOfOneObjectNeverPair)
{
    SapDist sap;
    sap.addBox(7, 0, 0);
    sap.addBox(7, 1, 0);
    sap.addBox(8, 0, 0);
    for (int32_t id = 0; id < 3; ++id) sap.setBox(id, vec3(0, 0, 0), vec3(1, 1, 1));
    sap.update();
    EXPECT_EQ(sap.boxes[0].overlaps.size(), 1u);
    EXPECT_EQ(sap.boxes[0].overlaps[0].other, 2u);
    EXPECT_EQ(sap.boxes[1].overlaps.size(), 1u);
    EXPECT_EQ(sap.boxes[1].overlaps[0].other, 2u);
    EXPECT_EQ(sap.boxes[2].overlaps.size(), 2u);
}

TEST(SapDist, StaticBoxPairLivesInTheMovingList)
{
    SapDist sap;
    sap.addBox(0, 0, 1);  // static
    sap.addBox(1, 0, 0);
    sap.setBox(0, vec3(0, 0, 0), vec3(4, 1, 4));
    sap.setBox(1, vec3(1, 0.5f, 1), vec3(2, 1.5f, 2));
    sap.update();
    EXPECT_TRUE(sap.boxes[0].overlaps.empty());
    ASSERT_EQ(sap.boxes[1].overlaps.size(), 1u);
    sap.consumeTravel(1, 0.1f);
    sap.buildPairs();
    ASSERT_EQ(sap.pairs.size(), 1u);
    const SapPair& p = sap.pairs[0];
    EXPECT_EQ(p.a, 0u);
    EXPECT_EQ(p.b, 1u);
    // After the swap to a < b the moving box's countdown is the second one.
    EXPECT_EQ(p.countdownA, nullptr);
    EXPECT_EQ(p.countdownB, &sap.boxes[1].overlaps[0].countdown);
    SapDist::storeCountdown(p, 2.0f);
    EXPECT_FLOAT_EQ(sap.boxes[1].overlaps[0].countdown, 0.95f * 2.0f);
}

TEST(SapDist, PartnerCountdownKeepsPairsSingle)
{
    SapDist sap;
    sap.addBox(0, 0, 0);
    sap.addBox(1, 0, 0);
    sap.setBox(0, vec3(0, 0, 0), vec3(1, 1, 1));
    sap.setBox(1, vec3(0.5f, 0.5f, 0.5f), vec3(2, 2, 2));
    sap.update();

    // Both entries new (due): one pair, the partner entry parked at 1e34.
    sap.buildPairs();
    ASSERT_EQ(sap.pairs.size(), 1u);
    EXPECT_EQ(sap.boxes[1].overlaps[0].countdown, 1.0e34f);
    EXPECT_EQ(sap.pairs[0].countdownA, &sap.boxes[0].overlaps[0].countdown);
    EXPECT_EQ(sap.pairs[0].countdownB, &sap.boxes[1].overlaps[0].countdown);
    SapDist::storeCountdown(sap.pairs[0], 2.0f);
    EXPECT_FLOAT_EQ(sap.boxes[0].overlaps[0].countdown, 0.95f * 2.0f * 0.5f);
    EXPECT_FLOAT_EQ(sap.boxes[1].overlaps[0].countdown, 0.95f * 2.0f * 0.5f);

    // Only box 1 travels past its share: its entry is due, box 0's is not and
    // is parked at 1e35; the pair still comes out as (0, 1).
    sap.consumeTravel(1, 1.0f);
    sap.buildPairs();
    ASSERT_EQ(sap.pairs.size(), 1u);
    EXPECT_EQ(sap.pairs[0].a, 0u);
    EXPECT_EQ(sap.pairs[0].b, 1u);
    EXPECT_EQ(sap.boxes[0].overlaps[0].countdown, 1.0e35f);
    EXPECT_EQ(sap.pairs[0].countdownA, &sap.boxes[0].overlaps[0].countdown);
    EXPECT_EQ(sap.pairs[0].countdownB, &sap.boxes[1].overlaps[0].countdown);

    // Not dirty any more: nothing is handed out until travel is consumed.
    SapDist::storeCountdown(sap.pairs[0], 0.0f);
    sap.buildPairs();
    EXPECT_TRUE(sap.pairs.empty());
    sap.consumeTravel(0, 0.001f);
    sap.buildPairs();
    EXPECT_EQ(sap.pairs.size(), 1u);
}

// Moving and static boxes piled in one place: more pairs are due at once than
// one build hands out. Pairs whose test found clearance (result 5) come out
// exactly once over the first builds and then nothing is due; pairs that stay
// due (touching, result 0, travel consumed every step as the integrator does)
// must all come out in turn, each within every run of builds long enough to
// hand out all of them, not the same first ones build after build. A static
// partner's pair lives only in the moving box's list, so the box the bound
// cuts short must hand out its remainder itself.
TEST(SapDist, DuePairsPastTheBoundComeOutInTurn)
{
    const uint32_t moving = 250, fixed = 60;
    const uint32_t allPairs = moving * (moving - 1) / 2 + moving * fixed;
    const uint32_t buildsForAll = (allPairs + kMaxDuePairs - 1) / kMaxDuePairs;
    ASSERT_GT(buildsForAll, 1u);
    for (float result : {5.0f, 0.0f}) {
        SCOPED_TRACE(result);
        SapDist sap;
        sap.maxDeepPairs = kMaxDuePairs;  // every pair here is deep: the due-pair bound alone
        for (uint32_t i = 0; i < moving + fixed; ++i) sap.addBox(i, 0, i % 31 < 6 ? 1 : 0);  // six of every 31 static
        for (uint32_t i = 0; i < moving + fixed; ++i) {
            const float d = 0.001f * (float)i;
            sap.setBox((int32_t)i, vec3(d, d, d), vec3(1 + d, 1 + d, 1 + d));
        }
        sap.update();
        std::map<std::pair<uint32_t, uint32_t>, std::vector<int>> builtAt;
        const int builds = 4 * (int)buildsForAll + 3;
        for (int build = 0; build < builds; ++build) {
            sap.buildPairs();
            if (build == 0) {
                EXPECT_EQ(sap.pairs.size(), kMaxDuePairs);
            }
            for (uint32_t k = 0; k < sap.pairs.size(); ++k) {
                builtAt[{sap.pairs[k].a, sap.pairs[k].b}].push_back(build);
                SapDist::storeCountdown(sap.pairs[k], result);
            }
            if (result == 0.0f)
                for (uint32_t i = 0; i < moving + fixed; ++i)
                    if (sap.boxes[i].keepsOverlaps) sap.consumeTravel(i, 0.0f);
        }
        ASSERT_EQ(builtAt.size(), (size_t)allPairs) << "every pair came out";
        for (const auto& [pair, at] : builtAt) {
            if (result != 0.0f) {
                ASSERT_EQ(at.size(), 1u) << pair.first << "-" << pair.second;
                ASSERT_LT(at[0], (int)buildsForAll);
                continue;
            }
            // No wait longer than the builds it takes to hand out all the rest.
            int last = -1;
            for (int b : at) {
                ASSERT_LE(b - last, (int)buildsForAll + 1) << pair.first << "-" << pair.second;
                last = b;
            }
            ASSERT_LE(builds - last, (int)buildsForAll + 1) << pair.first << "-" << pair.second;
        }
        if (result != 0.0f) {
            sap.buildPairs();
            EXPECT_TRUE(sap.pairs.empty());
        }
    }
}

// The bound holds a world packed full of bodies: 2,048 unit boxes stacked
// 16 x 16 x 8 on a slab, every neighbour touching, hand out all their pairs
// in one build.
TEST(SapDist, PackedWorldOfBodiesFitsOneBuild)
{
    SapDist sap;
    sap.addBox(0, 0, 1);
    sap.setBox(0, vec3(-20, -1, -20), vec3(20, 0, 20));
    uint32_t id = 1;
    for (int y = 0; y < 8; ++y)
        for (int z = 0; z < 16; ++z)
            for (int x = 0; x < 16; ++x) {
                sap.addBox(id, 0, 0);
                sap.setBox((int32_t)id, vec3((float)x, (float)y, (float)z), vec3((float)x + 1, (float)y + 1, (float)z + 1));
                ++id;
            }
    ASSERT_EQ(id, 2049u);
    sap.update();
    sap.buildPairs();
    // 13 neighbours a box, less at the sides, and the bottom layer on the slab.
    const uint32_t neighbours = 15 * 16 * 8 + 16 * 15 * 8 + 16 * 16 * 7 + 2 * 15 * 15 * 8 + 2 * 2 * 15 * 16 * 7 +
                                4 * 15 * 15 * 7;
    EXPECT_EQ(sap.pairs.size(), neighbours + 256);
    EXPECT_LT(sap.pairs.size(), kMaxDuePairs);
    EXPECT_EQ(sap.resumeBox, 0u);
    for (uint32_t i = 0; i < sap.newboxcnt; ++i) ASSERT_EQ(sap.boxes[i].dirty, 0) << i;
}

// Which pairs count against the deep-pair bound: boxes lying in each other
// by more than a quarter of the larger one on every axis, both moving. With the bound at
// 0 a deep pair stops the build (nothing handed out, the bound noted) and a
// shallow one comes out.
TEST(SapDist, DeepPairsAreThoseLyingInEachOtherOnEveryAxis)
{
    struct Case {
        const char* name;
        vec3 minB, maxB;  // box A is the unit cube at the origin
        bool deep;
        bool staticB = false;
    };
    const Case cases[] = {
        {"the same place", vec3(0, 0, 0), vec3(1, 1, 1), true},
        {"a small box inside", vec3(0.4f, 0.4f, 0.4f), vec3(0.6f, 0.6f, 0.6f), false},
        {"inside a large box", vec3(-5, -5, -5), vec3(5, 5, 5), false},
        {"resting on top", vec3(0, 1, 0), vec3(1, 2, 1), false},
        {"beside, on x", vec3(1, 0, 0), vec3(2, 1, 1), false},
        {"beside, on z, shifted", vec3(0.5f, 0.3f, -1), vec3(1.5f, 1.3f, 0), false},
        {"a fifth into it on x", vec3(0.8f, 0, 0), vec3(1.8f, 1, 1), false},
        {"a third into it on x", vec3(0.67f, 0, 0), vec3(1.67f, 1, 1), true},
        {"a third into it on y, from below", vec3(0, -0.67f, 0), vec3(1, 0.33f, 1), true},
        {"a third on every axis", vec3(0.67f, 0.67f, 0.67f), vec3(1.67f, 1.67f, 1.67f), true},
        {"a fifth on one of three", vec3(0.67f, 0.8f, 0.67f), vec3(1.67f, 1.8f, 1.67f), false},
        {"a thin plate through it", vec3(-3, 0.45f, -3), vec3(3, 0.55f, 3), false},
        {"a box half as large again, a third into it", vec3(0.5f, 0.5f, 0.5f), vec3(2, 2, 2), true},
        {"the same place, static", vec3(0, 0, 0), vec3(1, 1, 1), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SapDist sap;
        sap.maxDeepPairs = 0;
        sap.addBox(0, 0, 0);
        sap.addBox(1, 0, c.staticB ? 1 : 0);
        sap.setBox(0, vec3(0, 0, 0), vec3(1, 1, 1));
        sap.setBox(1, c.minB, c.maxB);
        sap.update();
        sap.buildPairs();
        EXPECT_EQ(sap.pairs.size(), c.deep ? 0u : 1u);
        EXPECT_EQ(sap.boundsPassed, c.deep ? kDeepPairBoundPassed : 0);
    }
}

// Bodies piled in one place make every pair deep: a build hands out the
// deep-pair bound's worth, notes the bound and resumes, so that every pair
// comes out within the builds it takes; touching boxes beside them come out
// in every build all the same, and a build that hands out everything notes
// nothing.
TEST(SapDist, DeepPairsPastTheBoundComeOutInTurn)
{
    const uint32_t piled = 120, bound = 1000;
    const uint32_t deepPairs = piled * (piled - 1) / 2;
    SapDist sap;
    sap.maxDeepPairs = bound;
    for (uint32_t i = 0; i < piled; ++i) {
        sap.addBox(i, 0, 0);
        const float d = 0.001f * (float)i;
        sap.setBox((int32_t)i, vec3(d, d, d), vec3(1 + d, 1 + d, 1 + d));
    }
    // A row of touching boxes far away: shallow pairs, due every build.
    const uint32_t row = 50;
    for (uint32_t i = 0; i < row; ++i) {
        sap.addBox(piled + i, 0, 0);
        sap.setBox((int32_t)(piled + i), vec3(100 + (float)i, 0, 0), vec3(101 + (float)i, 1, 1));
    }
    sap.update();
    std::map<std::pair<uint32_t, uint32_t>, int> deepOut;
    const int buildsForAll = (int)((deepPairs + bound - 1) / bound);
    for (int build = 0; build < buildsForAll + 2; ++build) {
        sap.boundsPassed = 0;
        sap.buildPairs();
        uint32_t deep = 0, touching = 0;
        for (uint32_t k = 0; k < sap.pairs.size(); ++k) {
            const SapPair& p = sap.pairs[k];
            if (p.b < piled) {
                ++deep;
                ++deepOut[{p.a, p.b}];
                SapDist::storeCountdown(p, 5.0f);
            } else {
                ++touching;
                SapDist::storeCountdown(p, 0.0f);
            }
        }
        EXPECT_LE(deep, bound) << build;
        if (build < buildsForAll - 1) {
            EXPECT_EQ(deep, bound) << build;
            EXPECT_EQ(sap.boundsPassed, kDeepPairBoundPassed) << build;
        }
        if (build > buildsForAll) {
            EXPECT_EQ(deep, 0u);
            EXPECT_EQ(touching, row - 1) << "the touching row comes out whole once the pile is done";
            EXPECT_EQ(sap.boundsPassed, 0) << build;
        }
        for (uint32_t i = piled; i < piled + row; ++i) sap.consumeTravel(i, 0.0f);
    }
    EXPECT_EQ(deepOut.size(), (size_t)deepPairs) << "every deep pair came out";
    for (const auto& [pair, times] : deepOut) ASSERT_EQ(times, 1) << pair.first << "-" << pair.second;
}

TEST(SapDist, LinkUnlinkStopAndReset)
{
    SapDist sap;
    for (uint32_t i = 0; i < 3; ++i) sap.addBox(i, 0, 0);
    sap.setBox(0, vec3(0, 0, 0), vec3(1, 1, 1));
    sap.setBox(1, vec3(0.5f, 0, 0), vec3(1.5f, 1, 1));
    sap.setBox(2, vec3(10, 0, 0), vec3(11, 1, 1));
    sap.update();
    ASSERT_EQ(sap.boxes[0].overlaps.size(), 1u);

    // A pair held back by the narrow phase is unlinked after it.
    sap.consumeTravel(0, 0.1f);
    sap.buildPairs();
    ASSERT_EQ(sap.pairs.size(), 1u);
    sap.queueUnlink(sap.pairs[0]);
    sap.flushUnlinks();
    EXPECT_TRUE(sap.boxes[0].overlaps.empty());
    EXPECT_TRUE(sap.boxes[1].overlaps.empty());

    // Linking brings pairs back at once, far apart or not.
    sap.link(0, 2);
    ASSERT_EQ(sap.boxes[2].overlaps.size(), 1u);
    EXPECT_EQ(sap.boxes[2].overlaps[0].other, 0u);
    EXPECT_EQ(sap.boxes[2].overlaps[0].countdown, 0.0f);
    EXPECT_EQ(sap.boxes[0].sorted, 0);

    // When the linked boxes then meet, the overlap is not listed twice.
    sap.setBox(2, vec3(0.8f, 0, 0), vec3(1.8f, 1, 1));
    sap.update();
    ASSERT_EQ(sap.boxes[2].overlaps.size(), 2u);  // box 0 from the link, box 1 newly met
    EXPECT_EQ(sap.boxes[2].overlaps[0].other, 0u);
    EXPECT_EQ(sap.boxes[2].overlaps[1].other, 1u);
    EXPECT_EQ(sap.boxes[0].overlaps.size(), 1u);

    sap.boxes[0].overlaps[0].countdown = 5.0f;
    sap.resetCountdowns();
    EXPECT_EQ(sap.boxes[0].overlaps[0].countdown, 0.0f);

    sap.stopOverlaps(0);
    EXPECT_EQ(sap.boxes[0].keepsOverlaps, 0);
    EXPECT_TRUE(sap.boxes[0].overlaps.empty());
    EXPECT_EQ(sap.boxes[2].overlaps.size(), 2u);  // the partner keeps its entry
}

// Ids 32 apart share a bit of a box's overlap mask: each partner that
// leaves takes only its own entry, and the others stay until they leave too.
TEST(SapDist, PartnersSharingAMaskBitLeaveOneByOne)
{
    SapDist sap;
    for (uint32_t i = 0; i < 34; ++i) sap.addBox(i, 0, 0);
    auto place = [&sap](int32_t id, float x) { sap.setBox(id, vec3(x, 0, 0), vec3(x + 1, 1, 1)); };
    for (int32_t i = 0; i < 34; ++i) place(i, 10.0f * (float)i);
    for (int32_t id : {0, 1, 32, 33}) place(id, 0.01f * (float)id);
    sap.update();
    auto partnersOf0 = [&sap]() {
        std::vector<uint32_t> ids;
        for (const SapOverlap& o : sap.boxes[0].overlaps) ids.push_back(o.other);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(partnersOf0(), (std::vector<uint32_t>{1, 32, 33}));

    place(32, 500.0f);
    sap.update();
    EXPECT_EQ(partnersOf0(), (std::vector<uint32_t>{1, 33}));
    place(1, 510.0f);
    sap.update();
    EXPECT_EQ(partnersOf0(), (std::vector<uint32_t>{33}));
    // A copied box answers for its entries as the original does.
    SapBox copy;
    copy = sap.boxes[0];
    sap.unlink(0, 33);
    EXPECT_TRUE(sap.boxes[0].overlaps.empty());
    sap.boxes[0] = copy;
    place(33, 520.0f);
    sap.update();
    EXPECT_TRUE(sap.boxes[0].overlaps.empty());
    EXPECT_TRUE(sap.boxes[33].overlaps.empty());
}

TEST(SapDist, TruncateDropsLaterBoxes)
{
    SapDist sap;
    for (uint32_t i = 0; i < 5; ++i) sap.addBox(i, 0, 0);
    for (int32_t i = 0; i < 5; ++i) sap.setBox(i, vec3(0.1f * i, 0, 0), vec3(1 + 0.1f * i, 1, 1));
    sap.update();
    ASSERT_EQ(sap.boxes[0].overlaps.size(), 4u);

    sap.truncate(3);
    EXPECT_EQ(sap.newboxcnt, 3u);
    EXPECT_EQ(sap.boxes.size(), 3u);
    expectListsConsistent(sap);
    for (uint32_t id = 0; id < 3; ++id) {
        EXPECT_EQ(sap.boxes[id].overlaps.size(), 2u);
        for (uint32_t k = 0; k < sap.boxes[id].overlaps.size(); ++k) EXPECT_LT(sap.boxes[id].overlaps[k].other, 3u);
    }
    // A new box reuses the freed id.
    EXPECT_EQ(sap.addBox(9, 0, 0), 3);
    EXPECT_EQ(sap.boxes[3].owner, 9u);
    EXPECT_TRUE(sap.boxes[3].overlaps.empty());
    EXPECT_EQ(sap.ready, 0);

    EXPECT_EXIT(sap.truncate(10), ::testing::ExitedWithCode(kExitAssertion), "newboxcnt <= boxes.size");
}

TEST(SapDist, SetEndpointChecksIds)
{
    SapDist sap;
    sap.addBox(0, 0, 0);
    sap.setBox(-1, vec3(0, 0, 0), vec3(1, 1, 1));  // a shape without a box: nothing
    sap.setEndpoint(0, 3, 7.0f);
    EXPECT_EQ(sap.endpointValue(0, 3), 7.0f);
    sap.setBox(0, vec3(0, 0, 0), vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(sap.endpointValue(0, 0), -0.01f);
    EXPECT_FLOAT_EQ(sap.endpointValue(0, 5), 3.01f);
    EXPECT_EXIT(sap.setEndpoint(1, 0, 1.0f), ::testing::ExitedWithCode(kExitAssertion), "boxid < boxes.size");
}

TEST(SapDist, NotANumberEndsTheUpdate)
{
    SapDist sap;
    sap.addBox(0, 0, 0);
    sap.addBox(1, 0, 0);
    sap.setBox(0, vec3(0, 0, 0), vec3(1, 1, 1));
    sap.setBox(1, vec3(std::numeric_limits<float>::quiet_NaN(), 0, 0), vec3(1, 1, 1));
    EXPECT_EXIT(sap.update(), ::testing::ExitedWithCode(kExitAssertion), "Great crash");
}

namespace {
std::vector<std::string> g_debugLines;
void collectDebugLine(const char* text)
{
    g_debugLines.push_back(text);
}
}  // namespace

TEST(SapDist, ExchangeStatisticsLine)
{
    SapDist sap;
    sap.addBox(0, 0, 0);
    sap.addBox(1, 0, 0);
    sap.setBox(0, vec3(5, 5, 5), vec3(6, 6, 6));
    sap.setBox(1, vec3(0, 0, 0), vec3(1, 1, 1));
    g_sapExchanges = 0;
    g_sapUpdates = 0;
    g_debugLines.clear();
    g_sapDebugText = collectDebugLine;
    // Lists start as min0 max0 min1 max1; box 1 lies below box 0, so on each
    // axis both of its endpoints pass both of box 0's: 4 exchanges per axis.
    sap.update();
    ASSERT_EQ(g_debugLines.size(), 1u);
    EXPECT_EQ(g_debugLines[0], "exchanges: 12\n");
    EXPECT_EQ(g_sapExchanges, 12);

    // The window halves after 120 updates.
    g_sapUpdates = 120;
    g_sapExchanges = 1000;
    sap.update();
    EXPECT_EQ(g_sapUpdates, 60);
    EXPECT_EQ(g_sapExchanges, 500);
    EXPECT_EQ(g_debugLines.back(), "exchanges: 8\n");
    g_sapDebugText = nullptr;
}

TEST(SapDist, BoxQueriesAnswerLikeAScan)
{
    TestRandom rnd(77);
    SapDist sap;
    const int n = 40;
    for (int i = 0; i < n; ++i) sap.addBox((uint32_t)i, 0, 0);
    for (int i = 0; i < n; ++i) {
        vec3 c = rnd.vector(-5, 5);
        vec3 h = rnd.vector(0.1f, 3);
        sap.setBox(i, c - h, c + h);
    }
    sap.update();
    expectListsConsistent(sap);

    float lo[n][3], hi[n][3];
    for (int i = 0; i < n; ++i) sapBounds(sap, (uint32_t)i, lo[i], hi[i]);
    for (uint8_t ignoreUp = 0; ignoreUp < 2; ++ignoreUp) {
        for (uint32_t a = 0; a < (uint32_t)n; ++a) {
            for (uint32_t b = 0; b < (uint32_t)n; ++b) {
                bool overlap = true, notInside = false;
                for (int axis = 0; axis < 3; ++axis) {
                    if (!(ignoreUp && axis == 1) && !(lo[a][axis] <= hi[b][axis] && hi[a][axis] >= lo[b][axis]))
                        overlap = false;
                    if (!(ignoreUp && axis == 1) && hi[a][axis] < hi[b][axis]) notInside = true;
                    if (lo[a][axis] > lo[b][axis]) notInside = true;
                }
                EXPECT_EQ(sap.overlaps(a, b, ignoreUp), overlap) << a << "," << b << " ignoreUp " << (int)ignoreUp;
                EXPECT_EQ(sap.isNotInside(a, b, ignoreUp), notInside ? 1.0f : 0.0f) << a << "," << b;
            }
            for (int k = 0; k < 20; ++k) {
                float p[3] = {rnd.range(-8, 8), rnd.range(-8, 8), rnd.range(-8, 8)};
                bool outside = false;
                for (int axis = 0; axis < 3; ++axis) {
                    if (!(ignoreUp && axis == 1) && p[axis] > hi[a][axis]) outside = true;
                    if (p[axis] < lo[a][axis]) outside = true;
                }
                EXPECT_EQ(sap.isPointOutside(a, p, ignoreUp), outside ? 1.0f : 0.0f);
                // The face planes agree: a point is outside some face exactly
                // when it is outside the box.
                bool outsideFace = false;
                for (int face = 0; face < 6; ++face) {
                    Plane pl = sap.facePlane(a, face);
                    if (pl.distance(vec3(p[0], p[1], p[2])) > 0) outsideFace = true;
                }
                if (!ignoreUp) {
                    EXPECT_EQ(outsideFace, outside);
                }
            }
        }
    }
    // Height is ignored completely by the overlap test with ignoreUp, but the
    // point test still checks the floor.
    SapDist two;
    two.addBox(0, 0, 0);
    two.addBox(1, 0, 0);
    two.setBox(0, vec3(0, 0, 0), vec3(1, 1, 1));
    two.setBox(1, vec3(0, 5, 0), vec3(1, 6, 1));
    two.update();
    EXPECT_FALSE(two.overlaps(0, 1, 0));
    EXPECT_TRUE(two.overlaps(0, 1, 1));
    const float above[3] = {0.5f, 100, 0.5f}, below[3] = {0.5f, -100, 0.5f};
    EXPECT_EQ(two.isPointOutside(0, above, 1), 0.0f);
    EXPECT_EQ(two.isPointOutside(0, below, 1), 1.0f);
    Plane top = two.facePlane(0, 3);
    EXPECT_EQ(top.normal.y, 1.0f);
    EXPECT_FLOAT_EQ(top.d, 1.01f);
    Plane left = two.facePlane(0, 0);
    EXPECT_EQ(left.normal.x, -1.0f);
    EXPECT_FLOAT_EQ(left.d, 0.01f);
}

namespace {

std::set<uint32_t> scanRegion(const SapDist& sap, const vec3& qmin, const vec3& qmax)
{
    std::set<uint32_t> out;
    for (uint32_t id = 0; id < sap.boxes.size(); ++id) {
        float lo[3], hi[3];
        sapBounds(sap, id, lo, hi);
        bool in = true;
        for (int axis = 0; axis < 3; ++axis)
            if (!(lo[axis] <= qmax[axis] && hi[axis] > qmin[axis])) in = false;
        if (in) out.insert(id);
    }
    return out;
}

std::set<uint32_t> hitIds(const SapRegion& r)
{
    std::set<uint32_t> out;
    for (uint32_t i = 0; i < r.hits.size(); ++i) out.insert(r.hits[i].boxId);
    return out;
}

}  // namespace

TEST(SapDist, RegionQueriesAnswerLikeAScan)
{
    // A cell of static polygon boxes, sorted once.
    TestRandom rnd(5);
    SapDist cell;
    const int n = 300;
    for (int i = 0; i < n; ++i) cell.addBox(1000 + (uint32_t)i, 0, 1);
    for (int i = 0; i < n; ++i) {
        vec3 c = rnd.vector(-20, 20);
        vec3 h = rnd.vector(0.1f, 3);
        cell.setBox(i, c - h, c + h);
    }

    SapRegion region;
    region.hits.fill.direction[0] = 0.25f;  // the shape's fill record
    // Nothing happens before the lists are sorted.
    cell.regionQuery(region, vec3(-1, -1, -1), vec3(1, 1, 1), 1);
    EXPECT_TRUE(region.hits.empty());
    EXPECT_EQ(region.cursor[0], -1);
    cell.rebuild();
    expectListsConsistent(cell);

    // A query box wandering through the cell: incremental answers match a
    // fresh full query and a scan of every box at every step.
    vec3 centre(-15, 0, 0), half(3, 2.5f, 4);
    vec3 vel(0.37f, 0.11f, -0.05f);
    cell.regionQuery(region, centre - half, centre + half, 1);
    int withHits = 0;
    for (int step = 0; step < 400; ++step) {
        centre += vel;
        if (step % 37 == 0) vel = rnd.vector(-1.5f, 1.5f);
        if (step % 53 == 0) half = rnd.vector(0.5f, 6);
        for (int axis = 0; axis < 3; ++axis)
            if (std::fabs(centre[axis]) > 16) vel[axis] = centre[axis] > 0 ? -std::fabs(vel[axis]) : std::fabs(vel[axis]);
        vec3 qmin = centre - half, qmax = centre + half;
        cell.regionQuery(region, qmin, qmax, 0);

        SapRegion fresh;
        cell.regionQuery(fresh, qmin, qmax, 1);
        std::set<uint32_t> expect = scanRegion(cell, qmin, qmax);
        ASSERT_EQ(hitIds(region), expect) << "step " << step;
        ASSERT_EQ(hitIds(fresh), expect) << "step " << step;
        ASSERT_EQ(region.hits.size(), expect.size()) << "a hit was listed twice";
        for (int face = 0; face < 6; ++face) EXPECT_EQ(region.cursor[face], fresh.cursor[face]) << "face " << face;
        for (uint32_t i = 0; i < region.hits.size(); ++i) {
            const SapRegionHit& h = region.hits[i];
            if (i > 0) {
                EXPECT_LT(region.hits[i - 1].boxId, h.boxId);
            }
            EXPECT_EQ(h.owner, 1000 + h.boxId);
            EXPECT_EQ(h.part, 0u);
        }
        if (!expect.empty()) ++withHits;
    }
    EXPECT_GT(withHits, 150);

    // New hits take the fill record's direction and start at countdown 0;
    // kept hits keep what the shape stored in them.
    SapRegion r;
    r.hits.fill.direction[1] = 0.5f;
    cell.regionQuery(r, vec3(-30, -30, -30), vec3(30, 30, 30), 1);
    ASSERT_EQ(r.hits.size(), (uint32_t)n);
    EXPECT_EQ(r.hits[7].direction[1], 0.5f);
    EXPECT_EQ(r.hits[7].countdown, 0.0f);
    r.hits[7].countdown = 3.0f;
    cell.regionQuery(r, vec3(-30, -30, -30), vec3(30, 30, 29), 0);
    EXPECT_EQ(r.hits[7].countdown, 3.0f);

    // Bounds below every endpoint leave the cursors at -1, both ways.
    SapRegion low;
    cell.regionQuery(low, vec3(-90, -90, -90), vec3(-80, -80, -80), 1);
    EXPECT_TRUE(low.hits.empty());
    for (int face = 0; face < 6; ++face) EXPECT_EQ(low.cursor[face], -1);
    cell.regionQuery(r, vec3(-90, -90, -90), vec3(-80, -80, -80), 0);
    EXPECT_TRUE(r.hits.empty());
    for (int face = 0; face < 6; ++face) EXPECT_EQ(r.cursor[face], -1);
}

namespace {

// The pair build and order the broad phase has always had, written out
// plainly: every dirty box hands out its due entries in list order, parks
// the partner's entry for it, and the list is then put in order by the
// engine's quicksort. Pairs listed twice (linked boxes that also met) come
// out in whatever order that sort leaves them, which the physics inherits.
void referencePairs(SapDist& sap, std::vector<SapPair>& out)
{
    auto byOther = [](void*, const SapOverlap* a, const SapOverlap* b) {
        return (int32_t)a->other < (int32_t)b->other ? -1 : ((int32_t)a->other > (int32_t)b->other ? 1 : 0);
    };
    auto sortList = [&](SapBox& box) {
        if (box.overlaps.size() > 1) quickSort(nullptr, box.overlaps.begin(), box.overlaps.end() - 1, byOther);
        box.sorted = 1;
    };
    out.clear();
    for (uint32_t i = 0; i < sap.newboxcnt; ++i) {
        SapBox& box = sap.boxes[i];
        if (!box.dirty) continue;
        if (!box.sorted) sortList(box);
        for (uint32_t k = 0; k < box.overlaps.size(); ++k) {
            SapOverlap& entry = box.overlaps[k];
            if (!(entry.countdown <= 0.0f) || entry.other >= sap.newboxcnt) continue;
            SapBox& partner = sap.boxes[entry.other];
            if (!partner.sorted) sortList(partner);
            SapPair pair = {i, entry.other, &entry.countdown, nullptr, -777.0f};
            for (uint32_t m = 0; m < partner.overlaps.size(); ++m) {
                if (partner.overlaps[m].other != i) continue;
                float& back = partner.overlaps[m].countdown;
                back = back <= 0.0f ? 1.0e34f : 1.0e35f;
                pair.countdownB = &back;
                break;
            }
            if (pair.b < pair.a) {
                std::swap(pair.a, pair.b);
                std::swap(pair.countdownA, pair.countdownB);
            }
            out.push_back(pair);
        }
        box.dirty = 0;
    }
    auto byPair = [](void*, const SapPair* x, const SapPair* y) {
        if (x->a != y->a) return x->a < y->a ? -1 : 1;
        return x->b < y->b ? -1 : (x->b > y->b ? 1 : 0);
    };
    if (out.size() > 1) quickSort(nullptr, &out.front(), &out.back(), byPair);
}

// Where a countdown pointer points: (box, entry), or (-1, -1) for none.
std::pair<int, int> entryOf(const SapDist& sap, const float* countdown)
{
    for (uint32_t id = 0; id < sap.newboxcnt; ++id)
        for (uint32_t k = 0; k < sap.boxes[id].overlaps.size(); ++k)
            if (&sap.boxes[id].overlaps[k].countdown == countdown) return {(int)id, (int)k};
    return {-1, -1};
}

}  // namespace

TEST(SapDist, PairOrderMatchesTheQuicksortEvenForPairsListedTwice)
{
    // Twin broad phases over a crowd of boxes, some pairs linked on top of
    // meeting (listed twice); one builds its pairs itself, the other by the
    // reference. Pairs, their order (equal pairs included), the entries they
    // point at and every countdown agree step after step.
    struct Case {
        uint64_t seed;
        int links;
    };
    const Case cases[] = {{21, 0}, {22, 6}, {23, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        TestRandom rnd(c.seed);
        SapDist sap, ref;
        const int n = 30;
        std::vector<vec3> pos, vel;
        for (int i = 0; i < n; ++i) {
            uint8_t isStatic = (i % 7 == 3) ? 1 : 0;
            sap.addBox((uint32_t)i, 0, isStatic);
            ref.addBox((uint32_t)i, 0, isStatic);
            pos.push_back(rnd.vector(-2.5f, 2.5f));
            vel.push_back(isStatic ? vec3() : rnd.vector(-0.05f, 0.05f));
        }
        auto place = [&](SapDist& s) {
            for (int i = 0; i < n; ++i) s.setBox(i, pos[i] - vec3(0.8f, 0.8f, 0.8f), pos[i] + vec3(0.8f, 0.8f, 0.8f));
        };
        place(sap);
        place(ref);
        sap.update();
        ref.update();
        for (int l = 0; l < c.links; ++l) {
            uint32_t a = rnd.next() % n, b = rnd.next() % n;
            if (a == b || !sap.boxes[a].keepsOverlaps || !sap.boxes[b].keepsOverlaps) continue;
            sap.link(a, b);
            ref.link(a, b);
        }
        int withTwins = 0;
        for (int step = 0; step < 60 && !testing::Test::HasFailure(); ++step) {
            for (int i = 0; i < n; ++i) pos[i] += vel[i];
            place(sap);
            place(ref);
            for (int i = 0; i < n; ++i) {
                // Uneven travel, so that either side of a pair runs out first.
                float travel = (float)((i * 7 + step) % 5) * 0.03f;
                sap.consumeTravel((uint32_t)i, travel);
                ref.consumeTravel((uint32_t)i, travel);
            }
            sap.update();
            ref.update();
            sap.buildPairs();
            std::vector<SapPair> expect;
            referencePairs(ref, expect);
            ASSERT_EQ(sap.pairs.size(), expect.size()) << "step " << step;
            bool twins = false;
            for (uint32_t k = 0; k < expect.size(); ++k) {
                const SapPair& p = sap.pairs[k];
                EXPECT_EQ(p.a, expect[k].a) << "step " << step << " pair " << k;
                EXPECT_EQ(p.b, expect[k].b) << "step " << step << " pair " << k;
                EXPECT_EQ(entryOf(sap, p.countdownA), entryOf(ref, expect[k].countdownA)) << "step " << step;
                EXPECT_EQ(entryOf(sap, p.countdownB), entryOf(ref, expect[k].countdownB)) << "step " << step;
                if (k > 0 && p.a == sap.pairs[k - 1].a && p.b == sap.pairs[k - 1].b) twins = true;
            }
            withTwins += twins;
            // The narrow phase's answer, different for every pair position.
            for (uint32_t k = 0; k < expect.size(); ++k) {
                SapDist::storeCountdown(sap.pairs[k], 0.01f * (float)(k % 9));
                SapDist::storeCountdown(expect[k], 0.01f * (float)(k % 9));
            }
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(sap.boxes[i].overlaps.size(), ref.boxes[i].overlaps.size());
                for (uint32_t k = 0; k < sap.boxes[i].overlaps.size(); ++k) {
                    EXPECT_EQ(sap.boxes[i].overlaps[k].other, ref.boxes[i].overlaps[k].other);
                    EXPECT_EQ(std::bit_cast<uint32_t>(sap.boxes[i].overlaps[k].countdown),
                              std::bit_cast<uint32_t>(ref.boxes[i].overlaps[k].countdown));
                }
            }
        }
        if (c.links > 6) {
            EXPECT_GT(withTwins, 0) << "the case should list some pair twice";
        }
    }
}

namespace {

// Each box's overlaps as (other, countdown bits), in other order.
std::vector<std::vector<std::pair<uint32_t, uint32_t>>> overlapSets(const SapDist& sap)
{
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sets(sap.newboxcnt);
    for (uint32_t id = 0; id < sap.newboxcnt; ++id) {
        for (const SapOverlap& o : sap.boxes[id].overlaps) {
            uint32_t bits;
            std::memcpy(&bits, &o.countdown, 4);
            sets[id].push_back({o.other, bits});
        }
        std::sort(sets[id].begin(), sets[id].end());
    }
    return sets;
}

}  // namespace

// The first update of boxes just added sorts and sweeps instead of sinking
// every endpoint: the lists, the overlaps, the masks and the boxes that will
// hand out pairs are those the insertion sort leaves, and every list is in
// other order. Layouts: scattered, a pile, a column along the sweep's axis,
// boxes touching face to face (equal values), objects of many shapes, static
// boxes among moving ones, and one box.
TEST(SapDist, FirstUpdateFindsWhatTheInsertionSortFinds)
{
    struct Layout {
        const char* name;
        int boxes;
        int shapesPerOwner;
        float spread;      // of the centres
        float columnStep;  // > 0: centres along x at this step instead
        float touchStep;   // > 0: unit boxes on a grid of this step
    };
    const Layout layouts[] = {
        {"scattered", 300, 1, 20.0f, 0, 0},
        {"pile", 200, 1, 0.3f, 0, 0},
        {"column along x", 150, 1, 0.0f, 0.7f, 0},
        {"faces touching", 125, 1, 0, 0, 1.0f},
        {"bodies of 8 shapes", 240, 8, 4.0f, 0, 0},
        {"one box", 1, 1, 1.0f, 0, 0},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        TestRandom rnd(77);
        SapDist byInsertion, bySweep;
        for (int i = 0; i < l.boxes; ++i) {
            const uint32_t owner = (uint32_t)(i / l.shapesPerOwner);
            const uint8_t isStatic = i % 7 == 3 ? 1 : 0;
            vec3 centre = rnd.vector(-l.spread, l.spread);
            float half = rnd.range(0.2f, 1.2f);
            if (l.columnStep > 0) centre = vec3(l.columnStep * (float)i, centre.y * 0.1f, centre.z * 0.1f);
            if (l.touchStep > 0) {
                centre = vec3((float)(i % 5), (float)((i / 5) % 5), (float)(i / 25)) * l.touchStep;
                // The margin widens each side by 0.01: faces meet at equal
                // values, and every seventh box reaches into its neighbours.
                half = i % 7 == 2 ? 0.6f : 0.49f;
            }
            for (SapDist* sap : {&byInsertion, &bySweep}) {
                const int32_t id = sap->addBox(owner, (uint32_t)i, isStatic);
                sap->setBox(id, centre - vec3(half, half, half), centre + vec3(half, half, half));
            }
        }
        byInsertion.update();
        bySweep.firstUpdate();
        expectListsConsistent(bySweep);
        EXPECT_EQ(bySweep.ready, 1);
        for (int axis = 0; axis < 3; ++axis)
            for (uint32_t i = 0; i < byInsertion.lists[axis].size(); ++i)
                ASSERT_EQ(bySweep.lists[axis][i].word, byInsertion.lists[axis][i].word) << axis << " " << i;
        EXPECT_EQ(overlapSets(bySweep), overlapSets(byInsertion));
        uint64_t entries = 0;
        for (uint32_t id = 0; id < bySweep.newboxcnt; ++id) {
            const SapBox& a = bySweep.boxes[id];
            const SapBox& b = byInsertion.boxes[id];
            entries += a.overlaps.size();
            EXPECT_EQ(a.overlapMask, b.overlapMask) << id;
            EXPECT_EQ(a.dirty, b.overlaps.empty() ? a.dirty : b.dirty) << id;
            EXPECT_TRUE(a.sorted || a.overlaps.empty()) << id;
            for (uint32_t k = 1; k < a.overlaps.size(); ++k) EXPECT_LT(a.overlaps[k - 1].other, a.overlaps[k].other);
        }
        if (l.boxes > 1) {
            EXPECT_GT(entries, 0u);
        }
        // The due pairs they hand out next are the same, in the same order.
        byInsertion.buildPairs();
        bySweep.buildPairs();
        ASSERT_EQ(bySweep.pairs.size(), byInsertion.pairs.size());
        for (uint32_t k = 0; k < bySweep.pairs.size(); ++k) {
            EXPECT_EQ(bySweep.pairs[k].a, byInsertion.pairs[k].a) << k;
            EXPECT_EQ(bySweep.pairs[k].b, byInsertion.pairs[k].b) << k;
        }
    }

    // Lists already sorted once are not as added: the update sinks them.
    SapDist sap;
    for (uint32_t i = 0; i < 3; ++i) sap.setBox(sap.addBox(i, 0, 0), vec3(0, 0, 0), vec3(1, 1, 1));
    sap.update();
    sap.setBox(0, vec3(5, 5, 5), vec3(6, 6, 6));
    sap.firstUpdate();
    expectListsConsistent(sap);
    EXPECT_TRUE(sap.boxes[0].overlaps.empty());
    EXPECT_EQ(sap.boxes[1].overlaps.size(), 1u);
}

// Pairs that part in an update leave their lists as removing them one by one
// would: the rest keep their order and countdowns, and the masks and the
// ordered leading entries follow. Box 0 holds partners 1..6 in order (a pair
// build sorted them), then partner 7 met later and a link to 3 sit behind
// them unordered, and 40 more partners (ids 8..47) make the lists long; the
// partners overlap each other too. Rows: which partners leave in one update.
TEST(SapDist, PartedPairsLeaveTheListsAsRemovalOneByOne)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> leaving;
    };
    const Case cases[] = {
        {"nobody", {}},
        {"one of the ordered entries", {2}},
        {"the first and the last ordered", {1, 47}},
        {"the one met later", {7}},
        {"the linked one, listed twice", {3}},
        {"every other one", {1, 3, 5, 7, 9, 11, 13, 20, 33, 46}},
        {"all", {}},
    };
    constexpr uint32_t kBoxes = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> leaving = c.leaving;
        if (std::string(c.name) == "all")
            for (uint32_t id = 1; id < kBoxes; ++id) leaving.push_back(id);
        SapDist sap;
        auto place = [&sap](uint32_t id, float x) { sap.setBox((int32_t)id, vec3(x, 0, 0), vec3(x + 1, 1, 1)); };
        for (uint32_t id = 0; id < kBoxes; ++id) sap.addBox(id, 0, 0);
        place(0, 0.0f);
        for (uint32_t id = 1; id < kBoxes; ++id) place(id, id == 7 ? 30.0f : 0.01f * (float)id);
        sap.update();
        sap.buildPairs();
        place(7, 0.5f);
        sap.update();
        sap.link(0, 3);
        ASSERT_EQ(sap.boxes[0].overlaps.size(), kBoxes);
        ASSERT_EQ(sap.boxes[0].sorted, 0);
        // Countdowns that tell the entries apart.
        for (uint32_t id = 0; id < kBoxes; ++id)
            for (uint32_t k = 0; k < sap.boxes[id].overlaps.size(); ++k)
                sap.boxes[id].overlaps[k].countdown = (float)(id * 100 + k) + 0.5f;
        std::vector<std::vector<SapOverlap>> expected(kBoxes);
        auto gone = [&leaving](uint32_t a, uint32_t b) {
            const bool aGoes = std::count(leaving.begin(), leaving.end(), a) > 0;
            const bool bGoes = std::count(leaving.begin(), leaving.end(), b) > 0;
            return aGoes || bGoes;
        };
        for (uint32_t id = 0; id < kBoxes; ++id)
            for (const SapOverlap& o : sap.boxes[id].overlaps)
                if (!gone(id, o.other)) expected[id].push_back(o);

        for (uint32_t id : leaving) place(id, 100.0f + 3.0f * (float)id);
        sap.update();
        sap.update();  // nothing moved: nothing changes
        for (uint32_t id = 0; id < kBoxes; ++id) {
            SCOPED_TRACE(testing::Message() << "box " << id);
            const SapBox& box = sap.boxes[id];
            ASSERT_EQ(box.overlaps.size(), expected[id].size());
            uint32_t mask = 0;
            for (uint32_t k = 0; k < box.overlaps.size(); ++k) {
                EXPECT_EQ(box.overlaps[k].other, expected[id][k].other) << k;
                EXPECT_EQ(box.overlaps[k].countdown, expected[id][k].countdown) << k;
                mask |= SapBox::maskBit(box.overlaps[k].other);
            }
            EXPECT_EQ(box.overlapMask, mask);
            ASSERT_LE(box.sortedCount, box.overlaps.size());
            for (uint32_t k = 1; k < box.sortedCount; ++k)
                EXPECT_LT((int32_t)box.overlaps[k - 1].other, (int32_t)box.overlaps[k].other) << k;
        }
        // Leavers that come back are found again, each once.
        for (uint32_t id : leaving) place(id, 0.01f * (float)id);
        sap.update();
        uint32_t listed = 0;
        for (const SapOverlap& o : sap.boxes[0].overlaps) listed += o.other == 3 ? 1 : 0;
        EXPECT_EQ(listed, std::count(leaving.begin(), leaving.end(), 3u) ? 1u : 2u);
        EXPECT_EQ(sap.boxes[0].overlaps.size(), kBoxes - (std::count(leaving.begin(), leaving.end(), 3u) ? 1u : 0u));
    }
}

// A pair build puts each list in order, as the engine's quicksort of the
// whole list does, equal entries (a partner listed twice) in the same order:
// the physics takes the order from it. Box 0 and partners 1..39 lie in one
// another and a build ordered every list; then partners met later (ids 40..)
// and links sit behind the ordered entries. Every list holds countdowns that
// tell its entries apart (none due, so the build only orders). Rows: the
// partners met later and the links (box 0 to the given partner).
TEST(SapDist, APairBuildOrdersEachListAsTheQuicksortDoes)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> met;
        std::vector<uint32_t> links;
    };
    const Case cases[] = {
        {"partners met later", {40, 41, 42}, {}},
        {"one met below the ordered ones", {43}, {}},
        {"a link to the first partner", {}, {1}},
        {"a link to a middle one", {}, {20}},
        {"a link to the last one", {}, {39}},
        {"links to several", {40}, {2, 11, 25, 38}},
        {"a link to one met later", {41}, {41}},
        {"two links to one partner", {}, {17, 17}},
        {"three links and partners met", {40, 42, 44}, {5, 5, 5, 30}},
    };
    constexpr uint32_t kBoxes = 45;
    constexpr uint32_t kOrdered = 40;
    auto byOther = [](void*, const SapOverlap* a, const SapOverlap* b) {
        return (int32_t)a->other < (int32_t)b->other ? -1 : ((int32_t)a->other > (int32_t)b->other ? 1 : 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SapDist sap;
        auto place = [&sap](uint32_t id, float x) { sap.setBox((int32_t)id, vec3(x, 0, 0), vec3(x + 1, 1, 1)); };
        for (uint32_t id = 0; id < kBoxes; ++id) sap.addBox(id, 0, 0);
        for (uint32_t id = 0; id < kBoxes; ++id) place(id, id < kOrdered ? 0.01f * (float)id : 50.0f + 3.0f * (float)id);
        sap.update();
        sap.buildPairs();
        for (uint32_t id : c.met) place(id, id == 43 ? -0.3f : 0.2f);
        sap.update();
        for (uint32_t id : c.links) sap.link(0, id);
        std::vector<std::vector<SapOverlap>> expected(kBoxes);
        bool someAppended = false;
        for (uint32_t id = 0; id < kBoxes; ++id) {
            SapBox& box = sap.boxes[id];
            box.dirty = 1;
            someAppended |= box.sortedCount > 0 && box.sortedCount < box.overlaps.size();
            for (uint32_t k = 0; k < box.overlaps.size(); ++k)
                box.overlaps[k].countdown = 1.0f + (float)(id * 100 + k);
            expected[id].assign(box.overlaps.begin(), box.overlaps.end());
            if (expected[id].size() > 1) quickSort(nullptr, &expected[id].front(), &expected[id].back(), byOther);
        }
        ASSERT_TRUE(someAppended) << "the case should add entries behind ordered ones";
        sap.buildPairs();
        EXPECT_TRUE(sap.pairs.empty());
        for (uint32_t id = 0; id < kBoxes; ++id) {
            SCOPED_TRACE(testing::Message() << "box " << id);
            const SapBox& box = sap.boxes[id];
            ASSERT_EQ(box.overlaps.size(), expected[id].size());
            for (uint32_t k = 0; k < box.overlaps.size(); ++k) {
                EXPECT_EQ(box.overlaps[k].other, expected[id][k].other) << k;
                EXPECT_EQ(box.overlaps[k].countdown, expected[id][k].countdown) << k;
            }
            EXPECT_EQ(box.sortedCount, box.overlaps.size());
        }
    }
}

// A box whose endpoints cross (its maximum below its minimum) can part from
// a partner and meet it again within one update: the maximum sinks past the
// partner first, then the minimum. The entry it held goes and the one made at
// the meeting stays, in both lists.
TEST(SapDist, APairPartedAndMetInOneUpdateKeepsTheNewEntry)
{
    SapDist sap;
    for (uint32_t id = 0; id < 4; ++id) sap.addBox(id, 0, 0);
    sap.setBox(0, vec3(2, 0, 0), vec3(3, 1, 1));
    sap.setBox(1, vec3(0, 0, 0), vec3(1, 1, 1));
    // Boxes 2 and 3 stay linked to box 0 far away, so that its list is
    // longer than the partings it logs.
    sap.setBox(2, vec3(100, 0, 0), vec3(101, 1, 1));
    sap.setBox(3, vec3(100, 5, 0), vec3(101, 6, 1));
    sap.update();
    ASSERT_TRUE(sap.boxes[0].overlaps.empty());
    sap.link(0, 1);
    sap.link(0, 2);
    sap.link(0, 3);
    sap.boxes[0].overlaps[0].countdown = 7.0f;
    sap.boxes[1].overlaps[0].countdown = 7.0f;
    // Box 0's x endpoints cross while it stays past box 1.
    sap.setEndpoint(0, 0, 3.5f);
    sap.setEndpoint(0, 1, 2.5f);
    sap.update();
    ASSERT_EQ(sap.boxes[0].overlaps.size(), 3u);
    ASSERT_EQ(sap.boxes[0].overlaps[0].other, 1u);
    ASSERT_EQ(sap.boxes[0].overlaps[0].countdown, 7.0f);

    // Its maximum passes below box 1's minimum (they part), then its minimum
    // passes below box 1's maximum (they meet).
    sap.setEndpoint(0, 0, -1.0f);
    sap.setEndpoint(0, 1, -2.0f);
    sap.update();
    struct Expected {
        uint32_t id;
        std::vector<uint32_t> others;
    };
    const Expected expected[] = {{0, {2, 3, 1}}, {1, {0}}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(testing::Message() << "box " << e.id);
        const SapBox& box = sap.boxes[e.id];
        ASSERT_EQ(box.overlaps.size(), e.others.size());
        uint32_t mask = 0;
        for (uint32_t k = 0; k < box.overlaps.size(); ++k) {
            EXPECT_EQ(box.overlaps[k].other, e.others[k]) << k;
            EXPECT_EQ(box.overlaps[k].countdown, 0.0f) << k;
            mask |= SapBox::maskBit(e.others[k]);
        }
        EXPECT_EQ(box.overlapMask, mask);
    }
}

namespace {

// A static cell's endpoint values, written raw (setEndpoint) so that the
// table can hold ties, signed zeros and values of every size.
struct CellLayout {
    const char* what;
    uint32_t boxes;
    void (*fill)(SapDist& cell, uint32_t boxes);
};

void spreadBoxes(SapDist& cell, uint32_t boxes)
{
    TestRandom rnd(boxes);
    for (uint32_t i = 0; i < boxes; ++i) {
        vec3 c = rnd.vector(-500, 500);
        vec3 h = rnd.vector(0.01f, 4);
        cell.setBox((int32_t)i, c - h, c + h);
    }
}

void writeFaces(SapDist& cell, uint32_t boxes, float (*value)(uint32_t id, int face))
{
    for (uint32_t i = 0; i < boxes; ++i)
        for (int face = 0; face < 6; ++face) cell.setEndpoint((int32_t)i, face, value(i, face));
}

const CellLayout kCellLayouts[] = {
    {"one box", 1, spreadBoxes},
    {"two boxes", 2, spreadBoxes},
    {"spread boxes", 3000, spreadBoxes},
    {"one place for all: the words decide",
     500, [](SapDist& c, uint32_t n) { writeFaces(c, n, [](uint32_t, int) { return 1.0f; }); }},
    {"signed zeros and their neighbours", 400,
     [](SapDist& c, uint32_t n) {
         writeFaces(c, n, [](uint32_t id, int face) {
             const float v[] = {-0.0f, 0.0f, -1e-45f, 1e-45f, -1e-38f, 1e-38f, -0.0f};
             return v[(id * 5 + (uint32_t)face) % 7];
         });
     }},
    {"every magnitude and sign", 2000,
     [](SapDist& c, uint32_t n) {
         writeFaces(c, n, [](uint32_t id, int face) {
             const uint32_t k = id * 6 + (uint32_t)face;
             const float m = std::ldexp(1.0f + (float)(k % 13) / 13.0f, (int)(k % 250) - 125);
             return (k * 2654435761u) & 0x100u ? -m : m;
         });
     }},
    {"few values, many ties", 3000,
     [](SapDist& c, uint32_t n) { writeFaces(c, n, [](uint32_t id, int face) { return (float)((id * 7 + (uint32_t)face * 3) % 5) - 2.0f; }); }},
    {"ids past 16 bits", 70000, spreadBoxes},
    {"a value not a number, sorted as the quicksort leaves it", 300,
     [](SapDist& c, uint32_t n) {
         spreadBoxes(c, n);
         c.setEndpoint(11, 3, std::numeric_limits<float>::quiet_NaN());
     }},
    {"an infinity", 300,
     [](SapDist& c, uint32_t n) {
         spreadBoxes(c, n);
         c.setEndpoint(7, 1, std::numeric_limits<float>::infinity());
         c.setEndpoint(8, 2, -std::numeric_limits<float>::infinity());
     }},
};

}  // namespace

TEST(SapDist, CellRebuildSortsAsTheQuicksortDid)
{
    // The lists as the endpoint comparison orders them with the engine's
    // quicksort, sorted from the same lists as added.
    for (const CellLayout& layout : kCellLayouts) {
        SCOPED_TRACE(layout.what);
        SapDist cell;
        for (uint32_t i = 0; i < layout.boxes; ++i) cell.addBox(1000 + i, 0, 1);
        layout.fill(cell, layout.boxes);
        std::vector<SapEndpoint> expect[3];
        for (int axis = 0; axis < 3; ++axis) {
            expect[axis].assign(cell.lists[axis].begin(), cell.lists[axis].end());
            if (expect[axis].size() > 1)
                quickSort(nullptr, expect[axis].data(), expect[axis].data() + expect[axis].size() - 1,
                          [](void*, const SapEndpoint* a, const SapEndpoint* b) {
                              if (a->value < b->value) return -1;
                              if (a->value > b->value) return 1;
                              int32_t wa = (int32_t)a->word, wb = (int32_t)b->word;
                              return wa < wb ? -1 : (wa > wb ? 1 : 0);
                          });
        }
        cell.rebuild();
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_EQ(cell.lists[axis].size(), expect[axis].size());
            for (uint32_t i = 0; i < expect[axis].size(); ++i) {
                const SapEndpoint& got = cell.lists[axis][i];
                ASSERT_EQ(got.word, expect[axis][i].word) << "axis " << axis << " position " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(got.value), std::bit_cast<uint32_t>(expect[axis][i].value))
                    << "axis " << axis << " position " << i;
            }
            for (uint32_t id = 0; id < layout.boxes; ++id) {
                ASSERT_EQ(cell.lists[axis][cell.boxes[id].minIndex(axis)].word, id);
                ASSERT_EQ(cell.lists[axis][cell.boxes[id].maxIndex(axis)].word, ~id);
            }
        }
        // A second build of the same cell, its spare list already grown.
        SapDist again;
        for (uint32_t i = 0; i < layout.boxes; ++i) again.addBox(1000 + i, 0, 1);
        layout.fill(again, layout.boxes);
        again.rebuild();
        for (int axis = 0; axis < 3; ++axis)
            ASSERT_EQ(0, std::memcmp(again.lists[axis].begin(), cell.lists[axis].begin(),
                                     (size_t)cell.lists[axis].size() * sizeof(SapEndpoint)));
    }
}
