// The AVI writer and the renderer's recording and screenshots, read back by
// a real decoder (ffprobe and ffmpeg) and by our JPEG reader.
#include "render/aviwriter.h"
#include "render/combodx.h"
#include "headless_renderer_util.h"
#include "video_test_util.h"

#include "core/image.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

// The fields depend on each other: blockAlign is 1 channel x 16 bits / 8 = 2 bytes, and
// averageBytesPerSecond is 44100 x 2 = 88200. At 60 frames a second this rate gives 44100 / 60 =
// 735 samples a frame, the number used throughout these tests.
WaveFormat monoFormat()
{
    WaveFormat f;
    f.formatTag = 1;
    f.channels = 1;
    f.samplesPerSecond = 44100;
    f.averageBytesPerSecond = 88200;
    f.blockAlign = 2;
    f.bitsPerSample = 16;
    return f;
}

// Frame k of a test video: every pixel a function of its place and k, bottom row first.
std::vector<uint32_t> testFrame(uint32_t w, uint32_t h, uint32_t k)
{
    // Blue changes with x and k, green with y and k, red with k alone, so a shifted, flipped or
    // swapped frame can't match. Pixel (1, 0) of frame 2 is blue 3 + 14 = 17, green 2, red 2,
    // which is 0x020211. The top byte stays zero.
    std::vector<uint32_t> p((size_t)w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p[(size_t)y * w + x] = ((x * 3 + k * 7) & 255) | ((y * 5 + k) & 255) << 8 | (k & 255) << 16;
    return p;
}

// Samples lie in -10000..9999, and each k starts 1001 further along the ramp (modulo 20000):
// sample 0 is -10000 for k = 0 and -8999 for k = 1. Sound stored with the wrong frame therefore
// differs from its first sample on.
std::vector<int16_t> testSound(uint32_t count, uint32_t k)
{
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i) s[i] = (int16_t)((int32_t)((i * 37 + k * 1001) % 20000) - 10000);
    return s;
}

// A file that can't be opened gives an empty vector, just as an empty file does. A test that
// compares two results must first make sure that one of them is not empty.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// Writes `frames` frames of w x h with 735 samples each.
void writeVideo(const std::string& path, uint32_t w, uint32_t h, uint32_t frames)
{
    // A failing ASSERT returns from this helper only: the test is marked failed, but its body goes
    // on after the call.
    Avi* avi = nullptr;
    WaveFormat f = monoFormat();
    ASSERT_EQ(Avi::open(avi, path.c_str(), 60, &f), kAviOk);
    // The video stream must exist before the first sound, since addAudio refuses to run without
    // one.
    ASSERT_EQ(Avi::compression(avi, w, h), kAviOk);
    for (uint32_t k = 0; k < frames; ++k) {
        std::vector<uint32_t> frame = testFrame(w, h, k);
        ASSERT_EQ(Avi::addFrame(avi, frame.data(), w, h), kAviOk);
        std::vector<int16_t> sound = testSound(735, k);
        // The size is in bytes: 735 samples of two bytes each.
        ASSERT_EQ(Avi::addAudio(avi, sound.data(), 735 * 2), kAviOk);
    }
    Avi::close(avi);
    // close takes the pointer by reference and sets it to null, so the caller is not left holding
    // a dead handle.
    EXPECT_EQ(avi, nullptr);
}

// The part limit and the write budget are globals that the writer reads, so a value set by one
// test would reach the next. They are reset both before and after each test; the reset afterwards
// also covers a test that an ASSERT ended early.
class AviWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp returns at once and the test body does not run, though TearDown still
        // does.
        if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe and ffmpeg are needed (Debian's ffmpeg)";
        g_aviPartLimit = 1ull << 30;
        // -1 means no limit; a value from 0 up is the number of bytes that may still be written
        // before writes fail.
        g_aviWriteBudget = -1;
    }
    void TearDown() override
    {
        g_aviPartLimit = 1ull << 30;
        g_aviWriteBudget = -1;
    }
};

