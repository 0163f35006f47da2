// World snapshots: a restored world steps on with the same bits as the first
// time, whatever happened in between (sleeping, waking, driving, breaking),
// and the snapshot record keeps its stated layouts.
#include "snapshot_test_util.h"

#include "core/fatal.h"
#include "core/jobpool.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts the step's "checksum mismatch" lines.
int g_mismatches = 0;
void countMismatch(const char* text)
{
    if (std::strstr(text, "checksum mismatch")) ++g_mismatches;
}

struct MismatchCounter {
    MismatchCounter()
    {
        g_mismatches = 0;
        g_physicsHooks.appendDebugText = countMismatch;
    }
    ~MismatchCounter() { g_physicsHooks.appendDebugText = nullptr; }
};

std::unique_ptr<APHYSSCENE> sceneWorld()
{
    auto w = newWorld();
    snapscene::build(*w);
    return w;
}

void runTo(APHYSSCENE& w, int endTick, std::vector<uint32_t>* sums = nullptr)
{
    while (w.tick < endTick) {
        snapscene::drive(w, w.tick);
        w.step();
        if (sums) sums->push_back(w.checksum);
    }
}

struct ObjectBits {
    uint32_t words[20];
    int32_t restCounter;
    uint8_t state;
};

ObjectBits bitsOf(const APHYSOBJ& o)
{
    ObjectBits b{};
    const vec3* v[] = {&o.trans.x, &o.trans.y, &o.trans.z, &o.trans.pos, &o.velocity, &o.angularVelocity};
    for (int i = 0; i < 6; ++i) {
        b.words[i * 3 + 0] = std::bit_cast<uint32_t>(v[i]->x);
        b.words[i * 3 + 1] = std::bit_cast<uint32_t>(v[i]->y);
        b.words[i * 3 + 2] = std::bit_cast<uint32_t>(v[i]->z);
    }
    b.words[18] = std::bit_cast<uint32_t>(o.impactDecay);
    b.words[19] = std::bit_cast<uint32_t>(o.motionMeasure);
    b.restCounter = o.restCounter;
    b.state = o.state;
    return b;
}

std::vector<ObjectBits> worldBits(const APHYSSCENE& w)
{
    std::vector<ObjectBits> out;
    for (const APHYSOBJ& o : w.objs) out.push_back(bitsOf(o));
    return out;
}

bool operator==(const ObjectBits& a, const ObjectBits& b)
{
    return std::memcmp(a.words, b.words, sizeof a.words) == 0 && a.restCounter == b.restCounter &&
           a.state == b.state;
}

// The reference run: the checksum of every tick 0 .. kEnd - 1.
constexpr int kEnd = 1100;
const std::vector<uint32_t>& referenceSums()
{
    static std::vector<uint32_t> sums;
    if (sums.empty()) {
        auto w = sceneWorld();
        runTo(*w, kEnd, &sums);
    }
    return sums;
}

}  // namespace

TEST(Snapshot, RestoreThenStepRepeatsEveryChecksum)
{
    const std::vector<uint32_t>& reference = referenceSums();
    struct Case {
        int save;
        int back;
    };
    // Saved at tick 300 the car is driving; the next 500 ticks see a body
    // woken, a box fractured and a wall split. Saved at 100, the restore
    // also goes back past the car's start.
    const Case cases[] = {{300, 1}, {300, 8}, {300, 500}, {100, 500}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "save " << k.save << ", back " << k.back);
        MismatchCounter mismatches;
        auto w = sceneWorld();
        runTo(*w, k.save);
        APHYSSNAPSHOT snap;
        w->saveState(snap);
        std::vector<ObjectBits> saved = worldBits(*w);
        uint32_t objectsAtSave = w->objs.size();

        runTo(*w, k.save + k.back);
        w->loadState(snap);
        EXPECT_EQ(w->tick, k.save);
        EXPECT_EQ(w->objs.size(), objectsAtSave);
        EXPECT_TRUE(worldBits(*w) == saved);

        std::vector<uint32_t> again;
        int end = k.save + k.back + 50 < kEnd ? k.save + k.back + 50 : kEnd;
        runTo(*w, end, &again);
        for (size_t i = 0; i < again.size(); ++i)
            ASSERT_EQ(again[i], reference[(size_t)k.save + i]) << "tick " << k.save + (int)i;
        EXPECT_EQ(g_mismatches, 0);
    }
}

