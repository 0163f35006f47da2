// Writes the vehicles' sound effects into the given folder.
//   make_sounds <folder>
#include <cstdio>
#include <string>

#include "tools/showgen/sound_effects.h"
#include "tools/showgen/synth.h"

// Makes the effects one by one in index order, each written before the next is made; exits with 2
// on wrong usage, 1 on a failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds <output folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    for (int i = 0; i < showgen::kSoundEffectCount; ++i) {
        std::vector<int16_t> samples = showgen::makeSoundEffect(i);
        std::string path = folder + "/" + showgen::kSoundEffectFiles[i];
        // The 1 is the channel count, mono; the first failure ends the run, and files already
        // written stay.
        if (!showgen::writeFile(path, showgen::wavBytes(samples, 1, showgen::kSampleRate))) return 1;
    }
    return 0;
}
