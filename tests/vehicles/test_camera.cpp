/*
 * Steps the car camera and the free-flying camera by single updates and compares their state with
 * values worked out by hand. The car camera gets body frames and a channel array; most of its
 * tests first spend three updates on settling, so that the next update is a single pass with a
 * predictable result. The flying camera reads global key and editor state, which a guard clears
 * around each test so that no key stays held for a later one.
 */
#include "vehicle_test_util.h"

#include "platform/input.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The y axis keeps its default. Angle 0 faces +z and a positive angle turns z towards +x; x = (c,
// 0, -s) is then y cross z, so the frame stays right-handed.
Transform turnedAboutY(float angle, const vec3& pos = vec3())
{
    Transform t;
    float c = std::cos(angle), s = std::sin(angle);
    t.x = vec3(c, 0, -s);
    t.z = vec3(s, 0, c);
    t.pos = pos;
    return t;
}

// Both vectors must have unit length. Rounding can lift their dot product just above 1, where acos
// would return NaN, hence the min.
float axisAngle(const vec3& a, const vec3& b) { return std::acos(std::min(1.0f, dot(a, b))); }

int8_t g_noChannels[32] = {};

}  // namespace

TEST(CarCamera, FirstThreeUpdatesRun256PassesThenOne)
{
    int8_t channels[32] = {};
    channels[18] = 127;
    const float add = 127.0f * 0.0003f / 127.0f;
    CarCamera cam;
    Transform body;
    float rate = 0.0f;
    for (int update = 0; update < 5; ++update) {
        cam.update(body, body, channels);
        int passes = update < 3 ? 256 : 1;
        // Adding comes before damping: the first pass gives 0.0003 * 0.96 = 0.000288, and with the
        // input held the rate tends to 0.0003 * 0.96 / 0.04 = 0.0072.
        for (int p = 0; p < passes; ++p) rate = (rate + add) * 0.96f;
        EXPECT_FLOAT_EQ(cam.yawRate, rate) << update;
        EXPECT_EQ(cam.settleCount, update + 1);
    }
    EXPECT_EQ(cam.viewParameter, 0.13f);
    // The published frame is the camera frame of the last pass.
    EXPECT_EQ(cam.published.pos, cam.camera.pos);
}

TEST(CarCamera, SettledYawInputAddsBeforeTheDamping)
{
    CarCamera cam;
    Transform body;
    for (int i = 0; i < 3; ++i) cam.update(body, body, g_noChannels);
    ASSERT_EQ(cam.yawRate, 0.0f);
    int8_t channels[32] = {};
    channels[18] = 127;
    float yaw = cam.yaw;
    cam.update(body, body, channels);
    EXPECT_FLOAT_EQ(cam.yawRate, 0.0003f * 0.96f);
    // The yaw moves by the rate already damped in this same pass.
    EXPECT_FLOAT_EQ(cam.yaw, yaw + 0.0003f * 0.96f);
    // Released, the rate decays by 0.96 per pass.
    cam.update(body, body, g_noChannels);
    EXPECT_FLOAT_EQ(cam.yawRate, 0.0003f * 0.96f * 0.96f);
}

TEST(CarCamera, FollowsSlowTurnsExactlyAndFastOnesAtTheRateLimit)
{
    CarCamera cam;
    Transform body;
    for (int i = 0; i < 3; ++i) cam.update(body, body, g_noChannels);
    // Steps of 0.015 rad stay under the limit of 0.02 per update, so the follow frame reaches the
    // body each time.
    for (int i = 1; i <= 20; ++i) {
        body = turnedAboutY(0.015f * (float)i);
        cam.update(body, body, g_noChannels);
        EXPECT_EQ(cam.followFrame.z, body.z) << i;
        EXPECT_EQ(cam.followFrame.x, body.x) << i;
    }
    // 0.05 rad in one tick: the follow frame turns 0.02 of it.
    Transform before = cam.followFrame;
    // The loop left the body at 20 * 0.015 = 0.3 rad.
    body = turnedAboutY(0.3f + 0.05f);
    cam.update(body, body, g_noChannels);
    EXPECT_NEAR(axisAngle(cam.followFrame.z, before.z), 0.02f, 1e-4f);
    EXPECT_NEAR(axisAngle(cam.followFrame.z, body.z), 0.03f, 1e-4f);
    // It catches up within a few ticks.
    for (int i = 0; i < 2; ++i) cam.update(body, body, g_noChannels);
    EXPECT_EQ(cam.followFrame.z, body.z);
}

TEST(CarCamera, SpringTakesTheBodysDisplacement)
{
    CarCamera cam;
    cam.distance = 0.0f;
    Transform body;
    for (int i = 0; i < 3; ++i) cam.update(body, body, g_noChannels);
    // The spring has to be at rest here, or its leftover motion would mix with the one step
    // measured below.
    ASSERT_LT(cam.springPosition.len(), 1e-4f);
    ASSERT_LT(cam.springVelocity.len(), 1e-4f);
    // One metre along z in one tick: the spring velocity takes 6% of
    // (0.04 x the target's distance + the displacement).
    body.pos = vec3(0, 0, 1);
    cam.update(body, body, g_noChannels);
    // This comes to 0.06 * 1.04 = 0.0624.
    EXPECT_NEAR(cam.springVelocity.z, 0.06f * (0.04f * 1.0f + 1.0f), 1e-4f);
    EXPECT_NEAR(cam.smoothedVelocity.z, 0.01f, 1e-5f);
}

