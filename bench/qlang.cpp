// qlang against Lua 5.4, the language a scene scripter would otherwise reach
// for: the same four programs in both, run side by side, and the compiler's
// speed in lines per second on a generated 2,000-line script.
//
//   bench_qlang --benchmark_min_time=1
//
// Compare Qlang/<program> with Lua/<program>; the ratio of their times is the
// cost of qlang relative to Lua. The runs exclude compiling; the counter
// compile_us gives each program's compile time on its own.
//
// The Scale benchmarks watch that the cost of a script grows with its size and
// not faster: compiling one long expression, linking many call sites, and a
// call-heavy run of a function with many locals, which its step budget must
// stop within a few seconds.
#include "qlang/qlang.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include <chrono>
#include <cstring>
#include <string>

#ifdef ORVANTHE_HAVE_LUA
#include <lua.hpp>
#endif

namespace {

const char* const kQlangFib =
    "int fib(int n) { if (n < 2i) return n; return fib(n - 1i) + fib(n - 2i); } int result = fib(27i);";

const char* const kQlangMultiplyAdd =
    "float acc = 0; float a = 0.999999; float b = 0.5; int i = 0i; "
    "while (i < 10000000i) { acc = acc * a + b; i += 1i; } float result = acc;";

const char* const kQlangArray =
    "int grid[][]; int i = 0i; "
    "while (i < 1000i) { int j = 0i; while (j < 1000i) { grid[i][j] = i + j; j += 1i; } i += 1i; } "
    "int sum = 0i; i = 0i; "
    "while (i < 1000i) { int j = 0i; while (j < 1000i) { sum += grid[i][j]; j += 1i; } i += 1i; } "
    "int result = sum;";

const char* const kQlangNormalize =
    "vec3 v = vec3(1, 2, 3); vec3 step = vec3(0.001, 0.002, 0.003); int i = 0i; float fi; "
    "while (i < 100000i) { fi = i; v = normalize(v + step * fi); i += 1i; } float result = v * vec3(1, 1, 1);";

// The same with the vector in three plain floats and the square-root
// built-in: scalar code, as the Lua side with locals below.
const char* const kQlangNormalizeScalar =
    "float x = 1; float y = 2; float z = 3; int i = 0i; float fi; "
    "while (i < 100000i) { fi = i; float wx = x + 0.001 * fi; float wy = y + 0.002 * fi; float wz = z + 0.003 * fi; "
    "float r = 1.0 / sqrt(wx * wx + wy * wy + wz * wz); x = wx * r; y = wy * r; z = wz * r; i += 1i; } "
    "float result = x + y + z;";

const char* const kLuaFib =
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(27)";

const char* const kLuaMultiplyAdd =
    "local acc, a, b = 0.0, 0.999999, 0.5 for i = 1, 10000000 do acc = acc * a + b end return acc";

const char* const kLuaArray =
    "local grid = {} for i = 0, 999 do local row = {} for j = 0, 999 do row[j] = i + j end grid[i] = row end "
    "local sum = 0 for i = 0, 999 do local row = grid[i] for j = 0, 999 do sum = sum + row[j] end end return sum";

const char* const kLuaNormalize =
    "local v = {x = 1.0, y = 2.0, z = 3.0} local step = {x = 0.001, y = 0.002, z = 0.003} "
    "for i = 0, 99999 do "
    "  local w = {x = v.x + step.x * i, y = v.y + step.y * i, z = v.z + step.z * i} "
    "  local r = 1.0 / math.sqrt(w.x * w.x + w.y * w.y + w.z * w.z) "
    "  v = {x = w.x * r, y = w.y * r, z = w.z * r} "
    "end return v.x + v.y + v.z";

// The same with the vector in three plain numbers, as a speed-minded Lua
// programmer would write it.
const char* const kLuaNormalizeLocals =
    "local x, y, z = 1.0, 2.0, 3.0 "
    "for i = 0, 99999 do "
    "  local wx, wy, wz = x + 0.001 * i, y + 0.002 * i, z + 0.003 * i "
    "  local r = 1.0 / math.sqrt(wx * wx + wy * wy + wz * wz) "
    "  x, y, z = wx * r, wy * r, wz * r "
    "end return x + y + z";

// Compile time is kept out of the runs' times and reported apart.
double microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The value of the script's variable "result".
double qlangResult(QlangContext& ctx)
{
    const QlangVariable& var = ctx.variables[(size_t)ctx.varNames.at("result")];
    uint32_t word = ctx.varMem[(uint32_t)var.storage - kQlangVarBase];
    if (var.type == kQlangInt) return (double)(int32_t)word;
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

// Each program's result on the qlang side, which the Lua side of the same
// program is checked against (qlang computes in single precision, Lua in
// double: they agree within kResultTolerance of the value).
constexpr double kResultTolerance = 1e-4;
double g_qlangResults[8];
bool g_qlangKnown[8];

void runQlang(benchmark::State& state, const char* source, double expected, int program)
{
    QlangContext ctx;
    ctx.reset();
    ctx.compileOut = nullptr;
    ctx.printOut = nullptr;
    ctx.setSource(source);
    auto compileStart = std::chrono::steady_clock::now();
    if (!ctx.compileProgram()) {
        state.SkipWithError(ctx.errorMessage.c_str());
        return;
    }
    state.counters["compile_us"] = microsecondsSince(compileStart);
    for (auto _ : state) {
        state.PauseTiming();
        // Arrays keep their elements between runs; start every run from empty ones.
        for (QlangArray& array : ctx.arrays) {
            QlangArray empty;
            empty.name = array.name;
            empty.dims = array.dims;
            empty.elementSize = array.elementSize;
            array = empty;
        }
        ctx.arrayWords = 0;
        state.ResumeTiming();
        ctx.runProgram();
    }
    if (!ctx.stopMessage.empty()) state.SkipWithError(ctx.stopMessage.c_str());
    double result = qlangResult(ctx);
    state.counters["result"] = result;
    g_qlangResults[program] = result;
    g_qlangKnown[program] = true;
    if (expected != 0.0 && result != expected) state.SkipWithError("wrong result");
}

enum Program { Fib, MultiplyAdd, Array, Normalize, NormalizeScalar };

void Qlang_Fib27(benchmark::State& state) { runQlang(state, kQlangFib, 196418.0, Fib); }
void Qlang_MultiplyAdd10M(benchmark::State& state) { runQlang(state, kQlangMultiplyAdd, 0.0, MultiplyAdd); }
void Qlang_Array1000x1000(benchmark::State& state) { runQlang(state, kQlangArray, 999000000.0, Array); }
void Qlang_Normalize100k(benchmark::State& state) { runQlang(state, kQlangNormalize, 0.0, Normalize); }
void Qlang_Normalize100kScalar(benchmark::State& state)
{
    runQlang(state, kQlangNormalizeScalar, 0.0, NormalizeScalar);
}

BENCHMARK(Qlang_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(Qlang_MultiplyAdd10M)->Unit(benchmark::kMillisecond);
BENCHMARK(Qlang_Array1000x1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Qlang_Normalize100k)->Unit(benchmark::kMillisecond);
BENCHMARK(Qlang_Normalize100kScalar)->Unit(benchmark::kMillisecond);

#ifdef ORVANTHE_HAVE_LUA
void runLua(benchmark::State& state, const char* source, double expected, int program)
{
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    auto compileStart = std::chrono::steady_clock::now();
    if (luaL_loadstring(lua, source) != LUA_OK) {
        state.SkipWithError(lua_tostring(lua, -1));
        lua_close(lua);
        return;
    }
    state.counters["compile_us"] = microsecondsSince(compileStart);
    double result = 0.0;
    for (auto _ : state) {
        lua_pushvalue(lua, -1);  // keep the compiled chunk for the next run
        if (lua_pcall(lua, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(lua, -1));
            break;
        }
        result = lua_tonumber(lua, -1);
        lua_pop(lua, 1);
    }
    state.counters["result"] = result;
    // The same program's result on the qlang side: 1 when they agree, 0 when
    // not (the row says so), absent when the qlang side did not run.
    if (g_qlangKnown[program]) {
        const double q = g_qlangResults[program];
        const bool agree = std::fabs(result - q) <= kResultTolerance * std::fmax(1.0, std::fabs(q));
        state.counters["qlang_result"] = q;
        state.counters["agree"] = agree ? 1.0 : 0.0;
        if (!agree) state.SetLabel("RESULTS DISAGREE");
    }
    if (expected != 0.0 && result != expected) state.SkipWithError("wrong result");
    lua_close(lua);
}

void Lua_Fib27(benchmark::State& state) { runLua(state, kLuaFib, 196418.0, Fib); }
void Lua_MultiplyAdd10M(benchmark::State& state) { runLua(state, kLuaMultiplyAdd, 0.0, MultiplyAdd); }
void Lua_Array1000x1000(benchmark::State& state) { runLua(state, kLuaArray, 999000000.0, Array); }
void Lua_Normalize100k(benchmark::State& state) { runLua(state, kLuaNormalize, 0.0, Normalize); }
// Scalar code on both sides: the pair to compare for speed.
void Lua_Normalize100kLocals(benchmark::State& state) { runLua(state, kLuaNormalizeLocals, 0.0, NormalizeScalar); }

BENCHMARK(Lua_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua_MultiplyAdd10M)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua_Array1000x1000)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua_Normalize100k)->Unit(benchmark::kMillisecond);
BENCHMARK(Lua_Normalize100kLocals)->Unit(benchmark::kMillisecond);
#endif

// A 2,000-line script of the kinds of lines scene scripts hold: declarations,
// arithmetic on all three types, small functions, loops and arrays.
std::string generatedScript(int lines)
{
    std::string text = "int cells[][]; float total = 0; int counter = 0i; vec3 base = vec3(1, 2, 3);\r\n";
    for (int k = 1; k < lines; ++k) {
        std::string n = std::to_string(k);
        switch (k % 8) {
        case 0: text += "int f" + n + "(int n) { if (n < 2i) return n; return n * " + n + "i + f" + n + "(n - 1i); }"; break;
        case 1: text += "float x" + n + " = " + n + ".25 * total + (counter - 3i) / 2;"; break;
        case 2: text += "vec3 v" + n + " = normalize(base ^ vec3(" + n + ", 2, 3) + base * 0.5);"; break;
        case 3: text += "while (counter < " + n + "i) { counter += 7i; total -= 0.5; }"; break;
        case 4: text += "if (counter % 3i == 1i) { total = total * 2 - 1; } else { total += len(base); }"; break;
        case 5: text += "cells[counter % 10i][" + n + "i] = counter + " + n + "i;  // store"; break;
        case 6: text += "printfloat(total + cross(base, vec3(0, 1, 0)) * vec3(1, 1, 1));"; break;
        case 7: text += "/* a comment */ counter = counter + cells[1i][" + n + "i] - f" + std::to_string(k >= 15 ? k - 7 : k + 1) + "(3i);"; break;
        }
        text += "\r\n";
    }
    return text;
}

void Qlang_Compile2000Lines(benchmark::State& state)
{
    const int lines = 2000;
    std::string script = generatedScript(lines);
    for (auto _ : state) {
        QlangContext ctx;
        ctx.reset();
        ctx.compileOut = nullptr;
        ctx.setSource(script.c_str());
        if (!ctx.compileProgram()) {
            state.SkipWithError(ctx.errorMessage.c_str());
            break;
        }
        benchmark::DoNotOptimize(ctx.code.data());
    }
    state.counters["lines_per_second"] = benchmark::Counter((double)lines, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(Qlang_Compile2000Lines)->Unit(benchmark::kMillisecond);

// "x = y + y + ... + y;" with the given number of terms: nothing to fold.
std::string longExpression(int terms)
{
    std::string text = "int x = 0i; int y = 1i; x = y";
    text.reserve((size_t)terms * 4 + 64);
    for (int k = 1; k < terms; ++k) text += " + y";
    return text + ";";
}

// One function making the given number of calls of another.
std::string manyCallSites(int calls)
{
    std::string text = "int g(int a) { return a + 1i; } int f(int n) { int s = 0i; ";
    for (int k = 0; k < calls; ++k) text += "s += g(n); ";
    return text + "return s; } printint(f(1i));";
}

// A recursive function whose block that never runs declares the given number of
// locals, called in an endless loop: each call saves every local.
std::string callHeavyManyLocals(int locals)
{
    std::string text = "int f(int n) { if (0i) { ";
    for (int k = 0; k < locals; ++k) text += "int l" + std::to_string(k) + "; ";
    return text + "} if (n <= 0i) return 0i; return f(n - 1i) + 1i; } int i = 0i; while (1i) { i += f(50i); }";
}

void compileOnce(benchmark::State& state, QlangContext& ctx, const std::string& script)
{
    ctx.reset();
    ctx.compileOut = nullptr;
    ctx.printOut = nullptr;
    ctx.setSource(script.c_str());
    if (!ctx.compileProgram()) state.SkipWithError(ctx.errorMessage.c_str());
}

// Compiles, again and again, the script that the generator makes for the argument.
void compileGenerated(benchmark::State& state, std::string (*generate)(int))
{
    std::string script = generate((int)state.range(0));
    for (auto _ : state) {
        QlangContext ctx;
        compileOnce(state, ctx, script);
    }
    state.SetComplexityN(state.range(0));
}

void Scale_CompileLongExpression(benchmark::State& state) { compileGenerated(state, longExpression); }
void Scale_LinkManyCallSites(benchmark::State& state) { compileGenerated(state, manyCallSites); }

// The argument is the step budget; 0 runs with the default one.
void Scale_CallHeavyRunWith100kLocals(benchmark::State& state)
{
    QlangContext ctx;
    compileOnce(state, ctx, callHeavyManyLocals(100000));
    ctx.stepLimit = state.range(0) > 0 ? (uint64_t)state.range(0) : kQlangDefaultStepLimit;
    for (auto _ : state) ctx.runProgram();
    if (ctx.stopMessage != kQlangStepLimitMessage) state.SkipWithError("the run did not end at its step budget");
}

BENCHMARK(Scale_CompileLongExpression)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(Scale_LinkManyCallSites)->Arg(2500)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(Scale_CallHeavyRunWith100kLocals)->Arg(1000000)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
