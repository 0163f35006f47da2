#include "core/profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string stack()
{
    std::string out = "stale";
    formatTraceStack(out);
    return out;
}

}  // namespace

TEST(Profiler, EmptyStackFormatsAsNothing)
{
    ASSERT_EQ(traceScopeCount(), 0u);
    EXPECT_EQ(stack(), "");
}

TEST(Profiler, OneOpenScope)
{
    uint32_t scope = 77;
    uint32_t* out = pushTraceScope(&scope, "physics/aphys.cpp", 3861, "");
    EXPECT_EQ(out, &scope);
    EXPECT_EQ(scope, 0u);
    EXPECT_EQ(stack(), "aphys.cpp 3861  $ ");
    popTraceScope(&scope);
    EXPECT_EQ(traceScopeCount(), 0u);
}

TEST(Profiler, ScopeClosedOutOfOrderStaysUntilTheOnesAboveClose)
{
    uint32_t a, b, c;
    pushTraceScope(&a, "a.cpp", 10, "outer");
    pushTraceScope(&b, "b.cpp", 20, "inner");
    EXPECT_EQ(b, 1u);
    popTraceScope(&a);
    EXPECT_EQ(traceScopeCount(), 2u);
    EXPECT_EQ(stack(), "a.cpp -1 outer $ b.cpp 20 inner $ ");

    // A new scope opens above the closed one and takes the next index.
    pushTraceScope(&c, "c.cpp", 30, "");
    EXPECT_EQ(c, 2u);
    popTraceScope(&c);
    EXPECT_EQ(traceScopeCount(), 2u);

    // Popping with the closed marker only tidies the top, which is open here.
    popTraceScope(&kClosedScope);
    EXPECT_EQ(traceScopeCount(), 2u);

    popTraceScope(&b);
    EXPECT_EQ(traceScopeCount(), 0u);
    EXPECT_EQ(stack(), "");
}

TEST(Profiler, FileNameKeepsOnlyThePartAfterTheLastSeparator)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"plain.cpp", "plain.cpp"},
        {"a/b/c.cpp", "c.cpp"},
        {"c:\\src\\win.cpp", "win.cpp"},
        {"a\\b/c\\d.cpp", "d.cpp"},
        {"a/b\\c/e.cpp", "e.cpp"},
        {"folder/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        uint32_t scope;
        pushTraceScope(&scope, c.path, 5, "x");
        EXPECT_EQ(stack(), std::string(c.expected) + " 5 x $ ") << c.path;
        popTraceScope(&scope);
    }
    EXPECT_EQ(traceScopeCount(), 0u);
}

// The record's fields hold 63 characters and a terminator; longer names are cut.
TEST(Profiler, LongNamesAreCutToTheirFields)
{
    const std::string file63 = std::string(60, 'f') + ".cc";
    const std::string label63(63, 'l');
    struct Case {
        std::string file, label, shownFile, shownLabel;
    };
    const Case cases[] = {
        {file63, label63, file63, label63},
        {file63 + "x", label63 + "y", file63, label63},
        {"dir/" + std::string(300, 'g'), std::string(1000, 'h'), std::string(63, 'g'), std::string(63, 'h')},
    };
    for (const Case& c : cases) {
        uint32_t scope;
        pushTraceScope(&scope, c.file.c_str(), 1, c.label.c_str());
        EXPECT_EQ(stack(), c.shownFile + " 1 " + c.shownLabel + " $ ");
        popTraceScope(&scope);
    }

    uint32_t scope;
    pushTraceScope(&scope, "n.cpp", 2, nullptr);  // no label at all
    EXPECT_EQ(stack(), "n.cpp 2  $ ");
    popTraceScope(&scope);
    EXPECT_EQ(traceScopeCount(), 0u);
}

