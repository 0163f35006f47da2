#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One car on flat ground, no autopilot, brakes free unless asked.
struct Scene : OneCarScene {
    explicit Scene(const CarSpec& spec = CarSpec{}) : OneCarScene(spec) { start(); }
    // Spins every driven wheel at `spin` (radians per tick about its axle).
    void spinDriven(float spin)
    {
        for (APHYSOBJ* wh : car->wheels)
            if (wh->wheelLink->actuationAmount != 0.0f) wh->angularVelocity = wh->trans.x * spin;
    }
};

float channel2;
float channel3;
void pedals(Car& car, uint32_t, int32_t)
{
    car.controls[2] = channel2;
    car.controls[3] = channel3;
}

// The torque factor c: the last field of the drivetrain's debug line.
float lineTorqueFactor(const std::string& line) { return std::stof(line.substr(line.size() - 5)); }

}  // namespace

TEST(Drivetrain, FullThrottleShiftsUpGearByGearAndBrakingShiftsDownToFirst)
{
    Scene s;
    Car& car = *s.car;
    channel2 = 1.0f;
    channel3 = 0.0f;
    int32_t last = 0, highest = 0;
    for (int t = 0; t < 180 * 12; ++t) {
        tickGame(*s.w, s.game, false, pedals);
        ASSERT_TRUE(car.gear == last || car.gear == last + 1) << t;  // one gear at a time, only up
        last = car.gear;
        highest = std::max(highest, car.gear);
    }
    EXPECT_GE(highest, 3);
    EXPECT_EQ(car.reversing, 0u);
    // The engine's work went into the world's counter.
    EXPECT_GT(s.w->engineEnergy, 0u);
    // A light brake, so that the engine runs down through every gear.
    channel2 = 0.0f;
    channel3 = 0.1f;
    int downshifts = 0;
    for (int t = 0; t < 180 * 30 && kmh(car.heavyBody->velocity.len()) > 1.0f; ++t) {
        tickGame(*s.w, s.game, false, pedals);
        ASSERT_EQ(car.reversing, 0u);
        ASSERT_TRUE(car.gear == last || car.gear == last - 1) << t;  // one gear at a time, only down
        if (car.gear != last) ++downshifts;
        last = car.gear;
    }
    EXPECT_EQ(downshifts, highest);
    EXPECT_EQ(car.gear, 0);
    EXPECT_FLOAT_EQ(car.gearRatio, car.settings.firstGearRatio);
}

// The gearbox shifts up where the engine's constants put it: when the
// ground turns the engine past its upshift speed, or the engine itself spins
// past its forced-upshift speed; a hair below either, it holds its gear.
TEST(Drivetrain, ShiftsUpAtEachEnginesShiftPoints)
{
    struct Engine {
        float type;
        float upshift;  // rpm the ground must turn the engine past
        float forced;   // rpm the engine itself must pass
        bool shifts;    // the electric motor keeps its one ratio
    };
    channel2 = 0.0f;
    channel3 = 0.0f;
    for (Engine e : {Engine{0.0f, 3750.0f, 4700.0f, true}, Engine{1.0f, 6500.0f, 8500.0f, true},
                     Engine{2.0f, 6500.0f, 8500.0f, false}}) {
        for (bool byGround : {true, false}) {
            for (float f : {0.99f, 1.01f}) {
                SCOPED_TRACE(testing::Message() << "engine " << e.type << (byGround ? " ground" : " engine") << " x" << f);
                CarSpec spec;
                spec.engineType = e.type;
                Scene s(spec);
                Car& car = *s.car;
                tickGame(*s.w, s.game, false, pedals);  // the gearbox takes its first gear
                ASSERT_EQ(car.gear, 0);
                ASSERT_EQ(car.settings.gearCount > 1.0f, e.shifts);
                float radius = 0.0f;
                for (APHYSOBJ* wh : car.wheels)
                    if (wh->wheelLink->actuationAmount != 0.0f) radius = wh->wheelLink->tyreRadius;
                ASSERT_GT(radius, 0.0f);
                const float ratio = car.gearRatio;
                // Radians a tick the engine turns at that many rpm.
                const float engineSpin = (byGround ? e.upshift : e.forced) * f / 10800.0f;
                for (APHYSOBJ* o : {car.heavyBody}) o->velocity = byGround ? o->trans.z * (engineSpin * ratio * radius) : vec3{};
                if (!byGround) {
                    for (APHYSOBJ* wh : car.wheels) wh->velocity = vec3{};
                }
                // Rolling with the ground, or spinning in place.
                s.spinDriven(-engineSpin * ratio);
                tickGame(*s.w, s.game, false, pedals);
                EXPECT_EQ(car.gear, e.shifts && f > 1.0f ? 1 : 0);
            }
        }
    }
}