TEST_F(AviWriter, FramesAndSoundReadBackExactlyAtSixtyFramesASecond)
{
    const std::string path = "avi_plain.avi";
    const uint32_t w = 64, h = 48, frames = 30;
    writeVideo(path, w, h, frames);
    EXPECT_EQ(probeField(path, "v:0", "codec_name"), "rawvideo");
    EXPECT_EQ(probeField(path, "v:0", "r_frame_rate"), "60/1");
    EXPECT_EQ(probeField(path, "v:0", "width"), "64");
    EXPECT_EQ(probeField(path, "v:0", "height"), "48");
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "30");
    EXPECT_EQ(probeField(path, "a:0", "codec_name"), "pcm_s16le");
    EXPECT_EQ(probeField(path, "a:0", "sample_rate"), "44100");
    EXPECT_EQ(probeField(path, "a:0", "channels"), "1");
    // 30 frames at 60 a second last half a second, and the 30 x 735 = 22050 samples last just as
    // long.
    EXPECT_EQ(probeFormatField(path, "duration"), "0.500000");

    std::vector<uint32_t> video = decodeVideo(path);
    ASSERT_EQ(video.size(), (size_t)w * h * frames);
    for (uint32_t k = 0; k < frames; ++k)
        EXPECT_TRUE(sameFrame(video.data() + (size_t)k * w * h, testFrame(w, h, k), w, h)) << "frame " << k;
    std::vector<int16_t> sound = decodeAudio(path);
    ASSERT_EQ(sound.size(), (size_t)735 * frames);
    for (uint32_t k = 0; k < frames; ++k) {
        std::vector<int16_t> expected = testSound(735, k);
        ASSERT_EQ(std::memcmp(sound.data() + (size_t)k * 735, expected.data(), 735 * 2), 0) << "frame " << k;
    }

    // The audio format is the plain 18 bytes with no extra bytes claimed, and
    // the OpenDML headers are there.
    std::vector<uint8_t> bytes = fileBytes(path);
    // Built from a range and not from a C string, so the zero bytes in the file don't end it and
    // offsets in text are offsets in bytes.
    std::string text(bytes.begin(), bytes.end());
    size_t auds = text.find("auds");
    ASSERT_NE(auds, std::string::npos);
    // The video stream has a strf chunk of its own earlier in the file, so the search starts from
    // the audio stream's tag.
    size_t strf = text.find("strf", auds);
    ASSERT_NE(strf, std::string::npos);
    // strf + 4 is the low byte of the chunk's size, after the four tag letters. The data starts at
    // strf + 8, and its bytes 16 and 17 hold the count of extra format bytes.
    EXPECT_EQ(bytes[strf + 4], 18);
    EXPECT_EQ(bytes[strf + 8 + 16], 0);
    EXPECT_EQ(bytes[strf + 8 + 17], 0);
    for (const char* tag : {"indx", "dmlh", "ix00", "ix01", "idx1"}) EXPECT_NE(text.find(tag), std::string::npos) << tag;
    remove(path.c_str());
}

TEST_F(AviWriter, ManyRiffPartsReadWhole)
{
    // Parts of about 30 kB: each takes a few frames, so the file has many AVIX parts.
    g_aviPartLimit = 30000;
    const std::string path = "avi_parts.avi";
    const uint32_t w = 40, h = 30, frames = 90;
    writeVideo(path, w, h, frames);
    std::vector<uint8_t> bytes = fileBytes(path);
    std::string text(bytes.begin(), bytes.end());
    size_t parts = 0;
    // Only the parts after the first carry this tag. Each search resumes behind the four letters
    // just found, so no tag is counted twice.
    for (size_t at = text.find("AVIX"); at != std::string::npos; at = text.find("AVIX", at + 4)) ++parts;
    // A frame takes 40 x 30 x 4 = 4800 bytes and its sound 1470. 90 of them come to about 564 kB,
    // or nearly 19 times the limit, so 10 leaves room for parts that end early or run over.
    EXPECT_GE(parts, 10u);
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "90");
    std::vector<uint32_t> video = decodeVideo(path);
    ASSERT_EQ(video.size(), (size_t)w * h * frames);
    for (uint32_t k = 0; k < frames; ++k)
        EXPECT_TRUE(sameFrame(video.data() + (size_t)k * w * h, testFrame(w, h, k), w, h)) << "frame " << k;
    EXPECT_EQ(decodeAudio(path).size(), (size_t)735 * frames);
    remove(path.c_str());
}

