// Undo a user can trust: random runs of valid commands undone byte for
// byte, redo of one step and of all, a command after an undo cuts redo, and
// the ring's depth of 29 undos.
#include "editor_test_util.h"

#include "core/random.h"

#include <gtest/gtest.h>

namespace {

// A valid command chosen by the draw, on what the level holds now.
Cmd randomCommand(Ranmar& r, const Fixture& f)
{
    auto pick = [&](uint32_t n) { return (uint32_t)(r.next() % n); };
    auto anyCube = [&]() { return f.cubes[pick(3)]; };
    float x = (float)pick(20), z = (float)pick(20);
    switch (pick(12)) {
    case 0: return cube(vec3(x, 1, z));
    case 1: return std::move(Cmd(CMD_MOVE_ITEMS).v(vec3(0.5f, 0, 0)).u(1).i(anyCube()));
    case 2: return std::move(Cmd(CMD_ROTATE_OBJECT).i(f.armA).v(vec3(0, 0.3f, 0)));
    case 3: return std::move(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3(x, 0, z)).f(0.2f));
    case 4: return std::move(Cmd(CMD_SCALE_OBJECT).i(anyCube()).v(vec3(1.1f, 1, 1)));
    case 5: return std::move(Cmd(CMD_ADD_SPHERE).v(vec3(x, 2, z)).u(20));
    case 6: return std::move(Cmd(CMD_OFFSET_SELECTION).v(vec3(0, 0, 0.25f)).u(1).i(f.carBody));
    case 7: return std::move(Cmd(CMD_SET_MATERIAL).u(1).u(1).i(anyCube()));
    case 8: return std::move(Cmd(CMD_ADD_JOINT).i(anyCube()).i(f.merged).v(vec3()).v(vec3()));
    case 9: return std::move(Cmd(CMD_TOGGLE_MIRROR).i(anyCube()));
    case 10: return std::move(Cmd(CMD_SET_MIRROR_OFFSET).i(f.mirrored).f(0.1f * (float)pick(4)));
    default: return std::move(Cmd(CMD_ADD_ROAD).v(vec3(x, 1, 0)).v(vec3(0, 1, z)));
    }
}

}  // namespace

TEST(EditorUndo, RandomRunsUndoByteForByteAndRedoReturns)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Fixture f = buildFixture();
        Ranmar r;
        r.seed(seed * 7919u, 1234);
        const int count = 1 + (int)(r.next() % 29);
        const Bytes start = currentSceneStream();
        std::vector<Bytes> states{start};
        for (int k = 0; k < count; ++k) {
            Cmd c = randomCommand(r, f);
            ASSERT_EQ(run(c), EDIT_OK) << editorErrorText(ed_lastError);
            states.push_back(currentSceneStream());
        }
        for (int k = count; k > 0; --k) {
            ASSERT_TRUE(undoEdit());
            ASSERT_EQ(currentSceneStream(), states[(size_t)k - 1]) << "undo to state " << k - 1;
        }
        // Redo-one steps forward; Redo returns to the newest.
        ASSERT_TRUE(redoOneEdit());
        EXPECT_EQ(currentSceneStream(), states[1]);
        ASSERT_TRUE(redoAllEdits());
        EXPECT_EQ(currentSceneStream(), states.back());
        EXPECT_FALSE(canRedo());
    }
}

TEST(EditorUndo, ACommandAfterAnUndoCutsRedo)
{
    Fixture f = buildFixture();
    ASSERT_EQ(run(cube(vec3(0, 3, 3))), EDIT_OK);
    ASSERT_EQ(run(cube(vec3(0, 3, 6))), EDIT_OK);
    ASSERT_TRUE(undoEdit());
    EXPECT_TRUE(canRedo());
    ASSERT_EQ(run(Cmd(CMD_MOVE_ITEMS).v(vec3(1, 0, 0)).u(1).i(f.cubes[0])), EDIT_OK);
    EXPECT_FALSE(canRedo());
    EXPECT_FALSE(redoOneEdit());
    EXPECT_FALSE(redoAllEdits());
}

TEST(EditorUndo, FortyCommandsAfterALoadReach29UndosBack)
{
    freshEditorLevel();  // the load's state
    std::vector<Bytes> states{currentSceneStream()};
    for (int k = 0; k < 40; ++k) {
        ASSERT_EQ(run(cube(vec3((float)k, 1, 0))), EDIT_OK);
        states.push_back(currentSceneStream());
    }
    EXPECT_EQ(undoStates(), 30);
    for (int k = 0; k < 29; ++k) ASSERT_TRUE(undoEdit()) << k;
    EXPECT_EQ(currentSceneStream(), states[11]);
    EXPECT_FALSE(canUndo());
    EXPECT_FALSE(undoEdit());
    EXPECT_EQ(currentSceneStream(), states[11]);
}

TEST(EditorUndo, OnlyTheCurrentStateOffersNoUndo)
{
    freshEditorLevel();
    EXPECT_FALSE(canUndo());
    EXPECT_FALSE(canRedo());
    const Bytes before = currentSceneStream();
    ASSERT_EQ(run(Cmd(CMD_NOOP_5)), EDIT_OK);
    EXPECT_EQ(undoStates(), 2);  // a command that changes nothing still adds a state
    ASSERT_EQ(run(cube(vec3(0, 1, 0))), EDIT_OK);
    EXPECT_TRUE(canUndo());
    ASSERT_TRUE(undoEdit());
    ASSERT_TRUE(undoEdit());
    EXPECT_EQ(currentSceneStream(), before);
}

TEST(EditorUndo, WriteReadWriteKeepsTheBytes)
{
    buildFixture();
    const Bytes first = currentSceneStream();
    Buffer stored;
    fill(stored, first);
    restoreSceneState(stored);
    EXPECT_EQ(currentSceneStream(), first);
}
