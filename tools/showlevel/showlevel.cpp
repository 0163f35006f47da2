// The show's level. Everything is placed in world metres (y up, the sea at
// y = 0). The island's terrain lies on x, z in 0..1024 with its hills around
// (512, 512); the world origin is its south-west corner, out in the sea, so
// the yard is a concrete pier around the origin, where the walking machines
// stride round the crate's plinth on rings of walk points. A road loop
// circles the yard; two longer loops climb from the pier into the hills over
// a causeway.
//
// Story, in real seconds: dawn over the hills (0-8); "Can you open it?" and
// the crate on its plinth at the origin opens its walls (8-14); the machines
// stride round the plinth, vehicles drive their loops, cranes, arms,
// the seesaw and the barriers work, the towers stand by the roads (14-369);
// "Can you launch it?" and the catapult inside the crate throws its car over
// the harbour (369-380); the camera pulls back for the credits and the fade.
#include "tools/showlevel/showlevel.h"

#include "core/amesh.h"
#include "core/maths.h"
#include "core/vecmath.h"
#include "physics/aphys.h"
#include "terrain/terrain.h"
#include "vehicles/gameplay.h"
#include "vehicles/helperpose.h"
#include "vehicles/route.h"

#include <cmath>
#include <cstdio>

namespace {

// Material rows (g_materials).
constexpr int32_t kConcrete = 1;
constexpr int32_t kStone = 3;
constexpr int32_t kWheel = 15;
constexpr int32_t kPlasticD = 16;
constexpr int32_t kPlasticC = 17;
constexpr int32_t kPlasticB = 18;
constexpr int32_t kPlasticA = 19;
constexpr int32_t kMetal = 21;
constexpr int32_t kMetalHeavy = 22;

constexpr float kPierTop = 1.0f;     // the yard's surface
constexpr float kPierHalf = 100.0f;  // the pier covers x, z in -100..100
constexpr float kPlinthTop = 3.5f;   // the crate stands on a plinth at the origin
constexpr float kPlinthHalf = 12.0f;
constexpr float kPi = 3.14159265f;
// The motor joints' orientation drive (both 0..1 as the editor offers them).
constexpr float kHoldDamping = 0.5f;
constexpr float kHoldSpring = 0.05f;

// ---------------------------------------------------------------- terrain

// Rolling hills from 64 plane waves; the island pass of the generator sinks
// the rim to the sea floor.
constexpr uint32_t kTerrainSeed = 4242;
constexpr float kHillScale = 20.0f;
constexpr float kMinWavelength = 80.0f;   // samples
constexpr float kMaxWavelength = 700.0f;

// Height of the generated terrain (before roads and modifiers) in metres.
struct HeightField {
    Terrain terrain;
    explicit HeightField(const Buffer& recipe)
    {
        Buffer copy;
        copy.appendBytes(recipe.bytes.first, recipe.size());
        copy.readPos = 0;
        applyTerrainRecipe(copy, terrain);
    }
    float sample(int32_t x, int32_t z) const
    {
        if (x < 0) x = 0;
        if (z < 0) z = 0;
        if ((uint32_t)x >= terrain.sizeX) x = (int32_t)terrain.sizeX - 1;
        if ((uint32_t)z >= terrain.sizeY) z = (int32_t)terrain.sizeY - 1;
        const float raw = (float)terrain.height((uint32_t)z * terrain.sizeX + (uint32_t)x);
        return (raw - 32768.0f) * terrain.spacing / terrain.verticalScale;
    }
    // Bilinear between the samples.
    float at(float x, float z) const
    {
        const float sx = x / terrain.spacing, sz = z / terrain.spacing;
        const int32_t ix = (int32_t)std::floor(sx), iz = (int32_t)std::floor(sz);
        const float fx = sx - (float)ix, fz = sz - (float)iz;
        const float a = sample(ix, iz) + (sample(ix + 1, iz) - sample(ix, iz)) * fx;
        const float b = sample(ix, iz + 1) + (sample(ix + 1, iz + 1) - sample(ix, iz + 1)) * fx;
        return a + (b - a) * fz;
    }
};

// ---------------------------------------------------------------- building blocks

Transform headingFrame(float heading, const vec3& at)
{
    // heading 0 faces +z, pi/2 faces +x
    Transform t;
    const float c = seriesCos(heading), s = seriesSin(heading);
    t.x = vec3(c, 0.0f, -s);
    t.y = vec3(0.0f, 1.0f, 0.0f);
    t.z = vec3(s, 0.0f, c);
    t.pos = at;
    return t;
}

Transform lookAt(const vec3& eye, const vec3& target)
{
    Transform t;
    t.z = normalized(target - eye);
    t.x = normalized(cross(vec3(0.0f, 1.0f, 0.0f), t.z));
    t.y = cross(t.z, t.x);
    t.pos = eye;
    return t;
}

struct Builder {
    APHYSSCENE& world;
    GamePlay& game;
    const HeightField& ground;
    ShowLayout& layout;

    // A level stores a mesh's material, not its density: the density is
    // always the material's.
    AMESH boxMesh(const vec3& half, const Transform& local, int32_t material)
    {
        AMESH m;
        m.makeBox(half, local);
        m.materiali = material;
        m.materialOverride = -1;
        m.density = g_materials[material].density;
        return m;
    }

    // A box object posed by `frame` (its centre at frame.pos).
    APHYSOBJ* box(const Transform& frame, const vec3& half, int32_t material, bool isStatic)
    {
        APHYSOBJ* obj = world.addObject();
        obj->trans = frame;
        obj->ameshes.push_back(boxMesh(half, Transform(), material));
        obj->updateMass(world, 0, isStatic, true);
        return obj;
    }
    APHYSOBJ* staticBox(const vec3& centre, const vec3& half, int32_t material, float heading = 0.0f)
    {
        return box(headingFrame(heading, centre), half, material, true);
    }

