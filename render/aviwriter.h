// Our own AVI writer for video recordings: a "vids" stream of uncompressed
// 32-bit frames, rows bottom-up ("DIB "), and an "auds" stream of PCM samples.
//
// Uncompressed frames fill the 1 GiB that an AVI 1.0 file may hold within
// seconds, so the file follows the OpenDML extension: the first RIFF "AVI "
// part carries the headers, a legacy "idx1" index and the first frames; every
// further gigabyte goes into a RIFF "AVIX" part; each part ends with one
// standard index ("ix00", "ix01") per stream, and the headers hold a super
// index ("indx") per stream that points at them, plus the total frame count
// ("dmlh"). Players that know only AVI 1.0 still read the first part.
//
// A failed write marks the recording failed: the chunk that could not be
// written is dropped, nothing more is written, and closing still leaves a
// valid file with what it holds.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/filereplace.h"

// The 18-byte format of the audio track (WAVEFORMATEX).
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;  // no bytes follow the 18
};

// Result codes of the writer (0 success).
constexpr int32_t kAviOk = 0;
constexpr int32_t kAviErrBadHandle = (int32_t)0x8004406C;
constexpr int32_t kAviErrBadParam = (int32_t)0x8004406A;
constexpr int32_t kAviErrBadFormat = (int32_t)0x80044066;
constexpr int32_t kAviErrCompressor = (int32_t)0x80044070;
constexpr int32_t kAviErrError = (int32_t)0x800440C7;
constexpr int32_t kAviErrFileWrite = (int32_t)0x80044074;

// Room for this many standard indexes per stream: one per RIFF part, so a
// recording can grow to about this many gigabytes.
constexpr uint32_t kAviSuperIndexEntries = 256;

struct AviChunkRef {
    uint64_t offset;  // of the chunk's data
    uint32_t size;
};

struct AviStreamIndex;

// One open AVI file.
struct Avi {
    FILE* file = nullptr;           // the replacement's temporary file
    FileReplacement replacement;    // renamed over the path when closed whole
    WaveFormat audioFormat;
    uint32_t framesPerSecond = 60;
    uint32_t width = 0, height = 0;  // 0: no video stream yet
    uint8_t videoStream = 0;
    uint8_t headerWritten = 0;
    uint8_t hasAudio = 0;  // the header carries an audio stream
    uint32_t frameIndex = 0;   // next video frame
    uint32_t audioSample = 0;  // next audio sample
    uint8_t failed = 0;
    // Where the file stands.
    uint64_t riffStart = 0;  // the current RIFF part's header
    uint64_t moviStart = 0;  // its "movi" list's header
    uint64_t end = 0;        // the end of what was written
    uint32_t partCount = 0;
    uint32_t framesInFirstPart = 0;
    AviStreamIndex* indexes = nullptr;  // video, audio

    // Opens (creates) a temporary file beside `path`; the handle stays null
    // when it cannot be made.
    static int32_t open(Avi*& handle, const char* path, uint32_t framesPerSecond, const WaveFormat* audioFormat);
    // Makes the video stream: width x height frames of 32-bit pixels.
    static int32_t compression(Avi* handle, uint32_t width, uint32_t height);
    // One frame of width x height 32-bit pixels (B, G, R, x), bottom row first.
    static int32_t addFrame(Avi* handle, const uint32_t* pixels, uint32_t width, uint32_t height);
    // PCM samples in the audio format; bytes must be whole samples.
    static int32_t addAudio(Avi* handle, const void* data, uint32_t bytes);
    // Finishes the indexes and headers, closes the file and frees the record.
    // Only a file written whole replaces the one at the path; false (and a
    // line on stderr) when the old file was kept.
    static bool close(Avi*& handle);
};

// A RIFF part is closed before it would pass this many bytes (tests lower it
// to make parts small). At most 1 GiB.
extern uint64_t g_aviPartLimit;
// Test hook: writes fail once this many more bytes were written (-1: never).
extern int64_t g_aviWriteBudget;
