// Our physics step side by side with Bullet 3 on the same four scenes, both
// engines run in the same process, interleaved in blocks of steps so that a
// change of clock speed touches both alike:
//   - a pyramid of 351 boxes of 1 m, 26 at the base (the largest pyramid whose
//     resting contacts fit in one step's contact records),
//   - a chain of 100 hinged links released from horizontal,
//   - a heap of 500 boxes dropped in a 10 x 10 grid, five layers high,
//   - a car accelerating on flat ground: a 4 x 0.5 x 2 m body 36 times the
//     mass of one ball wheel of radius 0.35 m, four wheels on suspensions
//     (144 N/m each, the same damping), rear-wheel drive of 0.52 N m a wheel,
//     friction 0.81 at the tyres; the body and its wheels are one vehicle, so
//     that no wheel collides with the body it overlaps at its mount. Bullet's
//     side is its ray-cast vehicle (btRaycastVehicle) with the same mass,
//     mounts, wheel radius, springs, damping, drive and tyre friction. Our
//     tyre contact moves ahead of a rolling wheel by 1.5 % of its radius, a
//     rolling resistance of 1.5 % of the load that the ray-cast vehicle does
//     not have: its driven wheels push by that much less, so that the two
//     cars cover the same distance (ours a few per cent less: its wheels
//     have their own inertia, which takes a share of the drive).
// 2,000 steps of 1/180 s each; friction 0.9 on every body, so that both
// engines' pair value (the product of the two sides) is 0.81. Each scene runs
// with resting off (every body solved every step) and with each engine's own
// resting. Bullet keeps its own solver settings.
//
//   taskset -c 2 build/bench/bench_physics_vs_bullet
//
// Counters: ours_us and bullet_us are microseconds of processor time per step
// (the thread's own clock), ratio is ours over Bullet's; ours_check and
// bullet_check are the physical check of the scene (pyramid: drop of the top
// box in m; chain: the largest gap between the two anchor points of a hinge
// over every step of the run, in m; heap: height of the highest box top in m;
// car: distance the body travelled in m); agree is 1 when the two checks are
// within the scene's tolerance (kTolerance below) and 0 when not, and such a
// row is labelled "CHECKS DISAGREE"; ours_contacts and bullet_contacts are the
// contact points of the last step, which the solvers iterate over (ours 31
// times a step, Bullet 10).
//
// Two rows are marked for what the engines do, not for the bench. The
// resting pyramid: our boxes first sink into each other, 7.6 cm in all over
// the 26 layers at step 50, and the separating pushes take that back slowly
// (2.8 cm left at step 2,000 when awake); with resting on, every box has been
// still for its 30 steps by step 100 and the pile sleeps with 7.1 cm, where
// Bullet's settles to 4.5 mm before it sleeps (after step 300). Both
// pyramids stand. The chain: our hinges stretch to 28 cm at the worst step of
// the swing, Bullet's to 16 cm.
#include "bench/physics_bench_scenes.h"
#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#ifdef ORVANTHE_HAVE_BULLET
#include <btBulletDynamicsCommon.h>
#endif

