#include "app/simulation.h"

#include "app/editor_seam.h"
#include "app/gui.h"
#include "app/playglobals.h"
#include "app/menu.h"
#include "app/overlay.h"
#include "app/playcamera.h"
#include "app/replay.h"
#include "app/statusmessages.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/maths.h"
#include "core/profiler.h"
#include "core/runclock.h"
#include "physics/afingerprint.h"
#include "physics/aphys.h"
#include "platform/input.h"
#include "platform/scancodes.h"
#include "platform/window.h"
#include "render/combodx.h"
#include "render/comborender.h"
#include "scenes/levelhooks.h"
#include "scenes/levelload.h"
#include "scenes/sceneserializer.h"
#include "terrain/detailpreset.h"
#include "terrain/heightmap.h"
#include "vehicles/gameplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int32_t g_mode = 2;

uint8_t g_controlKeys[160] = {
    0x4B, 0x4D, 0x48, 0x50, 0x1D, 0, 0, 0, 0, 0,     // 0..9: arrows, Ctrl
    0x13, 0x21, 0x14, 0x22, 0x15, 0x23,              // 10..15: R F T G Y H
    0x0F, 0x1E, 0x20, 0x11, 0x1F, 0x10, 0x12, 0x3B,  // 16..23: Tab A D W S Q E F1
};
Buffer g_debugText;
uint8_t g_debugTextShown = 0;
int32_t g_rewindFreeze = 0;
int32_t g_wasRewinding = 0;
std::string g_serverMessage;
int32_t g_serverMessageTimer = 0;
arcvector<uint32_t> g_checksumList;
FlyCamera g_editorCamera{vec3(0.0f, 5.0f, -2.0f)};
uint32_t hw_phys_performance = 0;
uint32_t g_physicsVersionWord = 0;
float g_saveframeTime = 0.0f, g_comborenderTime = 0.0f;
uint8_t g_snapshotBoundShown = 0;
uint8_t g_pairBoundsShown = 0;
uint64_t g_snapshotBytesKept = kSnapshotBytesKept;

namespace {

constexpr uint8_t kScanBack = 0x0E;

// The physics writes its step's timing lines into the tick's debug text
// while something collects it.
void debugTextHook(const char* text) { appendDebugText(text); }
void restartFromLevel(int32_t mode) { restartSimulation((uint8_t)mode); }

// The level code starts play and shows its notices through the shell; the
// world reads the application mode.
void connectLevelCode()
{
    g_levelHooks.restartSimulation = restartFromLevel;
    g_levelHooks.showStatus = showStatusMessage;
    g_physicsHooks.appMode = &g_mode;
}

const bool s_hooksPlugged = (connectLevelCode(), true);

void timingLine(const char* label, float value)
{
    if (!g_debugTextShown) return;
    char line[64];
    std::snprintf(line, sizeof line, "%s:%2.2f\n", label, value);
    appendDebugText(line);
}

// The server's text in lines of at most `columns` characters, broken at
// spaces where it can be; at most `maxLines`, the last ending in "..." when
// the text goes on.
std::vector<std::string> wrapLines(const std::string& text, size_t columns, size_t maxLines)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size() && lines.size() < maxLines) {
        size_t end = std::min(text.size(), at + columns);
        const size_t newline = text.find('\n', at);
        if (newline != std::string::npos && newline < end) {
            end = newline;
        } else if (end < text.size() && text[end] != ' ') {
            const size_t space = text.rfind(' ', end);
            if (space != std::string::npos && space > at) end = space;
        }
        lines.push_back(text.substr(at, end - at));
        at = end;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    }
    if (at < text.size() && !lines.empty()) {
        std::string& last = lines.back();
        if (last.size() + 3 > columns) last.resize(columns > 3 ? columns - 3 : 0);
        last += "...";
    }
    return lines;
}

