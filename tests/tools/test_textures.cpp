// The show's textures: the JPEG files the build made, read as the game reads
// them, and the painters that make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/image.h"
#include "show_files_util.h"
#include "tools/showgen/synth.h"
#include "tools/showgen/textures.h"

using namespace showgen;

namespace {

// The names the game asks for: one per named material, the terrain tiles and the GUI sprites.
const char* const kMaterialNames[] = {"concrete", "dirtground", "stone1", "road", "target", "checkpoint",
                                      "trigger", "stone2", "wheel", "plasticd", "plasticc", "plasticb",
                                      "plastica", "wood", "metal", "metal_heavy", "pcb", "fake_1", "fake_2"};
const char* const kSpriteNames[] = {"joy1", "joy2", "joy12", "joy13", "joy14", "joy15",
                                    "radiobutton", "radiobuttonon", "checkbox", "checkboxon"};

int channel(uint32_t pixel, int c) { return (int)((pixel >> (16 - 8 * c)) & 0xFF); }  // 0 R, 1 G, 2 B

// Mean difference of two rows (or columns) over all pixels and channels.
double lineDifference(const Image& image, bool rows, uint32_t a, uint32_t b) {
    uint32_t length = rows ? image.width : image.height;
    double sum = 0.0;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t pa = rows ? image.pixels[a * image.width + i] : image.pixels[i * image.width + a];
        uint32_t pb = rows ? image.pixels[b * image.width + i] : image.pixels[i * image.width + b];
        for (int c = 0; c < 3; ++c) sum += std::abs(channel(pa, c) - channel(pb, c));
    }
    return sum / (3.0 * length);
}

// An image tiles when its last row runs on into its first (and its last column
// into its first) no worse than neighbouring lines differ inside it.
bool tilesWithoutSeam(const Image& image) {
    for (bool rows : {true, false}) {
        uint32_t count = rows ? image.height : image.width;
        double inside = 0.0;
        for (uint32_t i = 0; i + 1 < count; ++i) inside = std::max(inside, lineDifference(image, rows, i, i + 1));
        if (lineDifference(image, rows, count - 1, 0) > inside * 1.1 + 2.0) return false;
    }
    return true;
}

void fromRgb(Image& image, int w, int h, const std::vector<uint8_t>& rgb) {
    ASSERT_TRUE(image.resize((uint32_t)w, (uint32_t)h));
    for (size_t i = 0; i < (size_t)w * h; ++i)
        image.pixels[i] = ((uint32_t)rgb[3 * i] << 16) | ((uint32_t)rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
}

int indexOf(const std::string& file) {
    for (int i = 0; i < textureCount(); ++i)
        if (file == textureInfo(i).file) return i;
    return -1;
}

struct Average {
    double r = 0, g = 0, b = 0;
};

Average averageOf(const std::vector<uint8_t>& rgb) {
    Average a;
    size_t n = rgb.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        a.r += rgb[3 * i];
        a.g += rgb[3 * i + 1];
        a.b += rgb[3 * i + 2];
    }
    a.r /= n;
    a.g /= n;
    a.b /= n;
    return a;
}

}  // namespace

TEST(ShowTextureFiles, EveryNameTheGameReadsDecodesAtItsSize) {
    std::vector<std::pair<std::string, uint32_t>> wanted;  // file, smallest side
    for (const char* name : kMaterialNames) wanted.push_back({std::string(name) + ".jpg", 64});
    for (int i = 0; i < 8; ++i) wanted.push_back({"terrain0" + std::to_string(i) + ".jpg", 544});
    for (const char* name : kSpriteNames) wanted.push_back({std::string(name) + ".jpg", 16});
    EXPECT_EQ((int)wanted.size(), textureCount());
    for (const auto& [file, side] : wanted) {
        SCOPED_TRACE(file);
        Image image;
        ASSERT_EQ(loadJpeg(showPath(file).c_str(), image), 1);
        EXPECT_GE(image.width, side);
        EXPECT_GE(image.height, side);
        int index = indexOf(file);
        ASSERT_GE(index, 0);
        EXPECT_EQ(image.width, (uint32_t)textureInfo(index).width);
        EXPECT_EQ(image.height, (uint32_t)textureInfo(index).height);
    }
    // The atlas copies exactly 544 x 544 of every terrain tile.
    EXPECT_EQ(textureInfo(indexOf("terrain00.jpg")).width, 544);
}

TEST(ShowTextureFiles, HoldTheGeneratedPixelsAndTileWithoutASeam) {
    for (int i = 0; i < textureCount(); ++i) {
        const TextureInfo& info = textureInfo(i);
        SCOPED_TRACE(info.file);
        Image image;
        ASSERT_EQ(loadJpeg(showPath(info.file).c_str(), image), 1);
        EXPECT_TRUE(tilesWithoutSeam(image));
        // The file was made from the current painter, with little loss.
        std::vector<uint8_t> rgb = makeTexturePixels(i);
        double error = 0.0;
        for (size_t p = 0; p < (size_t)info.width * info.height; ++p)
            for (int c = 0; c < 3; ++c) error += std::abs(channel(image.pixels[p], c) - rgb[3 * p + c]);
        EXPECT_LT(error / (3.0 * info.width * info.height), 6.0);
    }
}