namespace {

constexpr int kSteps = 2000;
constexpr int kBlock = 50;  // steps of one engine before the other takes its turn
constexpr float kFriction = 0.9f;

// ---------------------------------------------------------------- the four scenes

enum class Scene { Pyramid, Chain, Heap, Car };

// How far the two engines' checks may lie apart before the row is marked:
// an absolute distance in m, or a share of the larger check, whichever is
// larger.
struct Tolerance {
    double metres;
    double share;
};
constexpr Tolerance kTolerance[4] = {
    {0.05, 0.0},  // pyramid: both stand (the top box drops less than 5 cm more)
    {0.05, 0.0},  // chain: the worst stretch of a hinge within 5 cm
    {0.0, 0.10},  // heap: the top within 10 %
    {0.0, 0.10},  // car: the distance within 10 %
};

// The car, on both sides.
constexpr float kWheelRadius = 0.35f;
constexpr float kBodyToWheelMass = 36.0f;
constexpr float kSpringConstant = 0.01f;  // ours, per step: 144 N/m
constexpr float kDamping = 0.05f;         // ours, per wheel mass and step
constexpr float kDriveTorque = 1.6e-5f;   // ours, an angular impulse a step: 0.52 N m
constexpr float kRollingShift = 0.015f;   // ours: the tyre contact's shift ahead, a share of the radius
constexpr float kGravity = 10.0f;         // m/s^2, both sides
constexpr float kStepsPerSecond = 180.0f;

constexpr int kPyramidBase = 26;
constexpr int kChainLinks = 100;
constexpr int kHeapLayers = 5;
constexpr float kHeapSpacing = 1.5f;

// Centre of box `i` of the pyramid.
void pyramidBox(int row, int i, float& x, float& y)
{
    x = -0.5f * (float)(kPyramidBase - 1) + (float)i + 0.5f * (float)row;
    y = 0.5f + (float)row;
}

// Centre of box `k` of the heap.
void heapBox(int k, float& x, float& y, float& z)
{
    int layer = k / 100, cell = k % 100;
    x = ((float)(cell % 10) - 4.5f) * kHeapSpacing;
    z = ((float)(cell / 10) - 4.5f) * kHeapSpacing;
    y = 2.0f + (float)layer * kHeapSpacing;
}

// The stepping interface the comparison drives.
struct Engine {
    virtual ~Engine() = default;
    virtual void step() = 0;
    virtual double check() = 0;
    virtual double contacts() = 0;  // contact points (ours: contact records) of the last step
};

// ---------------------------------------------------------------- ours

struct OursEngine : Engine {
    std::unique_ptr<APHYSSCENE> world = std::make_unique<APHYSSCENE>();
    Scene scene;
    APHYSOBJ* tracked = nullptr;  // pyramid top box, car body
    vec3 start;
    std::vector<APHYSOBJ*> bodies;
    float carMass = 0.0f;  // body and wheels, for Bullet's car

    APHYSOBJ* addBox(const vec3& half, const vec3& pos, float density = 1.0f)
    {
        APHYSOBJ* o = addBoxBody(*world, half, pos, density);
        bodies.push_back(o);
        return o;
    }

    void addGround()
    {
        APHYSOBJ* g = world->addObject();
        g->trans.pos = vec3(0, -0.5f, 0);
        AMESH m;
        m.makeBox(vec3(100, 0.5f, 100), Transform());
        g->ameshes.push_back(m);
        g->makeStatic(*world);
    }

    OursEngine(Scene s, bool resting) : scene(s)
    {
        APHYSSCENE& w = *world;
        // Material 0 (the default of a shape) has friction 0.9.
        switch (scene) {
        case Scene::Pyramid:
            addGround();
            for (int row = 0; row < kPyramidBase; ++row)
                for (int i = 0; i < kPyramidBase - row; ++i) {
                    float x, y;
                    pyramidBox(row, i, x, y);
                    tracked = addBox(vec3(0.5f, 0.5f, 0.5f), vec3(x, y, 0));
                }
            break;
        case Scene::Chain: {
            APHYSOBJ* prev = w.addObject();
            prev->trans.pos = vec3(0, 120, 0);
            prev->makeStatic(w);
            for (int i = 0; i < kChainLinks; ++i) {
                APHYSOBJ* link = addBox(vec3(0.5f, 0.1f, 0.1f), vec3(0.5f + (float)i, 120, 0));
                w.addJoint(prev, link, vec3((float)i, 120, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1),
                           vec3(0, 0, 1), -1.0f, -3.0f, nullptr);
                prev = link;
            }
            break;
        }
        case Scene::Heap:
            addGround();
            for (int k = 0; k < kHeapLayers * 100; ++k) {
                float x, y, z;
                heapBox(k, x, y, z);
                addBox(vec3(0.5f, 0.5f, 0.5f), vec3(x, y, z));
            }
            break;
        case Scene::Car:
            addGround();
            buildCar();
            break;
        }
        if (!resting) w.settings.restSteps = 0;
        w.prepare(0);
        if (tracked) start = tracked->trans.pos;
    }