    // A hinge between a and b through `anchor` about the world axis, driven by
    // a motor over [minAngle, maxAngle] with the given programs. `strength` is
    // the motor's impulse bound before the world scales it by the bodies'
    // inertia at preparation. The orientation drive holds b at the motor's
    // angle against gravity and loads: a spring toward the target angle and a
    // damper toward the motor's rate (the editor's "axis independent" mode;
    // the world scales both by the bodies' inertia at preparation).
    uint32_t hinge(APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor, const vec3& worldAxis, float minAngle,
                   float maxAngle, float strength)
    {
        const uint32_t index = world.joints.size();
        const vec3 inA = a->trans.rotateInverse(worldAxis);
        const vec3 inB = b->trans.rotateInverse(worldAxis);
        APHYSJOINT* j = world.addJoint(a, b, anchor, vec3(), vec3(), inB, inA, -1.0f, -3.0f, nullptr);
        j->maxMotorImpulse = strength;
        j->driveKind = 1;
        j->driveVelocityGains = vec3(kHoldDamping, kHoldDamping, kHoldDamping);
        j->driveAngleGains = vec3(kHoldSpring, kHoldSpring, kHoldSpring);
        game.jointMotors.resize(world.joints.size());
        JointMotor& m = game.jointMotors[index];
        m.minAngleA = minAngle;
        m.maxAngleA = maxAngle;
        return index;
    }

    // A free ball joint (no motor).
    void ball(APHYSOBJ* a, APHYSOBJ* b, const vec3& anchor)
    {
        world.addJoint(a, b, anchor, vec3(), vec3(), vec3(), vec3(), -1.0f, 0.0f, nullptr);
        game.jointMotors.resize(world.joints.size());
    }

    struct Step {
        float seconds;  // program seconds (180 ticks)
        float target;
    };
    void program(uint32_t joint, uint32_t kind, bool loop, std::initializer_list<Step> steps, uint32_t trigger = 0)
    {
        JointProgram p;
        p.kind = kind;
        p.loop = loop ? 1 : 0;
        p.triggerNumber = trigger;
        for (const Step& s : steps) {
            JointProgramStep* st = p.steps.pushDefault();
            st->time = s.seconds;
            st->targetA = s.target;
            st->targetB = 0.5f;
        }
        game.jointMotors[joint].programs.push_back(p);
    }

    // ------------------------------------------------------------ vehicles

    struct VehicleSpec {
        vec3 at;          // ground point under the body's centre
        float heading = 0.0f;
        float engineType = 1.0f;
        vec3 bodyHalf{1.0f, 0.3f, 2.1f};
        float wheelRadius = 0.4f;
        float wheelbaseHalf = 1.45f;
        float trackHalf = 1.0f;
        float power = 1.0f;
        float speedLimit = 50.0f;
        bool autopilot = true;
        int32_t material = kPlasticC;     // the body
        int32_t topMaterial = kPlasticD;  // the cab or the roof
    };

    // A body on four wheel suspensions: the front wheels (+z) steer, the rear
    // ones drive. Settings for the show: never taken by a player slot.
    int32_t vehicle(const VehicleSpec& v)
    {
        const int32_t carIndex = (int32_t)game.cars.size();
        Car* car = game.cars.pushDefault();
        car->headWord = 2;  // a vehicle in use: the level writer keeps it
        CarSettings& s = car->settings;
        s.engineType = v.engineType;
        s.enginePower = v.power;
        s.maxSpeed = v.engineType == 2.0f ? 90.0f : 0.0f;
        s.drivableByPlayer = 0;
        s.autopilot = v.autopilot ? 1 : 0;
        s.idleMode = 1;
        s.stopAtEndOfRoad = 0;
        s.speedLimit = v.speedLimit;
        s.aiCornerCutting = 10.0f;

        const float rideHeight = v.wheelRadius + 0.35f + v.bodyHalf.y;
        Transform frame = headingFrame(v.heading, v.at + vec3(0.0f, rideHeight, 0.0f));
        APHYSOBJ* body = world.addObject();
        body->trans = frame;
        body->ameshes.push_back(boxMesh(v.bodyHalf, Transform(), v.material));
        if (v.engineType == 0.0f) {
            // A truck: a cab over the front axle.
            Transform cab;
            cab.pos = vec3(0.0f, v.bodyHalf.y + 0.6f, v.bodyHalf.z - 1.0f);
            body->ameshes.push_back(boxMesh(vec3(v.bodyHalf.x * 0.95f, 0.6f, 0.9f), cab, v.topMaterial));
        } else {
            Transform roof;
            roof.pos = vec3(0.0f, v.bodyHalf.y + 0.3f, -0.3f);
            body->ameshes.push_back(boxMesh(vec3(v.bodyHalf.x * 0.8f, 0.3f, v.bodyHalf.z * 0.45f), roof,
                                            v.topMaterial));
        }
        body->updateMass(world, 0, false, true);
        body->cari = carIndex;
        for (int i = 0; i < 4; ++i) {
            const float sx = (i & 1) ? -v.trackHalf : v.trackHalf;
            const float sz = (i & 2) ? -v.wheelbaseHalf : v.wheelbaseHalf;
            const bool front = (i & 2) == 0;
            const vec3 mount(sx, -v.bodyHalf.y - 0.05f, sz);
            APHYSOBJ* wheel = world.addObject();
            wheel->trans = frame;
            wheel->trans.pos = frame.apply(mount);
            AELLIPSOID e;
            e.local.x = vec3(v.wheelRadius * 0.7f, 0, 0);
            e.local.y = vec3(0, v.wheelRadius, 0);
            e.local.z = vec3(0, 0, v.wheelRadius);
            e.materiali = kWheel;
            e.color = 0x202020u;
            e.updateRadius();
            wheel->ellipsoids.push_back(e);
            wheel->updateMass(world, 0, false, true);
            wheel->cari = carIndex;
            AWHEELSUSPENSION* susp = world.wheelSuspensions.pushDefault();
            susp->wheelMass = wheel->mass;  // the level stores the wheel by its suspension record
            susp->body = body;
            susp->wheel = wheel;
            susp->mount = mount;
            susp->bottomLinkX = -0.5f * sx;
            susp->springConstant = 0.01f;
            susp->dampeningUp = susp->dampeningDown = 0.05f;
            susp->travelLimitUp = 0.25f;
            susp->travelLimitDown = -0.25f;
            susp->tyreRadius = v.wheelRadius;
            susp->brakeForce = 0.5f;
            susp->handBrakeForce = front ? 0.0f : 1.0f;
            susp->steeringAxleDist = front ? 2.0f * v.wheelbaseHalf : 0.0f;
            susp->actuationAmount = front ? 0.0f : 1.0f;
            susp->nextOfBody = body->suspensionList;
            body->suspensionList = susp;
            wheel->wheelLink = susp;
        }
        return carIndex;
    }

