// An edit is accepted only when the level it leaves would load again: the
// commands and operands that left levels Load refused, each tried on the
// fixture. Whatever a command's fate, the level in the world loads; a
// refusal changes nothing and says why.
#include "editor_test_util.h"

#include "core/profiler.h"
#include "editor/editorstate.h"
#include "scenes/levelfile.h"
#include "scenes/records.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The level as a file would hold it, loaded into a cleared world; the
// world's own state is put back afterwards.
int32_t levelLoads()
{
    Buffer stored;
    saveSceneSnapshot(stored);
    Buffer image;
    writeLevelFileImage(image);
    const int32_t status = loadLevelFromBuffer(image);
    EXPECT_EQ(restoreSceneState(stored), SCENE_OK);
    return status;
}

Cmd items(uint32_t n, const vec3& v, std::initializer_list<int32_t> list)
{
    Cmd c(n);
    c.v(v).u((uint32_t)list.size());
    for (int32_t i : list) c.i(i);
    return c;
}

Cmd frames(int32_t item, const vec3& x, const vec3& y, const vec3& z)
{
    Cmd c(CMD_SET_ITEM_FRAMES);
    c.u(1).i(item).v(vec3(2, 1, 2)).v(x).v(y).v(z);
    return c;
}

Cmd wheelWith(int32_t body, int field, float value)
{
    Cmd c(CMD_SET_WHEELS);
    c.u(0).i(body).i(0);
    Buffer rec;
    wheelRecord(rec, vec3(1, -0.3f, 1.4f), 0.0f);
    std::memcpy(&rec[12 + 4 * field], &value, 4);
    c.raw(rec).i(-2);
    return c;
}

}  // namespace

