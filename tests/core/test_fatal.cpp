/*
 * Exercises the crash reporter, the trace scope stack it prints, the nested timers, the log
 * printers and the numbered locks. These keep process-wide state, so each test undoes what it
 * pushes, starts or opens before it ends. Failures that end the process run inside death-test
 * children, whose scopes and timers never reach the parent.
 */
#include "core/arcvector.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/runclock.h"
#include "core/locks.h"
#include "core/profiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string readFile(const char* path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(Fatal, ReportFormatWithScopes)
{
    uint32_t outer, inner;
    pushTraceScope(&outer, "some/dir\\aphys.cpp", 3861, "");
    pushTraceScope(&inner, "core/buffer.cpp", 12, "load");
    setTraceCounter(&inner, 40, 2);
    std::string text = formatCrashReport("i2 < Size", "arcvector", 1413, 0, 12);
    popTraceScope(&inner);
    popTraceScope(&outer);
    // Scopes print outermost first, with directories cut at either slash style. An empty label
    // leaves two spaces before the dollar sign, and the counter pair 40, 2 appears as 40:-2.
    EXPECT_EQ(text, "Great crash! arcvector: line 1413: i2 < Size = 0,12\naphys.cpp 3861  $ buffer.cpp 12 load(40:-2) $ ");
}

TEST(Fatal, ReportIsBoundedByTheBuffer)
{
    // 20000 scopes with 200-character labels need over 4 million characters, enough to force
    // truncation while the header must survive.
    std::vector<uint32_t> scopes(20000);
    std::string label(200, 'x');
    for (uint32_t& s : scopes) pushTraceScope(&s, "file.cpp", 1, label.c_str());
    std::string text = formatCrashReport("0", "aphys", 1069, 0, 0);
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) popTraceScope(&*it);
    EXPECT_EQ(text.size(), kCrashReportCapacity - 1);
    EXPECT_EQ(text.rfind("Great crash! aphys: line 1069: 0 = 0,0\n", 0), 0u);
    EXPECT_EQ(traceScopeCount(), 0u);
}

TEST(FatalDeathTest, AssertFailWritesAssertDatAndExitsNonZero)
{
    char dir[] = "/tmp/orv_fatalXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char* cwd = get_current_dir_name();
    std::string old = cwd;
    free(cwd);
    ASSERT_EQ(chdir(dir), 0);
    // The child inherits the temporary working directory, so the assert.dat it writes is still
    // there for the parent to read.
    EXPECT_EXIT(
        {
            uint32_t scope;
            pushTraceScope(&scope, "winmain.cpp", 77, "tick");
            arcvector<int> a;
            a.push_back(1);
            a.push_back(2);
            a.push_back(3);
            (void)a[5];
        },
        ::testing::ExitedWithCode(kExitAssertion), "Great crash! arcvector: line 619");
    std::string report = readFile("assert.dat");
    // The trailing 3,5 is the element count followed by the rejected index.
    EXPECT_NE(report.find("Great crash! arcvector: line 619: (size_t)&first[index]-(size_t)first < "
                          "(size_t)_Mylast-(size_t)first = 3,5\nwinmain.cpp 77 tick $ \n"),
              std::string::npos)
        << report;
    unlink("assert.dat");
    ASSERT_EQ(chdir(old.c_str()), 0);
    rmdir(dir);
}

TEST(Fatal, TimersNestAndCount)
{
    timerStart();
    timerStart();
    usleep(2000);
    int64_t inner = timerStop();
    usleep(1000);
    int64_t outer = timerStop();
    EXPECT_GE(inner, 2000);
    // The outer interval spans both sleeps, so it exceeds the inner one by at least the second
    // sleep's 1000 microseconds.
    EXPECT_GE(outer, inner + 1000);
    EXPECT_EQ(g_timerDepth, 0);
}

TEST(FatalDeathTest, ThirtyThirdTimerIsFatal)
{
    EXPECT_EXIT(
        {
            for (int i = 0; i < 33; ++i) timerStart();
        },
        ::testing::ExitedWithCode(kExitAssertion), "winmain: line 958");
}

TEST(Fatal, LogPrintersWriteOnlyWhenALogIsOpen)
{
    logInt("quiet", 1);  // no log open: nothing happens
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    g_logFile = mem;
    logInt("count", -4);
    logFloat("ratio", 0.25);
    g_logFile = nullptr;
    // Closing the stream flushes it and finalizes text, which the caller must then free.
    fclose(mem);
    EXPECT_STREQ(text, "count = -4\nratio (=) 0.25\n");
    free(text);
}

TEST(Fatal, LocksAreReentrant)
{
    lockSection(6);
    lockSection(6);
    unlockSection(6);
    unlockSection(6);
    // Index 32 is just past the valid range.
    EXPECT_DEATH(lockSection(32), "index < 32");
}
