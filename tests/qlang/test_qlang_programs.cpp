// Small qlang programs and what they print: the language's arithmetic, types,
// literals, arrays, functions and control flow, compiled and run end to end.
#include "qlang_test_util.h"

#include <gtest/gtest.h>

namespace {

// One program with the words it must print. The name becomes part of the gtest name through
// caseName, so two rows must still differ once their punctuation has been replaced.
struct ProgramCase {
    const char* name;
    const char* source;
    const char* printed;
};

// These rows also feed the machine comparison at the end of the file, so a new one is run under
// many step budgets too. On vectors ^ multiplies component by component, (1,2,3) ^ (4,5,6) being
// (4,10,18), while * between two vectors is the dot product, here 32. In the compound row v goes
// from (2,3,4) to (4,6,8) and then to (3,5,7), which the weights 1, 10 and 100 turn into 753.
const ProgramCase kPrograms[] = {
    // Operator classes: multiplicative before additive before comparison,
    // left to right within a class.
    {"int classes", "printint(2i + 3i * 4i); printint(20i - 5i - 3i); printint(100i / 10i / 5i);", "14 12 2"},
    {"float classes", "printfloat(1 - 2 * 3 + 4); printfloat(8 / 4 / 2); printfloat(1 + 2 * 3 - 4 / 2);",
     "-1 1 5"},
    {"comparison binds loosest", "printint(1i + 2i < 4i); printint(2i * 3i == 6i); printint(1i + 1i > 2i);",
     "1 1 0"},
    {"parentheses", "printint((2i + 3i) * 4i); printint(2i * (3i - (4i - 1i)));", "20 0"},
    {"int division and remainder truncate toward zero",
     "printint(7i / 2i); printint(-7i / 2i); printint(7i % 3i); printint(-7i % 3i); printint(7i % -3i);",
     "3 -3 1 -1 1"},
    {"float remainder keeps the sign of A", "printfloat(7 % 4); printfloat(-7 % 4); printfloat(7.5 % 2);",
     "3 -3 1.5"},
    {"int arithmetic wraps", "printint(2147483647i + 1i); printint(-2147483647i - 2i); printint(65536i * 65536i);",
     "-2147483648 2147483647 0"},
    {"float comparisons", "printint(1.5 < 2); printint(2 <= 2); printint(3 >= 2); printint(2 == 2); printint(2 < 1);",
     "1 1 1 1 0"},
    {"int comparisons", "printint(3i > 2i); printint(2i >= 3i); printint(2i <= 2i); printint(-1i < 0i);",
     "1 0 1 1"},
    // Mixed types: B is converted first (int to float), else A.
    {"int and float mix to float", "printfloat(1i + 0.5); printfloat(0.5 + 1i); printfloat(7i / 2);", "1.5 1.5 3.5"},
    {"int result converted on assignment", "float f = 7i / 2i; printfloat(f); int i = 2.9; printint(i); i = -2.9; "
                                           "printint(i);",
     "3 2 -2"},
    {"vec3 operators",
     "vec3 v = vec3(1, 2, 3); vec3 w = vec3(4, 5, 6); printfloat(v * w); vec3 p = v ^ w; "
     "printfloat(p * vec3(1, 0, 0)); printfloat(p * vec3(0, 0, 1)); printfloat((v - w) * vec3(1, 0, 0)); "
     "vec3 s = v * 2; printfloat(s * vec3(0, 0, 1)); vec3 t = v + w; printfloat(t * vec3(0, 1, 0));",
     "32 4 18 -3 6 7"},
    // A float on the left of a vector becomes a vector, so "*" is the dot product.
    {"float times vec3 is a dot product", "vec3 v = vec3(1, 2, 3); printfloat(2 * v); printfloat(1i * v);",
     "12 6"},
    {"vec3 from float and int", "vec3 a = 2; vec3 b = 3i; printfloat(a * vec3(1, 1, 1)); printfloat(b * b);",
     "6 27"},
    {"vec3 built-ins",
     "vec3 v = vec3(3, 0, 4); printfloat(len(v)); printfloat(lensqr(v)); printfloat(dot(v, v)); "
     "vec3 c = cross(vec3(1, 0, 0), vec3(0, 1, 0)); printfloat(c * vec3(0, 0, 1)); "
     "vec3 n = normalize(v); printfloat(n * vec3(1, 0, 0)); printfloat(sqrt(16)); printfloat(sin(0)); "
     "printfloat(cos(0));",
     "5 25 25 1 0.6 4 0 1"},
    {"compound assignments",
     "int i = 1i; i += 2i; i *= 5i; i -= 1i; i /= 2i; printint(i); float f = 1; f += 1i; f *= 3; f /= 4; "
     "printfloat(f); vec3 v = vec3(1, 2, 3); v += vec3(1, 1, 1); v ^= vec3(2, 2, 2); v -= 1i; "
     "printfloat(v * vec3(1, 10, 100));",
     "7 1.5 753"},
    // Literals: a whole number without "i" is a float up to 7340032 and an int above.
    {"literal type at the 7340032 boundary",
     "printint(7340032 / 3i * 4i); printint(7340033 / 3i * 4i); printint(-7340032 / 3i * 4i); "
     "printint(-7340033 / 3i * 4i); printint(16777217);",
     "9786709 9786708 -9786709 -9786708 16777217"},
    {"float literals", "printfloat(2.5); printfloat(-0.25); printfloat(10 / 4); printfloat(0.5 + 1);", "2.5 -0.25 2.5 1.5"},
    {"minus before a literal is its sign", "float b = 1; printfloat(b - -3); printfloat(b * -2);", "4 -2"},
    {"while and if else",
     "int i = 0i; int sum = 0i; while (i < 10i) { if (i % 2i == 0i) sum += i; else sum -= 1i; i += 1i; } "
     "printint(sum);",
     "15"},
    {"if without braces and else chains",
     "int f(int n) { if (n < 0i) return -1i; else if (n == 0i) return 0i; else return 1i; } "
     "printint(f(-5i)); printint(f(0i)); printint(f(9i));",
     "-1 0 1"},
    {"jump_non_zero jumps on zero only", "if (7i) printint(1i); if (0i) printint(2i); if (-1i) printint(3i);",
     "1 3"},
    // Arrays grow on store; reads outside the bounds give zero.
    {"one-dimensional array",
     "int a[]; a[5i] = 1i; a[20i] = 2i; a[40i] = 3i; printint(a[5i]); printint(a[20i]); printint(a[40i]); "
     "printint(a[41i]); printint(a[-1i]); printint(a[1000i]);",
     "1 2 3 0 0 0"},
    {"negative indices", "float a[]; a[-3i] = 1.5; a[2i] = 2.5; printfloat(a[-3i]); printfloat(a[2i]); "
                         "printfloat(a[0i]);",
     "1.5 2.5 0"},
    {"float subscripts are converted", "int a[]; a[2.7] = 5i; printint(a[2i]);", "5"},
    {"two-dimensional array keeps elements while growing both ways",
     "int m[][]; int i = 0i; while (i < 3i) { int j = 0i; while (j < 3i) { m[i][j] = i * 10i + j; j += 1i; } "
     "i += 1i; } m[-4i][9i] = 99i; printint(m[0i][0i]); printint(m[1i][2i]); printint(m[2i][1i]); "
     "printint(m[-4i][9i]); printint(m[-4i][0i]); printint(m[2i][9i]);",
     "0 12 21 99 0 0"},
    {"three- and four-dimensional arrays",
     "vec3 c[][][]; c[1i][2i][3i] = vec3(1, 2, 3); c[-1i][0i][5i] = vec3(4, 5, 6); "
     "printfloat(c[1i][2i][3i] * vec3(1, 10, 100)); printfloat(c[-1i][0i][5i] * vec3(1, 1, 1)); "
     "int d[][][][]; d[1i][1i][1i][1i] = 11i; d[0i][2i][0i][3i] = 23i; d[3i][0i][2i][0i] = 32i; "
     "printint(d[1i][1i][1i][1i] + d[0i][2i][0i][3i] + d[3i][0i][2i][0i]); printint(d[1i][1i][1i][0i]);",
     "321 15 66 0"},
    // Functions.
    {"recursion", "int fib(int n) { if (n < 2i) return n; return fib(n - 1i) + fib(n - 2i); } printint(fib(15i));",
     "610"},
    {"recursion keeps locals", "int f(int n) { int local = n * 10i; if (n > 0i) f(n - 1i); return local; } "
                               "printint(f(3i));",
     "30"},
    {"two calls of one function in one expression", "int sq(int n) { return n * n; } printint(sq(2i) + sq(3i) * "
                                                    "sq(4i));",
     "148"},
    {"forward calls need the second pass",
     "printint(twice(21i)); int twice(int n) { return n * 2i; }", "42"},
    {"mutual recursion",
     "int even(int n) { if (n == 0i) return 1i; return odd(n - 1i); } "
     "int odd(int n) { if (n == 0i) return 0i; return even(n - 1i); } printint(even(10i)); printint(even(7i));",
     "1 0"},
    {"nested functions and scope resolution",
     "int g(int x) { return x + 1000i; } "
     "int outer(int x) { int g(int y) { return y * 2i; } return g(x) + 1i; } "
     "printint(outer(5i)); printint(g(5i));",
     "11 1005"},
    // A nested function has a frame of its own: a recursive encloser's calls
    // neither restore the nested function's result over the returned value nor
    // undo what it wrote into the encloser's locals.
    {"nested function inside a recursive function",
     "int f(int n) { int g(int m) { return m * 2i; } if (n <= 0i) return 0i; int r = f(n - 1i); return g(n) + r; } "
     "printint(f(3i));",
     "12"},
    {"nested function inside a recursive function, two passes",
     "int f(int n) { int g(int m) { return m * 2i; } if (n <= 0i) return 0i; int r = f(n - 1i); return g(n) + r; } "
     "printint(f(3i)); printint(later()); int later() { return 1i; }",
     "12 1"},
    {"nested functions recursing through each other",
     "int ping(int k) { int pong(int j) { if (j <= 0i) return 1i; return ping(j - 1i) * 2i + 1i; } "
     "if (k <= 0i) return 1i; return pong(k - 1i) + k; } printint(ping(2i)); printint(ping(3i)); printint(ping(5i));",
     "5 8 22"},
    {"nested siblings recursing through each other inside a recursive function",
     "int f(int n) { int base = n; int even(int k) { if (k == 0i) return base; return odd(k - 1i) + 1i; } "
     "int odd(int k) { if (k == 0i) return 0i - base; return even(k - 1i) * 2i; } if (n <= 0i) return 0i; "
     "return even(n) + f(n - 1i); } printint(f(1i)); printint(f(2i)); printint(f(3i)); printint(f(4i));",
     "0 5 2 21"},
    {"nested function's writes to the encloser's locals stay",
     "int f(int n) { int acc = 100i; void add(int k) { acc += k; } if (n <= 0i) return acc; int r = f(n - 1i); "
     "add(2i); return acc; } printint(f(3i));",
     "102"},
    {"nested function calling back into its encloser",
     "int f(int n) { int acc = n * 10i; void add(int k) { acc += k; if (k > 1i) acc += f(k - 1i); } add(n); "
     "return acc; } printint(f(3i));",
     "66"},
    {"encloser's temporaries and parameters survive a nested call back",
     "int f(int n) { int back(int k) { if (k <= 0i) return 0i; return f(k - 1i) + 1i; } if (n <= 0i) return 0i; "
     "return (n * 100i) + back(n) + n; } printint(f(3i));",
     "609"},
    {"two levels of nesting, recursion at both",
     "int f(int n) { int total = 0i; void walk(int k) { void bump(int d) { total += d; } bump(k); "
     "if (k > 0i) walk(k - 1i); } walk(n); if (n > 0i) total += f(n - 1i); return total; } printint(f(3i));",
     "10"},
    {"nested function in a block of a recursive function",
     "int f(int n) { int r = 0i; if (n > 0i) { int h(int q) { return q * 3i; } r = h(n) + f(n - 1i); } return r; } "
     "printint(f(3i));",
     "18"},
    {"nested recursive function with locals reading the encloser's parameter",
     "int f(int n) { int g(int m) { int t = m + n; if (m <= 0i) return t; return g(m - 1i) + t; } "
     "if (n <= 0i) return 0i; return g(n) + f(n - 1i); } printint(f(3i));",
     "30"},
    {"function locals hide top-level names",
     "float x = 1; float f(float x) { return x * 2; } float g() { float x = 7; return x; } "
     "printfloat(f(5)); printfloat(g()); printfloat(x);",
     "10 7 1"},
    {"void functions and return", "int n = 0i; void bump(int k) { if (k > 5i) return; n += k; } bump(2i); bump(9i); "
                                  "bump(3i); printint(n);",
     "5"},
    {"arguments are converted to the parameter types", "float half(float v) { return v / 2; } printfloat(half(3i));",
     "1.5"},
    {"vec3 parameters and results",
     "vec3 mid(vec3 a, vec3 b) { return (a + b) * 0.5; } vec3 m = mid(vec3(0, 2, 4), vec3(2, 4, 6)); "
     "printfloat(m * vec3(1, 10, 100));",
     "531"},
    {"exit stops the run", "printint(1i); exit(); printint(2i);", "1"},
    {"comments", "// line comment\r printint(1i); /* block\n printint(2i); */ printint(3i);", "1 3"},
    {"line comment ends only at carriage return", "printint(1i); // comment\n printint(2i);\r printint(3i);",
     "1 3"},
    {"line comment at the very end", "printint(4i); // no carriage return", "4"},
    {"declaration with value", "int a = 3i; int b = a * a; printint(b);", "9"},
    {"empty program", "", ""},
};

// Carries no state. The test body runs its row through runScript, which makes a context for that
// one program.
class Programs : public ::testing::TestWithParam<ProgramCase> {};

// Runs a row from source to printed words under the default step limit.
TEST_P(Programs, PrintsExpectedValues)
{
    const ProgramCase& c = GetParam();
    ScriptRun run = runScript(c.source);
    // Stops here on a compile error, because a failed compile prints nothing and would otherwise
    // satisfy the row that expects no output.
    ASSERT_TRUE(run.compiled) << run.error << " at " << run.errorOffset;
    EXPECT_EQ(run.output, c.printed);
    // No row may be cut off by the step limit or another stop. This holds for the exit row too, so
    // a script that ends itself leaves no message.
    EXPECT_EQ(run.stopMessage, "");
}

// Turns a row's name into one gtest accepts, which allows letters, digits and underscores only.
// "three- and four-dimensional arrays" becomes "three__and_four_dimensional_arrays".
std::string caseName(const ::testing::TestParamInfo<ProgramCase>& info)
{
    std::string name;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* p = info.param.name; *p; ++p) name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

// Passing caseName makes failures and test filters show the row's name instead of its index, so
// reordering the table does not rename the tests.
INSTANTIATE_TEST_SUITE_P(Qlang, Programs, ::testing::ValuesIn(kPrograms), caseName);

// Constant sub-expressions are evaluated by the compiler with the same natives
// the machine runs, so folding never changes a result.
TEST(QlangFolding, FoldedConstantsGiveTheValuesOfRunningCode)
{
    // Besides plain arithmetic the list has the cases where a compiler and a machine could easily
    // disagree: the smallest int divided by -1, division and remainder by zero, wrapping sums,
    // mixed types and comparisons with a NaN. The test asks only that both ways agree and states
    // no expected values.
    const char* expressions[] = {
        "printint(7i / 2i * 3i - 1i);",
        "printint(-7i % 3i + 2147483647i + 1i);",
        "printint(-2147483648i / -1i); printint(-2147483648i % -1i); printint(5i / 0i); printint(5i % 0i);",
        "printfloat(1.5 * 3 - 0.25 / 2);",
        "printfloat(7.5 % 2 + 3i);",
        "printint(1.5 < 2); printint(2 <= 1); printint(3 >= 3); printint(2 == 2.5); printint(3i > 1i);",
        "printfloat(vec3(1, 2, 3) * vec3(4, 5, 6));",
        "vec3 v = vec3(1, 2, 3) ^ vec3(2, 2, 2) - vec3(1, 1, 1) * 2; printfloat(v * vec3(1, 10, 100));",
        "int i = 2.9; printint(i); float f = 5i; printfloat(f / 2);",
        "float z = 0; printint(0.0 / 0 == 1); printint(0.0 / 0 < 1);",
    };
    // Each source is compiled and run twice, once with folding and once without, in separate
    // contexts.
    for (const char* source : expressions) {
        // The switch is a global and not a part of the context, so it has to be set before
        // runScript compiles, and it affects every compile until it is changed again.
        g_qlangFoldConstants = 1;
        ScriptRun folded = runScript(source);
        g_qlangFoldConstants = 0;
        ScriptRun computed = runScript(source);
        // Folding is turned back on before the first assertion. A failing ASSERT leaves the
        // function at once and would otherwise leave the switch off for the tests that follow.
        g_qlangFoldConstants = 1;
        ASSERT_TRUE(folded.compiled) << source << ": " << folded.error;
        ASSERT_TRUE(computed.compiled) << source << ": " << computed.error;
        EXPECT_EQ(folded.output, computed.output) << source;
        // Two empty outputs would compare equal, so this makes sure that something was printed.
        EXPECT_FALSE(folded.output.empty()) << source;
        // Folded code holds no arithmetic at all.
        EXPECT_EQ(folded.listing.find("_add"), std::string::npos) << folded.listing;
        EXPECT_EQ(folded.listing.find("_mul"), std::string::npos) << folded.listing;
        // Natives such as int_mul have an underscore in their names. Finding one here shows that
        // the switch really kept arithmetic in the code, so that the comparison was between two
        // different programs.
        EXPECT_NE(computed.listing.find("_"), std::string::npos) << computed.listing;
    }
}

// Here folding stays on for both scripts. The second puts its arguments into variables first,
// which leaves the calls to the machine. Multiplying the rotated vector by (1, 10, 100) makes one
// printed number depend on all three components.
TEST(QlangFolding, PureBuiltinsOnConstantsGiveTheValuesOfRunningCode)
{
    ScriptRun folded = runScript(
        "printfloat(sin(0.7)); printfloat(cos(2.5)); printfloat(sqrt(2)); printfloat(len(vec3(1, 2, 2))); "
        "printfloat(rlen(vec3(0, 3, 4))); printfloat(rotate(vec3(0, 0, 1.5707963), vec3(1, 0, 0)) * vec3(1, 10, "
        "100));");
    ScriptRun computed = runScript(
        "float a = 0.7; float b = 2.5; float c = 2; vec3 d = vec3(1, 2, 2); vec3 e = vec3(0, 3, 4); "
        "vec3 r = vec3(0, 0, 1.5707963); vec3 x = vec3(1, 0, 0); "
        "printfloat(sin(a)); printfloat(cos(b)); printfloat(sqrt(c)); printfloat(len(d)); printfloat(rlen(e)); "
        "printfloat(rotate(r, x) * vec3(1, 10, 100));");
    ASSERT_TRUE(folded.compiled) << folded.error;
    ASSERT_TRUE(computed.compiled) << computed.error;
    EXPECT_EQ(folded.output, computed.output);
    EXPECT_EQ(folded.listing.find("#sin"), std::string::npos);
    // The listing shows a call of a built-in with a # before its name. The variable version must
    // contain one, otherwise the equal outputs would not compare folded with running code.
    EXPECT_NE(computed.listing.find("#sin"), std::string::npos);
}

// Converting an out-of-range float to int is undefined in C++, so the language needs a result of
// its own: too large, too small, infinite and NaN inputs all give -2147483648. The last two values
// lie inside the range and convert exactly. 2147483520 is the largest float below 2 to the power
// 31, as floats of that size are 128 apart.
TEST(QlangPrograms, FloatToIntConversionIsDefinedOutOfRange)
{
    ScriptRun run = runScript(
        "float big = 3000000000.0; int i = big; printint(i); float z = 0; float nan = z / z; i = nan; printint(i); "
        "float inf = 1 / z; i = inf; printint(i); float ninf = z - inf; i = ninf; printint(i); float neg = -2147483648.0; i = neg; "
        "printint(i); float edge = 2147483520.0; i = edge; printint(i);");
    ASSERT_TRUE(run.compiled) << run.error;
    EXPECT_EQ(run.output, "-2147483648 -2147483648 -2147483648 -2147483648 -2147483648 2147483520");
}

// Normalizing the zero vector must give zero and not the result of a division by its length.
// Rotating by the zero vector must leave (1,2,3) alone, which the weights show as 1 + 20 + 300 =
// 321.
TEST(QlangPrograms, BuiltinEdgeValues)
{
    ScriptRun run = runScript(
        "vec3 zero = vec3(0, 0, 0); vec3 n = normalize(zero); printfloat(n * vec3(1, 1, 1)); "
        "float r = rlen(zero); printint(1000000 < r); printint(r == r);"
        "vec3 q = rotate(zero, vec3(1, 2, 3)); printfloat(q * vec3(1, 10, 100));");
    ASSERT_TRUE(run.compiled) << run.error;
    EXPECT_EQ(run.output, "0 1 1 321");
}

TEST(QlangPrograms, SecondRunStartsAtTheFirstWordAndKeepsArrays)
{
    TestContext t;
    // Scalar declarations zero their variable each run; array elements persist.
    ASSERT_TRUE(t.compile("int runs[]; runs[0i] = runs[0i] + 1i; printint(runs[0i]);"));
    // There is no compile between the two runs. The first reads an element that does not exist
    // yet, gets 0 and stores 1; the second finds that 1 and stores 2.
    t.ctx.runProgram();
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "1 2");
}