// The server's message with its "Ok" button, kept about 180 ticks after "Ok".
// It is wrapped to the frame's width: a long text on a small screen would
// run past its edge.
void serverMessagePanel()
{
    if (g_serverMessage.empty()) return;
    constexpr float kLeft = 0.3f;
    constexpr size_t kMaxLines = 16;
    guiBeginPanel(g_gui, 0.0f);
    guiSetCursor(g_gui, kLeft, 0.3f);
    guiHalfLine(g_gui);
    const std::vector<std::string> lines =
        wrapLines(g_serverMessage, (size_t)guiLabelColumns(g_gui, kLeft), kMaxLines);
    const int32_t salt = g_gui.idSalt;
    for (size_t i = 0; i < lines.size(); ++i) {
        g_gui.idSalt = salt + (int32_t)i;  // two equal lines are two labels
        guiLabel(g_gui, lines[i].c_str());
    }
    g_gui.idSalt = salt;
    guiHalfLine(g_gui);
    guiHalfLine(g_gui);
    if (guiButton(g_gui, "Ok", nullptr, 0, 0, g_serverMessageTimer == 0, nullptr)) {
        g_serverMessageTimer = 2;
    } else if (g_serverMessageTimer > 180) {
        g_serverMessage.clear();
        g_serverMessageTimer = 0;
    } else if (g_serverMessageTimer != 0) {
        g_serverMessageTimer += 1;
    }
    guiEndPanel(g_gui);
}

// The bytes each snapshot of the world's list held when it was saved, in
// step with the list (a list emptied or changed elsewhere is measured anew).
arcvector<uint64_t> s_snapshotBytes;

// Backspace held: back through the snapshots (live play and plain replays).
void rewindTick(bool wasRewinding)
{
    TraceScope scope("simulation", 546, "rewind");
    arcvector<APHYSSNAPSHOT>& list = mainScene->snapshots;
    uint32_t n = list.size();
    if (n > 3 && list[n - 1].holdsData() && list[n - 2].holdsData()) {
        if (wasRewinding) {
            list.resize(n - 1);
            if (s_snapshotBytes.size() == n) s_snapshotBytes.resize(n - 1);
        }
        APHYSSNAPSHOT& snap = list[list.size() - 1];
        mainScene->loadState(snap);
        FlyCamera keep = g_gamePlay.players[0].flyCamera;
        g_gamePlay.loadState(snap.gameState);
        g_gamePlay.players[0].flyCamera = keep;
        if (g_replayMode == 0 && g_gamePlay.replayPosition < g_replay.stream.size())
            g_replay.stream.resize(g_gamePlay.replayPosition);
        g_gamePlay.updateCamera();
        g_rewindFreeze = 0;
    }
    g_wasRewinding = 1;
}

// Says once a play that the byte bound drops the oldest snapshots.
void showSnapshotBound()
{
    if (!g_snapshotBoundShown) showStatusMessage(kSnapshotBoundText, 720);
    g_snapshotBoundShown = 1;
}

// Drops the oldest snapshots while those kept hold more than
// g_snapshotBytesKept; the newest four always stay, so that a rewind still
// goes back. Says so once a play.
void boundSnapshotBytes(arcvector<APHYSSNAPSHOT>& list)
{
    if (s_snapshotBytes.size() + 1 != list.size()) {
        s_snapshotBytes.clear();
        for (uint32_t i = 0; i + 1 < list.size(); ++i) s_snapshotBytes.push_back(list[i].memoryBytes());
    }
    s_snapshotBytes.push_back(list[list.size() - 1].memoryBytes());
    uint64_t bytes = 0;
    for (uint64_t b : s_snapshotBytes) bytes += b;
    uint32_t drop = 0;
    while (bytes > g_snapshotBytesKept && list.size() - drop > 4) bytes -= s_snapshotBytes[drop++];
    if (drop == 0) return;
    list.eraseFront(drop);
    s_snapshotBytes.eraseFront(drop);
    showSnapshotBound();
}

// A notice, once a play, for each bound of the broad phase that cut a step's
// collision tests short, and for the contact cache's bound.
void noticePairBounds()
{
    constexpr uint8_t kPairCacheBoundPassed = 0x80;
    uint8_t passed = mainScene->sap.boundsPassed;
    if (mainScene->pairCache.boundPassed) passed |= kPairCacheBoundPassed;
    mainScene->sap.boundsPassed = 0;
    mainScene->pairCache.boundPassed = 0;
    const uint8_t fresh = passed & (uint8_t)~g_pairBoundsShown;
    if (fresh & kDuePairBoundPassed) showStatusMessage(kDuePairBoundText, 720);
    if (fresh & kDeepPairBoundPassed) showStatusMessage(kDeepPairBoundText, 720);
    if (fresh & kPairCacheBoundPassed) showStatusMessage(kPairCacheBoundText, 720);
    g_pairBoundsShown |= passed;
}