    // ------------------------------------------------------------ poses

    HelperPose* pose(uint16_t type, const vec3& at)
    {
        HelperPose* p = game.helperPoses.pushDefault();
        p->type = type;
        p->position = at;
        return p;
    }

    // A road chain of type-2 poses through the points; returns its first pose.
    uint32_t road(const std::vector<vec3>& points, float width = 1.0f)
    {
        const uint32_t first = game.helperPoses.size();
        for (size_t i = 0; i < points.size(); ++i) {
            HelperPose* p = pose(HelperPose::RoadPoint, points[i]);
            p->linkedFrom = i == 0 ? 0 : 1;
            p->next = i + 1 < points.size() ? (uint16_t)(first + i + 1) : kNoPose;
            p->roadShape = vec3(width, 0.0f, 0.0f);
            p->roadRoughness = vec3(0.05f, 0.05f, 0.01f);
        }
        return first;
    }

    void script(const vec3& at, float heading, const char* source)
    {
        HelperPose* p = pose(1, at);
        const Transform f = headingFrame(heading, at);
        p->rotation[0] = f.x;
        p->rotation[1] = f.y;
        p->rotation[2] = f.z;
        p->script.source.appendString(source);
        ++layout.scriptPoses;
    }

    // Ground height for roads: the pier inside its square, else the terrain,
    // never below the causeway's crest over the sea.
    float roadHeight(float x, float z) const
    {
        if (std::fabs(x) < kPierHalf - 2.0f && std::fabs(z) < kPierHalf - 2.0f) return kPierTop;
        const float h = ground.at(x, z);
        return h > kPierTop ? h : kPierTop;
    }

    // A road through 2D waypoints (x, z): heights from the ground, smoothed
    // along the chain so that the grade stays drivable.
    std::vector<vec3> groundPath(const std::vector<vec3>& xz)
    {
        std::vector<vec3> pts;
        for (const vec3& p : xz) pts.push_back(vec3(p.x, roadHeight(p.x, p.z) + 0.05f, p.z));
        // At most a 12 % grade: the lower envelope of the heights under that
        // slope (a pass each way), so the road cuts into the hills and both
        // ends keep their heights.
        const float grade = 0.12f;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t k = 1; k < pts.size(); ++k) {
                const size_t i = pass == 0 ? k : pts.size() - 1 - k;
                const size_t prev = pass == 0 ? i - 1 : i + 1;
                const vec3 d = pts[i] - pts[prev];
                const float limit = grade * fastSqrt(d.x * d.x + d.z * d.z);
                if (pts[i].y > pts[prev].y + limit) pts[i].y = pts[prev].y + limit;
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<vec3> s = pts;
            for (size_t i = 1; i + 1 < pts.size(); ++i)
                s[i].y = (pts[i - 1].y + 2.0f * pts[i].y + pts[i + 1].y) * 0.25f;
            pts = s;
        }
        return pts;
    }
};

// Points on an arc about `centre` (radius r) from angle a0 to a1 (radians,
// angle 0 on +x, pi/2 on +z), `n` segments.
std::vector<vec3> arc(const vec3& centre, float r, float a0, float a1, int n)
{
    std::vector<vec3> pts;
    for (int i = 0; i <= n; ++i) {
        const float a = a0 + (a1 - a0) * (float)i / (float)n;
        pts.push_back(vec3(centre.x + r * seriesCos(a), centre.y, centre.z + r * seriesSin(a)));
    }
    return pts;
}

// Heading (0 faces +z) of travel along an arc at angle a, counter-clockwise
// seen from above (+x towards +z).
float arcHeading(float a) { return seriesAtan2(-seriesSin(a), seriesCos(a)); }

// A vehicle's body and drive by its engine: the diesel is a truck.
Builder::VehicleSpec vehicleOfEngine(float engineType)
{
    Builder::VehicleSpec v;
    v.engineType = engineType;
    if (engineType == 0.0f) {
        v.bodyHalf = vec3(1.2f, 0.5f, 3.0f);
        v.wheelbaseHalf = 2.0f;
        v.trackHalf = 1.15f;
        v.wheelRadius = 0.5f;
        v.power = 2.0f;
    }
    return v;
}

// ---------------------------------------------------------------- scenes

void buildYard(Builder& b)
{
    // The pier: one static slab, 5 m deep. Its top faces raise the
    // terrain under it, so the island's corner meets it without a gap.
    APHYSOBJ* pier = b.staticBox(vec3(0.0f, kPierTop - 2.5f, 0.0f), vec3(kPierHalf, 2.5f, kPierHalf), kConcrete);
    pier->terrainMode = 4;  // raise the terrain to its top faces
    // Low walls along the pier's edges, open only at the north-east corner
    // where the causeways leave for the island.
    const float wallY = kPierTop + 0.6f, edge = kPierHalf - 0.5f;
    b.staticBox(vec3(-edge, wallY, 0.0f), vec3(0.5f, 0.6f, kPierHalf), kStone);
    b.staticBox(vec3(0.0f, wallY, -edge), vec3(kPierHalf, 0.6f, 0.5f), kStone);
    b.staticBox(vec3(edge, wallY, -30.0f), vec3(0.5f, 0.6f, 70.0f), kStone);
    b.staticBox(vec3(-40.0f, wallY, edge), vec3(60.0f, 0.6f, 0.5f), kStone);
}