// The machine as the instruction set describes it: one native call per
// instruction, each a step, and the budget looked at after each one. The
// dispatch loop runs most instructions in place and some pairs as one; it must
// leave the same state behind, under any budget.
void runOneNativeAtATime(QlangContext& ctx)
{
    // The reference loop starts from the state of a new run: no message, empty call and save
    // stacks and a step count of zero. Variables, temporaries and arrays are left as they are,
    // since they may carry over between runs.
    ctx.stopMessage.clear();
    ctx.callStack.clear();
    ctx.saveDepth = 0;
    ctx.savedWords = 0;
    ctx.steps = 0;
    // A program without instructions is finished before it starts, so it takes no step and the
    // program counter is not set.
    if (ctx.code.empty()) return;
    const uint64_t* end = ctx.code.data() + ctx.code.size();
    ctx.pc = ctx.code.data();
    ctx.running = true;
    while (ctx.pc < end) {
        // The first word of an instruction is the address of its native, stored as an integer.
        NativeFn native = (NativeFn)(uintptr_t)ctx.pc[0];
        // This points at the count word and not at the first operand, so operands[0] is the count
        // and the operands proper start at operands[1].
        const uint64_t* operands = ctx.pc + 1;
        // The counter moves to the next instruction before the native runs, so that a jump, call
        // or return can put its own target there. Moving it afterwards would undo them. A jump
        // with two operands at word 0 sets it to 1 + 1 + 2 = 4 first.
        ctx.pc = operands + 1 + operands[0];
        ++ctx.steps;
        native(&ctx, operands);
        // The budget is checked after the instruction has done its work, and only while code
        // remains. A program of two instructions therefore stops with a message under a budget of
        // 1 but ends normally under a budget of 2.
        if (ctx.steps >= ctx.stepLimit && ctx.pc < end) ctx.stopProgram(kQlangStepLimitMessage);
    }
    ctx.running = false;
}

