/*
 * Holds a 32-bit pixel buffer and moves it to and from JPEG files through libjpeg. Both load calls
 * fill a DecodeJob and go through finishLoad to decode, and the image takes over the decoded
 * buffer only on success. Saving unpacks the words into R, G, B bytes and encodes them into a
 * temporary file that then replaces the target. Library errors leave by longjmp to the setjmp in
 * decode or encode, which skips destructors, so those two functions must not hold locals that need
 * one.
 */
#include "core/image.h"

#include "core/filereplace.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

// ---------------------------------------------------------------------------
// Image

Image::~Image() { release(); }

void Image::release()
{
    std::free(pixels);
    pixels = nullptr;
    width = 0;
    height = 0;
}

bool Image::resize(uint32_t w, uint32_t h)
{
    // The old pixels go first, so a refused size also loses them.
    release();
    // Multiplied in 64 bits: 65536 x 65536 is 2^32 and is refused, where a 32-bit product would
    // wrap to 0.
    uint64_t count = (uint64_t)w * h;
    if (count > 0xFFFFFFFFull) return false;
    // An empty size succeeds with null pixels but keeps its sides, so 5 x 0 leaves width 5 and
    // height 0.
    if (count == 0) {
        width = w;
        height = h;
        return true;
    }
    uint32_t* block = (uint32_t*)std::calloc((size_t)count, sizeof(uint32_t));
    if (!block) return false;
    pixels = block;
    width = w;
    height = h;
    return true;
}

void Image::blitWrapped(const Image& source, uint32_t x, uint32_t y, uint32_t w, int32_t h)
{
    if (source.width == 0 || source.height == 0 || h < 1) return;
    if (width == 0 || height == 0) return;  // nowhere to copy to
    // With height 10, y 8 and h 4, the rows written are 8, 9, 0 and 1. Source rows repeat by the
    // same kind of remainder.
    for (uint32_t r = 0; r < (uint32_t)h; ++r) {
        uint32_t* to = pixels + (size_t)(((uint64_t)r + y) % height) * width;
        const uint32_t* from = source.pixels + (size_t)(r % source.height) * source.width;
        uint32_t c = x;
        uint32_t copied = 0;
        // Each piece starts again at source column 0. With width 10, x 6, w 8 and a source 3 wide,
        // the first piece fills columns 6 to 8, the second is cut to column 9, and the loop ends
        // there with 4 of 8 pixels copied. A start at or past the right edge copies nothing.
        while (copied < w) {
            uint32_t room = c < width ? width - c : 0;
            if (room == 0) break;
            uint32_t n = room;
            if (n > source.width) n = source.width;
            if (n > w - copied) n = w - copied;
            std::memcpy(to + c, from, (size_t)n * sizeof(uint32_t));
            c += n;
            copied += n;
        }
    }
}

// ---------------------------------------------------------------------------
// libjpeg glue

