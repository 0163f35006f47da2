/*
 * Streams uncompressed video frames and PCM sound into an AVI file made of successive RIFF parts.
 * After open, addFrame and addAudio pass their data to writeChunk, which writes the header before
 * the first chunk, starts a new part when the current one is full, and records each chunk for the
 * indexes. Stream 0 is video and stream 1 is audio throughout. The methods share Avi::end, the
 * append position, and the failed flag, which blocks further frames and sound once set. close must
 * come last: it writes the remaining indexes and rewrites the header with the final totals.
 */
#include "render/aviwriter.h"

#include "core/log.h"

#include <cstring>
#include <unistd.h>
#include <vector>

uint64_t g_aviPartLimit = 1ull << 30;
int64_t g_aviWriteBudget = -1;

// The chunks of one stream: those of the current RIFF part (for its standard
// index), those of the first part (for "idx1"), and the super index entries.
struct AviStreamIndex {
    // Emptied by closePart once its index is on disk, so an empty list means the stream has
    // nothing left to index in this part.
    std::vector<AviChunkRef> part;
    std::vector<AviChunkRef> firstPart;
    struct Entry {
        uint64_t offset;
        // Size counts the whole index chunk with its 8-byte chunk header; duration is in frames
        // for video and in samples for audio.
        uint32_t size, duration;
    };
    std::vector<Entry> super;
    uint32_t partDuration = 0;
};

