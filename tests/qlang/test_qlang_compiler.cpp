// The qlang compiler: its error messages and their positions, the listing,
// the two passes, call linking and the context's state around a compile.
#include "qlang_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One row of the error table. The position is kept as the text that precedes it, so the expected
// offset is strlen(before): for "int x; x 1;" the prefix "int x; x " has 9 bytes, and the error
// must sit on the 1 at offset 9.
struct ErrorCase {
    const char* source;
    const char* message;
    const char* before;  // the source text in front of the error position
};

// The position tells how far the reader had got, which need not be where the bad token begins. An
// unknown name is reported behind the name and its blank ("x = 1;" at offset 2), an unmatched } on
// the brace itself, and an undefined operator only once the whole statement has been read: "int x
// = 1i & 2i;" fails at offset 16, behind the semicolon. A new row has to follow the reader in the
// same way.
const ErrorCase kErrors[] = {
    {"int x; int x;", "variable already defined", "int x; int x"},
    {"}", "Unmatched }", ""},
    {"int x; }", "Unmatched }", "int x; "},
    {"x = 1;", "Error", "x "},
    {"int x ~", "Error", "int x "},
    {"void v;", "Error", "void v"},
    {"float f(float x) { return x; } float y = f;", "Error", "float f(float x) { return x; } float y = f"},
    {"if (1.5) printint(1i);", "flow controls only accept int. (zero=no, other value=yes)", "if (1.5)"},
    {"while (2) { }", "flow controls only accept int. (zero=no, other value=yes)", "while (2)"},
    {"if 1i", "( expected after if", "if "},
    {"while x", "( expected after if", "while "},
    {"int a[][][][][];", "Too many dimension for array", "int a[][][][][]"},
    {"int a[;", "Array declaration must be with ... []", "int a["},
    {"int a[] x;", "Array declaration must end with ...[];", "int a[] "},
    {"float f = 2q;", "Strange character appended to number", "float f = 2"},
    {"int x; x = -y;", "Strange character appended to number", "int x; x = -"},
    {"/* abc", "comment not ended by */", "/* abc"},
    {"int x; / x", "Unexpected /   ( /* comments */   or // comment EOL )", "int x; "},
    {"int abcdefghijabcdefghijabcdefghijklm;", "word too long", "int abcdefghijabcdefghijabcdefghijkl"},
    {"printint(nowhere(1i));", "no such function: \"nowhere\"", "printint(nowhere"},
    {"float f; f = 1i + vec3(1, 2, 3);", "Unable convert type [float] from [vec3]", "float f; f = 1i + vec3(1, 2, 3);"},
    {"int x = 1i & 2i;", "Operator undefined: [int]&[int]", "int x = 1i & 2i;"},
    {"float b = 1; b = b--3;", "Operator undefined: [float]--[float]", "float b = 1; b = b--3;"},
    {"int b = 2.0 > 1.0;", "Operator undefined: [float]>[float]", "int b = 2.0 > 1.0;"},
    {"int x; x + 1i;", "operator with L value expected", "int x; x "},
    {"vec3 v; v *= 2;", "No operator found [vec3]*[vec3]", "vec3 v; v *= 2;"},
    {"int x; x &= 1i;", "No operator found [int]&[int]", "int x; x &= 1i;"},
    {"int a[]; a = 1i;", "This is an array, please use [int)... subscript(s)", "int a[]; a "},
    {"int a[]; a += 1i;", "This is an array, please use [int)... subscript(s)", "int a[]; a "},
    {"int x; x[1i] = 2i;", "This is not an array. Don't use []", "int x; x"},
    {"int a[]; a[1i] 2i;", "= expected like:  array[index] = expression", "int a[]; a[1i] "},
    {"int a[]; a[vec3(1, 2, 3)] = 1i;", "Unable convert type [int] from [vec3]", "int a[]; a[vec3(1, 2, 3)]"},
    {"int x; x 1;", "= expected after variable name", "int x; x "},
    {"printint(1i)", "; expected after function call statement", "printint(1i)"},
    {"int x = 1i 2i;", "Unexpected character", "int x = 1i "},
    {"int a[]; int x = a;", "[ expected for array subscript", "int a[]; int x = a"},
    {"int a[][]; a[1i]2i] = 3i;", "[ expected for array subscript", "int a[][]; a[1i]"},
    {"int x = ();", "unexpected ). Expression expected", "int x = ("},
    {"int x = ;", "expression expected", "int x = "},
    {"void f() {} int x = f();", "function f returns no value (void), expecting: int", "void f() {} int x = f()"},
    {"void f() {} int x = f() + 1i;", "strange word: f", "void f() {} int x = f()"},
    {"int x = printint(1i);", "function does not return value: printint", "int x = printint("},
    {"float x = sin 1;", "( expected after function name: sin", "float x = sin "},
    {"exit(1);", "function exit takes no arguments, use ()", "exit("},
    {"void f() {} f(1i);", "function f takes no arguments, use ()", "void f() {} f("},
    {"vec3 v = vec3(1, 2);", "Function vec3 needs more parementers.", "vec3 v = vec3(1, 2)"},
    {"int f(int a) { return a; } int x = f(1i, 2i);", "Function f does not take this amount of argument",
     "int f(int a) { return a; } int x = f(1i,"},
    {"int f(int a, int b) { return a; } int x = f(1i);", "Function f does not take this amount of argument",
     "int f(int a, int b) { return a; } int x = f(1i)"},
    {"int f() { }", "Function must return value", "int f() { }"},
    {"int f(int n) { while (n > 0i) { return n; } }", "Function must return value",
     "int f(int n) { while (n > 0i) { return n; } }"},
    {"int sin(float x) { return 1i; }", "Redefining predefined functions is illegal.", "int sin"},
    {"void f() {} void f() {}", "Function already defined", "void f() {} void f"},
    {"void f(foo x) {}", "unknown data type", "void f(foo"},
    {"void f(int) {}", "parameter name expected", "void f(int"},
    {"void f(int a; {}", ", or ) is expected", "void f(int a"},
    {"return 1;", "This function does not pass a return value, it's void. Use return;", "return "},
    {"int ;", "expected fuction name or var name", "int "},
    {"+ 1;", "Expression expected", ""},
    // The first error wins; the later "}" raises nothing.
    {"int x = ; }", "expression expected", "int x = "},
    // The reader stops at the end of the text wherever it is.
    {"printint(", "expression expected", "printint("},
    {"foo", "Error", "foo"},
    {"int x; x", "= expected after variable name", "int x; x"},
    {"int a[]; a[1i", "expression expected", "int a[]; a[1i"},
    {"int a[]; int b = a[1i", "expression expected", "int a[]; int b = a[1i"},
    {"float x = 1 +", "expression expected", "float x = 1 +"},
    {"vec3 v = vec3(1, 2, 3", "expression expected", "vec3 v = vec3(1, 2, 3"},
    {"while (1i) { x", "Error", "while (1i) { x"},
};

