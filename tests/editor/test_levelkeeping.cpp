// What the editor keeps of a level: its previews (the objects of the scene
// scripts, the gates) are shown beside the level and never saved with it;
// a load that failed leaves no name for "Save"; play starts only when the
// unsaved work is kept and never ends the program on a level without a
// vehicle; the backup keeps the versions before it; a save says that it
// saved, and a save that fails leaves the old file.
#include "editor_ui_harness.h"
#include "file_size_limit_util.h"

#include "app/playcamera.h"
#include "app/playglobals.h"
#include "app/winmain.h"
#include "editor/commands.h"
#include "editor/undoredo.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "vehicles/gameplay.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace edui;

namespace {

std::string makeFolder()
{
    char dir[] = "/tmp/orv_keepingXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeFolder(const std::string& folder)
{
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A folder for the test's files, the backup path in it; both go at the end.
struct Files {
    std::string folder = makeFolder();
    std::string backup = folder + "/editorbackup.dat";
    Files() { std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s", backup.c_str()); }
    ~Files()
    {
        g_editorBackupPath[0] = 0;
        ed_levelPath[0] = 0;
        removeFolder(folder);
    }
    std::string at(const char* name) const { return folder + "/" + name; }
};

// A level whose scene script builds two boxes and which has one gate (a
// linked pair of poses), beside a cube of its own: three objects of the
// level (the ground, the cube, nothing else) and three previews.
void buildLevelWithPreviews()
{
    freshEditorLevel();
    run(cube(vec3(0.0f, 0.5f, 2.0f)));
    run(Cmd(CMD_ADD_HELPER_POSE).u(0).v(vec3(-3.0f, 0.0f, 4.0f)).f(0.0f));
    const std::string script = "addbox(vec3(1, 1, 1), vec3(0, 0.5, 0));\naddbox(vec3(1, 1, 1), vec3(0, 2, 0));\n";
    run(Cmd(CMD_SET_POSE_SCRIPT)
            .u(g_gamePlay.helperPoses.size() - 1)
            .u((uint32_t)script.size())
            .raw(script.data(), (uint32_t)script.size()));
    const uint32_t first = g_gamePlay.helperPoses.size();
    for (int k = 0; k < 2; ++k) {
        HelperPose* p = g_gamePlay.helperPoses.pushDefault();
        p->reset();
        p->type = HelperPose::LinkedEnd;
        p->position = vec3(3.0f + 4.0f * (float)k, 0.0f, 6.0f);
    }
    g_gamePlay.helperPoses[first].next = (uint16_t)(first + 1);
    g_gamePlay.helperPoses[first + 1].linkedFrom = 1;
    takeUndoSnapshot();
}

int32_t previewCount()
{
    int32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs) n += o.state != APHYSOBJ::Empty && o.editorPreview;
    return n;
}

// The editor's rebuild of its previews, as after any change of the level.
void rebuild(int frames = 1)
{
    ed_modifiersDirty = 1;
    tick(frames);
}

}  // namespace

// Each way into a rebuild of the previews, and what the level holds after
// it: exactly the objects it was given plus the author's edits, in the
// world's stream, in the file saved and in the level opened again.
TEST(EditorPreviews, StayBesideTheLevelThroughEveryRebuild)
{
    enterEditor();
    Files files;
    buildLevelWithPreviews();
    const std::string path = files.at("level.zql");
    ASSERT_EQ(editorSaveLevel(path.c_str()), LEVEL_OK);
    const std::string file = fileText(path);
    const Bytes level = currentSceneStream();

    ASSERT_EQ(editorLoadLevel(path.c_str()), LEVEL_OK);
    tick(3);
    // Two boxes of the script and the gates' object are shown.
    ASSERT_EQ(previewCount(), 3);
    const uint32_t slots = mainScene->objs.size();

    Bytes withCube;
    struct Step {
        const char* what;
        std::function<void()> act;
        bool cubeAdded;
    };
    const Step steps[] = {
        {"frames", [] { tick(5); }, false},
        {"forty rebuilds", [] { for (int k = 0; k < 40; ++k) rebuild(); }, false},
        {"a cube", [] { run(cube(vec3(2.0f, 0.5f, 2.0f))); tick(2); }, true},
        {"undo", [] { ASSERT_TRUE(click("Undo(BKSP)")); tick(2); }, false},
        {"redo", [] { ASSERT_TRUE(click("Redo")); tick(2); }, true},
        {"undo again", [] { ASSERT_TRUE(click("Undo(BKSP)")); tick(2); }, false},
        {"redo one", [] { ASSERT_TRUE(click("Redo-one")); tick(2); }, true},
        {"New, then Load", [&] {
             ASSERT_EQ(editorSaveLevel(files.at("cube.zql").c_str()), LEVEL_OK);
             editorNewLevel();
             tick(2);
             ASSERT_EQ(editorLoadLevel(files.at("cube.zql").c_str()), LEVEL_OK);
             tick(2);
         }, true},
        {"the level copy of a play read back by the editor's start", [] {
             makeStartupCopies();
             start();
             tick(2);
         }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(previewCount(), 3) << "the previews of the last rebuild only";
        if (s.cubeAdded) {
            if (withCube.empty()) {
                withCube = currentSceneStream();
                EXPECT_NE(withCube, level);
            }
            EXPECT_EQ(currentSceneStream(), withCube);
        } else {
            EXPECT_EQ(currentSceneStream(), level);
            // The file saved now is the file the level came from.
            const std::string again = files.at("again.zql");
            ASSERT_EQ(editorSaveLevel(again.c_str()), LEVEL_OK);
            EXPECT_EQ(fileText(again), file);
        }
        // The world's slots do not grow with the rebuilds.
        EXPECT_LE(mainScene->objs.size(), slots + 1);
        EXPECT_FALSE(editorHasUnsavedWork() && !s.cubeAdded) << "frames alone are no unsaved work";
    }

    // A preview is shown, not picked: the selection tool passes it by.
    rebuild();
    const APHYSOBJ* box = nullptr;
    for (const APHYSOBJ& o : mainScene->objs)
        if (o.editorPreview && o.state != APHYSOBJ::Empty && !o.ameshes.empty() && o.ameshes.size() == 1) box = &o;
    ASSERT_NE(box, nullptr);
    press(19);
    ASSERT_TRUE(clickWorld(box->trans.pos));
    rebuildSelectionLists();
    EXPECT_EQ(ed_selection.size(), 0u);
    EXPECT_EQ(ed_pointObjIndex, -1);
}

// The objects a level holds, previews left out.
int32_t levelObjectCount()
{
    int32_t n = 0;
    for (const APHYSOBJ& o : mainScene->objs) n += o.state != APHYSOBJ::Empty && !o.editorPreview;
    return n;
}

// The show's own level, opened as an author opens it: its scripts and
// gates show their objects beside it, frames rebuild them, and a cube added,
// undone and redone is the one object that the file saved gains. The saved
// file read back by the plain level reader (no editor, no previews) holds
// the objects the show's file gave plus the cube.
TEST(EditorPreviews, TheShowsLevelSavesWhatItWasGivenPlusTheEdit)
{
    enterEditor();
    Files files;
    ASSERT_EQ(loadLevelFile(SHOW_LEVEL_FILE), LEVEL_OK);
    const int32_t givenByTheFile = levelObjectCount();
    ASSERT_GT(givenByTheFile, 50) << "the show's level";

    ASSERT_EQ(editorLoadLevel(SHOW_LEVEL_FILE), LEVEL_OK);
    const Bytes level = currentSceneStream();
    EXPECT_EQ(levelObjectCount(), givenByTheFile);
    ASSERT_EQ(editorSaveLevel(files.at("opened.zql").c_str()), LEVEL_OK);
    const std::string openedFile = fileText(files.at("opened.zql"));
    tick(3);
    EXPECT_GT(previewCount(), 0) << "the show's scripts and gates are shown";
    const int32_t previews = previewCount();
    EXPECT_EQ(levelObjectCount(), givenByTheFile) << "after frames";
    EXPECT_EQ(currentSceneStream(), level);
    EXPECT_FALSE(editorHasUnsavedWork()) << "frames alone are no unsaved work";

    ASSERT_EQ(run(cube(vec3(3.0f, 40.0f, 3.0f))), EDIT_OK);
    tick(2);
    const Bytes withCube = currentSceneStream();
    EXPECT_EQ(levelObjectCount(), givenByTheFile + 1);
    ASSERT_TRUE(click("Undo(BKSP)"));
    tick(2);
    EXPECT_EQ(levelObjectCount(), givenByTheFile);
    EXPECT_EQ(currentSceneStream(), level);
    ASSERT_EQ(editorSaveLevel(files.at("undone.zql").c_str()), LEVEL_OK);
    const std::string undoneFile = fileText(files.at("undone.zql"));
    EXPECT_TRUE(undoneFile == openedFile) << "undone: the file as opened, " << undoneFile.size() << " bytes for "
                                          << openedFile.size();
    ASSERT_TRUE(click("Redo"));
    tick(2);
    EXPECT_EQ(levelObjectCount(), givenByTheFile + 1);
    EXPECT_EQ(currentSceneStream(), withCube);
    EXPECT_EQ(previewCount(), previews) << "the previews of the last rebuild only";

    const std::string edited = files.at("edited.zql");
    ASSERT_EQ(editorSaveLevel(edited.c_str()), LEVEL_OK);
    const std::string editedFile = fileText(edited);
    ASSERT_EQ(loadLevelFile(edited.c_str()), LEVEL_OK);
    EXPECT_EQ(levelObjectCount(), givenByTheFile + 1) << "what the show gave plus the cube";
    // Opened again in the editor and looked at: the same level, the same bytes.
    ASSERT_EQ(editorLoadLevel(edited.c_str()), LEVEL_OK);
    tick(3);
    EXPECT_EQ(currentSceneStream(), withCube);
    ASSERT_EQ(editorSaveLevel(files.at("again.zql").c_str()), LEVEL_OK);
    const std::string againFile = fileText(files.at("again.zql"));
    EXPECT_TRUE(againFile == editedFile) << againFile.size() << " bytes for " << editedFile.size();
}

// A file that does not load leaves the empty level with no name: "Save" is
// not offered, so the damaged file is never written over by it; the user is
// told why the load failed.
TEST(EditorFiles, AFailedLoadLeavesNothingForSaveToWriteOver)
{
    enterEditor();
    Files files;
    const std::string damaged = files.at("damaged.zql");
    const std::string bytes(1115, 'x');
    std::ofstream(damaged, std::ios::binary) << bytes;
    ASSERT_EQ(editorSaveLevel(files.at("before.zql").c_str()), LEVEL_OK);
    ASSERT_NE(editorLoadLevel(damaged.c_str()), LEVEL_OK);
    EXPECT_EQ(ed_levelPath[0], 0);
    tick(2);
    ASSERT_TRUE(click("File"));
    ASSERT_TRUE(shown("Save"));
    EXPECT_FALSE(widget("Save")->enabled);
    click("Save");
    EXPECT_EQ(fileText(damaged), bytes);
    EXPECT_TRUE(messageShown("Error: cannot load " + damaged + ": " + levelStatusText(editorLoadLevel(damaged.c_str()))));
    EXPECT_EQ(fileText(damaged), bytes);
}

// "Play!(tab)" keeps the unsaved work first: a backup that cannot be
// written keeps the editor open and says so. A level without a vehicle or
// camera track plays on under the free camera instead of ending the
// program at its first tick.
TEST(EditorPlay, StartsOnlyWithTheWorkKeptAndNeverEndsTheProgram)
{
    enterEditor();
    Files files;
    run(cube(vec3(0.0f, 0.5f, 2.0f)));
    ASSERT_TRUE(editorHasUnsavedWork());
    const Bytes work = currentSceneStream();

    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s/gone/editorbackup.dat", files.folder.c_str());
    press(15);  // Tab
    EXPECT_EQ(g_mode, 1) << "still in the editor";
    EXPECT_EQ(currentSceneStream(), work);
    EXPECT_TRUE(messageShown("Error: cannot save " + std::string(g_editorBackupPath) + ": " +
                             levelStatusText(LEVEL_CANNOT_WRITE) + "; play does not start"));

    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s", files.backup.c_str());
    press(15);
    EXPECT_EQ(g_mode, 0) << "play";
    EXPECT_EQ(fileText(files.backup).empty(), false);
    for (int k = 0; k < 120; ++k) {
        tick();
        ASSERT_EQ(g_quit, 0) << "the program ended at play tick " << k;
    }
    g_quit = 0;
    g_mode = 1;
    ed_playFromEditor = 0;
}

// The backup keeps the versions before it: each New or Load over unsaved
// work, and the empty level written at the end of a program whose
// `--editor` load failed, move the earlier backups one slot older.
TEST(EditorFiles, TheBackupKeepsTheVersionsBeforeIt)
{
    enterEditor();
    Files files;
    std::vector<std::string> works;
    for (int k = 0; k < 3; ++k) {
        run(cube(vec3(2.0f * (float)k, 0.5f, 2.0f)));
        editorNewLevel();
        works.push_back(fileText(files.backup));
    }
    EXPECT_NE(works[0], works[1]);
    EXPECT_NE(works[1], works[2]);
    EXPECT_EQ(fileText(files.backup + ".1"), works[1]);
    EXPECT_EQ(fileText(files.backup + ".2"), works[0]);

    // The program's end after a failed `--editor` load: the empty level is
    // the backup, the work before it is kept.
    EXPECT_NE(startEditorWith(files.at("missing.zql").c_str()), LEVEL_OK);
    ASSERT_EQ(saveEditorBackup(g_editorBackupPath), LEVEL_OK);
    EXPECT_EQ(fileText(files.backup + ".1"), works[2]);
    EXPECT_EQ(fileText(files.backup + ".3"), works[0]);

    // The same level again is not a new version.
    ASSERT_EQ(saveEditorBackup(g_editorBackupPath), LEVEL_OK);
    EXPECT_EQ(fileText(files.backup + ".1"), works[2]);

    // Five slots: the oldest goes.
    for (int k = 0; k < 4; ++k) {
        run(cube(vec3(2.0f * (float)k, 0.5f, 6.0f)));
        ASSERT_EQ(saveEditorBackup(g_editorBackupPath), LEVEL_OK);
    }
    struct stat st;
    EXPECT_NE(stat((files.backup + ".5").c_str(), &st), 0);
    EXPECT_EQ(stat((files.backup + ".4").c_str(), &st), 0);
}

// A save says where it saved; a save that fails (the disk full in the
// middle of the write) says so and leaves the file as it was.
TEST(EditorFiles, ASaveIsConfirmedAndAFailedSaveKeepsTheOldFile)
{
    enterEditor();
    Files files;
    const std::string path = files.at("level.zql");
    run(cube(vec3(0.0f, 0.5f, 2.0f)));
    ASSERT_EQ(editorSaveLevel(path.c_str()), LEVEL_OK);
    EXPECT_TRUE(messageShown("Saved " + path));
    const std::string old = fileText(path);
    for (int k = 0; k < 40; ++k) run(cube(vec3(2.0f * (float)k, 0.5f, 4.0f)));
    g_statusMessages.clear();
    {
        FileSizeLimit limit(old.size() + 16);
        EXPECT_EQ(editorSaveLevel(path.c_str()), LEVEL_CANNOT_WRITE);
    }
    EXPECT_EQ(fileText(path), old);
    EXPECT_TRUE(messageShown("Error: cannot save " + path + ": " + levelStatusText(LEVEL_CANNOT_WRITE)));
    EXPECT_FALSE(messageShown("Saved " + path));
    EXPECT_TRUE(editorHasUnsavedWork());
}

// "Quit editor(ESC)" writes the replay beside the backup; a replay that
// cannot be written is said (the editor still closes: its level is kept in
// the backup).
TEST(EditorFiles, QuitSaysWhenTheReplayCannotBeWritten)
{
    enterEditor();
    Files files;
    char dataFolder[sizeof g_dataFolder];
    std::memcpy(dataFolder, g_dataFolder, sizeof dataFolder);
    std::snprintf(g_dataFolder, sizeof g_dataFolder, "%s/gone", files.folder.c_str());
    tick(2);
    press(1);
    EXPECT_TRUE(messageShown("Error: cannot save " + files.folder + "/gone/replay.dat; the file there is as it was"));
    EXPECT_EQ(g_mode, 2);
    std::memcpy(g_dataFolder, dataFolder, sizeof dataFolder);
    g_mode = 1;
}
