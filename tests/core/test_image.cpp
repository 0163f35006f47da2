/*
 * Checks the image type and its JPEG reader and writer: sizing, wrapped copying, colour order, and
 * the refusal of files that are damaged, too large or of an unsupported kind. The file tests paint
 * or synthesise a picture, write it into a temporary folder or keep it as bytes in memory, load it
 * and compare the pixels. Pixels are 32-bit words with blue in the low byte, then green, then red.
 * Several refusal tests put a marker value into the target image first and look for it after the
 * failed load. Messages are read by capturing standard error, and one capture has to be ended
 * before the next begins.
 */
#include "core/image.h"
#include "tests/core/jpeg_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace {

// Leaves the top byte zero: bgr(230, 120, 20) gives 0x00E67814.
uint32_t bgr(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t)b | ((uint32_t)g << 8) | ((uint32_t)r << 16); }
// The channel getters return signed ints so that a difference of two channels can go below zero
// before std::abs; unsigned values would wrap to a huge number.
int red(uint32_t p) { return (int)((p >> 16) & 0xFF); }
int green(uint32_t p) { return (int)((p >> 8) & 0xFF); }
int blue(uint32_t p) { return (int)(p & 0xFF); }

// Pixels labelled by their source position: 100 * row + column.
void label(Image& image)
{
    // The labels stay distinct for images up to 100 columns wide; beyond that, column 100 of one
    // row would equal column 0 of the next.
    for (uint32_t r = 0; r < image.height; ++r)
        for (uint32_t c = 0; c < image.width; ++c) image.pixels[r * image.width + c] = 100 * r + c;
}

// A file that cannot be opened gives an empty vector and no error, so a test that relies on the
// contents should check the size too.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// Writes a JPEG with one or four components straight through libjpeg, the way
// other programs make grayscale and CMYK files.
void writeOtherJpeg(const std::string& path, J_COLOR_SPACE space, int components, uint32_t w, uint32_t h,
                    const std::vector<uint8_t>& samples)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // an error through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on in_color_space, so this call has to follow the assignment above; the
    // quality is set afterwards because the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < h; ++y) {
        // A row is w * components bytes. The library takes an array of row pointers, so the
        // address of this single pointer is passed with a count of 1.
        JSAMPROW row = (JSAMPROW)&samples[(size_t)y * w * components];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Finishing writes out what the library still holds in its buffer, so the file must stay open
    // until after it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(f);
}

// Gives each test its own temporary folder. Tests get their file names from path(), which notes
// them for removal; a file made under an unnoted name would keep rmdir from removing the folder.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mkdtemp(dir_), nullptr); }
    void TearDown() override
    {
        for (const std::string& p : made_) remove(p.c_str());
        rmdir(dir_);
    }
    // Notes the name before the file exists, which is harmless because removing a missing file
    // just fails. The result is a copy, so it stays valid when made_ grows on a later call.
    std::string path(const char* name)
    {
        made_.push_back(std::string(dir_) + "/" + name);
        return made_.back();
    }
    char dir_[32] = "/tmp/orv_imageXXXXXX";
    std::vector<std::string> made_;
};

// A smooth picture: JPEG keeps it close.
void paintGradient(Image& image)
{
    // In the largest painted picture whose colours are compared, 74 by 37, red ends at 40 + 2 * 73
    // = 186, green at 200 - 2 * 36 = 128 and blue at 90 + 73 + 36 = 199. None wraps past a byte,
    // which would put a hard edge into the picture that JPEG cannot keep close.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            image.pixels[y * image.width + x] =
                bgr((uint8_t)(40 + x * 2), (uint8_t)(200 - y * 2), (uint8_t)(90 + (x + y)));
}

}  // namespace

