// The world step: the phases of one tick in their fixed order, the per-tick
// state checksum and the broad-phase rebuild.
#include "physics/aphys.h"
#include "physics/aphys_phases.h"

#include "core/jobpool.h"
#include "core/profiler.h"
#include "core/runclock.h"
#include "core/locks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <time.h>

StepPhaseTimes g_stepPhaseTimes;

namespace {

int64_t phaseNow()
{
    if (!g_stepPhaseTimes.on) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

const char* stepPhaseName(int phase)
{
    static const char* const names[kPhaseCount] = {"objects", "figures",     "collide start", "collide pairs",
                                                   "static",  "merge",       "islands",       "solve",
                                                   "after solve", "finish"};
    return phase >= 0 && phase < kPhaseCount ? names[phase] : "?";
}

void clearStepPhaseTimes()
{
    const bool on = g_stepPhaseTimes.on;
    g_stepPhaseTimes = StepPhaseTimes();
    g_stepPhaseTimes.on = on;
}

StepPhaseClock::StepPhaseClock() : last(phaseNow()) {}

int64_t threadCpuNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (int64_t)t.tv_sec * 1000000000 + (int64_t)t.tv_nsec;
}

void StepPhaseClock::mark(StepPhase phase)
{
    if (!g_stepPhaseTimes.on) return;
    const int64_t now = phaseNow();
    g_stepPhaseTimes.nanos[phase] += now - last;
    last = now;
}

namespace {

// Smoothed phase times, shared by all worlds; they only feed the debug text.
double g_brainTime = 0.0;
double g_collisionTime = 0.0;
double g_balanceTime = 0.0;
double g_totalTime = 0.0;

void reportTime(const char* label, double& time, int64_t elapsed, double factor)
{
    time = time + ((double)elapsed - time) * factor;
    if (!physicsDebugTextWanted()) return;
    char line[64];
    std::snprintf(line, sizeof line, "%s:%2.2f\n", label, time * 0.018);
    physicsDebugText(line);
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

uint32_t addVec(uint32_t sum, const vec3& v) { return sum + bits(v.x) + bits(v.y) + bits(v.z); }

void enterJob() { setFpuPrecision(); }

}  // namespace

BrainPose::BrainPose()
{
    std::memset((void*)this, 0, sizeof(*this));
    setDefaults();
}

void BrainPose::setDefaults()
{
    limbTargets[0] = vec3(0.0f, -0.782f, 0.0f);
    limbTargets[1] = vec3(0.2f, -0.55f, 0.2f);
    limbTargets[2] = vec3(0.0f, -0.782f, 0.0f);
    limbTargets[3] = vec3(-0.2f, -0.55f, 0.2f);
    limbScalars[0] = 0.2f;
    limbScalars[1] = 0.8f;
    limbScalars[2] = 0.2f;
    limbScalars[3] = 0.8f;
    postureA = vec3();
    postureB = vec3();
}

Brain::Brain() { reset(); }

void Brain::reset()
{
    std::memset((void*)this, 0, sizeof(*this));
    supportDistance = 2.0f;
    pose = BrainPose();
    scriptedMode = -1;
    ownerSlot = -1;
}

void Brain::preStep(APHYSSCENE& w)
{
    // A figure that lacks parts is left alone here as in its step: parts 6
    // and 12 would not exist.
    if (objectCount < kBrainObjects) return;
    supportVelocity = vec3();
    if (support && supportSince + 40 < w.tick && w.tick < supportLast + 120)
        supportVelocity = support->pointVelocity(feetMidpoint);
    for (int i = 0; i < objectCount; ++i) {
        APHYSOBJ& o = *objects[i];
        o.touchedBefore = o.touched;
        o.touched = 0;
    }
    vec3 a = objects[6]->jointAnchor();
    vec3 b = objects[12]->jointAnchor();
    feetMidpoint.x = (a.x + b.x) * 0.5f;
    feetMidpoint.z = (a.z + b.z) * 0.5f;
}

void Brain::step(APHYSSCENE& w)
{
    if (g_physicsHooks.brainStep) g_physicsHooks.brainStep(*this, w);
}

int32_t Brain::islandIndex() const { return objectCount > 0 && objects[0] ? objects[0]->islandindex : -1; }

void APHYSSCENE::runBrains()
{
    // A figure's step touches only its own record, bodies and pins: runners
    // take figures one at a time from the shared counter, in any order.
    std::atomic_ref<uint32_t> counter(jobCounter);
    const uint32_t n = brains.size();
    for (;;) {
        uint32_t index = counter.load(std::memory_order_relaxed);
        do {
            if (index >= n) return;
        } while (!counter.compare_exchange_weak(index, index + 1, std::memory_order_relaxed));
        brains[index].step(*this);
    }
}

void brainJob(void* world)
{
    enterJob();
    static_cast<APHYSSCENE*>(world)->runBrains();
}

namespace {

// The figure phase on the workers, while the calling thread first sorts the
// broad phase: a figure's step changes only its own bodies' velocities,
// states and pins, none of which the sort and the pair list read (they read
// the boxes the object loop set), so the two need not wait for each other.
struct FigurePhaseJob {
    APHYSSCENE* world;
    std::thread::id caller;
};

void figurePhaseJob(void* argument)
{
    enterJob();
    FigurePhaseJob& job = *static_cast<FigurePhaseJob*>(argument);
    if (std::this_thread::get_id() == job.caller) {
        sortBroadPhase(*job.world);
        job.world->broadPhaseSorted = 1;
    }
    job.world->runBrains();
}

}  // namespace

// The island job and the balancing phase live with the island solver
// (aphys_islands.cpp), the pushing forces and the contact feedback beside it
// (aphys_push.cpp), the collision job with the collision phase
// (aphys_collide.cpp).

void APHYSSCENE::checkSuspensions()
{
    for (AWHEELSUSPENSION& s : wheelSuspensions) {
        if ((s.removed & 1u) == 0 && s.wheel == nullptr) assertFail("sus->wheel != 0", "aphys", 609, 0, 0);
    }
}

void APHYSSCENE::step()
{
    if (pauseCountdown == 1) return;
    if (pauseCountdown != 0) --pauseCountdown;

    StepPhaseClock clock;
    if (g_stepPhaseTimes.on) ++g_stepPhaseTimes.steps;
    // The step's jobs follow each other with short serial stretches between.
    WorkersAwake awake(settings.threading != 0 && g_workerCount > 0);
    timerStart();
    stepObjects();
    clock.mark(kPhaseObjects);

    timerStart();
    for (Brain& b : brains) b.preStep(*this);
    jobCounter = 0;
    // Threaded without figures the broad phase is sorted beside the static
    // tests instead.
    if (settings.threading == 0 || g_workerCount == 0 || brains.empty()) {
        runBrains();
    } else {
        FigurePhaseJob job{this, std::this_thread::get_id()};
        runOnWorkers(figurePhaseJob, &job, (int32_t)brains.size() + 1, false);
    }
    reportTime("brain", g_brainTime, timerStop(), 0.1);
    checkSuspensions();
    clock.mark(kPhaseFigures);

    timerStart();
    collide(clock);
    reportTime("Collistime", g_collisionTime, timerStop(), 0.03);
    checkSuspensions();

    timerStart();
    balance(clock);
    reportTime("balancing", g_balanceTime, timerStop(), 0.05);
    checkSuspensions();

    applyPushingForces();
    checkSuspensions();
    finishStep();

    for (int i = 0; i < 5; ++i) random.next();
    ++tick;
    clock.mark(kPhaseFinish);

    g_totalTime = (double)timerStop();
    if (physicsDebugTextWanted()) {
        char line[64];
        std::snprintf(line, sizeof line, "%s:%2.2f\n", "totalstep", g_totalTime * 0.018);
        physicsDebugText(line);
    }
}

namespace {

// Scales v back to the given length when it is longer (the square root's
// approximation may leave it a hair over).
void limitLength(vec3& v, float bound)
{
    float ss = (v.x * v.x + v.y * v.y) + v.z * v.z;
    if (!(ss > bound * bound)) return;
    if (!std::isfinite(ss)) {
        // Squares past the float range: the largest component first brings
        // the length to within twice the bound.
        const float m = std::max(std::max(std::fabs(v.x), std::fabs(v.y)), std::fabs(v.z));
        v *= bound / m;
        ss = (v.x * v.x + v.y * v.y) + v.z * v.z;
    }
    v *= bound * fastInvSqrt(ss);
}

// A non-finite velocity is put back to the last good one rather than
// allowed to spread through the world; a finite one past the speed bounds
// is scaled back to them.
void guardVelocity(APHYSOBJ& obj)
{
    if (obj.state != APHYSOBJ::Active) return;
    const vec3& w = obj.angularVelocity;
    const vec3& v = obj.velocity;
    if (!std::isfinite((w.x + w.y) + w.z) || !std::isfinite((v.x + v.y) + v.z)) {
        obj.velocity = obj.lastGoodVelocity;
        obj.angularVelocity = obj.lastGoodAngularVelocity;
    }
    limitLength(obj.velocity, kMaxStepTravel);
    limitLength(obj.angularVelocity, kMaxStepTurn);
}

}  // namespace

void APHYSSCENE::guardVelocities()
{
    for (APHYSOBJ& obj : objs) guardVelocity(obj);
}

namespace {

// Integrates one object and sets its broad-phase boxes; returns its share of
// the tick's checksum (the checksum is a plain sum, so the shares may be
// added in any grouping).
uint32_t stepObject(APHYSSCENE& world, APHYSOBJ& obj)
{
    if (obj.state >= APHYSOBJ::Sleeping) obj.step(world);
    obj.updateBroadphaseBoxes(world);
    uint32_t sum = 0;
    sum = addVec(sum, obj.trans.pos);
    sum = addVec(sum, obj.trans.x);
    sum = addVec(sum, obj.trans.y);
    sum = addVec(sum, obj.trans.z);
    sum = addVec(sum, obj.angularVelocity);
    sum = addVec(sum, obj.velocity);
    return sum;
}

// An object's step writes only the object, its own broad-phase boxes and
// their pair entries: runners take ranges of objects.
constexpr uint32_t kObjectRange = kHomeObjectRange;
// Below these the jobs cost more than they save. The objects' step of a
// threaded world reads what the runners wrote in the last step (velocities,
// contacts), so on the calling thread alone it runs far slower than in a
// world without threads: the show's 341 objects took 61 us of processor time
// a step threading off and 111-130 us on one thread of four, and 148-184 us
// of wall time, against 110-122 us shared by four. Their contact sums were
// slower shared (12 us on one thread, 28 us on four).
constexpr uint32_t kThreadedObjectStepFrom = 256;
constexpr uint32_t kThreadedObjectsFrom = 512;

struct ObjectStepJob {
    APHYSSCENE* world;
    HomeShares shares;
    std::atomic<uint32_t> checksum{0};
    std::atomic<int64_t> workNanos{0};
};

void objectStepJob(void* argument)
{
    setFpuPrecision();
    ObjectStepJob& job = *static_cast<ObjectStepJob*>(argument);
    APHYSSCENE& world = *job.world;
    const int64_t cpu0 = g_stepPhaseTimes.on ? threadCpuNanos() : 0;
    uint32_t sum = 0;
    HomeWalk walk(job.shares);
    uint32_t first, end;
    while (walk.take(first, end))
        for (uint32_t i = first; i < end; ++i) sum += stepObject(world, world.objs[i]);
    job.checksum.fetch_add(sum, std::memory_order_relaxed);
    if (g_stepPhaseTimes.on) job.workNanos.fetch_add(threadCpuNanos() - cpu0, std::memory_order_relaxed);
}

}  // namespace

namespace {

// The end of the step on the runners: each object's contact sums (read from
// its own contact list, in the world's contact order), the warm starts of
// the contacts it keeps and its velocity guard touch that object, and those
// contacts' pair entries, alone.
struct FinishJob {
    APHYSSCENE* world;
    HomeShares shares;
    bool keep;  // false when the pair cache was emptied: every entry is made after
};

void finishJob(void* argument)
{
    setFpuPrecision();
    FinishJob& job = *static_cast<FinishJob*>(argument);
    APHYSSCENE& world = *job.world;
    const uint32_t n = world.objs.size();
    // Objects added after the island build (pieces of breaks) are in no
    // contact, and their lists are not of this step.
    const uint32_t listed = world.listedObjects < n ? world.listedObjects : n;
    HomeWalk walk(job.shares);
    uint32_t first, end;
    while (walk.take(first, end)) {
        for (uint32_t i = first; i < end; ++i) {
            APHYSOBJ& obj = world.objs[i];
            if (i < listed) {
                sumObjectContacts(world, i);
                if (job.keep) keepObjectContacts(world, i);
            } else {
                clearContactSums(obj);
            }
            guardVelocity(obj);
        }
    }
}

}  // namespace

void APHYSSCENE::finishStep()
{
    // Alone, the step's end by object costs more than in contact order (each
    // contact is read from both of its objects): a pool that would run it
    // alone takes the one-thread course.
    if (settings.threading && g_workerCount > 0 && objs.size() >= kThreadedObjectsFrom && !runsAloneNow(finishJob)) {
        // The wheels' slides read the velocities before their guard.
        const bool emptied = beginContactFeedback(*this);
        addWheelSlides(*this);
        FinishJob job;
        job.world = this;
        job.keep = !emptied;
        job.shares.reset(objs.size(), kObjectRange);
        const int32_t ranges = (int32_t)((objs.size() + kObjectRange - 1) / kObjectRange);
        runOnWorkers(finishJob, &job, ranges, false);
        keepContactsLeft(*this, emptied);
        return;
    }
    contactFeedback();
    guardVelocities();
}

void APHYSSCENE::stepObjects()
{
    TraceScope trace("aphys.cpp", 3543, "");
    checksum = 0;
    if (settings.threading && g_workerCount > 0 && objs.size() >= kThreadedObjectStepFrom) {
        ObjectStepJob job;
        job.world = this;
        job.shares.reset(objs.size(), kObjectRange);
        const int32_t ranges = (int32_t)((objs.size() + kObjectRange - 1) / kObjectRange);
        runOnWorkers(objectStepJob, &job, ranges, false);
        checksum = job.checksum.load(std::memory_order_relaxed);
        g_stepPhaseTimes.objectWorkNanos += job.workNanos.load(std::memory_order_relaxed);
    } else {
        const int64_t cpu0 = g_stepPhaseTimes.on ? threadCpuNanos() : 0;
        uint32_t sum = 0;
        for (APHYSOBJ& obj : objs) sum += stepObject(*this, obj);
        checksum = sum;
        if (g_stepPhaseTimes.on) g_stepPhaseTimes.objectWorkNanos += threadCpuNanos() - cpu0;
    }
    for (APHYSJOINT& j : joints) {
        if ((j.flags & APHYSJOINT::Removed) == 0) j.updateAnchor();
    }
    if (checksums.size() == (uint32_t)tick) {
        // Room for a long run at once (15 minutes of ticks): the list does
        // not grow, and move, during play.
        constexpr uint32_t kChecksumRoom = 216 * 900;
        if (checksums.size() == checksums.capacity() && checksums.size() < kChecksumRoom)
            checksums.reserve((size_t)kChecksumRoom * sizeof(uint32_t));
        checksums.push_back(checksum);
    } else if (tick >= 0 && (uint32_t)tick < checksums.size() && checksums[(uint32_t)tick] != checksum) {
        physicsDebugText("!!!!!!!!! checksum mismatch");
    }
}

void APHYSSCENE::addObjectBoxes(uint32_t i)
{
    APHYSOBJ& obj = objs[i];
    if (obj.state == APHYSOBJ::Empty) {
        for (AELLIPSOID& e : obj.ellipsoids) e.boxId = -1;
        for (AMESH& m : obj.ameshes) m.id = -1;
        return;
    }
    // Every shape that enters the broad phase gets its bounding sphere here, as
    // the preparation gives it to a loaded level: the pair test trusts the
    // sphere, and an object added while the world runs (pieces of a break,
    // scripts, the editor) has none yet.
    for (AMESH& m : obj.ameshes) m.fitSphere();
    uint8_t isStatic = obj.state == APHYSOBJ::Static ? 1 : 0;
    for (uint32_t k = 0; k < obj.ellipsoids.size(); ++k)
        obj.ellipsoids[k].boxId = sap.addBox(i, (uint32_t)(-1 - (int32_t)k), isStatic);
    for (uint32_t m = 0; m < obj.ameshes.size(); ++m) obj.ameshes[m].id = sap.addBox(i, m, isStatic);
    obj.updateShapeTransforms();
    for (AMESH& m : obj.ameshes) m.updateWorldBox();
    obj.updateBroadphaseBoxes(*this);
}

void APHYSSCENE::rebuildBroadPhase()
{
    sap.clear();
    for (uint32_t i = 0; i < objs.size(); ++i) addObjectBoxes(i);
    sap.firstUpdate();
}

ObjectHomes::ObjectHomes(uint32_t objectCount, int32_t homes) : objects(objectCount > 0 ? objectCount : 1)
{
    const uint32_t runs = (objectCount + kHomeObjectRange - 1) / kHomeObjectRange;
    for (uint32_t r = 0; r < runs; ++r)
        ofRun[r] = (uint8_t)HomeShares::homeOf(r * kHomeObjectRange, objectCount, kHomeObjectRange, homes);
}
