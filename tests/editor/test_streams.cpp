// Command streams as levels: replayed from the empty level, loaded as a
// level file of kind 2, played; and streams that must be refused.
#include "editor_test_util.h"
#include "scenes/shape_bound_levels.h"

#include "app/menu.h"
#include "core/jobpool.h"
#include "physics/afingerprint.h"
#include "scenes/levelfile.h"
#include "scenes/levelhooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fixture's commands as a stored stream (the linked pair and the camera
// track are not commands).
void fixtureStream(Buffer& stream)
{
    stream.resize(0);
    stream.readPos = 0;
    appendTo(stream, std::move(Cmd(CMD_LEVEL_VERSION).u(37).u(5)));
    g_recordTo = &stream;
    buildFixture();
    g_recordTo = nullptr;
}

int32_t replay(const Buffer& stream) { return replayCommandStream(stream.bytes.begin(), stream.size()); }

// A level file whose container carries the stream (kind 2).
void commandLevelImage(const Buffer& stream, Buffer& image)
{
    image.resize(0);
    image.readPos = 0;
    image.writeU32(kLevelMagic);
    image.writeU32(kLevelContainerVersion);
    image.writeU32(0);  // no terrain recipe
    image.writeU32(kLevelKindCommands);
    image.writeU32(stream.size());
    image.appendBuffer(stream);
    image.compressLzo();
    image.appendString("                ");
    image.encipher(kLevelPassPhrase);
}

std::vector<uint32_t> playLevel(int ticks)
{
    prepareLevelForPlay(0);
    startPlay();
    return playTicks(ticks);
}

}  // namespace

TEST(EditorStreams, OneStreamReplayedTwiceGivesTheSameScene)
{
    Buffer stream;
    fixtureStream(stream);
    freshLevelState();
    ASSERT_EQ(replay(stream), EDIT_OK) << editorErrorText(ed_lastError);
    EXPECT_EQ(g_levelVersion, 37u);
    const Bytes first = currentSceneStream();
    freshLevelState();
    ASSERT_EQ(replay(stream), EDIT_OK);
    EXPECT_EQ(currentSceneStream(), first);

    // Without the version command first the level version is 1.
    Buffer plain;
    appendTo(plain, cube(vec3(0, 1, 0)));
    ASSERT_EQ(replay(plain), EDIT_OK);
    EXPECT_EQ(g_levelVersion, 1u);
    EXPECT_EQ(mainScene->objs.size(), 2u);
}

// The stream-built level played 2,000 ticks: fixed, threaded or not, and the
// same as its save (a scene level, kind 3) played the same way.
constexpr uint32_t kGoldenStreamLevelSum = 0x2093AC2Bu;

TEST(EditorStreams, AStreamLevelLoadsAndPlaysLikeItsSave)
{
    constexpr int kTicks = 2000;
    installEditorHooks();
    Buffer stream, image;
    fixtureStream(stream);
    commandLevelImage(stream, image);
    freshLevelState();
    ASSERT_EQ(loadLevelFromBuffer(image), LEVEL_OK) << levelStatusText(ed_lastError.status);
    Buffer saved;
    writeLevelFileImage(saved);
    const std::vector<uint32_t> first = playLevel(kTicks);
    EXPECT_EQ(first.back(), kGoldenStreamLevelSum);

    commandLevelImage(stream, image);
    freshLevelState();
    ASSERT_EQ(loadLevelFromBuffer(image), LEVEL_OK);
    startWorkers();
    mainScene->settings.threading = 1;
    EXPECT_EQ(playLevel(kTicks), first);
    mainScene->settings.threading = 0;

    freshLevelState();
    ASSERT_EQ(loadLevelFromBuffer(saved), LEVEL_OK);
    EXPECT_EQ(playLevel(kTicks), first);
}

