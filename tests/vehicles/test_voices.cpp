// The drivetrain's engine and skid voices as the mixer holds them: which copies
// play, at what frequency and level, and that they stop once the car is not shown.
#include "vehicle_test_util.h"

#include "sound_test_util.h"
#include "vehicles/soundeffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Every sound at a rate of its own, so that a copy's frequency tells its
// factor on that rate: skid, diesel idle and accelerate, petrol, electric.
constexpr uint32_t kRates[7] = {30000, 37000, 18500, 44000, 22000, 40000, 20000};

class EngineVoices : public ::testing::Test {
protected:
    void SetUp() override
    {
        openPausedAudio();
        g_pitchFactor = 1.0f;
        for (int32_t id = 0; id < 7; ++id) fillVoice(g_soundVoices[id], kRates[id]);
        g_currentPlayerSlot = 0;
    }
    void TearDown() override
    {
        pauseAudioDevice(false);
        for (Voice& v : g_soundVoices) releaseVoice(v);
    }
};

// Two cars side by side; slot 0 shows car `shown`.
struct Scene {
    std::unique_ptr<APHYSSCENE> w = newWorld();
    GamePlay game;

    Scene(float type0, float type1, int32_t shown)
    {
        addGround(*w, 50.0f);
        CarSpec a{vec3(-5, 0, 0)};
        a.engineType = type0;
        CarSpec b{vec3(5, 0, 0)};
        b.engineType = type1;
        addCar(*w, game, a).settings.idleMode = 0;
        addCar(*w, game, b).settings.idleMode = 0;
        game.playerSlots[0].carIndex = shown;
        setupCars(*w, game);
    }
};

void throttleCar1(Car& c, uint32_t i, int32_t) { c.controls[2] = i == 1 ? 1.0f : 0.0f; }

int32_t playingCount(SoundId id)
{
    int32_t n = 0;
    for (int32_t k = 0; k < g_soundVoices[id].copyCount; ++k) n += voiceCopyPlaying(g_soundVoices[id], k);
    return n;
}

// The copy of sound `id` playing under `playId`; -1 when none plays under it.
int32_t playingCopy(SoundId id, int32_t playId)
{
    const Voice& v = g_soundVoices[id];
    for (int32_t k = 0; k < v.copyCount; ++k)
        if (playId != -1 && v.copies[k].playId == (uint32_t)playId && voiceCopyPlaying(v, k)) return k;
    return -1;
}

float factorOf(SoundId id, int32_t copy) { return (float)voiceCopyFrequency(g_soundVoices[id], copy) / (float)kRates[id]; }

// Linear level of a copy (its attenuation is 1000 x log2 of it).
float levelOf(SoundId id, int32_t copy)
{
    const int32_t a = voiceCopyAttenuation(g_soundVoices[id], copy);
    return a <= -9999 ? 0.0f : std::exp2((float)a / 1000.0f);
}

}  // namespace