// Everything a run leaves that a script or its host can see.
std::string runState(TestContext& t)
{
    // Everything goes into one string, so a single comparison covers the whole state and a failure
    // prints both versions in full.
    QlangContext& ctx = t.ctx;
    std::string state = "printed " + words(t.out.text()) + "\nstop " + ctx.stopMessage + "\nsteps " +
                        std::to_string(ctx.steps) + " calls " + std::to_string(ctx.callStack.size()) + " frames " +
                        std::to_string(ctx.saveDepth) + " saved " + std::to_string(ctx.savedWords) + "\nvar";
    // Variables are compared as raw 32-bit words. This catches differences that printing hides,
    // such as a last bit beyond the printed digits or the sign of a zero.
    for (uint32_t w : ctx.varMem) state += " " + std::to_string(w);
    state += "\nram";
    for (uint32_t w : ctx.ram) state += " " + std::to_string(w);
    // The bounds and strides are included as well as the elements, so an array that grew in a
    // different way shows up even if each read would still return the same value.
    for (const QlangArray& a : ctx.arrays) {
        state += "\narray";
        for (int k = 0; k < a.dims; ++k)
            state += " " + std::to_string(a.lower[k]) + ".." + std::to_string(a.upper[k]) + "/" + std::to_string(a.stride[k]);
        state += ":";
        for (uint32_t w : a.elements) state += " " + std::to_string(w);
    }
    return state;
}