// A long run writes each new snapshot over the storage of an old one: what
// the record held before (fewer objects and shapes, or more of them after
// pieces were added) leaves no trace in the restore.
TEST(Snapshot, ASnapshotWrittenOverRestoresLikeAFreshOne)
{
    const std::vector<uint32_t>& reference = referenceSums();
    MismatchCounter mismatches;
    auto w = sceneWorld();
    APHYSSNAPSHOT early, reused;
    runTo(*w, 100);
    w->saveState(reused);
    runTo(*w, 300);
    w->saveState(early);
    runTo(*w, 800);
    const uint32_t objectsLate = w->objs.size();
    w->saveState(reused);  // over the record of tick 100: more objects now
    runTo(*w, 900);
    w->loadState(reused);
    std::vector<uint32_t> again;
    runTo(*w, 850, &again);
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], reference[800 + i]) << "tick " << 800 + i;

    w->loadState(early);
    ASSERT_LT(w->objs.size(), objectsLate);
    w->saveState(reused);  // over the record of tick 800: fewer objects
    runTo(*w, 400);
    w->loadState(reused);
    EXPECT_EQ(reused.objectStates.size(), w->objs.size());
    again.clear();
    runTo(*w, 350, &again);
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], reference[300 + i]) << "tick " << 300 + i;
    EXPECT_EQ(g_mismatches, 0);
}

TEST(Snapshot, TheSceneBreaksSleepsAndWakesBetweenSaveAndRestore)
{
    // What the restore test above runs through, so that it proves something.
    auto w = sceneWorld();
    runTo(*w, 300);
    uint32_t objects = w->objs.size();
    const uint32_t sleeper = objects - 2;
    EXPECT_EQ(w->objs[sleeper].state, APHYSOBJ::Sleeping);
    bool woke = false;
    while (w->tick < 800) {
        snapscene::drive(*w, w->tick);
        w->step();
        woke = woke || w->objs[sleeper].state == APHYSOBJ::Active;
    }
    EXPECT_TRUE(woke);
    int empty = 0;
    for (const APHYSOBJ& o : w->objs) empty += o.state == APHYSOBJ::Empty ? 1 : 0;
    EXPECT_EQ(empty, 2) << "the dropped box and the wall break";
    EXPECT_GT(w->objs.size(), objects + 3 + 4) << "pieces were added";
}

TEST(Snapshot, RestoreSeveralTimesFromOneSnapshotAndFromACopy)
{
    const std::vector<uint32_t>& reference = referenceSums();
    auto w = sceneWorld();
    runTo(*w, 420);
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    APHYSSNAPSHOT copy;
    copy = snap;
    for (int round = 0; round < 3; ++round) {
        runTo(*w, 470 + 40 * round);
        w->loadState(round == 1 ? copy : snap);
        std::vector<uint32_t> again;
        runTo(*w, 470, &again);
        for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], reference[420 + i]) << round;
    }
}

TEST(Snapshot, FewerObjectsAtTheSaveShrinkTheWorld)
{
    auto w = sceneWorld();
    runTo(*w, 10);
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    uint32_t n = w->objs.size();
    snapscene::ball(*w, 0.3f, vec3(30, 2, 30));
    w->addObjectBoxes(n);
    w->sap.ready = 0;
    uint32_t boxes = w->sap.newboxcnt;
    runTo(*w, 20);
    w->renderSceneDirty = 0;
    w->loadState(snap);
    EXPECT_EQ(w->objs.size(), n);
    EXPECT_EQ(w->sap.newboxcnt, boxes - 1);
    EXPECT_EQ(w->sap.ready, 1);
    EXPECT_EQ(w->renderSceneDirty, 1) << "the cut object leaves the renderer's scene";
    runTo(*w, 30);  // the broad phase holds no box of the cut object
}

