// Into the editor and out of it: "Quit editor(ESC)" returns to the start-up
// level, which plays on as at the program's start; entering the editor
// silences the music.
#include "editor_ui_harness.h"

#include "app/playglobals.h"
#include "app/replay.h"
#include "app/winmain.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "vehicles/gameplay.h"
#include "vehicles/soundeffects.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace edui;

namespace {

// The level tests' start-up level as the block the program carries, for
// the length of one test.
struct CarriedLevel {
    Buffer image;
    const uint8_t* savedBlock = g_startupLevelBlock;
    uint32_t savedSize = g_startupLevelBlockSize;
    CarriedLevel()
    {
        buildTestLevel();
        writeLevelFileImage(image);
        g_startupLevelBlock = image.bytes.begin();
        g_startupLevelBlockSize = image.size();
    }
    ~CarriedLevel()
    {
        g_startupLevelBlock = savedBlock;
        g_startupLevelBlockSize = savedSize;
    }
};

}  // namespace

TEST(EditorLife, QuitReturnsToTheStartupLevelWhichPlaysOn)
{
    CarriedLevel carried;
    enterEditor();
    char dir[] = "/tmp/orv_lifeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string backup = std::string(dir) + "/editorbackup.dat", replay = std::string(dir) + "/replay.dat";
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "%s", backup.c_str());
    std::snprintf(g_dataFolder, sizeof g_dataFolder, "%s", dir);

    // The program's start: the start-up level plays (and records) a while,
    // then the editor opens on it.
    g_mode = 2;
    tick(8);
    ASSERT_EQ(g_mode, 0);
    const uint32_t objects = mainScene->objs.size();
    ASSERT_GT(g_replay.stream.size(), 0u);
    start();
    ASSERT_EQ(g_mode, 1);
    tick(3);

    press(1);  // Esc: "Quit editor(ESC)"
    EXPECT_EQ(g_mode, 2);
    struct stat st;
    EXPECT_EQ(stat(backup.c_str(), &st), 0);
    EXPECT_EQ(stat(replay.c_str(), &st), 0);
    tick();
    EXPECT_EQ(g_mode, 0) << "the start-up level plays";
    EXPECT_EQ(mainScene->objs.size(), objects);
    // Three seconds of play: each tick reads back exactly what it recorded,
    // and nothing ends the program.
    for (int k = 0; k < 648; ++k) {
        tick();
        ASSERT_EQ(g_quit, 0) << "the program ended at play tick " << k;
        ASSERT_EQ(g_gamePlay.replayPosition, g_replay.stream.size());
    }
    EXPECT_EQ(g_mode, 0);

    unlink(backup.c_str());
    unlink(replay.c_str());
    rmdir(dir);
    g_editorBackupPath[0] = 0;
    std::snprintf(g_dataFolder, sizeof g_dataFolder, ".");
    g_mode = 1;
    g_quit = 0;
}

TEST(EditorLife, EnteringTheEditorSilencesTheMusic)
{
    enterEditor();
    playMusic(1, 1.0f);
    ASSERT_EQ(g_musicTrack, 1);
    start();
    EXPECT_EQ(g_musicTrack, -1);
    EXPECT_EQ(g_musicVolume, 0.0f);
    g_mode = 1;
}

// Quitting writes the level to the backup file; when that fails while the
// level holds unsaved work the editor stays open and says so (quitting would
// drop the work for the start-up level).
TEST(EditorLife, QuitStaysWhenUnsavedWorkCannotBeKept)
{
    enterEditor();
    std::snprintf(g_editorBackupPath, sizeof g_editorBackupPath, "/nonexistent/editorbackup.dat");
    char dir[] = "/tmp/orv_lifeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::snprintf(g_dataFolder, sizeof g_dataFolder, "%s", dir);
    ASSERT_EQ(run(cube(vec3(0.0f, 0.5f, 2.0f))), EDIT_OK);
    ASSERT_TRUE(editorHasUnsavedWork());
    const Bytes work = currentSceneStream();
    press(1);
    EXPECT_EQ(g_mode, 1);
    EXPECT_EQ(currentSceneStream(), work);
    EXPECT_TRUE(messageShown("Error: cannot save /nonexistent/editorbackup.dat: " + levelStatusText(LEVEL_CANNOT_WRITE) +
                             "; the editor stays open"));
    g_editorBackupPath[0] = 0;
    unlink((std::string(dir) + "/replay.dat").c_str());
    rmdir(dir);
    std::snprintf(g_dataFolder, sizeof g_dataFolder, ".");
    g_mode = 1;
}
