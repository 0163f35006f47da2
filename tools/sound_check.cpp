// Writes what the sound code plays into WAV files, for listening and for
// measuring with an audio tool:
//   sound_check <show folder> <output folder>
// speakers.wav (48 kHz stereo, the device mixer):
//   0-12 s   the three engines (diesel, V8, electric), each swept over 4 s
//            through the drivetrain's pitch range (0.2 to 1.5 of the loop's
//            rate) with the idle/accelerate cross-fade, updated at 180 ticks/s;
//   12-20 s  the skid at volumes 1, 0.5, 0.25 and 0.125 (0, -10, -20, -30 dB),
//            1 s on, 1 s off each;
//   20-22 s  a 1 kHz test tone at 0 dB, then at -10 dB.
// recording.wav (44.1 kHz mono, the recording mix): the engine loops played
// as effects at volumes 1, 0.5 and 0.25 one after another.
#include "platform/audio.h"
#include "tools/showgen/synth.h"
#include "vehicles/soundeffects.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int16_t> g_speakers;

void mixFrames(size_t frames)
{
    const size_t at = g_speakers.size();
    g_speakers.resize(at + frames * kMixChannels);
    mixAudio(g_speakers.data() + at, (int32_t)frames);
}

void mixSeconds(double seconds) { mixFrames((size_t)std::lround(seconds * kMixRate)); }

// One engine as the drivetrain drives it: both loops running, the factor
// rising from 0.2 to 1.5 and the throttle from 0 to 1 over `seconds`.
void sweepEngine(Voice& idle, Voice& accelerate, float idleVolume, float accelVolume, double seconds)
{
    const int32_t idleId = playVoice(idle, 0, 0.1f, 1);
    const int32_t accelId = playVoice(accelerate, 0, 0.1f, 1);
    const int ticks = (int)(seconds * 180.0);
    for (int t = 0; t < ticks; ++t) {
        const float share = (float)t / (float)(ticks - 1);
        const float factor = 0.2f + 1.3f * share;
        const float throttle = share;
        setVoiceFrequency(idle, idleId, factor);
        setVoiceFrequency(accelerate, accelId, factor);
        setVoiceVolume(idle, idleId, (1.0f - throttle) * idleVolume);
        setVoiceVolume(accelerate, accelId, throttle * accelVolume);
        // Ticks fall between frames: each mixes up to where its end falls.
        mixFrames((size_t)((t + 1) * kMixRate / 180) - (size_t)(t * kMixRate / 180));
    }
    stopVoice(idle, idleId);
    stopVoice(accelerate, accelId);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sound_check <show folder> <output folder>\n");
        return 2;
    }
    const std::string out = argv[2];
    if (chdir(argv[1]) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", argv[1]);
        return 1;
    }
    loadSoundEffects();
    for (int i = 0; i < 7; ++i) {
        if (g_soundVoices[i].dataSize == 0) {
            std::fprintf(stderr, "%s did not load\n", g_soundEffects[i].name);
            return 1;
        }
    }

    // The drivetrain's volumes: diesel F 0.35 G 0.4, V8 0.25 / 0.4, electric 0 / 0.3.
    sweepEngine(g_soundVoices[1], g_soundVoices[2], 0.35f, 0.4f, 4.0);
    sweepEngine(g_soundVoices[3], g_soundVoices[4], 0.25f, 0.4f, 4.0);
    sweepEngine(g_soundVoices[5], g_soundVoices[6], 0.0f, 0.3f, 4.0);
    for (float volume : {1.0f, 0.5f, 0.25f, 0.125f}) {
        const int32_t id = playVoice(g_soundVoices[0], 0, volume, 1);
        mixSeconds(1.0);
        stopVoice(g_soundVoices[0], id);
        mixSeconds(1.0);
    }
    Voice tone;
    tone.sampleRate = 44100;
    tone.dataSize = 44100 * 2;
    tone.data = (int16_t*)std::malloc(tone.dataSize);
    for (int i = 0; i < 44100; ++i) tone.data[i] = (int16_t)std::lrint(16384.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0));
    for (float volume : {1.0f, 0.5f}) {
        const int32_t id = playVoice(tone, 0, volume, 1);
        mixSeconds(1.0);
        stopVoice(tone, id);
    }
    releaseVoice(tone);

    // The recording mix of effects at three levels, one after another.
    g_soundEnabled = 1;
    std::vector<int16_t> recording;
    for (float volume : {1.0f, 0.5f, 0.25f}) {
        for (SoundId id = 1; id <= 5; ++id) {
            playSoundEffect(id, volume, 0.0f);
            std::vector<int16_t> second(44100);
            mixRecordingAudio(second.data(), 44100);
            stopAllSounds();
            recording.insert(recording.end(), second.begin(), second.end());
        }
    }
    g_soundEnabled = 0;

    if (!showgen::writeFile(out + "/speakers.wav", showgen::wavBytes(g_speakers, 2, kMixRate)) ||
        !showgen::writeFile(out + "/recording.wav", showgen::wavBytes(recording, 1, 44100)))
        return 1;
    for (Voice& v : g_soundVoices) releaseVoice(v);
    return 0;
}