TEST(Snapshot, OlderThenNewerRestoreBringsAnAddedObjectBackWhole)
{
    // A ball put into play while the world runs; restoring a snapshot from
    // before it cuts it, restoring one from after it must bring it back with
    // its shape, also when its slot was filled by another object meanwhile.
    // Without the copy (a snapshot that lacks it) the slot stays empty.
    struct Case {
        const char* name;
        bool refill;
        bool dropCopies;
    };
    const Case cases[] = {{"slot cut", false, false}, {"slot refilled", true, false}, {"no copy", false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto w = newWorld();
        snapscene::ground(*w, 10.0f);
        addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 0.5f, 0));
        w->prepare(0);
        auto stepTo = [&w](int tick, std::vector<uint32_t>* sums) {
            while (w->tick < tick) {
                w->step();
                if (sums) sums->push_back(w->checksum);
            }
        };
        stepTo(5, nullptr);
        APHYSSNAPSHOT older;
        w->saveState(older);
        snapscene::addLive(*w, snapscene::ball(*w, 0.3f, vec3(0.2f, 1.6f, 0.1f)));
        stepTo(15, nullptr);
        APHYSSNAPSHOT newer;
        w->saveState(newer);
        if (k.dropCopies) newer.addedObjects.clear();
        std::vector<uint32_t> first;
        stepTo(80, &first);  // the ball lands on the box
        ASSERT_GT(w->collisionCount, 0u);

        w->loadState(older);
        ASSERT_EQ(w->objs.size(), 2u);
        if (k.refill) {
            snapscene::addLive(*w, addBoxBody(*w, vec3(0.2f, 0.2f, 0.2f), vec3(3, 0.2f, 3)));
            stepTo(10, nullptr);
        }
        w->renderSceneDirty = 0;
        w->loadState(newer);
        ASSERT_EQ(w->objs.size(), 3u);
        const APHYSOBJ& ball = w->objs[2];
        EXPECT_EQ(w->renderSceneDirty, 1);
        if (k.dropCopies) {
            EXPECT_EQ(ball.state, APHYSOBJ::Empty);
            stepTo(30, nullptr);
            continue;
        }
        ASSERT_EQ(ball.ellipsoids.size(), 1u);
        EXPECT_EQ(ball.ameshes.size(), 0u);
        EXPECT_EQ(ball.state, APHYSOBJ::Active);
        std::vector<uint32_t> again;
        stepTo(80, &again);
        EXPECT_EQ(again, first);
    }
}

TEST(Snapshot, OlderThenNewerRestoreBringsThePiecesOfBreakingBack)
{
    // Between ticks 300 and 800 the scene adds a ball and a box and breaks
    // a box and a wall into pieces, all of them added to the world while it
    // runs.
    const std::vector<uint32_t>& reference = referenceSums();
    MismatchCounter mismatches;
    auto w = sceneWorld();
    runTo(*w, 300);
    APHYSSNAPSHOT older;
    w->saveState(older);
    uint32_t atOlder = w->objs.size();
    runTo(*w, 800);
    APHYSSNAPSHOT newer;
    w->saveState(newer);
    uint32_t atNewer = w->objs.size();
    ASSERT_GT(atNewer, atOlder + 3);
    runTo(*w, 850);
    w->loadState(older);
    ASSERT_EQ(w->objs.size(), atOlder);
    runTo(*w, 320);
    w->loadState(newer);
    ASSERT_EQ(w->objs.size(), atNewer);
    for (uint32_t i = atOlder; i < atNewer; ++i) {
        const APHYSOBJ& o = w->objs[i];
        EXPECT_TRUE(o.state == APHYSOBJ::Empty || o.ameshes.size() + o.ellipsoids.size() > 0) << i;
    }
    std::vector<uint32_t> again;
    runTo(*w, 900, &again);
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], reference[800 + i]) << "tick " << 800 + i;
    EXPECT_EQ(g_mismatches, 0);
}

namespace {

// The render lists a restore must build again, as bytes.
std::vector<uint8_t> renderBytes(const RenderObj& r)
{
    std::vector<uint8_t> out;
    auto add = [&out](const auto& list) {
        const uint8_t* from = reinterpret_cast<const uint8_t*>(list.begin());
        out.insert(out.end(), from, from + (size_t)list.size() * sizeof(*list.begin()));
        out.push_back(0xEE);
    };
    add(r.meshVertices);
    add(r.boxVertices);
    add(r.ringVertices);
    add(r.spriteVertices);
    add(r.ringIndices);
    add(r.meshIndices);
    add(r.shadowIndices);
    add(r.drawRanges);
    return out;
}

}  // namespace

