// The game rules around the physics step: the channels and cars before it,
// the checkpoints, triggers, parking objectives, mission and game-over texts
// after it, the run set-up after a restart and the game-state snapshots.
#include "app/playglobals.h"
#include "app/replay.h"
#include "core/maths.h"
#include "core/profiler.h"
#include "physics/aphys.h"
#include "render/comborender.h"
#include "vehicles/gameplay.h"
#include "vehicles/walkroutes.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kTicksPerGameSecond = 180;
// The world's time step: velocities are stored per step of 1/180 s.
constexpr float kWorldTimeStep = 1.0f / 180.0f;
// Marks an object in reservedWord as one to be parked. setupCars replaces the mark with 0 when it
// has put the object into a group.
constexpr uint16_t kToBeParked = 65534;
constexpr int32_t kTargetMaterial = 5;
constexpr int32_t kLightPassed = 41, kLightNotPassed = 42;
constexpr int32_t kTriggerLightOn = 36, kTriggerLightOff = 35;
constexpr uint32_t kHudColour = 0xFF10E0F0u;

// HUD text at a size in multiples of the frame width.
void hudText(float widthFactor, float x, float y, const char* text, uint32_t colour)
{
    // The size scales with the frame: a factor of 0.025 at a width of 1280 gives 32 pixels.
    if (!g_renderer) return;
    g_renderer->drawText((float)g_renderer->renderWidth * widthFactor, x, y, text, colour, 0);
}

int32_t worldTick(const GamePlay& g) { return g.world ? g.world->tick : 0; }

// Trigger gates are named by the pair flag of their second pose.
const HelperPose* checkpointPose(const GamePlay& g, const Checkpoint& c)
{
    // An index outside the list means the checkpoint has no second pose. isTriggerGate then
    // reports false, and it counts as an ordinary checkpoint.
    if (c.secondPose >= g.helperPoses.size()) return nullptr;
    return &g.helperPoses[c.secondPose];
}

bool isTriggerGate(const GamePlay& g, const Checkpoint& c)
{
    const HelperPose* h = checkpointPose(g, c);
    return h && h->pairFlag != 0;
}

// The objects joined to `first` through joints, `first` included, in the
// order they are reached.
void collectJointGroup(APHYSSCENE& w, uint32_t first, arcvector<uint32_t>& out)
{
    // The output list doubles as the work queue: the loop reads its size anew each round and so
    // also visits what it has just added. The search for known indices keeps rings of joints from
    // running forever.
    out.clear();
    out.push_back(first);
    for (uint32_t k = 0; k < out.size(); ++k) {
        const APHYSOBJ& o = w.objs[out[k]];
        for (const JointNode* n = o.jointList; n; n = n->next) {
            const APHYSJOINT* j = n->joint;
            // A removed joint no longer connects anything, so parts on its far side are reached
            // only by another route.
            if (!j || (j->flags & APHYSJOINT::Removed)) continue;
            for (APHYSOBJ* other : j->objs) {
                if (!other) continue;
                uint32_t idx = w.indexOf(other);
                if (idx >= w.objs.size()) continue;
                bool seen = false;
                for (uint32_t v : out) seen = seen || v == idx;
                if (!seen) out.push_back(idx);
            }
        }
    }
}

