// qlang: the small statically typed scripting language of the scene scripts.
//
// One QlangContext holds both halves: the compiler (a recursive-descent reader
// that emits instruction records while it reads, folds constants and links
// calls) and the virtual machine that runs the assembled code words. Every
// value lives in one of three word memories (constant pool, RAM for
// temporaries, variable memory) or in an array record; code words carry raw
// addresses into them, so the VM looks up nothing at run time. It decodes the
// code once after each assembly (QlangContext::decodeCode) into records that
// its dispatch loop runs, most of them in place rather than through the native.
//
// Code word layout of one instruction: native address, operand count n, then
// n operand words. A native receives the context and the address of the count
// word; operand k lies k words after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

struct QlangContext;

typedef void (*NativeFn)(QlangContext* ctx, const uint64_t* operands);
// Appends the text of one value (given by its first word) for the listing.
typedef void (*QlangFormatter)(const uint32_t* value, std::string& out);

// Type indices, the same in every context.
enum : int32_t { kQlangVoid = 0, kQlangFloat = 1, kQlangInt = 2, kQlangVec3 = 3 };

// Operand code classes (the top bits of a 32-bit operand code).
constexpr uint32_t kQlangVarBase = 0x10000000u;
constexpr uint32_t kQlangImmBase = 0x20000000u;
constexpr uint32_t kQlangConstBase = 0x40000000u;
constexpr uint32_t kQlangLabelBase = 0x60000000u;
constexpr uint32_t kQlangContextCode = 0x70000001u;
constexpr uint32_t kQlangArrayBase = 0x80000000u;

// Run-time limits. Scripts come with levels, so a run must end and must not
// take unbounded memory, whatever the script does. The step budget bounds the
// work of a run, not only its instructions: each instruction is one step, and
// the words a recursive call saves and restores, the array words a store
// clears or moves and the costly built-ins (writes, series functions) add
// theirs, so that no run takes more than about a second or two of CPU.
constexpr uint64_t kQlangDefaultStepLimit = 400000000ull;  // steps per run
constexpr uint32_t kQlangMaxCallDepth = 10000;
constexpr uint64_t kQlangMaxSavedWords = 1ull << 24;       // words held by recursion save frames
constexpr uint64_t kQlangMaxArrayWords = 1ull << 24;       // words of all arrays of a context together
// Compile-time limits: nesting of blocks and expressions, and the source size
// (which bounds every memory and code range below its operand-code class).
constexpr int32_t kQlangMaxNesting = 200;
constexpr size_t kQlangMaxSourceBytes = 1u << 24;

// Messages of the run-time limits.
extern const char* const kQlangStepLimitMessage;
extern const char* const kQlangCallDepthMessage;
extern const char* const kQlangArraySizeMessage;

struct QlangConverter {
    std::string name;  // also the key of its native in funcmap
    int32_t flag = 0;  // 1: used implicitly by operator lookup
    int32_t intype = 0;
    int32_t outtype = 0;
};

struct QlangType {
    std::string name;
    int32_t size = 0;  // 32-bit words
    QlangFormatter formatter = nullptr;
    std::vector<QlangConverter> converterList;  // converters whose source is this type
};

// The static table of the four types; their position is their index.
extern const QlangType g_qlangTypes[4];
// Compile-time evaluation of operators and conversions on constants.
extern int32_t g_qlangFoldConstants;

struct QlangFunction {
    std::string instructionName;  // "#" + script name
    std::string help;
    std::string params;  // parameter text as registered, e.g. "vec3 a,vec3 b"
    int32_t returnType = -1;
    int32_t pure = 0;
    std::vector<int32_t> paramTypes;
};

struct QlangOperator {
    std::string instructionName;
    NativeFn native = nullptr;
    int32_t resultType = 0, typeA = 0, typeB = 0;
    int32_t precedence = 0;  // 0 comparison, 1 additive, 2 multiplicative
    std::string symbol;
};