// The fixture holds no state of its own. The test body builds a TestContext for its row, so no row
// sees variables or code from another.
class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compiles one row and checks the message, the offset and that the context is left without code.
TEST_P(CompileErrors, FirstErrorAndItsPosition)
{
    const ErrorCase& c = GetParam();
    // Only the length of the prefix is used for the offset below, so a misspelt prefix of the
    // right length would go unnoticed without this check.
    ASSERT_EQ(std::strncmp(c.source, c.before, std::strlen(c.before)), 0) << "bad table entry";
    TestContext t;
    EXPECT_FALSE(t.compile(c.source));
    EXPECT_EQ(t.ctx.errorMessage, c.message) << c.source;
    // errorOffset() gives -1 when no position was recorded, so a row whose prefix is empty still
    // tells offset 0 apart from a missing position.
    EXPECT_EQ(t.errorOffset(), (int)std::strlen(c.before)) << c.source;
    // A failed compile leaves no code to run.
    EXPECT_EQ(t.ctx.instructionCount(), 0);
    EXPECT_TRUE(t.ctx.code.empty());
}

// Without a name function gtest numbers the cases, so a failure is identified by the row's index
// and by the source printed with it.
INSTANTIATE_TEST_SUITE_P(Qlang, CompileErrors, ::testing::ValuesIn(kErrors));

