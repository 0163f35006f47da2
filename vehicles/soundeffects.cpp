/*
 * Loads WAV files into voices and starts each sound twice: on the audio device through playVoice,
 * and as an event in a software mix that a recording reads. An event points at its voice and reads
 * the samples there without copying them, so the voice must keep its data while the event is
 * listed. Starting a sound adds an event, and each mix call moves the events on and drops those
 * that have ended. The mixer's own methods take no lock, so the functions that call them hold
 * kSoundLock.
 */
#include "vehicles/soundeffects.h"

#include "core/log.h"
#include "core/locks.h"
#include "core/maths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The row number is both the SoundId and the index of the voice the file is loaded into, so
// reordering rows changes what callers play.
SoundEffect g_soundEffects[kSoundEffectCount] = {
    {"skid.wav", 1.0f},
    {"engine_idle.wav", 1.0f},
    {"engine_accelerate.wav", 1.0f},
    {"engine4_idle.wav", 1.0f},
    {"engine4_accelerate.wav", 1.0f},
    {"engine5_electric.wav", 1.0f},
    {"engine5_electric.wav", 1.0f},
    {"", 0.0f},
};

Voice g_soundVoices[kSoundVoiceCount];
Voice g_musicVoices[kMusicVoiceCount];

SoftwareMixer g_softwareMixer;
arcvector<MixEvent>& g_mixEvents = g_softwareMixer.events;

int32_t g_soundEnabled = 0;
int32_t g_musicEnabled = 0;
int32_t g_musicTrack = -1;
float g_musicVolume = 0.0f;

namespace {

// The sound-effect players may run on physics and figure threads.
constexpr int kSoundLock = 7;

bool g_musicPrepared = false;

uint16_t readU16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t readU32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Removes event `index` by moving the last event into its place.
void removeEvent(arcvector<MixEvent>& events, uint32_t index)
{
    // This does not keep the list in start order, so age has to be read from the serial.
    events[index] = events[events.size() - 1];
    events.resize(events.size() - 1);
}

void removeEventsOf(arcvector<MixEvent>& events, const Voice* voice)
{
    for (uint32_t i = 0; i < events.size();) {
        if (events[i].voice == voice)
            removeEvent(events, i);  // the moved event is examined next
        else
            ++i;
    }
}

Voice* musicVoice(int32_t track) { return track >= 0 && track < kMusicVoiceCount ? &g_musicVoices[track] : nullptr; }

}  // namespace

// Fields are read at fixed offsets. The voice must come in empty, because its data pointer is
// overwritten without being freed; a rejected header leaves it untouched.
WavStatus readWavBytes(const uint8_t* bytes, size_t size, Voice& voice)
{
    if (size < kWavHeaderBytes) return kWavShortHeader;
    const uint16_t channels = readU16(bytes + 22);
    if (channels < 1 || channels > 2) return kWavBadChannels;
    if (readU16(bytes + 34) != 16) return kWavBadSampleWidth;
    const uint32_t rate = readU32(bytes + 24);
    if (rate < kMinVoiceFrequency || rate > kMaxVoiceFrequency) return kWavBadSampleRate;
    // The header's data size is only an upper bound: the samples are what
    // follows the header, in whole frames.
    size_t take = readU32(bytes + 40);
    // The size check above keeps this subtraction from wrapping.
    if (take > size - kWavHeaderBytes) take = size - kWavHeaderBytes;
    if (take > kMaxWavDataBytes) take = kMaxWavDataBytes;
    const size_t frameBytes = 2 * (size_t)channels;
    // With stereo, 10 remaining bytes become 8, as a frame takes 4.
    take -= take % frameBytes;
    voice.stereo = channels == 2;
    voice.sampleRate = rate;
    voice.dataSize = 0;
    voice.data = nullptr;
    if (take > 0) {
        voice.data = (int16_t*)std::malloc(take);
        if (!voice.data) return kWavLoaded;  // no memory: the voice stays silent
        for (size_t i = 0; i < take / 2; ++i) voice.data[i] = (int16_t)readU16(bytes + kWavHeaderBytes + 2 * i);
        voice.dataSize = (uint32_t)take;
    }
    return kWavLoaded;
}

