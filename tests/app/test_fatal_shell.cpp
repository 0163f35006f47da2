/*
 * Checks what a dying process leaves behind after a failed check, a forbidden write or a runaway
 * recursion: its exit code, its stderr text and the contents of assert.dat. The fixture moves each
 * of its tests into a fresh folder, EXPECT_EXIT runs the fatal statement in a child process, and
 * the parent then reads the report the child left in that folder. Hooks, environment and options
 * are set inside the fatal statement, so the changes die with the child. The last test stands
 * apart and looks at the path globals.
 */
#include "app/winmain.h"
#include "core/fatal.h"
#include "core/crashsignal.h"
#include "core/profiler.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Gives an empty string when the file cannot be opened, so a report that was never written shows
// up as a failed comparison.
std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Death tests run in a fresh temporary folder so "assert.dat" lands there.
class FatalShellDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/orv_shellXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        char* cwd = get_current_dir_name();
        old_ = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so the report has to go first; a test that wrote
        // none makes this call fail harmlessly.
        unlink("assert.dat");
        ASSERT_EQ(chdir(old_.c_str()), 0);
        rmdir(dir_.c_str());
    }
    std::string dir_, old_;
};

// No display, so a message box can only fall back to stderr.
void withoutDisplay()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

// The pointer itself is volatile, so the compiler must read it at run time and cannot settle
// recurseForever's condition in advance.
volatile int* volatile g_nowhere = nullptr;

// A page that may not be touched: writing to it is a true access violation.
volatile int* forbiddenPage()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : (volatile int*)page;
}

int recurseForever(int depth)
{
    // Each call costs at least 4096 bytes of stack, so 8 MiB lasts for fewer than 2048 calls.
    // Reading pad[0] after the inner call returns keeps the recursion from becoming a loop.
    volatile char pad[4096];
    pad[0] = (char)depth;
    if (g_nowhere == nullptr || depth >= 0) return recurseForever(depth + 1) + pad[0];
    return pad[0];
}

}  // namespace

TEST_F(FatalShellDeathTest, FailedCheckInFullScreenWritesTheReportWithoutABox)
{
    EXPECT_EXIT(
        {
            withoutDisplay();
            installFatalHooks();
            g_opt_windowed = 0;
            uint32_t scope;
            pushTraceScope(&scope, "simulation.cpp", 678, "saveframe");
            int index = 5;
            int size = 3;
            ORV_CHECK(index < size, "winmain", index, size);
        },
        ::testing::ExitedWithCode(kExitAssertion), "^Great crash! winmain: line [0-9]+: index < size = 5,3\n");
    // The report carries the two operands' values, 5 and 3, followed by the trace scope pushed
    // before the check.
    std::string report = readFile("assert.dat");
    EXPECT_EQ(report.rfind("Great crash! winmain: line ", 0), 0u) << report;
    EXPECT_NE(report.find(": index < size = 5,3\nsimulation.cpp 678 saveframe $ \n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Congratulations! Crash."), std::string::npos);
}

TEST_F(FatalShellDeathTest, WindowedCrashShowsTheMessageAndAppendsToTheReportFile)
{
    {
        // The inner block closes and flushes this file before the child starts, so the child
        // really appends to it.
        std::ofstream old("assert.dat");
        old << "an earlier report\n";
    }
    EXPECT_EXIT(
        {
            withoutDisplay();
            installFatalHooks();
            g_opt_windowed = 1;
            assertFail("i2 < Size", "arcvector", 1413, 200, 129);
        },
        ::testing::ExitedWithCode(kExitAssertion), "Congratulations! Crash.\nGreat crash! arcvector: line 1413");
    EXPECT_EQ(readFile("assert.dat"), "an earlier report\nGreat crash! arcvector: line 1413: i2 < Size = 200,129\n\n");
}

TEST_F(FatalShellDeathTest, AccessViolationIsReportedLikeAFailedCheck)
{
    // Signal 11 is SIGSEGV. If the page could not be mapped, the statement would finish without
    // exiting and the test would fail.
    EXPECT_EXIT(
        {
            installFatalHooks();
            installCrashSignalHandler();
            volatile int* page = forbiddenPage();
            if (page) *page = 1;
        },
        ::testing::ExitedWithCode(kExitAssertion), "Great crash! : line 0: signal = 11,0");
    EXPECT_EQ(readFile("assert.dat"), "Great crash! : line 0: signal = 11,0\n\n");
}

TEST_F(FatalShellDeathTest, StackOverflowIsReportedFromTheSignalStack)
{
    // With the ordinary stack used up, a handler can only run on a stack of its own.
    EXPECT_EXIT(
        {
            installCrashSignalHandler();
            recurseForever(0);
        },
        ::testing::ExitedWithCode(kExitAssertion), "Great crash! : line 0: signal = 11,0");
    EXPECT_EQ(readFile("assert.dat").rfind("Great crash! : line 0: signal = 11,0\n", 0), 0u);
}

TEST(Shell, DataPathsUseForwardSlashes)
{
    setDataPaths();
    EXPECT_STREQ(g_dataFolder, ".");
    EXPECT_STREQ(g_editorBackupPath, "./editorbackup.dat");
    EXPECT_STREQ(g_sceneFolder, "");
}