TEST_F(AviWriter, AFileOfMoreThanAGigabyteReadsWhole)
{
    // 1.2 GiB of 640 x 480 frames: past what AVI 1.0 can index.
    const std::string path = "avi_big.avi";
    const uint32_t w = 640, h = 480;
    // 1.2 GiB / 1,228,800 bytes a frame = 1048.576, cut to 1048 and raised by one to 1049. The
    // pixels alone then pass 1.2 GiB, which the size check below relies on.
    const uint32_t frames = (uint32_t)((1.2 * 1073741824.0) / (w * h * 4)) + 1;
    writeVideo(path, w, h, frames);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseeko(f, 0, SEEK_END);
    EXPECT_GT(ftello(f), (off_t)(1.2 * 1073741824.0));
    fclose(f);
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), std::to_string(frames));
    // Only the last frame is selected, since decoding them all would put over a gigabyte in
    // memory. The backslash keeps ffmpeg from reading the comma as the end of the filter.
    std::vector<uint32_t> last = decodeVideo(path, "select=eq(n\\," + std::to_string(frames - 1) + ")");
    ASSERT_EQ(last.size(), (size_t)w * h);
    EXPECT_TRUE(sameFrame(last.data(), testFrame(w, h, frames - 1), w, h));
    remove(path.c_str());
}

TEST_F(AviWriter, AFailedWriteMarksTheRecordingFailedAndLeavesAValidFile)
{
    const std::string path = "avi_failed.avi";
    const uint32_t w = 32, h = 24;
    Avi* avi = nullptr;
    WaveFormat f = monoFormat();
    ASSERT_EQ(Avi::open(avi, path.c_str(), 60, &f), kAviOk);
    ASSERT_EQ(Avi::compression(avi, w, h), kAviOk);
    // -1 means that no frame has failed yet. Once set it keeps the first failure, so that the
    // frames after it are held to the other error code.
    int32_t failedAt = -1;
    for (uint32_t k = 0; k < 12; ++k) {
        // The disk "fills" in the middle of frame 5.
        if (k == 5) g_aviWriteBudget = 100;
        // A frame here is 32 x 24 x 4 = 3072 bytes, so a budget of 100 breaks off inside its data
        // and not between two chunks.
        std::vector<uint32_t> frame = testFrame(w, h, k);
        int32_t r = Avi::addFrame(avi, frame.data(), w, h);
        if (r != kAviOk && failedAt < 0) {
            failedAt = (int32_t)k;
            EXPECT_EQ(r, kAviErrFileWrite);
        } else if (failedAt >= 0) {
            EXPECT_EQ(r, kAviErrError);  // nothing more is written
        }
        std::vector<int16_t> sound = testSound(735, k);
        // The result is not looked at because it changes once the writer has failed. The decoded
        // length at the end shows that no sound was kept after frame 4.
        Avi::addAudio(avi, sound.data(), 735 * 2);
    }
    // The budget is lifted before the close, so that the index and headers can be written and the
    // file can be read.
    g_aviWriteBudget = -1;
    EXPECT_EQ(failedAt, 5);
    // This must be read before close, which sets the pointer to null.
    EXPECT_EQ(avi->failed, 1);
    Avi::close(avi);
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "5");
    std::vector<uint32_t> video = decodeVideo(path);
    ASSERT_EQ(video.size(), (size_t)w * h * 5);
    EXPECT_TRUE(sameFrame(video.data() + (size_t)4 * w * h, testFrame(w, h, 4), w, h));
    // Sound and picture stop together: five frames, 0 to 4, and five blocks of 735 samples.
    EXPECT_EQ(decodeAudio(path).size(), (size_t)735 * 5);
    remove(path.c_str());
}