// Text that merely runs out is accepted in these places, unlike the rows at the end of kErrors,
// where it stops inside an expression or behind a variable name.
TEST(QlangCompile, EndOfTextIsNotAnError)
{
    // The 32-character name is the longest accepted one; the "word too long" row of kErrors has
    // 33. In the last string the blank behind \xff matters to C++ as well: a hex escape takes in
    // every hex digit that follows it.
    const char* accepted[] = {
        "",
        "  \r\n\t // only a comment",
        "/* a closed comment */",
        "int f(int n) { return n;",   // the last body lacks its "}"
        "if (1i) { printint(1i);",
        "int",                         // the text ends where a name is expected
        "int abcdefghijabcdefghijabcdefghijkl; abcdefghijabcdefghijabcdefghijkl = 1i;",  // 32 characters
        "\x80\xff printint(1i);",       // bytes from 0x80 upward are blanks
    };
    for (const char* source : accepted) {
        TestContext t;
        EXPECT_TRUE(t.compile(source)) << source << ": " << t.ctx.errorMessage;
        // Checked apart from the result, so that a compile which succeeds but leaves a message
        // behind also fails the test.
        EXPECT_EQ(t.ctx.errorMessage, "");
    }
}

// Every prefix of a program stops cleanly at the end of the text: either it
// compiles or it fails with a message at a position inside the text.
TEST(QlangCompile, EveryPrefixOfAProgramStopsAtTheEnd)
{
    // The pieces are chosen so that a cut can fall inside a comment, a literal, a subscript, a
    // parameter list or a nested body. The \r ends the // comment, which keeps the if statement
    // behind it real code, and g is called before it is defined, so the full text needs a second
    // pass.
    const std::string program =
        "/* demo */ int a[][]; vec3 v = vec3(1, 2.5, -3); float f(float x, int n) { float r = x; "
        "while (n > 0i) { r *= x; n -= 1i; } return r; } // powers\r"
        "if (f(2, 3i) >= 16) { a[1i][2i] = 7i; } else { a[0i][0i] = -1i; } printint(a[1i][2i] + g(2i)); "
        "int g(int k) { if (k < 1i) return 0i; return k + g(k - 1i); } printfloat(len(v) * 2i);";
    // The uncut program has to compile, since otherwise the prefixes could all fail for one
    // unrelated reason and the loop would prove little.
    ASSERT_TRUE(runScript(program.c_str()).compiled);
    // Both ends are included: n = 0 is the empty text and n = size() the whole program.
    for (size_t n = 0; n <= program.size(); ++n) {
        std::string prefix = program.substr(0, n);
        TestContext t;
        bool ok = t.compile(prefix.c_str());
        if (!ok) {
            EXPECT_FALSE(t.ctx.errorMessage.empty());
            EXPECT_GE(t.errorOffset(), 0) << prefix;
            // An offset equal to n is allowed, because an error found at the end of the text is
            // placed just behind its last byte.
            EXPECT_LE(t.errorOffset(), (int)n) << prefix;
        } else {
            // A prefix that compiles is also run. The budget bounds that run, because a cut can
            // change what a body does before it returns.
            t.ctx.stepLimit = 100000;
            t.ctx.runProgram();
        }
    }
}

// Expressions and statements nest through different constructs, so both are driven far past the
// limit and must end in the same message. The limit itself is not pinned down: 5000 levels must
// fail and 50 parentheses must pass.
TEST(QlangCompile, DeepNestingIsRefusedNotOverflowed)
{
    std::string deep = "int x = " + std::string(5000, '(') + "1i" + std::string(5000, ')') + ";";
    TestContext t;
    EXPECT_FALSE(t.compile(deep.c_str()));
    EXPECT_EQ(t.ctx.errorMessage, "nesting too deep");

    // Each if is the body of the one before it, so this nests 5000 statements without using a
    // single brace.
    std::string blocks;
    for (int i = 0; i < 5000; ++i) blocks += "if (1i) ";
    blocks += "printint(1i);";
    TestContext u;
    EXPECT_FALSE(u.compile(blocks.c_str()));
    EXPECT_EQ(u.ctx.errorMessage, "nesting too deep");

    // Ordinary nesting stays well inside the limit.
    std::string fine = "int x = " + std::string(50, '(') + "1i" + std::string(50, ')') + "; printint(x);";
    EXPECT_EQ(runScript(fine.c_str()).output, "1");
}