// Whether object o stands parked in zone z (see updateObjectives).
bool parkedIn(GamePlay& g, APHYSSCENE& w, APHYSOBJ& o, APHYSOBJ& z)
{
    // Velocities are stored per step, so 27 per second becomes 27 / 180 = 0.15. Both sides are
    // squared to avoid a root.
    float limit = 27.0f * kWorldTimeStep;
    if (dot(o.velocity, o.velocity) > limit * limit) return false;
    vec3 d = o.trans.pos - z.trans.pos;
    // A cheap test on the bounding spheres, done before the box tests.
    float reach = o.radius + z.radius;
    if (dot(d, d) > reach * reach) return false;
    if (z.ameshes.empty() || z.ameshes[0].id < 0) return false;
    const uint32_t zoneBox = (uint32_t)z.ameshes[0].id;
    const uint32_t boxCount = w.sap.boxes.size();
    if (zoneBox >= boxCount) return false;
    // At least one shape must overlap the zone's box. This also rules out an object with no
    // shapes, which would pass the containment loops below unopposed.
    bool overlap = false;
    for (const AMESH& m : o.ameshes)
        if (m.id >= 0 && (uint32_t)m.id < boxCount && w.sap.overlaps((uint32_t)m.id, zoneBox, 1)) overlap = true;
    for (const AELLIPSOID& e : o.ellipsoids)
        if (e.boxId >= 0 && (uint32_t)e.boxId < boxCount && w.sap.overlaps((uint32_t)e.boxId, zoneBox, 1)) overlap = true;
    if (!overlap) return false;
    for (const AMESH& m : o.ameshes)
        if (m.id >= 0 && (uint32_t)m.id < boxCount && w.sap.isNotInside(zoneBox, (uint32_t)m.id, 1) != 0.0f) return false;
    // Ellipsoids are tested by their centre alone, so a wheel may stick out of the zone while its
    // centre is inside.
    for (const AELLIPSOID& e : o.ellipsoids) {
        const float p[3] = {e.world.pos.x, e.world.pos.y, e.world.pos.z};
        if (w.sap.isPointOutside(zoneBox, p, 1) != 0.0f) return false;
    }
    // Direction matters only for objects that belong to a car; any other object is parked as soon
    // as it is at rest inside.
    if (o.cari < 0) return true;
    if ((uint32_t)o.cari >= g.cars.size()) return true;
    const APHYSOBJ* body = g.cars[(uint32_t)o.cari].heavyBody;
    if (!body) return true;
    vec3 f(body->trans.z.x, 0.0f, body->trans.z.z);
    vec3 gz(z.trans.z.x, 0.0f, z.trans.z.z);
    float ff = dot(f, f);
    if (ff > 0.0f) f = f * fastInvSqrt(ff);
    // The car body's third axis must point against the zone's. For a level zone axis of unit
    // length, a cosine of -0.77 allows about 40 degrees to either side of exactly opposite.
    return dot(f, gz) <= -0.77f;
}

}  // namespace

// ---------------------------------------------------------------- set-up

void GamePlay::compactCars()
{
    // Closes the gaps in the car list without changing the order, and notes each car's new place.
    // With cars 0, 1 and 2 and car 1 removed, the table reads 0, -1, 1, so an object of car 2 is
    // renumbered to 1.
    uint32_t n = cars.size();
    arcvector<int32_t> newIndex;
    newIndex.resize(n);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A head word of -1 marks a removed car.
        if ((int32_t)cars[i].headWord == -1) {
            newIndex[i] = -1;
            continue;
        }
        newIndex[i] = (int32_t)kept;
        if (kept != i) cars[kept] = cars[i];
        ++kept;
    }
    // An index naming a removed car, or no car at all (a detached vehicle's
    // wheels keep its index), becomes -1; left alone it would name whichever
    // car moved into that slot.
    auto renumber = [&](int32_t& k) {
        if (k < 0) return;
        k = (uint32_t)k < n ? newIndex[(uint32_t)k] : -1;
    };
    if (world)
        for (APHYSOBJ& o : world->objs) renumber(o.cari);
    for (PlayerSlot& s : players) renumber(s.carIndex);
    cars.resize(kept);
}