    void buildCar()
    {
        APHYSSCENE& w = *world;
        // A 4 x 0.5 x 2 m body of the mass of 36 wheels.
        const float wheelVolume = 4.0f / 3.0f * 3.14159265f * kWheelRadius * kWheelRadius * kWheelRadius;
        APHYSOBJ* body = addBox(vec3(1, 0.25f, 2), vec3(0, 0.65f, 0), kBodyToWheelMass * wheelVolume / 4.0f);
        // The body and its wheels are one vehicle: a wheel does not collide
        // with its own body (which it overlaps at the mounts).
        body->cari = 0;
        tracked = body;
        for (int i = 0; i < 4; ++i) {
            float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
            vec3 mount(sx, -0.3f, sz);
            AWHEELSUSPENSION* s = addSuspendedWheel(w, body, mount);
            s->wheel->cari = 0;
            s->tyreRadius = kWheelRadius;
            s->springConstant = kSpringConstant;
            s->dampeningUp = s->dampeningDown = kDamping;
            s->driveTorque = sz < 0.0f ? kDriveTorque : 0.0f;
        }
        carMass = body->mass;
        for (AWHEELSUSPENSION& s : w.wheelSuspensions) carMass += s.wheel->mass;
    }

    void step() override { world->step(); }
    double contacts() override { return (double)world->collisionCount; }

    double check() override
    {
        switch (scene) {
        case Scene::Pyramid: return (double)(start.y - tracked->trans.pos.y);
        case Scene::Chain: {
            double most = 0.0;
            for (const APHYSJOINT& j : world->joints) {
                vec3 gap = j.objs[1]->trans.apply(j.localAnchor[1]) - j.objs[0]->trans.apply(j.localAnchor[0]);
                most = std::fmax(most, (double)gap.len());
            }
            return most;
        }
        case Scene::Heap: {
            double top = 0.0;
            for (const APHYSOBJ* o : bodies) top = std::fmax(top, (double)o->trans.pos.y + 0.5);
            return top;
        }
        case Scene::Car: {
            vec3 d = tracked->trans.pos - start;
            return std::sqrt((double)d.x * d.x + (double)d.z * d.z);
        }
        }
        return 0.0;
    }
};

#ifdef ORVANTHE_HAVE_BULLET
// ---------------------------------------------------------------- Bullet

struct BulletEngine : Engine {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<std::unique_ptr<btTypedConstraint>> constraints;
    std::vector<btHingeConstraint*> hinges;
    Scene scene;
    bool resting;
    float carMass;
    btRigidBody* tracked = nullptr;
    btVector3 start;

    btCollisionShape* keep(btCollisionShape* shape)
    {
        shapes.emplace_back(shape);
        return shape;
    }

    btRigidBody* addBody(btCollisionShape* shape, float mass, const btVector3& pos)
    {
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        btTransform t;
        t.setIdentity();
        t.setOrigin(pos);
        motions.emplace_back(new btDefaultMotionState(t));
        btRigidBody::btRigidBodyConstructionInfo info(mass, motions.back().get(), shape, inertia);
        info.m_friction = kFriction;
        bodies.emplace_back(new btRigidBody(info));
        btRigidBody* body = bodies.back().get();
        if (!resting && mass > 0.0f) body->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(body);
        return body;
    }

    void addGround() { addBody(keep(new btBoxShape(btVector3(100, 0.5f, 100))), 0.0f, btVector3(0, -0.5f, 0)); }

