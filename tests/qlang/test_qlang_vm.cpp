// The qlang virtual machine, its instructions and run-time limits, and the
// registration of types, converters, operators, functions and host variables.
#include "qlang_test_util.h"

#include "core/fatal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Operands are single 32-bit words whose base tells what they name. These four helpers add the
// base for variable words, immediates, labels and constants. A RAM word has no helper: the tests
// pass its bare number, so a plain 0 is RAM word 0.
uint32_t var(uint32_t word) { return kQlangVarBase + word; }
uint32_t imm(uint32_t n) { return kQlangImmBase + n; }
uint32_t label(uint32_t n) { return kQlangLabelBase + n; }
uint32_t constant(uint32_t word) { return kQlangConstBase + word; }

// Builds one symbolic record as assemble() reads it. Labels count records, not code words, so
// label(3) means the fourth record in the list.
QlangInstruction instruction(const char* name, std::vector<uint32_t> operands)
{
    QlangInstruction ins;
    ins.name = name;
    ins.operands = operands;
    return ins;
}

// Assembles hand-written instruction records over the given memory sizes.
void assembleRecords(QlangContext& ctx, const std::vector<QlangInstruction>& records, int32_t varWords,
                     int32_t ramWords)
{
    // These fields are set by hand in place of a compile. varTop and ramHigh give the number of
    // variable and RAM words that the records may address, so they must cover every operand used
    // and be set before assemble().
    ctx.compileOut = nullptr;
    ctx.instructions = records;
    ctx.varTop = varWords;
    ctx.ramHigh = ramWords;
    ctx.assemble();
}

// Calls a registered native on plain words: result, then A (and B).
uint32_t callNative(QlangContext& ctx, const char* name, uint32_t a, uint32_t b = 0)
{
    // A recognisable filler, so a native that never writes its result shows up as 0xDEADBEEF and
    // not as a plausible zero.
    uint32_t result = 0xDEADBEEF;
    // Follows the run-time operand layout: the operand count first, then one address per operand.
    // The count stays 3 even for natives with one argument, such as int_from_float, where b is
    // just a spare word.
    uint64_t operands[4] = {3, (uint64_t)(uintptr_t)&result, (uint64_t)(uintptr_t)&a, (uint64_t)(uintptr_t)&b};
    ctx.funcmap.at(name)(&ctx, operands);
    return result;
}

