// Writes the material, terrain and sprite textures as JPEG files into the given folder.
//   make_textures <folder>
#include <cstdio>
#include <string>

#include "core/image.h"
#include "tools/showgen/textures.h"

// High enough that the grain survives, low enough to keep the files small.
constexpr int kJpegQuality = 90;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_textures <output folder>\n");
        return 2;
    }
    std::string folder = argv[1];
    for (int i = 0; i < showgen::textureCount(); ++i) {
        const showgen::TextureInfo& info = showgen::textureInfo(i);
        std::vector<uint8_t> rgb = showgen::makeTexturePixels(i);
        std::string path = folder + "/" + info.file;
        if (!writeJpegRgb(path.c_str(), kJpegQuality, (uint32_t)info.width, (uint32_t)info.height, rgb.data())) {
            std::fprintf(stderr, "make_textures: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