    BulletEngine(Scene s, bool rest, float mass) : scene(s), resting(rest), carMass(mass)
    {
        world.setGravity(btVector3(0, -kGravity, 0));
        switch (scene) {
        case Scene::Pyramid: {
            addGround();
            btCollisionShape* box = keep(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)));
            for (int row = 0; row < kPyramidBase; ++row)
                for (int i = 0; i < kPyramidBase - row; ++i) {
                    float x, y;
                    pyramidBox(row, i, x, y);
                    tracked = addBody(box, 1.0f, btVector3(x, y, 0));
                }
            break;
        }
        case Scene::Chain: {
            btCollisionShape* link = keep(new btBoxShape(btVector3(0.5f, 0.1f, 0.1f)));
            btRigidBody* prev = nullptr;
            for (int i = 0; i < kChainLinks; ++i) {
                btRigidBody* body = addBody(link, 1.0f, btVector3(0.5f + (float)i, 120, 0));
                btHingeConstraint* hinge;
                if (!prev)
                    hinge = new btHingeConstraint(*body, btVector3(-0.5f, 0, 0), btVector3(0, 0, 1));
                else
                    hinge = new btHingeConstraint(*prev, *body, btVector3(0.5f, 0, 0), btVector3(-0.5f, 0, 0),
                                                  btVector3(0, 0, 1), btVector3(0, 0, 1));
                constraints.emplace_back(hinge);
                hinges.push_back(hinge);
                world.addConstraint(hinge, true);
                prev = body;
            }
            break;
        }
        case Scene::Heap: {
            addGround();
            btCollisionShape* box = keep(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)));
            for (int k = 0; k < kHeapLayers * 100; ++k) {
                float x, y, z;
                heapBox(k, x, y, z);
                addBody(box, 1.0f, btVector3(x, y, z));
            }
            break;
        }
        case Scene::Car: buildCar(); break;
        }
        if (tracked) start = tracked->getCenterOfMassPosition();
    }

    // The ray-cast vehicle: the chassis carries the whole car's mass (its
    // wheels have none of their own); springs and damping are given per unit
    // of chassis mass, as the vehicle applies them.
    std::unique_ptr<btDefaultVehicleRaycaster> raycaster;
    std::unique_ptr<btRaycastVehicle> vehicle;

    void buildCar()
    {
        addGround();
        btRigidBody* body = addBody(keep(new btBoxShape(btVector3(1, 0.25f, 2))), carMass, btVector3(0, 0.65f, 0));
        body->setActivationState(DISABLE_DEACTIVATION);
        tracked = body;
        const float perSecond2 = kStepsPerSecond * kStepsPerSecond;
        const float wheelMass = carMass / (kBodyToWheelMass + 4.0f);
        const float stiffness = kSpringConstant * (4.0f / 9.0f) * perSecond2;  // N/m
        const float damping = kDamping * wheelMass * kStepsPerSecond;           // N s/m
        btRaycastVehicle::btVehicleTuning tuning;
        tuning.m_suspensionStiffness = stiffness / carMass;
        tuning.m_suspensionCompression = damping / carMass;
        tuning.m_suspensionDamping = damping / carMass;
        tuning.m_maxSuspensionTravelCm = 20.0f;
        tuning.m_frictionSlip = kFriction * kFriction;
        raycaster = std::make_unique<btDefaultVehicleRaycaster>(&world);
        vehicle = std::make_unique<btRaycastVehicle>(tuning, body, raycaster.get());
        vehicle->setCoordinateSystem(0, 1, 2);
        world.addAction(vehicle.get());
        // The mounts of ours, 0.2 m of spring above them.
        const float restLength = 0.2f;
        for (int i = 0; i < 4; ++i) {
            float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
            vehicle->addWheel(btVector3(sx, -0.3f + restLength, sz), btVector3(0, -1, 0), btVector3(-1, 0, 0), restLength,
                              kWheelRadius, tuning, sz > 0.0f);
        }
        // Our tyre contact sits ahead of the wheel by kRollingShift of the
        // radius once the wheel rolls, so the load holds back every wheel
        // by kRollingShift of it; the ray-cast vehicle has no such term, and
        // its two driven wheels push by that much less.
        const float torque = kDriveTorque * perSecond2;  // N m
        const float rolling = kRollingShift * kGravity * carMass;  // N, the whole car's
        for (int i = 0; i < 4; ++i)
            if (vehicle->getWheelInfo(i).m_chassisConnectionPointCS.z() < 0.0f)
                vehicle->applyEngineForce(torque / kWheelRadius - 0.5f * rolling, i);
    }

    void step() override { world.stepSimulation(1.0f / 180.0f, 0, 1.0f / 180.0f); }
    double contacts() override
    {
        double points = 0.0;
        for (int i = 0; i < dispatcher.getNumManifolds(); ++i)
            points += dispatcher.getManifoldByIndexInternal(i)->getNumContacts();
        return points;
    }

    double check() override
    {
        switch (scene) {
        case Scene::Pyramid: return (double)(start.y() - tracked->getCenterOfMassPosition().y());
        case Scene::Chain: {
            double most = 0.0;
            for (const btHingeConstraint* h : hinges) {
                btVector3 a = h->getRigidBodyA().getCenterOfMassTransform() * h->getAFrame().getOrigin();
                btVector3 b = h->getRigidBodyB().getCenterOfMassTransform() * h->getBFrame().getOrigin();
                most = std::fmax(most, (double)(a - b).length());
            }
            return most;
        }
        case Scene::Heap: {
            double top = 0.0;
            for (const auto& b : bodies)
                if (b->getInvMass() > 0.0f) top = std::fmax(top, (double)b->getCenterOfMassPosition().y() + 0.5);
            return top;
        }
        case Scene::Car: {
            btVector3 d = tracked->getCenterOfMassPosition() - start;
            return std::sqrt((double)d.x() * d.x() + (double)d.z() * d.z());
        }
        }
        return 0.0;
    }
};
#endif

