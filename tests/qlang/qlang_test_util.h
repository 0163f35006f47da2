// Helpers for the qlang tests: compile and run a script in a fresh context and
// collect what it printed.
#pragma once

#include "qlang/qlang.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

// Everything written to a FILE* while it is open, as a string.
struct CapturedStream {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* file = nullptr;
    CapturedStream() { file = open_memstream(&buffer, &length); }
    ~CapturedStream()
    {
        if (file) fclose(file);
        free(buffer);
    }
    std::string text()
    {
        fflush(file);
        return std::string(buffer, length);
    }
};

// Printed numbers are in fixed-width fields ("%12d", "%12g"); the tests compare
// them as words separated by single blanks.
inline std::string words(const std::string& printed)
{
    std::istringstream in(printed);
    std::string out, word;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

struct ScriptRun {
    bool compiled = false;
    std::string output;  // words() of the printed values
    std::string error;
    int errorOffset = -1;
    std::string stopMessage;
    std::string listing;
};

// A context with the standard tables, quiet compile printouts and captured
// program output.
struct TestContext {
    QlangContext ctx;
    CapturedStream out;
    TestContext()
    {
        ctx.reset();
        ctx.compileOut = nullptr;
        ctx.printOut = out.file;
    }
    bool compile(const char* text)
    {
        ctx.setSource(text);
        return ctx.compileProgram();
    }
    int errorOffset() const { return ctx.errorPos ? (int)(ctx.errorPos - ctx.src) : -1; }
};

inline ScriptRun runScript(const char* text, uint64_t stepLimit = kQlangDefaultStepLimit)
{
    TestContext t;
    t.ctx.stepLimit = stepLimit;
    ScriptRun run;
    run.compiled = t.compile(text);
    run.error = t.ctx.errorMessage;
    run.errorOffset = t.errorOffset();
    run.listing = t.ctx.listing;
    if (run.compiled) t.ctx.runProgram();
    run.stopMessage = t.ctx.stopMessage;
    run.output = words(t.out.text());
    return run;
}