TEST_F(EngineVoices, OnlyTheShownCarPlaysItsEngineAndSkidVoices)
{
    Scene s(0.0f, 1.0f, 1);  // car 1 (petrol) is shown and driven
    Car& shown = s.game.cars[1];
    tickGame(*s.w, s.game, true, throttleCar1);
    // Petrol sounds 3 (idle) and 4 (accelerate), one copy each, and the skid
    // sound once per wheel; nothing of the diesel.
    const int32_t idleCopy = playingCopy(3, shown.idleVoiceId), accelCopy = playingCopy(4, shown.accelVoiceId);
    ASSERT_GE(idleCopy, 0);
    ASSERT_GE(accelCopy, 0);
    EXPECT_EQ(playingCount(3), 1);
    EXPECT_EQ(playingCount(4), 1);
    EXPECT_EQ(playingCount(1) + playingCount(2) + playingCount(5) + playingCount(6), 0);
    EXPECT_EQ(s.game.cars[0].idleVoiceId, -1);
    EXPECT_EQ(s.game.cars[0].accelVoiceId, -1);
    EXPECT_EQ(playingCount(0), 4);
    std::vector<int32_t> skidIds;
    for (APHYSOBJ* wheel : shown.wheels) {
        EXPECT_GE(playingCopy(0, wheel->wheelLink->skidVoiceId), 0);
        skidIds.push_back(wheel->wheelLink->skidVoiceId);
    }

    // Every frame: both at n / E of their own rate, n at least the idle floor
    // throttle x 600 + 1000; levels (1 - thr) F and thr G.
    float mostThrottle = 0.0f, mostFactor = 0.0f;
    for (int t = 0; t < 60; ++t) {
        SCOPED_TRACE(t);
        tickGame(*s.w, s.game, true, throttleCar1);
        ASSERT_EQ(playingCopy(3, shown.idleVoiceId), idleCopy);  // the same plays throughout
        ASSERT_EQ(playingCopy(4, shown.accelVoiceId), accelCopy);
        EXPECT_EQ(playingCount(3), 1);
        const float factor = factorOf(3, idleCopy);
        EXPECT_NEAR(factorOf(4, accelCopy), factor, 2.0f / (float)kRates[4]);
        EXPECT_GE(factor * 5500.0f, shown.throttle * 600.0f + 1000.0f - 1.0f);
        const float thrIdle = 1.0f - levelOf(3, idleCopy) / 0.25f, thrAccel = levelOf(4, accelCopy) / 0.4f;
        EXPECT_NEAR(thrIdle, thrAccel, 0.01f);
        mostThrottle = std::max(mostThrottle, thrAccel);
        mostFactor = std::max(mostFactor, factor);
    }
    EXPECT_GT(mostThrottle, 0.1f);
    EXPECT_GT(mostFactor * 5500.0f, 1700.0f);  // the engine revved up

    // The view moves to car 0: car 0 (stepped first) starts its sounds, then
    // car 1 stops its own plays only, not every copy of the shared skid sound.
    const int32_t idleId = shown.idleVoiceId, accelId = shown.accelVoiceId;
    s.game.playerSlots[0].carIndex = 0;
    tickGame(*s.w, s.game, true);
    EXPECT_EQ(playingCopy(3, idleId), -1);
    EXPECT_EQ(playingCopy(4, accelId), -1);
    EXPECT_EQ(playingCount(3) + playingCount(4), 0);
    EXPECT_EQ(shown.idleVoiceId, -1);
    EXPECT_EQ(shown.accelVoiceId, -1);
    for (size_t i = 0; i < skidIds.size(); ++i) {
        EXPECT_EQ(playingCopy(0, skidIds[i]), -1);
        EXPECT_EQ(shown.wheels[(uint32_t)i]->wheelLink->skidVoiceId, -1);
    }
    const Car& diesel = s.game.cars[0];
    ASSERT_GE(playingCopy(1, diesel.idleVoiceId), 0);
    ASSERT_GE(playingCopy(2, diesel.accelVoiceId), 0);
    // At rest without throttle: n = 1000 on the diesel's base 3700, idle at F.
    EXPECT_NEAR((float)voiceCopyFrequency(g_soundVoices[1], playingCopy(1, diesel.idleVoiceId)), 10000.0f, 1.0f);
    EXPECT_NEAR((float)voiceCopyFrequency(g_soundVoices[2], playingCopy(2, diesel.accelVoiceId)), 5000.0f, 1.0f);
    EXPECT_NEAR(levelOf(1, playingCopy(1, diesel.idleVoiceId)), 0.35f, 0.001f);
    EXPECT_EQ(levelOf(2, playingCopy(2, diesel.accelVoiceId)), 0.0f);
    EXPECT_EQ(playingCount(0), 4);
    for (APHYSOBJ* wheel : diesel.wheels) EXPECT_GE(playingCopy(0, wheel->wheelLink->skidVoiceId), 0);

    // No slot shows a car: everything stops.
    s.game.playerSlots[0].carIndex = -1;
    tickGame(*s.w, s.game, true);
    for (SoundId id = 0; id < 7; ++id) EXPECT_EQ(playingCount(id), 0) << id;
}

TEST_F(EngineVoices, NoSoundWithoutAFrameAndNegativeTypeTakesPetrolVoices)
{
    Scene s(-3.0f, 1.0f, 0);
    tickGame(*s.w, s.game, false);
    for (SoundId id = 0; id < 7; ++id) EXPECT_EQ(g_soundVoices[id].copyCount, 0) << id;
    tickGame(*s.w, s.game, true);
    EXPECT_GE(playingCopy(3, s.game.cars[0].idleVoiceId), 0);
    EXPECT_GE(playingCopy(4, s.game.cars[0].accelVoiceId), 0);
    EXPECT_EQ(playingCount(1) + playingCount(2) + playingCount(5) + playingCount(6), 0);
}