struct QlangVariable {
    std::string name;
    int32_t type = 0;
    int32_t storage = 0;    // operand code, or ~array index for an array
    int32_t scopeWord = 0;  // 0 for host variables
    int32_t dims = 0;       // 0 scalar, 1..4 array
};

struct QlangArray {
    std::string name;
    int32_t dims = 0;
    int32_t lower[4] = {0, 0, 0, 0};
    int32_t upper[4] = {-1, -1, -1, -1};
    int32_t stride[4] = {0, 0, 0, 0};
    int32_t elementSize = 0;
    std::vector<uint32_t> elements;
};

struct QlangValue {
    int32_t type = 0;  // 0 for an expression result: already stored in the destination
    uint32_t code = 0;
    uint8_t isConst = 0;
};

struct QlangInstruction {
    std::string name;
    std::vector<uint32_t> operands;
};

// The words a recursive call saved: one range per (address, count) pair of its
// prepare_call_recursive, in pair order. A frame holds three ranges (parameters,
// temporaries, locals) per function whose storage the call may overwrite: the
// caller's own and, inside a nested function, an enclosing function's. The
// pairs are read again from the instruction's operands at the return, and the
// words of all frames lie one after another in the context's saveWords.
struct QlangSaveRange {
    uint32_t* at = nullptr;
    uint32_t count = 0;
};
struct QlangSaveFrame {
    const uint64_t* operands = nullptr;  // of the prepare_call_recursive
    size_t firstWord = 0;                // where the frame's words start in saveWords
    // The ranges with words, as decoded for the dispatch loop; none when the
    // native pushed the frame (its pairs are then read from the operands).
    const QlangSaveRange* ranges = nullptr;
    uint32_t rangeCount = 0;
};

// One instruction as the dispatch loop runs it (QlangContext::decodeCode): its
// operands taken out of the code words once, so that running it reads them
// straight from here. What a, b, c and d hold depends on the kind; native and
// operands are always those of the code words, for instructions run by
// calling their native.
struct QlangOp {
    const void* handler = nullptr;  // the loop's label for the kind (computed goto)
    NativeFn native = nullptr;
    const uint64_t* operands = nullptr;  // the count word in the code
    uintptr_t a = 0, b = 0, c = 0, d = 0;
    uint32_t kind = 0;
    uint32_t extra = 0;
};

struct QlangCallEntry {
    const uint64_t* returnPos = nullptr;
    uint8_t recursive = 0;
    // The dispatch loop's record of the instruction at returnPos; none when the
    // native made the call.
    const QlangOp* returnOp = nullptr;
};

struct QlangCallSite {
    int32_t prepareIndex = -1;  // -1 for calls at the top level
    int32_t callIndex = 0;
    // The calling and the called function by QlangScope::id (their names are in
    // the function list); the caller is -1 at the top level.
    int32_t callerId = -1, calleeId = -1;
};

// The record of a function body (and of the top level).
struct QlangScope {
    std::string name;  // qualified name; empty at the top level
    int32_t resultType = 0;
    int32_t paramCount = 0;
    int32_t paramWords = 0;  // the parameters' words together
    int32_t firstParam = 0;  // variable index of the first parameter
    int32_t scopeWord = -1;  // -1 top level, else the body's offset in the source
    int32_t codePos = -1;    // instruction index of the body's first instruction
    int32_t varTop = 0, ramTop = 0;  // at the start of the body
    std::vector<int32_t> waitingCalls;  // call instructions waiting for codePos
    // Position in the context's function list, and that of the function whose
    // body defines this one (-1: defined at the top level, not nested).
    int32_t id = -1, parentId = -1;
    int32_t varEnd = 0, ramEnd = 0;  // the tops at the end of the body
};