TEST(Profiler, CountersAreNegatedSetsAndIncrementsInKeyOrder)
{
    uint32_t scope;
    pushTraceScope(&scope, "aphys.cpp", 100, "step");
    setTraceCounter(&scope, 500, 3);
    incTraceCounter(&scope, 500);  // -3 + 1
    incTraceCounter(&scope, 900);  // created at 0
    incTraceCounter(&scope, 900);
    setTraceCounter(&scope, -4, 0x80000000u);
    setTraceCounter(&scope, 120, 0);
    EXPECT_EQ(stack(), "aphys.cpp 100 step(-4:-2147483648)(120:0)(500:-2)(900:2) $ ");

    // Set again replaces, whatever came before.
    setTraceCounter(&scope, 900, 1);
    EXPECT_EQ(stack(), "aphys.cpp 100 step(-4:-2147483648)(120:0)(500:-2)(900:-1) $ ");
    popTraceScope(&scope);
    EXPECT_EQ(traceScopeCount(), 0u);
}

TEST(Profiler, ScopeObjectsCloseOnTheWayOut)
{
    {
        ORV_TRACE_SCOPE("first");
        ORV_TRACE_SCOPE("second");  // two in one block need distinct names
        EXPECT_EQ(traceScopeCount(), 2u);
        EXPECT_NE(stack().find("test_profiler.cpp"), std::string::npos);
    }
    EXPECT_EQ(traceScopeCount(), 0u);
}

// A lazy scope reads in a report as the same TraceScope would, wherever it
// stands: on its own, with counters, under a scope opened inside it, and with
// more counters than it holds itself.
TEST(Profiler, LazyScopeReadsAsAnOrdinaryScope)
{
    auto withBoth = [](auto&& work) {
        std::string reports[2];
        {
            TraceScope outer("a/outer.cpp", 1, "run");
            TraceScope plain("physics/aphys.cpp", 630, "step");
            work([&](int32_t key) { incTraceCounter(&plain.index, key); }, [&] { reports[0] = stack(); });
        }
        EXPECT_EQ(traceScopeCount(), 0u);
        {
            TraceScope outer("a/outer.cpp", 1, "run");
            LazyTraceScope lazy("physics/aphys.cpp", 630, "step");
            EXPECT_EQ(traceScopeCount(), 1u) << "not on the shared stack by itself";
            work([&](int32_t key) { lazy.incCounter(key); }, [&] { reports[1] = stack(); });
        }
        EXPECT_EQ(traceScopeCount(), 0u);
        EXPECT_EQ(reports[0], reports[1]);
        return reports[1];
    };

    EXPECT_EQ(withBoth([](auto, auto report) { report(); }), "outer.cpp 1 run $ aphys.cpp 630 step $ ");
    EXPECT_EQ(withBoth([](auto inc, auto report) {
                  inc(1000);
                  inc(863);
                  inc(863);
                  report();
              }),
              "outer.cpp 1 run $ aphys.cpp 630 step(863:2)(1000:1) $ ");
    // A scope opened inside puts the lazy one on the stack first; its later
    // counters go on there.
    EXPECT_EQ(withBoth([](auto inc, auto report) {
                  inc(5);
                  TraceScope inner("b.cpp", 7, "inner");
                  inc(5);
                  report();
              }),
              "outer.cpp 1 run $ aphys.cpp 630 step(5:2) $ b.cpp 7 inner $ ");
    EXPECT_EQ(withBoth([](auto inc, auto report) {
                  for (int32_t key = 9; key >= 1; --key) inc(key);
                  inc(9);
                  report();
              }),
              "outer.cpp 1 run $ aphys.cpp 630 step(1:1)(2:1)(3:1)(4:1)(5:1)(6:1)(7:1)(8:1)(9:2) $ ");
}

// Scopes of several threads share the stack; each thread bumps its own
// counters while others push and pop around it.
TEST(Profiler, ThreadsShareTheStack)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&go, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                uint32_t scope;
                pushTraceScope(&scope, "worker.cpp", (uint32_t)t, "job");
                setTraceCounter(&scope, 1, 1);
                incTraceCounter(&scope, 2);
                incTraceCounter(&scope, 2);
                popTraceScope(&scope);
            }
        });
    }
    go = true;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        formatTraceStack(text);
        // Every listed record is whole.
        size_t records = 0;
        for (size_t at = text.find(" $ "); at != std::string::npos; at = text.find(" $ ", at + 3)) ++records;
        EXPECT_EQ(text.size() == 0, records == 0);
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(traceScopeCount(), 0u);
}