void GamePlay::setupCars()
{
    TraceScope scope("gameplay.cpp", 0, "setupCars");
    // Comes first because the crash limits and attachObjects below use car indices, which have to
    // be final by then.
    compactCars();
    state = kStatePlaying;
    stateTick = 0;

    for (JointMotor& m : jointMotors) {
        float rangeA = m.maxAngleA - m.minAngleA, rangeB = m.maxAngleB - m.minAngleB;
        // Finds where the angle zero lies within the motor's range, as a fraction: limits of -30
        // and 90 give 30 / 120 = 0.25. If zero is outside the range, the clamp picks the nearer
        // end, and an empty range gives 0.
        float a = rangeA != 0.0f ? -m.minAngleA / rangeA : 0.0f;
        float b = rangeB != 0.0f ? -m.minAngleB / rangeB : 0.0f;
        m.valueA = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;  // NaN goes to 0
        m.valueB = b > 0.0f ? (b < 1.0f ? b : 1.0f) : 0.0f;
        for (vec3* axis : {&m.axisA, &m.axisB}) {
            float s = dot(*axis, *axis);
            // An axis of zero length is left alone, as it has no direction to scale.
            if (s > 0.0f) *axis = *axis * fastInvSqrt(s);
        }
    }

    parkingEntries.clear();
    parkingZones.clear();
    uint32_t group = 0;
    if (world) {
        APHYSSCENE& w = *world;
        arcvector<uint32_t> members;
        for (uint32_t i = 0; i < w.objs.size(); ++i) {
            APHYSOBJ& o = w.objs[i];
            if (o.reservedWord == kToBeParked && o.state != APHYSOBJ::Empty) {
                // One marked object brings in everything jointed to it, marked or not, so the
                // whole assembly has to be parked.
                collectJointGroup(w, i, members);
                for (uint32_t m : members) {
                    parkingEntries.push_back(ParkingEntry{(uint16_t)m, (uint16_t)group});
                    // Clearing the mark on all members stops the outer loop from starting a second
                    // group at another marked part of the same assembly.
                    w.objs[m].reservedWord = 0;
                }
                ++group;
            }
            // A parking zone is an object with exactly one mesh, made of the target material;
            // parkedIn tests against that single mesh.
            if (o.state != APHYSOBJ::Empty && o.ameshes.size() == 1 && o.ameshes[0].materiali == kTargetMaterial)
                parkingZones.push_back((uint16_t)i);
            if (o.cari >= 0 && (uint32_t)o.cari < cars.size()) {
                // The crash speed (km/h) times the object's mass, as the
                // world's preparation scales a material's breaking speed.
                float t = cars[(uint32_t)o.cari].settings.crashSpeed * o.mass * 0.000617284f;
                // A product of zero would be a limit that anything exceeds, so it is replaced by a
                // huge value.
                o.massLimit = t == 0.0f ? 1e35f : t;
            }
        }
    }
    parkingGroupCount = group;

    for (uint32_t i = 0; i < cars.size(); ++i) {
        Car& car = cars[i];
        car.followCamera.reset(car.settings.cameraAngleZ);
        car.followCamera.pitch = car.settings.cameraAngleX;
        car.followCamera.distance = car.settings.cameraDistance;
        car.followCamera.lookOffset = car.settings.cameraLookPosY;
        car.followCamera.lookHeight = car.settings.cameraLookHeight;
        if (world) car.attachObjects(*world, (int32_t)i);
    }
    // Fixes how many objects the pose frames cover. postStep passes this count, not the current
    // size of the object list.
    poseObjectCount = world ? world->objs.size() : 0;
    // With no zone, no group could ever be complete and the mission could not end, so the parking
    // objective is dropped.
    if (parkingZones.empty()) {
        parkingGroupCount = 0;
        parkingEntries.clear();
    }
}

// ---------------------------------------------------------------- the tick

