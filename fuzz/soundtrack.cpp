// The soundtrack is an MP3 file read from the show's folder: any bytes in its
// place must open to an error code or play out to an end through the mixer,
// never crash.
//
// Each input is written to one temporary file and goes the program's own way:
// open, play, mix until the track has played out, close. The audio device is
// SDL's dummy device, opened once; its own thread mixes too, under the mixer
// lock like the calls here.
#include "platform/audio.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string g_path;
int g_file = -1;

void require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    require(openAudioDevice());
    char name[] = "/tmp/orvanthe_fuzz_soundtrack_XXXXXX";
    g_file = mkstemp(name);
    require(g_file >= 0);
    g_path = name;
    atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    require(ftruncate(g_file, 0) == 0);
    require(pwrite(g_file, data, size, 0) == (ssize_t)size);
    const std::string open = "open " + g_path + " type mpegvideo alias fuzz";
    if (soundtrackCommand(open.c_str()) != 0) return 0;
    require(soundtrackCommand("play fuzz") == 0);
    // Enough blocks for any track these bytes can hold: at most one frame of
    // 1152 samples per 4-byte frame header, at the lowest rate the decoder
    // knows (8 kHz, six times as many samples at the mixer's 48 kHz). A track
    // that plays on beyond that would never end.
    const uint64_t blockFrames = 4096;
    const uint64_t maxBlocks = 64 + (uint64_t)size / 4 * 1152 * 6 / blockFrames;
    static int16_t out[4096 * kMixChannels];
    uint64_t blocks = 0;
    while (soundtrackPlaying()) {
        require(blocks++ < maxBlocks);
        lockMixer();
        mixAudio(out, (int32_t)blockFrames);
        unlockMixer();
    }
    require(soundtrackCommand("close fuzz") == 0);
    return 0;
}