TEST(Snapshot, PieceCopiesHoldNoRenderListsAndNoSpareShapes)
{
    // A snapshot keeps every piece the world broke off, once for each
    // snapshot: their render lists (rebuilt on restore) and spare object and
    // shape records would be most of what it holds.
    auto w = sceneWorld();
    runTo(*w, 800);
    APHYSSNAPSHOT s;
    w->saveState(s);
    ASSERT_GT(s.addedObjects.size(), 3u);
    EXPECT_EQ(s.addedObjects.capacity(), s.addedObjects.size());
    std::vector<std::vector<uint8_t>> drawn;
    for (uint32_t i = s.firstAddedObject; i < w->objs.size(); ++i) {
        const APHYSOBJ& copy = s.addedObjects[i - s.firstAddedObject];
        const RenderObj& r = copy.renderObj;
        EXPECT_EQ(r.meshVertices.capacity() + r.meshIndices.capacity() + r.shadowIndices.capacity() +
                      r.drawRanges.capacity() + r.boxVertices.capacity() + r.ringVertices.capacity() +
                      r.spriteVertices.capacity() + r.ringIndices.capacity(),
                  0u)
            << i;
        EXPECT_EQ(copy.ameshes.capacity(), copy.ameshes.size()) << i;
        EXPECT_EQ(copy.ellipsoids.capacity(), copy.ellipsoids.size()) << i;
        drawn.push_back(renderBytes(w->objs[i].renderObj));
    }
    // The restored pieces are drawn as they were.
    runTo(*w, 900);
    w->loadState(s);
    uint32_t drawnPieces = 0;
    for (uint32_t i = s.firstAddedObject; i < w->objs.size(); ++i) {
        if (w->objs[i].state == APHYSOBJ::Empty) continue;
        // More than the lists' separators: the piece is drawn.
        if (renderBytes(w->objs[i].renderObj).size() > 9) ++drawnPieces;
        EXPECT_EQ(renderBytes(w->objs[i].renderObj), drawn[i - s.firstAddedObject]) << i;
    }
    EXPECT_GT(drawnPieces, 3u);
}

TEST(Snapshot, WorldWithoutObjectsRestores)
{
    auto w = newWorld();
    for (int i = 0; i < 5; ++i) w->step();
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    addBoxBody(*w, vec3(0.5f, 0.5f, 0.5f), vec3(0, 3, 0));
    w->rebuildBroadPhase();
    for (int i = 0; i < 5; ++i) w->step();
    w->loadState(snap);
    EXPECT_EQ(w->objs.size(), 0u);
    EXPECT_EQ(w->tick, 5);
    for (int i = 0; i < 5; ++i) w->step();
    EXPECT_EQ(w->tick, 10);
}

TEST(Snapshot, SuspensionCountMustMatch)
{
    auto w = newWorld();
    snapscene::ground(*w, 10.0f);
    snapscene::car(*w, vec3());
    w->prepare(0);
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    w->wheelSuspensions.resize(3);
    w->wheelSuspensions[0].nextOfBody = nullptr;
    EXPECT_EXIT(w->loadState(snap), ::testing::ExitedWithCode(kExitAssertion), "suspcount == wheelSuspensions.size");
}