void GamePlay::step(uint8_t frame)
{
    renderedFrame = frame;
    // The read position is put into the shared stream here and taken back at the end, so each tick
    // goes on decoding where the last one stopped.
    g_replay.stream.readPos = replayPosition;

    for (Car& car : cars) {
        // Controls are built anew each tick: cleared, preset by the idle mode, then the players'
        // input is decoded, and only after that do the cars step and use them.
        std::memset(car.controls, 0, sizeof car.controls);
        if (car.settings.idleMode == 1) car.controls[4] = 1.0f;
        if (car.settings.idleMode == 2) car.controls[4] = -1.0f;
        // A car on autopilot keeps its started flag, which fireTrigger sets; for the others it is
        // cleared each tick.
        if (!car.settings.autopilot) car.started = 0;
    }
    // The player count may exceed the slots, so the loop is limited to the size of the array.
    int32_t slots = playerCount < kPlayerSlotCount ? playerCount : kPlayerSlotCount;
    for (int32_t p = 0; p < slots; ++p)
        decodeReplayInput(players[p], *this, g_replay, (uint32_t)p, g_replay.allowPrerecorded);

    if (world) {
        for (uint32_t i = 0; i < cars.size(); ++i) cars[i].step(*world, (int32_t)i, *this, frame != 0);
        leadWalkers(*this, *world);
    }
    runJointMotors();

    // The PCB check: ten object slots per tick, round robin. A PCB that left
    // play ends the game; an object without shapes is no PCB.
    if (world && world->objs.size() > 0) {
        APHYSSCENE& w = *world;
        uint32_t n = w.objs.size();
        for (int k = 0; k < 10; ++k) {
            // Guards the stored cursor against a world with fewer objects than before. With 900
            // objects a full round takes 90 ticks, so a loss is noticed up to half a game second
            // late.
            if (pcbCursor < 0 || (uint32_t)pcbCursor >= n) pcbCursor = 0;
            APHYSOBJ& o = w.objs[(uint32_t)pcbCursor];
            bool hasShape = !o.ameshes.empty() || !o.ellipsoids.empty();
            // Only a running game can be lost this way; a mission already complete keeps its state
            // and its time.
            if (hasShape && o.isPcb() && o.state == APHYSOBJ::Empty && state == kStatePlaying) {
                state = kStatePcbBroken;
                stateTick = w.tick;
                brokenPoint = o.trans.pos;
            }
            pcbCursor = pcbCursor + 1 >= (int32_t)n ? 0 : pcbCursor + 1;
        }
    }
    replayPosition = g_replay.stream.readPos;
}

void GamePlay::setCheckpointLight(uint32_t checkpoint, int32_t material)
{
    if (!world || checkpoint >= checkpoints.size()) return;
    uint32_t marker = checkpoints[checkpoint].firstLamp;
    for (uint32_t k = 0; k < 2; ++k) {
        // A checkpoint's two lamps are neighbours in the object list. The test is repeated for
        // each, because the second may lie past the end when the first does not.
        if (marker == 0xFFFFFFFFu || marker + k >= world->objs.size()) return;
        APHYSOBJ& o = world->objs[marker + k];
        if (!o.ellipsoids.empty()) o.ellipsoids[0].materiali = material;
    }
}

void GamePlay::fireTrigger(uint32_t trigger)
{
    // Trigger 0 starts no car, as it would also match cars whose start trigger is 0. The joint
    // programs below make no such exception.
    for (Car& car : cars)
        if (car.settings.autopilot && trigger != 0 && (uint32_t)car.settings.startTrigger == trigger) car.started = 1;
    for (JointMotor& m : jointMotors)
        for (uint32_t j = 0; j < m.programs.size(); ++j)
            if (m.programs[j].kind == JointProgram::OnTrigger && m.programs[j].triggerNumber == trigger)
                m.startProgram((int32_t)j);
}