namespace {

// Library errors jump back to the recovery point of the running call.
struct ErrorTrap {
    // Must stay the first member: trapError casts the library's pointer to it back to the whole
    // ErrorTrap.
    jpeg_error_mgr pub;
    jmp_buf recovery;
    char message[JMSG_LENGTH_MAX] = {};
};

void trapError(j_common_ptr cinfo)
{
    ErrorTrap* trap = (ErrorTrap*)cinfo->err;
    (*cinfo->err->format_message)(cinfo, trap->message);
    // The library requires that error_exit does not return, so control goes back to the setjmp of
    // the running call.
    longjmp(trap->recovery, 1);
}

// Warnings about damaged data are not errors: the library fills in what it
// could not read. They are not printed.
void ignoreMessage(j_common_ptr) {}

// Runs before the library object is created, because creation can itself report an error through
// this slot.
ErrorTrap* installTrap(ErrorTrap* trap, jpeg_error_mgr** slot)
{
    *slot = jpeg_std_error(&trap->pub);
    trap->pub.error_exit = trapError;
    trap->pub.output_message = ignoreMessage;
    trap->message[0] = 0;
    return trap;
}

// State of one decode. It lives in the caller's frame so that nothing the
// recovery path reads is a local of the function that calls setjmp.
struct DecodeJob {
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    FILE* file = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Owned by the job until finishLoad hands it to the image; decode frees it if an error jumps
    // back.
    uint32_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    const char* refusal = nullptr;  // our own reason when the library had none
    jpeg_progress_mgr progress = {};
};

// The library calls this before each piece of input it takes, so a file is
// refused as soon as it starts a scan past the bounds.
void refuseEndlessScans(j_common_ptr common)
{
    j_decompress_ptr cinfo = (j_decompress_ptr)common;
    DecodeJob* job = (DecodeJob*)cinfo->client_data;
    const uint64_t scans = (uint64_t)(cinfo->input_scan_number > 0 ? cinfo->input_scan_number : 0);
    static_assert(kJpegMaxScans == 256 && kJpegMaxScanPixels == 1ull << 30, "the messages name the bounds");
    // At 4096 x 4096 pixels, 64 scans make exactly 2^30 and pass, and the 65th is refused. A small
    // image meets the count first, at scan 257. Testing the count first also keeps the product
    // within 64 bits.
    if (scans > kJpegMaxScans)
        job->refusal = "more than 256 scans (the scan bound kJpegMaxScans)";
    else if (scans * cinfo->image_width * cinfo->image_height > kJpegMaxScanPixels)
        job->refusal = "scans over more than 2^30 pixels (the scan bound kJpegMaxScanPixels)";
    else
        return;
    longjmp(job->trap.recovery, 1);
}

bool decode(DecodeJob* job)
{
    installTrap(&job->trap, &job->cinfo.err);
    // An error at any later step lands here, with pixels still null if the array was not yet
    // allocated. The job pointer must not be reassigned after this, or its value would be
    // indeterminate on return.
    if (setjmp(job->trap.recovery)) {
        jpeg_destroy_decompress(&job->cinfo);
        std::free(job->pixels);
        job->pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&job->cinfo);
    job->cinfo.client_data = job;
    job->progress.progress_monitor = refuseEndlessScans;
    // Set after creation, which zeroes the struct and would clear the pointer.
    job->cinfo.progress = &job->progress;
    if (job->file) {
        jpeg_stdio_src(&job->cinfo, job->file);
    } else {
        jpeg_mem_src(&job->cinfo, job->data, (unsigned long)job->size);
    }
    jpeg_read_header(&job->cinfo, TRUE);

    // Grayscale and colour files come out as R, G, B; anything else (CMYK,
    // YCCK, odd component counts) would need a conversion the engine lacks.
    switch (job->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        job->cinfo.out_color_space = JCS_RGB;
        break;
    default:
        job->refusal = "unsupported colour space";
        break;
    }
    // Checked from the header alone, before jpeg_start_decompress allocates its working buffers.
    // Exactly 2^24 pixels still pass.
    if (!job->refusal && (uint64_t)job->cinfo.image_width * job->cinfo.image_height > kJpegMaxPixels)
        job->refusal = "image too large";
    if (job->refusal) {
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }

    jpeg_start_decompress(&job->cinfo);
    if (job->cinfo.output_components != 3) {
        job->refusal = "unexpected component count";
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    job->width = job->cinfo.output_width;
    job->height = job->cinfo.output_height;
    size_t count = (size_t)job->width * job->height;
    job->pixels = (uint32_t*)std::calloc(count ? count : 1, sizeof(uint32_t));
    if (!job->pixels) {
        job->refusal = "out of memory";
        jpeg_destroy_decompress(&job->cinfo);
        return false;
    }
    // Comes from the library's image pool, so finishing or destroying the object frees it on the
    // error path too.
    JSAMPARRAY row = (*job->cinfo.mem->alloc_sarray)((j_common_ptr)&job->cinfo, JPOOL_IMAGE,
                                                     job->cinfo.output_width * 3, 1);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        uint32_t y = job->cinfo.output_scanline;
        if (jpeg_read_scanlines(&job->cinfo, row, 1) != 1) break;  // no more data at all
        const uint8_t* rgb = row[0];
        uint32_t* out = job->pixels + (size_t)y * job->width;
        // Bytes 0x11, 0x22, 0x33 for R, G, B become the word 0x00112233.
        for (uint32_t x = 0; x < job->width; ++x, rgb += 3)
            out[x] = (uint32_t)rgb[2] | ((uint32_t)rgb[1] << 8) | ((uint32_t)rgb[0] << 16);
    }
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return true;
}

int finishLoad(DecodeJob& job, const char* name, Image& image)
{
    if (!decode(&job)) {
        fprintf(stderr, "can't read JPEG %s: %s\n", name, job.refusal ? job.refusal : job.trap.message);
        return 0;
    }
    // Reached only after a full decode, so a failed load keeps the old picture. Ownership of the
    // array passes to the image here.
    image.release();
    image.pixels = job.pixels;
    image.width = job.width;
    image.height = job.height;
    return 1;
}

// State of one encode, in the caller's frame for the same reason as DecodeJob.
struct EncodeJob {
    jpeg_compress_struct cinfo;
    ErrorTrap trap;
    FILE* file = nullptr;
    int32_t quality = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* rgb = nullptr;
    JSAMPROW* rows = nullptr;
};

bool encode(EncodeJob* job)
{
    installTrap(&job->trap, &job->cinfo.err);
    if (setjmp(job->trap.recovery)) {
        jpeg_destroy_compress(&job->cinfo);
        return false;
    }
    jpeg_create_compress(&job->cinfo);
    jpeg_stdio_dest(&job->cinfo, job->file);
    job->cinfo.image_width = job->width;
    job->cinfo.image_height = job->height;
    job->cinfo.input_components = 3;
    job->cinfo.in_color_space = JCS_RGB;
    // Defaults depend on in_color_space, so that is set first. They also set a quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, job->quality, TRUE);
    jpeg_start_compress(&job->cinfo, TRUE);
    // libjpeg takes an array of row pointers; each row is width * 3 bytes with no padding.
    for (uint32_t i = 0; i < job->height; ++i) job->rows[i] = (JSAMPROW)(job->rgb + (size_t)i * job->width * 3);
    jpeg_write_scanlines(&job->cinfo, job->rows, job->height);
    jpeg_finish_compress(&job->cinfo);
    jpeg_destroy_compress(&job->cinfo);
    return true;
}

}  // namespace

