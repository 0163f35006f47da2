#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Scene : OneCarScene {
    explicit Scene(const CarSpec& spec = CarSpec{}) : OneCarScene(spec) { start(); }
    // One steering update with the given channels and the body moving at v (body axes).
    void steer(float left, float right, float handbrake, const vec3& v = vec3(), float channel6 = 0.0f)
    {
        const Transform& t = car->heavyBody->trans;
        car->heavyBody->velocity = t.x * v.x + t.y * v.y + t.z * v.z;
        car->controls[0] = left;
        car->controls[1] = right;
        car->controls[4] = handbrake;
        car->controls[6] = channel6;
        car->steeringGeometry(*w);
    }
};

const float kG = 10.0f / (180.0f * 180.0f);

}  // namespace

// Every steered wheel points at one turning centre on the line of the axle
// that does not steer: with x the wheel's sideways position and o its offset,
// o / tan(angle) - x is the same for all of them.
TEST(Steering, AckermannAnglesMeetInOneTurningCentre)
{
    // Front steering, and a car steering with both axles (rear offsets negative).
    for (int layout = 0; layout < 2; ++layout) {
        Scene s;
        if (layout == 1) {
            for (APHYSOBJ* wh : s.car->wheels) {
                AWHEELSUSPENSION& susp = *wh->wheelLink;
                susp.steeringAxleDist = susp.mount.z > 0.0f ? 1.4f : -1.4f;
            }
            s.car->attachObjects(*s.w, 0);
        }
        ASSERT_FLOAT_EQ(s.car->wheelbase, 2.8f);
        for (float a : {0.3f, -0.25f, 0.6f, 0.0005f, -0.0008f}) {
            s.car->steering = a;
            s.car->steerRate = 0.0f;  // keep the angle as set
            s.steer(0, 0, 0);
            float L = s.car->wheelbase;
            int steered = 0;
            for (APHYSOBJ* wh : s.car->wheels) {
                const AWHEELSUSPENSION& susp = *wh->wheelLink;
                float o = susp.steeringAxleDist;
                if (o == 0.0f) {
                    EXPECT_EQ(susp.steeringAngle, 0.0f);
                    continue;
                }
                ++steered;
                if (std::fabs(a) < 0.001f) {
                    EXPECT_FLOAT_EQ(susp.steeringAngle, o * a / L);  // the small-angle form
                    continue;
                }
                // Centre at -L / tan(a) across the car.
                float centre = -L / std::tan(a);
                float x = susp.mount.x;
                EXPECT_NEAR(std::tan(susp.steeringAngle) * (x - centre), o, 1e-3f) << layout << " " << a;
                EXPECT_LT(std::fabs(susp.steeringAngle), 1.5708f);
            }
            EXPECT_EQ(steered, layout == 0 ? 2 : 4);
        }
    }
}

TEST(Steering, RangeIsCappedAtRestAndFallsWithSpeed)
{
    Scene s;
    for (int t = 0; t < 2000; ++t) s.steer(1, 0, 0);
    EXPECT_NEAR(s.car->steering, 0.71f, 1e-5f);

    const float L = s.car->wheelbase;
    for (float kmhSpeed : {40.0f, 80.0f, 150.0f}) {
        float v = kmhSpeed * kKmhToTick;
        float range = 0.9f * std::atan2(L, v * v / (2.0f * kG));
        ASSERT_LT(range, 0.71f);
        for (int t = 0; t < 3000; ++t) s.steer(1, 0, 0, vec3(0, 0, v));
        EXPECT_NEAR(s.car->steering, range, 2e-4f) << kmhSpeed;
    }
}

TEST(Steering, ResponseRates)
{
    // From 0 towards full left at rest: half way after steeringDecayTime.
    Scene s;
    int ticks = (int)std::lround(s.car->settings.steeringDecayTime * 180.0f);
    for (int t = 0; t < ticks; ++t) s.steer(1, 0, 0);
    EXPECT_NEAR(s.car->steering, 0.71f * 0.5f, 0.002f);

    struct Case {
        const char* name;
        float start, left, right, handbrake, forward, factor;
    };
    const Case cases[] = {
        {"towards the same side", 0.2f, 1, 0, 0, 0.0f, 1.0f},
        {"back through the centre", 0.2f, 0, 1, 0, 0.0f, 1.7f},
        {"rolling backwards", 0.2f, 1, 0, 0, -0.03f, 0.8f},
        {"with the handbrake", 0.2f, 1, 0, 1, 0.0f, 1.5f},
        {"back through the centre, rolling backwards", 0.2f, 0, 1, 0, -0.03f, 1.7f * 0.8f},
    };
    for (const Case& c : cases) {
        Scene k;
        k.car->steering = c.start;
        float rate = k.car->steerRate;
        float target = (c.left - c.right) * 0.71f;  // at these speeds the range is the cap
        k.steer(c.left, c.right, c.handbrake, vec3(0, 0, c.forward));
        EXPECT_NEAR((k.car->steering - c.start) / (rate * (target - c.start)), c.factor, 1e-4f) << c.name;
    }
}

TEST(Steering, DegenerateSettingsStayFinite)
{
    // A steering decay time of 0 or below follows the input at once.
    for (float decay : {0.0f, -1.0f}) {
        Scene s;
        s.car->settings.steeringDecayTime = decay;
        s.car->attachObjects(*s.w, 0);
        EXPECT_EQ(s.car->steerRate, 1.0f);
        s.steer(1, 0, 0);
        EXPECT_FLOAT_EQ(s.car->steering, 0.71f);
    }
    // Without a steered wheel the autopilot's angle cannot be scaled: it is left out.
    CarSpec spec;
    spec.steered = false;
    Scene s(spec);
    EXPECT_EQ(s.car->wheelbase, 0.0f);
    s.steer(0, 0, 0, vec3(), 0.2f);
    EXPECT_TRUE(std::isfinite(s.car->steering));
    EXPECT_EQ(s.car->steering, 0.0f);
}

TEST(Steering, AutopilotAngleIsScaledIntoTheRange)
{
    Scene s;
    // Channel 6 is an angle: at rest the range is 0.71, so 0.355 asks for half of it.
    for (int t = 0; t < 2000; ++t) s.steer(0, 0, 0, vec3(), 0.355f);
    EXPECT_NEAR(s.car->steering, 0.355f, 1e-4f);
}