// The report is the message on one line, then the source up to the error position and "!!!" with
// no line end. Setting compileOut is what turns it on here, as TestContext starts with a null
// stream.
TEST(QlangCompile, ErrorReportShowsTheTextBeforeThePosition)
{
    TestContext t;
    CapturedStream report;
    t.ctx.compileOut = report.file;
    EXPECT_FALSE(t.compile("int x;  x 1;"));
    // The two blanks between the statements count, which puts the 1 at offset 10, one further than
    // in the kErrors row with a single blank.
    EXPECT_EQ(t.errorOffset(), 10);
    EXPECT_EQ(report.text(), "ERROR: = expected after variable name\nint x;  x !!!");

    // At most 40 bytes before the position are shown.
    TestContext u;
    CapturedStream longReport;
    u.ctx.compileOut = longReport.file;
    std::string source = "int abcdefghij; int bcdefghijk; int cdefghijkl; int x; x 1;";
    EXPECT_FALSE(u.compile(source.c_str()));
    // The search finds the blank in front of the 1, so one is added to reach the error position,
    // 57. The excerpt then covers bytes 17 to 56 and begins in the middle of a word, with "nt
    // bcdefghijk;".
    size_t position = source.find(" 1;") + 1;
    EXPECT_EQ(longReport.text(),
              "ERROR: = expected after variable name\n" + source.substr(position - 40, 40) + "!!!");
}

// The word is set by the failing compile and has to be cleared by the next one in the same
// context, or a host would go on showing help for an error that is gone.
TEST(QlangCompile, HelpWordNamesABuiltinCalledWithoutParenthesis)
{
    TestContext t;
    EXPECT_FALSE(t.compile("vec3 v = normalize;"));
    EXPECT_EQ(t.ctx.helpWord, "normalize");
    EXPECT_TRUE(t.compile("printint(1i);"));
    EXPECT_EQ(t.ctx.helpWord, "");
}

// Pins the listing format: the instruction number, the native's name, then its operands. A
// variable appears as its name and its first word in variable memory, and the last operand here is
// the number of words. A declaration without a value emits the zero instruction, so x is cleared
// before the assignment stores into it. The one constant, 1i, accounts for constsize:4.
TEST(QlangListing, SmallProgramOperandForOperand)
{
    TestContext t;
    ASSERT_TRUE(t.compile("int x; x = 1i;"));
    EXPECT_EQ(t.ctx.listing,
              "   0 : zero [x:0],1\n"
              "   1 : copymem [x:0],1i,1\n"
              "constsize:4 ramsize:0\n");
}

TEST(QlangListing, FunctionsArraysAndConstants)
{
    TestContext t;
    ASSERT_TRUE(t.compile("int a[]; int sq(int n) { return n * n; } a[2i] = sq(3i); vec3 v = vec3(1, 2.5, -3); "
                          "float f = 2i;"));
    EXPECT_EQ(t.ctx.listing,
              "   0 : jump #,line3\n"
              "   1 : int_mul [#returnval_for_sq:1],[n:0],[n:0]\n"
              "   2 : return #\n"
              "   3 : copymem [n:0],3i,1\n"
              "   4 : call #,line1\n"
              "   5 : copymem m[0],[#returnval_for_sq:1],1\n"
              "   6 : setarray array0,m[0],2i\n"
              "   7 : copymem [v:2],(1,2.5,-3),3\n"
              "   8 : copymem [f:5],2,1\n"
              "constsize:40 ramsize:4\n");
    // The assembled words: native, count, operands; labels point at code words.
    ASSERT_GE(t.ctx.code.size(), 4u);
    // Word 0 is the native and word 1 the operand count. The jump has two operands, the # and the
    // label, so its label is word 3.
    EXPECT_EQ(t.ctx.code[1], 2u);
    // Instruction 3 starts after 4 + 5 + 3 words.
    EXPECT_EQ(t.ctx.code[3], (uint64_t)(uintptr_t)(t.ctx.code.data() + 12));
}

TEST(QlangListing, EchoNamesTheFunctionAtALabel)
{
    TestContext t;
    CapturedStream echo;
    t.ctx.compileOut = echo.file;
    ASSERT_TRUE(t.compile("int one() { return 1i; } printint(one());"));
    EXPECT_NE(echo.text().find("#,line1(one)"), std::string::npos) << echo.text();
}

// A call to a function defined further down cannot be linked when it is first read. The test
// checks that the second pass ran, that the call carries the number of the body's first
// instruction, and that the linked program computes 2 + 1.
TEST(QlangPasses, ForwardCallUsesTheSecondPassAndTheBodyLabel)
{
    TestContext t;
    CapturedStream echo;
    t.ctx.compileOut = echo.file;
    ASSERT_TRUE(t.compile("printint(later(2i)); int later(int n) { return n + 1i; }"));
    EXPECT_NE(echo.text().find("Starting second pass\n"), std::string::npos);
    EXPECT_EQ(t.ctx.passState, 2);
    // The call waits for the body's first instruction and is patched to it.
    EXPECT_NE(t.ctx.listing.find("call #,line5\n"), std::string::npos) << t.ctx.listing;
    // The same number, 5, is looked up on the body's own instruction, which proves that the label
    // meets the int_add and not the jump around the function.
    EXPECT_NE(t.ctx.listing.find("   5 : int_add"), std::string::npos) << t.ctx.listing;
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "3");

    TestContext single;
    ASSERT_TRUE(single.compile("int before(int n) { return n; } printint(before(2i));"));
    // passState stays 0 when callees come before their callers, so the cost of a second pass falls
    // only on programs that need it.
    EXPECT_EQ(single.ctx.passState, 0);
}