// A recording replaces the file at its path only when it was closed whole:
// an index or header that cannot be written (the disk full at the close)
// leaves the old recording byte for byte, and nothing else in its folder.
TEST_F(AviWriter, AFailedCloseLeavesTheOldRecording)
{
    const std::string path = "avi_kept.avi";
    writeVideo(path, 16, 8, 3);
    const std::vector<uint8_t> old = fileBytes(path);
    ASSERT_FALSE(old.empty());
    // With 0 the first write of the close fails; with 64 the close gets some bytes out before it
    // fails.
    for (const int64_t budget : {(int64_t)0, (int64_t)64}) {
        SCOPED_TRACE(budget);
        Avi* avi = nullptr;
        WaveFormat f = monoFormat();
        ASSERT_EQ(Avi::open(avi, path.c_str(), 60, &f), kAviOk);
        ASSERT_EQ(Avi::compression(avi, 16, 8), kAviOk);
        std::vector<uint32_t> frame = testFrame(16, 8, 7);
        // The frames are written without a limit, so the failure can only come from the close
        // itself.
        for (int k = 0; k < 5; ++k) ASSERT_EQ(Avi::addFrame(avi, frame.data(), 16, 8), kAviOk);
        EXPECT_EQ(fileBytes(path), old) << "the recording goes to a temporary file";
        g_aviWriteBudget = budget;
        EXPECT_FALSE(Avi::close(avi));
        // Lifted at once, so that the next round's open and frames can be written.
        g_aviWriteBudget = -1;
        EXPECT_EQ(fileBytes(path), old);
        // rfind with position 0 is a prefix test. It counts names that start with "avi_kept.avi."
        // and so leaves out the recording itself, which has no dot after its extension.
        int leftovers = 0;
        if (DIR* d = opendir(".")) {
            while (const dirent* e = readdir(d)) leftovers += std::string(e->d_name).rfind(path + ".", 0) == 0;
            closedir(d);
        }
        EXPECT_EQ(leftovers, 0) << "no temporary file";
    }
    // A recording closed whole replaces it.
    writeVideo(path, 16, 8, 5);
    // Five frames against three, so the bytes can't be equal if the new file took the old one's
    // place.
    EXPECT_NE(fileBytes(path), old);
    remove(path.c_str());
}