// Compiles the source in a new context and runs it on one of the two machines. Nothing from an
// earlier run can leak in, which the comparison depends on.
std::string stateAfter(const char* source, uint64_t stepLimit, bool oneNativeAtATime)
{
    TestContext t;
    t.ctx.stepLimit = stepLimit;
    // A compile error comes back as ordinary text and is the same for both machines, so a caller
    // has to look for it separately.
    if (!t.compile(source)) return "compile error: " + t.ctx.errorMessage;
    if (oneNativeAtATime) runOneNativeAtATime(t.ctx);
    else t.ctx.runProgram();
    return runState(t);
}

// Programs for what the table above leaves out: every float comparison in a
// loop, products followed by sums and differences, jumps into the second of
// two instructions that run as one, frames of many words, arrays of vectors
// read outside their bounds.
const char* const kMachinePrograms[] = {
    "float x = 0; float acc = 1; while (x < 3) { acc = acc * 1.5 + x; acc = acc * 0.5 - 1; x += 0.5; } "
    "int k = 0i; while (k <= 4i) k += 1i; while (k >= 2i) k -= 1i; float y = 4; while (y >= 1) y -= 1.5; "
    "while (y <= 0.5) y += 1; while (y == 1.5) y = 2; int n = 0i; while (n == 0i) n = 7i; "
    "printfloat(acc); printfloat(y); printint(k); printint(n); printfloat(acc / y);",
    // A NaN makes every float comparison true.
    "float z = 0; float q = z / z; int c = 0i; while (q < 1) { c += 1i; q = 5; } q = z / z; "
    "while (q <= 1) { c += 10i; q = 5; } q = z / z; while (q >= 1) { c += 100i; q = -5; } q = z / z; "
    "while (q == 1) { c += 1000i; q = 5; } printint(c);",
    "float a = 1; float b = 2; int i = 0i; while (i < 6i) { a = a * b - a; b = b * a + a * b; "
    "if (a < b) a = a * 0.5 + 0.25; else b = b * 2 - 1; i += 1i; } printfloat(a); printfloat(b);",
    "vec3 big(int n) { vec3 p = vec3(1, 2, 3); vec3 q = p * 2; vec3 r = q ^ p; vec3 s = r - q; vec3 t = s + p; "
    "vec3 u = t * 0.5; if (n <= 0i) return u; vec3 w = big(n - 1i); return w + u * n + p; } "
    "printfloat(big(4i) * vec3(1, 10, 100));",
    "vec3 m[][]; int i = 0i; while (i < 4i) { int j = 0i; while (j < 3i) { fl(i, j); j += 1i; } i += 1i; } "
    "void fl(int a, int b) { float f = a; float g = b; m[a][b] = vec3(f, g, f * g); } "
    "printfloat(m[3i][2i] * vec3(1, 10, 100)); printfloat(m[4i][0i] * vec3(1, 1, 1)); "
    "printfloat(m[0i][-1i] * vec3(1, 1, 1)); int v[]; v[3i] = 4i; printint(v[3i] + v[2i] + v[9i]);",
    "int fib(int n) { if (n < 2i) return n; return fib(n - 1i) + fib(n - 2i); } int r = fib(12i); "
    "int g[][]; int s = 0i; int i = 0i; while (i < 5i) { int j = 0i; while (j < 5i) { g[i][j] = i + j; j += 1i; } "
    "i += 1i; } i = 0i; while (i < 5i) { int j = 0i; while (j < 5i) { s += g[i][j]; j += 1i; } i += 1i; } "
    "printint(r); printint(s);",
};