TEST_F(EngineVoices, ElectricPitchFollowsSpeedOverMaxSpeed)
{
    Scene s(2.0f, 1.0f, 0);
    Car& car = s.game.cars[0];
    car.settings.maxSpeed = 80.0f;
    tickGame(*s.w, s.game, true);
    EXPECT_EQ(playingCount(5) + playingCount(6), 0);  // n = 0 at rest
    EXPECT_EQ(car.idleVoiceId, -1);
    auto driveCar0 = [](Car& c, uint32_t i, int32_t) { c.controls[2] = i == 0 ? 1.0f : 0.0f; };
    for (int t = 0; t < 200; ++t) tickGame(*s.w, s.game, true, driveCar0);
    // The speed the drivetrain reads: the driven (rear) wheels' mean rim speed.
    float rim = 0.0f;
    for (uint32_t i = 2; i < 4; ++i)
        rim += 0.5f * 0.35f * dot(car.wheels[i]->angularVelocity, car.wheels[i]->trans.x);
    const float expected = std::fabs(kmh(rim)) / 80.0f / 0.5f;
    tickGame(*s.w, s.game, true, driveCar0);
    const int32_t idleCopy = playingCopy(5, car.idleVoiceId), accelCopy = playingCopy(6, car.accelVoiceId);
    ASSERT_GE(idleCopy, 0);
    ASSERT_GE(accelCopy, 0);
    EXPECT_EQ(playingCount(5), 1);
    EXPECT_EQ(playingCount(3), 0);  // nor the petrol's sounds
    // Factor (speed / max speed) / 0.5.
    ASSERT_GT(expected, 0.2f);
    EXPECT_NEAR(factorOf(5, idleCopy), expected, 2.0f / (float)kRates[5]);
    EXPECT_NEAR(factorOf(6, accelCopy), factorOf(5, idleCopy), 2.0f / (float)kRates[6]);
    // The electric engine has no idle sound (F = 0); it sounds thr x 0.3.
    EXPECT_EQ(levelOf(5, idleCopy), 0.0f);
    EXPECT_GT(levelOf(6, accelCopy), 0.0f);
    EXPECT_LE(levelOf(6, accelCopy), 0.3f * 1.001f);
}

TEST_F(EngineVoices, SkidLevelAndPitchFollowEachWheelAndStopWhenItIsRemoved)
{
    Scene s(1.0f, 1.0f, 0);
    Car& car = s.game.cars[0];
    tickGame(*s.w, s.game, true);
    // The drivetrain hears what the last world step measured: set per wheel
    // (skid amount, skid speed) before the tick.
    struct Case {
        float skid, speed;
    };
    const Case cases[4] = {{0.0f, 0.0f}, {0.002f, 0.36f}, {0.01f, 1.8f}, {0.05f, 9.0f}};
    for (uint32_t i = 0; i < 4; ++i) {
        car.wheels[i]->wheelLink->skidAmount = cases[i].skid;
        car.wheels[i]->wheelLink->skidSpeed = cases[i].speed;
    }
    tickGame(*s.w, s.game, true);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int32_t copy = playingCopy(0, car.wheels[i]->wheelLink->skidVoiceId);
        ASSERT_GE(copy, 0);
        EXPECT_NEAR((float)voiceCopyFrequency(g_soundVoices[0], copy), (float)kRates[0] * (1.0f + 0.25f * cases[i].speed), 1.0f);
        // (1 - exp(-max(72 skid - 0.2, 0))) x 0.35: silent up to a skid of 0.2 / 72.
        const float expected = (1.0f - std::exp(-std::max(cases[i].skid * 72.0f - 0.2f, 0.0f))) * 0.35f;
        EXPECT_NEAR(levelOf(0, copy), expected, 0.0015f);
    }
    EXPECT_EQ(levelOf(0, playingCopy(0, car.wheels[1]->wheelLink->skidVoiceId)), 0.0f);
    EXPECT_GT(levelOf(0, playingCopy(0, car.wheels[3]->wheelLink->skidVoiceId)), 0.3f);

    // A wheel torn off stops its own skid play; the others go on.
    AWHEELSUSPENSION& lost = *car.wheels[1]->wheelLink;
    const int32_t lostId = lost.skidVoiceId;
    lost.removed |= 1u;
    tickGame(*s.w, s.game, true);
    EXPECT_EQ(playingCopy(0, lostId), -1);
    EXPECT_EQ(lost.skidVoiceId, -1);
    EXPECT_EQ(playingCount(0), 3);
}

