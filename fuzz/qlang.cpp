// Scripts arrive with levels: any text must compile to an error message or run
// to an end within the machine's limits, never crash or hang.
#include "qlang/qlang.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    QlangContext ctx;
    ctx.reset();
    ctx.compileOut = nullptr;
    FILE* sink = fopen("/dev/null", "w");
    ctx.printOut = sink;
    // A small step budget keeps each input quick; the limit itself is what is tested.
    ctx.stepLimit = 200000;
    ctx.setSource(text.c_str());
    if (ctx.compileProgram()) ctx.runProgram();
    if (sink) fclose(sink);
    return 0;
}
