// Sound start-up: with a device the effects are loaded and the physics' sound
// hooks reach the players; without one the run is silent and says so.
#include "app/winsound.h"

#include "physics/abreak.h"
#include "physics/acollision.h"
#include "platform/audio.h"
#include "sound_test_util.h"
#include "vehicles/soundeffects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void emptyAllVoices()
{
    for (Voice& v : g_soundVoices) releaseVoice(v);
    g_mixEvents.clear();
}

}  // namespace

TEST(WinSound, StartsTheDeviceLoadsTheEffectsAndPlugsThePhysics)
{
    closeAudioDevice();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_soundOn = 1;
    g_playSoundEffect = nullptr;
    g_playSoundEffectAt = nullptr;
    // The build's show folder holds the six files; entry 7 names none.
    EXPECT_EQ(runLoggedIn(SHOW_DIR, initSound), " = 0\n");
    EXPECT_EQ(g_soundOn, 1);
    EXPECT_TRUE(audioDeviceOpen());
    for (int i = 0; i < 7; ++i) EXPECT_GT(g_soundVoices[i].dataSize, 0u) << i;

    // The collision and breaking sounds reach the players, which sound only
    // while effects are switched on (as shipped they are off).
    ASSERT_EQ(g_playSoundEffect, &playSoundEffect);
    ASSERT_NE(g_playSoundEffectAt, nullptr);
    EXPECT_EQ(g_soundEnabled, 0);
    g_playSoundEffect(1, 1.0f, 0.0f);
    EXPECT_EQ(g_soundVoices[1].copyCount, 0);
    g_soundEnabled = 1;
    g_playSoundEffect(1, 1.0f, 0.0f);
    g_playSoundEffectAt(2, vec3(0.0f, 0.0f, 0.0f), 1.0f, 0.95f);
    EXPECT_TRUE(voiceCopyPlaying(g_soundVoices[1], 0));
    EXPECT_TRUE(voiceCopyPlaying(g_soundVoices[2], 0));
    EXPECT_EQ(g_mixEvents.size(), 2u);
    g_soundEnabled = 0;
    stopAllSounds();
    emptyAllVoices();
}

TEST(WinSound, WithoutADeviceTheRunIsSilent)
{
    closeAudioDevice();
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    g_soundOn = 1;
    EXPECT_EQ(runLoggedIn(SHOW_DIR, initSound), "Failed to create Directsound device = 0\n");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(g_soundOn, 0);
    EXPECT_FALSE(audioDeviceOpen());
    for (const Voice& v : g_soundVoices) EXPECT_EQ(v.dataSize, 0u);
    g_soundEnabled = 1;
    playSoundEffect(1, 1.0f, 0.0f);
    EXPECT_EQ(playVoice(g_soundVoices[1], 0, 1.0f, 0), -1);
    EXPECT_EQ(g_mixEvents.size(), 0u);
    g_soundEnabled = 0;

    // Sound switched off from the start: nothing is opened or logged.
    EXPECT_EQ(runLoggedIn(SHOW_DIR, initSound), "");
    EXPECT_FALSE(audioDeviceOpen());
    g_soundOn = 1;
}
