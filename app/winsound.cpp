#include "app/winsound.h"

#include "core/log.h"
#include "physics/abreak.h"
#include "physics/acollision.h"
#include "platform/audio.h"
#include "render/combodx.h"
#include "vehicles/soundeffects.h"

#include <cmath>
#include <vector>

int32_t g_soundOn = 1;

void initSound()
{
    g_playSoundEffect = playSoundEffect;
    g_playSoundEffectAt = playSoundEffectAt;
    if (!g_soundOn) return;
    if (!openAudioDevice()) {
        g_soundOn = 0;
        logInt("Failed to create Directsound device", 0);
        return;
    }
    loadSoundEffects();
}

namespace {

// What is left over of the device's rate when a block of recorded samples
// becomes device frames: 735 samples at 44.1 kHz are exactly 800 frames at
// 48 kHz, and other counts carry the remainder into the next block.
int64_t g_recordingFrameCarry = 0;

}  // namespace

void mixRecordingSound(int16_t* buffer, int32_t count)
{
    if (count <= 0) return;
    mixRecordingAudio(buffer, count);
    const int64_t scaled = (int64_t)count * kMixRate + g_recordingFrameCarry;
    const int32_t frames = (int32_t)(scaled / kRecordingSampleRate);
    g_recordingFrameCarry = scaled % kRecordingSampleRate;
    if (frames <= 0) return;
    std::vector<int16_t> music((size_t)frames * kMixChannels);
    mixSoundtrack(music.data(), frames);
    // Both channels to one, and the device's rate to the recording's by
    // linear interpolation across the block.
    auto mono = [&](int32_t f) {
        const size_t i = (size_t)(f < frames ? f : frames - 1) * kMixChannels;
        return 0.5 * ((double)music[i] + (double)music[i + 1]);
    };
    for (int32_t k = 0; k < count; ++k) {
        const double at = (double)k * (double)frames / (double)count;
        const int32_t f = (int32_t)at;
        const double t = at - (double)f;
        const double v = mono(f) * (1.0 - t) + mono(f + 1) * t;
        const int32_t sum = (int32_t)buffer[k] + (int32_t)std::lround(v);
        buffer[k] = (int16_t)(sum > 32767 ? 32767 : sum < -32767 ? -32767 : sum);
    }
}

void restartRecordingSound()
{
    g_recordingFrameCarry = 0;
    restartRecordingMix();
}

void recordingSoundRuns(bool runs) { clockSoundtrackByCaller(runs); }

void installRecordingSound()
{
    g_recordingAudioMix = mixRecordingSound;
    g_recordingMixRestart = restartRecordingSound;
    g_recordingRuns = recordingSoundRuns;
}
