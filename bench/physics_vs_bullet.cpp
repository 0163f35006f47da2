// Our physics step side by side with Bullet 3 on the same four scenes, both
// engines run in the same process, interleaved in blocks of steps so that a
// change of clock speed touches both alike:
//   - a pyramid of 351 boxes of 1 m, 26 at the base (the largest pyramid whose
//     resting contacts fit in one step's contact records),
//   - a chain of 100 hinged links released from horizontal,
//   - a heap of 500 boxes dropped in a 10 x 10 grid, five layers high,
//   - a car (900 kg body, four 25 kg wheels on suspensions, rear-wheel drive)
//     accelerating on flat ground.
// 2,000 steps of 1/180 s each; friction 0.9 on every body, so that both
// engines' pair value (the product of the two sides) is 0.81. Each scene runs
// with resting off (every body solved every step) and with each engine's own
// resting. Bullet keeps its own solver settings.
//
//   taskset -c 2 build/bench/bench_physics_vs_bullet
//
// Counters: ours_us and bullet_us are microseconds of processor time per step
// (the thread's own clock), ratio is ours
// over Bullet's; ours_check and bullet_check are the physical check of the
// scene (pyramid: drop of the top box in m; chain: largest gap between the two
// anchor points of a hinge in m; heap: height of the highest box top in m;
// car: distance the body travelled in m); ours_contacts and bullet_contacts
// are the contact points of the last step, which the solvers iterate over
// (ours 31 times a step, Bullet 10).
#include "bench/physics_bench_scenes.h"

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

    APHYSOBJ* addBox(const vec3& half, const vec3& pos, float density = 1.0f)
    {
        APHYSOBJ* o = world->addObject();
        o->trans.pos = pos;
        AMESH m;
        m.makeBox(half, Transform());
        m.density = density;
        o->ameshes.push_back(m);
        o->updateMass(*world, 0, false, true);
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
        // A 4 x 0.5 x 2 m body of mass 36 wheels: 900 kg against 25 kg.
        const float wheelRadius = 0.35f;
        const float wheelVolume = 4.0f / 3.0f * 3.14159265f * wheelRadius * wheelRadius * wheelRadius;
        APHYSOBJ* body = addBox(vec3(1, 0.25f, 2), vec3(0, 0.65f, 0), 36.0f * wheelVolume / 4.0f);
        tracked = body;
        for (int i = 0; i < 4; ++i) {
            float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
            vec3 mount(sx, -0.3f, sz);
            AWHEELSUSPENSION* s = addSuspendedWheel(w, body, mount);
            s->tyreRadius = wheelRadius;
            s->driveTorque = sz < 0.0f ? 4e-6f : 0.0f;
        }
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

    BulletEngine(Scene s, bool rest) : scene(s), resting(rest)
    {
        world.setGravity(btVector3(0, -10, 0));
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

    void buildCar()
    {
        addGround();
        btRigidBody* body = addBody(keep(new btBoxShape(btVector3(1, 0.25f, 2))), 900.0f, btVector3(0, 0.65f, 0));
        tracked = body;
        btCollisionShape* tyre = keep(new btSphereShape(0.35f));
        for (int i = 0; i < 4; ++i) {
            float sx = (i & 1) ? -1.0f : 1.0f, sz = (i & 2) ? -1.4f : 1.4f;
            btVector3 at(sx, 0.35f, sz);
            btRigidBody* wheel = addBody(tyre, 25.0f, at);
            wheel->setFriction(kFriction);
            btVector3 up(0, 1, 0), axle(1, 0, 0);
            auto* hinge = new btHinge2Constraint(*body, *wheel, at, up, axle);
            // Suspension along the up axis (linear 2), steering held straight
            // (angular 5), the wheel free to spin on its axle (angular 3).
            hinge->setLowerLimit(0.0f);
            hinge->setUpperLimit(0.0f);
            hinge->setStiffness(2, 40000.0f);
            hinge->setDamping(2, 2000.0f);
            hinge->setLimit(2, -0.2f, 0.2f);
            if (sz < 0.0f) {
                hinge->enableMotor(3, true);
                hinge->setTargetVelocity(3, 30.0f);
                hinge->setMaxMotorForce(3, 300.0f);
            }
            constraints.emplace_back(hinge);
            world.addConstraint(hinge, true);
        }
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

// Seconds of processor time this thread has used: on a shared machine the
// time the thread waits for a core counts for neither engine.
double threadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Runs `steps` steps of the engine and returns the seconds they took.
double timeSteps(Engine& engine, int steps)
{
    double start = threadSeconds();
    for (int i = 0; i < steps; ++i) engine.step();
    return threadSeconds() - start;
}

void compare(benchmark::State& state, Scene scene, bool resting)
{
    double ours = 0.0, theirs = 0.0, oursCheck = 0.0, theirsCheck = 0.0, oursContacts = 0.0,
           theirsContacts = 0.0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OursEngine a(scene, resting);
#ifdef ORVANTHE_HAVE_BULLET
        BulletEngine b(scene, resting);
#endif
        state.ResumeTiming();
        for (int done = 0; done < kSteps; done += kBlock) {
            ours += timeSteps(a, kBlock);
#ifdef ORVANTHE_HAVE_BULLET
            theirs += timeSteps(b, kBlock);
#endif
        }
        oursCheck = a.check();
        oursContacts = a.contacts();
#ifdef ORVANTHE_HAVE_BULLET
        theirsCheck = b.check();
        theirsContacts = b.contacts();
#endif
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