TEST(Snapshot, BuffersKeepTheirStatedLayouts)
{
    auto w = sceneWorld();
    runTo(*w, 200);
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    EXPECT_EQ(snap.joints.size(), 4u + 112u * w->joints.size());
    EXPECT_EQ(snap.suspensions.size(), 4u + 68u * w->wheelSuspensions.size());
    EXPECT_EQ(snap.jointCount, w->joints.size());
    EXPECT_EQ(snap.objectStates.size(), w->objs.size());
    EXPECT_EQ(snap.boxCount, w->sap.newboxcnt);
    EXPECT_EQ(snap.tick, 200);
    EXPECT_EQ(snap.checksum, w->checksum);

    // Pin record: flags first (sign-extended), the linear accumulator next,
    // the world anchor at byte 60; suspension record: the world axle at 52.
    const APHYSJOINT& j = w->joints[1];
    snap.joints.readPos = 4 + 112;
    EXPECT_EQ(snap.joints.readU32(), (uint32_t)(int32_t)(int16_t)j.flags);
    EXPECT_TRUE(snap.joints.readVec3() == j.linearAccumulator);
    snap.joints.readPos = 4 + 112 + 60;
    EXPECT_TRUE(snap.joints.readVec3() == j.worldAnchor);
    const AWHEELSUSPENSION& s = w->wheelSuspensions[2];
    snap.suspensions.readPos = 4 + 2 * 68 + 52;
    EXPECT_TRUE(snap.suspensions.readVec3() == s.worldAxle);
    snap.suspensions.readPos = 4 + 2 * 68 + 24;
    float limit = snap.suspensions.readF32();
    snap.suspensions.readPos = 4 + 2 * 68 + 44;
    EXPECT_EQ(std::bit_cast<uint32_t>(snap.suspensions.readF32()), std::bit_cast<uint32_t>(limit));
}

TEST(Snapshot, RemovedPinsAndSuspensionsComeBack)
{
    auto w = sceneWorld();
    runTo(*w, 160);
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    // A removed object loses its state, its axes and two flag bytes.
    w->objs[1].ignoreMovedPartners = 1;
    w->objs[1].pickFirst = 1;
    w->saveState(snap);
    w->joints[0].flags |= APHYSJOINT::Removed;
    w->wheelSuspensions[1].removed |= 1u;
    w->objs[1].remove(*w);
    w->renderSceneDirty = 0;
    w->loadState(snap);
    EXPECT_EQ(w->renderSceneDirty, 1) << "the removed object comes back into the renderer's scene";
    EXPECT_FALSE(w->joints[0].flags & APHYSJOINT::Removed);
    EXPECT_EQ(w->wheelSuspensions[1].removed & 1u, 0u);
    EXPECT_NE(w->objs[1].state, APHYSOBJ::Empty);
    EXPECT_TRUE(w->objs[1].trans.x.len() > 0.99f);
    EXPECT_EQ(w->objs[1].ignoreMovedPartners, 1);
    EXPECT_EQ(w->objs[1].pickFirst, 1);
}

TEST(Snapshot, ClearFreesEverything)
{
    auto w = sceneWorld();
    runTo(*w, 50);
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    EXPECT_GT(snap.memoryBytes(), 0u);
    snap.joints.readPos = 8;
    snap.clear();
    EXPECT_EQ(snap.memoryBytes(), 0u);
    EXPECT_EQ(snap.objectStates.size(), 0u);
    EXPECT_EQ(snap.joints.size(), 0u);
    EXPECT_EQ(snap.joints.readPos, 0u);
    EXPECT_EQ(snap.pairCount, 0u);
    EXPECT_EQ(snap.pairEntries.size(), 0u);
    EXPECT_EQ(snap.pairBuckets.size(), 0u);
    // A cleared snapshot can be filled again.
    w->saveState(snap);
    EXPECT_EQ(snap.objectStates.size(), w->objs.size());
}

TEST(Snapshot, PairCacheComesBackBitForBit)
{
    // The snapshot keeps only the warm-start slots that hold any bit: a
    // negative zero and the last slot must come back, and the empty slots
    // as plain zeros, whatever the cache held before the restore.
    auto w = sceneWorld();
    runTo(*w, 400);
    ASSERT_GT(w->pairCache.entries.size(), 2u);
    MeshPairEntry& planted = w->pairCache.entries[1];
    planted.warmStart[0] = vec3();
    planted.warmStart[3] = vec3(-0.0f, 0.0f, 0.0f);
    planted.warmStart[kMeshPairSlots - 1] = vec3(1.0f, -2.0f, 3.0f);
    const std::vector<MeshPairEntry> saved(w->pairCache.entries.begin(), w->pairCache.entries.end());
    const std::vector<uint32_t> savedBuckets(w->pairCache.buckets.begin(), w->pairCache.buckets.end());
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    runTo(*w, 700);
    for (MeshPairEntry& e : w->pairCache.entries)
        for (vec3& v : e.warmStart) v = vec3(7.0f, 7.0f, 7.0f);
    w->loadState(snap);
    ASSERT_EQ(w->pairCache.entries.size(), saved.size());
    EXPECT_EQ(std::memcmp(w->pairCache.entries.begin(), saved.data(), saved.size() * sizeof(MeshPairEntry)), 0);
    ASSERT_EQ(w->pairCache.buckets.size(), savedBuckets.size());
    EXPECT_EQ(std::memcmp(w->pairCache.buckets.begin(), savedBuckets.data(), savedBuckets.size() * 4), 0);
    EXPECT_EQ(std::bit_cast<uint32_t>(w->pairCache.entries[1].warmStart[3].x), 0x80000000u);
}