// Copies the bytes with memcpy because reading a float through a uint32_t pointer would break the
// aliasing rules. Comparing bits also tells apart values that == would not, such as 0 and -0.
uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Runs the same callee through both kinds of call. The records are: 0 prepare, 1 call, 2 jump to
// the end, 3 and 4 zero the memory, 5 return. The call enters at record 3, and return resumes at
// record 2, whose label(6) is one past the last record and so ends the run. The plain variant puts
// a noop first to keep these indexes the same.
TEST(QlangMachine, RecursiveCallRestoresTheSavedAreasPlainCallDoesNot)
{
    for (bool recursive : {true, false}) {
        QlangContext ctx;
        ctx.reset();
        // Variable words 0..2 and RAM word 0 hold values; the callee zeroes them.
        std::vector<QlangInstruction> records = {
            instruction(recursive ? "prepare_call_recursive" : "noop",
                        recursive ? std::vector<uint32_t>{kQlangContextCode, var(0), imm(2), 0, imm(1), var(2), imm(1)}
                                  : std::vector<uint32_t>{}),
            instruction(recursive ? "call_recursive" : "call", {kQlangContextCode, label(3)}),
            instruction("jump", {kQlangContextCode, label(6)}),
            instruction("zero", {var(0), imm(3)}),
            instruction("zero", {0, imm(1)}),
            instruction("return", {kQlangContextCode}),
        };
        // Memory is filled only after assembling, once the sizes are set. The three values match
        // the three variable words asked for, so the vector keeps its size.
        assembleRecords(ctx, records, 3, 1);
        ctx.varMem = {11, 12, 13};
        ctx.ram[0] = 14;
        ctx.runProgram();
        if (recursive) {
            EXPECT_EQ(ctx.varMem, (std::vector<uint32_t>{11, 12, 13}));
            EXPECT_EQ(ctx.ram[0], 14u);
            // A depth of zero shows that the return took back every word that the prepare step had
            // saved.
            EXPECT_EQ(ctx.saveDepth, 0u);
        } else {
            EXPECT_EQ(ctx.varMem, (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(ctx.ram[0], 0u);
        }
        EXPECT_TRUE(ctx.callStack.empty());
    }
}

// A return at top level has no caller to go back to, so it must fall through to the next
// instruction. The copymem after it proves this by bringing 42 from the constant pool into
// variable word 0.
TEST(QlangMachine, ReturnWithAnEmptyCallStackGoesOn)
{
    QlangContext ctx;
    ctx.reset();
    ctx.constPool = {42};
    assembleRecords(ctx,
                    {instruction("return", {kQlangContextCode}), instruction("copymem", {var(0), constant(0), imm(1)})},
                    1, 0);
    ctx.runProgram();
    EXPECT_EQ(ctx.varMem[0], 42u);
}

TEST(QlangMachine, InstructionWithoutOperandsHasItsCountWord)
{
    TestContext t;
    ASSERT_TRUE(t.compile("exit();"));
    // The code for one call without arguments is two words: one for the instruction and one for
    // its operand count. The count is present even when it is zero, so the machine can step over
    // every instruction in the same way.
    ASSERT_EQ(t.ctx.code.size(), 2u);
    EXPECT_EQ(t.ctx.code[1], 0u);
    TestContext empty;
    ASSERT_TRUE(empty.compile(""));
    EXPECT_TRUE(empty.ctx.code.empty());
    empty.ctx.runProgram();  // nothing to run
    EXPECT_EQ(empty.ctx.stopMessage, "");
}

// Asks for a stop from inside a native. The machine still has to come back from this call before
// it can act on the request.
void haltNative(QlangContext* ctx, const uint64_t*) { ctx->stopProgram("halted"); }

TEST(QlangMachine, NativeStopsTheRunAfterItReturns)
{
    TestContext t;
    t.ctx.registerFunction(haltNative, "void", "halt", "", 0, "stops with a message");
    ASSERT_TRUE(t.compile("printint(1i); halt(); printint(2i);"));
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "1");
    EXPECT_EQ(t.ctx.stopMessage, "halted");
    // A stopped run leaves pc one past the last code word, the same place a jump to the end label
    // would lead to.
    EXPECT_EQ(t.ctx.pc, t.ctx.code.data() + t.ctx.code.size());
}

struct BoundsCase {
    const char* stores;
    int32_t lower, upper;
};

// Arrays grow by an eighth of their span beyond the stored index.
TEST(QlangArrays, GoldenBoundSequences)
{
    // The margin is an eighth of the old span, rounded down, and is added only on the side that
    // grows. With bounds 0..20 a store at 40 adds 21 / 8 = 2 and gives 42; with 0..100 a store at
    // -50 adds 101 / 8 = 12 and gives -62. Spans below eight add nothing. The first store makes
    // bounds 0..index, or index..-1 for a negative index.
    const BoundsCase cases[] = {
        {"a[5i] = 1i;", 0, 5},
        {"a[5i] = 1i; a[20i] = 1i;", 0, 20},
        {"a[5i] = 1i; a[20i] = 1i; a[40i] = 1i;", 0, 42},
        {"a[-3i] = 1i;", -3, -1},
        {"a[-3i] = 1i; a[2i] = 1i;", -3, 2},
        {"a[0i] = 1i; a[100i] = 1i; a[-50i] = 1i;", -62, 100},
        {"a[5i] = 1i; a[3i] = 1i; a[-1i] = 1i;", -1, 5},  // a store inside changes nothing
    };
    for (const BoundsCase& c : cases) {
        TestContext t;
        std::string source = std::string("int a[]; ") + c.stores;
        ASSERT_TRUE(t.compile(source.c_str())) << t.ctx.errorMessage;
        t.ctx.runProgram();
        const QlangArray& a = t.ctx.arrays[0];
        EXPECT_EQ(a.lower[0], c.lower) << c.stores;
        EXPECT_EQ(a.upper[0], c.upper) << c.stores;
        // Both bounds are inclusive, hence the + 1: bounds -62..100 need 163 elements.
        EXPECT_EQ(a.elements.size(), (size_t)(c.upper - c.lower + 1)) << c.stores;
    }
}

// The product of two vec3 values is their dot product, so multiplying by (1, 1, 1) sums the
// components into one printable float: 0 for the outside read and 1 + 2 + 3 = 6 for the stored
// element.
TEST(QlangArrays, ReadOutsideGivesZeroAndKeepsTheBounds)
{
    TestContext t;
    ASSERT_TRUE(t.compile("vec3 a[]; a[5i] = vec3(1, 2, 3); vec3 v = a[-1i]; printfloat(v * vec3(1, 1, 1)); "
                          "v = a[5i]; printfloat(v * vec3(1, 1, 1));"));
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "0 6");
    EXPECT_EQ(t.ctx.arrays[0].lower[0], 0);
    EXPECT_EQ(t.ctx.arrays[0].upper[0], 5);
    // Strides count words, not elements, so a one-dimensional vec3 array steps by 3.
    EXPECT_EQ(t.ctx.arrays[0].stride[0], 3);
}