TEST_F(AviWriter, RefusesBadCalls)
{
    Avi* none = nullptr;
    uint32_t pixel = 0;
    int16_t sample = 0;
    EXPECT_EQ(Avi::compression(none, 4, 4), kAviErrBadHandle);
    EXPECT_EQ(Avi::addFrame(none, &pixel, 1, 1), kAviErrBadHandle);
    EXPECT_EQ(Avi::addAudio(none, &sample, 2), kAviErrBadHandle);
    EXPECT_EQ(Avi::open(none, "no_such_folder/x.avi", 60, nullptr), kAviErrFileWrite);
    // A failed open leaves the handle null, so there is nothing to close.
    EXPECT_EQ(none, nullptr);

    const std::string path = "avi_bad.avi";
    Avi* avi = nullptr;
    WaveFormat f = monoFormat();
    ASSERT_EQ(Avi::open(avi, path.c_str(), 60, &f), kAviOk);
    EXPECT_EQ(Avi::addAudio(avi, &sample, 2), kAviErrBadParam);  // no video stream yet
    ASSERT_EQ(Avi::compression(avi, 2, 2), kAviOk);
    // A stream's size is set once; a second call is refused even with the same size.
    EXPECT_EQ(Avi::compression(avi, 2, 2), kAviErrCompressor);
    uint32_t frame[4] = {};
    // The array holds four pixels and 3 x 2 would need six, so the size has to be checked before
    // any pixel is read.
    EXPECT_EQ(Avi::addFrame(avi, frame, 3, 2), kAviErrBadParam);  // not the stream's size
    EXPECT_EQ(Avi::addAudio(avi, nullptr, 2), kAviErrBadParam);
    EXPECT_EQ(Avi::addAudio(avi, &sample, 0), kAviErrBadParam);
    EXPECT_EQ(Avi::addAudio(avi, &sample, 1), kAviErrBadParam);  // half a sample
    Avi::close(avi);

    Avi* silent = nullptr;
    ASSERT_EQ(Avi::open(silent, path.c_str(), 60, nullptr), kAviOk);
    ASSERT_EQ(Avi::compression(silent, 2, 2), kAviOk);
    // The video stream already exists here, so the refusal comes from the missing sound format and
    // not from the order of calls.
    EXPECT_EQ(Avi::addAudio(silent, &sample, 2), kAviErrBadFormat);  // no channels
    EXPECT_EQ(Avi::addFrame(silent, frame, 2, 2), kAviOk);
    Avi::close(silent);
    // A refused call does not count as a failed write: the frame added after it is in the file.
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "1");
    remove(path.c_str());
}

// ---- the renderer's side

