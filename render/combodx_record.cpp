// Screenshots and video recording: the copy of the finished frame into an
// image, the JPEG screenshot, and the AVI recording of frames and sound.
#include "render/combodx.h"

#include "core/image.h"
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

void (*g_recordingAudioMix)(int16_t* buffer, int32_t count) = nullptr;
void (*g_recordingMixRestart)() = nullptr;
void (*g_recordingRuns)(bool runs) = nullptr;
const char* g_recordingPath = "./Recording.avi";

namespace {

// The audio track of every recording: PCM, mono, 44,100 samples of 16 bits a second.
WaveFormat recordingAudioFormat()
{
    WaveFormat f;
    f.formatTag = 1;
    f.channels = 1;
    f.samplesPerSecond = kRecordingSampleRate;
    f.averageBytesPerSecond = kRecordingSampleRate * 2;
    f.blockAlign = 2;
    f.bitsPerSample = 16;
    f.extraSize = 0;
    return f;
}

}  // namespace

void ComboDX::grabFrame(Image& image)
{
    if (renderWidth <= 0 || renderHeight <= 0) return;
    const uint32_t ow = (uint32_t)outputWidth, oh = (uint32_t)outputHeight;
    if (!semiFinalSurfaceNonAA.texture.id) {
        registerTexture(semiFinalSurfaceNonAA, "semiFinalSurfaceNonAA", ow, oh, GpuFormat::X8R8G8B8, kTextureRenderTarget, GpuFormat::Unknown);
        registerTexture(semiFinalSurfaceNonAASmall, "semiFinalSurfaceNonAASmall", (uint32_t)backBufferWidth, (uint32_t)backBufferHeight,
                        GpuFormat::X8R8G8B8, kTextureRenderTarget, GpuFormat::Unknown);
    }
    const int32_t w = pixelFactor * renderWidth, h = pixelFactor * renderHeight;
    const GpuTexture& source = useSemiFinal ? semiFinalSurfaceAA.texture : gpuBackBuffer();
    // The resolve of the multisampling, then the scale down to render pixels.
    gpuStretchRect(source, 0, 0, w, h, semiFinalSurfaceNonAA.texture, 0, 0, w, h);
    gpuStretchRect(semiFinalSurfaceNonAA.texture, 0, 0, w, h, semiFinalSurfaceNonAASmall.texture, 0, 0, renderWidth,
                   renderHeight, true);
    if (!image.resize((uint32_t)renderWidth, (uint32_t)renderHeight)) return;
    if (!gpuReadTexture(semiFinalSurfaceNonAASmall.texture, 0, 0, renderWidth, renderHeight, image.pixels)) return;
    // Bottom row first, as the video frames take it.
    const uint32_t rw = (uint32_t)renderWidth;
    for (uint32_t y = 0; y < (uint32_t)renderHeight / 2; ++y) {
        uint32_t* a = image.pixels + (size_t)y * rw;
        uint32_t* b = image.pixels + (size_t)((uint32_t)renderHeight - 1 - y) * rw;
        for (uint32_t x = 0; x < rw; ++x) std::swap(a[x], b[x]);
    }
}

void ComboDX::saveScreenshot(const char* path)
{
    Image image;
    grabFrame(image);
    if (!image.pixels) return;
    // The file shows the frame upright: rows back to top first.
    Image upright;
    if (!upright.resize(image.width, image.height)) return;
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(upright.pixels + (size_t)y * image.width,
                    image.pixels + (size_t)(image.height - 1 - y) * image.width, (size_t)image.width * 4);
    // The JPEG writer reports a file it cannot write (the old one stays).
    saveJpeg(upright, path, 99);
}

void ComboDX::setRecording(int32_t mode)
{
    const uint32_t wasRecording = recording;
    changeRecording(mode);
    if (recording != wasRecording && g_recordingRuns) g_recordingRuns(recording != 0);
}

void ComboDX::changeRecording(int32_t mode)
{
    if (recording && mode == 2) {
        recordArmed = 1;
        recording = 0;
        return;
    }
    if (mode == 0 && (recording || recordArmed)) {
        Avi::close(avi);
        recording = 0;
        recordArmed = 0;
        return;
    }
    recording = mode != 0 ? 1 : 0;
    recordFps = 60;
    // A non-zero mode while paused goes on into the same file.
    if (mode == 0 || recordArmed) return;
    Avi::close(avi);  // nothing is open here; a stale record never leaks
    // The recording replaces any old one only when it is closed whole. A file
    // that cannot be made ends the start here: the loop stays in real time
    // and the user is told.
    WaveFormat format = recordingAudioFormat();
    errno = 0;
    if (Avi::open(avi, g_recordingPath, recordFps, &format) != kAviOk) {
        const int error = errno;
        fprintf(stderr, "can't make the recording %s: %s\n", g_recordingPath, strerror(error));
        logInt("recording file cannot be made", 0);
        Avi::close(avi);
        recording = 0;
        return;
    }
    if (Avi::compression(avi, (uint32_t)renderWidth, (uint32_t)renderHeight) != kAviOk) avi->failed = 1;
    if (g_recordingMixRestart) g_recordingMixRestart();
}

void ComboDX::configureRecording()
{
    // Frames are always written uncompressed: there is nothing to choose.
    setRecording(0);
    setRecording(3);
    setRecording(0);
}

void ComboDX::recordFrame()
{
    Image image;
    grabFrame(image);
    if (image.pixels) Avi::addFrame(avi, image.pixels, image.width, image.height);
    // The sound of one video frame: exactly rate / fps samples (735 at 60).
    const int32_t count = (int32_t)(kRecordingSampleRate / (recordFps ? recordFps : 60));
    std::vector<int16_t> samples((size_t)count, 0);
    if (g_recordingAudioMix) g_recordingAudioMix(samples.data(), count);
    Avi::addAudio(avi, samples.data(), (uint32_t)count * 2u);
}

void screenshotFileName(char* out, size_t size, const char* folder, const struct tm& time,
                        bool (*exists)(const char* path))
{
    char stamp[80];
    strftime(stamp, sizeof stamp, "/shot_%H_%M_%S.jpg", &time);
    snprintf(out, size, "%s%s", folder, stamp);
    std::string base(out);
    base.resize(base.size() > 4 ? base.size() - 4 : 0);
    for (int32_t n = 1; exists(out) && n < 1000; ++n) snprintf(out, size, "%s_%02d.jpg", base.c_str(), n);
}

namespace {

bool fileReadable(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

}  // namespace

void takeScreenshot(const char* folder)
{
    if (!g_renderer) return;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char path[300];
    screenshotFileName(path, sizeof path, folder, local, fileReadable);
    g_renderer->saveScreenshot(path);
}

void toggleRecording()
{
    if (g_renderer) g_renderer->setRecording(g_renderer->recording ? 0 : 1);
}