TEST(Drivetrain, HeldBackwardEngagesReverseOnThe31stTick)
{
    Scene s;
    channel2 = 0.0f;
    channel3 = 1.0f;
    int engagedAt = 0;
    for (int t = 1; t <= 40 && !engagedAt; ++t) {
        tickGame(*s.w, s.game, false, pedals);
        if (s.car->reversing) engagedAt = t;
    }
    EXPECT_EQ(engagedAt, 31);
    // In reverse the backward pedal drives: the car rolls backwards.
    for (int t = 0; t < 360; ++t) tickGame(*s.w, s.game, false, pedals);
    EXPECT_LT(dot(s.car->heavyBody->velocity, s.car->heavyBody->trans.z), -1.0f * kKmhToTick);
    EXPECT_EQ(s.car->gear, 0);
}

TEST(Drivetrain, RevLimiterCutsTheTorqueWhileTheEngineStaysAboveRelease)
{
    Scene s;
    Car& car = *s.car;
    car.settings.gearCount = 1.0f;  // no shifting: the engine speed follows the wheels
    DebugLines lines;
    // n = spin / ratio x 10800 (ratio 0.2): 9000 is above K (8000).
    auto runAt = [&](float n) {
        s.spinDriven(-n / 10800.0f * car.gearRatio);
        car.controls[2] = 1.0f;
        car.drivetrain(*s.w, s.game, false);
        return lineTorqueFactor(DebugLines::lines().back());
    };
    car.gearRatio = car.settings.firstGearRatio;
    EXPECT_GT(runAt(6000.0f), 0.0f);
    for (int t = 0; t < 30; ++t) EXPECT_EQ(runAt(9000.0f), 0.0f);
    // Between D (7000) and K: the cut lasts 24 more ticks, then the torque returns.
    int cut = 0;
    while (runAt(7500.0f) == 0.0f && cut < 100) ++cut;
    EXPECT_EQ(cut, 24);
    // Below D the limiter lets go: that tick is still cut, the next is not.
    runAt(9000.0f);
    EXPECT_EQ(runAt(6500.0f), 0.0f);
    EXPECT_EQ(car.revLimitTicks, 0);
    EXPECT_GT(runAt(6500.0f), 0.0f);
}