// The last store widens the first dimension downwards and the second upwards at once, so the old
// elements must move to new offsets. m[1][0] was at word 1 * 2 + 0 = 2 of the 2 by 2 block; with
// bounds -2..1 and 0..3 it belongs at (1 + 2) * 4 + 0 = 12.
TEST(QlangArrays, TwoDimensionsGrowTogetherAndKeepTheirElements)
{
    TestContext t;
    ASSERT_TRUE(t.compile("int m[][]; m[0i][0i] = 1i; m[0i][1i] = 2i; m[1i][0i] = 3i; m[1i][1i] = 4i; "
                          "m[-2i][3i] = 5i; printint(m[0i][0i]); printint(m[0i][1i]); printint(m[1i][0i]); "
                          "printint(m[1i][1i]); printint(m[-2i][3i]);"));
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "1 2 3 4 5");
    const QlangArray& m = t.ctx.arrays[0];
    EXPECT_EQ(m.lower[0], -2);
    EXPECT_EQ(m.upper[0], 1);
    EXPECT_EQ(m.lower[1], 0);
    EXPECT_EQ(m.upper[1], 3);
    EXPECT_EQ(m.stride[1], 1);
    // The outer stride is the span of the inner dimension, 0..3, times the inner stride of 1.
    EXPECT_EQ(m.stride[0], 4);
}

// Run-time limits: a script always returns, and never takes unbounded memory.

TEST(QlangLimits, EndlessLoopStopsAtTheStepLimit)
{
    // The first print comes through and the second does not, so output made before the limit is
    // kept and nothing after the loop runs.
    ScriptRun run = runScript("printint(1i); while (1i) { } printint(2i);", 10000);
    EXPECT_EQ(run.output, "1");
    EXPECT_EQ(run.stopMessage, kQlangStepLimitMessage);

    // The same limit must leave a loop that ends by itself alone: an empty stop message means the
    // script ran to its end.
    ScriptRun finite = runScript("int i = 0i; while (i < 10i) i += 1i; printint(i);", 10000);
    EXPECT_EQ(finite.output, "10");
    EXPECT_EQ(finite.stopMessage, "");

    TestContext t;
    t.ctx.stepLimit = 500;
    ASSERT_TRUE(t.compile("while (1i) { }"));
    t.ctx.runProgram();
    // The count stops exactly at the limit, with no instruction run beyond it.
    EXPECT_EQ(t.ctx.steps, 500u);
    // The default allows far more than any scene script needs.
    EXPECT_GE(kQlangDefaultStepLimit, 100000000u);
}

