// Starts the real program headless and ends it the way a user's desktop does:
// SIGTERM becomes SDL's quit event, which ends the main loop like closing the
// window. Without arguments the program plays the show; the one developer
// entry, --editor [level file], opens the level editor.
#include "physics/aphys.h"
#include "scenes/levelfile.h"
#include "scenes/levelload.h"
#include "scenes/undo.h"

#include "program_run_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// The left channel of the first 20 s of the disk driver's file.
std::vector<int16_t> readLeftChannel(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<int16_t> frames((size_t)48000 * 20 * 2);
    f.read((char*)frames.data(), (std::streamsize)(frames.size() * sizeof(int16_t)));
    frames.resize((size_t)f.gcount() / sizeof(int16_t));
    std::vector<int16_t> left(frames.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = frames[2 * i];
    return left;
}

// Rising passes from below -2000 to above 2000, and the rate they come at.
struct ToneMeasure {
    int32_t rises = 0;
    double hertz = 0.0;
};
ToneMeasure measureTone(const std::vector<int16_t>& samples, int32_t rate)
{
    ToneMeasure m;
    bool low = false;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] < -2000) {
            low = true;
        } else if (samples[i] > 2000 && low) {
            low = false;
            if (m.rises++ == 0) first = i;
            last = i;
        }
    }
    if (m.rises > 1) m.hertz = (double)(m.rises - 1) * rate / (double)(last - first);
    return m;
}

std::string makeFolder()
{
    char dir[] = "/tmp/orv_programXXXXXX";
    return mkdtemp(dir) ? dir : "";
}

}  // namespace

TEST(Program, RunsHeadlessAndEndsCleanly)
{
    ASSERT_EQ(access(programPath().c_str(), X_OK), 0) << programPath();
    std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    // No soundtrack in this folder: a silent run.
    RunResult r = runHeadless(folder, 2.0);
    EXPECT_TRUE(r.stillRunningBeforeTerm);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.assertDat);
    // The show never enters the editor, so no editor backup is written.
    struct stat st;
    EXPECT_NE(stat((folder + "/editorbackup.dat").c_str(), &st), 0);
    unlink((folder + "/assert.dat").c_str());
    rmdir(folder.c_str());
}

// --editor with a level file: the editor opens on that level, and ending the
// program by SIGTERM leaves the level in editorbackup.dat.
TEST(Program, EditorEntryLeavesItsLevelInTheBackup)
{
    std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    // A level of three cubes, made by the level code and saved as a file.
    numberMaterials();
    resetToEmptyLevel();
    newEmptyLevel();
    for (int k = 0; k < 3; ++k) {
        APHYSOBJ* o = mainScene->addObject();
        o->trans.pos = vec3(2.0f * (float)k, 1.0f, 5.0f);
        o->ameshes.pushDefault()->makeBox(vec3(0.5f, 0.5f, 0.5f), Transform());
        o->setMaterial(*mainScene, g_materials[20]);
        o->updateShapeTransforms();
    }
    const std::string level = folder + "/three.zql", backup = folder + "/editorbackup.dat";
    ASSERT_EQ(saveLevelFile(level.c_str()), LEVEL_OK);
    ASSERT_EQ(loadLevelFile(level.c_str()), LEVEL_OK);
    Buffer expected;
    saveSceneSnapshot(expected);

    struct stat st;
    RunResult r = runHeadless(folder, 1.0, "dummy", [&] { return stat(folder.c_str(), &st) == 0; },
                              {"--editor", level});
    EXPECT_TRUE(r.stillRunningBeforeTerm);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(stat(backup.c_str(), &st), 0) << "the editor's level saved at the end";
    ASSERT_EQ(loadLevelFile(backup.c_str()), LEVEL_OK);
    Buffer got;
    saveSceneSnapshot(got);
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), std::string(expected.bytes.begin(), expected.bytes.end()));
    resetToEmptyLevel();
    for (const char* name : {"/three.zql", "/editorbackup.dat", "/replay.dat", "/assert.dat"})
        unlink((folder + name).c_str());
    rmdir(folder.c_str());
}

TEST(Program, PlaysTheSoundtrackAndEndsCleanly)
{
    std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    std::string raw = folder + "/tone.raw", mp3 = folder + "/vorrel_soundtrack.mp3";
    {
        std::ofstream f(raw, std::ios::binary);
        for (int i = 0; i < 44100 * 3; ++i) {
            int16_t s = (int16_t)((i % 100) * 200 - 10000);
            f.write((const char*)&s, 2);
        }
    }
    std::string cmd = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m " + raw + " " + mp3 +
                      " 2>/dev/null";
    if (system(cmd.c_str()) != 0) {
        unlink(raw.c_str());
        rmdir(folder.c_str());
        GTEST_SKIP() << "the lame encoder is not installed";
    }
    // Ended once half a second of the tone has been played.
    std::string audio = folder + "/audio.raw";
    RunResult r = runHeadless(folder, 0.5, "disk", [&] { return measureTone(readLeftChannel(audio), 48000).rises > 220; });
    EXPECT_TRUE(r.stillRunningBeforeTerm);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.assertDat);
    // The mixer's output holds the soundtrack: the file's sawtooth of
    // 44100 / 100 = 441 Hz, resampled to the device's 48 kHz.
    std::vector<int16_t> played = readLeftChannel(audio);
    EXPECT_GT(played.size(), 48000u / 2) << "half a second of sound at least";
    ToneMeasure tone = measureTone(played, 48000);
    EXPECT_GT(tone.rises, 200);
    EXPECT_NEAR(tone.hertz, 441.0, 5.0);
    unlink(audio.c_str());
    unlink(raw.c_str());
    unlink(mp3.c_str());
    unlink((folder + "/assert.dat").c_str());
    rmdir(folder.c_str());
}

// --editor with a FIFO (or another file that is not a regular file) as the
// level: refused with a message at once, before the window opens; nothing
// waits for a writer.
TEST(Program, EditorEntryRefusesAFileThatIsNotRegular)
{
    std::string folder = makeFolder();
    ASSERT_FALSE(folder.empty());
    const std::string fifo = folder + "/level.zql", err = folder + "/stderr.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& level : {fifo, folder}) {
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(120);
            if (!freopen(err.c_str(), "w", stderr)) _exit(122);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            std::string program = programPath();
            char* argv[] = {(char*)"orvanthe", (char*)"--editor", (char*)level.c_str(), nullptr};
            execv(program.c_str(), argv);
            _exit(121);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        if (waitFor(pid, 20.0, status) != 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << level << ": the program waits";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status)) << level;
        EXPECT_EQ(WEXITSTATUS(status), 2) << level;
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "orvanthe: " + level + " is not a regular file\n");
    }
    for (const char* name : {"/level.zql", "/stderr.txt", "/assert.dat"}) unlink((folder + name).c_str());
    rmdir(folder.c_str());
}