TEST(ShowTextureFiles, SeamCheckCatchesAnImageThatDoesNotTile) {
    // A ramp across the image, and a texture cut out of the middle of its tile.
    Image ramp;
    ASSERT_TRUE(ramp.resize(64, 64));
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) ramp.pixels[y * 64 + x] = (x * 4) * 0x010101u;
    EXPECT_FALSE(tilesWithoutSeam(ramp));

    // The top half of the target: its last row runs through the bull's eye.
    std::vector<uint8_t> rgb = makeTexturePixels(indexOf("target.jpg"));
    std::vector<uint8_t> top(rgb.begin(), rgb.begin() + 512 * 256 * 3);
    Image cut, whole;
    fromRgb(cut, 512, 256, top);
    fromRgb(whole, 512, 512, rgb);
    EXPECT_FALSE(tilesWithoutSeam(cut));
    EXPECT_TRUE(tilesWithoutSeam(whole));
}

TEST(ShowTextures, PaintersRepeatWithTheTile) {
    // Painting one row and one column beyond the tile gives the first row and
    // column again: the pattern runs on across every edge.
    for (int i = 0; i < textureCount(); ++i) {
        const TextureInfo& info = textureInfo(i);
        SCOPED_TRACE(info.file);
        int worst = 0;
        uint8_t a[3], b[3];
        for (int k = 0; k < info.width; ++k) {
            paintTexturePixel(i, k, info.height, a);
            paintTexturePixel(i, k, 0, b);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
            paintTexturePixel(i, k, -1, a);
            paintTexturePixel(i, k, info.height - 1, b);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
        }
        for (int k = 0; k < info.height; ++k) {
            paintTexturePixel(i, info.width, k, a);
            paintTexturePixel(i, 0, k, b);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(ShowTextures, LookLikeTheirNames) {
    Average grass = averageOf(makeTexturePixels(indexOf("terrain00.jpg")));
    EXPECT_GT(grass.g, grass.r);
    EXPECT_GT(grass.g, grass.b);
    Average snowColour = averageOf(makeTexturePixels(indexOf("terrain05.jpg")));
    EXPECT_GT(snowColour.r + snowColour.g + snowColour.b, 3 * 200.0);
    Average pcb = averageOf(makeTexturePixels(indexOf("pcb.jpg")));
    EXPECT_GT(pcb.g, 1.5 * pcb.r);
    Average tyre = averageOf(makeTexturePixels(indexOf("wheel.jpg")));
    EXPECT_LT(tyre.r + tyre.g + tyre.b, 3 * 40.0);

    // The road: dark asphalt, solid edge lines along every row, a centre line dashed half the way.
    int road = indexOf("road.jpg");
    const int w = textureInfo(road).width;
    std::vector<uint8_t> rgb = makeTexturePixels(road);
    auto brightAt = [&](int x, int y) { return rgb[(y * w + x) * 3] > 150; };
    int edgeRows = 0, centreRows = 0;
    for (int y = 0; y < w; ++y) {
        edgeRows += brightAt((int)(0.0775 * w), y) || brightAt((int)(0.0775 * w) + 2, y);
        centreRows += brightAt(w / 2, y);
    }
    EXPECT_GT(edgeRows, w * 8 / 10);
    EXPECT_GT(centreRows, w * 3 / 10);
    EXPECT_LT(centreRows, w * 6 / 10);
    EXPECT_LT(rgb[(w / 4 + (w / 4) * w) * 3], 110);

    // The checkpoint flag is black and white only; the target's centre is red.
    std::vector<uint8_t> flag = makeTexturePixels(indexOf("checkpoint.jpg"));
    for (size_t p = 0; p < flag.size(); p += 3)
        ASSERT_TRUE(flag[p] < 40 || flag[p] > 200) << "pixel " << p / 3;
    std::vector<uint8_t> target = makeTexturePixels(indexOf("target.jpg"));
    size_t centre = ((size_t)256 * 512 + 256) * 3;
    EXPECT_GT(target[centre], 150);
    EXPECT_LT(target[centre + 1], 60);
}

TEST(ShowTextures, AreTheSameOnEveryRunAndBuild) {
    std::vector<uint8_t> all;
    for (int i = 0; i < textureCount(); ++i) {
        std::vector<uint8_t> rgb = makeTexturePixels(i);
        ASSERT_EQ(rgb.size(), (size_t)textureInfo(i).width * textureInfo(i).height * 3);
        all.insert(all.end(), rgb.begin(), rgb.end());
    }
    EXPECT_EQ(makeTexturePixels(3), makeTexturePixels(3));
    // Fixed here: a change of any pixel must be deliberate.
    EXPECT_EQ(sha256Hex(all.data(), all.size()),
              "29be848c147d9926faa6d013b97656de5822c09777273882d7fb21188def1953");
    EXPECT_TRUE(makeTexturePixels(textureCount()).empty());
}

// The tools that draw the show look for its textures before they start: a
// folder without them would give pictures drawn white.
TEST(TextureFolderCheck, NamesTheFirstTextureTheFolderLacks) {
    EXPECT_EQ(firstMissingTexture(SHOW_DIR), -1);
    EXPECT_EQ(firstMissingTexture("/nonexistent/folder"), 0);
    const std::string folder = testing::TempDir() + "texture_folder_check";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(firstMissingTexture(folder.c_str()), 0);
    const int last = textureCount() - 1;
    for (int left : {0, 1, last / 2, last}) {
        for (int i = 0; i < textureCount(); ++i) {
            const std::string path = folder + "/" + textureInfo(i).file;
            if (i == left) {
                std::filesystem::remove(path);
            } else {
                std::FILE* f = std::fopen(path.c_str(), "wb");
                ASSERT_NE(f, nullptr) << path;
                std::fclose(f);
            }
        }
        EXPECT_EQ(firstMissingTexture(folder.c_str()), left) << textureInfo(left).file;
    }
    std::filesystem::remove_all(folder);
}