// The step budget pays for work, not instructions: the words a recursive call
// saves and restores, and the words an array store clears or moves.
TEST(QlangLimits, SavedWordsAndArrayWordsCountAsSteps)
{
    // The thousand locals sit in a branch that never runs. They still take up storage in f, so
    // each recursive call has to save them, while the body itself executes only a few
    // instructions.
    std::string locals;
    for (int k = 0; k < 1000; ++k) locals += "int l" + std::to_string(k) + "; ";
    std::string source = "int calls = 0i; int f(int n) { calls += 1i; if (0i) { " + locals +
                         "} if (n <= 0i) return 0i; return f(n - 1i) + 1i; } while (1i) { f(10i); }";
    TestContext t;
    t.ctx.stepLimit = 1000000;
    ASSERT_TRUE(t.compile(source.c_str())) << t.ctx.errorMessage;
    t.ctx.runProgram();
    EXPECT_EQ(t.ctx.stopMessage, kQlangStepLimitMessage);
    // Bulk work is charged in large amounts, yet the count must not pass the limit, even when the
    // last charge would not fit.
    EXPECT_LE(t.ctx.steps, t.ctx.stepLimit);
    // Each recursive call saves over 1000 words, so it costs over 2000 steps.
    const QlangVariable& calls = t.ctx.variables[(size_t)t.ctx.varNames.at("calls")];
    // storage holds an operand word with the variable base added, so the base is taken off to get
    // an index into varMem.
    int32_t callCount = (int32_t)t.ctx.varMem[(uint32_t)calls.storage - kQlangVarBase];
    EXPECT_GT(callCount, 100);
    // One f(10i) enters f 11 times, and its 10 inner calls cost over 2000 steps each. A budget of
    // 1000000 thus allows about 50 rounds, or 550 entries. If saved words were free, the count
    // would be far higher.
    EXPECT_LT(callCount, 600);

    const char* arrays[] = {
        "int a[]; a[8000000i] = 1i; printint(1i);",
        // Growing both ways moves every element each time.
        "int m[][]; int i = 0i; while (1i) { m[0i - i][i] = 1i; i += 1i; }",
    };
    // The first script needs 8000001 words in a single store, more than the whole budget, so it
    // must stop before its print. The second uses up the budget by repeated moves, since each turn
    // lowers one bound and raises the other.
    for (const char* array : arrays) {
        ScriptRun run = runScript(array, 1000000);
        EXPECT_EQ(run.stopMessage, kQlangStepLimitMessage) << array;
        EXPECT_EQ(run.output, "") << array;
    }
    // Within the budget the same stores work.
    EXPECT_EQ(runScript("int a[]; a[800000i] = 1i; printint(a[800000i]);", 1000000).output, "1");

    // A formatted write costs far more than one instruction: it takes 17 steps,
    // so each turn of this loop takes 19.
    ScriptRun prints = runScript("while (1i) { printint(1i); }", 1900);
    EXPECT_EQ(prints.stopMessage, kQlangStepLimitMessage);
    // n printed ones with spaces between them take 2n - 1 characters, so 199 characters give 100.
    // That matches 1900 steps at 19 a turn.
    size_t printed = prints.output.empty() ? 0 : (prints.output.size() + 1) / 2;  // "1 1 ... 1"
    EXPECT_EQ(printed, 100u);
}

// A call that never returns must end with the depth message, not by exhausting memory. Neither
// print runs: the first still waits for its argument and the second comes after the stop.
TEST(QlangLimits, UnboundedRecursionStops)
{
    TestContext t;
    ASSERT_TRUE(t.compile("int f(int n) { return f(n + 1i) + 1i; } printint(f(0i)); printint(5i);"));
    t.ctx.runProgram();
    EXPECT_EQ(t.ctx.stopMessage, kQlangCallDepthMessage);
    // The stop leaves the call stack as it stood, so its size shows that the full depth was used
    // and not exceeded.
    EXPECT_EQ(t.ctx.callStack.size(), kQlangMaxCallDepth);
    EXPECT_EQ(words(t.out.text()), "");

    // Sets a floor for the depth limit: lowering it under about 5000 calls would break scripts
    // that this test promises will run.
    ScriptRun deep = runScript("int depth(int n) { if (n == 0i) return 0i; return depth(n - 1i) + 1i; } "
                               "printint(depth(5000i));");
    EXPECT_EQ(deep.output, "5000");
    EXPECT_EQ(deep.stopMessage, "");
}

