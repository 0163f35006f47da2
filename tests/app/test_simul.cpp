// The per-tick driver on a small level built in code: the order of a play
// tick, Esc, the tail's keys, the server message, the checksum collection,
// the snapshots and the rewind through them.
#include "play_test_util.h"

#include "app/mainloop.h"
#include "app/netcomm.h"
#include "app/overlay.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kBackspace = 0x0E;

struct SimulTest : PlayFixture {};

// The world checksum after each of n ticks through simul.
std::vector<uint32_t> checksumsOf(int n)
{
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) {
        simul();
        out.push_back(mainScene->checksum);
    }
    return out;
}

}  // namespace

TEST_F(SimulTest, FirstTickOfTheProgramLoadsAndPlays)
{
    // The start-up tick loads through the menu and leaves for play.
    resetPlayGlobals();
    mainScene->clear();
    g_gamePlay.reset();
    g_editorCamera = FlyCamera(vec3(1.0f, 2.0f, 3.0f));
    g_mode = 2;
    simul();
    EXPECT_EQ(g_mode, 0);
    // The editor's free camera is built over the level, still and level.
    EXPECT_EQ(g_editorCamera.basis.pos.x, 600.0f);
    EXPECT_EQ(g_editorCamera.basis.pos.y, 20.0f);
    EXPECT_EQ(g_editorCamera.basis.pos.z, 500.0f);
    EXPECT_EQ(g_editorCamera.published.pos.z, 500.0f);
    EXPECT_EQ(g_editorCamera.basis.x.x, 1.0f);
    EXPECT_EQ(g_editorCamera.velocity.x, 0.0f);
    EXPECT_EQ(g_gamePlay.world, mainScene);
    EXPECT_EQ(mainScene->gamePlay, &g_gamePlay);
    // The start-up level: its track and its car, which the player takes.
    EXPECT_FALSE(g_gamePlay.cameraTrack.empty());
    ASSERT_FALSE(g_gamePlay.cars.empty());
    g_quit = 0;
    ticks(3);
    EXPECT_EQ(g_quit, 0);
    EXPECT_EQ(mainScene->tick, 3);
    EXPECT_EQ(g_gamePlay.players[0].carIndex, 0);
}

TEST_F(SimulTest, PlayTickStepsTheWorldAndDrawsTheOverlay)
{
    play();
    EXPECT_EQ(mainScene->tick, 0);
    simul();
    EXPECT_EQ(mainScene->tick, 1);
    EXPECT_EQ(renderer.simTick, 1);
    EXPECT_EQ(fontBinText(kFontBinFirst + 10), "Time: 0.00");
    // A preset index is handed over every tick; O steps it, three times round.
    for (int i = 0; i < 3; ++i) {
        g_keyPressed[kScanO] = 1;
        simul();
        EXPECT_EQ(g_detailPresetIndex, (uint32_t)((i + 1) % 3));
    }
    EXPECT_EQ(g_quit, 0);
}

// The overlay goes into every tick's bins, whether a frame is planned after
// the tick or not, and the tick at its end ends the show.
TEST_F(SimulTest, TickWithoutAPlannedFrameStillDrawsTheOverlayAndEndsTheShow)
{
    play();
    g_renderedFrame = 0;
    simul();
    EXPECT_EQ(mainScene->tick, 1);
    EXPECT_EQ(fontBinText(kFontBinFirst + 10), "Time: 0.00");
    EXPECT_EQ(g_quit, 0);
    mainScene->tick = kOverlayEndTick - 1;
    simul();
    EXPECT_EQ(mainScene->tick, kOverlayEndTick);
    EXPECT_EQ(g_quit, 1);
    EXPECT_EQ(fontBinText(kFontBinFirst + 10), "Time: 397.00");
}

namespace {

// What the frames of a loop pass showed, and "0" pressed after the pass's first tick.
std::vector<std::string> g_framesShown;
int32_t g_dispatches = 0;
void pressPauseAfterTheFirstTick()
{
    if (++g_dispatches == 1) g_keyPressed[kScan0] = 1;
}
void noteTheFrame() { g_framesShown.push_back(fontBinText(kFontBinFirst + 10)); }
void noNetwork() {}

}  // namespace