// Room made once for every snapshot record the run keeps and the gap the
// dropped ones leave at the front (as much as growth would make for a full
// list), so that the list never reallocates during play. Made while the
// level loads: its pages (5 MB) came in on the first save, the longest tick
// of the show.
void reserveSnapshotRoom()
{
    arcvector<APHYSSNAPSHOT>& list = mainScene->snapshots;
    constexpr uint32_t kSnapshotRoom = kSnapshotsKept + kSnapshotsKept / 4 + 2;
    if (list.capacity() < kSnapshotRoom) list.reserve((size_t)kSnapshotRoom * sizeof(APHYSSNAPSHOT));
}

void saveSnapshot()
{
    TraceScope scope("simulation", 678, "saveframe");
    arcvector<APHYSSNAPSHOT>& list = mainScene->snapshots;
    reserveSnapshotRoom();
    // At the byte bound, a new snapshot about the size of the newest would
    // drop the oldest: it goes first, and the new one takes its storage.
    // Snapshots of a thousand broken pieces took 40-160 ms a save in fresh
    // memory (and the dropped one's freeing on top).
    bool atByteBound = false;
    if (s_snapshotBytes.size() == list.size() && list.size() > 4) {
        uint64_t kept = 0;
        for (uint64_t b : s_snapshotBytes) kept += b;
        atByteBound = kept + s_snapshotBytes[s_snapshotBytes.size() - 1] > g_snapshotBytesKept;
    }
    APHYSSNAPSHOT* snap = list.pushDefault();
    // The oldest goes as a new one comes: a long run holds no more than the
    // newest kSnapshotsKept, and a rewind goes back as far as they reach.
    // The new one takes over the oldest one's storage (records move as raw
    // bytes), so a long run neither frees nor allocates for its snapshots,
    // and dropping the oldest moves none of the others.
    const bool overCount = list.size() > kSnapshotsKept;
    if (overCount || atByteBound) {
        const uint32_t drop = overCount ? list.size() - kSnapshotsKept : 1;
        alignas(APHYSSNAPSHOT) unsigned char fresh[sizeof(APHYSSNAPSHOT)];
        std::memcpy(fresh, (const void*)snap, sizeof fresh);
        std::memcpy((void*)snap, (const void*)&list[drop - 1], sizeof fresh);
        std::memcpy((void*)&list[drop - 1], fresh, sizeof fresh);
        list.eraseFront(drop);
        if (s_snapshotBytes.size() >= drop) s_snapshotBytes.eraseFront(drop);
        if (!overCount) showSnapshotBound();
    }
    mainScene->saveState(*snap);
    snap->gameState.resize(0);
    snap->gameState.readPos = 0;
    g_gamePlay.saveState(snap->gameState);
    boundSnapshotBytes(list);
}

// The play step. False when the run ended in it (the tail is not run).
bool playStep()
{
    TraceScope scope("simulation", 506, "play");
    if (g_keyPressed[kScanEsc] || g_gamePlay.endRequested) {
        g_keyPressed[kScanEsc] = 0;
        timerStop();
        endPlaySession();
        return false;
    }
    const bool beyondLive = (uint32_t)g_replayMode > 1u;
    const bool back = g_keyDown[kScanBack] != 0;
    bool frozen = false;
    if (!back) {
        if (g_rewindFreeze > 0) {
            g_rewindFreeze -= 1;
            frozen = true;
        } else if (g_wasRewinding && !g_paused) {
            g_rewindFreeze = kRewindFreezeTicks;
        }
    } else {
        g_rewindFreeze = 0;
    }
    if (!frozen) {
        const bool wasRewinding = g_wasRewinding != 0;
        g_wasRewinding = 0;
        if (back && !beyondLive) {
            rewindTick(wasRewinding);
        } else {
            if (g_replayMode < 2 && g_renderer) g_renderer->clearPolygons();
            if (g_replayMode == 0) {
                const int32_t tick = mainScene->tick;
                if (tick < 10 || (tick & 63) == 0) {
                    g_replay.stream.writeU8(kEventChecksum);
                    g_replay.stream.writeU32(mainScene->checksum);
                }
                recordInput(g_gamePlay, g_replay.stream, 0);
                if (ed_playFromEditor && g_keyPressed[kScanF9]) {
                    g_keyPressed[kScanF9] = 0;
                    if (!g_replay.allowPrerecorded) {
                        g_replay.allowPrerecorded = 1;
                        showStatusMessage("Select a vehicle with prerecorded input, and press F9 again to start/stop recording", 720);
                    } else {
                        g_recordingInput = !g_recordingInput;
                    }
                }
            }
            if (g_replayMode == 1 && g_gamePlay.replayPosition >= g_replay.stream.size()) {
                endPlaySession();
                timerStop();
                return false;
            }
            mainScene->gamePlay = &g_gamePlay;
            if (g_replayMode < 2) {
                mouseOrbitCamera(g_orbitState, g_gamePlay);
                g_gamePlay.step(g_renderedFrame);
                g_gamePlay.updateCamera();
                mainScene->step();
                noticePairBounds();
                g_gamePlay.postStep(g_renderedFrame);
                if (g_renderer) g_renderer->simTick = mainScene->tick;
                if (g_replayMode == -1) {
                    if (mainScene->tick % 30 == 1) g_checksumList.push_back(mainScene->checksum);
                } else {
                    timerStart();
                    if (mainScene->tick % 8 == 0) saveSnapshot();
                    float t = (float)timerStop();
                    g_saveframeTime += (t - g_saveframeTime) * 0.01f;
                    timingLine("saveframe", g_saveframeTime * 0.018f);
                }
            }
        }
    }
    // The hand-off to the renderer, also while the world stands still.
    timerStart();
    if (g_renderedFrame) mainScene->submitToRenderer();
    float t = (float)timerStop();
    g_comborenderTime += (t - g_comborenderTime) * 0.02f;
    timingLine("comborender", g_comborenderTime * 0.018f);
    return true;
}

}  // namespace