TEST(Image, ResizeGivesZeroedPixels)
{
    Image image;
    EXPECT_EQ(image.pixels, nullptr);
    ASSERT_TRUE(image.resize(3, 2));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(image.pixels[i], 0u);
    image.pixels[5] = 7;
    ASSERT_TRUE(image.resize(2, 2));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image.pixels[i], 0u);

    // A zero dimension is a success, not a refusal: both sizes are stored as given and there are
    // no pixels. A non-zero height therefore does not mean that pixels exist.
    ASSERT_TRUE(image.resize(0, 5));
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(Image, ResizeRefusesPixelCountsPastThirtyTwoBits)
{
    Image image;
    ASSERT_TRUE(image.resize(4, 4));
    // A refused resize also gives up the 4 by 4 image held before, unlike a failed load, which
    // keeps the old contents.
    EXPECT_FALSE(image.resize(65536, 65536));  // 2^32 would wrap to 0 words
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.pixels, nullptr);
    // Here the wrapped 32-bit product would be 0xFFFFFFFE and not 0, so a check for a zero product
    // alone would miss it.
    EXPECT_FALSE(image.resize(0xFFFFFFFFu, 2));
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(Image, BlitWrappedCases)
{
    Image source;
    ASSERT_TRUE(source.resize(2, 2));
    label(source);  // 0 1 / 100 101
    const uint32_t U = 0xEEEEEEEEu;  // untouched
    struct Case {
        const char* name;
        uint32_t destW, destH, x, y, w;
        int32_t h;
        std::vector<uint32_t> expected;
    };
    // Rows wrap at the bottom of the destination, while columns are cut at its right edge. With y
    // = 2 in a destination of 3 rows, source row 0 lands in row 2 and source row 1 in row (2 + 1)
    // % 3 = 0. With x = 3 in a width of 4, one column is left, so a width of 5 copies a single
    // pixel. The large y is a multiple of 3, so its one row lands in row 0.
    const Case cases[] = {
        {"narrow source repeats across the width", 5, 2, 0, 0, 5, 2,
         {0, 1, 0, 1, 0, /**/ 100, 101, 100, 101, 100}},
        {"rows past the bottom wrap to the top", 3, 3, 0, 2, 2, 2,
         {100, 101, U, /**/ U, U, U, /**/ 0, 1, U}},
        {"source rows repeat", 2, 4, 0, 0, 2, 4, {0, 1, 100, 101, 0, 1, 100, 101}},
        {"cut at the right edge", 4, 1, 3, 0, 5, 1, {U, U, U, 0}},
        {"x at the width copies nothing", 3, 1, 3, 0, 2, 1, {U, U, U}},
        {"x past the width copies nothing", 3, 1, 9, 0, 2, 1, {U, U, U}},
        {"no rows", 3, 1, 0, 0, 2, 0, {U, U, U}},
        {"negative height", 3, 1, 0, 0, 2, -4, {U, U, U}},
        {"zero width", 3, 1, 0, 0, 0, 1, {U, U, U}},
        {"large y wraps without overflow", 2, 3, 0, 0xFFFFFFFFu, 2, 1, {0, 1, U, U, U, U}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image dest;
        ASSERT_TRUE(dest.resize(c.destW, c.destH));
        // The zeros that resize leaves are also the label of the first source pixel, so the fill
        // is what tells a copied pixel from an untouched one.
        for (uint32_t i = 0; i < c.destW * c.destH; ++i) dest.pixels[i] = U;
        dest.blitWrapped(source, c.x, c.y, c.w, c.h);
        EXPECT_EQ(std::vector<uint32_t>(dest.pixels, dest.pixels + c.destW * c.destH), c.expected);
    }

    // An empty source or an empty destination changes nothing.
    Image empty;
    Image dest;
    ASSERT_TRUE(dest.resize(2, 1));
    dest.blitWrapped(empty, 0, 0, 2, 1);
    EXPECT_EQ(dest.pixels[0], 0u);
    empty.blitWrapped(source, 0, 0, 2, 2);
    EXPECT_EQ(empty.pixels, nullptr);
}

TEST_F(ImageFiles, SmoothImageSurvivesWriteAndRead)
{
    for (uint32_t size : {8u, 37u}) {  // whole and partial 8x8 blocks
        // The sizes are 16 by 8, which fills its blocks exactly, and 74 by 37, which leaves
        // partial blocks at the right and the bottom.
        Image image;
        ASSERT_TRUE(image.resize(size * 2, size));
        paintGradient(image);
        std::string file = path(size == 8 ? "smooth8.jpg" : "smooth37.jpg");
        ASSERT_TRUE(saveJpeg(image, file.c_str(), 99));
        Image back;
        // loadImage reports success as -1, whereas loadJpeg and loadJpegMemory report it as 1; all
        // three give 0 on failure.
        ASSERT_EQ(loadImage(back, file.c_str()), -1);
        ASSERT_EQ(back.width, image.width);
        ASSERT_EQ(back.height, image.height);
        // JPEG is lossy even at quality 99, so the largest error of any channel is gathered and
        // held to a small allowance instead of asking for equal pixels.
        int worst = 0;
        for (uint32_t i = 0; i < image.width * image.height; ++i) {
            worst = std::max(worst, std::abs(red(back.pixels[i]) - red(image.pixels[i])));
            worst = std::max(worst, std::abs(green(back.pixels[i]) - green(image.pixels[i])));
            worst = std::max(worst, std::abs(blue(back.pixels[i]) - blue(image.pixels[i])));
            EXPECT_EQ(back.pixels[i] >> 24, 0u);
        }
        EXPECT_LE(worst, 4) << size;
    }
}

// Word bytes B, G, R go out as R, G, B and come back in the same places.
TEST_F(ImageFiles, ByteOrderOfPixelWords)
{
    Image image;
    ASSERT_TRUE(image.resize(16, 16));
    for (uint32_t i = 0; i < 256; ++i) image.pixels[i] = 0x00030201u;  // B = 1, G = 2, R = 3 in memory
    std::string viaImage = path("order.jpg");
    ASSERT_TRUE(saveJpeg(image, viaImage.c_str(), 100));

    // The same colour handed to the writer as R, G, B bytes makes the same file.
    std::vector<uint8_t> rgb(16 * 16 * 3);
    // The word 0x00030201 has red 3, green 2 and blue 1, so those are the bytes in R, G, B order.
    // The three values differ, so a swapped pair would change the encoded colour.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 3;
        rgb[i + 1] = 2;
        rgb[i + 2] = 1;
    }
    std::string viaBytes = path("order_rgb.jpg");
    ASSERT_TRUE(writeJpegRgb(viaBytes.c_str(), 100, 16, 16, rgb.data()));
    // Comparing whole files works because the same encoder with the same pixels, size and quality
    // gives the same bytes.
    EXPECT_EQ(readBytes(viaImage), readBytes(viaBytes));

    // A saturated colour comes back with red in byte 2 and blue in byte 0.
    for (uint32_t i = 0; i < 256; ++i) image.pixels[i] = bgr(230, 120, 20);
    std::string strong = path("strong.jpg");
    ASSERT_TRUE(saveJpeg(image, strong.c_str(), 100));
    Image back;
    // The loaded colour needs channels far apart: 3, 2 and 1 would pass within the tolerance of 3
    // in any order, while 230, 120 and 20 cannot. Index 17 is row 1, column 1 of the 16-pixel-wide
    // image.
    ASSERT_EQ(loadJpeg(strong.c_str(), back), 1);
    EXPECT_NEAR(red(back.pixels[17]), 230, 3);
    EXPECT_NEAR(green(back.pixels[17]), 120, 3);
    EXPECT_NEAR(blue(back.pixels[17]), 20, 3);
}

