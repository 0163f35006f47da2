#include "vehicle_test_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct VoiceCall {
    char kind;  // 'p'lay, 'f'requency, 'v'olume, 's'top
    int32_t voice;
    int32_t id;
    float value;
};

std::vector<VoiceCall> g_calls;
int32_t g_nextId = 100;

int32_t recordPlay(int32_t voice, float frequency, float volume, int32_t loop)
{
    EXPECT_EQ(frequency, 0.0f);
    EXPECT_EQ(loop, 1);
    g_calls.push_back({'p', voice, g_nextId, volume});
    return g_nextId++;
}
void recordFrequency(int32_t voice, int32_t id, float f) { g_calls.push_back({'f', voice, id, f}); }
void recordVolume(int32_t voice, int32_t id, float v) { g_calls.push_back({'v', voice, id, v}); }
void recordStop(int32_t voice, int32_t id) { g_calls.push_back({'s', voice, id, 0.0f}); }

// Plugs recording voices and shows player slot 0 for one test.
struct RecordedVoices {
    RecordedVoices()
    {
        g_calls.clear();
        g_voiceSeam.playVoice = recordPlay;
        g_voiceSeam.setVoiceFrequency = recordFrequency;
        g_voiceSeam.setVoiceVolume = recordVolume;
        g_voiceSeam.stopVoice = recordStop;
        g_currentPlayerSlot = 0;
    }
    ~RecordedVoices() { g_voiceSeam = VoiceSeam(); }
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

std::vector<VoiceCall> callsOf(char kind, int32_t voice)
{
    std::vector<VoiceCall> out;
    for (const VoiceCall& c : g_calls)
        if (c.kind == kind && c.voice == voice) out.push_back(c);
    return out;
}

}  // namespace

TEST(EngineVoices, OnlyTheShownCarPlaysItsEngineAndSkidVoices)
{
    RecordedVoices voices;
    Scene s(0.0f, 1.0f, 1);  // car 1 (petrol) is shown
    tickGame(*s.w, s.game, true, [](Car& c, uint32_t, int32_t) { c.controls[2] = 1.0f; });
    Car& shown = s.game.cars[1];
    // Petrol voices 3 (idle) and 4 (accelerate), started once at volume 0.1.
    ASSERT_EQ(callsOf('p', 3).size(), 1u);
    ASSERT_EQ(callsOf('p', 4).size(), 1u);
    EXPECT_EQ(callsOf('p', 3)[0].value, 0.1f);
    EXPECT_EQ(shown.idleVoiceId, callsOf('p', 3)[0].id);
    EXPECT_EQ(shown.accelVoiceId, callsOf('p', 4)[0].id);
    EXPECT_TRUE(callsOf('p', 1).empty());  // the diesel is not shown
    EXPECT_EQ(s.game.cars[0].idleVoiceId, -1);
    // Four skid voices, one per wheel of the shown car.
    EXPECT_EQ(callsOf('p', 0).size(), 4u);

    // Every tick: frequency n / E for both, volumes (1 - thr) F and thr G.
    float mostThrottle = 0.0f;
    for (int t = 0; t < 60; ++t) {
        g_calls.clear();
        tickGame(*s.w, s.game, true, [](Car& c, uint32_t, int32_t) { c.controls[2] = 1.0f; });
        ASSERT_TRUE(callsOf('p', 3).empty());  // still the same copies
        std::vector<VoiceCall> idleVol = callsOf('v', 3), accelVol = callsOf('v', 4), idleFreq = callsOf('f', 3);
        ASSERT_EQ(idleVol.size(), 1u);
        ASSERT_EQ(accelVol.size(), 1u);
        float thrIdle = 1.0f - idleVol[0].value / 0.25f;
        float thrAccel = accelVol[0].value / 0.4f;
        EXPECT_NEAR(thrIdle, thrAccel, 1e-5f);
        mostThrottle = std::max(mostThrottle, thrAccel);
        float n = idleFreq[0].value * 5500.0f;
        EXPECT_GE(n, 1000.0f);
        EXPECT_EQ(callsOf('f', 4)[0].value, idleFreq[0].value);
    }
    EXPECT_GT(mostThrottle, 0.1f);

    // The view moves to car 0: car 1 stops its voices under their ids, car 0 starts.
    int32_t idleId = shown.idleVoiceId, accelId = shown.accelVoiceId;
    s.game.playerSlots[0].carIndex = 0;
    g_calls.clear();
    tickGame(*s.w, s.game, true);
    std::vector<VoiceCall> stops = callsOf('s', 3);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].id, idleId);
    EXPECT_EQ(callsOf('s', 4)[0].id, accelId);
    EXPECT_EQ(shown.idleVoiceId, -1);
    EXPECT_EQ(callsOf('s', 0).size(), 4u);  // its skid voices too
    EXPECT_EQ(callsOf('p', 1).size(), 1u);  // the diesel's idle voice
    for (const VoiceCall& c : g_calls) EXPECT_NE(c.kind == 's' ? c.id : 0, -1);  // never "every copy"
}

TEST(EngineVoices, NoSoundWithoutAFrameAndNegativeTypeTakesPetrolVoices)
{
    RecordedVoices voices;
    Scene s(-3.0f, 1.0f, 0);
    tickGame(*s.w, s.game, false);
    EXPECT_TRUE(g_calls.empty());
    tickGame(*s.w, s.game, true);
    EXPECT_EQ(callsOf('p', 3).size(), 1u);
    EXPECT_EQ(callsOf('p', 4).size(), 1u);
    for (const VoiceCall& c : g_calls) EXPECT_GE(c.voice, 0);
}

TEST(EngineVoices, ElectricEngineAtRestIsSilent)
{
    RecordedVoices voices;
    Scene s(2.0f, 1.0f, 0);
    s.game.cars[0].settings.maxSpeed = 80.0f;
    tickGame(*s.w, s.game, true);
    EXPECT_TRUE(callsOf('p', 5).empty());  // n = 0 at rest
    // Driving, the electric voices 5 and 6 start, pitched by wheel speed / max speed / 0.5.
    for (int t = 0; t < 200; ++t)
        tickGame(*s.w, s.game, true, [](Car& c, uint32_t i, int32_t) { c.controls[2] = i == 0 ? 1.0f : 0.0f; });
    EXPECT_EQ(callsOf('p', 5).size(), 1u);
    EXPECT_EQ(callsOf('p', 6).size(), 1u);
    float factor = callsOf('f', 5).back().value;
    EXPECT_GT(factor, 0.0f);
    EXPECT_LT(factor, 2.0f);
    // The idle voice of an electric engine is silent (F = 0).
    EXPECT_EQ(callsOf('v', 5).back().value, 0.0f);
}
