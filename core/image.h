// A plain 32-bit image in memory and its JPEG files.
//
// Pixels are stored row by row from the top; each word holds the bytes
// B, G, R, 0 in memory order. JPEG coding is done by libjpeg; library errors
// come back here as a failed call, never as the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t* pixels = nullptr;  // width * height words, owned

    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Replaces the pixels with a zeroed array of w * h words. A pixel count
    // above 2^32 - 1, or memory that cannot be had, leaves an empty image and
    // returns false.
    bool resize(uint32_t w, uint32_t h);

    // Copies w x h pixels from source into this image at column x, row y.
    // Rows wrap from the bottom of this image to its top; a source smaller
    // than the rectangle is repeated from its own row and column 0; the copy
    // is cut at the right edge of this image.
    void blitWrapped(const Image& source, uint32_t x, uint32_t y, uint32_t w, int32_t h);

    // Releases the pixels and makes the image empty.
    void release();
};

// Images with more pixels than this (16 megapixels, a 64 MiB pixel array) are
// refused when read, so a small file cannot claim a huge picture.
constexpr uint64_t kJpegMaxPixels = 1ull << 24;

// Each scan of a progressive or multi-scan file passes over every block of the
// image, however few bytes it has (a scan of end-of-band runs takes a few
// dozen): files are refused when read once their scans pass either bound,
// more than kJpegMaxScans scans or more than kJpegMaxScanPixels pixels passed
// over in all (64 scans of the largest image, under a second of one core).
// Ordinary files have at most a few dozen scans.
constexpr int kJpegMaxScans = 256;
constexpr uint64_t kJpegMaxScanPixels = 64 * kJpegMaxPixels;

// Reads a JPEG file. Colour and grayscale files are read; other colour spaces
// (CMYK), oversized images and files of too many scans are refused. Returns 1 on success, 0 on failure,
// leaving the image unchanged on failure.
int loadJpeg(const char* path, Image& image);

// The same from bytes in memory.
int loadJpegMemory(const uint8_t* data, size_t size, Image& image);

// -1 when loadJpeg succeeded, 0 when it failed.
int loadImage(Image& image, const char* path);

// Writes w x h pixels of R, G, B bytes, row by row, as a baseline JPEG of the
// given quality. Returns false (and leaves no file behind) when the file cannot
// be opened or the library refuses the image.
bool writeJpegRgb(const char* path, int32_t quality, uint32_t width, uint32_t height, const uint8_t* rgb);

// Writes the image as a JPEG file.
bool saveJpeg(const Image& image, const char* path, int32_t quality);