TEST_F(ImageFiles, MissingFileLeavesTheImageAsItWas)
{
    Image image;
    ASSERT_TRUE(image.resize(2, 2));
    image.pixels[3] = 99;
    // The pointer is kept to show that a failed open does not even reallocate the pixels.
    uint32_t* before = image.pixels;
    std::string missing = std::string(dir_) + "/nothing.jpg";
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadImage(image, missing.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "can't open " + missing + "\n");
    EXPECT_EQ(image.pixels, before);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.pixels[3], 99u);
}

// Grayscale files (one component) are read as gray R = G = B; the row is
// never read past its end.
TEST_F(ImageFiles, GrayscaleFileIsReadAsGray)
{
    const uint32_t w = 24, h = 10;
    std::vector<uint8_t> gray(w * h);
    // A ramp along each row, from 20 up to 20 + 8 * 23 = 204, so it fits a byte. Neighbouring
    // columns differ by 8, more than the tolerance of 4, so a reader that slips by one column or
    // takes three samples for a pixel is noticed.
    for (uint32_t i = 0; i < w * h; ++i) gray[i] = (uint8_t)(20 + 8 * (i % w));
    std::string file = path("gray.jpg");
    writeOtherJpeg(file, JCS_GRAYSCALE, 1, w, h, gray);
    Image image;
    ASSERT_EQ(loadJpeg(file.c_str(), image), 1);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    for (uint32_t i = 0; i < w * h; ++i) {
        uint32_t p = image.pixels[i];
        EXPECT_EQ(red(p), green(p));
        EXPECT_EQ(green(p), blue(p));
        EXPECT_NEAR(red(p), gray[i], 4) << i;
    }
}