// A call inside a function is preceded by an instruction that saves the caller's words. It is
// needed only if the callee can get back to the caller, as variables have fixed words that a
// second activation would overwrite. In the other calls the save becomes a noop.
TEST(QlangPasses, RecursiveCallsKeepTheirSaveFramesOthersAreDemoted)
{
    TestContext recursive;
    ASSERT_TRUE(recursive.compile("int f(int n) { if (n < 1i) return 0i; return f(n - 1i) + 1i; } printint(f(3i));"));
    EXPECT_NE(recursive.ctx.listing.find("prepare_call_recursive"), std::string::npos);
    EXPECT_NE(recursive.ctx.listing.find("call_recursive"), std::string::npos);

    TestContext plain;
    ASSERT_TRUE(plain.compile("int g(int n) { return n * 2i; } int f(int n) { return g(n) + 1i; } printint(f(3i));"));
    EXPECT_EQ(plain.ctx.listing.find("prepare_call_recursive"), std::string::npos) << plain.ctx.listing;
    EXPECT_EQ(plain.ctx.listing.find("call_recursive"), std::string::npos);
    // The noop holds the place of the save instruction, so the later instructions keep their
    // numbers.
    EXPECT_NE(plain.ctx.listing.find(" : noop \n"), std::string::npos);
    plain.ctx.runProgram();
    EXPECT_EQ(words(plain.out.text()), "7");

    // Mutual recursion reaches the caller through the other function.
    TestContext mutual;
    ASSERT_TRUE(mutual.compile("int a(int n) { if (n < 1i) return 0i; return b(n - 1i); } "
                               "int b(int n) { return a(n); } printint(a(4i));"));
    EXPECT_EQ(mutual.ctx.listing.find(" : noop"), std::string::npos) << mutual.ctx.listing;
}

// Counts the places where part occurs in text. The search resumes one character behind each hit,
// so overlapping occurrences count too.
size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Five calls are made from inside functions: a to b, b to c and c to a keep their saves, while d
// to a and d to c lose them. The call of d from the top level adds neither a save nor a noop. With
// n = 4, a and c both return 4, so d gives 8.
TEST(QlangPasses, OnlyCallsInsideACycleKeepTheirSaveFrames)
{
    TestContext t;
    ASSERT_TRUE(t.compile("int a(int n) { if (n < 1i) return 0i; return b(n - 1i) + 1i; } "
                          "int b(int n) { return c(n) * 1i; } int c(int n) { return a(n); } "
                          "int d(int n) { return a(n) + c(n); } printint(d(4i));"));
    // a -> b -> c -> a is a cycle; d only calls into it.
    EXPECT_EQ(countOf(t.ctx.listing, "prepare_call_recursive"), 3u) << t.ctx.listing;
    // The " : " in front ties the match to the start of an instruction. Without it the name would
    // also be found inside prepare_call_recursive and each call would count twice.
    EXPECT_EQ(countOf(t.ctx.listing, " : call_recursive #"), 3u) << t.ctx.listing;
    EXPECT_EQ(countOf(t.ctx.listing, " : noop"), 2u) << t.ctx.listing;
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "8");
}

