// Progressive JPEG files made in memory for the reader's scan bounds: the
// image tests and the limits benchmark share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

// A progressive colour file (the library's usual script: 10 scans) of a
// gradient, or of one grey, written to memory.
inline std::vector<uint8_t> progressiveJpeg(uint32_t w, uint32_t h, bool grey)
{
    std::vector<uint8_t> rgb((size_t)w * h * 3, 128);
    for (uint32_t y = 0; y < h && !grey; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgb[((size_t)y * w + x) * 3];
            p[0] = (uint8_t)(40 + x * 2);
            p[1] = (uint8_t)(200 - y * 2);
            p[2] = (uint8_t)(90 + (x + y));
        }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < h; ++y) {
        JSAMPROW row = &rgb[(size_t)y * w * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// The file with its last scan (start-of-scan marker up to the end-of-image
// marker) repeated `extra` more times: each copy is a scan the decoder runs
// over the whole image.
inline std::vector<uint8_t> withLastScanRepeated(const std::vector<uint8_t>& file, int extra)
{
    size_t sos = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) sos = i;
    const size_t eoi = file.size() - 2;  // FF D9
    std::vector<uint8_t> out(file.begin(), file.begin() + (std::ptrdiff_t)eoi);
    for (int k = 0; k < extra; ++k) out.insert(out.end(), file.begin() + (std::ptrdiff_t)sos, file.begin() + (std::ptrdiff_t)eoi);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}