int32_t appendDebugText(const char* text)
{
    g_debugText.appendBytes(text, (uint32_t)std::strlen(text));
    return 0;
}

void clearDebugText()
{
    g_debugText.resize(0);
    g_debugText.readPos = 0;
}

void showDebugText(bool on)
{
    g_debugTextShown = on ? 1 : 0;
    g_physicsHooks.appendDebugText = on ? debugTextHook : nullptr;
}

void endPlaySession() { g_quit = 1; }

void resetRunState()
{
    std::memset(g_keyDown, 0, sizeof g_keyDown);
    std::memset(g_keyPressed, 0, sizeof g_keyPressed);
    std::memset(g_mouseClicked, 0, sizeof g_mouseClicked);
    std::memset(g_mouseDown, 0, sizeof g_mouseDown);
    g_statusMessages.clear();
    std::memset(g_statusCounters, 0, sizeof g_statusCounters);
    g_replay.clear();
    g_replayMode = 0;
    g_recordingInput = 0;
    g_rewindFreeze = 0;
    g_wasRewinding = 0;
    g_paused = 0;
    g_freeCamera = 0;
    g_quit = 0;
    g_checksumList.clear();
    g_detailPresetIndex = 0;
    g_serverMessage.clear();
    g_serverMessageTimer = 0;
    ed_playFromEditor = 0;
    g_orbitState = OrbitState();
    if (g_debugTextShown) showDebugText(false);
}

void initGame()
{
    connectLevelCode();
    timerStart();
    uint8_t digest[32];
    physicsFingerprint(digest, 0);
    uint32_t first = 0;
    std::memcpy(&first, digest, 4);
    g_physicsVersionWord = first + (uint32_t)g_sceneVersion;
    int64_t t = timerStop();
    hw_phys_performance = t > 0 ? (uint32_t)(10000000 / t) : 10000000u;
    logInt("hw_phys_performance", (int32_t)hw_phys_performance);
    setFpuPrecision();
    resetToEmptyLevel();
    if (g_renderer) {
        const uint32_t sample = 0;
        g_renderer->setTerrain(1, 1, &sample);
    }
    initSphereMeshes();
}

void restartSimulation(uint8_t keepMode)
{
    g_snapshotBoundShown = 0;
    g_pairBoundsShown = 0;
    if (!keepMode) {
        g_levelVersion = (uint32_t)g_sceneVersion;
        TerrainGrid& t = mainScene->terrain;
        const bool hasSamples = t.samples.size() != 0 && t.samples.size() == t.sizeX * t.sizeY;
        if (hasSamples) {
            // The final slope limit, once after roads and modifiers.
            if (t.slopeState == 1) {
                t.slopeState = 0;
                limitSlope(t, 3.0f, 0.0f);
            }
            markSea(t);
        }
        if (g_renderer && hasSamples) g_renderer->setTerrain((int32_t)t.sizeX, (int32_t)t.sizeY, t.samples.begin());
    }
    setFpuPrecision();
    g_recordingInput = 0;
    g_gamePlay.world = mainScene;
    mainScene->gamePlay = &g_gamePlay;
    mainScene->prepare(keepMode);
    reserveSnapshotRoom();
    g_gamePlay.setupCars();
    if (!keepMode) g_mode = 0;
}