class Recording : public ::testing::Test {
protected:
    // This runs once for the whole suite. All its tests share one renderer, so whatever a test
    // changes in it has to be put back.
    static void SetUpTestSuite() { openHeadlessRenderer(); }
    void SetUp() override
    {
        savedWindowed = g_opt_windowed;
        startBinsOnlyFrames(r);
        // A file of each test's own: ctest runs the tests side by side in one folder.
        recordingPath = std::string("recording_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".avi";
        // The global points into the fixture's own string, which must not be changed or destroyed
        // while the pointer is in use. TearDown sets it back to a literal for this reason.
        g_recordingPath = recordingPath.c_str();
        g_recordingAudioMix = nullptr;
        g_recordingMixRestart = nullptr;
    }
    void TearDown() override
    {
        // Recording stops first: this closes a file that a test left open, before the file is
        // removed and the path changes.
        r.setRecording(0);
        // Waits for the renderer to report idle before its bins and sizes are changed for the next
        // test.
        while (!r.isIdle()) {
        }
        r.clearDrawBins();
        r.renderWidth = r.backBufferWidth;
        r.renderHeight = r.backBufferHeight;
        g_opt_windowed = savedWindowed;
        g_recordingAudioMix = nullptr;
        g_recordingMixRestart = nullptr;
        remove(recordingPath.c_str());
        g_recordingPath = "./Recording.avi";
    }
    // Red top half, blue bottom half, and a green square that moves with k.
    void drawPattern(uint32_t k)
    {
        r.clearDrawBins();
        r.drawRect(0, 0.0f, 0.0f, 1.0f, 0.5f, 0xFFFF0000u);
        r.drawRect(0, 0.0f, 0.5f, 1.0f, 0.5f, 0xFF0000FFu);
        // The square stands in column k % 8 of 12, so k = 3 starts at a quarter of the width and k
        // = 8 looks like k = 0. It covers heights 0.25 to 0.36, inside the red half and away from
        // the corner pixels that the tests probe.
        r.drawRect(0, (float)(k % 8) / 12.0f, 0.25f, 1.0f / 12.0f, 1.0f / 9.0f, 0xFF00FF00u);
    }
    std::vector<uint32_t> drawnFrame() { return backBufferBottomUp(r.renderWidth, r.renderHeight); }
    ComboDX& r = theComboDX();
    uint8_t savedWindowed = 0;
    std::string recordingPath;
};

TEST_F(Recording, FramesAndSoundGoIntoTheFileAsDrawn)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    // Static, because the hooks are lambdas without captures and can use only variables that need
    // none. Statics outlive the test, so they are zeroed again on each run.
    static uint32_t mixCalls = 0, restarts = 0;
    mixCalls = restarts = 0;
    g_recordingAudioMix = [](int16_t* out, int32_t count) {
        // Each call writes its own number times 100 plus the sample's place. The decoded sound
        // then shows which call filled which frame: sample 97 of frame 2 must be 297.
        for (int32_t i = 0; i < count; ++i) out[i] = (int16_t)(mixCalls * 100 + (uint32_t)i);
        ++mixCalls;
    };
    g_recordingMixRestart = [] { ++restarts; };
    r.setRecording(1);
    ASSERT_EQ(r.recording, 1u);
    ASSERT_NE(r.avi, nullptr);
    EXPECT_EQ(restarts, 1u);
    std::vector<std::vector<uint32_t>> drawn;
    for (uint32_t k = 0; k < 6; ++k) {
        drawPattern(k);
        ASSERT_EQ(r.frame(), 0);
        // Read back after each frame, before the next one is drawn over it.
        drawn.push_back(drawnFrame());
    }
    r.setRecording(0);
    EXPECT_EQ(r.avi, nullptr);
    const std::string path = g_recordingPath;
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "6");
    std::vector<uint32_t> video = decodeVideo(path);
    const uint32_t w = (uint32_t)r.renderWidth, h = (uint32_t)r.renderHeight;
    ASSERT_EQ(video.size(), (size_t)w * h * 6);
    for (uint32_t k = 0; k < 6; ++k) {
        EXPECT_TRUE(sameFrame(video.data() + (size_t)k * w * h, drawn[k], w, h)) << "frame " << k;
        // Upright: red at the top, blue at the bottom of the decoded picture.
        EXPECT_EQ(video[(size_t)k * w * h + 2 * w + 2] & 0xFFFFFFu, 0xFF0000u);
        EXPECT_EQ(video[(size_t)k * w * h + (h - 3) * w + 2] & 0xFFFFFFu, 0x0000FFu);
    }
    std::vector<int16_t> sound = decodeAudio(path);
    ASSERT_EQ(sound.size(), (size_t)735 * 6);
    // Every 97th sample is enough, eight a frame from 0 to 679. They match only if the mix was
    // called once per frame, in order, for 735 samples.
    for (uint32_t k = 0; k < 6; ++k)
        for (uint32_t i = 0; i < 735; i += 97) EXPECT_EQ(sound[k * 735 + i], (int16_t)(k * 100 + i));
}

TEST_F(Recording, PauseResumeStopAndRestart)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    const std::string path = g_recordingPath;
    // Mode 2 while idle starts a recording.
    r.setRecording(2);
    EXPECT_EQ(r.recording, 1u);
    ASSERT_NE(r.avi, nullptr);
    drawPattern(0);
    r.frame();
    // 2 pauses: no frames while paused; 1 goes on into the same file.
    r.setRecording(2);
    EXPECT_EQ(r.recording, 0u);
    // Paused means that recording is 0 while recordArmed is 1 and the file stays open; stopped
    // means that both are 0 and avi is null.
    EXPECT_EQ(r.recordArmed, 1u);
    // Kept to show that resuming goes on with the same writer and does not open a second one.
    Avi* same = r.avi;
    r.frame();
    r.frame();
    r.setRecording(1);
    EXPECT_EQ(r.recording, 1u);
    EXPECT_EQ(r.avi, same);
    r.frame();
    r.frame();
    // F12 stops it: three frames in the file.
    toggleRecording();
    EXPECT_EQ(r.recording, 0u);
    EXPECT_EQ(r.avi, nullptr);
    // One frame before the pause and two after it; the two drawn while paused are left out.
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "3");
    // F12 again: a new recording, which replaces the old file only when it
    // is closed whole; until then the old one is there as it was.
    toggleRecording();
    EXPECT_EQ(r.recording, 1u);
    r.frame();
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "3");
    // 2 then 0 closes it.
    r.setRecording(2);
    // Stopping from the paused state has to clear recordArmed too, or the next call would find a
    // recording to resume without a file.
    r.setRecording(0);
    EXPECT_EQ(r.recording, 0u);
    EXPECT_EQ(r.recordArmed, 0u);
    EXPECT_EQ(r.avi, nullptr);
    EXPECT_EQ(probeField(path, "v:0", "nb_read_frames", true), "1");
    // 0 while idle does nothing.
    r.setRecording(0);
    EXPECT_EQ(r.avi, nullptr);
}