// The crate at the origin: four walls hinged to the plinth at their outer
// bottom edges, opened outward by motor programs while the first caption
// asks. Inside, the catapult: a beam hinged at its front end, a car on its
// rear part; at the second caption's answer the motor throws the beam's rear
// up and the car flies forward over the harbour.
void buildCrate(Builder& b)
{
    // The crate faces the hills (north-east).
    const float heading = 0.25f * kPi;
    const Transform crate = headingFrame(heading, vec3(0.0f, kPlinthTop, 0.0f));
    b.box(headingFrame(heading, vec3(0.0f, (kPierTop + kPlinthTop) * 0.5f, 0.0f)),
              vec3(kPlinthHalf, (kPlinthTop - kPierTop) * 0.5f, kPlinthHalf), kConcrete, true);

    // Walls: inner half size 6, 0.4 thick, 5 high.
    const float inner = 6.0f, thick = 0.4f, height = 5.0f;
    const float openAt = programSeconds(kCrateOpensAt), openTime = programSeconds(2.2f);
    for (int side = 0; side < 4; ++side) {
        const float a = heading + 0.5f * kPi * (float)side;
        const Transform f = headingFrame(a, vec3());  // this wall's outward direction is f.z
        Transform wallFrame = f;
        wallFrame.pos = crate.pos + f.z * (inner + 0.5f * thick) + vec3(0.0f, 0.5f * height, 0.0f);
        // Two walls span the corners, the other two fit between them.
        const float halfWidth = side % 2 == 0 ? inner + thick : inner - 0.02f;
        APHYSOBJ* wall = b.box(wallFrame, vec3(halfWidth, 0.5f * height, 0.5f * thick), kMetal, false);
        const vec3 anchor = crate.pos + f.z * (inner + thick);
        // Angle 0 stands, the far end of the range lies the wall flat outward.
        // Hinged to a sill, not to the plinth, so that the opened wall rests
        // on the plinth (a joint's two bodies do not touch each other).
        Transform sillFrame = f;
        sillFrame.pos = anchor + vec3(0.0f, 0.1f, 0.0f);
        APHYSOBJ* sill = b.box(sillFrame, vec3(halfWidth, 0.1f, 0.1f), kMetalHeavy, true);
        const uint32_t j = b.hinge(sill, wall, anchor, f.x, 0.0f, -0.5f * kPi, 2.0f);
        // Each wall waits a little longer than the one before it.
        const float delay = programSeconds(0.25f * (float)side);
        b.program(j, JointProgram::WhenIdle, false,
                  {{openAt + delay, 0.0f}, {openTime, 1.0f}, {100000.0f, 1.0f}});
        b.layout.crateWallJoints[side] = j;
    }

    // The catapult along the crate's axis: pivot block at the front, rest at
    // the back, the beam between them.
    const float beamHalfLength = 4.6f, beamFront = 4.0f;
    APHYSOBJ* pivot = b.box(Transform{crate.x, crate.y, crate.z, crate.apply(vec3(0.0f, 0.3f, beamFront))},
                            vec3(1.6f, 0.3f, 0.4f), kMetalHeavy, true);
    b.box(Transform{crate.x, crate.y, crate.z, crate.apply(vec3(0.0f, 0.25f, beamFront - 2.0f * beamHalfLength + 0.5f))},
          vec3(1.6f, 0.25f, 0.4f), kMetalHeavy, true);
    Transform beamFrame = crate;
    beamFrame.pos = crate.apply(vec3(0.0f, 0.75f, beamFront - beamHalfLength));
    APHYSOBJ* beam = b.box(beamFrame, vec3(1.5f, 0.25f, beamHalfLength), kMetal, false);
    // Angle 0 lies on the rest; the far end lifts the rear by about 52
    // degrees. The beam speeds up step by step, so that the car stays pressed
    // on it, and stops at once at the top, where the car leaves it at about
    // 38 degrees.
    const uint32_t launch = b.hinge(pivot, beam, crate.apply(vec3(0.0f, 0.75f, beamFront)), crate.x, 0.0f,
                                    -1.05f, 20.0f);
    b.program(launch, JointProgram::WhenIdle, false,
              {{programSeconds(kLaunchAt), 0.0f}, {0.2f, 0.1f}, {0.12f, 0.4f}, {0.1f, 1.0f}, {100000.0f, 1.0f}});
    b.game.jointMotors[launch].programs[0].linear = 1;
    b.layout.launchJoint = launch;

    Builder::VehicleSpec car = vehicleOfEngine(2.0f);
    car.at = crate.apply(vec3(0.0f, 1.0f, beamFront - 2.0f * beamHalfLength + 2.4f));
    car.heading = heading;
    car.autopilot = false;
    b.layout.launchCar = b.vehicle(car);
}

// The walking machines and their routes: two rings of walk points round the
// plinth, on the open concrete between its corners (17 m out) and the yard's
// road (its inner edge about 41 m out). Six figures walk the inner ring
// counter-clockwise, six the outer ring clockwise, a sixth of a ring apart
// and never meeting head on. A ring's points turn the way by 15 degrees
// each, which a runner takes in its stride; a way that turns by more stops
// the run, and a figure turning where it stands after a run falls now and
// then. So each figure is made standing on a point of its ring and facing
// the next, and sets off along the ring at once.
constexpr int kWalkerCount = 12;
constexpr float kInnerWalkRadius = 24.0f;
constexpr float kOuterWalkRadius = 29.0f;
constexpr int kWalkPointsPerRing = 24;