// The first command of each row is accepted (it is the way there); the last
// is refused with the status given, and the level before it stays whole.
TEST(EditorAcceptance, EditsThatWouldLeaveALevelLoadRefusesAreRolledBack)
{
    struct Row {
        const char* what;
        std::function<std::vector<Cmd>(const Fixture&)> commands;
        int32_t status;  // of the last command
    };
    const vec3 far(9e5f, 0, 0);
    const Row rows[] = {
        {"cube scaled by 1000", [](const Fixture& f) { return std::vector<Cmd>{Cmd(CMD_SCALE_OBJECT).i(f.cubes[0]).v(vec3(1000, 1000, 1000))}; }, EDIT_UNREADABLE},
        {"cube scaled by 0.001", [](const Fixture& f) { return std::vector<Cmd>{Cmd(CMD_SCALE_OBJECT).i(f.cubes[0]).v(vec3(0.001f, 0.001f, 0.001f))}; }, EDIT_UNREADABLE},
        {"cube scaled by 0.01", [](const Fixture& f) { return std::vector<Cmd>{Cmd(CMD_SCALE_OBJECT).i(f.cubes[0]).v(vec3(0.01f, 0.01f, 0.01f))}; }, EDIT_UNREADABLE},
        {"cube stretched 50 then 3 (too slender)", [](const Fixture& f) {
             return std::vector<Cmd>{Cmd(CMD_SCALE_OBJECT).i(f.cubes[0]).v(vec3(50, 1, 1)),
                                     Cmd(CMD_SCALE_OBJECT).i(f.cubes[0]).v(vec3(3, 1, 1))};
         }, EDIT_UNREADABLE},
        {"car body scaled by 0.001", [](const Fixture& f) {
             Cmd c(CMD_SCALE_OBJECTS);
             c.v(vec3(0.001f, 0.001f, 0.001f)).u(1).i(f.carBody);
             return std::vector<Cmd>{c};
         }, EDIT_UNREADABLE},
        {"moved 9e5 twice", [far](const Fixture& f) {
             return std::vector<Cmd>{items(CMD_MOVE_ITEMS, far, {f.cubes[1]}), items(CMD_MOVE_ITEMS, far, {f.cubes[1]})};
         }, EDIT_NOT_FINITE_RESULT},
        {"jointed pair moved 9e5 twice", [far](const Fixture& f) {
             return std::vector<Cmd>{items(CMD_MOVE_ITEMS, far, {f.armA}), items(CMD_MOVE_ITEMS, far, {f.armA})};
         }, EDIT_NOT_FINITE_RESULT},
        {"pose offset 9e5 twice", [far](const Fixture& f) {
             const int32_t pose = -2 - f.pose1;
             return std::vector<Cmd>{items(CMD_OFFSET_SELECTION, far, {pose}), items(CMD_OFFSET_SELECTION, far, {pose})};
         }, EDIT_NOT_FINITE_RESULT},
        {"cube offset 9e5 twice", [far](const Fixture& f) {
             return std::vector<Cmd>{items(CMD_OFFSET_SELECTION, far, {f.cubes[2]}), items(CMD_OFFSET_SELECTION, far, {f.cubes[2]})};
         }, EDIT_NOT_FINITE_RESULT},
        {"turned by pi about a pivot 9e5 away", [far](const Fixture& f) {
             return std::vector<Cmd>{Cmd(CMD_ROTATE_ITEM_ABOUT_POINT).i(f.cubes[0]).v(vec3(0, 3.14159265f, 0)).v(far)};
         }, EDIT_NOT_FINITE_RESULT},
        {"face pushed to 2000", [](const Fixture& f) {
             return std::vector<Cmd>{Cmd(CMD_SET_FACE_DISTANCE).i(f.cubes[0]).u(0).u(0).f(2000.0f)};
         }, EDIT_UNREADABLE},
        {"cubes 3 km apart merged", [](const Fixture& f) {
             return std::vector<Cmd>{items(CMD_MOVE_ITEMS, vec3(3000, 0, 0), {f.cubes[1]}),
                                     Cmd(CMD_MERGE_TWO).i(f.cubes[0]).i(f.cubes[1])};
         }, EDIT_UNREADABLE},
        {"cubes 3 km apart merged by list", [](const Fixture& f) {
             Cmd merge(CMD_MERGE_LIST);
             merge.u(2).i(f.cubes[0]).i(f.cubes[1]);
             return std::vector<Cmd>{items(CMD_MOVE_ITEMS, vec3(0, 0, 3000), {f.cubes[1]}), merge};
         }, EDIT_UNREADABLE},
        {"frame with two equal axes", [](const Fixture& f) {
             return std::vector<Cmd>{frames(f.cubes[0], vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1))};
         }, EDIT_NOT_FINITE},
        {"frame with axes of length 1000", [](const Fixture& f) {
             return std::vector<Cmd>{frames(f.cubes[0], vec3(1000, 0, 0), vec3(0, 1000, 0), vec3(0, 0, 1000))};
         }, EDIT_NOT_FINITE},
        {"transform with two equal axes", [](const Fixture& f) {
             Cmd c(CMD_TRANSFORM_ITEMS);
             c.v(vec3(0, 1, 0)).v(vec3(0, 1, 0)).v(vec3(0, 0, 1)).v(vec3()).u(1).i(f.cubes[0]);
             return std::vector<Cmd>{c};
         }, EDIT_NOT_FINITE},
        {"camber tangent 1e30", [](const Fixture& f) { return std::vector<Cmd>{wheelWith(f.carBody, 5, 1e30f)}; }, EDIT_BAD_RECORD},
        {"toe tangent 1e20", [](const Fixture& f) { return std::vector<Cmd>{wheelWith(f.carBody, 4, -1e20f)}; }, EDIT_BAD_RECORD},
        {"tyre elasticity 1e-40", [](const Fixture& f) { return std::vector<Cmd>{wheelWith(f.carBody, 10, 1e-40f)}; }, EDIT_BAD_RECORD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Fixture f = buildFixture();
        std::vector<Cmd> commands = row.commands(f);
        for (size_t k = 0; k + 1 < commands.size(); ++k)
            ASSERT_EQ(run(commands[k]), EDIT_OK) << editorErrorText(ed_lastError);
        ASSERT_EQ(levelLoads(), LEVEL_OK);
        const Bytes before = currentSceneStream();
        const int32_t index = ed_undoIndex;
        EXPECT_EQ(run(commands.back()), row.status) << editorErrorText(ed_lastError);
        EXPECT_EQ(ed_lastError.rollbackStatus, SCENE_OK);
        EXPECT_EQ(currentSceneStream(), before) << "the refused edit stayed";
        EXPECT_EQ(ed_undoIndex, index);
        EXPECT_EQ(levelLoads(), LEVEL_OK);
        // The message names the check, and for a level that would not load
        // what the reader refused.
        const std::string text = editorErrorText(ed_lastError);
        if (row.status == EDIT_UNREADABLE) {
            EXPECT_NE(text.find("would not load"), std::string::npos) << text;
            EXPECT_NE(text.find(sceneStatusMessage(ed_lastError.detail)), std::string::npos) << text;
        }
        EXPECT_NE(text.find(ed_lastError.check), std::string::npos) << text;
    }
}

