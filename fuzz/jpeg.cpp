// Feeds arbitrary bytes to the JPEG reader: it must return 0 or 1, never crash,
// hang or allocate without bound, and a success must give a whole image.
//
// The reader reports every refusal on stderr; those lines are sent to
// /dev/null while it runs. Run with ASAN_OPTIONS=log_path=... to keep the
// sanitizer reports (libFuzzer saves the crashing input either way).
#include "core/image.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_stderr = -1;
int g_null = -1;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_stderr = dup(2);
    g_null = open("/dev/null", O_WRONLY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Image image;
    if (g_null >= 0) dup2(g_null, 2);
    int result = loadJpegMemory(data, size, image);
    fflush(stderr);
    if (g_stderr >= 0) dup2(g_stderr, 2);
    if (result != 0 && result != 1) abort();
    if (result == 1) {
        if ((uint64_t)image.width * image.height > kJpegMaxPixels) abort();
        uint32_t high = 0;
        size_t count = (size_t)image.width * image.height;
        for (size_t i = 0; i < count; ++i) high |= image.pixels[i] >> 24;
        if (high) abort();  // the fourth byte of every pixel is 0
    }
    return 0;
}