// Point k of a ring: the angle runs the ring's way (`sense` -1 clockwise
// seen from above, +1 counter-clockwise), 15 degrees a point.
vec3 walkPoint(float radius, float sense, int k)
{
    const float a = sense * 2.0f * kPi * (float)(k % kWalkPointsPerRing) / (float)kWalkPointsPerRing;
    return vec3(radius * seriesCos(a), kPierTop, radius * seriesSin(a));
}

void buildWalkRing(Builder& b, float radius, float sense, uint16_t owners)
{
    const uint32_t first = b.game.helperPoses.size();
    for (int k = 0; k < kWalkPointsPerRing; ++k) {
        HelperPose* p = b.pose(HelperPose::WalkPoint, walkPoint(radius, sense, k));
        p->linkedFrom = 1;
        p->next = (uint16_t)(first + (uint32_t)((k + 1) % kWalkPointsPerRing));
        p->parameter = owners;
    }
}

// Marker i makes the figure of owner slot i + 1 (none is the local
// player's); the even ones walk the inner ring, the odd ones the outer, each
// starting at 15 + 30 i degrees counter-clockwise from +x.
void buildWalkers(Builder& b)
{
    uint16_t inner = 0, outer = 0;
    for (int i = 0; i < kWalkerCount; ++i) (i % 2 == 0 ? inner : outer) |= (uint16_t)(1u << (i + 1));
    buildWalkRing(b, kInnerWalkRadius, 1.0f, inner);
    buildWalkRing(b, kOuterWalkRadius, -1.0f, outer);
    for (int i = 0; i < kWalkerCount; ++i) {
        const bool onInner = i % 2 == 0;
        const float radius = onInner ? kInnerWalkRadius : kOuterWalkRadius, sense = onInner ? 1.0f : -1.0f;
        const int k = onInner ? 1 + 2 * i : kWalkPointsPerRing - (1 + 2 * i);
        const vec3 ground = walkPoint(radius, sense, k), ahead = walkPoint(radius, sense, k + 1) - ground;
        APHYSOBJ* marker = b.box(headingFrame(seriesAtan2(ahead.x, ahead.z), ground + vec3(0.0f, 0.9f, 0.0f)),
                                 vec3(0.3f, 0.9f, 0.3f), kPlasticB, true);
        marker->markerByte = (int8_t)(2 + i);
        marker->localOrigin = vec3(0.0f, -0.9f, 0.0f);
        b.layout.markerObjects.push_back(b.world.indexOf(marker));
    }
}

// The road loop around the yard (two half circles) and the loop into the
// hills: out over a causeway from the pier's north-east corner, along the
// coast and up onto the plateau, back down by a second road and causeway.
// Where one road ends the next begins at the same point, and every other road
// stays farther away, so that the autopilot takes the loop's next road.
constexpr float kYardLoopRadius = 45.0f;
const vec3 kHillJunction(70.0f, 0.0f, 70.0f);

void buildRoadsAndVehicles(Builder& b)
{
    const vec3 centre(0.0f, kPierTop + 0.05f, 0.0f);
    const float R = kYardLoopRadius;
    b.road(arc(centre, R, 0.0f, kPi, 12));
    b.road(arc(centre, R, kPi, 2.0f * kPi, 12));

    // One height profile for the whole loop, so both roads meet at the same
    // heights; then split where the plateau road turns back.
    const std::vector<vec3> loop = b.groundPath({kHillJunction, vec3(100, 0, 100), vec3(135, 0, 135),
                                                 vec3(180, 0, 170), vec3(250, 0, 150), vec3(320, 0, 140),
                                                 vec3(390, 0, 190), vec3(440, 0, 260), vec3(420, 0, 330),
                                                 vec3(350, 0, 350), vec3(280, 0, 300), vec3(220, 0, 250),
                                                 vec3(170, 0, 210), vec3(120, 0, 160), vec3(75, 0, 122),
                                                 vec3(45, 0, 98), vec3(42, 0, 75), vec3(55, 0, 62),
                                                 kHillJunction});
    const size_t turn = 7;
    const std::vector<vec3> out(loop.begin(), loop.begin() + turn + 1);
    const std::vector<vec3> back(loop.begin() + turn, loop.end());
    b.road(out);
    b.road(back);

    // Three on the yard's loop, counter-clockwise, one of each engine.
    const float third = 2.0f * kPi / 3.0f;
    const float engines[3] = {1.0f, 2.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        const float a = 0.4f + third * (float)i;
        Builder::VehicleSpec v = vehicleOfEngine(engines[i]);
        v.at = vec3(R * seriesCos(a), kPierTop + 0.1f, R * seriesSin(a));
        v.heading = arcHeading(a);
        v.speedLimit = 40.0f;
        b.layout.roadCars.push_back(b.vehicle(v));
    }
    // Three on the hill loop, each at a pose and facing the next.
    struct Start {
        const std::vector<vec3>* road;
        size_t pose;
        float engine;
    };
    const Start starts[3] = {{&out, 2, 0.0f}, {&out, 5, 1.0f}, {&back, 3, 2.0f}};
    for (const Start& st : starts) {
        const vec3 at = (*st.road)[st.pose], next = (*st.road)[st.pose + 1];
        Builder::VehicleSpec v = vehicleOfEngine(st.engine);
        v.at = at + vec3(0.0f, 0.05f, 0.0f);
        v.heading = seriesAtan2(next.x - at.x, next.z - at.z);
        v.speedLimit = 45.0f;
        b.layout.roadCars.push_back(b.vehicle(v));
    }
}