TEST(Snapshot, DefaultStateRecordHasIdentityPosesAndZeros)
{
    APHYSSNAPSHOT snap;
    const APHYSOBJSTATE& d = snap.objectStates.fill;
    EXPECT_TRUE(d.trans.x == vec3(1, 0, 0) && d.trans.y == vec3(0, 1, 0) && d.trans.z == vec3(0, 0, 1));
    EXPECT_TRUE(d.predicted.pos == vec3());
    EXPECT_TRUE(d.worldInvInertia.x == vec3() && d.worldInvInertia.z == vec3());
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.strongestPartner, -1);
    EXPECT_EQ(snap.objectStates.size(), 0u);
}

TEST(Snapshot, PairCacheHoldsOneEntryPerShapePairEverInContact)
{
    // The cache grows only when two shapes touch for the first time: one
    // entry per pair of box ids (a static mesh and the terrain count as one
    // id each). Its size is bounded by the pairs of shapes the world can
    // form, not by the length of the run; the car circling and the settled
    // piles add nothing once every pair has met.
    auto w = sceneWorld();
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    uint32_t at3000 = 0;
    while (w->tick < 6000) {
        snapscene::drive(*w, w->tick);
        w->step();
        for (uint32_t i = 0; i < w->collisionCount; ++i) pairs.insert({w->collis[i].boxA, w->collis[i].boxB});
        if (w->tick == 3000) at3000 = w->pairCache.entries.size();
    }
    EXPECT_EQ(w->pairCache.entries.size(), pairs.size());
    EXPECT_LE(w->pairCache.entries.size(), at3000 + 8u);
    for (const auto& p : pairs) EXPECT_NE(w->pairCache.find(p.first, p.second), nullptr);
}

namespace {

template <class T>
bool sameBytes(const arcvector<T>& a, const arcvector<T>& b)
{
    return a.size() == b.size() && (a.size() == 0 || std::memcmp((const void*)a.begin(), (const void*)b.begin(),
                                                                  (size_t)a.size() * sizeof(T)) == 0);
}

// Two lists of records with one gap of padding each (after the byte at
// `gapAt`, up to `resumeAt`), which keeps whatever the storage held.
template <class T>
bool sameFields(const arcvector<T>& a, const arcvector<T>& b, size_t gapAt, size_t resumeAt)
{
    if (a.size() != b.size()) return false;
    for (uint32_t i = 0; i < a.size(); ++i) {
        const char* x = reinterpret_cast<const char*>(&a[i]);
        const char* y = reinterpret_cast<const char*>(&b[i]);
        if (std::memcmp(x, y, gapAt) != 0 || std::memcmp(x + resumeAt, y + resumeAt, sizeof(T) - resumeAt) != 0)
            return false;
    }
    return true;
}

// Every list and buffer of two snapshots, byte for byte but for padding (the
// added objects by count: they are whole objects with lists of their own).
void expectSameSnapshot(const APHYSSNAPSHOT& a, const APHYSSNAPSHOT& b)
{
    EXPECT_TRUE(sameFields(a.objectStates, b.objectStates, offsetof(APHYSOBJSTATE, touched) + 1,
                           offsetof(APHYSOBJSTATE, savedWord)));
    EXPECT_TRUE(sameBytes(a.objectExtras, b.objectExtras));
    EXPECT_TRUE(sameBytes(a.shapeStates, b.shapeStates));
    EXPECT_TRUE(sameBytes(a.shapeHits, b.shapeHits));
    EXPECT_TRUE(sameBytes(a.shapeCells, b.shapeCells));
    EXPECT_TRUE(sameBytes(a.pairBuckets, b.pairBuckets));
    EXPECT_TRUE(sameFields(a.sapBoxes, b.sapBoxes, offsetof(ASAPBOXSTATE, sorted) + 1, sizeof(ASAPBOXSTATE)));
    EXPECT_TRUE(sameBytes(a.sapOverlaps, b.sapOverlaps));
    for (int axis = 0; axis < 3; ++axis) EXPECT_TRUE(sameBytes(a.sapEndpoints[axis], b.sapEndpoints[axis]));
    for (auto m : {&APHYSSNAPSHOT::joints, &APHYSSNAPSHOT::brains, &APHYSSNAPSHOT::suspensions,
                   &APHYSSNAPSHOT::pairEntries, &APHYSSNAPSHOT::suspensionExtras})
        EXPECT_TRUE(sameBytes((a.*m).bytes, (b.*m).bytes));
    EXPECT_EQ(a.tick, b.tick);
    EXPECT_EQ(a.checksum, b.checksum);
    EXPECT_EQ(a.boxCount, b.boxCount);
    EXPECT_EQ(a.pairCount, b.pairCount);
    EXPECT_EQ(a.jointCount, b.jointCount);
    EXPECT_EQ(a.sapResumeBox, b.sapResumeBox);
    EXPECT_EQ(a.sapResumeEntry, b.sapResumeEntry);
    EXPECT_EQ(a.firstAddedObject, b.firstAddedObject);
    EXPECT_EQ(a.addedObjects.size(), b.addedObjects.size());
}

}  // namespace