// Full throttle from rest spins the driven rear wheels well past the ground
// speed. On tyres (wheels with a tyre value) the physics measures that slide
// and the rear skid voices sound while the rolling front ones stay silent;
// wheels without a tyre value make plain contacts that measure no skid.
TEST_F(EngineVoices, SpinningRearTyresAreHeardSkiddingAndRollingFrontOnesAreNot)
{
    for (float tyreValue : {0.05f, 0.0f}) {
        SCOPED_TRACE(tyreValue);
        std::unique_ptr<APHYSSCENE> w = newWorld();
        GamePlay game;
        addGround(*w, 50.0f);
        CarSpec spec;
        spec.tyreValue = tyreValue;
        Car& car = addCar(*w, game, spec);
        car.settings.idleMode = 0;
        game.playerSlots[0].carIndex = 0;
        setupCars(*w, game);

        float spinOverSpeed = 0.0f, rearSkid = 0.0f, frontSkid = 0.0f, rearLevel = 0.0f, frontLevel = 0.0f;
        for (int t = 0; t < 120; ++t) {
            tickGame(*w, game, true, [](Car& c, uint32_t, int32_t) { c.controls[2] = 1.0f; });
            const float speed = car.heavyBody->velocity.len();
            for (uint32_t i = 0; i < 4; ++i) {
                const APHYSOBJ& wheel = *car.wheels[i];
                const AWHEELSUSPENSION& s = *wheel.wheelLink;
                const float level = levelOf(0, playingCopy(0, s.skidVoiceId));
                if (s.actuationAmount != 0.0f) {
                    const float rim = std::fabs(dot(wheel.angularVelocity, wheel.trans.x)) * 0.35f;
                    if (t >= 60) spinOverSpeed = std::max(spinOverSpeed, rim / speed);
                    rearSkid = std::max(rearSkid, s.skidAmount);
                    rearLevel = std::max(rearLevel, level);
                } else {
                    frontSkid = std::max(frontSkid, s.skidAmount);
                    frontLevel = std::max(frontLevel, level);
                }
            }
        }
        EXPECT_GT(spinOverSpeed, 2.0f);
        // The front tyres roll: at most a trace of slide, below what is heard.
        EXPECT_LT(frontSkid, 0.2f / 72.0f);
        EXPECT_EQ(frontLevel, 0.0f);
        if (tyreValue != 0.0f) {
            // Sliding by more than the car's own speed, and loudly.
            EXPECT_GT(rearSkid, 0.05f);
            EXPECT_GT(rearLevel, 0.3f);
        } else {
            EXPECT_EQ(rearSkid, 0.0f);
            EXPECT_EQ(rearLevel, 0.0f);
        }
    }
}

TEST_F(EngineVoices, ASoundThatCannotStartIsTriedAgainAndHoldsNothingBack)
{
    Scene s(1.0f, 1.0f, 0);
    Car& car = s.game.cars[0];
    // Every copy of the idle sound busy elsewhere: the accelerate sound plays
    // alone, started once, and the idle sound waits with id -1.
    int32_t others[kVoiceCopyCount];
    for (int32_t& id : others) id = playVoice(g_soundVoices[3], 0, 1.0f, 1);
    for (int t = 0; t < 5; ++t) tickGame(*s.w, s.game, true);
    EXPECT_EQ(car.idleVoiceId, -1);
    EXPECT_GE(playingCopy(4, car.accelVoiceId), 0);
    EXPECT_EQ(g_soundVoices[4].copyCount, 1);
    for (int32_t id : others) EXPECT_NEAR(factorOf(3, playingCopy(3, id)), 1.0f, 1e-4f);  // untouched
    // A copy comes free: the next frame takes it.
    stopVoice(g_soundVoices[3], others[5]);
    tickGame(*s.w, s.game, true);
    EXPECT_EQ(playingCopy(3, car.idleVoiceId), 5);
    EXPECT_EQ(playingCount(3), kVoiceCopyCount);

    // An idle sound that did not load: the accelerate sound still plays, once.
    s.game.playerSlots[0].carIndex = -1;
    tickGame(*s.w, s.game, true);
    releaseVoice(g_soundVoices[3]);
    s.game.playerSlots[0].carIndex = 0;
    for (int t = 0; t < 5; ++t) tickGame(*s.w, s.game, true);
    EXPECT_EQ(car.idleVoiceId, -1);
    EXPECT_GE(playingCopy(4, car.accelVoiceId), 0);
    EXPECT_EQ(playingCount(4), 1);
}