// Timed by the thread's processor time (threadSeconds): on a shared machine
// the time the thread waits for a core counts for neither engine.

// Runs `steps` steps of the engine and returns the seconds they took. With
// `worst` the check is read after every step, outside the timed steps, and
// the largest kept.
double timeSteps(Engine& engine, int steps, double* worst)
{
    if (!worst) {
        double start = threadSeconds();
        for (int i = 0; i < steps; ++i) engine.step();
        return threadSeconds() - start;
    }
    double seconds = 0.0;
    for (int i = 0; i < steps; ++i) {
        double start = threadSeconds();
        engine.step();
        seconds += threadSeconds() - start;
        *worst = std::fmax(*worst, engine.check());
    }
    return seconds;
}

void compare(benchmark::State& state, Scene scene, bool resting)
{
    double ours = 0.0, theirs = 0.0, oursCheck = 0.0, theirsCheck = 0.0, oursContacts = 0.0,
           theirsContacts = 0.0;
    // The chain's check is its worst step; the others read the last.
    const bool worstStep = scene == Scene::Chain;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OursEngine a(scene, resting);
#ifdef ORVANTHE_HAVE_BULLET
        BulletEngine b(scene, resting, a.carMass);
#endif
        state.ResumeTiming();
        double oursWorst = 0.0, theirsWorst = 0.0;
        for (int done = 0; done < kSteps; done += kBlock) {
            ours += timeSteps(a, kBlock, worstStep ? &oursWorst : nullptr);
#ifdef ORVANTHE_HAVE_BULLET
            theirs += timeSteps(b, kBlock, worstStep ? &theirsWorst : nullptr);
#endif
        }
        oursCheck = worstStep ? oursWorst : a.check();
        oursContacts = a.contacts();
#ifdef ORVANTHE_HAVE_BULLET
        theirsCheck = worstStep ? theirsWorst : b.check();
        theirsContacts = b.contacts();
#endif
        (void)theirsWorst;
        ++runs;
    }
    double perStep = 1e6 / ((double)runs * kSteps);
    state.counters["ours_us"] = ours * perStep;
    state.counters["ours_check"] = oursCheck;
    state.counters["ours_contacts"] = oursContacts;
#ifdef ORVANTHE_HAVE_BULLET
    state.counters["bullet_us"] = theirs * perStep;
    state.counters["ratio"] = ours / theirs;
    state.counters["bullet_check"] = theirsCheck;
    state.counters["bullet_contacts"] = theirsContacts;
    const Tolerance& t = kTolerance[(int)scene];
    const double allowed = std::fmax(t.metres, t.share * std::fmax(std::fabs(oursCheck), std::fabs(theirsCheck)));
    const bool agree = std::fabs(oursCheck - theirsCheck) <= allowed;
    state.counters["agree"] = agree ? 1.0 : 0.0;
    if (!agree) state.SetLabel("CHECKS DISAGREE");
#else
    (void)theirs;
    (void)theirsCheck;
    (void)theirsContacts;
#endif
}

void Pyramid351_Awake(benchmark::State& s) { compare(s, Scene::Pyramid, false); }
void Pyramid351_Resting(benchmark::State& s) { compare(s, Scene::Pyramid, true); }
void Chain100_Awake(benchmark::State& s) { compare(s, Scene::Chain, false); }
void Chain100_Resting(benchmark::State& s) { compare(s, Scene::Chain, true); }
void Heap500_Awake(benchmark::State& s) { compare(s, Scene::Heap, false); }
void Heap500_Resting(benchmark::State& s) { compare(s, Scene::Heap, true); }
void Car_Awake(benchmark::State& s) { compare(s, Scene::Car, false); }
void Car_Resting(benchmark::State& s) { compare(s, Scene::Car, true); }

BENCHMARK(Pyramid351_Awake)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Pyramid351_Resting)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Chain100_Awake)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Chain100_Resting)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Heap500_Awake)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Heap500_Resting)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Car_Awake)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Car_Resting)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