// Compares the two machines on every program of both tables, first with the default budget and
// then with small ones that cut the run off at each step.
TEST(QlangMachine, DispatchLoopLeavesTheStateOfOneNativeCallPerInstruction)
{
    std::vector<const char*> sources;
    for (const ProgramCase& c : kPrograms) sources.push_back(c.source);
    for (const char* source : kMachinePrograms) sources.push_back(source);
    for (const char* source : sources) {
        std::string whole = stateAfter(source, kQlangDefaultStepLimit, true);
        ASSERT_EQ(stateAfter(source, kQlangDefaultStepLimit, false), whole) << source;
        // Without this a source that does not compile would pass, because both machines would
        // return the same error text.
        ASSERT_EQ(whole.find("compile error"), std::string::npos) << source << ": " << whole;
        // Every budget that ends the run early, up to a few hundred steps.
        TestContext t;
        ASSERT_TRUE(t.compile(source));
        // The reference machine counts how many steps the full program takes, and that count is
        // the upper end for the budgets below.
        runOneNativeAtATime(t.ctx);
        uint64_t allSteps = t.ctx.steps;
        // Stopping after every single step also lands between two instructions that normally run
        // as one, where the dispatch loop must have done the first and not the second. The last
        // budget, allSteps, checks that a program which just fits ends without a message. The cap
        // of 400 limits the cost, as each budget compiles and runs the source twice.
        for (uint64_t limit = 1; limit <= allSteps && limit <= 400; ++limit)
            ASSERT_EQ(stateAfter(source, limit, false), stateAfter(source, limit, true))
                << source << " with a budget of " << limit;
    }
}

}  // namespace