namespace {

constexpr uint32_t kAvihSize = 56, kStrhSize = 56, kBitmapInfoSize = 40, kWaveFormatSize = 18;
// 24 bytes of fixed fields plus 16 for each of the 256 slots, 4120 in all, whether or not the
// slots are used.
constexpr uint32_t kIndxSize = 24 + 16 * kAviSuperIndexEntries;
constexpr uint32_t kDmlhSize = 248;

// The first character lands in the lowest byte, so "RIFF" becomes 0x46464952 and reads R, I, F, F
// when stored low byte first.
uint32_t fourcc(const char* s) { return (uint32_t)s[0] | (uint32_t)s[1] << 8 | (uint32_t)s[2] << 16 | (uint32_t)s[3] << 24; }

// Builds a block in memory, low byte first as RIFF needs, so that it can go out in a single write.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v)
    {
        u8((uint8_t)v);
        u8((uint8_t)(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16((uint16_t)v);
        u16((uint16_t)(v >> 16));
    }
    void u64(uint64_t v)
    {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void cc(const char* s) { u32(fourcc(s)); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    size_t size() const { return b.size(); }
    // Fills in a size that was unknown when its placeholder was appended; the four bytes at that
    // position must already exist.
    void patch32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b[at + (size_t)i] = (uint8_t)(v >> (8 * i));
    }
};

uint32_t videoFrameBytes(const Avi& a) { return a.width * a.height * 4; }

// Writes raw bytes at the end, within the budget the tests may set.
bool writeRaw(Avi& a, const void* data, size_t bytes)
{
    // A write larger than the remaining budget fails whole and uses up the rest. With 100 left, 60
    // bytes pass and leave 40; a following 50 fail and leave 0, so later writes with data fail
    // too.
    if (g_aviWriteBudget >= 0 && (int64_t)bytes > g_aviWriteBudget) {
        g_aviWriteBudget = 0;
        return false;
    }
    // Seeks each time because patches move the file position, and because a failed write may have
    // left stray bytes past a.end that the next write must cover.
    if (fseeko(a.file, (off_t)a.end, SEEK_SET) != 0) return false;
    if (bytes && fwrite(data, 1, bytes, a.file) != bytes) return false;
    if (g_aviWriteBudget >= 0) g_aviWriteBudget -= (int64_t)bytes;
    a.end += bytes;
    return true;
}

// Overwrites bytes already in the file: a.end stays put and the test budget is not charged.
bool writeAt(Avi& a, uint64_t at, const void* data, size_t bytes)
{
    if (fseeko(a.file, (off_t)at, SEEK_SET) != 0) return false;
    return fwrite(data, 1, bytes, a.file) == bytes;
}

bool patch32(Avi& a, uint64_t at, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return writeAt(a, at, b, 4);
}

// Logs only the first failure, with the number of frames written by then; the flag is never
// cleared.
void fail(Avi& a, const char* what)
{
    if (!a.failed) logInt(what, (int32_t)a.frameIndex);
    a.failed = 1;
}

// The whole header: RIFF "AVI ", LIST "hdrl" (avih, the stream lists with
// their super indexes, LIST "odml" with dmlh), then LIST "movi" opened. Its
// size is fixed, so it is written again over itself at the close.
Bytes buildHeader(const Avi& a, uint32_t riffSize, uint32_t moviSize)
{
    const AviStreamIndex* idx = a.indexes;
    Bytes h;
    h.cc("RIFF");
    h.u32(riffSize);
    h.cc("AVI ");
    h.cc("LIST");
    size_t hdrlSize = h.size();
    h.u32(0);
    h.cc("hdrl");
    h.cc("avih");
    h.u32(kAvihSize);
    // Microseconds per frame, rounded down: 60 frames a second gives 16666. The exact rate stands
    // in the stream header below. open refuses a rate of 0, which would divide by zero here.
    h.u32(1000000u / a.framesPerSecond);
    h.u32(videoFrameBytes(a) * a.framesPerSecond + a.audioFormat.averageBytesPerSecond);
    h.u32(0);
    h.u32(0x10u | 0x100u);  // has an index, interleaved
    // Only the first part's frames, as this is the count AVI 1.0 players go by; the total goes
    // into dmlh.
    h.u32(a.framesInFirstPart);
    h.u32(0);
    h.u32((a.videoStream ? 1u : 0u) + (a.hasAudio ? 1u : 0u));
    h.u32(videoFrameBytes(a) + 8);
    h.u32(a.width);
    h.u32(a.height);
    h.zeros(16);

    auto superIndex = [&](const AviStreamIndex& s, const char* chunkId) {
        h.cc("indx");
        h.u32(kIndxSize);
        h.u16(4);
        h.u8(0);
        h.u8(0);  // an index of indexes
        h.u32((uint32_t)s.super.size());
        h.cc(chunkId);
        h.zeros(12);
        // Unused slots are written as zeros so that the header keeps its length however many parts
        // there are. Otherwise the rewrite at the close would run into the first chunk.
        for (uint32_t i = 0; i < kAviSuperIndexEntries; ++i) {
            if (i < s.super.size()) {
                h.u64(s.super[i].offset);
                h.u32(s.super[i].size);
                h.u32(s.super[i].duration);
            } else {
                h.zeros(16);
            }
        }
    };
    if (a.videoStream) {
        h.cc("LIST");
        size_t at = h.size();
        h.u32(0);
        h.cc("strl");
        h.cc("strh");
        h.u32(kStrhSize);
        h.cc("vids");
        h.cc("DIB ");
        h.u32(0);
        h.u32(0);
        h.u32(0);
        h.u32(1);  // scale: exactly framesPerSecond frames a second
        h.u32(a.framesPerSecond);
        h.u32(0);
        h.u32(a.frameIndex);
        h.u32(videoFrameBytes(a));
        h.u32(0xFFFFFFFFu);
        h.u32(0);
        h.u16(0);
        h.u16(0);
        h.u16((uint16_t)a.width);
        h.u16((uint16_t)a.height);
        h.cc("strf");
        h.u32(kBitmapInfoSize);
        h.u32(40);
        h.u32(a.width);
        h.u32(a.height);  // positive: rows bottom-up
        h.u16(1);
        h.u16(32);
        h.u32(0);
        h.u32(videoFrameBytes(a));
        h.u32(128);
        h.u32(128);
        h.u32(0);
        h.u32(0);
        superIndex(idx[0], "00db");
        h.patch32(at, (uint32_t)(h.size() - at - 4));
    }
    if (a.hasAudio) {
        const WaveFormat& f = a.audioFormat;
        h.cc("LIST");
        size_t at = h.size();
        h.u32(0);
        h.cc("strl");
        h.cc("strh");
        h.u32(kStrhSize);
        h.cc("auds");
        h.u32(0);
        h.u32(0);
        h.u32(0);
        h.u32(0);
        // Rate divided by scale gives samples a second: with 4-byte samples at 48000 Hz, 192000 /
        // 4 = 48000. The length below is therefore counted in samples.
        h.u32(f.blockAlign);
        h.u32(f.samplesPerSecond * f.blockAlign);
        h.u32(0);
        h.u32(a.audioSample);
        h.u32(f.averageBytesPerSecond);
        h.u32(0xFFFFFFFFu);
        h.u32(f.blockAlign);
        h.zeros(8);
        h.cc("strf");
        h.u32(kWaveFormatSize);
        h.u16(f.formatTag);
        h.u16(f.channels);
        h.u32(f.samplesPerSecond);
        h.u32(f.averageBytesPerSecond);
        h.u16(f.blockAlign);
        h.u16(f.bitsPerSample);
        h.u16(0);  // no extra bytes follow
        superIndex(idx[1], "01wb");
        h.patch32(at, (uint32_t)(h.size() - at - 4));
    }
    h.cc("LIST");
    h.u32(4 + 8 + kDmlhSize);
    h.cc("odml");
    h.cc("dmlh");
    h.u32(kDmlhSize);
    h.u32(a.frameIndex);
    h.zeros(kDmlhSize - 4);
    h.patch32(hdrlSize, (uint32_t)(h.size() - hdrlSize - 4));
    h.cc("LIST");
    h.u32(moviSize);
    h.cc("movi");
    return h;
}

const char* chunkIdOf(const Avi&, int stream) { return stream == 0 ? "00db" : "01wb"; }

// Ends the current RIFF part: a standard index per stream inside its "movi"
// list, then (first part) "idx1", then the part's sizes.
bool closePart(Avi& a)
{
    for (int s = 0; s < 2; ++s) {
        AviStreamIndex& idx = a.indexes[s];
        if (idx.part.empty()) continue;
        // The super index has no free slot for another part, so the recording cannot grow further.
        if (idx.super.size() >= kAviSuperIndexEntries) return false;
        uint64_t base = a.moviStart;
        Bytes ix;
        ix.cc(s == 0 ? "ix00" : "ix01");
        ix.u32((uint32_t)(24 + 8 * idx.part.size()));
        ix.u16(2);
        ix.u8(0);
        ix.u8(1);  // an index of chunks
        ix.u32((uint32_t)idx.part.size());
        ix.cc(chunkIdOf(a, s));
        ix.u64(base);
        ix.u32(0);
        for (const AviChunkRef& c : idx.part) {
            // Relative to the "movi" list's header and pointing at the data, not the chunk header.
            // The first chunk of a part gives 20: 12 bytes of list header and 8 of chunk header.
            ix.u32((uint32_t)(c.offset - base));
            ix.u32(c.size);  // every chunk is a key frame
        }
        uint64_t at = a.end;
        if (!writeRaw(a, ix.b.data(), ix.size())) return false;
        idx.super.push_back({at, (uint32_t)ix.size(), idx.partDuration});
        if (a.partCount == 0) idx.firstPart = idx.part;
        // Clearing only after the index is written lets a second call, made by close after a
        // failure, skip a stream that is already done.
        idx.part.clear();
        idx.partDuration = 0;
    }
    // Patched after the standard indexes and before "idx1", because the list contains the former
    // but not the latter. The 8 bytes of id and size do not count.
    if (!patch32(a, a.moviStart + 4, (uint32_t)(a.end - a.moviStart - 8))) return false;
    if (a.partCount == 0) {
        // The legacy index of the first part, offsets from the "movi" word.
        struct Ref {
            AviChunkRef c;
            int stream;
        };
        std::vector<Ref> all;
        for (int s = 0; s < 2; ++s)
            for (const AviChunkRef& c : a.indexes[s].firstPart) all.push_back({c, s});
        std::vector<Ref> ordered(all.size());
        // Merge by file position (each stream's list is in order already).
        size_t i = 0, j = a.indexes[0].firstPart.size(), k = 0;
        const size_t videoEnd = j;
        while (k < all.size()) {
            bool takeVideo = j >= all.size() || (i < videoEnd && all[i].c.offset < all[j].c.offset);
            ordered[k++] = takeVideo ? all[i++] : all[j++];
        }
        Bytes idx1;
        idx1.cc("idx1");
        idx1.u32((uint32_t)(16 * ordered.size()));
        for (const Ref& r : ordered) {
            idx1.cc(chunkIdOf(a, r.stream));
            idx1.u32(0x10);
            // Points at the chunk header, counted from the "movi" word, unlike the standard index:
            // the first chunk gives 4.
            idx1.u32((uint32_t)(r.c.offset - 8 - (a.moviStart + 8)));
            idx1.u32(r.c.size);
        }
        if (!writeRaw(a, idx1.b.data(), idx1.size())) return false;
    }
    // Comes last, so that the RIFF size also takes in "idx1" in the first part.
    if (!patch32(a, a.riffStart + 4, (uint32_t)(a.end - a.riffStart - 8))) return false;
    ++a.partCount;
    return true;
}

bool openPart(Avi& a)
{
    Bytes p;
    p.cc("RIFF");
    p.u32(0);
    p.cc("AVIX");
    p.cc("LIST");
    p.u32(0);
    p.cc("movi");
    uint64_t at = a.end;
    if (!writeRaw(a, p.b.data(), p.size())) return false;
    a.riffStart = at;
    // The list header follows the 12 bytes of "RIFF", size and "AVIX".
    a.moviStart = at + 12;
    return true;
}

bool writeHeader(Avi& a)
{
    if (a.headerWritten) return true;
    // Settled once, here: both streams' header lists must be the same at the close for the header
    // to keep its length.
    a.hasAudio = a.videoStream && a.audioFormat.channels != 0;
    Bytes h = buildHeader(a, 0, 0);
    a.end = 0;
    if (!writeRaw(a, h.b.data(), h.size())) return false;
    a.riffStart = 0;
    // The header ends with "LIST", a size and "movi", 12 bytes in all, so this is the offset of
    // that "LIST".
    a.moviStart = h.size() - 12;
    a.headerWritten = 1;
    return true;
}

// Room the indexes of a part take at its end, for every chunk written so far.
uint64_t indexRoom(const Avi& a)
{
    // The 2 covers the chunk about to be written and a spare that takes the "idx1" header; the 64
    // is two 32-byte index headers. With 15 chunks in the first part this gives 64 + 17 * 24 = 472
    // bytes, where 456 will be used.
    uint64_t n = a.indexes[0].part.size() + a.indexes[1].part.size() + 2;
    return 64 + n * (8 + (a.partCount == 0 ? 16 : 0));
}

// One chunk of a stream, starting a new RIFF part first when it would not fit.
int32_t writeChunk(Avi& a, int stream, const void* data, uint32_t bytes, uint32_t duration)
{
    if (!writeHeader(a)) {
        fail(a, "avi header write failed");
        return kAviErrFileWrite;
    }
    // RIFF chunks start at even offsets: 5 bytes of data take 6 in the file, while the size field
    // still says 5.
    uint64_t padded = bytes + (bytes & 1u);
    // A part without chunks takes its first one whatever its size; otherwise an oversized chunk
    // would open empty parts.
    if (a.end + 8 + padded + indexRoom(a) - a.riffStart > g_aviPartLimit &&
        (!a.indexes[0].part.empty() || !a.indexes[1].part.empty())) {
        if (!closePart(a) || !openPart(a)) {
            fail(a, "avi part write failed");
            return kAviErrFileWrite;
        }
    }
    uint64_t start = a.end;
    uint8_t head[8];
    uint32_t id = fourcc(chunkIdOf(a, stream));
    std::memcpy(head, &id, 4);
    std::memcpy(head + 4, &bytes, 4);
    static const uint8_t pad = 0;
    if (!writeRaw(a, head, 8) || !writeRaw(a, data, bytes) || ((bytes & 1u) && !writeRaw(a, &pad, 1))) {
        a.end = start;  // the chunk that could not be written is dropped
        fail(a, "avi chunk write failed");
        return kAviErrFileWrite;
    }
    // Recorded only after header, data and padding are all written, so no index points at a
    // dropped chunk.
    a.indexes[stream].part.push_back({start + 8, bytes});
    a.indexes[stream].partDuration += duration;
    if (stream == 0 && a.partCount == 0) ++a.framesInFirstPart;
    return kAviOk;
}

}  // namespace

int32_t Avi::open(Avi*& handle, const char* path, uint32_t framesPerSecond, const WaveFormat* audioFormat)
{
    handle = nullptr;
    if (!path || framesPerSecond == 0) return kAviErrBadParam;
    Avi* a = new Avi();
    if (!beginFileReplacement(a->replacement, path)) {
        const int error = a->replacement.error;
        delete a;
        // Set last, since deleting the record may itself change errno.
        errno = error;
        return kAviErrFileWrite;
    }
    FILE* f = a->replacement.file;
    a->file = f;
    // The buffer has to be set before the first read or write on the stream.
    setvbuf(f, nullptr, _IOFBF, 1 << 20);
    // Without a format channels stays 0, so the header gets no audio stream and addAudio returns
    // kAviErrBadFormat.
    if (audioFormat) a->audioFormat = *audioFormat;
    a->framesPerSecond = framesPerSecond;
    a->indexes = new AviStreamIndex[2];
    handle = a;
    return kAviOk;
}

int32_t Avi::compression(Avi* a, uint32_t width, uint32_t height)
{
    if (!a) return kAviErrBadHandle;
    if (a->failed) return kAviErrError;
    if (a->videoStream) return kAviErrCompressor;
    // Once the header is written its stream lists are fixed, so a video stream can no longer be
    // added.
    if (a->headerWritten || width == 0 || height == 0 || width > 32768 || height > 32768) return kAviErrBadParam;
    a->width = width;
    a->height = height;
    a->videoStream = 1;
    return kAviOk;
}

int32_t Avi::addFrame(Avi* a, const uint32_t* pixels, uint32_t width, uint32_t height)
{
    if (!a) return kAviErrBadHandle;
    if (a->failed) return kAviErrError;
    // The first frame sets the picture size if compression was not called; later frames must match
    // it.
    if (!a->videoStream) {
        int32_t r = compression(a, width, height);
        if (r != kAviOk) return r;
    }
    if (!pixels || width != a->width || height != a->height || !a->videoStream) return kAviErrBadParam;
    int32_t r = writeChunk(*a, 0, pixels, width * height * 4, 1);
    if (r == kAviOk) ++a->frameIndex;
    return r;
}

int32_t Avi::addAudio(Avi* a, const void* data, uint32_t bytes)
{
    if (!a) return kAviErrBadHandle;
    if (!data || bytes == 0) return kAviErrBadParam;
    if (a->failed) return kAviErrError;
    const WaveFormat& f = a->audioFormat;
    if (f.channels == 0 || f.bitsPerSample == 0 || f.blockAlign == 0) return kAviErrBadFormat;
    if (a->headerWritten && !a->hasAudio) return kAviErrBadFormat;
    uint32_t samples = bytes / f.blockAlign;
    // Refuses a partial sample: with 4-byte samples, 4098 bytes give 1024 samples, which make up
    // only 4096.
    if (samples * f.blockAlign != bytes) return kAviErrBadParam;
    // The audio is the second stream: the video stream comes first.
    if (!a->videoStream) return kAviErrBadParam;
    int32_t r = writeChunk(*a, 1, data, bytes, samples);
    if (r == kAviOk) a->audioSample += samples;
    return r;
}

bool Avi::close(Avi*& handle)
{
    Avi* a = handle;
    handle = nullptr;
    if (!a) return false;
    bool ok = true;
    if (a->file) {
        // A failed write left a.end at the last whole chunk: finish there.
        bool wasFailed = a->failed != 0;
        // Writes the header now if no chunk ever did, so an empty recording still gets one.
        if (writeHeader(*a)) {
            ok = closePart(*a);
            Bytes h = buildHeader(*a, 0, 0);
            // The first part's RIFF and movi sizes were patched when it closed;
            // keep them: write the header up to (not including) those fields.
            uint8_t riffSize[4], moviSize[4];
            // Read back from the file because riffStart and moviStart may by now describe a later
            // part. The seeks are also what C requires when a stream switches between writing and
            // reading.
            ok = ok && fseeko(a->file, 4, SEEK_SET) == 0 && fread(riffSize, 1, 4, a->file) == 4;
            ok = ok && fseeko(a->file, (off_t)(h.size() - 8), SEEK_SET) == 0 && fread(moviSize, 1, 4, a->file) == 4;
            if (ok) {
                std::memcpy(h.b.data() + 4, riffSize, 4);
                std::memcpy(h.b.data() + h.size() - 8, moviSize, 4);
                ok = writeAt(*a, 0, h.b.data(), h.size());
            }
        } else {
            ok = false;
        }
        // Flushed before the truncation, which acts on the file itself; buffered bytes written
        // later could lengthen it again. A disk error may also show up only here.
        ok = fflush(a->file) == 0 && ok;
        // Cuts off what a failed write left behind the last whole chunk or index.
        if (ftruncate(fileno(a->file), (off_t)a->end) != 0) ok = false;
        if (!ok && !wasFailed) logInt("avi close failed", (int32_t)a->frameIndex);
        // The same stream as replacement.file, so only this pointer is dropped here.
        a->file = nullptr;
        const std::string path = a->replacement.target;
        // Frames dropped by a failed write still leave a valid file; an index
        // or header that could not be written leaves the old file instead.
        ok = finishFileReplacement(a->replacement, ok);
        if (!ok)
            fprintf(stderr, "the recording %s could not be written whole (%s); the file there is as it was\n",
                    path.c_str(), fileReplacementErrorText(a->replacement.error).c_str());
    } else {
        ok = false;
    }
    delete[] a->indexes;
    delete a;
    return ok;
}