TEST(CarCamera, WithoutWheelsTheBodysMotionIsIgnored)
{
    CarCamera cam;
    // The same 1 m step gave a smoothed velocity of 0.01 in the test above; here it must stay
    // exactly zero.
    cam.wheeled = 0;
    Transform body;
    for (int i = 0; i < 3; ++i) cam.update(body, body, g_noChannels);
    body.pos = vec3(0, 0, 1);
    cam.update(body, body, g_noChannels);
    EXPECT_EQ(cam.smoothedVelocity, vec3());
}

TEST(CarCamera, ResetValues)
{
    CarCamera cam;
    // One update first moves settleCount to 1, so the 0 expected below has to come from the reset.
    cam.update(Transform(), Transform(), g_noChannels);
    cam.reset(0.25f);
    EXPECT_EQ(cam.yaw, 0.25f);
    EXPECT_EQ(cam.pitch, 0.2f);
    EXPECT_EQ(cam.count, 5);
    EXPECT_EQ(cam.viewParameter, 0.1f);
    EXPECT_EQ(cam.settleCount, 0);
    EXPECT_EQ(cam.wheeled, 1);
    EXPECT_EQ(cam.springPosition, vec3());
}

namespace {

// Clears on entry and on exit, so a test that an assertion ends early leaves no key down either.
struct KeysCleared {
    KeysCleared() { clear(); }
    ~KeysCleared() { clear(); }
    static void clear()
    {
        std::memset(g_keyDown, 0, sizeof g_keyDown);
        ed_editorMode = 0;
        ed_keyboardCaptured = 0;
    }
};

}  // namespace

TEST(FlyCamera, SpeedFactors)
{
    KeysCleared keys;
    struct Case {
        const char* name;
        int32_t editorMode;
        bool fastKey;
        bool captured;
        float factor;
    };
    // The fast key and the editor multiply: 12 * 16 = 192. A captured keyboard gives 0 although
    // both keys are down.
    const Case cases[] = {
        {"base", 0, false, false, 1.0f},
        {"fast key", 0, true, false, 12.0f},
        {"terrain editor", 1, false, false, 16.0f},
        {"fast key in the terrain editor", 1, true, false, 192.0f},
        {"keyboard captured", 0, true, true, 0.0f},
    };
    const float dt = 1.0f / 150.0f;
    // The velocity keeps 0.025 of itself over a second, whatever the step: 0.025 to the power
    // 1/150 is about 0.976 per update.
    const float damping = std::exp(std::log(0.025f) * dt);
    for (const Case& c : cases) {
        KeysCleared::clear();
        g_keyDown[17] = 1;  // forward
        g_keyDown[29] = c.fastKey ? 1 : 0;
        ed_editorMode = c.editorMode;
        ed_keyboardCaptured = c.captured ? 1 : 0;
        // A new camera for each case starts at rest, so one update shows the acceleration alone:
        // in the base case 24 / 150 = 0.16, or about 0.156 once damped.
        FlyCamera cam(vec3(0, 5, -2));
        cam.update(dt);
        EXPECT_NEAR(cam.velocity.z, dt * 24.0f * c.factor * damping, 1e-4f * c.factor + 1e-7f) << c.name;
        // The position moves with the new velocity before the damping.
        EXPECT_NEAR(cam.published.pos.z, -2.0f + dt * dt * 24.0f * c.factor, 1e-5f) << c.name;
    }
}

TEST(FlyCamera, KeysTurnAndMoveAndTheRollLevelsOut)
{
    KeysCleared keys;
    FlyCamera cam(vec3(0, 5, -2));
    g_keyDown[77] = 1;  // turn about axis 1, +
    for (int i = 0; i < 30; ++i) cam.update(1.0f / 150.0f);
    g_keyDown[77] = 0;
    EXPECT_GT(std::fabs(cam.basis.z.x), 0.05f);  // turned
    // Orthonormal after every update.
    EXPECT_NEAR(cam.basis.x.len(), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(cam.basis.x, cam.basis.z), 0.0f, 1e-5f);
    // The triple product is 1 for a right-handed basis and would be -1 for a mirrored one.
    EXPECT_NEAR(dot(cross(cam.basis.x, cam.basis.y), cam.basis.z), 1.0f, 1e-5f);

    // A rolled camera with no key held comes back towards axis 0 horizontal.
    FlyCamera rolled{vec3()};
    // A roll about z by about 37 degrees: 0.8 and 0.6 keep both axes at unit length and at right
    // angles. The y part of x is the sine of the roll, so it measures how far the camera is from
    // level.
    rolled.basis.x = vec3(0.8f, 0.6f, 0.0f);
    rolled.basis.y = vec3(-0.6f, 0.8f, 0.0f);
    float start = std::fabs(rolled.basis.x.y);
    for (int i = 0; i < 150; ++i) rolled.update(1.0f / 150.0f);
    // After 150 updates, one second, the 0.6 must have dropped below 0.12.
    EXPECT_LT(std::fabs(rolled.basis.x.y), start * 0.2f);
}