TEST_F(Recording, AFolderThatCannotBeWrittenIsSaidOnceAndLeavesNoRecordingMode)
{
    // Static for the hook's sake, as a lambda without captures can't reach a local, and cleared
    // because it outlives the test.
    static std::vector<bool> runs;
    runs.clear();
    g_recordingRuns = [](bool on) { runs.push_back(on); };
    g_recordingPath = "no_such_folder/Recording.avi";
    ::testing::internal::CaptureStderr();
    toggleRecording();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.recording, 0u);  // the main loop stays in real time
    EXPECT_EQ(r.recordArmed, 0u);
    EXPECT_EQ(r.avi, nullptr);
    EXPECT_TRUE(runs.empty());   // the sound was never taken from the speakers
    EXPECT_NE(said.find("can't make the recording no_such_folder/Recording.avi"), std::string::npos) << said;
    // The next F12 tries again (and fails again): nothing was left half started.
    ::testing::internal::CaptureStderr();
    toggleRecording();
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.recording, 0u);
    EXPECT_NE(said.find("can't make the recording"), std::string::npos);
    // F11 there: its error once.
    drawPattern(0);
    // Drawing goes on as usual after the failed start.
    ASSERT_EQ(r.frame(), 0);
    ::testing::internal::CaptureStderr();
    r.saveScreenshot("no_such_folder/shot.jpg");
    said = ::testing::internal::GetCapturedStderr();
    // Compared whole, so that a second copy of the message would fail the test, which a search
    // would not notice.
    EXPECT_EQ(said, "can't write JPEG no_such_folder/shot.jpg: no such file or directory\n");
    // TearDown does not reset this hook, so each test that sets it clears it.
    g_recordingRuns = nullptr;
}

TEST_F(Recording, TheSoundIsToldWheneverFramesStartOrStopGoingIn)
{
    static std::vector<bool> runs;
    runs.clear();
    g_recordingRuns = [](bool on) { runs.push_back(on); };
    r.setRecording(1);  // start
    r.setRecording(1);  // already running: nothing changes
    r.setRecording(2);  // pause
    r.setRecording(1);  // resume
    r.setRecording(0);  // stop
    r.setRecording(0);  // idle
    // Six calls give four notices: only a real change between running and not running is told, so
    // the repeated 1 and the second 0 add nothing.
    EXPECT_EQ(runs, (std::vector<bool>{true, false, true, false}));
    g_recordingRuns = nullptr;
}

TEST_F(Recording, FullScreenWaitsForABusyDeviceInsteadOfDroppingARecordedFrame)
{
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
    g_opt_windowed = 0;
    r.setRecording(1);
    drawPattern(1);
    ASSERT_EQ(r.frame(), 0);
    gpuForceBusy(3);
    // frame returns 0 for a frame that was drawn and 1 for one that was skipped. While recording
    // it waits, since a skipped frame would be missing from the video.
    EXPECT_EQ(r.frame(), 0);  // drawn and recorded
    r.setRecording(0);
    EXPECT_EQ(probeField(g_recordingPath, "v:0", "nb_read_frames", true), "2");
    // Without a recording a busy device still skips the frame.
    gpuForceBusy(1);
    EXPECT_EQ(r.frame(), 1);
}

