// qlang: types, registration, the standard natives and the virtual machine.
#include "qlang/qlang.h"

#include "core/fatal.h"
#include "core/maths.h"
#include "core/vecmath.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kModule = "qlang\\qlang";

void formatFloat(const uint32_t* value, std::string& out)
{
    float f;
    std::memcpy(&f, value, 4);
    char text[64];
    snprintf(text, sizeof(text), "%g", f);
    out += text;
}

void formatInt(const uint32_t* value, std::string& out)
{
    char text[32];
    snprintf(text, sizeof(text), "%di", (int32_t)*value);
    out += text;
}

void formatVec3(const uint32_t* value, std::string& out)
{
    float v[3];
    std::memcpy(v, value, 12);
    char text[160];
    snprintf(text, sizeof(text), "(%g,%g,%g)", v[0], v[1], v[2]);
    out += text;
}

// Operand access. Memories are words; values are read and written by copy so
// that a float and an int may share a word without aliasing trouble.
inline uint32_t* address(const uint64_t* ops, int k) { return (uint32_t*)(uintptr_t)ops[k]; }

inline float getF(const uint64_t* ops, int k)
{
    float f;
    std::memcpy(&f, address(ops, k), 4);
    return f;
}
inline void setF(const uint64_t* ops, int k, float f) { std::memcpy(address(ops, k), &f, 4); }
inline int32_t getI(const uint64_t* ops, int k)
{
    int32_t i;
    std::memcpy(&i, address(ops, k), 4);
    return i;
}
inline void setI(const uint64_t* ops, int k, int32_t i) { std::memcpy(address(ops, k), &i, 4); }
inline vec3 getV(const uint64_t* ops, int k)
{
    float v[3];
    std::memcpy(v, address(ops, k), 12);
    return vec3(v[0], v[1], v[2]);
}
inline void setV(const uint64_t* ops, int k, const vec3& v)
{
    float w[3] = {v.x, v.y, v.z};
    std::memcpy(address(ops, k), w, 12);
}

// Converters: operand 1 result, operand 2 source.
void intFromFloat(QlangContext*, const uint64_t* ops) { setI(ops, 1, truncToInt32((double)getF(ops, 2))); }
void floatFromInt(QlangContext*, const uint64_t* ops) { setF(ops, 1, (float)getI(ops, 2)); }
void vec3FromFloat(QlangContext*, const uint64_t* ops)
{
    float f = getF(ops, 2);
    setV(ops, 1, vec3(f, f, f));
}
void vec3FromInt(QlangContext*, const uint64_t* ops)
{
    float f = (float)getI(ops, 2);
    setV(ops, 1, vec3(f, f, f));
}

