// Cost of sound against the time it plays: the speakers' mix of 10 ms with 32
// copies at odd rates, and the recording mix of one 60 fps video frame (735
// samples at 44.1 kHz) with 64 effects. The counter "real_time_share" is the
// time spent over the time of sound made (0.01 = 1 % of one core).
#include "platform/audio.h"
#include "vehicles/soundeffects.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Looping noise-like content: a sound the interpolation cannot shortcut.
void fillVoice(Voice& voice, uint32_t rate, uint32_t frames, bool stereo, uint32_t seed)
{
    releaseVoice(voice);
    const uint32_t count = frames * (stereo ? 2 : 1);
    voice.data = (int16_t*)std::malloc(count * 2);
    for (uint32_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        voice.data[i] = (int16_t)(seed >> 16);
    }
    voice.dataSize = count * 2;
    voice.sampleRate = rate;
    voice.stereo = stereo;
}

void BM_MixVoices32Copies(benchmark::State& state)
{
    // Four sounds (one stereo) at their own rates, eight copies of each at
    // ratios that keep every copy off the device rate.
    static const uint32_t kRates[4] = {44100, 22050, 32000, 11025};
    static const float kRatios[8] = {0.31f, 0.58f, 0.77f, 0.93f, 1.07f, 1.29f, 1.37f, 1.61f};
    Voice voices[4];
    for (int v = 0; v < 4; ++v) {
        fillVoice(voices[v], kRates[v], kRates[v] / 2, v == 2, 17u + (uint32_t)v);
        for (int c = 0; c < 8; ++c) {
            const int32_t id = playVoice(voices[v], 0, 0.05f, 1);
            setVoiceFrequency(voices[v], id, kRatios[c]);
        }
    }
    constexpr int32_t kFrames = kMixRate / 100;  // 10 ms
    std::vector<int16_t> out((size_t)kFrames * kMixChannels);
    for (auto _ : state) {
        mixAudio(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
        // A volume change on every copy each pass, as the engines do per tick.
        setVoiceVolume(voices[0], -1, (state.iterations() & 1) ? 0.04f : 0.05f);
    }
    state.counters["real_time_share"] =
        benchmark::Counter((double)state.iterations() * 0.01, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (Voice& v : voices) releaseVoice(v);
}
BENCHMARK(BM_MixVoices32Copies);

void BM_RecordingMixFrame64Events(benchmark::State& state)
{
    // Eight sounds at 22,050 and 44,100 Hz (two stereo), eight events each.
    Voice voices[8];
    SoftwareMixer mixer;
    for (int v = 0; v < 8; ++v) {
        fillVoice(voices[v], v & 1 ? 22050 : 44100, 44100, v == 3 || v == 6, 99u + (uint32_t)v);
        for (int e = 0; e < 8; ++e) mixer.addEvent(voices[v], 0.1f + 0.01f * (float)e, 1.0f, 0);
    }
    constexpr int32_t kSamples = 735;  // one frame at 60 fps
    std::vector<int16_t> out(kSamples);
    for (auto _ : state) {
        // Every pass mixes the same frame from the sounds' starts.
        for (MixEvent& e : mixer.events) e.position = e.fraction = 0;
        mixer.mix(out.data(), kSamples);
        benchmark::DoNotOptimize(out.data());
    }
    if (mixer.events.size() != 64) state.SkipWithError("events ended early");
    state.counters["real_time_share"] = benchmark::Counter((double)state.iterations() * kSamples / 44100.0,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (Voice& v : voices) releaseVoice(v);
}
BENCHMARK(BM_RecordingMixFrame64Events);

}  // namespace