void GamePlay::updateObjectives(uint8_t frame)
{
    (void)frame;
    const int32_t tick = worldTick(*this);

    // Gate touches of the last step: a trigger fires when its gate was not
    // touched on the tick before.
    if (world) {
        for (const TRIGGERHIT& hit : world->triggerHits) {
            // The hit code is used as an index into the checkpoints; codes beyond the list are
            // ignored.
            if (hit.code >= checkpoints.size()) continue;
            Checkpoint& c = checkpoints[hit.code];
            // A gate's own lamps stand on its posts, over the ends of its
            // wall: their touch is no passage.
            const uint32_t by = hit.object ? world->indexOf(hit.object) : 0xFFFFFFFFu;
            if (c.firstLamp != 0xFFFFFFFFu && (by == c.firstLamp || by == c.firstLamp + 1)) continue;
            // Fires on entry only. At tick 100 a last touch at 99 is the same passage going on,
            // while 98 or earlier is a new one. A second hit in the same tick finds the time
            // already updated and does not fire again.
            if (isTriggerGate(*this, c) && c.lastTouchTick + 1 < tick) {
                const HelperPose* h = checkpointPose(*this, c);
                fireTrigger((uint32_t)(int32_t)(int16_t)h->parameter);
            }
            c.lastTouchTick = tick;
        }
    }

    uint32_t passed = 0;
    for (uint32_t i = 0; i < checkpoints.size(); ++i) {
        const Checkpoint& c = checkpoints[i];
        if (isTriggerGate(*this, c)) {
            // The light shows the present: it is on if the gate was touched on this tick or the
            // one before. An ordinary checkpoint, in contrast, stays passed after its first touch.
            bool touched = c.lastTouchTick != 0 && c.lastTouchTick - tick >= -1;
            setCheckpointLight(i, touched ? kTriggerLightOn : kTriggerLightOff);
        } else {
            bool isPassed = c.lastTouchTick > 0;
            // Trigger gates are left out of this number, which is compared with checkpointCount at
            // the end.
            passed += isPassed ? 1 : 0;
            setCheckpointLight(i, isPassed ? kLightPassed : kLightNotPassed);
        }
    }
    char text[64];
    if (renderedFrame && checkpointCount != 0) {
        std::snprintf(text, sizeof text, "%0d/%0d", (int)passed, (int)checkpointCount);
        hudText(0.011f, 0.955f, 0.0165f, text, 0xFFFFC000u);
    }
    if (g_replayMode == 0) {
        g_replay.setHeaderWord(kReplayStateTickOffset, stateTick);
        g_replay.setHeaderWord(kReplayStateOffset, state);
    }
    // Without objectives all the counts below would be 0 and equal, and the mission would be
    // complete on its first tick.
    if (parkingEntries.empty() && checkpointCount == 0) return;

    // Parking: which entries stand in a zone.
    uint32_t complete = 0;
    if (world) {
        APHYSSCENE& w = *world;
        arcvector<uint8_t> parked;
        parked.resize(parkingEntries.size());
        for (uint32_t e = 0; e < parkingEntries.size(); ++e) {
            uint32_t oi = parkingEntries[e].object;
            if (oi >= w.objs.size()) continue;
            APHYSOBJ& o = w.objs[oi];
            for (uint16_t zi : parkingZones) {
                if (zi >= w.objs.size()) continue;
                if (parkedIn(*this, w, o, w.objs[zi])) {
                    parked[e] = 1;
                    break;
                }
            }
            // Keeps the last tick on which the object was not parked. It stops advancing once the
            // object is parked, which dates the parking.
            if (!parked[e]) o.savedWord = (uint32_t)tick;
        }
        // Groups: runs of one group number, complete when all their entries are parked.
        uint32_t e = 0;
        // Relies on setupCars adding the members of a group one after another, so that equal group
        // numbers are adjacent.
        while (e < parkingEntries.size()) {
            uint32_t g = parkingEntries[e].group, start = e;
            bool all = true;
            while (e < parkingEntries.size() && parkingEntries[e].group == g) {
                all = all && parked[e];
                ++e;
            }
            if (!all) continue;
            ++complete;
            // A group completed less than 180 ticks ago is highlighted (the
            // debug drawing draws nothing in this system).
            uint32_t m = 0;
            for (uint32_t k = start; k < e; ++k) {
                uint32_t oi = parkingEntries[k].object;
                // The member parked last decides when the whole group became complete.
                if (oi < w.objs.size() && w.objs[oi].savedWord > m) m = w.objs[oi].savedWord;
            }
            // If the last member was still unparked at tick 1000, tick 1045 leaves 135 of the 180
            // ticks.
            int32_t left = (int32_t)m - tick + 180;
            if (left > 0) {
                // The alpha stays at 128 down to 90 ticks left and then falls along a power curve:
                // 45 ticks left give 128 * 0.5^0.588, about 85.
                int32_t a = truncToInt32((double)(128.0f * (left >= 90 ? 1.0f : seriesExp(seriesLog((float)left * (1.0f / 90.0f)) * 0.5882352941176471f))));
                for (uint32_t k = start; k < e; ++k) {
                    uint32_t oi = parkingEntries[k].object;
                    if (oi < w.objs.size()) w.objs[oi].drawDebug(((uint32_t)a << 24) | 0x10D0FFu, -1, left <= 135 ? 1u : 0u);
                }
            }
        }
    }
    if (renderedFrame && parkingGroupCount != 0) {
        std::snprintf(text, sizeof text, "%0d/%0d", (int)complete, (int)parkingGroupCount);
        hudText(0.011f, 0.955f, 0.0f, text, 0xFF00FF00u);
    }
    // The change is made only while playing, so a lost game cannot turn into a win and the
    // completion time is set once.
    if (complete == parkingGroupCount && passed == checkpointCount && state == kStatePlaying) {
        state = kStateComplete;
        stateTick = tick;
    }
}