int loadJpeg(const char* path, Image& image)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "can't open %s\n", path);
        return 0;
    }
    DecodeJob job;
    job.file = file;
    int result = finishLoad(job, path, image);
    fclose(file);
    return result;
}

int loadJpegMemory(const uint8_t* data, size_t size, Image& image)
{
    if (!data || size == 0) return 0;
    DecodeJob job;
    job.data = data;
    job.size = size;
    return finishLoad(job, "(memory)", image);
}

int loadImage(Image& image, const char* path) { return loadJpeg(path, image) ? -1 : 0; }

bool writeJpegRgb(const char* path, int32_t quality, uint32_t width, uint32_t height, const uint8_t* rgb)
{
    FileReplacement file;
    if (!beginFileReplacement(file, path)) {
        fprintf(stderr, "can't write JPEG %s: %s\n", path, fileReplacementErrorText(file.error).c_str());
        return false;
    }
    EncodeJob job;
    job.file = file.file;
    job.quality = quality;
    job.width = width;
    job.height = height;
    job.rgb = rgb;
    // Allocated out here so that an error jump out of encode still returns to the free below.
    job.rows = (JSAMPROW*)std::malloc((height ? height : 1) * sizeof(JSAMPROW));
    // An image with a zero side may have null rgb; it goes on to encode, where libjpeg refuses it
    // and supplies the message.
    bool ok = job.rows && (rgb || width == 0 || height == 0) && encode(&job);
    std::free(job.rows);
    // A failed encoding or write leaves the old picture as it was.
    if (!finishFileReplacement(file, ok)) {
        // A library message comes first, then the file error if encoding succeeded; "no image" is
        // left for missing pixels or row pointers.
        fprintf(stderr, "can't write JPEG %s: %s\n", path,
                job.trap.message[0] ? job.trap.message
                                    : (ok ? fileReplacementErrorText(file.error).c_str() : "no image"));
        return false;
    }
    return true;
}

bool saveJpeg(const Image& image, const char* path, int32_t quality)
{
    size_t count = (size_t)image.width * image.height;
    uint8_t* rgb = (uint8_t*)std::malloc(count ? count * 3 : 1);
    if (!rgb) return false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t p = image.pixels[i];
        // Reverses the packing in decode: 0x00112233 gives the bytes 0x11, 0x22, 0x33. The top
        // byte is dropped.
        rgb[i * 3 + 0] = (uint8_t)(p >> 16);
        rgb[i * 3 + 1] = (uint8_t)(p >> 8);
        rgb[i * 3 + 2] = (uint8_t)p;
    }
    bool ok = writeJpegRgb(path, quality, image.width, image.height, rgb);
    std::free(rgb);
    return ok;
}