TEST_F(ImageFiles, CmykFileIsRefused)
{
    std::vector<uint8_t> cmyk(8 * 8 * 4, 128);
    std::string file = path("cmyk.jpg");
    writeOtherJpeg(file, JCS_CMYK, 4, 8, 8, cmyk);
    Image image;
    ASSERT_TRUE(image.resize(1, 1));
    image.pixels[0] = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadJpeg(file.c_str(), image), 0);
    // Any failure returns 0, so the message is what shows that the colour space was the reason.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unsupported colour space"), std::string::npos);
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.pixels[0], 5u);
}

// Damaged files come back as a failure (or, for lost data at the end, as an
// image the library filled in); the process goes on and the image keeps its
// old contents on failure.
TEST_F(ImageFiles, DamagedFilesFailCleanly)
{
    Image source;
    ASSERT_TRUE(source.resize(32, 32));
    paintGradient(source);
    std::string good = path("good.jpg");
    ASSERT_TRUE(saveJpeg(source, good.c_str(), 90));
    std::vector<uint8_t> bytes = readBytes(good);
    // Makes sure that a real file was read back and that the 20 bytes used below are only a part
    // of it.
    ASSERT_GT(bytes.size(), 200u);

    Image image;
    ASSERT_TRUE(image.resize(1, 1));
    image.pixels[0] = 42;
    testing::internal::CaptureStderr();

    // The first byte is 11, whereas a JPEG starts with FF D8, so this fails at the very first
    // marker.
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = (uint8_t)(i * 37 + 11);
    EXPECT_EQ(loadJpegMemory(garbage.data(), garbage.size(), image), 0);
    EXPECT_EQ(loadJpegMemory(bytes.data(), 20, image), 0);  // header cut short
    EXPECT_EQ(loadJpegMemory(nullptr, 0, image), 0);
    std::string empty = path("empty.jpg");
    writeBytes(empty, {});
    EXPECT_EQ(loadJpeg(empty.c_str(), image), 0);
    // Ends the capture and drops the text: what the five failures print is not checked here, only
    // kept out of the test's output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.pixels[0], 42u);

    // Lost scan data at the end: the library fills in gray and reports success.
    Image big;
    ASSERT_TRUE(big.resize(96, 96));
    paintGradient(big);
    std::string large = path("large.jpg");
    ASSERT_TRUE(saveJpeg(big, large.c_str(), 90));
    std::vector<uint8_t> largeBytes = readBytes(large);
    Image cut;
    // The headers come first in the file, so taking 400 bytes off the end of this larger picture
    // leaves them whole, and the size can still be read.
    EXPECT_EQ(loadJpegMemory(largeBytes.data(), largeBytes.size() - 400, cut), 1);
    EXPECT_EQ(cut.width, 96u);
    EXPECT_EQ(cut.height, 96u);
}

// A small file whose header claims a huge picture is refused before anything
// of that size is allocated.
TEST_F(ImageFiles, HugeDimensionsAreRefused)
{
    Image source;
    ASSERT_TRUE(source.resize(16, 16));
    std::string file = path("small.jpg");
    ASSERT_TRUE(saveJpeg(source, file.c_str(), 50));
    std::vector<uint8_t> bytes = readBytes(file);
    // Frame header: FF C0, length (2), precision (1), height (2), width (2).
    size_t sof = 0;
    // Looks for the first baseline frame header. Index 0 can stand for "not found" because a JPEG
    // begins with FF D8.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // Sizes are stored high byte first: 0xEA60 is 60000. The product, 3,600,000,000 pixels, still
    // fits in 32 bits, so a check for overflow of the pixel count would let it through; it takes a
    // separate size bound to refuse it.
    bytes[sof + 5] = 0xEA;  // height 60000
    bytes[sof + 6] = 0x60;
    bytes[sof + 7] = 0xEA;  // width 60000
    bytes[sof + 8] = 0x60;
    Image image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadJpegMemory(bytes.data(), bytes.size(), image), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("image too large"), std::string::npos) << err;
    EXPECT_EQ(image.pixels, nullptr);
}