struct QlangContext {
    // Seam to the scenes library: the object whose natives reach it through
    // the context. For scene scripts it is the script holder, which registers
    // the scene functions (registerFunction) and binds the host variables
    // "inputrot" and "inputpos" (bindHostVariable) itself, and reads the
    // error message, help word, listing and stop message; this library knows
    // neither the holder nor the scene functions.
    void* owner = nullptr;
    std::map<int32_t, QlangConverter> converterMap;  // (source << 16) + target
    int32_t hostWordCount = 0;
    int32_t passState = 0;
    const char* cursor = nullptr;
    const char* src = nullptr;
    bool stop = false;
    int32_t ramTop = 0, ramHigh = 0, varTop = 0, arrayCount = 0;
    std::vector<QlangCallSite> callSites;
    std::vector<QlangType> types;
    std::vector<QlangVariable> variables;
    std::map<int32_t, std::string> labelNames;
    std::map<std::string, int32_t> typeNames;
    std::map<std::string, int32_t> varNames;
    std::vector<QlangOperator> operators;
    std::map<std::string, NativeFn> funcmap;
    std::map<std::tuple<std::string, int32_t, int32_t>, int32_t> operatorMap;
    std::map<std::string, int32_t> precedence;
    std::map<std::string, QlangFunction> functions;
    std::map<uint32_t, int32_t> constTypes;
    std::map<uint32_t, std::string> varWordNames;
    std::map<std::string, QlangScope> scriptFunctions;
    std::vector<QlangCallEntry> callStack;
    std::vector<QlangSaveFrame> saveStack;  // frames in use: the first saveDepth
    std::vector<uint32_t> saveWords;        // the saved words of the frames in use: the first savedWords
    std::vector<QlangArray> arrays;
    std::vector<uint32_t> constPool, ram, varMem;
    std::vector<uint64_t> code;
    // The code as the dispatch loop runs it (decodeCode): one record per
    // instruction and a last one for the end of the code, the record of the
    // instruction starting at each code word (the end's for other words), the
    // save ranges of the recursive calls, and the code block it was made for
    // (assembling a new block clears it).
    std::vector<QlangOp> ops;
    std::vector<uint32_t> opAtCode;
    std::vector<QlangSaveRange> saveRanges;
    const uint64_t* decodedFor = nullptr;
    std::vector<QlangInstruction> instructions;
    std::string listing;
    std::string compilerText;
    std::string errorMessage;
    std::string helpWord;
    const char* errorPos = nullptr;
    const uint64_t* pc = nullptr;
    std::string stopMessage;

    // Not in the original record: the source text the compiler reads, where
    // printouts go, and the run-time limits' bookkeeping.
    std::string source;
    FILE* printOut = stdout;    // printint / printfloat
    FILE* compileOut = stdout;  // error report, listing echo, pass notes; null = silent
    uint64_t stepLimit = kQlangDefaultStepLimit;
    uint64_t steps = 0;
    bool running = false;  // inside runProgram
    uint64_t savedWords = 0;
    size_t saveDepth = 0;
    uint64_t arrayWords = 0;
    // Words all arrays of the context may hold together; a host that runs
    // many contexts under one budget lowers it.
    uint64_t arrayWordLimit = kQlangMaxArrayWords;
    std::string word;          // the current word of the reader
    int32_t nesting = 0;
    int32_t scriptCallCount = 0;
    std::vector<std::pair<std::string, int32_t>> nameUndo;  // (name, earlier index or -1)
    // Script functions by QlangScope::id, the function whose body is being
    // compiled (-1 at the top level), and the function owning each allocated
    // variable-memory and RAM word (-1: the top level or a host variable).
    std::vector<QlangScope*> functionList;
    int32_t currentFunction = -1;
    std::vector<int32_t> varOwner, ramOwner;
    // Name resolution of script calls: the functions each name reaches now
    // (innermost last), what each open scope made visible, and, for the second
    // pass, the functions of each scope name.
    std::unordered_map<std::string, std::vector<QlangScope*>> visibleFunctions;
    std::vector<std::vector<std::string>> activeScopes;
    std::map<std::string, std::vector<QlangScope*>> functionsByScope;
    // Why the last bindHostVariable was refused; empty after a bind that worked.
    std::string bindError;
    // Tables as they were before the last compile began (host variables only).
    bool compiledBefore = false;
    std::vector<QlangVariable> hostVariables;
    int32_t lastCompileVariableCount = 0;
    int32_t hostVarTop = 0;