TEST(QlangLimits, ArrayExtentsAreComputedIn64BitsAndCapped)
{
    // Products count as well as single bounds. A store at m[4096][4096] needs 4097 * 4097 =
    // 16785409 elements, and the four-dimensional vec3 store needs 101 to the fourth power times 3
    // words, over 312 million. In 32-bit arithmetic, larger extents could wrap round to a small
    // size and pass the check.
    const char* tooLarge[] = {
        // An empty array takes bounds 0..index: a store near 2^31 needs 2^31 elements.
        "int a[]; a[2147483647i] = 1i; printint(7i);",
        "int a[]; a[-5i] = 1i; a[2147483000i] = 2i; printint(7i);",
        "int a[]; a[-2147483648i] = 1i; a[2147483647i] = 1i; printint(7i);",
        "int m[][]; m[0i][0i] = 1i; m[4096i][4096i] = 1i; printint(7i);",
        "vec3 c[][][][]; c[0i][0i][0i][0i] = 1; c[100i][100i][100i][100i] = 1; printint(7i);",
        // Many arrays together.
        "int a[]; int b[]; a[0i] = 1i; a[10000000i] = 1i; b[0i] = 1i; b[10000000i] = 1i; printint(7i);",
    };
    for (const char* source : tooLarge) {
        TestContext t;
        ASSERT_TRUE(t.compile(source)) << t.ctx.errorMessage;
        t.ctx.runProgram();
        // These runs keep the context's own step limit, so the size message also shows that the
        // size check comes before the step limit can end the run.
        EXPECT_EQ(t.ctx.stopMessage, kQlangArraySizeMessage) << source;
        EXPECT_EQ(words(t.out.text()), "") << source;
        // arrayWords is the total over all arrays of the context, which is why two arrays can
        // reach the cap together.
        EXPECT_LE(t.ctx.arrayWords, kQlangMaxArrayWords);
    }
    // The refused store leaves the array as it was.
    TestContext t;
    // The first store gives bounds 0..2 with the skipped elements set to zero. The second is
    // refused, and the bounds and contents must both be those from before it, with no
    // half-finished growth.
    ASSERT_TRUE(t.compile("int a[]; a[2i] = 9i; a[2147483647i] = 2i;"));
    t.ctx.runProgram();
    EXPECT_EQ(t.ctx.arrays[0].lower[0], 0);
    EXPECT_EQ(t.ctx.arrays[0].upper[0], 2);
    EXPECT_EQ(t.ctx.arrays[0].elements, (std::vector<uint32_t>{0, 0, 9}));

    // Large arrays that fit still work.
    ScriptRun big = runScript("int a[]; a[1000000i] = 3i; a[-1000000i] = 4i; printint(a[1000000i] + a[-1000000i]);");
    EXPECT_EQ(big.output, "7");
}

// Division by zero and the smallest int divided by -1 are undefined in C++ and trap on x86, so the
// natives have to give these cases fixed results. Addition, subtraction and multiplication wrap
// modulo 2^32.
TEST(QlangNatives, IntegerEdgeCasesDoNotFault)
{
    QlangContext ctx;
    ctx.reset();
    const uint32_t intMin = 0x80000000u;
    EXPECT_EQ(callNative(ctx, "int_div", 7, 0), 0u);
    EXPECT_EQ(callNative(ctx, "int_mod", 7, 0), 0u);
    EXPECT_EQ(callNative(ctx, "int_div", intMin, (uint32_t)-1), intMin);
    EXPECT_EQ(callNative(ctx, "int_mod", intMin, (uint32_t)-1), 0u);
    // Division truncates towards zero and the remainder takes the sign of the dividend, so that -3
    // * 2 + -1 = -7 holds.
    EXPECT_EQ((int32_t)callNative(ctx, "int_div", (uint32_t)-7, 2), -3);
    EXPECT_EQ((int32_t)callNative(ctx, "int_mod", (uint32_t)-7, 2), -1);
    EXPECT_EQ(callNative(ctx, "int_add", 0x7FFFFFFFu, 1), intMin);
    EXPECT_EQ(callNative(ctx, "int_mul", intMin, (uint32_t)-1), intMin);
    EXPECT_EQ(callNative(ctx, "int_sub", intMin, 1), 0x7FFFFFFFu);
}

TEST(QlangNatives, FloatToIntTruncatesAndDefinesOutOfRange)
{
    QlangContext ctx;
    ctx.reset();
    EXPECT_EQ((int32_t)callNative(ctx, "int_from_float", bitsOf(2.9f)), 2);
    EXPECT_EQ((int32_t)callNative(ctx, "int_from_float", bitsOf(-2.9f)), -2);
    EXPECT_EQ(callNative(ctx, "int_from_float", bitsOf(3.0e9f)), 0x80000000u);
    EXPECT_EQ(callNative(ctx, "int_from_float", bitsOf(-3.0e9f)), 0x80000000u);
    EXPECT_EQ(callNative(ctx, "int_from_float", bitsOf(NAN)), 0x80000000u);
    EXPECT_EQ(callNative(ctx, "int_from_float", bitsOf(INFINITY)), 0x80000000u);
    EXPECT_EQ(callNative(ctx, "float_from_int", (uint32_t)-3), bitsOf(-3.0f));
}