// Frames of nested functions: a recursive function saves its own words only,
// and a call into its nested function that cannot come back saves nothing.
TEST(QlangPasses, NestedFunctionsHaveFramesApartFromTheirEncloser)
{
    // The operands of a save come in pairs of first word and word count, here for the parameters,
    // the temporaries and the locals. The program adds 2 * n for n = 3, 2 and 1, which is 12.
    TestContext t;
    ASSERT_TRUE(t.compile("int f(int n) { int g(int m) { int t = m; return t * 2i; } if (n <= 0i) return 0i; "
                          "int r = f(n - 1i); return g(n) + r; } printint(f(3i));"));
    // f's locals are r alone; g's parameter, result and local lie outside f's frame.
    EXPECT_NE(t.ctx.listing.find("prepare_call_recursive #,[n:0],1,m[0],1,[r:2],1\n"), std::string::npos)
        << t.ctx.listing;
    EXPECT_EQ(countOf(t.ctx.listing, "prepare_call_recursive"), 1u) << t.ctx.listing;
    EXPECT_EQ(countOf(t.ctx.listing, " : noop"), 1u) << t.ctx.listing;
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "12");

    // A nested function calling back into its encloser saves the encloser's
    // whole frame with its own: six ranges.
    TestContext back;
    // While add is active, f runs again and overwrites n and acc, so the call inside add must save
    // f's words as well as k. Ranges of zero words stay in the list, which keeps three ranges per
    // function. f(3) is 3 + f(2), f(2) is 2 + f(1) and f(1) is 1, giving 6.
    ASSERT_TRUE(back.compile("int f(int n) { int acc = n; void add(int k) { acc += f(k - 1i); } "
                             "if (n > 0i) add(n); return acc; } printint(f(3i));"));
    EXPECT_NE(back.ctx.listing.find("prepare_call_recursive #,[k:3],1,m[0],0,[n:0],0,[n:0],1,m[0],1,[acc:2],1\n"),
              std::string::npos)
        << back.ctx.listing;
    back.ctx.runProgram();
    EXPECT_EQ(words(back.out.text()), "6");
}

// A long expression of all three operator classes, reduced like a short one.
TEST(QlangPasses, LongExpressionKeepsPrecedenceAndOrder)
{
    // The fixed seed gives the same expression on every run. The shift drops the lowest bits,
    // which repeat after short periods in a generator of this kind.
    uint32_t seed = 99;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    const int32_t values[3] = {3, -2, 7};
    const char* names[3] = {"a", "b", "c"};
    std::string text = "int a = 3i; int b = -2i; int c = 7i; printint(a";
    // Sum of products, wrapping like the machine's ints.
    uint32_t sum = 0, product = 3;
    // product holds the multiplicative run that is still open, with its sign, and sum the runs
    // already closed. For a - b * c the minus closes 3 and opens 0 - (-2) = 2, the multiplication
    // makes it 14, and the total is 17.
    for (int k = 1; k < 5000; ++k) {
        uint32_t op = next() % 3, which = next() % 3;
        text += op == 0 ? " + " : op == 1 ? " - " : " * ";
        text += names[which];
        uint32_t value = (uint32_t)values[which];
        if (op == 2) {
            product *= value;
        } else {
            sum += product;
            product = op == 0 ? value : 0u - value;
        }
    }
    // The last run has no operator behind it to close it, so it is added here.
    sum += product;
    // The right side also tests the order within a class: 0 - 5 + 5 is 0 from left to right but
    // -10 from the right. The comparison binds loosest, so one printed 1 covers both sides.
    text += " == 0i - 5i + 5i + b * 0i + " + std::to_string((int32_t)sum) + "i);";
    ScriptRun run = runScript(text.c_str());
    ASSERT_TRUE(run.compiled) << run.error;
    EXPECT_EQ(run.output, "1");
}

// Each declaration ends up as a single copymem of a finished constant: the product 6i, the int 2i
// turned into a float, and the vector scaled to (2,4,6).
TEST(QlangPasses, ConstantsAreFoldedAtCompileTime)
{
    TestContext t;
    ASSERT_TRUE(t.compile("int x = 2i * 3i; float y = 2i; vec3 v = vec3(1, 2, 3) * 2;"));
    EXPECT_EQ(t.ctx.listing,
              "   0 : copymem [x:0],6i,1\n"
              "   1 : copymem [y:1],2,1\n"
              "   2 : copymem [v:2],(2,4,6),3\n"
              "constsize:60 ramsize:0\n");
}

// Each nonzero hex digit, highest first, becomes the letter that many places behind a. Dropping
// zeros makes the code ambiguous: 18 is 0x12 and 258 is 0x102, and both give "bc".
TEST(QlangScopes, ScopeCodeLettersSkipZeroDigits)
{
    EXPECT_EQ(qlangScopeCode(0), "");
    EXPECT_EQ(qlangScopeCode(1), "b");
    EXPECT_EQ(qlangScopeCode(15), "p");
    EXPECT_EQ(qlangScopeCode(18), "bc");
    EXPECT_EQ(qlangScopeCode(258), "bc");
    EXPECT_EQ(qlangScopeCode(0x12345678), "bcdefghi");
}