// A pause that starts in the middle of a pass: the frame drawn after the
// paused ticks, and every frame of the pause, still has the clock.
TEST_F(SimulTest, APauseStartedInsideAPassKeepsTheOverlay)
{
    play();
    ticks(20);
    g_framesShown.clear();
    g_dispatches = 0;
    g_paused = 0;
    g_slowMotion = 0;
    const LoopCalls calls = {simul, updateFreeCamera, pressPauseAfterTheFirstTick, noteTheFrame, noNetwork};
    g_tick = 1000;
    ASSERT_TRUE(runLoopPass(1004, false, 60, calls));  // four ticks due: one runs, then the pause
    EXPECT_EQ(g_paused, 1);
    EXPECT_EQ(mainScene->tick, 21);
    ASSERT_TRUE(runLoopPass(1006, false, 60, calls));  // a pass wholly paused
    ASSERT_EQ(g_framesShown.size(), 2u);
    EXPECT_EQ(g_framesShown[0], "Time: 0.09");
    EXPECT_EQ(g_framesShown[1], "Time: 0.09");
    g_paused = 0;
}

// The debug text is formatted only while something collects it.
TEST_F(SimulTest, DebugTextIsWrittenOnlyWhileCollected)
{
    play();
    ticks(2);
    EXPECT_STREQ((const char*)g_debugText.bytes.begin(), "") << "nothing formatted while nobody collects it";
    EXPECT_EQ(g_physicsHooks.appendDebugText, nullptr);
    showDebugText(true);
    simul();
    std::string text((const char*)g_debugText.bytes.begin());
    for (const char* line : {"brain:", "Collistime:", "balancing:", "totalstep:", "Collisioncheck: ", "Islandcount: ",
                             "saveframe:", "comborender:"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    showDebugText(false);
    simul();
    EXPECT_EQ(g_debugTextShown, 0);
    EXPECT_STREQ((const char*)g_debugText.bytes.begin(), "");
}

TEST_F(SimulTest, EscEndsTheTickAtOnce)
{
    play();
    ticks(2);
    renderer.clearDrawBins();
    g_keyPressed[kScanEsc] = 1;
    g_keyPressed[kScanF11] = 1;
    simul();
    EXPECT_EQ(g_quit, 1);
    EXPECT_EQ(mainScene->tick, 2) << "no step";
    EXPECT_EQ(g_keyPressed[kScanEsc], 0);
    EXPECT_EQ(g_keyPressed[kScanF11], 1) << "the tail did not run";
    EXPECT_TRUE(renderer.screenshots.empty());
    EXPECT_EQ(fontBinText(kFontBinFirst + 10), "") << "no overlay in that tick";

    // The game object's end request ends it the same way.
    play();
    g_gamePlay.endRequested = 1;
    simul();
    EXPECT_EQ(g_quit, 1);
    EXPECT_EQ(mainScene->tick, 0);
}

TEST_F(SimulTest, F11WithTwoShotsThisSecondWritesTheThird)
{
    char dir[] = "/tmp/orv_shotXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    // Two shots of this second and of the next (the tick may fall in either).
    std::vector<std::string> made;
    std::time_t now = std::time(nullptr);
    for (std::time_t t : {now, now + 1}) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[40];
        std::strftime(stamp, sizeof stamp, "shot_%H_%M_%S", &local);
        for (const char* suffix : {".jpg", "_01.jpg"}) {
            made.push_back(std::string(stamp) + suffix);
            FILE* f = std::fopen(made.back().c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    play();
    g_keyPressed[kScanF11] = 1;
    simul();
    ASSERT_EQ(renderer.screenshots.size(), 1u);
    const std::string& path = renderer.screenshots[0];
    EXPECT_EQ(path.rfind("./shot_", 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 7), "_02.jpg");
    // F12 starts and stops the recording.
    g_keyPressed[kScanF12] = 1;
    simul();
    EXPECT_EQ(renderer.recording, 1u);
    g_keyPressed[kScanF12] = 1;
    simul();
    EXPECT_EQ(renderer.recording, 0u);

    for (const std::string& name : made) unlink(name.c_str());
    ASSERT_EQ(chdir(old), 0);
    rmdir(dir);
}

// F12 where the recording cannot be made: the renderer stays out of its
// recording mode and the screen says why; a recording that starts says nothing.
TEST_F(SimulTest, F12ThatCannotStartARecordingSaysSo)
{
    const char* text = "The recording cannot be written in this folder";
    auto shown = [&] { return g_statusMessages.count(text) != 0 && g_statusMessages[text] != 0; };
    play();
    g_keyPressed[kScanF12] = 1;
    simul();
    EXPECT_EQ(renderer.recording, 1u);
    EXPECT_FALSE(shown());
    g_keyPressed[kScanF12] = 1;
    simul();
    EXPECT_EQ(renderer.recording, 0u);
    EXPECT_FALSE(shown());

    struct RefusingRenderer : PlayTestRenderer {
        void setRecording(int32_t) override { recording = 0; }
    } refusing;
    refusing.renderWidth = 1000;
    refusing.renderHeight = 800;
    g_renderer = &refusing;
    g_keyPressed[kScanF12] = 1;
    simul();
    EXPECT_EQ(refusing.recording, 0u);
    EXPECT_TRUE(shown());
    g_renderer = &renderer;
}

TEST_F(SimulTest, ServerMessageWaitsForOkThenStays180Ticks)
{
    play();
    g_serverMessage = "Server says hello";
    ticks(5);
    EXPECT_EQ(g_serverMessageTimer, 0) << "waits for Ok";
    EXPECT_TRUE(drawnTextContains("Server says hello"));
    // Press Ok: hover it for a tick, then click.
    const GuiWidget* ok = nullptr;
    for (auto& [id, w] : g_gui.widgets)
        if (w.text == "Ok") ok = &w;
    ASSERT_NE(ok, nullptr);
    g_mouseX = (int32_t)((ok->pos.x + 0.025f) * 1000.0f);
    g_mouseY = (int32_t)((ok->pos.y + ok->height * 0.5f) * 800.0f);
    simul();
    EXPECT_EQ(g_serverMessageTimer, 0);
    g_mouseDown[0] = 1;
    g_mouseClicked[0] = 1;
    simul();
    g_mouseDown[0] = 0;
    EXPECT_EQ(g_serverMessageTimer, 2);
    simul();
    EXPECT_EQ(g_serverMessageTimer, 3);
    int n = 0;
    while (!g_serverMessage.empty() && n < 1000) {
        simul();
        ++n;
    }
    EXPECT_EQ(n, 179) << "gone 180 ticks after Ok";
    EXPECT_EQ(g_serverMessageTimer, 0);
}

// The server's message is wrapped to the frame: every line of it, and its
// panel, stay inside the screen from 640 x 480 up, and the text is all there
// (up to its last shown line).
TEST_F(SimulTest, TheServerMessageFitsTheScreen)
{
    std::string words;
    for (int i = 0; words.size() < 600; ++i) words += "word" + std::to_string(i) + " ";
    struct Case {
        const char* what;
        int32_t width, height;
        std::string text;
    };
    const Case cases[] = {
        {"words at 640 x 480", 640, 480, words},
        {"words at 1280 x 720", 1280, 720, words},
        {"one long name at 640 x 480", 640, 480, std::string(300, 'x')},
        {"the longest a server may send at 640 x 480", 640, 480, std::string(kMaxServerMessageBytes, 'y')},
        {"lines of their own at 800 x 600", 800, 600, "first line\nsecond line\n\nfourth"},
    };
    play();
    for (const Case& c : cases) {
        renderer.renderWidth = c.width;
        renderer.renderHeight = c.height;
        g_gui.widgets.clear();
        g_serverMessage = c.text;
        g_serverMessageTimer = 0;
        ticks(3);
        std::vector<const GuiWidget*> labels;
        for (auto& [id, w] : g_gui.widgets) {
            if (w.kind != kGuiLabel) continue;
            labels.push_back(&w);
            EXPECT_LE(w.pos.x + w.textWidth, 1.0f) << c.what << ": \"" << w.text << "\"";
            EXPECT_LE(w.pos.y + w.height, 1.0f) << c.what << ": \"" << w.text << "\"";
        }
        ASSERT_GE(labels.size(), 1u) << c.what;
        std::sort(labels.begin(), labels.end(), [](const GuiWidget* a, const GuiWidget* b) { return a->pos.y < b->pos.y; });
        std::string shown;
        for (const GuiWidget* w : labels) shown += w->text;
        // The start of the text is shown, in order of the lines.
        std::string start = c.text.substr(0, 40);
        start.erase(std::remove(start.begin(), start.end(), '\n'), start.end());
        std::string compact = shown;
        compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
        start.erase(std::remove(start.begin(), start.end(), ' '), start.end());
        EXPECT_EQ(compact.substr(0, start.size()), start) << c.what;
    }
    g_serverMessage.clear();
    renderer.renderWidth = 1000;
    renderer.renderHeight = 800;
}

TEST_F(SimulTest, ChecksumCollectionModeTakesNoSnapshots)
{
    play();
    g_replayMode = -1;
    ticks(65);
    ASSERT_EQ(g_checksumList.size(), 3u);
    EXPECT_TRUE(mainScene->snapshots.empty());
    std::vector<uint32_t> collected(g_checksumList.begin(), g_checksumList.end());
    // Ticks 1, 31 and 61 against a live run of the same level.
    play();
    std::vector<uint32_t> live = checksumsOf(61);
    EXPECT_EQ(collected[0], live[0]);
    EXPECT_EQ(collected[1], live[30]);
    EXPECT_EQ(collected[2], live[60]);
    EXPECT_EQ(mainScene->snapshots.size(), 7u) << "one every 8 ticks in live play";
}

TEST_F(SimulTest, F9InAnEditorPlayArmsThenTogglesPrerecording)
{
    play();
    g_keyPressed[kScanF9] = 1;
    simul();
    EXPECT_EQ(g_replay.allowPrerecorded, 0) << "only in a play from the editor";
    ed_playFromEditor = 1;
    g_keyPressed[kScanF9] = 1;
    simul();
    EXPECT_EQ(g_replay.allowPrerecorded, 1);
    EXPECT_EQ(g_recordingInput, 0);
    EXPECT_EQ(g_statusMessages.count("Select a vehicle with prerecorded input, and press F9 again to start/stop recording"), 1u);
    g_keyPressed[kScanF9] = 1;
    simul();
    EXPECT_EQ(g_recordingInput, 1);
    EXPECT_TRUE(drawnTextContains("Prerecording"));
    g_keyPressed[kScanF9] = 1;
    simul();
    EXPECT_EQ(g_recordingInput, 0);
    ed_playFromEditor = 0;
}

TEST_F(SimulTest, RewindNeedsMoreThanThreeSnapshots)
{
    play();
    ticks(24);
    ASSERT_EQ(mainScene->snapshots.size(), 3u);
    g_keyDown[kBackspace] = 1;
    ticks(3);
    EXPECT_EQ(mainScene->tick, 24) << "nothing to go back to";
    EXPECT_EQ(mainScene->snapshots.size(), 3u);
}

TEST_F(SimulTest, RewindGoesBackOneSnapshotPerTickThenFreezes)
{
    play();
    ticks(85);  // snapshots at 8..80
    ASSERT_EQ(mainScene->snapshots.size(), 10u);
    uint32_t streamAt80 = 0;
    g_keyDown[kBackspace] = 1;
    simul();
    EXPECT_EQ(mainScene->tick, 80) << "the newest snapshot first";
    EXPECT_EQ(mainScene->snapshots.size(), 10u);
    streamAt80 = g_replay.stream.size();
    EXPECT_EQ(streamAt80, g_gamePlay.replayPosition) << "the replay is cut back";
    for (int k = 1; k <= 6; ++k) {
        simul();
        EXPECT_EQ(mainScene->tick, 80 - 8 * k);
        EXPECT_EQ(mainScene->snapshots.size(), 10u - (uint32_t)k);
    }
    EXPECT_EQ(mainScene->tick, 32);
    ticks(3);
    EXPECT_EQ(mainScene->tick, 24) << "down to three snapshots";
    EXPECT_EQ(mainScene->snapshots.size(), 3u);

    // Released: one tick runs, then 120 ticks hold the world still while its
    // objects are still handed to the renderer.
    g_keyDown[kBackspace] = 0;
    simul();
    EXPECT_EQ(mainScene->tick, 25);
    EXPECT_EQ(g_rewindFreeze, 120);
    renderer.sceneObjects.clear();
    for (int i = 0; i < 120; ++i) {
        simul();
        ASSERT_EQ(mainScene->tick, 25) << i;
    }
    EXPECT_GT(renderer.sceneObjects.size() + renderer.renderEntries.size(), 0u);
    EXPECT_EQ(mainScene->snapshots.size(), 3u);
    simul();
    EXPECT_EQ(mainScene->tick, 26);
}

TEST_F(SimulTest, NoFreezeAfterARewindWhilePaused)
{
    play();
    ticks(40);
    g_keyDown[kBackspace] = 1;
    simul();
    g_keyDown[kBackspace] = 0;
    g_paused = 1;
    simul();
    EXPECT_EQ(g_rewindFreeze, 0);
    g_paused = 0;
}

TEST_F(SimulTest, RewoundRunKeepsTheChecksumsOfTheUnrewoundRun)
{
    // The reference: 400 ticks with the car driven by scripted keys.
    auto keysAt = [](int32_t tick) {
        g_keyDown[0x48] = tick > 20 && tick < 300;   // forwards
        g_keyDown[0x4D] = tick > 100 && tick < 160;  // right
    };
    play();
    g_keyPressed[0x0F] = 1;  // Tab: take the car
    std::vector<uint32_t> reference(401, 0);
    const vec3 start = g_gamePlay.cars[0].heavyBody->trans.pos;
    while (mainScene->tick < 400) {
        keysAt(mainScene->tick);
        simul();
        reference[(uint32_t)mainScene->tick] = mainScene->checksum;
    }
    EXPECT_EQ(g_gamePlay.players[0].carIndex, 0);
    EXPECT_GT((g_gamePlay.cars[0].heavyBody->trans.pos - start).len(), 5.0f) << "the keys drove the car";

    play();
    g_keyPressed[0x0F] = 1;
    int rewinds = 0;
    std::vector<int32_t> rewindAt = {90, 200, 330};
    int32_t guard = 0;
    while (mainScene->tick < 400 && guard++ < 5000) {
        int32_t t = mainScene->tick;
        if (rewinds < (int)rewindAt.size() && t == rewindAt[(size_t)rewinds]) {
            g_keyDown[kBackspace] = 1;
            ticks(4);
            g_keyDown[kBackspace] = 0;
            simul();  // the release tick steps once
            g_rewindFreeze = 0;
            ++rewinds;
            ASSERT_EQ(mainScene->checksum, reference[(uint32_t)mainScene->tick]) << "after rewind " << rewinds;
            continue;
        }
        keysAt(t);
        simul();
        ASSERT_EQ(mainScene->checksum, reference[(uint32_t)mainScene->tick]) << "tick " << mainScene->tick;
    }
    EXPECT_EQ(rewinds, 3);
}

// Wood boxes dropped 20 m onto the ground, which break into pieces as they
// land (about tick 360): the snapshots after it hold copies of the pieces.
static void buildBreakingWoodLevel()
{
    APHYSSCENE& w = *mainScene;
    addGround(w, 100.0f, 0.0f, 20.0f);
    for (int i = 0; i < 8; ++i) {
        // Wood: a break past 0.01 of the mass in impulse.
        APHYSOBJ* o = addBox(w, vec3(-7.0f + 2.0f * (float)i, 20.0f + 0.3f * (float)i, 0.0f), vec3(0.5f, 0.4f, 0.3f), 20);
        rotateByRotationVector(o->trans.x, vec3(0.4f, 0.1f * (float)i, 0.3f));
        rotateByRotationVector(o->trans.y, vec3(0.4f, 0.1f * (float)i, 0.3f));
        rotateByRotationVector(o->trans.z, vec3(0.4f, 0.1f * (float)i, 0.3f));
        o->updateMass(w, 0, false, true);
    }
    addLongTrack(g_gamePlay);
}

// Snapshots past the byte bound go oldest first, the newest four always
// kept, and the notice is shown once; a rewind goes back through those kept
// and the run plays on with the checksums of the run that never rewound.
// Under the bound nothing goes. On the small level and on one whose bodies
// break into pieces while the snapshots are taken (a rewind to before the
// break takes the pieces away, and they come again as before).
TEST_F(SimulTest, TheSnapshotsKeptAreBoundedInBytes)
{
    for (const LevelBuilder level : {buildSmallPlayLevel, buildBreakingWoodLevel}) {
        const bool breaking = level == buildBreakingWoodLevel;
        SCOPED_TRACE(breaking ? "breaking level" : "small level");
        // The largest snapshot of an unbounded run of 640 ticks.
        play(level);
        ticks(640);
        uint64_t one = 0;
        for (const APHYSSNAPSHOT& s : mainScene->snapshots) one = std::max(one, s.memoryBytes());
        ASSERT_GT(one, 0u);
        if (breaking) {
            ASSERT_GT(mainScene->objs.size(), mainScene->preparedObjects + 8) << "the boxes broke into pieces";
            EXPECT_GT(mainScene->snapshots[mainScene->snapshots.size() - 1].addedObjectBytes(), 0u);
        }
        // Bounds of about ten snapshots, of less than one (the newest four
        // stay), and of a thousand (all 80 of the run stay).
        const uint64_t bounds[] = {one * 10 + one / 2, one / 2, one * 1000};
        for (const uint64_t bound : bounds) {
            SCOPED_TRACE(bound);
            play(level);
            g_snapshotBytesKept = bound;
            std::vector<uint32_t> reference(701, 0);
            while (mainScene->tick < 640) {
                simul();
                reference[(size_t)mainScene->tick] = mainScene->checksum;
            }
            const arcvector<APHYSSNAPSHOT>& list = mainScene->snapshots;
            uint64_t bytes = 0, largest = 0;
            for (const APHYSSNAPSHOT& s : list) {
                bytes += s.memoryBytes();
                largest = std::max(largest, s.memoryBytes());
            }
            const uint32_t kept = list.size();
            if (bound < one) {
                EXPECT_EQ(kept, 4u);
            } else if (bound > 100 * one) {
                EXPECT_EQ(kept, 80u);
            } else {
                EXPECT_LE(bytes, bound);
                EXPECT_GT(bytes + largest, bound) << "the oldest go only while the bound is passed";
                EXPECT_GE(kept, 10u);
            }
            EXPECT_EQ(list[kept - 1].tick, 640);
            EXPECT_EQ(g_statusMessages.count(kSnapshotBoundText), kept < 80 ? 1u : 0u);
            while (mainScene->tick < 700) {
                simul();
                reference[(size_t)mainScene->tick] = mainScene->checksum;
            }
            const uint32_t objectsAtEnd = mainScene->objs.size();

            const int32_t thirdOldest = list[2].tick;
            g_keyDown[kBackspace] = 1;
            ticks((int)list.size() + 2);
            EXPECT_EQ(mainScene->tick, thirdOldest) << "back to the third oldest kept";
            if (breaking && bound > 100 * one) {
                EXPECT_EQ(mainScene->objs.size(), mainScene->preparedObjects) << "back to before the break";
            }
            g_keyDown[kBackspace] = 0;
            simul();
            g_rewindFreeze = 0;
            while (mainScene->tick < 700) {
                ASSERT_EQ(mainScene->checksum, reference[(size_t)mainScene->tick]) << "tick " << mainScene->tick;
                simul();
            }
            EXPECT_EQ(mainScene->checksum, reference[700]);
            EXPECT_EQ(mainScene->objs.size(), objectsAtEnd);
        }
        g_snapshotBytesKept = kSnapshotBytesKept;
        // The notice would hold a line of the screen in the tests after this one.
        g_statusMessages.clear();
        std::memset(g_statusCounters, 0, sizeof g_statusCounters);
    }
}

// A long run keeps only the newest snapshots, every one with its data; a
// rewind goes back through all of them and the run plays on as before. The
// snapshots change nothing: a run that takes none (checksum collection) has
// the same checksums.
TEST_F(SimulTest, TheSnapshotListKeepsTheNewestAndRewindsThroughThem)
{
    constexpr int32_t kLast = 8 * (int32_t)(kSnapshotsKept + 100) + 4;
    play();
    std::vector<uint32_t> reference((size_t)kLast + 1, 0);
    const arcvector<APHYSSNAPSHOT>& list = mainScene->snapshots;
    // The list is made room for once, for all it keeps: it never grows as it
    // fills (a reallocation moves hundreds of records).
    // (Its block: dropping the oldest moves only the list's start within it.)
    auto blockSlots = [&] { return (size_t)(list.memend - (const APHYSSNAPSHOT*)list.memfirst); };
    // The room is made while the level loads, not on the first save.
    EXPECT_GT(blockSlots(), (size_t)kSnapshotsKept) << "room before the first tick";
    size_t capacity = 0;
    int growths = 0;
    while (mainScene->tick < kLast) {
        simul();
        reference[(size_t)mainScene->tick] = mainScene->checksum;
        if (list.empty()) continue;
        if (capacity == 0) {
            EXPECT_GT(blockSlots(), (size_t)kSnapshotsKept);
        }
        growths += capacity != 0 && blockSlots() != capacity ? 1 : 0;
        capacity = blockSlots();
    }
    EXPECT_EQ(growths, 0) << "times the snapshot list grew";
    ASSERT_EQ(list.size(), kSnapshotsKept);
    for (uint32_t i = 0; i < list.size(); ++i) {
        ASSERT_TRUE(list[i].holdsData()) << i;
        ASSERT_EQ(list[i].tick, 8 * (int32_t)(101 + i)) << i;
    }

    g_keyDown[kBackspace] = 1;
    ticks((int)kSnapshotsKept + 10);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(mainScene->tick, 8 * 103) << "back to the third oldest kept";
    g_keyDown[kBackspace] = 0;
    simul();
    g_rewindFreeze = 0;
    while (mainScene->tick < kLast) {
        ASSERT_EQ(mainScene->checksum, reference[(size_t)mainScene->tick]) << "tick " << mainScene->tick;
        simul();
    }
    EXPECT_EQ(mainScene->checksum, reference[(size_t)kLast]);

    play();
    g_replayMode = -1;
    ticks(kLast);
    EXPECT_TRUE(mainScene->snapshots.empty());
    ASSERT_EQ(g_checksumList.size(), (uint32_t)(kLast - 1) / 30 + 1);
    for (uint32_t k = 0; k < g_checksumList.size(); ++k)
        ASSERT_EQ(g_checksumList[k], reference[30 * k + 1]) << "tick " << 30 * k + 1;
}

// A world past a bound of the broad phase's pair build, or of the contact
// cache, says so once a play, naming the bound, however many steps pass it;
// a play under all says nothing. The pair bounds are lowered so that 40 boxes
// piled in one place pass them; the cache starts the play full.
TEST_F(SimulTest, PairBoundsAreNoticedOnceAPlay)
{
    struct Case {
        uint32_t maxDuePairs, maxDeepPairs;
        bool fullCache;
        bool duePassed, deepPassed;
    };
    const Case cases[] = {
        {kMaxDuePairs, 20, false, false, true},
        {30, kMaxDuePairs, false, true, false},
        {kMaxDuePairs, kMaxDeepPairs, true, false, false},
        {kMaxDuePairs, kMaxDeepPairs, false, false, false},
    };
    auto pile = [] {
        addBox(*mainScene, vec3(0, -0.5f, 0), vec3(20, 0.5f, 20), 1, true);
        for (int i = 0; i < 40; ++i) {
            const float d = 0.002f * (float)i;
            addBox(*mainScene, vec3(d, 1.0f + d, -d), vec3(0.5f, 0.5f, 0.5f));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxDuePairs << " due, " << c.maxDeepPairs << " deep");
        for (int playNumber = 0; playNumber < 2; ++playNumber) {
            g_statusMessages.clear();
            play(pile);
            mainScene->sap.maxDuePairs = c.maxDuePairs;
            mainScene->sap.maxDeepPairs = c.maxDeepPairs;
            if (c.fullCache)
                for (uint32_t k = 0; k < kMaxPairCacheEntries; ++k)
                    mainScene->contactPointsFor(mainScene->pairCache, 100000u + k, 7u);
            ticks(30);
            EXPECT_EQ(g_statusMessages.count(kDuePairBoundText), c.duePassed ? 1u : 0u);
            EXPECT_EQ(g_statusMessages.count(kDeepPairBoundText), c.deepPassed ? 1u : 0u);
            EXPECT_EQ(g_statusMessages.count(kPairCacheBoundText), c.fullCache ? 1u : 0u);
        }
    }
    mainScene->sap.maxDuePairs = kMaxDuePairs;
    mainScene->sap.maxDeepPairs = kMaxDeepPairs;
    g_statusMessages.clear();
    std::memset(g_statusCounters, 0, sizeof g_statusCounters);
}