TEST(Snapshot, ThreadedStepsBreakAndRestoreWithTheSameBits)
{
    // Breaking runs on whichever thread solves the island; the pieces enter
    // the world by position, so the threaded path gives the same bits.
    static std::once_flag once;
    std::call_once(once, [] {
        if (g_workerCount == 0) startWorkers();
    });
    const std::vector<uint32_t>& reference = referenceSums();
    auto w = sceneWorld();
    w->settings.threading = 1;
    std::vector<uint32_t> sums;
    runTo(*w, 420, &sums);
    // With the switch on the snapshot is written in parts by the workers: the
    // same bytes as on one thread, into fresh storage and over a used one.
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    APHYSSNAPSHOT plain, reused, reusedPlain;
    auto other = sceneWorld();
    runTo(*other, 200);
    other->saveState(reused);
    other->saveState(reusedPlain);
    w->saveState(reused);
    w->settings.threading = 0;
    w->saveState(plain);
    w->saveState(reusedPlain);
    w->settings.threading = 1;
    ASSERT_GT(w->objs.size(), w->preparedObjects) << "the scene has broken by now";
    {
        SCOPED_TRACE("fresh storage");
        expectSameSnapshot(snap, plain);
    }
    {
        SCOPED_TRACE("used storage");
        expectSameSnapshot(reused, reusedPlain);
    }
    runTo(*w, 800, &sums);
    for (size_t i = 0; i < sums.size(); ++i) ASSERT_EQ(sums[i], reference[i]) << "tick " << i;
    w->loadState(snap);
    std::vector<uint32_t> again;
    runTo(*w, 800, &again);
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], reference[420 + i]) << "tick " << 420 + i;
}