// Four functions share the name h, one in each branch. The first if adds 1 and the second takes
// its else and adds 40, so a call linked to the h of another block would change the 41.
TEST(QlangScopes, FunctionsInBlocksAreSeparate)
{
    ScriptRun run = runScript(
        "int r = 0i; if (1i) { int h() { return 1i; } r += h(); } else { int h() { return 2i; } r += h(); } "
        "if (0i) { int h() { return 30i; } r += h(); } else { int h() { return 40i; } r += h(); } printint(r);");
    ASSERT_TRUE(run.compiled) << run.error;
    EXPECT_EQ(run.output, "41");
}

// Faults mended in the compiler.

TEST(QlangFaults, SelfCallArgumentsReadTheParametersFromBeforeTheCall)
{
    // Storing the arguments one by one would set a to 18 first and then compute 18 % 18, ending
    // with 18. Taking both from the old values gives (48,18), (18,12), (12,6), (6,0) and the
    // result 6.
    EXPECT_EQ(runScript("int gcd(int a, int b) { if (b == 0i) return a; return gcd(b, a % b); } "
                        "printint(gcd(48i, 18i)); printint(gcd(17i, 5i));")
                  .output,
              "6 1");
    // Swapped parameters.
    EXPECT_EQ(runScript("int order(int a, int b) { if (a > b) return a * 100i + b; return order(b, a); } "
                        "printint(order(3i, 10i));")
                  .output,
              "1003");
    // A nested call of the callee inside an argument.
    EXPECT_EQ(runScript("int sub(int a, int b) { return a - b; } printint(sub(10i, sub(3i, 1i)));").output, "8");
    // An argument variable changed by a later argument's call keeps the earlier value.
    EXPECT_EQ(runScript("int g = 1i; int bump() { g = g + 10i; return 0i; } int first(int a, int b) { return a; } "
                        "printint(first(g, bump())); printint(g);")
                  .output,
              "1 11");
    // Calls without aliasing give the same results with no extra copies.
    TestContext t;
    // The other argument is a constant and cannot change g, so g is copied straight into the
    // parameter without a temporary.
    ASSERT_TRUE(t.compile("float g = 2; float mix(float a, float b) { return a * 10 + b; } printfloat(mix(g, 3));"));
    EXPECT_NE(t.ctx.listing.find("copymem [a:1],[g:0],1"), std::string::npos) << t.ctx.listing;
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "23");
}

// A failed compile must drop what the script declared but keep what the host bound. p is already
// declared when the stray x fails, so a count of 3 shows that p is gone, and the second compile
// shows that both host names still resolve.
TEST(QlangFaults, FailedCompileKeepsTheHostVariables)
{
    TestContext t;
    float rot[3] = {0.5f, 0.0f, 0.0f};
    float pos[3] = {1.0f, 2.0f, 3.0f};
    t.ctx.bindHostVariable("vec3", "inputrot", rot);
    t.ctx.bindHostVariable("vec3", "inputpos", pos);
    EXPECT_FALSE(t.compile("vec3 p = inputpos; x"));
    EXPECT_EQ(t.ctx.variableCount(), 3);  // placeholder and the two host variables
    ASSERT_TRUE(t.compile("vec3 p = inputpos + inputrot; printfloat(p * vec3(1, 10, 100));"))
        << t.ctx.errorMessage;
    t.ctx.runProgram();
    // The weights 1, 10 and 100 spread the vector (1.5, 2, 3) over one number: 1.5 + 20 + 300.
    EXPECT_EQ(words(t.out.text()), "321.5");
}

// One context is compiled, run, compiled again and rebound before its second run.
TEST(QlangFaults, RecompileInTheSameContext)
{
    TestContext t;
    float pos[3] = {1.0f, 2.0f, 3.0f};
    t.ctx.bindHostVariable("vec3", "inputpos", pos);
    const char* source = "float x = inputpos * vec3(1, 1, 1); int a[]; a[0i] = 5i; printfloat(x);";
    ASSERT_TRUE(t.compile(source));
    t.ctx.runProgram();
    ASSERT_TRUE(t.compile(source)) << t.ctx.errorMessage;
    float moved[3] = {3.0f, 3.0f, 3.0f};
    // Binding a known name again replaces its values in place. The compiled code sees them without
    // a new compile, so the second run prints 9 instead of 6, and the variable count stays at 4.
    t.ctx.bindHostVariable("vec3", "inputpos", moved);
    t.ctx.runProgram();
    EXPECT_EQ(words(t.out.text()), "6 9");
    EXPECT_EQ(t.ctx.variableCount(), 4);  // placeholder, inputpos, x, a
    // Compiling again reuses the old script's variable words.
    size_t words = t.ctx.varMem.size();
    // The local variable words hides the helper of that name from here to the end of the test, so
    // printed output has to be compared above it.
    ASSERT_TRUE(t.compile(source));
    EXPECT_EQ(t.ctx.varMem.size(), words);
}