TEST(EditorStreams, ARefusedStreamLoadsTheEmptyLevelWithItsStatus)
{
    installEditorHooks();
    Buffer stream, image;
    appendTo(stream, cube(vec3(0, 1, 0)));
    appendTo(stream, std::move(Cmd(CMD_ADD_JOINT).u(1).u(7).v(vec3()).v(vec3())));
    commandLevelImage(stream, image);
    freshLevelState();
    const int32_t status = loadLevelFromBuffer(image);
    EXPECT_EQ(status, (int32_t)LEVEL_BAD_COMMANDS + (int32_t)EDIT_BAD_INDEX);
    EXPECT_EQ(levelStatusText(status), "editor command stream: command 40 at byte 20: two different objects in use (bad index)");
    EXPECT_EQ(mainScene->objs.size(), 1u);  // the empty level
}

// Stream input never reaches a fatal check: each case stops with its status
// at the command that failed, and the commands before it stand.
TEST(EditorStreams, MalformedCommandsStopWithAStatus)
{
    struct Case {
        const char* name;
        std::function<void(Buffer&)> make;
        int32_t status;
        uint32_t command;
    };
    auto codeOnly = [](uint32_t n) { return [n](Buffer& s) { appendTo(s, Cmd(n)); }; };
    const Case cases[] = {
        {"retired code", codeOnly(14), EDIT_RETIRED_CODE, 14},
        {"unknown code", codeOnly(99), EDIT_UNKNOWN_CODE, 99},
        {"negative object", [](Buffer& s) { appendTo(s, std::move(Cmd(1).i(-5).v(vec3()))); }, EDIT_BAD_INDEX, 1},
        {"object past the array", [](Buffer& s) { appendTo(s, std::move(Cmd(4).i(4000).v(vec3()))); }, EDIT_BAD_INDEX, 4},
        {"duplicate of -1", [](Buffer& s) { appendTo(s, std::move(Cmd(10).u(1).i(-1))); }, EDIT_BAD_INDEX, 10},
        {"pose count", [](Buffer& s) { appendTo(s, std::move(Cmd(68).u(3).v(vec3()).v(vec3()).v(vec3()).v(vec3()).v(vec3()).v(vec3()))); }, EDIT_BAD_COUNT, 68},
        {"joint count", [](Buffer& s) { appendTo(s, std::move(Cmd(64).u(0xFFFFFFFEu).u(5))); }, EDIT_BAD_COUNT, 64},
        {"remove a joint not there", [](Buffer& s) { appendTo(s, std::move(Cmd(54).u(0))); }, EDIT_BAD_INDEX, 54},
        {"not finite", [](Buffer& s) { appendTo(s, std::move(Cmd(51).v(vec3(std::nanf(""), 0, 0)).u(20))); }, EDIT_NOT_FINITE, 51},
        {"huge count", [](Buffer& s) { appendTo(s, std::move(Cmd(11).u(0x7FFFFFFF))); }, EDIT_TRUNCATED, 11},
        {"operands cut short", [](Buffer& s) { appendTo(s, std::move(Cmd(51).f(1.0f))); }, EDIT_TRUNCATED, 51},
        {"wheel list without -2", [](Buffer& s) { appendTo(s, std::move(Cmd(63).u(0).u(1).i(-1))); }, EDIT_TRUNCATED, 63},
        {"wheel past the body's", [](Buffer& s) { appendTo(s, std::move(Cmd(43).u(1).u(0))); }, EDIT_BAD_INDEX, 43},
        {"bad material", [](Buffer& s) { appendTo(s, std::move(Cmd(51).v(vec3()).u(500))); }, EDIT_BAD_INDEX, 51},
        {"no road point k", [](Buffer& s) {
             appendTo(s, std::move(Cmd(47).v(vec3()).v(vec3(1, 0, 0))));
             appendTo(s, std::move(Cmd(48).u(1).i(9).v(vec3())));
         }, EDIT_BAD_INDEX, 48},
        {"legacy scene cutting objects", [](Buffer& s) { appendTo(s, std::move(Cmd(30).u(1))); }, EDIT_BAD_RECORD, 30},
        {"scale by zero", [](Buffer& s) { appendTo(s, std::move(Cmd(6).i(1).v(vec3(0, 1, 1)))); }, EDIT_NOT_FINITE, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer stream;
        appendTo(stream, cube(vec3(0, 1, 0)));
        const uint32_t offset = stream.size();
        c.make(stream);
        const uint32_t lastOffset = c.status == EDIT_BAD_INDEX && c.command == 48 ? offset + 28 : offset;
        freshLevelState();
        EXPECT_EQ(replay(stream), c.status);
        EXPECT_EQ(ed_lastError.command, c.command);
        EXPECT_EQ(ed_lastError.offset, lastOffset);
        EXPECT_EQ(mainScene->objs.size(), 2u);  // the cube before it stands
    }
    // Under four bytes where a code is due ends the stream normally.
    Buffer tail;
    appendTo(tail, cube(vec3(0, 1, 0)));
    tail.writeU16(7);
    freshLevelState();
    EXPECT_EQ(replay(tail), EDIT_OK);
}

TEST(EditorStreams, ARefusedEditLeavesTheWorldAsItWas)
{
    Fixture f = buildFixture();
    const Bytes before = currentSceneStream();
    const int32_t index = ed_undoIndex;
    // A wheel record that fails after the checks passed: rolled back.
    Cmd bad(CMD_SET_WHEELS);
    bad.u(0).i(f.cubes[0]).i(-1);
    wheelRecord(bad.b, vec3(std::nanf(""), 0, 0), 0.0f);
    bad.i(-2);
    EXPECT_EQ(run(bad), EDIT_BAD_RECORD);
    EXPECT_EQ(currentSceneStream(), before);
    EXPECT_EQ(ed_undoIndex, index);
    // A wheel index past the body's wheels: refused before acting.
    EXPECT_EQ(run(Cmd(CMD_REMOVE_WHEEL).i(f.carBody).u(4)), EDIT_BAD_INDEX);
    // A joint to a wheel (its own body's or any other object's) would not be
    // kept: a wheel is stored with its body, not as an object.
    const int32_t wheel = (int32_t)mainScene->indexOf(nthWheel(mainScene->objs[(uint32_t)f.carBody], 1)->wheel);
    EXPECT_EQ(run(Cmd(CMD_ADD_JOINT).i(f.carBody).i(wheel).v(vec3()).v(vec3())), EDIT_BAD_INDEX);
    EXPECT_STREQ(ed_lastError.check, "no joint to a wheel");
    EXPECT_EQ(run(Cmd(CMD_ADD_JOINT).i(wheel).i(f.cubes[0]).v(vec3()).v(vec3())), EDIT_BAD_INDEX);
    EXPECT_EQ(run(Cmd(CMD_SET_VEHICLE_SETTINGS).i(-1).u(0).u(0)), EDIT_TRUNCATED);
    EXPECT_EQ(currentSceneStream(), before);
}

// A removed wheel stays an object without shapes (the stream's slots keep
// their meaning) at a place the scene reader takes: the level saved after a
// removal loads again as the same level, and the undo ring reads it back.
TEST(EditorStreams, ALevelAfterAWheelRemovalSavesAndLoadsTheSame)
{
    installEditorHooks();
    Fixture f = buildFixture();
    ASSERT_EQ(run(Cmd(CMD_REMOVE_WHEEL).i(f.carBody).u(2)), EDIT_OK);
    ASSERT_EQ(wheelCount(mainScene->objs[(uint32_t)f.carBody]), 3);
    const Bytes level = currentSceneStream();
    const uint32_t joints = mainScene->joints.size();

    char dir[] = "/tmp/orv_wheelXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/lvl.zql";
    ASSERT_EQ(saveLevelFile(path.c_str()), LEVEL_OK);
    freshLevelState();
    ASSERT_EQ(loadLevelFile(path.c_str()), LEVEL_OK);
    EXPECT_EQ(currentSceneStream(), level);
    EXPECT_EQ(mainScene->joints.size(), joints);
    EXPECT_EQ(g_gamePlay.cars.size(), 1u);
    unlink(path.c_str());
    rmdir(dir);

    // Undo to before a removal and redo it: both states read back.
    buildFixture();
    const Bytes before = currentSceneStream();
    ASSERT_EQ(run(Cmd(CMD_REMOVE_WHEEL).i(f.carBody).u(0)), EDIT_OK);
    const Bytes after = currentSceneStream();
    ASSERT_TRUE(undoEdit());
    EXPECT_EQ(currentSceneStream(), before);
    ASSERT_TRUE(redoOneEdit());
    EXPECT_EQ(currentSceneStream(), after);
}

// A code below the command base names no command: it is printed as read.
TEST(EditorStreams, ACodeBelowTheBaseIsPrintedAsRead)
{
    Buffer stream;
    appendTo(stream, cube(vec3(0, 1, 0)));
    const uint32_t offset = stream.size();
    stream.writeU32(7);
    freshLevelState();
    EXPECT_EQ(replay(stream), EDIT_UNKNOWN_CODE);
    EXPECT_EQ(editorErrorText(ed_lastError), "code 7 at byte " + std::to_string(offset) + ": not a command code (unknown command)");
    // Codes above the table read as plainly.
    stream.resize(offset);
    stream.writeU32(kCommandBase + 99);
    freshLevelState();
    EXPECT_EQ(replay(stream), EDIT_UNKNOWN_CODE);
    EXPECT_EQ(editorErrorText(ed_lastError), "code 111100099 at byte " + std::to_string(offset) + ": not a command code (unknown command)");
}

// A downloaded level below version 11 carries a command stream, split over
// its two parts: it starts as the same level the stream replays to.
TEST(EditorStreams, AnOldDownloadedLevelStartsThroughTheReplay)
{
    installEditorHooks();
    Buffer stream;
    fixtureStream(stream);
    freshLevelState();
    ASSERT_EQ(replay(stream), EDIT_OK);
    const Bytes expected = currentSceneStream();

    LevelRecord& record = g_levels[777];
    record.version = 10;
    const uint32_t split = stream.size() / 2 + 3;  // inside a command: the parts are one stream
    record.partA.assign(stream.bytes.begin(), split);
    record.partB.assign(stream.bytes.begin() + split, stream.size() - split);
    freshLevelState();
    ASSERT_EQ(startLevel(777, false), LEVEL_STARTED);
    EXPECT_EQ(g_levelVersion, 37u);
    EXPECT_EQ(currentSceneStream(), expected);
    g_levels.erase(777);
}

// The level's shape bounds hold on the routes that build a level command by
// command or bring it from the server: each case of the level reader's
// table, at its bound and one past it, (1) as a stream that brings one body
// a command (ADD_CUBE, then SET_OBJECT_RECORD with the body's record),
// replayed as a command-stream level, (2) the same stream started as an old
// downloaded level, (3) the level downloaded as scene parts. Past the bound
// the level is refused with the bound named, and the empty level is left.
TEST(EditorStreams, ShapeBoundsHoldOnTheStreamAndDownloadRoutes)
{
    installEditorHooks();
    forEachShapeBoundLevel([](const ShapeBoundCase& c, uint32_t extra) {
        Buffer stream;
        int32_t slot = 1;
        for (uint32_t i = 1; i < mainScene->objs.size(); ++i, ++slot) {
            const APHYSOBJ& o = mainScene->objs[i];
            Buffer record;
            writeObjectRecord(o, record, false);
            appendTo(stream, std::move(Cmd(CMD_ADD_CUBE).v(o.trans.pos).u(1)));
            appendTo(stream, std::move(Cmd(CMD_SET_OBJECT_RECORD).i(slot).raw(record)));
        }
        g_levels.erase(778);
        g_levels.erase(779);
        LevelRecord& download = g_levels[778];
        download.version = 40;
        for (uint32_t part : {PART_WORLD, PART_GAME}) {
            SceneSerializer s;
            s.reset();
            s.rotationRows = 0;
            s.writeScene(mainScene, &g_gamePlay, part, kNoFilter);
            (part == PART_WORLD ? download.partA : download.partB).bytes.assign(s.stream.bytes);
        }
        LevelRecord& oldDownload = g_levels[779];
        oldDownload.version = 10;
        oldDownload.partA.bytes.assign(stream.bytes);

        freshLevelState();
        const int32_t replayed = replay(stream);
        const std::string replayText = editorErrorText(ed_lastError);
        freshLevelState();
        const int32_t old = startLevel(779, false);
        const std::string oldText = editorErrorText(ed_lastError);
        const uint32_t oldObjects = mainScene->objs.size();
        freshLevelState();
        const int32_t downloaded = startLevel(778, false);
        const std::string downloadText = sceneStatusMessage(c.status);
        const uint32_t downloadedObjects = mainScene->objs.size();
        if (!extra) {
            EXPECT_EQ(replayed, EDIT_OK) << replayText;
            EXPECT_EQ(old, LEVEL_STARTED) << oldText;
            EXPECT_EQ(downloaded, LEVEL_STARTED) << downloadText;
            return;
        }
        // Refused at the command that passed the bound, not by the
        // read-back of the level the stream ends with.
        EXPECT_TRUE(replayed == EDIT_CAPACITY || replayed == EDIT_BAD_RECORD) << replayText;
        EXPECT_NE(replayText.find(c.message), std::string::npos) << replayText;
        EXPECT_EQ(old, LEVEL_UNREADABLE);
        EXPECT_NE(oldText.find(c.message), std::string::npos) << oldText;
        EXPECT_EQ(downloaded, LEVEL_UNREADABLE);
        EXPECT_NE(downloadText.find(c.message), std::string::npos) << downloadText;
        EXPECT_EQ(oldObjects, 1u) << "the empty level is left";
        EXPECT_EQ(downloadedObjects, 1u) << "the empty level is left";
    });
    g_levels.erase(778);
    g_levels.erase(779);
    freshLevelState();
}

// Edits that copy or merge shapes are checked against the bounds before they
// act, and the executor's count follows copies into freed slots: a body of
// 32 spheres copied up to the level's 4,096 shapes (one copy deleted and
// made again in its freed slot), then one copy more, and two full bodies
// merged, are refused naming the bound, and the level stays as it was.
TEST(EditorStreams, CopiesAndMergesPastAShapeBoundAreRefusedBeforeTheyAct)
{
    freshEditorLevel();
    auto countsMatch = [] {
        const ShapeTally counted = streamShapeTally(), level = ShapeTally::of(*mainScene);
        return counted.shapes == level.shapes && counted.triangles == level.triangles &&
               counted.vertices == level.vertices;
    };
    Cmd merge(CMD_MERGE_LIST);
    merge.u(kMaxBodyShapes);
    const int32_t body = nextSlot();
    for (uint32_t k = 0; k < kMaxBodyShapes; ++k) {
        merge.i(nextSlot());
        ASSERT_EQ(run(Cmd(CMD_ADD_SPHERE).v(vec3(0, 1 + 0.1f * (float)k, 0)).u(20)), EDIT_OK);
    }
    ASSERT_EQ(run(merge), EDIT_OK) << editorErrorText(ed_lastError);
    ASSERT_EQ(mainScene->objs[(uint32_t)body].ellipsoids.size(), kMaxBodyShapes);
    for (uint32_t copies = 1; copies < kMaxWorldShapes / kMaxBodyShapes; ++copies)
        ASSERT_EQ(run(Cmd(CMD_DUPLICATE_OBJECTS).u(1).i(body)), EDIT_OK) << copies << " " << editorErrorText(ed_lastError);
    ASSERT_EQ(ShapeTally::of(*mainScene).shapes, kMaxWorldShapes);
    const int32_t lastCopy = ed_selectedObjIndex;
    ASSERT_EQ(run(Cmd(CMD_DELETE_OBJECT).i(lastCopy)), EDIT_OK);
    EXPECT_TRUE(countsMatch());
    ASSERT_EQ(run(Cmd(CMD_DUPLICATE_OBJECTS).u(1).i(body)), EDIT_OK) << editorErrorText(ed_lastError);
    EXPECT_TRUE(countsMatch()) << "a copy in a freed slot is counted";

    const Bytes full = currentSceneStream();
    EXPECT_EQ(run(Cmd(CMD_DUPLICATE_OBJECTS).u(1).i(body)), EDIT_CAPACITY);
    EXPECT_NE(editorErrorText(ed_lastError).find("the level has more than 4096 shapes (kMaxWorldShapes)"),
              std::string::npos) << editorErrorText(ed_lastError);
    EXPECT_EQ(currentSceneStream(), full);
    EXPECT_EQ(run(Cmd(CMD_MERGE_TWO).i(body).i(lastCopy)), EDIT_CAPACITY);
    EXPECT_NE(editorErrorText(ed_lastError).find("has more than 32 shapes (kMaxBodyShapes)"), std::string::npos)
        << editorErrorText(ed_lastError);
    EXPECT_EQ(currentSceneStream(), full);
    EXPECT_TRUE(countsMatch());
    freshLevelState();
}

namespace {

// A LEGACY_SCENE command naming objects 0 to meshes.size() - 1: object 0 is
// given up (material -1, as an old stream gives it up), object i gets
// meshes[i] copies of one tetrahedron, added to the meshes it holds.
Cmd legacyScene(const std::vector<uint32_t>& meshes)
{
    Cmd c(CMD_LEGACY_SCENE);
    c.u((uint32_t)meshes.size());
    for (uint32_t i = 0; i < meshes.size(); ++i) {
        c.v(vec3(4.0f * (float)i, 1, 0)).v(vec3()).f(100.0f);
        const uint32_t count = i == 0 ? 0 : meshes[i];
        const uint8_t head[4] = {0, 1, (uint8_t)(i == 0 ? 0xFF : 20), (uint8_t)count};
        c.raw(head, 4);
        for (uint32_t m = 0; m < count; ++m) {
            if (m > 0 || i > 1) {
                c.u(0);  // the command's first mesh again
                continue;
            }
            legacyTetrahedron(c);
        }
    }
    return c;
}

}  // namespace

// An old stream's scene command adds meshes to the objects it names: a body
// and the level are held to their shape bounds by each command, at the
// bound and one past it, also when a second command adds to the first's.
TEST(EditorStreams, LegacyScenesAddNoShapesPastTheBounds)
{
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> commands;  // meshes per object, per command
        const char* message;
    };
    const std::vector<uint32_t> fullLevel(1 + kMaxWorldShapes / kMaxBodyShapes, kMaxBodyShapes);
    std::vector<uint32_t> pastLevel = fullLevel;
    pastLevel.push_back(1);
    const Case cases[] = {
        {"a body at the bound", {{0, kMaxBodyShapes}}, nullptr},
        {"a body past it", {{0, kMaxBodyShapes + 1}}, "(kMaxBodyShapes)"},
        {"a body filled by two commands", {{0, 16}, {0, 16}}, nullptr},
        {"a body past it by the second", {{0, 16}, {0, 17}}, "(kMaxBodyShapes)"},
        {"the level at the bound", {fullLevel}, nullptr},
        {"the level past it", {pastLevel}, "the level has more than 4096 shapes (kMaxWorldShapes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer stream;
        for (const std::vector<uint32_t>& meshes : c.commands) appendTo(stream, legacyScene(meshes));
        freshLevelState();
        const int32_t status = replay(stream);
        const std::string text = editorErrorText(ed_lastError);
        if (!c.message) {
            EXPECT_EQ(status, EDIT_OK) << text;
            continue;
        }
        EXPECT_EQ(status, EDIT_BAD_RECORD) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    freshLevelState();
}