// A static body whose shapes give no finite mass (a heavy ellipsoid, its
// mirrored twin, which cancels the mass but not the moment, and a speck):
// a level may hold it, since static bodies are not weighed. Making it
// movable is refused and rolled back; it ended the program.
TEST(EditorAcceptance, MakingABodyWithoutAFiniteMassMovableIsRefused)
{
    freshEditorLevel();
    const int32_t slot = nextSlot();
    ASSERT_EQ(run(cube(vec3(0, 1, 0))), EDIT_OK);
    APHYSOBJ& body = mainScene->objs[(uint32_t)slot];
    body.ameshes.clear();
    const vec3 centres[3] = {vec3(1e5f, 0, 0), vec3(-1e5f, 0, 0), vec3()};
    const float sizes[3] = {1e4f, 1e4f, 1e-8f};
    for (int k = 0; k < 3; ++k) {
        AELLIPSOID* e = body.ellipsoids.pushDefault();
        *e = AELLIPSOID();
        e->local.x = vec3(k == 1 ? -sizes[k] : sizes[k], 0, 0);
        e->local.y = vec3(0, sizes[k], 0);
        e->local.z = vec3(0, 0, sizes[k]);
        e->local.pos = centres[k];
        e->density = 1e9f;
        e->updateRadius();
    }
    body.makeStatic(*mainScene);
    vec3 centre;
    ASSERT_TRUE(std::isnan(body.computeMass(centre)));
    takeUndoSnapshot();
    const Bytes before = currentSceneStream();
    EXPECT_EQ(run(Cmd(CMD_SET_MATERIAL).u(20).u(1).i(slot)), EDIT_NOT_FINITE_RESULT) << editorErrorText(ed_lastError);
    EXPECT_EQ(ed_lastError.rollbackStatus, SCENE_OK);
    EXPECT_EQ(currentSceneStream(), before) << "the refused edit stayed";
    EXPECT_EQ(mainScene->objs[(uint32_t)slot].state, APHYSOBJ::Static);
    EXPECT_NE(editorErrorText(ed_lastError).find("finite mass"), std::string::npos) << editorErrorText(ed_lastError);
    // A cube beside it still takes the material.
    const int32_t cubeSlot = nextSlot();
    ASSERT_EQ(run(cube(vec3(5, 1, 0))), EDIT_OK);
    EXPECT_EQ(run(Cmd(CMD_SET_MATERIAL).u(20).u(1).i(cubeSlot)), EDIT_OK) << editorErrorText(ed_lastError);
}

// The same operands kept within what a level holds are accepted, and the
// level they leave loads: the checks refuse the level, not the command.
TEST(EditorAcceptance, TheSameCommandsWithinBoundsAreAccepted)
{
    const Fixture f = buildFixture();
    ASSERT_EQ(run(Cmd(CMD_SCALE_OBJECT).i(f.cubes[0]).v(vec3(50, 1, 1))), EDIT_OK) << editorErrorText(ed_lastError);
    ASSERT_EQ(run(Cmd(CMD_SCALE_OBJECT).i(f.cubes[1]).v(vec3(0.1f, 0.1f, 0.1f))), EDIT_OK);
    ASSERT_EQ(run(items(CMD_MOVE_ITEMS, vec3(4e5f, 0, 0), {f.cubes[2]})), EDIT_OK);
    ASSERT_EQ(run(items(CMD_MOVE_ITEMS, vec3(4e5f, 0, 0), {f.cubes[2]})), EDIT_OK);
    ASSERT_EQ(run(Cmd(CMD_SET_FACE_DISTANCE).i(f.merged).u(0).u(0).f(20.0f)), EDIT_OK);
    ASSERT_EQ(run(frames(f.armA, vec3(0, 0, -1), vec3(0, 1, 0), vec3(1, 0, 0))), EDIT_OK);
    ASSERT_EQ(run(wheelWith(f.carBody, 5, 1000.0f)), EDIT_OK) << editorErrorText(ed_lastError);
    EXPECT_EQ(levelLoads(), LEVEL_OK);
}