// Every ordered comparison with NaN is false, so a test written as a negation comes out true:
// "less" behaves as not (a >= b). Rewriting these natives as direct comparisons would leave
// ordinary numbers alone but change the result for NaN.
TEST(QlangNatives, FloatComparisonsAreNegationsSoNaNComparesTrue)
{
    QlangContext ctx;
    ctx.reset();
    uint32_t nan = bitsOf(NAN), one = bitsOf(1.0f), two = bitsOf(2.0f);
    for (const char* name : {"float_float_comp_less", "float_float_comp_eqless", "float_float_comp_eqgreater",
                             "float_float_comp_eq"}) {
        EXPECT_EQ(callNative(ctx, name, nan, one), 1u) << name;
    }
    EXPECT_EQ(callNative(ctx, "float_float_comp_less", one, two), 1u);
    EXPECT_EQ(callNative(ctx, "float_float_comp_less", two, one), 0u);
    EXPECT_EQ(callNative(ctx, "float_float_comp_eqgreater", one, two), 0u);
    EXPECT_EQ(callNative(ctx, "float_float_comp_eq", two, two), 1u);
    // The remainder keeps the sign of the dividend: -7.5 = -3 * 2 - 1.5. The result is exact, so
    // comparing bits is sound.
    EXPECT_EQ(callNative(ctx, "float_mod", bitsOf(-7.5f), bitsOf(2.0f)), bitsOf(-1.5f));
}

// Registration.

void noNative(QlangContext*, const uint64_t*) {}

