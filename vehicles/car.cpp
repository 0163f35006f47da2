/*
 * Keeps a car's data together: construction, reset and copying, the link to its bodies in the
 * world, and raw saving of its run-time block. attachObjects collects the bodies and joints tagged
 * with the car's index and derives from them the heading, wheelbase, control rates and extents
 * that the driving code reads. The bodies belong to the world; the car holds plain pointers to
 * them.
 */
#include "vehicles/car.h"

#include "core/buffer.h"
#include "core/maths.h"
#include "physics/aphys.h"

#include <cstring>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<CarCamera>, "the follow camera is copied raw with the run-time block");

Car::Car()
{
    std::memset(controls, 0, sizeof controls);
    reset();
}

Car::~Car()
{
    inputFrames.release();
    cornerPoints.release();
    route.release();
    wheels.release();
    objects.release();
    joints.release();
}

void Car::reset()
{
    idleVoiceId = -1;
    tailWord = 0;
    lights = 0;
    inputFrames.clear();
    headWord = 0;
    objects.clear();
    wheels.clear();
    mainBody = nullptr;
    heavyBody = nullptr;
    routedRoad = -1;
    route.clear();
    settings = CarSettings();
    std::memset(runStateBegin(), 0, resettableRunStateSize());
    // The memset has just zeroed roadId, and 0 would name a pose, so -2 must be written after it.
    roadId = -2;
}

Car& Car::operator=(const Car& other)
{
    if (&other == this) return *this;
    headWord = other.headWord;
    joints.assign(other.joints);
    objects.assign(other.objects);
    wheels.assign(other.wheels);
    // Body pointers are copied as they stand, so both cars refer to the same bodies.
    mainBody = other.mainBody;
    heavyBody = other.heavyBody;
    settings = other.settings;
    std::memcpy(runStateBegin(), other.runStateBegin(), runStateSize());
    std::memcpy(controls, other.controls, sizeof controls);
    route.assign(other.route);
    cornerPoints.assign(other.cornerPoints);
    routedRoad = other.routedRoad;
    routedDirection = other.routedDirection;
    inputFrames.assign(other.inputFrames);
    lights = other.lights;
    idleVoiceId = other.idleVoiceId;
    accelVoiceId = other.accelVoiceId;
    tailWord = other.tailWord;
    return *this;
}

namespace {

// The per-tick share that halves a difference in `seconds`; 0 or less
// follows at once.
float decayRate(float seconds)
{
    if (!(seconds > 0.0f)) return 1.0f;
    // For 0.1 seconds, which is 18 ticks, the share is 1 - 0.5^(1/18), about 0.038 per tick.
    return 1.0f - seriesExp(seriesLog(0.5f) * (1.0f / kStepsPerSecond) / seconds);
}

}  // namespace

void Car::attachObjects(APHYSSCENE& world, int32_t carIndex)
{
    if (settings.aiCornerCutting == 0.0f) settings.aiCornerCutting = 13.0f;

    wheels.clear();
    vec3 X, Y;
    for (uint32_t i = 0; i < world.objs.size(); ++i) {
        APHYSOBJ& o = world.objs[i];
        if (o.state == APHYSOBJ::Empty || o.cari != carIndex) continue;
        if (o.wheelLink) {
            wheels.push_back(&o);
        } else {
            objects.push_back(&o);
            // Weighting the axes by mass lets the heavy bodies settle the car's heading, and small
            // parts mounted at odd angles hardly turn it.
            X += o.trans.x * o.mass;
            Y += o.trans.y * o.mass;
        }
    }

    joints.clear();
    for (uint32_t j = 0; j < world.joints.size(); ++j) {
        const APHYSJOINT& joint = world.joints[j];
        if (joint.flags & APHYSJOINT::Removed) continue;
        if (!joint.objs[0] || !joint.objs[1]) continue;
        // A joint to a body outside the car is left out.
        if (joint.objs[0]->cari == carIndex && joint.objs[1]->cari == carIndex) joints.push_back(j);
    }

    normalize(X);
    normalize(Y);
    vec3 F = cross(X, Y);

    mainBody = nullptr;
    heavyBody = nullptr;
    if (world.objs.size() > 0) {
        // Object 0 stands in, so a car without bodies of its own still has valid pointers in a
        // world that has objects.
        mainBody = &world.objs[0];
        heavyBody = &world.objs[0];
    }
    float heaviest = -1.0f, furthest = -1e35f;
    for (APHYSOBJ* o : objects) {
        if (o->mass > heaviest) {
            heaviest = o->mass;
            heavyBody = o;
        }
        float ahead = dot(F, o->trans.pos);
        if (ahead > furthest) {
            furthest = ahead;
            mainBody = o;
        }
    }

    // Both ends start at 0, so offsets of 1.5 and -1.5 give 3, and offsets of 0 and 3 also give 3.
    // If every offset is 0 the wheelbase is 0, and the autopilot leaves such a car's controls at
    // zero.
    float lo = 0.0f, hi = 0.0f;
    for (APHYSOBJ* w : wheels) {
        float o = w->wheelLink->steeringAxleDist;
        if (o > hi) hi = o;
        if (o < lo) lo = o;
    }
    wheelbase = hi - lo;

    steerRate = decayRate(settings.steeringDecayTime);
    gasRate = decayRate(settings.gasDecayTime);
    brakeRate = decayRate(settings.brakeDecayTime);

    // Front and rear of the body along the heading, from the main body: the
    // front is the furthest-forward box face, the rear the furthest back.
    frontExtent = -1e35f;
    rearExtent = 1e35f;
    for (APHYSOBJ* o : objects) {
        // A body 3 m behind the main one whose box reaches 1 m forward has its front at -2.
        float along = mainBody ? dot(F, o->trans.pos - mainBody->trans.pos) : 0.0f;
        for (const AMESH& m : o->ameshes) {
            float front = m.boxMax.z + along;
            float rear = m.boxMin.z + along;
            if (front > frontExtent) frontExtent = front;
            if (rear < rearExtent) rearExtent = rear;
        }
    }
}

Car& carAt(arcvector<Car>& cars, uint32_t i) { return cars[i]; }

void writeCarRunStates(const arcvector<Car>& cars, Buffer& out)
{
    out.writeU32(cars.size());
    for (const Car& c : cars) out.appendBytes(c.runStateBegin(), (uint32_t)c.runStateSize());
}

bool readCarRunStates(arcvector<Car>& cars, Buffer& in)
{
    uint32_t start = in.readPos;
    uint32_t n = in.readU32();
    if (n != cars.size()) {
        in.readPos = start;
        return false;
    }
    size_t each = n ? cars[0].runStateSize() : 0;
    // The size is checked before any car is written, so a short buffer leaves the cars and the
    // read position as they were.
    if ((size_t)in.size() - in.readPos < each * n) {
        in.readPos = start;
        return false;
    }
    for (Car& c : cars) in.readBytes(c.runStateBegin(), (uint32_t)each);
    return true;
}