TEST(Drivetrain, ElectricCarKeepsOneGearAndLosesItsTorqueAtMaxSpeed)
{
    CarSpec spec;
    spec.engineType = 2.0f;
    Scene s(spec);
    Car& car = *s.car;
    car.settings.maxSpeed = 50.0f;
    car.settings.differentialVisco = 0.0f;
    DebugLines lines;
    // Wheel speed = max speed: f = 1, no torque, no drag.
    s.spinDriven(-(50.0f * kKmhToTick) / 0.35f);
    car.controls[2] = 1.0f;
    car.tractionLimit = 1.0f;
    car.throttle = 1.0f;
    car.drivetrain(*s.w, s.game, false);
    EXPECT_NEAR(lineTorqueFactor(DebugLines::lines().back()), 0.0f, 0.005f);
    EXPECT_NEAR(s.wheel(2).driveTorque, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(car.settings.gearCount, 1.0f);
    // Driven from rest it stays in its one gear and levels off near max speed.
    s.car->reset();
    s.car->settings.engineType = 2.0f;
    s.car->settings.maxSpeed = 50.0f;
    s.car->settings.idleMode = 0;
    s.car->attachObjects(*s.w, 0);
    channel2 = 1.0f;
    channel3 = 0.0f;
    for (int t = 0; t < 180 * 15; ++t) {
        tickGame(*s.w, s.game, false, pedals);
        ASSERT_EQ(car.gear, 0);
    }
    float v = kmh(dot(car.heavyBody->velocity, car.heavyBody->trans.z));
    EXPECT_GT(v, 35.0f);
    EXPECT_LT(v, 50.5f);
}

TEST(Drivetrain, NoDrivenWheelsBrakesAndSteersWithoutTorqueShiftOrLine)
{
    CarSpec spec;
    spec.driven = false;
    Scene s(spec);
    Car& car = *s.car;
    DebugLines lines;
    channel2 = 1.0f;
    channel3 = 0.0f;
    for (int t = 0; t < 200; ++t) {
        tickGame(*s.w, s.game, false, [](Car& c, uint32_t, int32_t) {
            c.controls[2] = 1.0f;
            c.controls[0] = 1.0f;
        });
        for (int i = 0; i < 4; ++i) ASSERT_EQ(s.wheel(i).driveTorque, 0.0f);
        ASSERT_EQ(car.gear, 0);
        ASSERT_EQ(car.engineSlip, 0.0f);
    }
    for (const std::string& l : DebugLines::lines()) EXPECT_EQ(l.find("km/h"), std::string::npos) << l;
    EXPECT_GT(car.steering, 0.5f);
    int steered = 0;
    for (int i = 0; i < 4; ++i)
        if (s.wheel(i).steeringAngle > 0.3f) ++steered;
    EXPECT_EQ(steered, 2);
    // The backward pedal brakes.
    tickGame(*s.w, s.game, false, [](Car& c, uint32_t, int32_t) { c.controls[3] = 1.0f; });
    for (int i = 0; i < 4; ++i) EXPECT_GT(s.wheel(i).brakeTorque, 0.0f);
}

TEST(Drivetrain, AfterTheGameEndsCarsWithoutAutopilotBrakeFully180TicksLater)
{
    Scene s;
    Car& car = *s.car;
    s.game.gameState = 1;
    s.game.gameStateTick = s.w->tick;
    channel2 = 1.0f;
    channel3 = 0.0f;
    for (int t = 0; t < 181; ++t) {
        tickGame(*s.w, s.game, false, pedals);
        ASSERT_LT(car.brakeTarget, 1.0f) << t;
    }
    tickGame(*s.w, s.game, false, pedals);
    EXPECT_EQ(car.brakeTarget, 1.0f);
    EXPECT_EQ(car.throttle, 0.0f);
    // A self-driving car is left alone.
    car.settings.autopilot = 1;
    car.brakeTarget = 0.0f;
    car.controls[2] = 1.0f;
    car.drivetrain(*s.w, s.game, false);
    EXPECT_LT(car.brakeTarget, 1.0f);
}

TEST(Drivetrain, DebugLineFormat)
{
    Scene s;
    Car& car = *s.car;
    DebugLines lines;
    car.drivetrain(*s.w, s.game, false);
    ASSERT_EQ(DebugLines::lines().size(), 1u);
    // At rest, idle (n = 1000), first gear, c = 1 - exp(-0.9333).
    EXPECT_EQ(DebugLines::lines()[0], "  0km/h   1  1000     0.61\n");
    car.reversing = 1;
    car.drivetrain(*s.w, s.game, false);
    EXPECT_EQ(DebugLines::lines()[1], "  0km/h  -1  1000     0.61\n");
}

TEST(Drivetrain, TractionControlBrakesASpinningWheel)
{
    Scene s;
    Car& car = *s.car;
    car.settings.tractionControl = 1;
    car.settings.gearCount = 1.0f;
    DebugLines lines;
    // Rolling forward at 20 km/h with the driven wheels spinning far faster.
    car.heavyBody->velocity = car.heavyBody->trans.z * (20.0f * kKmhToTick);
    for (APHYSOBJ* wh : car.wheels) wh->velocity = car.heavyBody->velocity;
    s.spinDriven(-0.5f);
    car.throttle = 1.0f;
    car.tractionLimit = 1.0f;
    car.controls[2] = 1.0f;
    car.drivetrain(*s.w, s.game, false);
    EXPECT_NE(DebugLines::lines().back().find("TCS"), std::string::npos);
    EXPECT_GT(s.wheel(2).brakeTorque, 0.0f);
    EXPECT_LT(car.tractionLimit, 1.0f);
}