// Machines that move by looping motor programs.
void buildMachines(Builder& b)
{
    const float top = kPierTop;
    // Crane: a tower with a jib turning about the vertical and a load on a
    // ball joint under the jib's tip.
    {
        const vec3 base(-70.0f, top, 45.0f);
        APHYSOBJ* tower = b.staticBox(base + vec3(0, 8.0f, 0), vec3(1.0f, 8.0f, 1.0f), kMetalHeavy);
        APHYSOBJ* jib = b.box(headingFrame(0.0f, base + vec3(5.0f, 16.5f, 0)), vec3(8.0f, 0.4f, 0.6f), kMetal, false);
        const uint32_t j = b.hinge(tower, jib, base + vec3(0, 16.1f, 0), vec3(0, 1, 0), -1.6f, 1.6f, 2.0f);
        b.program(j, JointProgram::WhenIdle, true, {{12.0f, 1.0f}, {4.0f, 1.0f}, {12.0f, 0.0f}, {4.0f, 0.0f}});
        b.layout.machineJoints.push_back(j);
        APHYSOBJ* load = b.box(headingFrame(0.0f, base + vec3(12.0f, 12.5f, 0)), vec3(0.8f, 0.8f, 0.8f), kMetal,
                               false);
        b.ball(jib, load, base + vec3(12.0f, 16.1f, 0));
    }
    // Arm: shoulder about the vertical, upper arm and forearm about their
    // horizontal axes, each with its own period.
    {
        const vec3 base(62.0f, top, -62.0f);
        APHYSOBJ* stand = b.staticBox(base + vec3(0, 1.0f, 0), vec3(1.2f, 1.0f, 1.2f), kMetalHeavy);
        APHYSOBJ* turret = b.box(headingFrame(0.0f, base + vec3(0, 2.5f, 0)), vec3(1.0f, 0.5f, 1.0f), kMetal, false);
        const uint32_t j0 = b.hinge(stand, turret, base + vec3(0, 2.0f, 0), vec3(0, 1, 0), -1.2f, 1.2f, 4.0f);
        b.program(j0, JointProgram::WhenIdle, true, {{7.0f, 1.0f}, {7.0f, 0.0f}});
        APHYSOBJ* upper = b.box(headingFrame(0.0f, base + vec3(0, 5.5f, 0)), vec3(0.4f, 2.5f, 0.4f), kMetal, false);
        const uint32_t j1 = b.hinge(turret, upper, base + vec3(0, 3.0f, 0), vec3(1, 0, 0), -0.8f, 0.8f, 4.0f);
        b.program(j1, JointProgram::WhenIdle, true, {{4.5f, 0.9f}, {4.5f, 0.1f}});
        APHYSOBJ* fore = b.box(headingFrame(0.0f, base + vec3(0, 9.5f, 0)), vec3(0.3f, 1.5f, 0.3f), kMetal, false);
        const uint32_t j2 = b.hinge(upper, fore, base + vec3(0, 8.0f, 0), vec3(1, 0, 0), -1.2f, 1.2f, 4.0f);
        b.program(j2, JointProgram::WhenIdle, true, {{3.0f, 0.0f}, {3.0f, 1.0f}});
        for (uint32_t j : {j0, j1, j2}) b.layout.machineJoints.push_back(j);
    }
    // Seesaw: a plank rocked on its pivot, a block on each end. The plank's
    // ends meet the ground at about 0.25 rad: the motor stays short of that,
    // for a plank held pressed into the ground takes impacts until it breaks.
    {
        const vec3 base(-62.0f, top, -68.0f);
        APHYSOBJ* pivot = b.staticBox(base + vec3(0, 0.75f, 0), vec3(0.5f, 0.75f, 1.2f), kMetalHeavy);
        APHYSOBJ* plank = b.box(headingFrame(0.0f, base + vec3(0, 1.7f, 0)), vec3(6.0f, 0.2f, 1.0f), kMetal, false);
        const uint32_t j = b.hinge(pivot, plank, base + vec3(0, 1.6f, 0), vec3(0, 0, 1), -0.2f, 0.2f, 4.0f);
        b.program(j, JointProgram::WhenIdle, true, {{3.0f, 1.0f}, {3.0f, 0.0f}});
        b.layout.machineJoints.push_back(j);
        b.box(headingFrame(0.0f, base + vec3(5.0f, 2.4f, 0)), vec3(0.5f, 0.5f, 0.5f), kPlasticA, false);
        b.box(headingFrame(0.0f, base + vec3(-5.0f, 2.4f, 0)), vec3(0.5f, 0.5f, 0.5f), kPlasticA, false);
    }
    // Barriers beside the yard's road: booms that salute, raising from flat
    // beside the road to upright and back.
    for (int i = 0; i < 4; ++i) {
        const float a = 0.5f * kPi * (float)i + 0.125f * kPi;  // between the towers
        const float r = kYardLoopRadius + 9.5f;
        const vec3 post(r * seriesCos(a), top, r * seriesSin(a));
        // The boom lies along the road's direction of travel.
        const vec3 along(-seriesSin(a), 0.0f, seriesCos(a));
        const float heading = seriesAtan2(along.x, along.z);
        APHYSOBJ* stand = b.staticBox(post + vec3(0, 0.6f, 0), vec3(0.4f, 0.6f, 0.4f), kMetalHeavy, heading);
        Transform boomFrame = headingFrame(heading, post + vec3(0, 1.5f, 0) + along * 3.5f);
        APHYSOBJ* boom = b.box(boomFrame, vec3(0.12f, 0.12f, 3.3f), kPlasticB, false);
        const vec3 axis = cross(vec3(0, 1, 0), along);
        const uint32_t j = b.hinge(stand, boom, post + vec3(0, 1.5f, 0), axis, 0.0f, 1.5f, 2.0f);
        const float phase = 1.5f * (float)i;
        b.program(j, JointProgram::WhenIdle, true,
                  {{2.0f + phase, 0.0f}, {1.5f, 1.0f}, {3.0f, 1.0f}, {1.5f, 0.0f}, {6.0f - phase, 0.0f}});
        b.layout.machineJoints.push_back(j);
    }
}

// Scene scripts: each builds around its pose (inputpos, turned by inputrot)
// when the level is prepared for play.
const char* const kTowerScript =
    "selectmaterial(19i);\n"
    "float k = 0;\n"
    "while (k < 6) {\n"
    "  addbox(vec3(1.6, 1.2, 1.6), vec3(0, 0.6 + k * 1.21, 0));\n"
    "  k += 1;\n"
    "}\n"
    "transformall(inputpos, inputrot);\n";

