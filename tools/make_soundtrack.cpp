// Writes the soundtrack as a 16-bit stereo WAV file; the build encodes it to MP3 with lame.
//   make_soundtrack <output.wav>
#include <cstdio>

#include "tools/showgen/soundtrack.h"
#include "tools/showgen/synth.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_soundtrack <output.wav>\n");
        return 2;
    }
    std::vector<int16_t> samples = showgen::makeSoundtrack();
    return showgen::writeFile(argv[1], showgen::wavBytes(samples, 2, showgen::kSampleRate)) ? 0 : 1;
}