// Every scan passes over the whole image whatever its bytes, so a file's scans
// are bounded, in number and in pixels passed over; ordinary progressive files
// stay well inside the bounds.
TEST_F(ImageFiles, ScansPastTheBoundsAreRefused)
{
    const std::vector<uint8_t> small = progressiveJpeg(64, 48, false);
    // Half the largest image: 2^23 pixels, 128 scans within the pixel bound.
    const std::vector<uint8_t> large = progressiveJpeg(4096, 2048, true);
    // The scan count of the files before any repeat; the table gives total scans, and the
    // difference is what gets appended. A total of 12 would mean 2 repeats.
    const int plainScans = 10;
    // These have to match the loader's messages as written, numbers included.
    const char* tooMany = "more than 256 scans (the scan bound kJpegMaxScans)";
    const char* tooLarge = "scans over more than 2^30 pixels (the scan bound kJpegMaxScanPixels)";
    struct Case {
        const char* name;
        bool large;
        int scans;
        const char* refusal;  // null when the file is read
    };
    // The two images separate the two bounds. The small one has 64 * 48 = 3072 pixels, so even
    // 5000 scans pass over about 15 million, far below 2^30, and only the count can refuse it. The
    // large one reaches 2^30 pixels at 2^30 / 2^23 = 128 scans, half the scan bound, so only the
    // pixels can refuse its 129th.
    const Case cases[] = {
        {"the library's progressive script", false, plainScans, nullptr},
        {"at the scan bound", false, kJpegMaxScans, nullptr},
        {"one past the scan bound", false, kJpegMaxScans + 1, tooMany},
        {"thousands of repeats", false, 5000, tooMany},
        {"a large image at the pixel bound", true, (int)(kJpegMaxScanPixels / (4096 * 2048)), nullptr},
        {"a large image one scan past it", true, (int)(kJpegMaxScanPixels / (4096 * 2048)) + 1, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = withLastScanRepeated(c.large ? large : small, c.scans - plainScans);
        Image image;
        ASSERT_TRUE(image.resize(2, 2));
        image.pixels[3] = 99;
        testing::internal::CaptureStderr();
        const int read = loadJpegMemory(bytes.data(), bytes.size(), image);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal) {
            EXPECT_EQ(read, 0);
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
            EXPECT_EQ(image.width, 2u);
            EXPECT_EQ(image.pixels[3], 99u);
        } else if (c.large) {
            ASSERT_EQ(read, 1) << err;
            EXPECT_EQ(image.width, 4096u);
            EXPECT_NEAR(red(image.pixels[4096 * 1000 + 3000]), 128, 2);
        } else {
            ASSERT_EQ(read, 1) << err;
            // The spot checked below is column 20 of row 10, where the expected colour is red 80,
            // green 180 and blue 120.
            EXPECT_EQ(image.width, 64u);
            EXPECT_EQ(image.height, 48u);
            // The repeats refine the lowest bits again; the picture stays close.
            EXPECT_NEAR(red(image.pixels[10 * 64 + 20]), 40 + 20 * 2, 6);
            EXPECT_NEAR(green(image.pixels[10 * 64 + 20]), 200 - 10 * 2, 6);
            EXPECT_NEAR(blue(image.pixels[10 * 64 + 20]), 90 + 30, 6);
        }
    }
}

TEST_F(ImageFiles, WriterFailuresLeaveNoFileAndReturn)
{
    testing::internal::CaptureStderr();
    Image empty;
    std::string file = path("empty_image.jpg");
    EXPECT_FALSE(saveJpeg(empty, file.c_str(), 90));  // the library refuses an empty image
    // The failed write must not leave an empty or partial file under the name.
    EXPECT_NE(access(file.c_str(), F_OK), 0);

    uint8_t rgb[3] = {1, 2, 3};
    std::string bad = std::string(dir_) + "/no/such/folder/x.jpg";
    EXPECT_FALSE(writeJpegRgb(bad.c_str(), 90, 1, 1, rgb));
    // Both failed writes share this capture, so the message is searched for and not compared with
    // the whole text.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("can't write JPEG " + bad + ": no such file or directory\n"), std::string::npos) << err;

    // Out-of-range qualities are taken to the nearest the library allows.
    std::string low = path("low.jpg");
    EXPECT_TRUE(writeJpegRgb(low.c_str(), -5, 1, 1, rgb));
    std::string high = path("high.jpg");
    EXPECT_TRUE(writeJpegRgb(high.c_str(), 500, 1, 1, rgb));
    Image back;
    EXPECT_EQ(loadJpeg(high.c_str(), back), 1);
    EXPECT_EQ(back.width, 1u);
}
