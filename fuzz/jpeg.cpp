// Feeds arbitrary bytes to the JPEG reader: it must return 0 or 1, never crash,
// hang or allocate without bound, and a success must give a whole image.
//
// The reader reports every refusal on stderr, and the target leaves stderr
// alone: libFuzzer's own timeout and crash reports go there too. For long runs
// pass -close_fd_mask=2, which silences the reader while libFuzzer and the
// sanitizers keep writing their reports to a copy of stderr.
#include "core/image.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Image image;
    int result = loadJpegMemory(data, size, image);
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