TEST(Snapshot, StateBesideTheStatedRecordsComesBack)
{
    // What the next step reads besides the stated records: scrambled after
    // the save, it must read as saved after the restore.
    auto w = sceneWorld();
    runTo(*w, 460);
    auto digest = [](const APHYSSCENE& world) {
        std::vector<uint32_t> v;
        auto put = [&v](float f) { v.push_back(std::bit_cast<uint32_t>(f)); };
        auto putVec = [&put](const vec3& a) {
            put(a.x);
            put(a.y);
            put(a.z);
        };
        for (const APHYSOBJ& o : world.objs) {
            put(o.impactTerm);
            for (uint32_t a : o.stepAccumulators) v.push_back(a);
            putVec(o.appliedRotation);
            putVec(o.lastGoodVelocity);
            putVec(o.lastGoodAngularVelocity);
            putVec(o.contactTorque);
            putVec(o.contactPointSum);
            put(o.contactWeight);
            v.push_back(o.touchedBefore + 2u * o.ignoreMovedPartners + 4u * o.pickFirst + 8u * o.touchedOutside);
            v.push_back((uint32_t)o.islandindex);
            for (const AMESH& m : o.ameshes) {
                putVec(m.lastQueryPos);
                v.push_back(m.staticRegion.stamp);
                for (const SapRegionHit& h : m.staticRegion.hits) put(h.countdown);
                for (const TerrainCell& c : m.terrainPatch.cells) put(c.triangle[0].countdown);
            }
            for (const AELLIPSOID& e : o.ellipsoids) {
                putVec(e.lastQueryPos);
                v.push_back(e.staticRegion.stamp);
                for (const SapRegionHit& h : e.staticRegion.hits) put(h.countdown);
                for (const TerrainCell& c : e.terrainPatch.cells) put(c.triangle[1].countdown);
            }
        }
        for (const SapBox& b : world.sap.boxes)
            for (const SapOverlap& e : b.overlaps) put(e.countdown);
        for (const AWHEELSUSPENSION& s : world.wheelSuspensions) {
            put(s.loadMeasure);
            put(s.storedSteeringAngle);
            put(s.slideSum);
            put(s.gripLoad);
            put(s.skidAmount);
            for (float f : s.springState) put(f);
        }
        return v;
    };
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    std::vector<uint32_t> before = digest(*w);
    runTo(*w, 520);
    for (APHYSOBJ& o : w->objs) {
        o.impactTerm = 3.0f;
        o.stepAccumulators[1] = 12345u;
        o.appliedRotation = vec3(1, 2, 3);
        o.contactWeight = 7.0f;
        o.touchedBefore = 1;
        o.touchedOutside ^= 1;
        o.islandindex = 99;
        for (AMESH& m : o.ameshes)
            for (SapRegionHit& h : m.staticRegion.hits) h.countdown = -5.0f;
        for (AELLIPSOID& e : o.ellipsoids)
            for (TerrainCell& c : e.terrainPatch.cells) c.triangle[1].countdown = -5.0f;
    }
    for (AWHEELSUSPENSION& s : w->wheelSuspensions) s.springState[2] = 4.0f;
    w->loadState(snap);
    EXPECT_TRUE(digest(*w) == before);
}

TEST(Snapshot, TheBroadPhaseComesBackWhole)
{
    // The snapshot keeps the broad phase flat: every box must come back with
    // its endpoint places, owner words, flags and overlap entries (order and
    // countdown bits), and the endpoint lists as they were, after the world
    // has stepped on and moved its boxes about.
    auto w = sceneWorld();
    runTo(*w, 460);
    auto digest = [](const SapDist& sap) {
        std::vector<uint32_t> v;
        v.push_back(sap.newboxcnt);
        v.push_back(sap.boxes.size());
        v.push_back(sap.ready);
        v.push_back(sap.stamp);
        for (const SapBox& b : sap.boxes) {
            for (uint32_t index : b.endpointIndex) v.push_back(index);
            v.push_back(b.owner);
            v.push_back(b.part);
            v.push_back(b.keepsOverlaps + 2u * b.dirty + 4u * b.sorted);
            v.push_back(b.overlaps.size());
            for (const SapOverlap& e : b.overlaps) {
                v.push_back(e.other);
                v.push_back(std::bit_cast<uint32_t>(e.countdown));
            }
        }
        for (const arcvector<SapEndpoint>& list : sap.lists)
            for (const SapEndpoint& e : list) {
                v.push_back(std::bit_cast<uint32_t>(e.value));
                v.push_back(e.word);
            }
        return v;
    };
    APHYSSNAPSHOT snap;
    w->saveState(snap);
    const std::vector<uint32_t> before = digest(w->sap);
    uint32_t overlapEntries = 0;
    for (const SapBox& b : w->sap.boxes) overlapEntries += b.overlaps.size();
    ASSERT_GT(overlapEntries, 0u);
    runTo(*w, 700);
    ASSERT_FALSE(digest(w->sap) == before);
    w->loadState(snap);
    EXPECT_TRUE(digest(w->sap) == before);
}