// The first script would print 5 twice if the parameter x shared its word with the top-level x.
// The second shows that a parameter's name is unknown behind its function.
TEST(QlangFaults, FunctionParametersStayInsideTheirFunction)
{
    ScriptRun run = runScript("float x = 1; float f(float x) { return x; } printfloat(f(5)); printfloat(x);");
    EXPECT_EQ(run.output, "5 1");
    ScriptRun undefined = runScript("void f(int hidden) { } hidden = 1i;");
    EXPECT_EQ(undefined.error, "Error");
}

TEST(QlangFaults, ABranchPastTheLastReturnDoesNotRunOnIntoOtherCode)
{
    // The call with 1i has to come first: it leaves 7 in the result variable, which the call with
    // 0i then returns without setting it.
    ScriptRun run = runScript("int f(int n) { if (n > 0i) return 7i; } printint(f(1i)); printint(f(0i)); "
                              "printint(99i);");
    ASSERT_TRUE(run.compiled) << run.error;
    EXPECT_EQ(run.output, "7 7 99");  // f(0) returns what its result variable holds
}

}  // namespace

namespace {

// Scripts come with levels: mangled text must give a message or a program
// that runs to a stop, never a crash, a hang or a read past the text.
TEST(QlangCompile, MangledScriptsFailCleanlyOrRun)
{
    // Covers forward calls, recursion, arrays, comments and exit in one text, so that a few edits
    // can reach many parts of the compiler.
    const std::string program =
        "int a[][]; vec3 v = vec3(1, 2.5, -3); float f(float x, int n) { float r = x; "
        "while (n > 0i) { r *= x; n -= 1i; } return r; }\r"
        "if (f(2, 3i) >= 16) { a[1i][2i] = 7i; } else { a[0i][0i] = -1i; } printint(a[1i][2i] + g(2i)); "
        "int g(int k) { if (k < 1i) return 0i; return k + g(k - 1i); } printfloat(len(v) * 2i); "
        "int h(int p, int q) { return h(q, p % 3i); } /* c */ v ^= normalize(v); exit();";
    // Mostly characters that mean something to the language, with a control byte and 0xff added.
    // It has no zero byte, which would cut the text short at c_str(), and the draw below leaves
    // out the terminator by using sizeof - 1.
    const char alphabet[] = " (){}[];,=+-*/%^&|<>!ifwhlnt0123456789.iv_\r\n\"\x01\xff";
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    // Each round starts again from the intact program, so damage does not pile up and most of the
    // text stays meaningful.
    for (int round = 0; round < 20000; ++round) {
        std::string text = program;
        int edits = 1 + (int)(next() % 4);
        // The emptiness check also guards the modulo below, which would divide by zero if the
        // erasures had removed everything.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            size_t at = next() % text.size();
            char c = alphabet[next() % (sizeof(alphabet) - 1)];
            // Replaces a byte, inserts one in front of it, or erases one to eight. An erase that
            // reaches past the end is cut off there by std::string.
            switch (next() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + (long)at, c); break;
            case 2: text.erase(at, 1 + next() % 8); break;
            }
        }
        TestContext t;
        t.ctx.printOut = nullptr;
        if (t.compile(text.c_str())) {
            // Edits can produce endless loops, for example by turning "n -= 1i" into "n += 1i", so
            // a small budget keeps 20000 rounds affordable.
            t.ctx.stepLimit = 20000;
            t.ctx.runProgram();
            // The budget is an exact bound: the loop may not overshoot it even where it runs two
            // instructions as one.
            EXPECT_LE(t.ctx.steps, 20000u);
        } else {
            EXPECT_FALSE(t.ctx.errorMessage.empty()) << text;
            EXPECT_GE(t.errorOffset(), 0) << text;
            EXPECT_LE(t.errorOffset(), (int)text.size()) << text;
        }
    }
}

}  // namespace