void updateFreeCamera()
{
    Transform camera;
    if (g_mode == 0) {
        FlyCamera& fly = g_gamePlay.players[0].flyCamera;
        fly.update(0.006666667f);
        camera = fly.published;
    } else {
        if (g_mode == 1) {
            g_editorCamera.update(0.006666667f);
            GamePlay* scratch = new GamePlay();
            mouseOrbitCamera(g_orbitState, *scratch);
            delete scratch;
            vec3 deltas(g_orbitState.verticalDelta, g_orbitState.horizontalDelta, g_orbitState.rollRate);
            Transform& b = g_editorCamera.basis;
            rotateByRotationVector(deltas, vec3(-seriesAsin(b.z.y), 0.0f, 0.0f));
            // Each column of the axes turns by the deltas.
            for (int c = 0; c < 3; ++c) {
                vec3 col(b.x[c], b.y[c], b.z[c]);
                rotateByRotationVector(col, deltas);
                b.x[c] = col.x;
                b.y[c] = col.y;
                b.z[c] = col.z;
            }
            b.pos = b.pos - (b.x * deltas.y - b.y * deltas.x) * 5.0f;
            g_editorCamera.published = b;
        }
        camera = g_editorCamera.published;
    }
    if (g_renderer) {
        g_renderer->lock();
        g_renderer->setCamera(camera);
        g_renderer->unlock();
    }
}

void simul()
{
    TraceScope scope("simulation", 410, "simul");
    if (g_detailPresetIndex >= 3) assertFail("i2 < Size", "arcvector", 1413, (int)g_detailPresetIndex, 3);
    if (g_renderer) g_renderer->detail = g_detailPresets[g_detailPresetIndex];
    setFpuPrecision();
    clearDebugText();
    tickStatusMessages();
    timerStart();
    if (mainScene) {
        mainScene->collisionChecks = 0;
        mainScene->solverTotal = 0;
    }
    if (g_gui.activeId != 0 && g_mode != 0) {
        std::memset(g_keyDown, 0, sizeof g_keyDown);
        std::memset(g_keyPressed, 0, sizeof g_keyPressed);
    }
    if (g_renderer) {
        g_renderer->lock();
        g_renderer->clearDrawBins();
        g_renderer->unlock();
    }
    guiReset(g_gui);
    guiBeginFrame();
    serverMessagePanel();

    if (g_mode == 1) {
        updateFreeCamera();
        if (g_editorStepHook) g_editorStepHook();
        if (g_renderer) g_renderer->simTick += 1;
        mainScene->submitToRenderer();
    } else if (g_mode == 2) {
        initMenu();
    } else if (g_mode == 0) {
        if (!playStep()) return;
    }

    // The tail of every tick.
    g_mouseClicked[0] = g_mouseClicked[1] = 0;
    g_mouseWheel = 0;
    timerStop();
    if (g_keyPressed[kScanO]) {
        g_keyPressed[kScanO] = 0;
        g_detailPresetIndex = (g_detailPresetIndex + 1) % 3;
    }
    if (g_keyPressed[kScanF11]) {
        g_keyPressed[kScanF11] = 0;
        takeScreenshot(".");
    }
    if (g_keyPressed[kScanF12]) {
        g_keyPressed[kScanF12] = 0;
        const bool starting = g_renderer && !g_renderer->recording;
        toggleRecording();
        if (starting && !g_renderer->recording)
            showStatusMessage("The recording cannot be written in this folder", 720);
    }
    std::memset(g_keyPressed, 0, sizeof g_keyPressed);
    g_debugText.writeU8(0);
    // The overlay goes into the bins of every tick: a pause that starts in
    // the middle of a pass draws its frames from the bins of whichever tick
    // ran last, which need not be one a frame was planned after.
    if (g_renderer) {
        drawScreenTexts();
        drawDemoOverlay();
    } else {
        drawDemoOverlayAt(mainScene ? mainScene->tick : 0);
    }
}