const char* const kPyramidScript =
    "selectmaterial(18i);\n"
    "float row = 0;\n"
    "while (row < 5) {\n"
    "  float i = 0;\n"
    "  while (i < 5 - row) {\n"
    "    addbox(vec3(1, 1, 1), vec3((i - (4 - row) * 0.5) * 1.05, 0.5 + row * 1.01, 0));\n"
    "    i += 1;\n"
    "  }\n"
    "  row += 1;\n"
    "}\n"
    "transformall(inputpos, inputrot);\n";

// Light crates stacked at the road's edge, where the passing vehicles nudge
// them (each crate far lighter than a vehicle, so none is held up).
const char* const kCrateStackScript =
    "selectmaterial(17i);\n"
    "float row = 0;\n"
    "while (row < 3) {\n"
    "  float i = 0;\n"
    "  while (i < 3 - row) {\n"
    "    addbox(vec3(0.9, 0.9, 0.9), vec3((i - (2 - row) * 0.5) * 0.95, 0.45 + row * 0.91, 0));\n"
    "    i += 1;\n"
    "  }\n"
    "  row += 1;\n"
    "}\n"
    "transformall(inputpos, inputrot);\n";

// A gateway of two columns and a lintel, merged into one body of concrete
// (a ground material: it stands fixed).
const char* const kArchScript =
    "selectmaterial(1i);\n"
    "beginobject();\n"
    "addbox(vec3(1, 6, 1), vec3(-8.5, 3, 0));\n"
    "addbox(vec3(1, 6, 1), vec3(8.5, 3, 0));\n"
    "addbox(vec3(18, 1, 1.2), vec3(0, 6.5, 0));\n"
    "endobject();\n"
    "selectmaterial(3i);\n"
    "addcylinder(vec3(-8.5, 0, 2), 1.2, vec3(-8.5, 1, 2), 1.2);\n"
    "addcylinder(vec3(8.5, 0, 2), 1.2, vec3(8.5, 1, 2), 1.2);\n"
    "transformall(inputpos, inputrot);\n";

void buildScripts(Builder& b)
{
    const float y = kPierTop;
    // Towers and stacks just outside the yard's road, where passing vehicles
    // brush them.
    const float r = kYardLoopRadius + 15.0f, d = r * 0.70710678f;
    b.script(vec3(0.0f, y, r), 0.0f, kTowerScript);
    b.script(vec3(-r, y, 0.0f), 0.5f * kPi, kTowerScript);
    b.script(vec3(d, y, d), 0.75f * kPi, kPyramidScript);
    b.script(vec3(-d, y, -d), 0.25f * kPi, kPyramidScript);
    b.script(vec3(d, y, -d), -0.25f * kPi, kTowerScript);
    // Crates at the outer edge of the yard's road on its south and west sides.
    b.script(vec3(0.0f, y, -(kYardLoopRadius + 1.0f)), 0.0f, kCrateStackScript);
    b.script(vec3(-(kYardLoopRadius + 1.0f), y, 0.0f), 0.5f * kPi, kCrateStackScript);
    // A gateway over the yard's road where it runs north on the east side.
    b.script(vec3(kYardLoopRadius, y, 0.0f), 0.0f, kArchScript);
}

// ---------------------------------------------------------------- camera track

struct Shot {
    float second;
    vec3 eye, target;
};

void buildCameraTrack(Builder& b, const HeightField& ground)
{
    (void)ground;
    const vec3 crate(0.0f, kPlinthTop + 2.0f, 0.0f);
    const vec3 hills(420.0f, 40.0f, 380.0f);
    const Shot shots[] = {
        // Dawn over the hills, then down the roads to the yard.
        {0.0f, vec3(650.0f, 90.0f, 620.0f), vec3(400.0f, 20.0f, 300.0f)},
        {5.0f, vec3(260.0f, 70.0f, 260.0f), vec3(40.0f, 0.0f, 40.0f)},
        // The crate while the first caption asks; its walls fall open.
        {8.5f, vec3(28.0f, 12.0f, -8.0f), crate},
        {14.0f, vec3(22.0f, 10.0f, 14.0f), crate},
        // The machines striding round the plinth.
        {24.0f, vec3(0.0f, 28.0f, -60.0f), vec3(0.0f, 2.0f, -5.0f)},
        {40.0f, vec3(-48.0f, 18.0f, -30.0f), vec3(0.0f, 3.0f, 0.0f)},
        // Around the yard's road loop with its vehicles, towers and barriers.
        {55.0f, vec3(-45.0f, 10.0f, 75.0f), vec3(10.0f, 2.0f, 40.0f)},
        {75.0f, vec3(10.0f, 14.0f, 80.0f), vec3(45.0f, 2.0f, 20.0f)},
        // The crane.
        {95.0f, vec3(-92.0f, 16.0f, 70.0f), vec3(-66.0f, 11.0f, 45.0f)},
        // The arm.
        {115.0f, vec3(78.0f, 9.0f, -80.0f), vec3(62.0f, 6.0f, -62.0f)},
        // The seesaw, then the gateway over the road.
        {135.0f, vec3(-76.0f, 6.0f, -84.0f), vec3(-62.0f, 2.0f, -68.0f)},
        {150.0f, vec3(75.0f, 10.0f, -35.0f), vec3(45.0f, 4.0f, 0.0f)},
        // Over the causeway into the hills behind the vehicles.
        {170.0f, vec3(55.0f, 25.0f, 40.0f), vec3(180.0f, 5.0f, 170.0f)},
        {200.0f, vec3(230.0f, 45.0f, 100.0f), vec3(390.0f, 15.0f, 190.0f)},
        {230.0f, vec3(500.0f, 70.0f, 230.0f), vec3(410.0f, 25.0f, 300.0f)},
        {260.0f, vec3(330.0f, 50.0f, 400.0f), vec3(220.0f, 8.0f, 250.0f)},
        // Back to the yard: the machines still striding round the plinth.
        {290.0f, vec3(110.0f, 45.0f, 110.0f), vec3(0.0f, 3.0f, 0.0f)},
        {315.0f, vec3(-26.0f, 12.0f, 22.0f), vec3(0.0f, 3.0f, 0.0f)},
        {345.0f, vec3(24.0f, 16.0f, -28.0f), vec3(0.0f, 3.0f, 0.0f)},
        // The catapult while the second caption asks, the throw and the arc
        // over the harbour to the coast.
        {366.0f, vec3(-20.0f, 11.0f, 4.0f), vec3(0.0f, 5.0f, 0.0f)},
        {372.0f, vec3(-24.0f, 12.0f, -6.0f), vec3(10.0f, 10.0f, 10.0f)},
        {373.0f, vec3(-30.0f, 20.0f, 20.0f), vec3(20.0f, 45.0f, 20.0f)},
        {375.0f, vec3(0.0f, 90.0f, 110.0f), vec3(75.0f, 115.0f, 75.0f)},
        {377.0f, vec3(60.0f, 110.0f, 190.0f), vec3(125.0f, 128.0f, 125.0f)},
        {379.0f, vec3(130.0f, 70.0f, 260.0f), vec3(185.0f, 85.0f, 185.0f)},
        {381.0f, vec3(170.0f, 40.0f, 300.0f), vec3(225.0f, 15.0f, 225.0f)},
        // Pulling back over the whole island for the credits and the fade.
        {386.0f, vec3(-100.0f, 150.0f, -60.0f), vec3(200.0f, 0.0f, 200.0f)},
        {401.0f, vec3(-250.0f, 320.0f, -250.0f), vec3(300.0f, 0.0f, 300.0f)},
    };
    for (const Shot& s : shots) {
        CameraTrackPoint* p = b.game.cameraTrack.pushDefault();
        p->camera = lookAt(s.eye, s.target);
        p->tick = showTick(s.second);
    }
    // Holding the last view until past the overlay's end.
    CameraTrackPoint* last = b.game.cameraTrack.pushDefault();
    last->camera = lookAt(shots[sizeof shots / sizeof shots[0] - 1].eye, shots[sizeof shots / sizeof shots[0] - 1].target);
    last->tick = kShowTrackEndTick;
}

}  // namespace