// The values of the operators that the dispatch loop also runs in place.
inline float addF(float a, float b) { return a + b; }
inline float subF(float a, float b) { return a - b; }
inline float mulF(float a, float b) { return a * b; }
inline float divF(float a, float b) { return a / b; }
// Integer arithmetic wraps at 32 bits.
inline int32_t addI(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t subI(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t mulI(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t lessI(int32_t a, int32_t b) { return a < b ? 1 : 0; }
inline int32_t greaterI(int32_t a, int32_t b) { return a > b ? 1 : 0; }
inline int32_t eqLessI(int32_t a, int32_t b) { return a <= b ? 1 : 0; }
inline int32_t eqGreaterI(int32_t a, int32_t b) { return a >= b ? 1 : 0; }
inline int32_t eqI(int32_t a, int32_t b) { return a == b ? 1 : 0; }
// Float comparisons are the negation of the opposite test, so NaN compares true.
inline int32_t lessF(float a, float b) { return a >= b ? 0 : 1; }
inline int32_t eqLessF(float a, float b) { return a > b ? 0 : 1; }
inline int32_t eqGreaterF(float a, float b) { return b > a ? 0 : 1; }
inline int32_t eqF(float a, float b) { return (b < a || b > a) ? 0 : 1; }

// The operators that the dispatch loop also runs in place, as (kind, native,
// type of the operand words, type of the result word, value function); F is
// float, I int. The comparisons may run together with a jump on their result.
#define QLANG_ARITHMETIC(X)                                                                                \
    X(FloatAdd, floatAdd, F, F, addF) X(FloatSub, floatSub, F, F, subF) X(FloatMul, floatMul, F, F, mulF) \
    X(FloatDiv, floatDiv, F, F, divF) X(IntAdd, intAdd, I, I, addI) X(IntSub, intSub, I, I, subI)         \
    X(IntMul, intMul, I, I, mulI)
#define QLANG_COMPARISONS(X)                                                                                \
    X(IntLess, intLess, I, I, lessI) X(IntGreater, intGreater, I, I, greaterI)                             \
    X(IntEqLess, intEqLess, I, I, eqLessI) X(IntEqGreater, intEqGreater, I, I, eqGreaterI)                 \
    X(IntEq, intEq, I, I, eqI) X(FloatLess, floatLess, F, I, lessF) X(FloatEqLess, floatEqLess, F, I, eqLessF) \
    X(FloatEqGreater, floatEqGreater, F, I, eqGreaterF) X(FloatEq, floatEq, F, I, eqF)

// Operators: operand 1 result, 2 A, 3 B. Inputs are read before the result is
// written, since the result may be one of the operands.
#define QLANG_OPERATOR(kind, native, in, out, value) \
    void native(QlangContext*, const uint64_t* ops) { set##out(ops, 1, value(get##in(ops, 2), get##in(ops, 3))); }
QLANG_ARITHMETIC(QLANG_OPERATOR)
QLANG_COMPARISONS(QLANG_OPERATOR)
#undef QLANG_OPERATOR
void floatMod(QlangContext*, const uint64_t* ops) { setF(ops, 1, std::fmod(getF(ops, 2), getF(ops, 3))); }
// Division by zero gives 0, and the one overflowing quotient wraps, so no
// script can fault the machine.
void intDiv(QlangContext*, const uint64_t* ops)
{
    int32_t a = getI(ops, 2), b = getI(ops, 3);
    int32_t r;
    if (b == 0) r = 0;
    else if (b == -1) r = (int32_t)(0u - (uint32_t)a);
    else r = a / b;
    setI(ops, 1, r);
}
void intMod(QlangContext*, const uint64_t* ops)
{
    int32_t a = getI(ops, 2), b = getI(ops, 3);
    setI(ops, 1, (b == 0 || b == -1) ? 0 : a % b);
}
void vec3Add(QlangContext*, const uint64_t* ops) { setV(ops, 1, getV(ops, 2) + getV(ops, 3)); }
void vec3Sub(QlangContext*, const uint64_t* ops) { setV(ops, 1, getV(ops, 2) - getV(ops, 3)); }
void vec3Mul(QlangContext*, const uint64_t* ops)
{
    vec3 a = getV(ops, 2), b = getV(ops, 3);
    setV(ops, 1, vec3(a.x * b.x, a.y * b.y, a.z * b.z));
}
void vec3Dot(QlangContext*, const uint64_t* ops)
{
    vec3 a = getV(ops, 2), b = getV(ops, 3);
    setF(ops, 1, a.x * b.x + a.y * b.y + a.z * b.z);
}
void vec3Scale(QlangContext*, const uint64_t* ops)
{
    vec3 a = getV(ops, 2);
    float f = getF(ops, 3);
    setV(ops, 1, vec3(a.x * f, a.y * f, a.z * f));
}

// Built-in functions. Those that cost far more than an ordinary instruction
// pay for it from the step budget (see chargeSteps), so that a loop of them
// stops in about the time a loop of plain instructions does.
constexpr uint64_t kPrintSteps = 16;   // a formatted write
constexpr uint64_t kSeriesSteps = 4;   // one series function
constexpr uint64_t kRotateSteps = 16;  // a rotation built from series functions

void builtinExit(QlangContext* ctx, const uint64_t*) { ctx->stopProgram(""); }
void builtinPrintInt(QlangContext* ctx, const uint64_t* ops)
{
    if (ctx->chargeSteps(kPrintSteps) && ctx->printOut) fprintf(ctx->printOut, "%12d", getI(ops, 1));
}
void builtinPrintFloat(QlangContext* ctx, const uint64_t* ops)
{
    if (ctx->chargeSteps(kPrintSteps) && ctx->printOut) fprintf(ctx->printOut, "%12g", (double)getF(ops, 1));
}
void builtinSin(QlangContext* ctx, const uint64_t* ops)
{
    if (ctx->chargeSteps(kSeriesSteps)) setF(ops, 1, seriesSin(getF(ops, 2)));
}
void builtinCos(QlangContext* ctx, const uint64_t* ops)
{
    if (ctx->chargeSteps(kSeriesSteps)) setF(ops, 1, seriesCos(getF(ops, 2)));
}
void builtinSqrt(QlangContext*, const uint64_t* ops)
{
    float x = getF(ops, 2);
    setF(ops, 1, x * fastInvSqrt(x));
}
void builtinVec3(QlangContext*, const uint64_t* ops) { setV(ops, 1, vec3(getF(ops, 2), getF(ops, 3), getF(ops, 4))); }
void builtinLen(QlangContext*, const uint64_t* ops)
{
    vec3 v = getV(ops, 2);
    float s = v.x * v.x + v.y * v.y + v.z * v.z;
    setF(ops, 1, s * fastInvSqrt(s));
}
void builtinLenSqr(QlangContext*, const uint64_t* ops)
{
    vec3 v = getV(ops, 2);
    setF(ops, 1, v.x * v.x + v.y * v.y + v.z * v.z);
}
void builtinRlen(QlangContext*, const uint64_t* ops)
{
    vec3 v = getV(ops, 2);
    setF(ops, 1, fastInvSqrt(v.x * v.x + v.y * v.y + v.z * v.z));
}
void builtinNormalize(QlangContext*, const uint64_t* ops)
{
    vec3 v = getV(ops, 2);
    float s = v.x * v.x + v.y * v.y + v.z * v.z;
    if (s == 0.0f) {
        setV(ops, 1, vec3(0.0f, 0.0f, 0.0f));
        return;
    }
    float f = fastInvSqrt(s);
    setV(ops, 1, vec3(v.x * f, v.y * f, v.z * f));
}
void builtinCross(QlangContext*, const uint64_t* ops)
{
    vec3 a = getV(ops, 2), b = getV(ops, 3);
    setV(ops, 1, vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x));
}
void builtinRotate(QlangContext* ctx, const uint64_t* ops)
{
    if (!ctx->chargeSteps(kRotateSteps)) return;
    vec3 axis = getV(ops, 2);
    vec3 v = getV(ops, 3);
    rotateByRotationVector(v, axis);
    setV(ops, 1, v);
}

// Virtual-machine instructions. Operand 1 of the control instructions is the context.
void opSetArray(QlangContext* ctx, const uint64_t* ops)
{
    QlangArray* array = (QlangArray*)(uintptr_t)ops[1];
    int32_t dims = (int32_t)ops[0] - 2;
    int32_t indices[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < dims; ++k) indices[k] = getI(ops, 3 + k);
    if (!ctx->growArray(*array, indices)) return;
    int64_t offset = 0;
    for (int32_t k = 0; k < dims; ++k) offset += ((int64_t)indices[k] - array->lower[k]) * array->stride[k];
    std::memcpy(&array->elements[(size_t)offset], address(ops, 2), (size_t)array->elementSize * 4);
}

void opGetArray(QlangContext*, const uint64_t* ops)
{
    QlangArray* array = (QlangArray*)(uintptr_t)ops[1];
    int32_t dims = (int32_t)ops[0] - 2;
    int64_t offset = 0;
    bool inside = !array->elements.empty();
    for (int32_t k = 0; k < dims && inside; ++k) {
        int32_t i = getI(ops, 3 + k);
        if (i < array->lower[k] || i > array->upper[k]) inside = false;
        else offset += ((int64_t)i - array->lower[k]) * array->stride[k];
    }
    if (inside) std::memcpy(address(ops, 2), &array->elements[(size_t)offset], (size_t)array->elementSize * 4);
    else std::memset(address(ops, 2), 0, (size_t)array->elementSize * 4);
}

void opCopyMem(QlangContext*, const uint64_t* ops)
{
    // Assignments copy one word or a vector's three; the ranges may overlap,
    // so every word is read before any is written.
    uint32_t* to = address(ops, 1);
    const uint32_t* from = address(ops, 2);
    if (ops[3] == 1) {
        to[0] = from[0];
    } else if (ops[3] == 3) {
        uint32_t a = from[0], b = from[1], c = from[2];
        to[0] = a;
        to[1] = b;
        to[2] = c;
    } else {
        std::memmove(to, from, (size_t)ops[3] * 4);
    }
}

void opZero(QlangContext*, const uint64_t* ops) { std::memset(address(ops, 1), 0, (size_t)ops[2] * 4); }

void opJumpNonZero(QlangContext* ctx, const uint64_t* ops)
{
    if (getI(ops, 3) == 0) ctx->pc = (const uint64_t*)(uintptr_t)ops[2];
}

void opJump(QlangContext* ctx, const uint64_t* ops) { ctx->pc = (const uint64_t*)(uintptr_t)ops[2]; }

// Saved ranges are mostly a few words: those are copied inline rather than
// through a library call.
inline void copyWords(uint32_t* to, const uint32_t* from, size_t count)
{
    switch (count) {
    case 8: to[7] = from[7]; [[fallthrough]];
    case 7: to[6] = from[6]; [[fallthrough]];
    case 6: to[5] = from[5]; [[fallthrough]];
    case 5: to[4] = from[4]; [[fallthrough]];
    case 4: to[3] = from[3]; [[fallthrough]];
    case 3: to[2] = from[2]; [[fallthrough]];
    case 2: to[1] = from[1]; [[fallthrough]];
    case 1: to[0] = from[0]; break;
    default: std::memcpy(to, from, count * 4); break;
    }
}

void pushCall(QlangContext* ctx, const uint64_t* ops, uint8_t recursive)
{
    if (ctx->callStack.size() >= kQlangMaxCallDepth) {
        ctx->stopProgram(kQlangCallDepthMessage);
        return;
    }
    QlangCallEntry entry;
    entry.returnPos = ctx->pc;
    entry.recursive = recursive;
    ctx->callStack.push_back(entry);
    ctx->pc = (const uint64_t*)(uintptr_t)ops[2];
}

void opCall(QlangContext* ctx, const uint64_t* ops) { pushCall(ctx, ops, 0); }
void opCallRecursive(QlangContext* ctx, const uint64_t* ops) { pushCall(ctx, ops, 1); }

// The words a prepare_call_recursive saves: the sum of its positive counts.
uint64_t frameWords(const uint64_t* ops)
{
    int32_t pairs = ((int32_t)ops[0] - 1) / 2;
    uint64_t total = 0;
    for (int32_t pair = 0; pair < pairs; ++pair) {
        int64_t count = (int64_t)ops[3 + pair * 2];
        if (count > 0) total += (uint64_t)count;
    }
    return total;
}

// Makes room for one more save frame of the given words.
void growSaveStack(QlangContext* ctx, uint64_t total)
{
    // Frames above the depth are kept for reuse, so a recursive call does not
    // allocate once the stack has been that deep before.
    if (ctx->saveDepth == ctx->saveStack.size()) ctx->saveStack.emplace_back();
    // saveWords only grows; savedWords is the top of the words in use.
    size_t need = (size_t)(ctx->savedWords + total);
    size_t room = ctx->saveWords.size();
    if (need > room) ctx->saveWords.resize(need > 2 * room ? need : 2 * room);
}

// Operands: the context, then (address, immediate count) pairs.
void opPrepareCallRecursive(QlangContext* ctx, const uint64_t* ops)
{
    uint64_t total = frameWords(ops);
    if (ctx->savedWords + total > kQlangMaxSavedWords) {
        ctx->stopProgram(kQlangCallDepthMessage);
        return;
    }
    // Every saved word is copied twice, here and at the return: the budget
    // pays for both now, so that a frame of many words is no cheap step.
    if (!ctx->chargeSteps(2 * total)) return;
    growSaveStack(ctx, total);
    QlangSaveFrame& frame = ctx->saveStack[ctx->saveDepth++];
    frame.operands = ops;
    frame.firstWord = (size_t)ctx->savedWords;
    frame.ranges = nullptr;
    frame.rangeCount = 0;
    uint32_t* to = ctx->saveWords.data() + frame.firstWord;
    ctx->savedWords += total;
    int32_t pairs = ((int32_t)ops[0] - 1) / 2;
    for (int32_t pair = 0; pair < pairs; ++pair) {
        int64_t count = (int64_t)ops[3 + pair * 2];
        if (count <= 0) continue;
        copyWords(to, address(ops, 2 + pair * 2), (size_t)count);
        to += count;
    }
}

// Copies the top save frame's words back to where they came from and drops it.
void restoreFrame(QlangContext* ctx)
{
    const QlangSaveFrame& frame = ctx->saveStack[--ctx->saveDepth];
    const uint32_t* from = ctx->saveWords.data() + frame.firstWord;
    if (frame.ranges) {
        for (uint32_t r = 0; r < frame.rangeCount; ++r) {
            copyWords(frame.ranges[r].at, from, frame.ranges[r].count);
            from += frame.ranges[r].count;
        }
    } else {
        const uint64_t* saved = frame.operands;
        int32_t pairs = ((int32_t)saved[0] - 1) / 2;
        for (int32_t pair = 0; pair < pairs; ++pair) {
            int64_t count = (int64_t)saved[3 + pair * 2];
            if (count <= 0) continue;
            copyWords(address(saved, 2 + pair * 2), from, (size_t)count);
            from += count;
        }
    }
    ctx->savedWords = frame.firstWord;
}

void opReturn(QlangContext* ctx, const uint64_t*)
{
    if (ctx->callStack.empty()) return;
    QlangCallEntry entry = ctx->callStack.back();
    ctx->pc = entry.returnPos;
    if (entry.recursive && ctx->saveDepth > 0) restoreFrame(ctx);
    ctx->callStack.pop_back();
}

// Copies the old elements of dimension k onwards into the new layout.
void copyArrayBlock(const QlangArray& array, const int32_t* oldLower, const int32_t* oldUpper,
                    const int32_t* oldStride, const std::vector<uint32_t>& oldWords, int32_t k, int64_t source,
                    int64_t target, std::vector<uint32_t>& newWords)
{
    if (k == array.dims - 1) {
        // The last dimension's stride is the element size in both layouts, so
        // its elements form one run.
        int64_t to = target + ((int64_t)oldLower[k] - array.lower[k]) * array.stride[k];
        size_t count = (size_t)((int64_t)oldUpper[k] - oldLower[k] + 1) * (size_t)array.elementSize;
        std::memcpy(&newWords[(size_t)to], &oldWords[(size_t)source], count * 4);
        return;
    }
    for (int64_t i = oldLower[k]; i <= oldUpper[k]; ++i) {
        int64_t from = source + (i - oldLower[k]) * oldStride[k];
        int64_t to = target + (i - array.lower[k]) * array.stride[k];
        copyArrayBlock(array, oldLower, oldUpper, oldStride, oldWords, k + 1, from, to, newWords);
    }
}

}  // namespace

const char* const kQlangStepLimitMessage = "Script stopped: too many steps (endless loop?)";
const char* const kQlangCallDepthMessage = "Script stopped: recursion too deep";
const char* const kQlangArraySizeMessage = "Script stopped: array too large";

const QlangType g_qlangTypes[4] = {
    {"", 0, nullptr, {}},
    {"float", 1, formatFloat, {}},
    {"int", 1, formatInt, {}},
    {"vec3", 3, formatVec3, {}},
};

int32_t g_qlangFoldConstants = 1;

void registerConverters(QlangContext* ctx)
{
    for (const QlangType& type : g_qlangTypes) {
        ctx->typeNames[type.name] = (int32_t)ctx->types.size();
        ctx->types.push_back(type);
    }
    ctx->registerConverter("int", "float", "int_from_float", intFromFloat, 0);
    ctx->registerConverter("float", "int", "float_from_int", floatFromInt, 1);
    ctx->registerConverter("vec3", "float", "vec3_from_float", vec3FromFloat, 1);
    ctx->registerConverter("vec3", "int", "vec3_from_int", vec3FromInt, 1);
}

void registerOperators(QlangContext* ctx)
{
    ctx->registerOperator("+", 1, floatAdd, "float_add", "float", "float", "float");
    ctx->registerOperator("-", 1, floatSub, "float_sub", "float", "float", "float");
    ctx->registerOperator("*", 2, floatMul, "float_mul", "float", "float", "float");
    ctx->registerOperator("/", 2, floatDiv, "float_div", "float", "float", "float");
    ctx->registerOperator("%", 2, floatMod, "float_mod", "float", "float", "float");
    ctx->registerOperator("<", 0, intLess, "int_int_comp_less", "int", "int", "int");
    ctx->registerOperator("<", 0, floatLess, "float_float_comp_less", "int", "float", "float");
    ctx->registerOperator(">", 0, intGreater, "int_int_comp_greater", "int", "int", "int");
    ctx->registerOperator("<=", 0, intEqLess, "int_int_comp_eqless", "int", "int", "int");
    ctx->registerOperator("<=", 0, floatEqLess, "float_float_comp_eqless", "int", "float", "float");
    ctx->registerOperator(">=", 0, intEqGreater, "int_int_comp_eqgreater", "int", "int", "int");
    ctx->registerOperator(">=", 0, floatEqGreater, "float_float_comp_eqgreater", "int", "float", "float");
    ctx->registerOperator("==", 0, intEq, "int_int_comp_eq", "int", "int", "int");
    ctx->registerOperator("==", 0, floatEq, "float_float_comp_eq", "int", "float", "float");
    ctx->registerOperator("+", 1, intAdd, "int_add", "int", "int", "int");
    ctx->registerOperator("-", 1, intSub, "int_sub", "int", "int", "int");
    ctx->registerOperator("*", 2, intMul, "int_mul", "int", "int", "int");
    ctx->registerOperator("/", 2, intDiv, "int_div", "int", "int", "int");
    ctx->registerOperator("%", 2, intMod, "int_mod", "int", "int", "int");
    ctx->registerOperator("+", 1, vec3Add, "vec3_add", "vec3", "vec3", "vec3");
    ctx->registerOperator("-", 1, vec3Sub, "vec3_sub", "vec3", "vec3", "vec3");
    ctx->registerOperator("^", 2, vec3Mul, "vec3_mul", "vec3", "vec3", "vec3");
    ctx->registerOperator("*", 2, vec3Dot, "vec3_dot", "float", "vec3", "vec3");
    ctx->registerOperator("*", 2, vec3Scale, "vec3_scale", "vec3", "vec3", "float");
}

void registerBuiltins(QlangContext* ctx)
{
    ctx->registerFunction(builtinExit, "void", "exit", "", 0, "stops execution");
    ctx->registerFunction(builtinPrintInt, "void", "printint", "int", 0, "");
    ctx->registerFunction(builtinPrintFloat, "void", "printfloat", "float", 0, "");
    ctx->registerFunction(builtinSin, "float", "sin", "float", 1, "");
    ctx->registerFunction(builtinCos, "float", "cos", "float", 1, "");
    ctx->registerFunction(builtinSqrt, "float", "sqrt", "float", 1, "square root");
    ctx->registerFunction(builtinVec3, "vec3", "vec3", "float,float,float", 1,
                          "converts three floats into one 3D vector data.");
    ctx->registerFunction(builtinLen, "float", "len", "vec3", 1, "calculates the length of a 3D vector");
    ctx->registerFunction(builtinLenSqr, "float", "lensqr", "vec3", 1,
                          "calcualtes the square of the legnth of a 3D vector");
    ctx->registerFunction(builtinRlen, "float", "rlen", "vec3", 1,
                          "calculates the reciptrocal of the length of a 3D vector");
    ctx->registerFunction(builtinNormalize, "vec3", "normalize", "vec3", 1,
                          "scales the 3D vector to have a length of one.");
    ctx->registerFunction(builtinCross, "vec3", "cross", "vec3 a,vec3 b", 1,
                          "calculates the cross product of two 3D vector");
    ctx->registerFunction(vec3Dot, "float", "dot", "vec3 a,vec3 b", 1,
                          "returns the sum of the products of the two 3D vector's components");
    ctx->registerFunction(builtinRotate, "vec3", "rotate", "vec3 axis,vec3 v", 1,
                          "rotates the 3D vector v around the axis axis. Angle defined by the length of axis.");
}

void QlangContext::reset()
{
    hostWordCount = 0;
    arrays.clear();
    converterMap.clear();
    operators.clear();
    constPool.clear();
    ramTop = 0;
    varTop = 0;
    varNames.clear();
    typeNames.clear();
    variables.clear();
    compiledBefore = false;

    QlangVariable placeholder;
    placeholder.scopeWord = -1;
    variables.push_back(placeholder);
    operators.push_back(QlangOperator());

    types.clear();
    registerConverters(this);
    registerOperators(this);
    registerBuiltins(this);

    funcmap["setarray"] = opSetArray;
    funcmap["getarray"] = opGetArray;
    funcmap["copymem"] = opCopyMem;
    funcmap["zero"] = opZero;
    funcmap["jump_non_zero"] = opJumpNonZero;
    funcmap["jump"] = opJump;
    funcmap["call"] = opCall;
    funcmap["call_recursive"] = opCallRecursive;
    funcmap["prepare_call_recursive"] = opPrepareCallRecursive;
    funcmap["return"] = opReturn;
}

int32_t QlangContext::lookupType(const std::string& name)
{
    // An absent name enters the map with index 0, which also stands for void.
    return typeNames[name];
}

void QlangContext::registerFunction(NativeFn native, const char* returnType, const char* name, const char* params,
                                    int32_t pure, const char* help)
{
    int32_t result = lookupType(returnType);
    if (result == 0 && std::strcmp(returnType, "void") != 0) return;
    funcmap[std::string("#") + name] = native;

    QlangFunction fn;
    fn.instructionName = std::string("#") + name;
    fn.help = help;
    fn.params = params;
    fn.returnType = result;
    fn.pure = pure;
    const char* p = params;
    while (*p) {
        std::string typeWord;
        while (*p && *p != ',' && *p != ' ') typeWord += *p++;
        // The parameter name, up to and including the next ','.
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
        int32_t type = lookupType(typeWord);
        if (type == 0) assertFail("0", kModule, 190, 0, 0);
        fn.paramTypes.push_back(type);
    }
    functions[name] = fn;
}

void QlangContext::registerOperator(const char* symbol, int32_t precedenceClass, NativeFn native, const char* name,
                                    const char* resultType, const char* typeA, const char* typeB)
{
    QlangOperator op;
    op.instructionName = name;
    op.native = native;
    op.resultType = lookupType(resultType);
    op.typeA = lookupType(typeA);
    op.typeB = lookupType(typeB);
    op.precedence = precedenceClass;
    op.symbol = symbol;
    operatorMap[std::make_tuple(std::string(symbol), op.typeA, op.typeB)] = (int32_t)operators.size();
    operators.push_back(op);
    precedence[symbol] = precedenceClass;
    funcmap[name] = native;
}

void QlangContext::registerConverter(const char* targetType, const char* sourceType, const char* name,
                                     NativeFn native, int32_t flag)
{
    if (funcmap.count(name) != 0) assertFail("funcmap.count(func) == 0", kModule, 220, 0, 0);
    funcmap[name] = native;
    QlangConverter conv;
    conv.name = name;
    conv.flag = flag;
    conv.intype = lookupType(sourceType);
    conv.outtype = lookupType(targetType);
    types[(size_t)conv.intype].converterList.push_back(conv);
    converterMap[(conv.intype << 16) + conv.outtype] = conv;
}

bool QlangContext::bindHostVariable(const char* typeName, const char* name, const void* value)
{
    bindError.clear();
    auto found = varNames.find(name);
    if (found != varNames.end() && found->second != 0) {
        const QlangVariable& var = variables[(size_t)found->second];
        int32_t size = types[(size_t)var.type].size;
        // A script may declare the name itself. An array has no variable words
        // to copy into, and a wider type would read past the given value.
        auto given = typeNames.find(typeName);
        int32_t givenSize = given != typeNames.end() && given->second > 0 ? types[(size_t)given->second].size : size;
        if (var.dims > 0 || givenSize < size) {
            bindError = std::string("cannot bind host variable ") + name + ": the script declares it as " +
                        (var.dims > 0 ? "an array" : "a wider type");
            if (compileOut) fprintf(compileOut, "%s\n", bindError.c_str());
            return false;
        }
        uint32_t word = (uint32_t)var.storage - kQlangVarBase;
        if (value && size > 0) std::memcpy(&varMem[word], value, (size_t)size * 4);
        return true;
    }
    int32_t type = lookupType(typeName);
    if (type == 0) assertFail("0", kModule, 2278, 0, 0);
    QlangVariable var;
    var.name = name;
    var.type = type;
    var.storage = (int32_t)(kQlangVarBase + (uint32_t)varTop);
    var.scopeWord = 0;
    var.dims = 0;
    int32_t size = types[(size_t)type].size;
    // Assembled code and its decoded records hold addresses into the variable
    // memory: a new name that would move the block is refused, with the
    // compiled code kept as it was, until the next compile.
    if ((size_t)(varTop + size) > varMem.capacity() && !code.empty()) {
        bindError = std::string("cannot bind host variable ") + name + " after the compile: compile again";
        if (compileOut) fprintf(compileOut, "%s\n", bindError.c_str());
        return false;
    }
    varTop += size;
    varMem.resize((size_t)varTop, 0);
    if (value) std::memcpy(&varMem[(size_t)varTop - (size_t)size], value, (size_t)size * 4);
    varNames[name] = (int32_t)variables.size();
    variables.push_back(var);
    return true;
}

QlangValue QlangContext::allocTemp(int32_t type)
{
    if (type < 0 || (size_t)type >= types.size()) assertFail("type < types.size()", kModule, 400, type, 0);
    QlangValue value;
    value.type = type;
    value.code = (uint32_t)ramTop;
    value.isConst = 0;
    ramTop += types[(size_t)type].size;
    if (ramTop > ramHigh) ramHigh = ramTop;
    ramOwner.resize((size_t)ramTop, currentFunction);
    return value;
}

void QlangContext::setError(const std::string& message)
{
    if (stop) return;
    errorMessage = message;
    stop = true;
    errorPos = cursor;
}

void QlangContext::skipBlanks()
{
    while (*cursor != 0 && (int8_t)*cursor <= 32) ++cursor;
}

int QlangContext::stopProgram(const char* message)
{
    stopMessage = message;
    pc = code.data() + code.size();
    return 0;
}

namespace {

// What the dispatch loop does for a decoded instruction. Most kinds run one
// native's work in place on the decoded operands; kNative calls the native.
// The "...Jump" kinds and kFloatMulAdd/kFloatMulSub run an instruction
// together with the one after it, which reads its result (a comparison and
// the jump_non_zero on it; a product and the sum or difference taking it as
// its first operand); the second keeps its own record, for jumps to it.
#define QLANG_OTHER_KINDS(X)                                                                                   \
    X(kEnd) /* past the last instruction; first, so that a fresh record is one */                          \
    X(kNative) X(kFloatFromInt) X(kVec3Add) X(kVec3Sub) X(kVec3Scale) X(kVec3Dot) X(kCopy1) X(kCopy3)        \
    X(kCopyWords) X(kZero) X(kJump) X(kJumpIfZero) X(kCall) X(kPrepareCall) X(kReturn) X(kGetArray)         \
    X(kSetArray) X(kFloatMulAdd) X(kFloatMulSub)
#define QLANG_KIND(kind) kind,
#define QLANG_OPERATOR_KIND(kind, native, in, out, value) k##kind,
#define QLANG_JUMP_KIND(kind, native, in, out, value) k##kind##Jump,
enum OpKind : uint32_t {
    QLANG_OTHER_KINDS(QLANG_KIND) QLANG_ARITHMETIC(QLANG_OPERATOR_KIND) QLANG_COMPARISONS(QLANG_OPERATOR_KIND)
        QLANG_COMPARISONS(QLANG_JUMP_KIND) kKindCount
};
#undef QLANG_KIND
#undef QLANG_OPERATOR_KIND
#undef QLANG_JUMP_KIND

// Natives run in place on operands 1 (result), 2 and 3 (when there is one) as
// a, b and c.
struct InPlaceNative {
    NativeFn native;
    OpKind kind;
    OpKind withJump;  // the kind that also runs a following jump_non_zero on the result
    uint64_t operandCount = 3;
};

#define QLANG_ARITHMETIC_ENTRY(kind, native, in, out, value) {native, k##kind, kNative},
#define QLANG_COMPARISON_ENTRY(kind, native, in, out, value) {native, k##kind, k##kind##Jump},
const InPlaceNative kInPlaceNatives[] = {
    QLANG_ARITHMETIC(QLANG_ARITHMETIC_ENTRY) QLANG_COMPARISONS(QLANG_COMPARISON_ENTRY)
    {floatFromInt, kFloatFromInt, kNative, 2},
    {vec3Add, kVec3Add, kNative},
    {vec3Sub, kVec3Sub, kNative},
    {vec3Scale, kVec3Scale, kNative},
    {vec3Dot, kVec3Dot, kNative},
};
#undef QLANG_ARITHMETIC_ENTRY
#undef QLANG_COMPARISON_ENTRY

// Word access through a decoded address.
inline float loadF(uintptr_t p)
{
    float f;
    std::memcpy(&f, (const void*)p, 4);
    return f;
}
inline int32_t loadI(uintptr_t p)
{
    int32_t i;
    std::memcpy(&i, (const void*)p, 4);
    return i;
}
inline void storeF(uintptr_t p, float f) { std::memcpy((void*)p, &f, 4); }
inline void storeI(uintptr_t p, int32_t i) { std::memcpy((void*)p, &i, 4); }

// The offset of the element at the indices of a one- or two-dimensional array
// (the dimension count is 1 or 2), or -1 when an index lies outside.
inline int64_t elementOffset(const QlangArray& array, uint32_t dims, uintptr_t index0, uintptr_t index1)
{
    int32_t i = loadI(index0);
    if (i < array.lower[0] || i > array.upper[0]) return -1;
    int64_t offset = ((int64_t)i - array.lower[0]) * array.stride[0];
    if (dims == 2) {
        int32_t j = loadI(index1);
        if (j < array.lower[1] || j > array.upper[1]) return -1;
        offset += ((int64_t)j - array.lower[1]) * array.stride[1];
    }
    return offset;
}

}  // namespace

void QlangContext::decodeCode()
{
    const uint64_t* base = code.data();
    size_t words = code.size();
    ops.clear();
    saveRanges.clear();
    opAtCode.assign(words + 1, 0);
    std::vector<size_t> starts;
    for (size_t at = 0; at + 1 < words; at += 2 + (size_t)code[at + 1]) starts.push_back(at);
    uint32_t endIndex = (uint32_t)starts.size();
    std::fill(opAtCode.begin(), opAtCode.end(), endIndex);
    for (size_t k = 0; k < starts.size(); ++k) opAtCode[starts[k]] = (uint32_t)k;
    ops.resize(starts.size() + 1);  // the last record stands for the end

    // The record of the instruction starting at a code address; the end's for
    // any address that starts none.
    auto opAt = [&](uint64_t address) -> uintptr_t {
        const uint64_t* p = (const uint64_t*)(uintptr_t)address;
        size_t index = p >= base && p < base + words ? opAtCode[(size_t)(p - base)] : endIndex;
        return (uintptr_t)&ops[index];
    };
    // The save ranges go into one list, so their addresses are taken at the end.
    std::vector<std::pair<size_t, size_t>> rangeSpans(starts.size(), {0, 0});
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint64_t* operands = base + starts[k] + 1;
        uint64_t n = operands[0];
        QlangOp& op = ops[k];
        op.native = (NativeFn)(uintptr_t)base[starts[k]];
        op.operands = operands;
        op.kind = kNative;
        // An instruction whose operands run past the code is left to its native.
        if (starts[k] + 2 + n > words) continue;
        NativeFn native = op.native;
        for (const InPlaceNative& entry : kInPlaceNatives) {
            if (entry.native != native || n != entry.operandCount) continue;
            op.kind = entry.kind;
            op.a = (uintptr_t)operands[1];
            op.b = (uintptr_t)operands[2];
            op.c = n > 2 ? (uintptr_t)operands[3] : 0;
        }
        if (native == opCopyMem && n == 3) {
            op.kind = operands[3] == 1 ? kCopy1 : operands[3] == 3 ? kCopy3 : kCopyWords;
            op.a = (uintptr_t)operands[1];
            op.b = (uintptr_t)operands[2];
            op.c = (uintptr_t)operands[3];
        } else if (native == opZero && n == 2) {
            op.kind = kZero;
            op.a = (uintptr_t)operands[1];
            op.c = (uintptr_t)operands[2];
        } else if (native == opJump && n == 2) {
            op.kind = kJump;
            op.b = opAt(operands[2]);
        } else if (native == opJumpNonZero && n == 3) {
            op.kind = kJumpIfZero;
            op.b = opAt(operands[2]);
            op.c = (uintptr_t)operands[3];
        } else if ((native == opCall || native == opCallRecursive) && n == 2) {
            op.kind = kCall;
            op.a = (uintptr_t)(operands + 1 + n);  // the return position
            op.b = opAt(operands[2]);
            op.extra = native == opCallRecursive ? 1 : 0;
        } else if (native == opReturn) {
            op.kind = kReturn;
        } else if (native == opPrepareCallRecursive && n >= 1) {
            op.kind = kPrepareCall;
            op.c = (uintptr_t)frameWords(operands);
            // A frame of a few words is kept as single words, which the loop
            // copies without looking at the counts.
            bool singleWords = op.c <= 16;
            size_t first = saveRanges.size();
            for (uint64_t pair = 0; pair < (n - 1) / 2; ++pair) {
                int64_t count = (int64_t)operands[3 + pair * 2];
                if (count <= 0) continue;
                uint32_t* at = (uint32_t*)(uintptr_t)operands[2 + pair * 2];
                for (int64_t k = 0; k < (singleWords ? count : 1); ++k) {
                    QlangSaveRange range;
                    range.at = at + k;
                    range.count = singleWords ? 1 : (uint32_t)count;
                    saveRanges.push_back(range);
                }
            }
            rangeSpans[k] = {first, saveRanges.size() - first};
        } else if ((native == opGetArray || native == opSetArray) && (n == 3 || n == 4)) {
            op.kind = native == opGetArray ? kGetArray : kSetArray;
            op.a = (uintptr_t)operands[1];
            op.b = (uintptr_t)operands[2];
            op.c = (uintptr_t)operands[3];
            op.d = n == 4 ? (uintptr_t)operands[4] : 0;
            op.extra = (uint32_t)n - 2;  // dimensions
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        if (ops[k].kind != kPrepareCall) continue;
        ops[k].a = (uintptr_t)(saveRanges.data() + rangeSpans[k].first);
        ops[k].b = (uintptr_t)rangeSpans[k].second;
    }
    // Pairs run as one: a comparison and the jump_non_zero on its result; a
    // product and the sum or difference whose first operand it is.
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        QlangOp& op = ops[k];
        const QlangOp& next = ops[k + 1];
        if (next.kind == kJumpIfZero && next.c == op.a) {
            for (const InPlaceNative& entry : kInPlaceNatives)
                if (entry.kind == op.kind && entry.withJump != kNative) {
                    op.kind = entry.withJump;
                    break;
                }
        } else if (op.kind == kFloatMul && (next.kind == kFloatAdd || next.kind == kFloatSub) && next.b == op.a) {
            op.kind = next.kind == kFloatAdd ? kFloatMulAdd : kFloatMulSub;
        }
    }
    decodedFor = base;
}

// The dispatch loop jumps from one instruction's code straight to the next's
// through the labels' addresses where the compiler has them (GCC and Clang),
// and goes through a switch elsewhere.
#if defined(__GNUC__) && !defined(QLANG_PORTABLE_DISPATCH)
#define QLANG_THREADED_DISPATCH 1
#endif

void QlangContext::runProgram()
{
    stopMessage.clear();
    callStack.clear();
    // Frames left by a stopped run can never be returned to; drop them.
    saveDepth = 0;
    savedWords = 0;
    steps = 0;
    if (code.empty()) return;
    const uint64_t* base = code.data();
    const uint64_t* end = base + code.size();
#ifdef QLANG_THREADED_DISPATCH
#define QLANG_LABEL(kind) &&run_##kind,
#define QLANG_OPERATOR_LABEL(kind, native, in, out, value) &&run_k##kind,
#define QLANG_JUMP_LABEL(kind, native, in, out, value) &&run_k##kind##Jump,
    static const void* const labels[kKindCount] = {
        QLANG_OTHER_KINDS(QLANG_LABEL) QLANG_ARITHMETIC(QLANG_OPERATOR_LABEL) QLANG_COMPARISONS(QLANG_OPERATOR_LABEL)
            QLANG_COMPARISONS(QLANG_JUMP_LABEL)};
#undef QLANG_LABEL
#undef QLANG_OPERATOR_LABEL
#undef QLANG_JUMP_LABEL
#endif
    if (decodedFor != base || opAtCode.size() != code.size() + 1) decodeCode();
#ifdef QLANG_THREADED_DISPATCH
    // A fresh decoding leaves the labels to be filled in here.
    if (ops.front().handler == nullptr)
        for (QlangOp& op : ops) op.handler = labels[op.kind];
#endif
    const QlangOp* first = ops.data();
    const QlangOp* endOp = first + (ops.size() - 1);
    const uint32_t* opIndex = opAtCode.data();
    // The record to go on with after the program counter was set.
    auto opAt = [&](const uint64_t* p) { return p >= end ? endOp : first + opIndex[p - base]; };

    running = true;
    // The step count lives in a local while the loop runs; it is handed to the
    // context around every native call, which may read or change it. Each
    // instruction is one step, counted as it starts; once the count has
    // reached the budget, the run stops before the next instruction.
    uint64_t count = 0;
    uint64_t limit = stepLimit;
    const QlangOp* op = first;

#ifdef QLANG_THREADED_DISPATCH
#define QLANG_CASE(kind) run_##kind:
#define QLANG_NEXT()                                      \
    do {                                                  \
        if (__builtin_expect(count >= limit, 0)) goto outOfSteps; \
        goto* op->handler;                                \
    } while (0)
    goto* op->handler;
    {
#else
#define QLANG_CASE(kind) case kind:
#define QLANG_NEXT()                       \
    do {                                   \
        if (count >= limit) goto outOfSteps; \
        goto dispatch;                     \
    } while (0)
dispatch:
    switch ((OpKind)op->kind) {
    case kKindCount:
#endif
    QLANG_CASE(kEnd)
        goto finish;

    QLANG_CASE(kNative)
        ++count;
    callNative : {
        const uint64_t* next = op->operands + 1 + op->operands[0];
        pc = next;
        steps = count;
        op->native(this, op->operands);
        count = steps;
        limit = stepLimit;
        op = pc == next ? op + 1 : opAt(pc);
    }
        QLANG_NEXT();

    // The operators, with the values their natives compute.
#define QLANG_OPERATOR_CASE(kind, native, in, out, value)              \
    QLANG_CASE(k##kind)                                                  \
    ++count;                                                             \
    store##out(op->a, value(load##in(op->b), load##in(op->c)));          \
    ++op;                                                                \
    QLANG_NEXT();

    QLANG_ARITHMETIC(QLANG_OPERATOR_CASE)
    QLANG_COMPARISONS(QLANG_OPERATOR_CASE)
#undef QLANG_OPERATOR_CASE

    // Two instructions run as one: the second counts as a step of its own and
    // may be where the budget ends, so it is looked at in between.
#define QLANG_STEP_TO_SECOND()               \
    ++op;                                    \
    if (count >= limit) goto outOfSteps;     \
    ++count;

    // A comparison and the jump_non_zero after it that tests its result.
#define QLANG_COMPARE_JUMP_CASE(kind, native, in, out, value)    \
    QLANG_CASE(k##kind##Jump)                                    \
    {                                                            \
        ++count;                                                 \
        int32_t result = value(load##in(op->b), load##in(op->c)); \
        storeI(op->a, result);                                   \
        QLANG_STEP_TO_SECOND()                                   \
        op = result == 0 ? (const QlangOp*)op->b : op + 1;       \
    }                                                            \
    QLANG_NEXT();

    QLANG_COMPARISONS(QLANG_COMPARE_JUMP_CASE)
#undef QLANG_COMPARE_JUMP_CASE

    // A product and the sum or difference that takes it as its first operand:
    // the product is stored as before, and the second instruction reads its
    // other operand after that store, as it would on its own.
#define QLANG_MULTIPLY_THEN(kind, value)                  \
    QLANG_CASE(kind)                                      \
    {                                                     \
        ++count;                                          \
        float product = mulF(loadF(op->b), loadF(op->c)); \
        storeF(op->a, product);                           \
        QLANG_STEP_TO_SECOND()                            \
        storeF(op->a, value(product, loadF(op->c)));      \
        ++op;                                             \
    }                                                     \
    QLANG_NEXT();

    QLANG_MULTIPLY_THEN(kFloatMulAdd, addF)
    QLANG_MULTIPLY_THEN(kFloatMulSub, subF)
#undef QLANG_MULTIPLY_THEN
#undef QLANG_STEP_TO_SECOND

    QLANG_CASE(kFloatFromInt)
        ++count;
        storeF(op->a, (float)loadI(op->b));
        ++op;
        QLANG_NEXT();

    // Vector operators: their natives, called directly.
#define QLANG_DIRECT(kind, native) \
    QLANG_CASE(kind)               \
    ++count;                       \
    native(this, op->operands);    \
    ++op;                          \
    QLANG_NEXT();

    QLANG_DIRECT(kVec3Add, vec3Add)
    QLANG_DIRECT(kVec3Sub, vec3Sub)
    QLANG_DIRECT(kVec3Scale, vec3Scale)
    QLANG_DIRECT(kVec3Dot, vec3Dot)
#undef QLANG_DIRECT

    QLANG_CASE(kCopy1)
        ++count;
        *(uint32_t*)op->a = *(const uint32_t*)op->b;
        ++op;
        QLANG_NEXT();
    QLANG_CASE(kCopy3)
    {
        // The ranges may overlap: every word is read before any is written.
        ++count;
        const uint32_t* from = (const uint32_t*)op->b;
        uint32_t x = from[0], y = from[1], z = from[2];
        uint32_t* to = (uint32_t*)op->a;
        to[0] = x;
        to[1] = y;
        to[2] = z;
        ++op;
    }
        QLANG_NEXT();
    QLANG_CASE(kCopyWords)
        ++count;
        std::memmove((void*)op->a, (const void*)op->b, (size_t)op->c * 4);
        ++op;
        QLANG_NEXT();
    QLANG_CASE(kZero)
        ++count;
        std::memset((void*)op->a, 0, (size_t)op->c * 4);
        ++op;
        QLANG_NEXT();

    QLANG_CASE(kJump)
        ++count;
        op = (const QlangOp*)op->b;
        QLANG_NEXT();
    QLANG_CASE(kJumpIfZero)
        ++count;
        op = loadI(op->c) == 0 ? (const QlangOp*)op->b : op + 1;
        QLANG_NEXT();

    QLANG_CASE(kCall)
        ++count;
        if (callStack.size() >= kQlangMaxCallDepth) {
            steps = count;
            stopProgram(kQlangCallDepthMessage);
            goto finish;
        }
        callStack.push_back(QlangCallEntry{(const uint64_t*)op->a, (uint8_t)op->extra, op + 1});
        op = (const QlangOp*)op->b;
        QLANG_NEXT();

    QLANG_CASE(kPrepareCall)
    {
        ++count;
        uint64_t total = op->c;
        if (savedWords + total > kQlangMaxSavedWords) {
            steps = count;
            stopProgram(kQlangCallDepthMessage);
            goto finish;
        }
        // The budget pays for saving and restoring every word now (see
        // opPrepareCallRecursive).
        if (count > limit || 2 * total > limit - count) {
            count = limit;
            steps = count;
            stopProgram(kQlangStepLimitMessage);
            goto finish;
        }
        count += 2 * total;
        if (saveDepth == saveStack.size() || savedWords + total > saveWords.size()) growSaveStack(this, total);
        QlangSaveFrame& frame = saveStack[saveDepth++];
        const QlangSaveRange* ranges = (const QlangSaveRange*)op->a;
        uint32_t rangeCount = (uint32_t)op->b;
        frame.operands = op->operands;
        frame.firstWord = (size_t)savedWords;
        frame.ranges = ranges;
        frame.rangeCount = rangeCount;
        uint32_t* to = saveWords.data() + savedWords;
        savedWords += total;
        if (total == rangeCount) {
            for (uint32_t r = 0; r < rangeCount; ++r) to[r] = *ranges[r].at;
        } else {
            for (uint32_t r = 0; r < rangeCount; ++r) {
                copyWords(to, ranges[r].at, ranges[r].count);
                to += ranges[r].count;
            }
        }
        ++op;
    }
        QLANG_NEXT();

    QLANG_CASE(kReturn)
        ++count;
        if (callStack.empty()) {
            ++op;
        } else {
            const QlangCallEntry& entry = callStack.back();
            if (entry.recursive && saveDepth > 0) {
                // Frames of single words (see decodeCode) are copied back here.
                const QlangSaveFrame& frame = saveStack[saveDepth - 1];
                if (frame.ranges && savedWords - frame.firstWord == frame.rangeCount) {
                    const uint32_t* from = saveWords.data() + frame.firstWord;
                    for (uint32_t r = 0; r < frame.rangeCount; ++r) *frame.ranges[r].at = from[r];
                    savedWords = frame.firstWord;
                    --saveDepth;
                } else {
                    restoreFrame(this);
                }
            }
            op = entry.returnOp ? entry.returnOp : opAt(entry.returnPos);
            callStack.pop_back();
        }
        QLANG_NEXT();

    QLANG_CASE(kGetArray)
    {
        ++count;
        const QlangArray& array = *(const QlangArray*)op->a;
        int64_t offset = array.elements.empty() ? -1 : elementOffset(array, op->extra, op->c, op->d);
        uint32_t* to = (uint32_t*)op->b;
        int32_t size = array.elementSize;
        if (offset >= 0) {
            const uint32_t* from = array.elements.data() + offset;
            for (int32_t k = 0; k < size; ++k) to[k] = from[k];
        } else {
            for (int32_t k = 0; k < size; ++k) to[k] = 0;
        }
        ++op;
    }
        QLANG_NEXT();
    QLANG_CASE(kSetArray)
    {
        // A store inside the bounds runs here; one that grows the array goes
        // to the native.
        ++count;
        QlangArray& array = *(QlangArray*)op->a;
        int64_t offset = array.elements.empty() ? -1 : elementOffset(array, op->extra, op->c, op->d);
        if (offset < 0) goto callNative;
        uint32_t* to = array.elements.data() + offset;
        const uint32_t* from = (const uint32_t*)op->b;
        for (int32_t k = 0; k < array.elementSize; ++k) to[k] = from[k];
        ++op;
    }
        QLANG_NEXT();
    }
#undef QLANG_CASE
#undef QLANG_NEXT

outOfSteps:
    if (op == endOp) goto finish;
    steps = count;
    stopProgram(kQlangStepLimitMessage);
finish:
    pc = end;
    steps = count;
    running = false;
}
#undef QLANG_ARITHMETIC
#undef QLANG_COMPARISONS
#undef QLANG_OTHER_KINDS

bool QlangContext::chargeSteps(uint64_t work)
{
    // Natives also run at compile time, to fold constants: no budget then.
    if (!running) return true;
    if (steps > stepLimit || work > stepLimit - steps) {
        steps = stepLimit;
        stopProgram(kQlangStepLimitMessage);
        return false;
    }
    steps += work;
    return true;
}

bool QlangContext::growArray(QlangArray& array, const int32_t* indices)
{
    int32_t dims = array.dims;
    int64_t lower[4], upper[4];
    bool changed = false;
    for (int32_t k = 0; k < dims; ++k) {
        lower[k] = array.lower[k];
        upper[k] = array.upper[k];
        int64_t i = indices[k];
        // Margins of an eighth of the span, in 64 bits so that no span overflows.
        if (i < lower[k]) {
            lower[k] = i - (upper[k] - lower[k]) / 8;
            changed = true;
        }
        if (i > upper[k]) {
            upper[k] = i + (upper[k] - lower[k]) / 8;
            changed = true;
        }
    }
    if (!changed) return true;

    // A store that would need more words than the cap stops the run and
    // leaves the array as it was.
    auto refuse = [this]() {
        stopProgram(kQlangArraySizeMessage);
        return false;
    };
    int64_t extent[4], stride[4];
    int64_t total = array.elementSize;
    for (int32_t k = dims - 1; k >= 0; --k) {
        if (lower[k] < INT32_MIN || upper[k] > INT32_MAX) return refuse();
        extent[k] = upper[k] - lower[k] + 1;
        stride[k] = total;
        if (extent[k] > (int64_t)arrayWordLimit) return refuse();
        total *= extent[k];
        if (total > (int64_t)arrayWordLimit) return refuse();
    }
    uint64_t otherWords = arrayWords - array.elements.size();
    if (otherWords + (uint64_t)total > arrayWordLimit) return refuse();

    // When only the first dimension's upper bound moves (rows appended, or a
    // one-dimensional array growing upward), every element keeps its offset:
    // extend in place, with spare room so that appending is not quadratic.
    bool onlyFirstUpper = !array.elements.empty() && lower[0] == array.lower[0];
    for (int32_t k = 1; k < dims && onlyFirstUpper; ++k)
        onlyFirstUpper = lower[k] == array.lower[k] && upper[k] == array.upper[k];
    if (onlyFirstUpper) {
        // The budget pays for the words cleared, and for those moved when the
        // block is reallocated.
        uint64_t work = (uint64_t)total - array.elements.size();
        if ((size_t)total > array.elements.capacity()) work += array.elements.size();
        if (!chargeSteps(work)) return false;
        if ((size_t)total > array.elements.capacity()) {
            uint64_t room = (uint64_t)total + (uint64_t)total / 2;
            if (room > arrayWordLimit - otherWords) room = arrayWordLimit - otherWords;
            array.elements.reserve((size_t)room);
        }
        array.elements.resize((size_t)total, 0);
        array.upper[0] = (int32_t)upper[0];
        arrayWords = otherWords + (uint64_t)total;
        return true;
    }

    if (!chargeSteps((uint64_t)total)) return false;
    int32_t oldLower[4], oldUpper[4], oldStride[4];
    std::memcpy(oldLower, array.lower, sizeof(oldLower));
    std::memcpy(oldUpper, array.upper, sizeof(oldUpper));
    std::memcpy(oldStride, array.stride, sizeof(oldStride));
    std::vector<uint32_t> oldWords;
    oldWords.swap(array.elements);
    for (int32_t k = 0; k < dims; ++k) {
        array.lower[k] = (int32_t)lower[k];
        array.upper[k] = (int32_t)upper[k];
        array.stride[k] = (int32_t)stride[k];
    }
    array.elements.assign((size_t)total, 0);
    if (!oldWords.empty()) copyArrayBlock(array, oldLower, oldUpper, oldStride, oldWords, 0, 0, 0, array.elements);
    arrayWords = otherWords + (uint64_t)total;
    return true;
}