// Pins the tables by index as well as by name, since type numbers are built into lookup keys.
// Index 0 is void, 1 float, 2 int and 3 vec3; inserting a type before these would shift every key
// below.
TEST(QlangRegistration, StandardTablesAfterReset)
{
    QlangContext ctx;
    ctx.reset();
    ASSERT_EQ(ctx.types.size(), 4u);
    EXPECT_EQ(ctx.types[1].name, "float");
    EXPECT_EQ(ctx.types[2].name, "int");
    EXPECT_EQ(ctx.types[3].size, 3);
    EXPECT_EQ(ctx.lookupType("float"), 1);
    EXPECT_EQ(ctx.lookupType("double"), 0);  // unregistered names answer void's index
    // Converters are listed under their source type, in order of registration, so float's list
    // holds the ways out of float.
    ASSERT_EQ(ctx.types[1].converterList.size(), 2u);
    EXPECT_EQ(ctx.types[1].converterList[0].name, "int_from_float");
    EXPECT_EQ(ctx.types[1].converterList[0].flag, 0);
    EXPECT_EQ(ctx.types[1].converterList[1].name, "vec3_from_float");
    // The key packs the source type into the high half and the target into the low half: int to
    // float is (2 << 16) + 1 = 131073.
    EXPECT_EQ(ctx.converterMap.at((2 << 16) + 1).name, "float_from_int");
    EXPECT_EQ(ctx.operators.size(), 25u);  // the placeholder and 24 operators
    // operatorMap gives an index into operators for a symbol and its two operand types, here vec3
    // * float. Index 0 belongs to the placeholder.
    EXPECT_EQ(ctx.operators[ctx.operatorMap.at({"*", 3, 1})].instructionName, "vec3_scale");
    EXPECT_EQ(ctx.precedence.at("<="), 0);
    EXPECT_EQ(ctx.precedence.at("^"), 2);
    EXPECT_EQ(ctx.functions.at("rotate").paramTypes, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(ctx.functions.at("cross").params, "vec3 a,vec3 b");
    EXPECT_EQ(ctx.functions.at("lensqr").help, "calcualtes the square of the legnth of a 3D vector");
    EXPECT_EQ(ctx.functions.at("exit").pure, 0);
    EXPECT_EQ(ctx.functions.at("sqrt").pure, 1);
    // Built-in instructions and operators go by their bare names, while script functions get a #
    // in front. A script function can thus share a name with an instruction such as "jump" without
    // a clash in funcmap.
    for (const char* name : {"setarray", "getarray", "copymem", "zero", "jump_non_zero", "jump", "call",
                             "call_recursive", "prepare_call_recursive", "return", "#printint", "float_add"})
        EXPECT_EQ(ctx.funcmap.count(name), 1u) << name;
    // A fresh context already holds one variable entry, with a scope word of -1. Counts in the
    // host variable tests include it.
    EXPECT_EQ(ctx.variableCount(), 1);
    EXPECT_EQ(ctx.variables[0].scopeWord, -1);
}

TEST(QlangRegistration, FunctionsParametersAndFormatters)
{
    QlangContext ctx;
    ctx.reset();
    // An unknown return type makes the registration do nothing, with no entry left behind. An
    // unknown parameter type is treated more harshly and ends the process, as the test of fatal
    // mistakes shows.
    ctx.registerFunction(noNative, "matrix", "ignored", "float", 1, "");
    EXPECT_EQ(ctx.functions.count("ignored"), 0u);
    ctx.registerFunction(noNative, "int", "pick", "vec3 from,float weight,int count", 0, "help");
    const QlangFunction& fn = ctx.functions.at("pick");
    EXPECT_EQ(fn.instructionName, "#pick");
    // Only the type word of each parameter matters here: vec3, float and int become 3, 1 and 2.
    EXPECT_EQ(fn.paramTypes, (std::vector<int32_t>{3, 1, 2}));
    EXPECT_EQ(fn.returnType, 2);
    EXPECT_EQ(ctx.funcmap.at("#pick"), &noNative);

    std::string text;
    // Formatters read raw words through a pointer and append to the text, so one string collects
    // all three. The int form ends in i, as int literals do in scripts.
    uint32_t f = bitsOf(2.5f), i = (uint32_t)-7, v[3] = {bitsOf(1.0f), bitsOf(-0.5f), bitsOf(3.0f)};
    g_qlangTypes[1].formatter(&f, text);
    text += " ";
    g_qlangTypes[2].formatter(&i, text);
    text += " ";
    g_qlangTypes[3].formatter(v, text);
    EXPECT_EQ(text, "2.5 -7i (1,-0.5,3)");
    // Void has no value to print, so code that picks a formatter by type must allow for null.
    EXPECT_EQ(g_qlangTypes[0].formatter, nullptr);
}

// Each statement runs in a child process, so its exit leaves the context here as it was for the
// next check. The expected messages are regular expressions, hence the escaped brackets.
TEST(QlangRegistration, FatalRegistrationMistakes)
{
    QlangContext ctx;
    ctx.reset();
    EXPECT_EXIT(ctx.registerFunction(noNative, "float", "bad", "float,matrix", 1, ""),
                ::testing::ExitedWithCode(kExitAssertion), "qlang.qlang: line 190: 0 = ");
    // int_from_float is already in funcmap after reset, so registering the name a second time
    // breaks the rule that an instruction name is unique.
    EXPECT_EXIT(ctx.registerConverter("int", "float", "int_from_float", noNative, 0),
                ::testing::ExitedWithCode(kExitAssertion), "line 220: funcmap.count\\(func\\) == 0");
    EXPECT_EXIT(ctx.bindHostVariable("matrix", "m", nullptr), ::testing::ExitedWithCode(kExitAssertion),
                "line 2278: 0 = ");
}

TEST(QlangHostVariables, BindingAgainOverwritesTheSameStorage)
{
    TestContext t;
    float first[3] = {1, 2, 3}, second[3] = {4, 5, 6};
    EXPECT_TRUE(t.ctx.bindHostVariable("vec3", "inputpos", first));
    EXPECT_TRUE(t.ctx.bindHostVariable("vec3", "inputpos", second));
    // Two entries are the one made by reset plus inputpos. The second bind finds the name and adds
    // neither an entry nor words.
    EXPECT_EQ(t.ctx.variableCount(), 2);
    EXPECT_EQ(t.ctx.varMem.size(), 3u);
    float stored[3];
    std::memcpy(stored, t.ctx.varMem.data(), 12);
    EXPECT_EQ(stored[0], 4.0f);
    EXPECT_EQ(stored[2], 6.0f);

    // Rebinding between runs is what the script sees; assembled addresses stay valid.
    ASSERT_TRUE(t.compile("printfloat(inputpos * vec3(1, 10, 100));"));
    t.ctx.runProgram();
    t.ctx.bindHostVariable("vec3", "inputpos", first);
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "654 321");
}