TEST_F(Recording, ScreenshotIsAnUprightJpegOfTheRenderSize)
{
    drawPattern(3);
    ASSERT_EQ(r.frame(), 0);
    const char* path = "shot_test.jpg";
    // Removes a picture left by an earlier run, which could otherwise be read in place of the new
    // one.
    remove(path);
    r.saveScreenshot(path);
    Image image;
    ASSERT_EQ(loadJpeg(path, image), 1);
    ASSERT_EQ(image.width, (uint32_t)r.renderWidth);
    ASSERT_EQ(image.height, (uint32_t)r.renderHeight);
    // JPEG is lossy, so each colour channel may be off by up to 12: 0xF3 passes for 0xFF and 0xF2
    // does not. Only the low 24 bits are compared, so alpha plays no part.
    auto near = [](uint32_t c, uint32_t want) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs((int)((c >> s) & 255) - (int)((want >> s) & 255)) > 12) return false;
        return true;
    };
    EXPECT_TRUE(near(image.pixels[5 * image.width + 4], 0xFF0000u)) << std::hex << image.pixels[5 * image.width + 4];
    EXPECT_TRUE(near(image.pixels[(image.height - 5) * image.width + 4], 0x0000FFu));
    remove(path);
}

TEST_F(Recording, ScreenshotAtPixelFactorTwoIsScaledToTheRenderSize)
{
    // A desktop past 2600 pixels: two window pixels per render pixel.
    const int32_t savedW = r.desktopWidth, savedH = r.desktopHeight;
    g_opt_windowed = 0;
    // The device is released before the desktop size changes, because init works out the pixel
    // factor and render size from it: 2700 x 1500 at factor 2 gives 1350 x 750.
    r.release();
    r.desktopWidth = 2700;
    r.desktopHeight = 1500;
    ASSERT_EQ(r.init(), 0);
    ASSERT_EQ(r.pixelFactor, 2);
    ASSERT_EQ(r.renderWidth, 1350);
    drawPattern(2);
    ASSERT_EQ(r.frame(), 0);
    const char* path = "shot_factor2.jpg";
    r.saveScreenshot(path);
    Image image;
    ASSERT_EQ(loadJpeg(path, image), 1);
    EXPECT_EQ(image.width, 1350u);
    EXPECT_EQ(image.height, 750u);
    // 230 and not 255 leaves room for the loss in scaling and JPEG coding.
    EXPECT_GT((image.pixels[10 * image.width + 10] >> 16) & 255, 230u);  // red top
    EXPECT_GT(image.pixels[(image.height - 10) * image.width + 10] & 255, 230u);  // blue bottom
    remove(path);
    // The renderer is shared by the suite, so it is built again at the saved desktop size for the
    // tests that follow.
    r.release();
    r.desktopWidth = savedW;
    r.desktopHeight = savedH;
    ASSERT_EQ(r.init(), 0);
}

TEST(ScreenshotName, TakesTheFirstFreeNameOfTheSecond)
{
    struct tm t = {};
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    static std::set<std::string> taken;
    taken.clear();
    auto exists = [](const char* p) { return taken.count(p) != 0; };
    char name[300];
    screenshotFileName(name, sizeof name, ".", t, exists);
    EXPECT_STREQ(name, "./shot_09_05_07.jpg");
    // The set keeps its own copy of the text, so the buffer can be used again for the next name.
    taken.insert(name);
    screenshotFileName(name, sizeof name, ".", t, exists);
    // The plain name is tried first, and a two-digit number is added only when it is taken,
    // counting up from 01.
    EXPECT_STREQ(name, "./shot_09_05_07_01.jpg");
    taken.insert(name);
    screenshotFileName(name, sizeof name, ".", t, exists);
    EXPECT_STREQ(name, "./shot_09_05_07_02.jpg");
}

}  // namespace
