// Helpers shared by the sound tests of several folders.
#pragma once

#include "core/log.h"
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Opens the device on the dummy driver and holds its callback off, so that the
// output advances only where a test mixes it.
inline void openPausedAudio()
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_TRUE(openAudioDevice()) << SDL_GetError();
    pauseAudioDevice(true);
}

// Gives `voice` a sound of its own: `length` mono samples of a ramp at `rate` Hz.
inline void fillVoice(Voice& voice, uint32_t rate, uint32_t length = 256)
{
    releaseVoice(voice);
    voice.data = (int16_t*)std::malloc(length * 2);
    for (uint32_t i = 0; i < length; ++i) voice.data[i] = (int16_t)(i * 64);
    voice.dataSize = length * 2;
    voice.sampleRate = rate;
}

// Runs `step` with `folder` as the current directory and returns what it logged.
inline std::string runLoggedIn(const char* folder, void (*step)())
{
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(folder), 0);
    g_logFile = std::tmpfile();
    step();
    EXPECT_EQ(chdir(cwd), 0);
    std::free(cwd);
    std::string text;
    std::rewind(g_logFile);
    char line[256];
    while (std::fgets(line, sizeof line, g_logFile)) text += line;
    std::fclose(g_logFile);
    g_logFile = nullptr;
    return text;
}
