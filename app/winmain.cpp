#include "app/winmain.h"

#include "app/editor_seam.h"
#include "app/mainloop.h"
#include "app/netcomm.h"
#include "scenes/levelload.h"
#include "app/simulation.h"
#include "app/winsound.h"
#include "core/fatal.h"
#include "core/crashsignal.h"
#include "core/log.h"
#include "core/runclock.h"
#include "core/jobpool.h"
#include "platform/audio.h"
#include "platform/window.h"
#include "render/combodx.h"
#include "roads/textures.h"
#include "vehicles/soundeffects.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

char g_dataFolder[260] = ".";
char g_editorBackupPath[260];
char g_sceneFolder[260];
int64_t g_firstFrameMicros = 0;

namespace {

void crashMessage(const char* text)
{
    if (g_opt_windowed) showMessageBox("Congratulations! Crash.", text);
}

// Ends the process without destroying globals or stopping workers.
[[noreturn]] void endProcess(int code)
{
    fflush(nullptr);
    _exit(code);
}

void dispatchMessages() { pumpMessages(); }

void drawFrame()
{
    if (!g_renderer) return;
    g_renderer->frame();
    // The start-up's length as a user sees it: from the start of the run
    // (the run clock starts during static set-up) to the first frame of play.
    if (g_firstFrameMicros == 0) {
        g_firstFrameMicros = runClockMicros();
        std::fprintf(stderr, "orvanthe: first frame %.3f s after the start\n", (double)g_firstFrameMicros * 1e-6);
    }
}

const LoopCalls kLoopCalls = {simul, updateFreeCamera, dispatchMessages, drawFrame, pollNetwork};

}  // namespace

void installFatalHooks()
{
    g_crashReportHook = sendReport;
    g_crashMessageHook = crashMessage;
}

void setDataPaths()
{
    snprintf(g_dataFolder, sizeof g_dataFolder, ".");
    std::string backup = std::string(g_dataFolder) + "/editorbackup.dat";
    snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s", backup.c_str());
}

void runProgram()
{
    installFatalHooks();
    installCrashSignalHandler();
    startWorkers();
    appMain();
}

void appMain()
{
    setFpuPrecision();
    setFpuPrecision();
    setDataPaths();
    openWindowAndRenderer();
    drawLoadingScreen();
    logInt("sound init", 1);
    initSound();
    logInt("g_initgame", 1);
    initGame();
    logInt("loop started", 1);
    mainLoop();
}

void openWindowAndRenderer()
{
    if (!platformInit() || !createAppWindows("Orvanthe Reach")) {
        showMessageBox("Orvanthe Reach", "Cannot open the window");
        endProcess(1);
    }
    startRenderer();  // a renderer that cannot start ends the process
    installTextureProvider();
    installRecordingSound();
    logInt("combodxInited", 1);
    // The renderer's surface is current now, so the mode can be checked on
    // what was really granted (and the client area measured on it).
    setWindowedMode(g_opt_windowed);
    g_renderer->resize(g_clientWidth, g_clientHeight);
    g_editWidth = (g_editWidthPercent * g_clientWidth) / 100;
    g_renderer->setRecording(0);
}

void drawLoadingScreen()
{
    ComboRender& r = *g_renderer;
    r.clearDrawBins();
    r.drawText((float)r.renderWidth * 0.03f, 0.43f, 0.7f, "Loading...", 0xFF000000u, 0);
    Transform camera;
    const vec3 tilt(-0.9f, 0.0f, 0.0f);
    rotateByRotationVector(camera.x, tilt);
    rotateByRotationVector(camera.y, tilt);
    rotateByRotationVector(camera.z, tilt);
    r.setCamera(camera);
    r.frame();
}

void switchWindowMode()
{
    g_toggleWindowRequest = 0;
    if (g_windowedWanted == (g_opt_windowed != 0)) g_windowedWanted = !g_windowedWanted;
    g_opt_windowed = g_windowedWanted != 0;
    setWindowedMode(g_opt_windowed);
    g_renderer->release();
    g_renderer->renderWidth = 0;
    if (g_renderer->init() != 0) {
        showMessageBox("ZQ error", "Failed to initialize DirectX 9");
        endProcess(kExitRendererFailed);
    }
    setWindowedMode(g_opt_windowed);
}

void beginMainLoop()
{
    if (g_renderer->recording)
        g_musicOn = 0;  // a recording from the start keeps the soundtrack off for the whole run
    else if (g_musicOn)
        soundtrackCommand("open vorrel_soundtrack.mp3 type mpegvideo alias song1");
    simul();
    simul();
    if (g_afterStartupHook) g_afterStartupHook();
    if (g_musicOn) soundtrackCommand("play song1");
    g_tick = tickClockNow();  // the time spent loading is not caught up
}

void mainLoop()
{
    beginMainLoop();
    while (!g_quit) {
        bool ran = runLoopPass(tickClockNow(), g_renderer->recording != 0, (int32_t)g_renderer->recordFps, kLoopCalls);
        if (ran && g_toggleWindowRequest) switchWindowMode();
    }

    if (g_musicOn) soundtrackCommand("close song1");
    saveEditorBackup(g_editorBackupPath);
    shutdownRenderer();
    closeAudioDevice();
    SDL_Quit();
    endProcess(0);
}