    QlangContext() = default;
    ~QlangContext() = default;
    QlangContext(const QlangContext&) = delete;
    QlangContext& operator=(const QlangContext&) = delete;

    // Registration (the standard tables come from reset).
    void reset();
    void registerFunction(NativeFn native, const char* returnType, const char* name, const char* params,
                          int32_t pure, const char* help);
    void registerOperator(const char* symbol, int32_t precedenceClass, NativeFn native, const char* name,
                          const char* resultType, const char* typeA, const char* typeB);
    void registerConverter(const char* targetType, const char* sourceType, const char* name, NativeFn native,
                           int32_t flag);
    // A new name gets fresh variable words; false with bindError when it
    // cannot be bound (after a compile, one that would move the variable
    // memory under the compiled code).
    bool bindHostVariable(const char* typeName, const char* name, const void* value);
    int32_t lookupType(const std::string& name);

    QlangValue allocTemp(int32_t type);
    void setError(const std::string& message);
    void skipBlanks();
    int32_t instructionCount() const { return (int32_t)instructions.size(); }
    int32_t variableCount() const { return (int32_t)variables.size(); }

    // Virtual machine.
    void runProgram();
    void decodeCode();
    int stopProgram(const char* message);
    bool growArray(QlangArray& array, const int32_t* indices);
    // Adds work beyond the one step of an instruction (words saved, array words
    // written) to the step count; past the budget the run stops instead.
    bool chargeSteps(uint64_t work);

    // Compiler.
    void setSource(const char* text);
    bool compileProgram();
    void readWord();
    void resetPass();
    void runPass();
    int compileStatement(QlangScope& scope, const std::string& scopeName, bool topLevel);
    void compileBlock(QlangScope& scope, const std::string& scopeName);
    QlangValue compileExpression(char terminator, int32_t expectedType, uint32_t dest, QlangScope& scope,
                                 const std::string& scopeName);
    QlangValue compileOperand(char terminator, bool first, int32_t expectedType, uint32_t dest, QlangScope& scope,
                              const std::string& scopeName);
    QlangValue compileCall(const std::string& name, bool wantValue, bool first, char terminator,
                           int32_t expectedType, uint32_t dest, QlangScope& scope, const std::string& scopeName);
    QlangValue convertValue(QlangValue value, int32_t target, uint32_t dest);
    void linkRecursiveCalls();
    void assemble();
    uint64_t resolveOperand(uint32_t code);

    // Compiler helpers.
    int32_t emit(const char* name, std::initializer_list<uint32_t> operands);
    int32_t emit(const std::string& name, const std::vector<uint32_t>& operands);
    QlangValue addConstant(int32_t type, const uint32_t* words);
    QlangValue compileLiteral();
    bool readName(std::string& out);
    bool peekTerminator(char terminator) const;
    QlangScope* resolveScriptFunction(const std::string& name);
    void showFunction(QlangScope* fn);
    void enterScope(const std::string& scopeName);
    void leaveScope();
    void compileDeclaration(int32_t type, QlangScope& scope, const std::string& scopeName);
    void compileFunctionDefinition(int32_t resultType, const std::string& name, QlangScope& scope,
                                   const std::string& scopeName);
    void compileVariableStatement(int32_t varIndex, QlangScope& scope, const std::string& scopeName);
    QlangValue compileScriptCall(QlangScope& callee, bool wantValue, QlangScope& scope,
                                 const std::string& scopeName);
    uint32_t allocVariableWords(int32_t size, int32_t owner);
    void reportError();
    void bindName(const std::string& name, int32_t index);
    void unbindNames(size_t mark);
};

// The standard tables, called by QlangContext::reset in this order.
void registerConverters(QlangContext* ctx);
void registerOperators(QlangContext* ctx);
void registerBuiltins(QlangContext* ctx);

// The body's scope-name component: the offset as eight hex digits, each
// non-zero digit d written as the letter 'a' + d, zero digits left out.
std::string qlangScopeCode(uint32_t offset);