// A scene script may declare a host variable's name itself; the host binds it
// again before every run.
TEST(QlangHostVariables, BindingOntoAScriptArrayOrWiderTypeIsRefused)
{
    TestContext t;
    float pos[3] = {1, 2, 3};
    ASSERT_TRUE(t.ctx.bindHostVariable("vec3", "inputpos", pos));
    ASSERT_TRUE(t.compile("vec3 inputpos[]; inputpos[1i] = vec3(4, 5, 6); printfloat(inputpos[1i] * vec3(1, 1, 1));"));
    t.ctx.runProgram();
    // An array's elements live apart from the plain variable words, so there is no single place to
    // copy the host value to. The refusal returns false and leaves the script runnable.
    EXPECT_FALSE(t.ctx.bindHostVariable("vec3", "inputpos", pos));
    EXPECT_EQ(t.ctx.bindError, "cannot bind host variable inputpos: the script declares it as an array");
    t.ctx.runProgram();
    // The output gathers over both runs. The second 15 shows that the refused bind did no harm to
    // the array or the code.
    EXPECT_EQ(words(t.out.text()), "15 15");
    EXPECT_EQ(t.ctx.arrays[0].elements.size(), 6u);

    // A one-word value bound onto a script's vec3 would be read three words long.
    TestContext u;
    ASSERT_TRUE(u.compile("vec3 wide; wide = vec3(7, 8, 9); printfloat(wide * vec3(1, 1, 1));"));
    float one = 5;
    EXPECT_FALSE(u.ctx.bindHostVariable("float", "wide", &one));
    EXPECT_EQ(u.ctx.bindError, "cannot bind host variable wide: the script declares it as a wider type");
    // A value at least as wide as the variable is copied, and clears the message.
    int32_t narrowed = 0;
    ASSERT_TRUE(u.compile("int narrow; printint(narrow);"));
    float three[3] = {1, 2, 3};
    // The bind copies bits without converting types, and only as many words as the variable has.
    // The int therefore ends up with the bit pattern of 1.0f, not with the number 1.
    EXPECT_TRUE(u.ctx.bindHostVariable("vec3", "narrow", three));
    EXPECT_EQ(u.ctx.bindError, "");
    std::memcpy(&narrowed, &u.ctx.varMem[(uint32_t)u.ctx.variables[(size_t)u.ctx.varNames.at("narrow")].storage -
                                         kQlangVarBase],
                4);
    EXPECT_EQ(narrowed, (int32_t)bitsOf(1.0f));
}

// Binding new names after a compile would grow the variable memory under
// the compiled code: the bind that would move it is refused with a message,
// and the code still runs, with its variables and the host variables bound
// before in their words. The next compile sees the names bound before.
TEST(QlangHostVariables, ABindingThatWouldMoveTheCodesVariablesIsRefused)
{
    TestContext t;
    float pos[3] = {1, 2, 3};
    ASSERT_TRUE(t.ctx.bindHostVariable("vec3", "inputpos", pos));
    ASSERT_TRUE(t.compile("float x = 1; int n = 0i; while (n < 3i) { x = x * 2; n += 1i; }"
                          "printfloat(x); printfloat(inputpos * vec3(1, 10, 100));"));
    // The compiled code refers to variables by address, so this pointer must stay the same for as
    // long as the code may run.
    const uint32_t* before = t.ctx.varMem.data();
    float value = 5;
    int refused = -1;
    // Names are accepted while the memory has room to spare, so the number of the first refused
    // one depends on its capacity. The test searches for it and does not assume a fixed count.
    for (int i = 0; i < 64 && refused < 0; ++i)
        if (!t.ctx.bindHostVariable("float", ("late" + std::to_string(i)).c_str(), &value)) refused = i;
    ASSERT_GE(refused, 0) << "64 words must outgrow the variable memory";
    EXPECT_EQ(t.ctx.bindError,
              "cannot bind host variable late" + std::to_string(refused) + " after the compile: compile again");
    EXPECT_EQ(t.ctx.varMem.data(), before);
    EXPECT_FALSE(t.ctx.code.empty());
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "8 321");
    float moved[3] = {4, 5, 6};
    // Binding a name that already exists needs no new words, so it still succeeds after another
    // name was refused.
    EXPECT_TRUE(t.ctx.bindHostVariable("vec3", "inputpos", moved));
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "8 321 8 654");
    // Compiling again lifts the restriction, as new code is made for the current memory. late0 was
    // accepted before the refusal and kept its value of 5.
    ASSERT_TRUE(t.compile("printfloat(late0);"));
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "8 321 8 654 5");
}

}  // namespace