void writeShowRecipe(Buffer& recipe)
{
    recipe.resize(0);
    recipe.readPos = 0;
    const float p[6] = {kHillScale, seriesLog(kMinWavelength), seriesLog(kMaxWavelength), 0.0f, 0.0f, 0.0f};
    writeRecipeRecord(recipe, 1, 1, 1, kTerrainSeed, 1, p, nullptr);
}

void buildShowLevel(APHYSSCENE& world, GamePlay& game, Buffer& recipe, ShowLayout* layoutOut)
{
    ShowLayout local;
    ShowLayout& layout = layoutOut ? *layoutOut : local;
    layout = ShowLayout();
    numberMaterials();
    writeShowRecipe(recipe);
    const HeightField ground(recipe);
    Builder b{world, game, ground, layout};
    buildYard(b);
    buildCrate(b);
    buildWalkers(b);
    buildRoadsAndVehicles(b);
    buildMachines(b);
    buildScripts(b);
    buildCameraTrack(b, ground);
    game.jointMotors.resize(world.joints.size());
}

// ---------------------------------------------------------------- limits

uint32_t roadChainSamples(const GamePlay& game, uint32_t firstPose)
{
    arcvector<vec3> points;
    uint32_t i = firstPose;
    for (uint32_t steps = 0; i < game.helperPoses.size() && steps < game.helperPoses.size(); ++steps) {
        points.push_back(game.helperPoses[i].position);
        const uint16_t next = game.helperPoses[i].next;
        if (next == kNoPose) break;
        i = next;
    }
    if (points.size() < 2) return 0;
    RoadPath path;
    smoothPath(path, points.first, points.size(), 0.01f, 1.0f, 0.0f);
    return path.points.size();
}

bool checkLevelLimits(const APHYSSCENE& world, const GamePlay& game, std::string& message)
{
    char text[160];
    uint32_t markers = 0;
    for (const APHYSOBJ& obj : world.objs)
        if (obj.state != APHYSOBJ::Empty && obj.markerByte >= 1 && obj.markerByte <= 15) ++markers;
    // What the played level needs of each capacity: every marker becomes a
    // figure with its parts and joints.
    struct Need {
        const char* what;
        uint64_t needed, capacity;
    };
    const Need needs[] = {
        {"walking figures", (uint64_t)markers + world.brains.size(), MaxBrains},
        {"objects", (uint64_t)world.objs.size() + (uint64_t)markers * kFigureObjects, OBJPERSCENE},
        {"joints", (uint64_t)world.joints.size() + (uint64_t)markers * kFigureJoints, MaxJoints},
        {"wheel suspensions", world.wheelSuspensions.size(), MaxWheelSuspensions},
    };
    for (const Need& n : needs) {
        if (n.needed <= n.capacity) continue;
        std::snprintf(text, sizeof text, "%s: %llu needed, the world holds %llu", n.what,
                      (unsigned long long)n.needed, (unsigned long long)n.capacity);
        message = text;
        return false;
    }
    for (uint32_t i = 0; i < game.helperPoses.size(); ++i) {
        const HelperPose& p = game.helperPoses[i];
        if (p.type != HelperPose::RoadPoint || p.linkedFrom != 0) continue;
        const uint32_t samples = roadChainSamples(game, i);
        if (samples > kRoadSampleLimit) {
            std::snprintf(text, sizeof text, "road samples: the road from pose %u needs %u, a road holds %u", i,
                          samples, kRoadSampleLimit);
            message = text;
            return false;
        }
    }
    message.clear();
    return true;
}