WavStatus loadWavFile(const char* path, Voice& voice)
{
    releaseVoice(voice);
    FILE* f = std::fopen(path, "rb");
    if (!f) return kWavCannotOpen;
    // Read no more than the loader would keep, however long the file is.
    std::vector<uint8_t> bytes;
    const size_t limit = kWavHeaderBytes + kMaxWavDataBytes;
    uint8_t chunk[65536];
    size_t n;
    while (bytes.size() < limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // The loop condition keeps this difference above zero, so the last chunk is cut to land
        // exactly on the limit.
        if (n > limit - bytes.size()) n = limit - bytes.size();
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
    const WavStatus status = readWavBytes(bytes.data(), bytes.size(), voice);
    if (status != kWavLoaded) releaseVoice(voice);
    return status;
}

void loadSoundEffects()
{
    for (int32_t i = 0; i < kSoundEffectCount; ++i) {
        const WavStatus status = loadWavFile(g_soundEffects[i].name, g_soundVoices[i]);
        // A file that fails is logged and the remaining ones are still loaded.
        if (status != kWavLoaded) logInt(g_soundEffects[i].name, status);
    }
}

void SoftwareMixer::addEvent(Voice& voice, float volume, float pitch, uint8_t loop)
{
    // The mix reads a whole frame at every step.
    if (voice.dataSize / 2 < (voice.stereo ? 2u : 1u) || !voice.data) return;
    if (!loop) {
        uint32_t effects = 0, oldest = 0;
        for (uint32_t i = 0; i < events.size(); ++i) {
            if (events[i].loop) continue;
            // The unsigned difference orders serials even after the counter wraps: 2 - 5 gives
            // 0xFFFFFFFD, so 2 is older, while 1 - 0xFFFFFFFE gives 3, so 1 is newer.
            if (effects == 0 || events[i].serial - events[oldest].serial > 0x80000000u) oldest = i;
            ++effects;
        }
        if (effects >= kMaxEffectEvents) removeEvent(events, oldest);
    }
    MixEvent* e = events.pushDefault();
    e->volume = truncToInt32((double)(volume * 65536.0f));
    e->voice = &voice;
    float s = (float)voice.sampleRate * pitch / (float)outputRate;
    // Written as a negation so that NaN becomes 0 too, not just negative steps.
    if (!(s >= 0.0f)) s = 0.0f;
    if (s > 65535.0f) s = 65535.0f;
    e->step = (uint32_t)s;
    // Scaling by 2^30 keeps the value within int32, and the unsigned times 4 completes 2^32. A
    // 22,050 Hz voice has s = 0.5, which gives step 0 and stepFraction 2^31, so each sample is
    // used twice.
    e->stepFraction = (uint32_t)truncToInt32((double)((s - (float)e->step) * 1073741824.0f)) * 4u;
    e->loop = loop;
    e->serial = nextSerial++;
}

void SoftwareMixer::mix(int16_t* out, int32_t count)
{
    std::memset(out, 0, sizeof(int16_t) * (size_t)(count > 0 ? count : 0));
    for (uint32_t i = 0; i < events.size();) {
        MixEvent& e = events[i];
        const int16_t* data = e.voice->data;
        const uint32_t unit = e.voice->stereo ? 2 : 1;
        // 64-bit positions keep src + unit from wrapping in the end tests.
        const uint64_t end = e.voice->dataSize / 2;
        uint64_t src = e.position;
        uint32_t fraction = e.fraction;
        // A frame is mixed only when all of it lies before the end.
        for (int32_t k = 0; k < count && src + unit <= end; ++k) {
            // Halving before adding keeps the stereo sum within 16 bits.
            const int32_t sample = unit == 2 ? data[src] / 2 + data[src + 1] / 2 : data[src];
            // The product needs 64 bits: 32767 at volume 2.0 (131072) is already past int32.
            int32_t v = out[k] + (int32_t)((int64_t)sample * e.volume / 65536);
            out[k] = (int16_t)(v > 32767 ? 32767 : v < -32767 ? -32767 : v);
            src += (uint64_t)e.step * unit;
            const uint32_t before = fraction;
            fraction += e.stepFraction;
            // A sum smaller than before means the fraction wrapped, which carries one whole frame;
            // moving by unit keeps stereo reads on the first channel.
            if (fraction < before) src += unit;
        }
        if (src + unit > end) {
            removeEvent(events, i);  // played to its end; the moved event is mixed next
            continue;
        }
        // Fits 32 bits, because src + unit is at most end, half of a 32-bit byte count.
        e.position = (uint32_t)src;
        e.fraction = fraction;
        ++i;
    }
}

void playSoundEffect(SoundId id, float volume, float pitch)
{
    if (!g_soundEnabled) return;
    if (id < 0 || id >= kSoundEffectCount) return;  // no such effect
    SectionLock hold(kSoundLock);
    Voice& voice = g_soundVoices[id];
    uint32_t frequency = 0;  // the voice's own rate
    if (pitch != 0.0f) {
        const int32_t hz = truncToInt32((double)((float)voice.sampleRate * pitch));
        // A rate that truncates to 0 is raised to 1, since 0 would select the voice's own rate.
        frequency = hz > 0 ? (uint32_t)hz : 1;  // the device holds it within its range
    }
    const float v = volume * g_soundEffects[id].volume;
    playVoice(voice, frequency, v, 0);
    g_softwareMixer.addEvent(voice, v, 1.0f, 0);
}

void playSoundEffectAt(SoundId id, const vec3&, float volume, float pitch) { playSoundEffect(id, volume, pitch); }

// Stops the effect voices on the device only; music and events already in the mix carry on.
void stopAllSounds()
{
    for (int32_t i = 0; i < kSoundEffectCount; ++i) stopVoice(g_soundVoices[i], -1);
}

void playMusic(int32_t track, float volume)
{
    // Volume and track are stored even when nothing starts, because restartRecordingMix reads them
    // later.
    g_musicVolume = volume;
    if (Voice* current = musicVoice(g_musicTrack)) {
        stopVoice(*current, -1);
        // Released at the closing brace, before the lock is taken again below.
        SectionLock hold(kSoundLock);
        removeEventsOf(g_mixEvents, current);
    }
    g_musicTrack = track;
    Voice* voice = musicVoice(track);
    if (!g_musicEnabled || !voice) return;
    if (!g_musicPrepared) {
        g_musicPrepared = true;
        releaseVoice(g_musicVoices[0]);  // track 0 starts without data
    }
    playVoice(*voice, 0, volume, 1);
    SectionLock hold(kSoundLock);
    g_softwareMixer.addEvent(*voice, volume, 1.0f, 1);
}

void restartRecordingMix()
{
    SectionLock hold(kSoundLock);
    Voice* music = musicVoice(g_musicTrack);
    if (!music) {
        g_mixEvents.clear();
        return;
    }
    bool musicLeft = false;
    for (uint32_t i = 0; i < g_mixEvents.size();) {
        if (g_mixEvents[i].voice != music) {
            removeEvent(g_mixEvents, i);
            continue;
        }
        // A music event still in the mix keeps its read position, so the recording picks the track
        // up where it was.
        musicLeft = true;
        ++i;
    }
    // The music's event may have been dropped at the end of its data, in which case it is entered
    // anew.
    if (!musicLeft) g_softwareMixer.addEvent(*music, g_musicVolume, 1.0f, 1);
}

void mixRecordingAudio(int16_t* buffer, int32_t count)
{
    // Held for the whole mix, so a sound started on another thread waits and cannot change the
    // list midway.
    SectionLock hold(kSoundLock);
    g_softwareMixer.mix(buffer, count);
}