void GamePlay::postStep(uint8_t frame)
{
    // Runs first so that a mission completed on this tick shows its text at once.
    updateObjectives(frame);
    const int32_t tick = worldTick(*this);
    if (renderedFrame && g_recordingInput) hudText(0.011f, 0.85f, 0.0055f, "Prerecording", 0xFFCF0000u);
    char text[96];
    // Covers both game-over states, so every state numbered from this one upwards is taken as a
    // loss.
    if (state >= kStatePcbBroken) {
        hudText(0.025f, 0.2f, 0.01f,
                state == kStatePcbBroken ? "Game over: PCB broken (ESC)" : "Game over: vehicle to be parked destroyed (ESC)",
                kHudColour);
        // 5400 ticks are 30 game seconds; a completed mission below waits 540 ticks, or 3 seconds.
        if (stateTick + 5400 < tick) endRequested = 1;
    }
    if (state == kStateComplete) {
        // Prints seconds and hundredths, not minutes: tick 11290 is 62 seconds and 130 ticks, and
        // 130 * 100 / 180 = 72, so it reads 62:72.
        std::snprintf(text, sizeof text, "Mission Complete: %d:%02d", stateTick / kTicksPerGameSecond,
                      (stateTick % kTicksPerGameSecond) * 100 / kTicksPerGameSecond);
        hudText(0.025f, 0.2f, 0.01f, text, kHudColour);
        if (stateTick + 540 < tick) endRequested = 1;
    }
    // Takes a pose frame every half game second, and only in replay mode 0.
    if (world && tick % 90 == 0 && g_replayMode == 0) {
        PoseFrame* f = g_replay.poseFrames.pushDefault();
        world->collectPoses(f->poses, (int32_t)poseObjectCount, camera);
    }
}

// ---------------------------------------------------------------- snapshots

void GamePlay::saveState(Buffer& b)
{
    TraceScope scope("gameplay.cpp", 0, "saveState");
    // The order of the parts has to match loadState exactly, since they are written without names
    // or tags.
    b.appendBytes(runBlockBegin(), (uint32_t)runBlockSize());
    writeCarRunStates(cars, b);
    writeMotorStates(b);
    // Only the length is stored, as for the car trail below. Going back in time cuts off what was
    // added since, so the entries themselves need no copy.
    b.writeU32(g_replay.poseFrames.size());
    // The checkpoints are stored as raw bytes without their number, so the list must have the same
    // size when the snapshot is loaded.
    if (!checkpoints.empty()) b.appendBytes(checkpoints.begin(), checkpoints.size() * (uint32_t)sizeof(Checkpoint));
    b.writeU32(carTrail.size());
}

void GamePlay::loadState(Buffer& b)
{
    // Rewinds first, so the same snapshot can be loaded more than once.
    b.readPos = 0;
    // The block only ever comes from saveState on the same level, so a short
    // or mismatched block means a broken snapshot list: nothing is restored.
    if (b.size() < runBlockSize()) return;
    b.readBytes(runBlockBegin(), (uint32_t)runBlockSize());
    readCarRunStates(cars, b);
    readMotorStates(b);
    uint32_t frames = b.readU32();
    // Shortens the list but never extends it; a list already shorter than the stored length stays
    // as it is.
    if (frames < g_replay.poseFrames.size()) g_replay.poseFrames.resize(frames);
    if (!checkpoints.empty()) b.readBytes(checkpoints.begin(), checkpoints.size() * (uint32_t)sizeof(Checkpoint));
    uint32_t trail = b.readU32();
    if (trail < carTrail.size()) carTrail.resize(trail);
}