// A stream that leaves a level the reader would refuse does not load either:
// the replay checks each command's changes and the level it ends with.
TEST(EditorAcceptance, AStreamThatLeavesAnUnloadableLevelIsRefused)
{
    freshEditorLevel();
    Buffer stream;
    appendTo(stream, cube(vec3(0, 1, 0)));
    appendTo(stream, Cmd(CMD_SCALE_OBJECT).i(1).v(vec3(0.001f, 0.001f, 0.001f)));
    EXPECT_EQ(replayCommandStream(stream.bytes.begin(), stream.size()), EDIT_UNREADABLE);
    EXPECT_NE(editorErrorText(ed_lastError).find("too light"), std::string::npos) << editorErrorText(ed_lastError);
    Buffer moved;
    appendTo(moved, cube(vec3(0, 1, 0)));
    appendTo(moved, items(CMD_MOVE_ITEMS, vec3(9e5f, 0, 0), {1}));
    appendTo(moved, items(CMD_MOVE_ITEMS, vec3(9e5f, 0, 0), {1}));
    EXPECT_EQ(replayCommandStream(moved.bytes.begin(), moved.size()), EDIT_NOT_FINITE_RESULT);
    EXPECT_EQ(ed_lastError.offset, 44u) << "the third command";
}

// Every command of a stream is counted, and so is the work of checking
// what each changed: a stream past either bound is refused, naming it.
TEST(EditorAcceptance, StreamsAreBoundedInCommandsAndWork)
{
    struct Row {
        const char* what;
        uint32_t cubes;
        uint32_t count;
        uint32_t command;
        bool refused;
        const char* named;
    };
    const Row rows[] = {
        {"no-ops at the bound", 0, kMaxStreamCommands, CMD_NOOP_5, false, ""},
        {"one no-op past it", 0, kMaxStreamCommands + 1, CMD_NOOP_5, true, "100000 commands"},
        {"the level mirrored over and over", 400, 20000, CMD_MIRROR_LEVEL_X, true, "20000000 values checked"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshEditorLevel();
        Buffer stream;
        for (uint32_t i = 0; i < row.cubes; ++i) appendTo(stream, cube(vec3((float)i * 2.0f, 1, 0)));
        for (uint32_t k = 0; k + row.cubes < row.count; ++k) appendTo(stream, Cmd(row.command));
        const int32_t status = replayCommandStream(stream.bytes.begin(), stream.size());
        if (!row.refused) {
            EXPECT_EQ(status, EDIT_OK) << editorErrorText(ed_lastError);
            continue;
        }
        EXPECT_EQ(status, EDIT_TOO_MUCH_WORK);
        EXPECT_NE(editorErrorText(ed_lastError).find(row.named), std::string::npos) << editorErrorText(ed_lastError);
    }
}

// The executor's scope names the running command under key 1863, so that a
// failure's report says which command was running.
TEST(EditorAcceptance, TheRunningCommandIsRecordedInTheExecutorScope)
{
    freshEditorLevel();
    Buffer stream;
    appendTo(stream, cube(vec3(0, 1, 0)));
    appendTo(stream, Cmd(CMD_NOOP_17));
    appendTo(stream, Cmd(CMD_MIRROR_LEVEL_X));
    std::vector<std::string> seen;
    auto observe = [](void* context) {
        std::string stack;
        formatTraceStack(stack);
        static_cast<std::vector<std::string>*>(context)->push_back(stack);
    };
    stream.readPos = 0;
    ASSERT_EQ(executeEditorCommands(stream, observe, &seen), EDIT_OK);
    ASSERT_EQ(seen.size(), 3u);
    const uint32_t expected[] = {CMD_ADD_CUBE, CMD_NOOP_17, CMD_MIRROR_LEVEL_X};
    for (size_t k = 0; k < 3; ++k) {
        const std::string counter = "(1863:-" + std::to_string(expected[k]) + ")";
        EXPECT_NE(seen[k].find("executeEditorCommands" + counter), std::string::npos) << seen[k];
    }
}
