// Feeds arbitrary bytes to the WAV reader as a sound file's contents, then
// plays what it accepted through both mixers: nothing may crash, read past
// the samples or allocate more than the input holds.
#include "vehicles/soundeffects.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Voice voice;
    const WavStatus status = readWavBytes(data, size, voice);
    if (status != kWavLoaded) {
        if (voice.data || voice.dataSize) abort();  // a refusal leaves the voice empty
        return 0;
    }
    const uint32_t frameBytes = voice.stereo ? 4 : 2;
    if (voice.dataSize > size - kWavHeaderBytes || voice.dataSize % frameBytes != 0) abort();
    if (voice.dataSize > 0 && std::memcmp(voice.data, data + kWavHeaderBytes, voice.dataSize) != 0) abort();
    if (voice.sampleRate < kMinVoiceFrequency || voice.sampleRate > kMaxVoiceFrequency) abort();

    // The recording mix, at the voice's rate and at an odd pitch.
    SoftwareMixer mixer;
    mixer.addEvent(voice, 1.0f, 1.0f, 0);
    mixer.addEvent(voice, 0.7f, 1.37f, 0);
    if (voice.dataSize == 0 && mixer.events.size() != 0) abort();  // nothing to read, no event
    int16_t out[256];
    for (int i = 0; i < 4 && mixer.events.size() > 0; ++i) mixer.mix(out, 256);

    // The speakers' mix, looping and not.
    playVoice(voice, 0, 1.0f, 1);
    playVoice(voice, 0, 0.5f, 0);
    int16_t frames[2 * 256];
    mixAudio(frames, 256);
    // Stopped, the copies fade out; a released voice leaves nothing behind.
    stopVoice(voice, -1);
    mixAudio(frames, 64);
    releaseVoice(voice);
    mixAudio(frames, 256);
    return 0;
}
