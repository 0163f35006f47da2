// qlang: the compiler (reader, code generation, passes, linking), the assembler
// and its listing.
#include "qlang/qlang.h"

#include "core/fatal.h"
#include "core/maths.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kModule = "qlang\\qlang";
// Passed as dest when the caller has no place for the value, so the result goes to a temporary or
// stays where it is. Real destinations are codes of variable words, which lie far below this
// number, so the two cannot be mixed up.
constexpr uint32_t kNoDest = 0xFFFFFFFFu;

// What compileStatement tells compileBlock: kStatementBlockEnd means that the cursor stands on a
// '}' which has not been consumed yet.
enum { kStatementDone = 0, kStatementBlockEnd = 1 };

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
// The test for zero is needed because strchr also finds the terminating zero of its string, so the
// end of the text would count as an operator character.
bool isOperatorChar(char c) { return c != 0 && std::strchr("+-*/%^&|=!<>", c) != nullptr; }
// The cast makes bytes from 128 up negative, so they count as blanks too: 0xA0 becomes -96. Zero
// is left out so that a loop over blanks stops at the end of the text.
bool isBlank(char c) { return c != 0 && (int8_t)c <= 32; }

// The callers pass sizes and counts, which are not negative; a negative n would fall below
// kQlangImmBase and be read as a variable code.
uint32_t imm(int32_t n) { return kQlangImmBase + (uint32_t)n; }
uint32_t label(int32_t n) { return kQlangLabelBase + (uint32_t)n; }

// Calls a native at compile time with operands pointing at constant words.
void callNative(QlangContext* ctx, NativeFn native, const std::vector<uint32_t*>& pointers)
{
    // Builds the same layout an instruction has in the code, the count word and then the operand
    // words, so one native serves both compile time and run time. The pointers must be taken after
    // the last addConstant, because a growing pool can move its words.
    std::vector<uint64_t> operands;
    operands.push_back(pointers.size());
    for (uint32_t* p : pointers) operands.push_back((uint64_t)(uintptr_t)p);
    native(ctx, operands.data());
}

// Counts the depth of the recursive descent for one C++ scope. Statements, blocks and expressions
// each hold one, so they share the limit. The destructor takes back the count also when the limit
// was passed, which keeps the counter balanced on every early return.
struct NestingGuard {
    QlangContext* ctx;
    explicit NestingGuard(QlangContext* c) : ctx(c)
    {
        if (++ctx->nesting > kQlangMaxNesting) ctx->setError("nesting too deep");
    }
    ~NestingGuard() { --ctx->nesting; }
};

}  // namespace

// The example 0x1A3 has the non-zero digits 1, 10 and 3 and gives "bkd". An offset of 0 gives an
// empty string.
std::string qlangScopeCode(uint32_t offset)
{
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4) {
        uint32_t digit = (offset >> shift) & 15;
        if (digit) out += (char)('a' + digit);
    }
    return out;
}

// A null text compiles as an empty program. The compiler's src, cursor and errorPos point into
// this string, so a new text leaves them invalid until compileProgram sets them again.
void QlangContext::setSource(const char* text) { source = text ? text : ""; }

// Returns the index of the new instruction rather than a reference, because the list grows and
// moves. Callers keep the index to fill in jump targets later or to turn the instruction into a
// noop.
int32_t QlangContext::emit(const char* name, std::initializer_list<uint32_t> operands)
{
    QlangInstruction instruction;
    instruction.name = name;
    instruction.operands.assign(operands.begin(), operands.end());
    instructions.push_back(std::move(instruction));
    return (int32_t)instructions.size() - 1;
}

int32_t QlangContext::emit(const std::string& name, const std::vector<uint32_t>& operands)
{
    QlangInstruction instruction;
    instruction.name = name;
    instruction.operands = operands;
    instructions.push_back(std::move(instruction));
    return (int32_t)instructions.size() - 1;
}

// Appends a constant to the pool and returns its operand code. With words null the slot is filled
// with zeros, and the folding code then lets a native write the result into it. Equal constants
// are not merged, so each call takes new words and may move the pool.
QlangValue QlangContext::addConstant(int32_t type, const uint32_t* words)
{
    uint32_t index = (uint32_t)constPool.size();
    int32_t size = types[(size_t)type].size;
    for (int32_t i = 0; i < size; ++i) constPool.push_back(words ? words[i] : 0);
    // Keyed by the constant's first word; resolveOperand uses it to pick the formatter for the
    // listing.
    constTypes[index] = type;
    QlangValue value;
    value.type = type;
    value.code = kQlangConstBase + index;
    value.isConst = 1;
    return value;
}

// Reads a run of word characters without skipping anything first.
bool QlangContext::readName(std::string& out)
{
    // A result that is empty but true means that no word character stood at the cursor. Only a
    // word of more than 32 characters gives false.
    out.clear();
    while (isWordChar(*cursor)) {
        if (out.size() == 32) {
            setError("word too long");
            out.clear();
            return false;
        }
        out += *cursor++;
    }
    return true;
}

// Skips blanks and comments and reads the next word into the member word. An empty word without
// stop means that some other character comes next, and the callers then look at the cursor. As
// word is shared, a caller that needs it after the next read must copy it.
void QlangContext::readWord()
{
    word.clear();
    for (;;) {
        skipBlanks();
        // Where a word is expected a '/' can only begin a comment; compileExpression reads the
        // division sign straight from the cursor and does not come through here.
        if (cursor[0] != '/') break;
        if (cursor[1] == '/') {
            // A line comment ends at a carriage return; a line feed alone does not end it.
            cursor += 2;
            while (*cursor != 0 && *cursor != 13) ++cursor;
            continue;
        }
        if (cursor[1] == '*') {
            const char* end = std::strstr(cursor + 2, "*/");
            if (!end) {
                // Moves to the end of the text, because no later position could be read as code.
                cursor += std::strlen(cursor);
                setError("comment not ended by */");
                return;
            }
            cursor = end + 2;
            continue;
        }
        setError("Unexpected /   ( /* comments */   or // comment EOL )");
        return;
    }
    if (!readName(word)) return;
    // The end of the text sets stop without a message. At the top level that is the normal end of
    // a pass, so callers for which it comes too early have to make an error of it themselves.
    if (word.empty() && *cursor == 0) stop = true;
}

// Tells whether the operand just read is the whole expression, in which case it may be written
// straight to its destination. Works on a copy of the cursor and consumes nothing. A terminator of
// 0 stands for an argument, ended by ',' or ')'.
bool QlangContext::peekTerminator(char terminator) const
{
    const char* p = cursor;
    while (isBlank(*p)) ++p;
    if (terminator) return *p == terminator;
    return *p == ',' || *p == ')';
}

// Names declared in a body go out of sight at its end: every binding is
// logged with what the name meant before, and undone in reverse order.
void QlangContext::bindName(const std::string& name, int32_t index)
{
    auto found = varNames.find(name);
    // -1 records that the name had no meaning before, so that undoing it erases the entry instead
    // of restoring an index.
    nameUndo.push_back({name, found == varNames.end() ? -1 : found->second});
    varNames[name] = index;
}

// The mark is the log's size from before the scope began. If a name went from index 3 to 5 and
// then to 7, the log holds 3 and 5; undoing from the back sets 5 and then 3, which is the right
// final state.
void QlangContext::unbindNames(size_t mark)
{
    while (nameUndo.size() > mark) {
        const auto& undo = nameUndo.back();
        if (undo.second < 0) varNames.erase(undo.first);
        else varNames[undo.first] = undo.second;
        nameUndo.pop_back();
    }
}

// Takes the next words of variable memory for owner and returns the operand code of the first.
// Words are not given back when a block ends, so within a pass two variables never share one.
uint32_t QlangContext::allocVariableWords(int32_t size, int32_t owner)
{
    uint32_t word = (uint32_t)varTop;
    varTop += size;
    // The resize fills only the new entries, so varOwner must have had exactly varTop entries
    // before. layOutFrames later sorts the words by these owners.
    varOwner.resize((size_t)varTop, owner);
    return kQlangVarBase + word;
}

// Clears what one pass produces: code, constants, labels, call sites and scopes. Variables, names,
// varTop and the function records are left to compileProgram, since the second pass starts from
// saved variables but needs the functions found by the first.
void QlangContext::resetPass()
{
    nameUndo.clear();
    callSites.clear();
    labelNames.clear();
    constTypes.clear();
    varWordNames.clear();
    constPool.clear();
    ramHigh = 0;
    code.clear();
    instructions.clear();
    ramTop = 0;
    ramOwner.clear();
    currentFunction = -1;
    visibleFunctions.clear();
    activeScopes.clear();
    cursor = src;
    nesting = 0;
}

// Compiles the text from the cursor until stop is set. The record made here stands for the top
// level: its id of -1 makes functions defined there not nested, and its scopeWord of -1 makes
// calls from there plain calls without a saved frame.
void QlangContext::runPass()
{
    QlangScope top;
    top.name = "";
    top.resultType = 0;
    top.scopeWord = -1;
    top.firstParam = 0;
    top.paramCount = 0;
    enterScope("");
    while (!stop) compileStatement(top, "", true);
    leaveScope();
}

// Runs one pass, or two when a call came before its definition, then links and assembles.
// passState is 0 in a first pass that resolved every call so far, 1 once a callee was unknown, and
// 2 in the second pass. From state 1 on, types are unknown and the pass only collects functions
// and syntax errors; its instructions are thrown away.
bool QlangContext::compileProgram()
{
    src = source.c_str();
    cursor = src;

    // A context compiled before still holds that script's variables: go back
    // to the host variables, including those bound since then.
    if (compiledBefore) {
        // Variables from lastCompileVariableCount on were added after the last compile. Their
        // words lie behind the old script's words, so varTop can only go back when there are none
        // of them.
        std::vector<QlangVariable> kept = hostVariables;
        for (size_t i = (size_t)lastCompileVariableCount; i < variables.size(); ++i)
            if (variables[i].scopeWord == 0) kept.push_back(variables[i]);
        // With no host variable bound since, the old script's words are free again.
        if (kept.size() == hostVariables.size()) varTop = hostVarTop;
        variables = kept;
        varNames.clear();
        // Starts at 1 because index 0 stands for no variable: the lookups accept a name only when
        // its index is above 0.
        for (size_t i = 1; i < variables.size(); ++i) varNames[variables[i].name] = (int32_t)i;
        arrayCount = 0;
    }

    // Words below this mark belong to the host, and assemble leaves their values alone while it
    // clears the rest.
    hostWordCount = varTop;
    // No word allocated so far belongs to a script function.
    varOwner.assign((size_t)varTop, -1);
    passState = 0;
    helpWord.clear();
    scriptFunctions.clear();
    functionList.clear();
    resetPass();
    stop = false;
    errorMessage.clear();
    errorPos = nullptr;
    scriptCallCount = 0;

    // This state is restored twice over: before the second pass, and after a failed compile so
    // that the context keeps its host variables.
    std::vector<QlangVariable> savedVariables = variables;
    std::map<std::string, int32_t> savedNames = varNames;
    int32_t savedVarTop = varTop;
    int32_t savedArrayCount = arrayCount;
    hostVariables = savedVariables;
    hostVarTop = varTop;
    compiledBefore = true;

    if (source.size() > kQlangMaxSourceBytes) setError("program too large");

    runPass();

    // Without an unknown callee the first pass already produced complete code, and a second one is
    // not needed.
    if (passState == 1 && errorMessage.empty()) {
        resetPass();
        std::vector<QlangVariable> firstPassVariables;
        // The first pass's variables are kept aside, because the types of the parameters and
        // results are read from them below.
        firstPassVariables.swap(variables);
        variables = savedVariables;
        varTop = savedVarTop;
        // Shrinks the list to the host words, whose owner is -1; the allocations below then append
        // to it.
        varOwner.resize((size_t)varTop);
        arrayCount = savedArrayCount;
        // The functions' parameters and results come first in the second pass,
        // so that calls placed before a definition know where to store.
        for (auto& entry : scriptFunctions) {
            QlangScope& fn = entry.second;
            // A function's parameters and its result stand next to each other in the list, in this
            // order, and get consecutive words. The save ranges and the overlap test in
            // compileScriptCall rely on this.
            int32_t count = fn.paramCount + (fn.resultType != 0 ? 1 : 0);
            int32_t first = fn.firstParam;
            fn.firstParam = (int32_t)variables.size();
            // -1 says that the body has no place in the new code yet, so calls to it are noted in
            // waitingCalls. The old entries there are instruction numbers of the discarded pass.
            fn.codePos = -1;
            fn.waitingCalls.clear();
            for (int32_t i = 0; i < count; ++i) {
                QlangVariable var = firstPassVariables[(size_t)(first + i)];
                var.storage = (int32_t)allocVariableWords(types[(size_t)var.type].size, fn.id);
                variables.push_back(var);
            }
        }
        // Only the host names are visible at the start; a parameter's name is bound when its
        // function's definition is read.
        varNames = savedNames;
        functionsByScope.clear();
        // Groups the functions by the text up to the last ':'. A function "f:g" goes under "f:",
        // and a top-level "f" goes under the empty name, because npos + 1 is 0.
        for (QlangScope* fn : functionList)
            functionsByScope[fn->name.substr(0, fn->name.rfind(':') + 1)].push_back(fn);
        // Must be set before runPass, because enterScope and compileFunctionDefinition use the
        // collected records only in this state.
        passState = 2;
        stop = false;
        if (compileOut) fprintf(compileOut, "Starting second pass\n");
        runPass();
    }

    if (errorMessage.empty()) {
        // Linking comes first: it still changes operand codes and the places of variables, while
        // assemble turns the codes into fixed addresses.
        linkRecursiveCalls();
        assemble();
        // Variables added from this index on are taken as host variables by the next compile.
        lastCompileVariableCount = (int32_t)variables.size();
        return true;
    }
    reportError();
    resetPass();
    // Keep the host variables so that the next compile in this context still knows them.
    variables = savedVariables;
    varNames = savedNames;
    varTop = savedVarTop;
    arrayCount = savedArrayCount;
    lastCompileVariableCount = (int32_t)variables.size();
    return false;
}

// Prints the message and up to 40 characters before the error, then "!!!" at the place itself. For
// an error at offset 100 the text from 60 to 99 is shown.
void QlangContext::reportError()
{
    if (!compileOut) return;
    fprintf(compileOut, "ERROR: %s\n", errorMessage.c_str());
    if (errorPos) {
        const char* from = errorPos - src > 40 ? errorPos - 40 : src;
        for (const char* p = from; p < errorPos && *p; ++p) fprintf(compileOut, "%c", *p);
    }
    fprintf(compileOut, "!!!");
}

// Compiles one statement, chosen by its first word: keywords first, then type names, variables and
// last calls. A variable therefore hides a function of the same name. A '}' is reported to the
// caller and not consumed.
int QlangContext::compileStatement(QlangScope& scope, const std::string& scopeName, bool topLevel)
{
    NestingGuard guard(this);
    if (stop) return kStatementDone;
    readWord();
    if (stop) return kStatementDone;

    if (word.empty()) {
        if (*cursor == '}') {
            if (topLevel) setError("Unmatched }");
            return kStatementBlockEnd;
        }
        setError("Expression expected");
        return kStatementDone;
    }

    if (word == "return") {
        skipBlanks();
        if (*cursor == ';') {
            ++cursor;
            emit("return", {kQlangContextCode});
            return kStatementDone;
        }
        if (scope.resultType == 0) {
            setError("This function does not pass a return value, it's void. Use return;");
            return kStatementDone;
        }
        // The result variable follows the parameters in the list. A return stores the value in its
        // words, and the caller copies it from there after the call.
        const QlangVariable& result = variables[(size_t)(scope.firstParam + scope.paramCount)];
        uint32_t resultCode = (uint32_t)result.storage;
        QlangValue value = compileExpression(';', scope.resultType, resultCode, scope, scopeName);
        if (stop) return kStatementDone;
        // Type 0 means that the expression already wrote to the destination, and an equal code
        // means that its last operator did or that the value lives there. Only other values need
        // the copy.
        if (value.type != 0 && value.code != resultCode)
            emit("copymem", {resultCode, value.code, imm(types[(size_t)scope.resultType].size)});
        emit("return", {kQlangContextCode});
        return kStatementDone;
    }

    if (word == "if" || word == "while") {
        bool isWhile = word == "while";
        // A while loop jumps back here, to the first instruction of the condition, so that the
        // condition is computed again for each round.
        int32_t top = (int32_t)instructions.size();
        skipBlanks();
        if (*cursor != '(') {
            setError("( expected after if");
            return kStatementDone;
        }
        ++cursor;
        // An expected type of -1 accepts any type, so no converter turns a float condition into an
        // int; the test below refuses it instead.
        QlangValue condition = compileExpression(')', -1, kNoDest, scope, scopeName);
        if (stop) return kStatementDone;
        if (passState != 1 && condition.type != kQlangInt) {
            setError("flow controls only accept int. (zero=no, other value=yes)");
            return kStatementDone;
        }
        // The target label(0) is a placeholder. The real one is the first instruction after the
        // body, which is known only once the body has been compiled.
        int32_t jumpToEnd = emit("jump_non_zero", {kQlangContextCode, label(0), condition.code});
        skipBlanks();
        // The scope is named after the offset of the body's first character. Both passes read the
        // same text and so form the same name, by which the second pass finds the functions the
        // first one collected there.
        std::string bodyScope = scopeName + qlangScopeCode((uint32_t)(cursor - src)) + ":";
        compileBlock(scope, bodyScope);
        // A stop without a message only means that the text ended with the body, so the jump still
        // gets its target.
        if (stop && !errorMessage.empty()) return kStatementDone;
        if (isWhile) {
            emit("jump", {kQlangContextCode, label(top)});
            instructions[(size_t)jumpToEnd].operands[1] = label((int32_t)instructions.size());
            return kStatementDone;
        }
        // Looking for "else" reads one word ahead, so the position is kept to go back to when
        // another word follows.
        const char* afterBody = cursor;
        bool stopped = stop;
        readWord();
        if (!stop && word == "else") {
            int32_t jumpOverElse = emit("jump", {kQlangContextCode, label(0)});
            // The false branch lands behind the jump just emitted, on the first instruction of the
            // else part.
            instructions[(size_t)jumpToEnd].operands[1] = label((int32_t)instructions.size());
            skipBlanks();
            std::string elseScope = scopeName + qlangScopeCode((uint32_t)(cursor - src)) + ":";
            compileBlock(scope, elseScope);
            instructions[(size_t)jumpOverElse].operands[1] = label((int32_t)instructions.size());
            return kStatementDone;
        }
        if (errorMessage.empty()) {
            cursor = afterBody;
            // A stop found while looking ahead is kept: it means that only blanks and comments
            // were left, so there is no statement to go back for.
            stop = stopped || stop;
        }
        instructions[(size_t)jumpToEnd].operands[1] = label((int32_t)instructions.size());
        return kStatementDone;
    }

    // Handled apart from the other types, since the test below accepts only type indices above 0.
    if (word == "void") {
        compileDeclaration(0, scope, scopeName);
        return kStatementDone;
    }
    auto type = typeNames.find(word);
    if (type != typeNames.end() && type->second > 0) {
        compileDeclaration(type->second, scope, scopeName);
        return kStatementDone;
    }

    auto var = varNames.find(word);
    if (var != varNames.end() && var->second > 0) {
        compileVariableStatement(var->second, scope, scopeName);
        return kStatementDone;
    }

    // A call statement.
    std::string name = word;
    // A built-in without '(' is left to compileCall, which reports it and also sets helpWord for
    // the host.
    if (functions.find(name) == functions.end()) {
        skipBlanks();
        if (*cursor != '(') {
            setError("Error");
            return kStatementDone;
        }
    }
    // The returned value is dropped. The cursor is then behind the closing parenthesis, so the ';'
    // has to be consumed here.
    compileCall(name, false, false, ';', -1, kNoDest, scope, scopeName);
    if (stop) return kStatementDone;
    skipBlanks();
    if (*cursor != ';') {
        setError("; expected after function call statement");
        return kStatementDone;
    }
    ++cursor;
    return kStatementDone;
}

// Compiles a braced list or a single statement as a scope of its own. The scope record passed in
// is still that of the surrounding function: a block limits where names are visible, but its
// variables belong to the function's frame.
void QlangContext::compileBlock(QlangScope& scope, const std::string& scopeName)
{
    NestingGuard guard(this);
    // Names bound from here on are undone at the end of the block, so two blocks side by side can
    // declare the same name.
    size_t namesMark = nameUndo.size();
    enterScope(scopeName);
    skipBlanks();
    if (*cursor == '{') {
        ++cursor;
        while (!stop) {
            if (compileStatement(scope, scopeName, false) == kStatementBlockEnd) {
                ++cursor;  // the '}'
                break;
            }
        }
    } else {
        compileStatement(scope, scopeName, false);
    }
    leaveScope();
    unbindNames(namesMark);
}

// Reads what follows a type word: '(' starts a function, '[' an array, ';' or '=' a variable.
void QlangContext::compileDeclaration(int32_t type, QlangScope& scope, const std::string& scopeName)
{
    const char* nameStart;
    readWord();
    nameStart = cursor - word.size();
    if (word.empty()) {
        setError("expected fuction name or var name");
        return;
    }
    std::string name = word;
    skipBlanks();
    char c = *cursor;
    if (c == '(') {
        compileFunctionDefinition(type, name, scope, scopeName);
        return;
    }
    // A variable needs a type with words: "void" names only a function result.
    if ((c != ';' && c != '=' && c != '[') || type == 0) {
        setError("Error");
        return;
    }

    // scopeWord is the same for a whole function body, so a name still visible from an outer block
    // of that body cannot be declared again. A variable of an enclosing function or of the host
    // has another scopeWord and may be hidden.
    auto bound = varNames.find(name);
    if (bound != varNames.end() && bound->second > 0 &&
        variables[(size_t)bound->second].scopeWord == scope.scopeWord) {
        setError("variable already defined");
        return;
    }

    QlangVariable var;
    var.name = name;
    var.type = type;
    var.scopeWord = scope.scopeWord;
    if (c == '[') {
        int32_t dims = 0;
        for (;;) {
            skipBlanks();
            if (*cursor != '[') break;
            ++cursor;
            skipBlanks();
            if (*cursor != ']') {
                setError("Array declaration must be with ... []");
                return;
            }
            ++cursor;
            // QlangArray has room for the bounds and strides of four dimensions.
            if (++dims > 4) {
                setError("Too many dimension for array");
                return;
            }
        }
        if (*cursor != ';') {
            setError("Array declaration must end with ...[];");
            return;
        }
        ++cursor;
        // The complement keeps array 0 apart from word 0: indices 0, 1 and 2 are stored as -1, -2
        // and -3, and ~ gives the index back. An array takes no variable words, so it is in no
        // function's frame and recursive calls share its elements.
        var.storage = ~arrayCount;
        var.dims = dims;
        ++arrayCount;
        bindName(name, (int32_t)variables.size());
        variables.push_back(var);
        return;
    }

    int32_t size = types[(size_t)type].size;
    var.storage = (int32_t)allocVariableWords(size, currentFunction);
    int32_t index = (int32_t)variables.size();
    // The name is bound before an initial value is read, so a value that mentions the name refers
    // to the new variable and not to an outer one.
    bindName(name, index);
    variables.push_back(var);
    if (c == ';') {
        ++cursor;
        // The clearing is an instruction, so a variable declared in a loop or function body starts
        // at zero whenever the declaration runs.
        emit("zero", {(uint32_t)var.storage, imm(size)});
        return;
    }
    // "type name = value;" declares, then reads "name = value;" as an assignment.
    cursor = nameStart + name.size();
    compileVariableStatement(index, scope, scopeName);
}

// Compiles a definition in place, with a jump around the body. The first pass makes the function's
// record and storage; the second finds both ready, binds the parameter names again and places the
// code.
void QlangContext::compileFunctionDefinition(int32_t resultType, const std::string& name, QlangScope& scope,
                                             const std::string& scopeName)
{
    std::string qualified = scopeName + name;
    if (functions.find(name) != functions.end()) {
        setError("Redefining predefined functions is illegal.");
        return;
    }
    // The first pass may already be in state 1 here, so the test is for anything but the second
    // pass.
    if (passState != 2 && scriptFunctions.count(qualified)) {
        setError("Function already defined");
        return;
    }
    if (passState == 2 && !scriptFunctions.count(qualified)) {
        setError("Internal compiler error 23423432");
        return;
    }
    ++cursor;  // '('

    std::vector<int32_t> paramTypes;
    std::vector<std::string> paramNames;
    for (;;) {
        readWord();
        if (stop) return;
        // An empty list is accepted only before the first parameter, so "(int a,)" ends as an
        // unknown type.
        if (word.empty() && *cursor == ')' && paramTypes.empty()) {
            ++cursor;
            break;
        }
        auto type = typeNames.find(word);
        // Index 0 is void, which has no value and cannot be a parameter.
        if (word.empty() || type == typeNames.end() || type->second == 0) {
            setError("unknown data type");
            return;
        }
        readWord();
        if (word.empty()) {
            setError("parameter name expected");
            return;
        }
        paramTypes.push_back(type->second);
        paramNames.push_back(word);
        skipBlanks();
        if (*cursor == ',') {
            ++cursor;
            continue;
        }
        if (*cursor == ')') {
            ++cursor;
            break;
        }
        setError(", or ) is expected");
        return;
    }

    // Parameters are visible in the body only.
    size_t namesMark = nameUndo.size();
    QlangScope* fn;
    if (passState != 2) {
        QlangScope record;
        record.name = qualified;
        record.resultType = resultType;
        record.paramCount = (int32_t)paramTypes.size();
        record.firstParam = (int32_t)variables.size();
        // The id is the function's position in functionList, and owners and call sites refer to
        // functions by it. parentId links to the function around this one, or is -1 at the top
        // level.
        record.id = (int32_t)functionList.size();
        record.parentId = scope.id;
        for (size_t i = 0; i < paramTypes.size(); ++i) {
            QlangVariable var;
            var.name = paramNames[i];
            var.type = paramTypes[i];
            var.storage = (int32_t)allocVariableWords(types[(size_t)var.type].size, record.id);
            var.scopeWord = scope.scopeWord;
            record.paramWords += types[(size_t)var.type].size;
            bindName(var.name, (int32_t)variables.size());
            variables.push_back(var);
        }
        if (resultType != 0) {
            QlangVariable var;
            // This variable is never bound to a name, and '#' is no word character, so a script
            // cannot reach it except through return.
            var.name = "#returnval_for_" + name;
            var.type = resultType;
            var.storage = (int32_t)allocVariableWords(types[(size_t)resultType].size, record.id);
            var.scopeWord = scope.scopeWord;
            variables.push_back(var);
        }
        // A std::map does not move its elements, so the pointers held in functionList and
        // visibleFunctions stay valid as more functions are added.
        fn = &(scriptFunctions[qualified] = record);
        functionList.push_back(fn);
        // Made visible before the body is compiled, so that the function can call itself.
        showFunction(fn);
    } else {
        fn = &scriptFunctions[qualified];
        // The storage was given out before the second pass began, so only the names have to be
        // bound to the existing variables.
        for (int32_t i = 0; i < fn->paramCount; ++i) {
            size_t index = (size_t)(fn->firstParam + i);
            if (index >= variables.size()) {
                setError("unknown error 234215");
                return;
            }
            bindName(paramNames[i], (int32_t)index);
        }
    }

    // The body lies in the middle of the surrounding code, which must step over it when it runs.
    int32_t jumpOver = emit("jump", {kQlangContextCode, label(0)});
    skipBlanks();
    // Set before the body is compiled: local variables, the duplicate test and calls read
    // scopeWord, and a self-call already finds codePos.
    fn->scopeWord = (int32_t)(cursor - src);
    fn->codePos = (int32_t)instructions.size();
    // The function's locals and temporaries start at these marks. The parameters have been
    // allocated already and are saved as a range of their own.
    fn->varTop = varTop;
    fn->ramTop = ramTop;
    labelNames[fn->codePos] = qualified;
    // Calls compiled before this definition get their target now.
    for (int32_t waiting : fn->waitingCalls) instructions[(size_t)waiting].operands[1] = label(fn->codePos);
    fn->waitingCalls.clear();

    // Everything the body allocates belongs to this function's own frame.
    int32_t enclosing = currentFunction;
    currentFunction = fn->id;
    compileBlock(*fn, qualified + ":");
    currentFunction = enclosing;
    // The span up to these tops may also hold words of functions nested in the body; relocateRange
    // leaves them out later.
    fn->varEnd = varTop;
    fn->ramEnd = ramTop;
    if (!errorMessage.empty()) return;

    int32_t end = (int32_t)instructions.size();
    if (resultType != 0) {
        // With an empty body the last instruction would be the jump around it, so that case is
        // tested first.
        if (end == fn->codePos || instructions.back().name != "return") {
            setError("Function must return value");
            return;
        }
        // A branch that skips the final return would run on into the code
        // after the body; give it a return of its own.
        bool fallsThrough = false;
        // In a body that ends with "if (x) { return 1i; }" the last instruction is a return, yet a
        // zero x jumps to the label just behind it. Such a path gets the extra return and hands
        // back whatever the result words hold.
        for (int32_t i = fn->codePos; i < end; ++i) {
            const QlangInstruction& ins = instructions[(size_t)i];
            if ((ins.name == "jump" || ins.name == "jump_non_zero") && ins.operands[1] == label(end))
                fallsThrough = true;
        }
        if (fallsThrough) emit("return", {kQlangContextCode});
    } else {
        // Added even when the body already ends with a return, so that no path through a void
        // function can run on behind it.
        emit("return", {kQlangContextCode});
    }
    instructions[(size_t)jumpOver].operands[1] = label((int32_t)instructions.size());
    unbindNames(namesMark);
}

// Compiles the rest of a statement that begins with a variable: "=", a compound assignment, or a
// store to an array element. The cursor stands behind the name, which is also where
// compileDeclaration puts it for an initial value.
void QlangContext::compileVariableStatement(int32_t varIndex, QlangScope& scope, const std::string& scopeName)
{
    QlangVariable var = variables[(size_t)varIndex];
    skipBlanks();
    char c = *cursor;
    if (var.dims > 0 && c != '[') {
        setError("This is an array, please use [int)... subscript(s)");
        return;
    }
    int32_t size = types[(size_t)var.type].size;
    uint32_t varCode = (uint32_t)var.storage;

    if (c == '=') {
        ++cursor;
        // The variable itself is the destination, so the last operator can write to it without a
        // temporary and a copy.
        QlangValue value = compileExpression(';', var.type, varCode, scope, scopeName);
        if (stop) return;
        if (value.type != 0 && value.code != varCode) emit("copymem", {varCode, value.code, imm(size)});
        return;
    }
    if (c != 0 && std::strchr("*/-+^&|", c)) {
        if (cursor[1] != '=') {
            setError("operator with L value expected");
            return;
        }
        std::string symbol(1, c);
        cursor += 2;
        // The right side is converted to the variable's type first, so the operator looked up
        // below has that type on both sides. There is no destination, because the variable's old
        // value is still needed as the left operand.
        QlangValue value = compileExpression(';', var.type, kNoDest, scope, scopeName);
        if (stop || passState == 1) return;
        auto found = operatorMap.find(std::make_tuple(symbol, var.type, value.type));
        // The result must fit the variable: "v *= w" on vectors would be a dot product.
        if (found == operatorMap.end() || operators[(size_t)found->second].resultType != var.type) {
            char text[256];
            snprintf(text, sizeof(text), "No operator found [%s]%s[%s]", types[(size_t)var.type].name.c_str(),
                     symbol.c_str(), types[(size_t)value.type].name.c_str());
            setError(text);
            return;
        }
        // The variable is both result and left operand.
        emit(operators[(size_t)found->second].instructionName, {varCode, varCode, value.code});
        return;
    }
    if (c == '[') {
        if (var.dims == 0) {
            setError("This is not an array. Don't use []");
            return;
        }
        std::vector<uint32_t> operands;
        operands.push_back(kQlangArrayBase + (uint32_t)~var.storage);
        // A place for the value, which is compiled only after the subscripts. setarray and
        // getarray share this order: array, value word, subscripts.
        operands.push_back(0);
        for (int32_t d = 0; d < var.dims; ++d) {
            skipBlanks();
            if (*cursor != '[') {
                setError("[ expected for array subscript");
                return;
            }
            ++cursor;
            QlangValue index = compileExpression(']', kQlangInt, kNoDest, scope, scopeName);
            if (stop) return;
            if (passState != 1 && index.type != kQlangInt) {
                setError("Integer expected as subscript for array (within [])");
                return;
            }
            operands.push_back(index.code);
        }
        skipBlanks();
        if (*cursor != '=') {
            setError("= expected like:  array[index] = expression");
            return;
        }
        ++cursor;
        QlangValue value = compileExpression(';', var.type, kNoDest, scope, scopeName);
        // In state 1 the value has no usable code, and the instruction would be discarded in any
        // case.
        if (stop || passState == 1) return;
        operands[1] = value.code;
        emit("setarray", operands);
        return;
    }
    setError("= expected after variable name");
}

// Reads a number at the cursor, with an optional minus in front, and puts it into the constant
// pool. In "a - 3i" the minus has already been taken as an operator, so only the one at the start
// of an operand arrives here.
QlangValue QlangContext::compileLiteral()
{
    double sign = 1.0;
    if (*cursor == '-') {
        sign = -1.0;
        ++cursor;
    }
    double value = 0.0;
    while (isDigit(*cursor)) value = value * 10.0 + (double)(*cursor++ - '0');
    if (*cursor == '.') {
        ++cursor;
        double scale = 1.0;
        while (isDigit(*cursor)) {
            scale = scale * 0.1;
            value = value + (double)(*cursor++ - '0') * scale;
        }
    }
    // The suffix 'i' marks an int; another letter, a digit after it in the wrong place or an
    // underscore is refused here, so "12abc" is not split into two words.
    if (isWordChar(*cursor) && *cursor != 'i') {
        setError("Strange character appended to number");
        return QlangValue();
    }
    bool isInt = false;
    if (*cursor == 'i') {
        ++cursor;
        isInt = true;
    }
    value = value * sign;
    uint32_t word;
    if (isInt) {
        int32_t i = truncToInt32(value);
        std::memcpy(&word, &i, 4);
        return addConstant(kQlangInt, &word);
    }
    // Without "i" a literal is a float, unless it is a whole number too large
    // for a float to hold every integer near it.
    float f = (float)value;
    // Traced through the test below: 5000000 lies within 7340032 and stays a float, 10000000
    // becomes an int, and 3000000000 is a float again because it does not fit an int.
    float magnitude = f < 0.0f ? -f : f;
    int32_t whole = truncToInt32((double)f);
    if (magnitude >= 2147483648.0f || (whole <= 7340032 && whole >= -7340032)) {
        std::memcpy(&word, &f, 4);
        return addConstant(kQlangFloat, &word);
    }
    int32_t i = truncToInt32(value);
    std::memcpy(&word, &i, 4);
    return addConstant(kQlangInt, &word);
}

// Reads one operand: a parenthesis, a number, a variable, an array element or a call. It may write
// to dest only when it is the first operand and nothing follows it. In "x = m[0i] + x" an early
// write to x would destroy the value the second operand still needs. Type 0 in the result means
// stored in dest.
QlangValue QlangContext::compileOperand(char terminator, bool first, int32_t expectedType, uint32_t dest,
                                        QlangScope& scope, const std::string& scopeName)
{
    skipBlanks();
    char c = *cursor;
    if (c == '(') {
        ++cursor;
        // An expression in parentheses accepts any type and goes without a destination, since more
        // operators may follow it.
        return compileExpression(')', -1, kNoDest, scope, scopeName);
    }
    if (isDigit(c) || c == '-') return compileLiteral();
    if (!(isLetter(c) || c == '_')) {
        setError(c == ')' ? "unexpected ). Expression expected" : "expression expected");
        return QlangValue();
    }
    std::string name;
    if (!readName(name)) return QlangValue();

    auto var = varNames.find(name);
    if (var == varNames.end() || var->second == 0)
        return compileCall(name, true, first, terminator, expectedType, dest, scope, scopeName);

    const QlangVariable v = variables[(size_t)var->second];
    // No code is emitted: the result names the variable's own words, and they are read when the
    // instruction using them runs. compileScriptCall takes snapshots of variable arguments for
    // this reason.
    if (v.dims == 0) {
        QlangValue value;
        value.type = v.type;
        value.code = (uint32_t)v.storage;
        return value;
    }
    std::vector<uint32_t> operands;
    operands.push_back(kQlangArrayBase + (uint32_t)~v.storage);
    operands.push_back(0);
    for (int32_t d = 0; d < v.dims; ++d) {
        skipBlanks();
        if (*cursor != '[') {
            setError("[ expected for array subscript");
            return QlangValue();
        }
        ++cursor;
        QlangValue index = compileExpression(']', kQlangInt, kNoDest, scope, scopeName);
        if (stop) return QlangValue();
        if (passState != 1 && index.type != kQlangInt) {
            setError("Integer expected as subscript for array (within [])");
            return QlangValue();
        }
        operands.push_back(index.code);
    }
    QlangValue result;
    // The type has to match as well, because a value stored directly gets no conversion
    // afterwards.
    bool whole = first && dest != kNoDest && v.type == expectedType && peekTerminator(terminator);
    if (whole) {
        operands[1] = dest;
        result.type = 0;  // stored
    } else {
        result = allocTemp(v.type);
        operands[1] = result.code;
    }
    emit("getarray", operands);
    return result;
}

// A script function is visible in the scope that defines it and in the scopes
// inside that one; of two with one name, the inner one wins. Each name keeps a
// stack of its visible functions, pushed when the defining scope is entered
// (or, in the first pass, when the definition is read) and popped when it is
// left, so that resolving a call costs one lookup however deep the scopes go.
void QlangContext::showFunction(QlangScope* fn)
{
    std::string shortName = fn->name.substr(fn->name.rfind(':') + 1);  // npos + 1 is 0
    visibleFunctions[shortName].push_back(fn);
    // Noted in the innermost open scope, so that leaveScope can take the function back out of the
    // stack of its name.
    activeScopes.back().push_back(shortName);
}

void QlangContext::enterScope(const std::string& scopeName)
{
    // Pushed in both passes, even for a scope without functions, because leaveScope removes one
    // entry each time.
    activeScopes.emplace_back();
    // In the first pass functionsByScope is not filled for this text yet; functions become visible
    // there as their definitions are read.
    if (passState != 2) return;
    auto found = functionsByScope.find(scopeName);
    if (found == functionsByScope.end()) return;
    for (QlangScope* fn : found->second) showFunction(fn);
}

void QlangContext::leaveScope()
{
    // Scopes close in the reverse order of opening, so the last entry in the stack of each name is
    // the one this scope put there.
    for (const std::string& name : activeScopes.back()) visibleFunctions[name].pop_back();
    activeScopes.pop_back();
}

QlangScope* QlangContext::resolveScriptFunction(const std::string& name)
{
    auto found = visibleFunctions.find(name);
    // A name whose scopes are all closed keeps an empty stack in the map, which counts as not
    // found.
    return found == visibleFunctions.end() || found->second.empty() ? nullptr : found->second.back();
}

// Compiles a call whose name has been read. Built-ins are looked up first and script functions
// after them. A built-in call on constants may be folded, otherwise it becomes an instruction that
// holds its result slot and arguments. wantValue is false for a call used as a statement.
QlangValue QlangContext::compileCall(const std::string& name, bool wantValue, bool first, char terminator,
                                     int32_t expectedType, uint32_t dest, QlangScope& scope,
                                     const std::string& scopeName)
{
    if (name.empty()) {
        setError("calling empty function");
        return QlangValue();
    }
    auto builtin = functions.find(name);
    if (builtin == functions.end()) {
        // readWord reports the end of the text by stop alone, so a call cut off there gets its
        // message here.
        if (stop && errorMessage.empty()) {
            stop = false;
            setError("unexpected end of file");
            return QlangValue();
        }
        skipBlanks();
        if (*cursor != '(') {
            setError("Error");
            return QlangValue();
        }
        QlangScope* callee = resolveScriptFunction(name);
        if (!callee) {
            if (passState == 2) {
                setError("no such function: \"" + name + "\"");
                return QlangValue();
            }
            // Defined further down, or nowhere: the second pass will tell.
            passState = 1;
            // The arguments are read only to move the cursor and to find syntax errors in them;
            // their values are dropped.
            ++cursor;
            skipBlanks();
            if (*cursor == ')') {
                ++cursor;
            } else {
                while (!stop) {
                    compileExpression(0, -1, kNoDest, scope, scopeName);
                    // compileExpression steps over its terminator, so the character behind the
                    // cursor tells whether ',' or ')' ended the argument.
                    if (stop || cursor[-1] == ')') break;
                }
            }
            QlangValue value;
            // Marks a value of unknown type. compileExpression returns before it looks at operand
            // types in this state, so no operator or converter lookup sees it.
            value.type = -3;
            return value;
        }
        ++cursor;
        QlangValue value = compileScriptCall(*callee, wantValue, scope, scopeName);
        if (stop || !wantValue || callee->resultType != 0) return value;
        if (first && expectedType > 0 && peekTerminator(terminator)) {
            setError("function " + name + " returns no value (void), expecting: " + types[(size_t)expectedType].name);
        } else {
            setError("strange word: " + name);
        }
        return QlangValue();
    }

    const QlangFunction& fn = builtin->second;
    skipBlanks();
    if (*cursor != '(') {
        helpWord = name;
        setError("( expected after function name: " + name);
        return QlangValue();
    }
    ++cursor;
    if (wantValue && fn.returnType == 0) {
        setError("function does not return value: " + name);
        return QlangValue();
    }
    std::vector<QlangValue> args;
    size_t count = fn.paramTypes.size();
    if (count == 0) {
        skipBlanks();
        if (*cursor != ')') {
            setError("function " + name + " takes no arguments, use ()");
            return QlangValue();
        }
        ++cursor;
    }
    for (size_t i = 0; i < count; ++i) {
        bool last = i + 1 == count;
        // Only the last argument must end at ')'. One argument too many meets a ',' there, which
        // is neither terminator nor operator, and fails as an operand.
        QlangValue arg = compileExpression(last ? ')' : 0, fn.paramTypes[i], kNoDest, scope, scopeName);
        if (stop) break;
        // The list closed before the last parameter, so there are too few arguments.
        if (!last && cursor[-1] == ')') {
            setError("Function " + name + " needs more parementers.");
            return QlangValue();
        }
        args.push_back(arg);
    }
    if (stop) {
        if (errorMessage.empty()) {
            stop = false;
            setError("unexpected end of file.");
        }
        return QlangValue();
    }

    bool allConstant = true;
    // With no arguments this stays true, so a pure function without parameters is evaluated at
    // compile time as well.
    for (const QlangValue& arg : args) allConstant = allConstant && arg.isConst;
    NativeFn native = funcmap[fn.instructionName];
    size_t operandCount = args.size() + (fn.returnType != 0 ? 1 : 0);
    // Depends on the function's pure flag and not on g_qlangFoldConstants, which governs operators
    // and conversions.
    if (fn.pure && fn.returnType != 0 && allConstant && operandCount < 100 && passState != 1) {
        // The result's slot must exist before the pointers are taken, because adding it can move
        // the whole pool.
        QlangValue result = addConstant(fn.returnType, nullptr);
        std::vector<uint32_t*> pointers;
        pointers.push_back(&constPool[result.code - kQlangConstBase]);
        for (const QlangValue& arg : args) pointers.push_back(&constPool[arg.code - kQlangConstBase]);
        callNative(this, native, pointers);
        return result;
    }

    std::vector<uint32_t> operands;
    QlangValue result;
    if (fn.returnType != 0) {
        if (wantValue && first && dest != kNoDest && fn.returnType == expectedType && peekTerminator(terminator)) {
            operands.push_back(dest);
            result.type = 0;  // stored
        } else {
            // A call statement also gets a temporary here, since the result slot is part of the
            // operand layout even when nobody reads it.
            result = allocTemp(fn.returnType);
            operands.push_back(result.code);
        }
    }
    for (const QlangValue& arg : args) operands.push_back(arg.code);
    emit(fn.instructionName, operands);
    return result;
}

// Emits a script call in this order: the frame save (inside functions only), the arguments, the
// copies into the callee's parameters, the call, and the copy of the result. Parameters have fixed
// words, so both recursion and arguments that use the callee's parameters need care.
QlangValue QlangContext::compileScriptCall(QlangScope& callee, bool wantValue, QlangScope& scope,
                                           const std::string& scopeName)
{
    ++scriptCallCount;
    int32_t count = callee.paramCount;
    if (count == 0) {
        skipBlanks();
        if (*cursor != ')') {
            setError("function " + callee.name.substr(callee.name.rfind(':') + 1) + " takes no arguments, use ()");
            return QlangValue();
        }
        ++cursor;
    }
    std::string shortName = callee.name.substr(callee.name.rfind(':') == std::string::npos
                                                   ? 0
                                                   : callee.name.rfind(':') + 1);

    int32_t prepareIndex = -1;
    // Emitted for every call inside a function, as it is not known yet whether that function is
    // recursive. linkRecursiveCalls later removes or rebuilds it.
    if (scope.scopeWord != -1) {
        uint32_t paramCode = 0;
        int32_t paramWords = 0;
        if (scope.paramCount > 0) {
            if ((size_t)(scope.firstParam + scope.paramCount) > variables.size()) {
                setError("unknown error 12412532");
                return QlangValue();
            }
            paramCode = (uint32_t)variables[(size_t)scope.firstParam].storage;
            paramWords = scope.paramWords;
        }
        // Only what has been allocated up to this call is saved. With the body starting at word 12
        // and varTop at 15, that is three words from 12.
        int32_t localWords = varTop - scope.varTop;
        uint32_t localCode = kQlangVarBase + (uint32_t)(localWords > 0 ? scope.varTop : 0);
        prepareIndex = emit("prepare_call_recursive",
                            {kQlangContextCode, paramCode, imm(paramWords), (uint32_t)scope.ramTop,
                             imm(ramTop - scope.ramTop), localCode, imm(localWords)});
    }

    // Every argument is evaluated before any parameter is stored, so that an
    // argument that reads a parameter of the callee (a self-call such as
    // gcd(b, a % b)) sees the value from before the call.
    struct Pending {
        // What is known about one argument until all of them have been evaluated.
        QlangValue value;
        int32_t snapshot = -1;  // copymem that keeps a variable's value
        uint32_t variableCode = 0;
        // The number of script calls compiled once this argument was done. If the final count is
        // higher, a later argument contains a call that may change variables.
        int32_t callsAfter = 0;
    };
    std::vector<Pending> pending;
    uint32_t paramFirstWord = 0, paramEndWord = 0;
    if ((size_t)(callee.firstParam + count) > variables.size()) {
        setError("Internal compiler error 234423652");
        return QlangValue();
    }
    if (count > 0) {
        // These are operand codes and not bare word numbers, so they compare directly with
        // variableCode. The end includes the result words, which follow the parameters.
        paramFirstWord = (uint32_t)variables[(size_t)callee.firstParam].storage;
        const QlangVariable& lastVar = variables[(size_t)(callee.firstParam + count - 1)];
        paramEndWord = (uint32_t)lastVar.storage + (uint32_t)types[(size_t)lastVar.type].size;
        if (callee.resultType != 0) paramEndWord += (uint32_t)types[(size_t)callee.resultType].size;
    }
    for (int32_t i = 0; i < count; ++i) {
        const QlangVariable& param = variables[(size_t)(callee.firstParam + i)];
        bool last = i + 1 == count;
        int32_t paramType = param.type;
        uint32_t paramCode = (uint32_t)param.storage;
        // The last argument may go straight into its parameter, because no other argument is
        // evaluated after it.
        QlangValue value = compileExpression(0, paramType, last ? paramCode : kNoDest, scope, scopeName);
        if (stop) return QlangValue();
        // The last argument must end with ')' and the others with ','; both too few and too many
        // arguments fail here.
        if (last != (cursor[-1] == ')')) {
            setError("Function " + shortName + " does not take this amount of argument");
            return QlangValue();
        }
        Pending p;
        p.value = value;
        p.callsAfter = scriptCallCount;
        // Constants and temporaries are left out: later arguments do not write to them, while a
        // variable's words can change before the parameters are stored.
        if (!last && value.type > 0 && value.code >= kQlangVarBase && value.code < kQlangImmBase) {
            QlangValue temp = allocTemp(value.type);
            p.variableCode = value.code;
            p.snapshot = emit("copymem", {temp.code, value.code, imm(types[(size_t)value.type].size)});
            p.value = temp;
        }
        pending.push_back(p);
    }
    // A variable argument needs its snapshot only when a later argument may
    // change it: it is a word of the callee's parameters, or a later argument
    // runs a script function.
    for (Pending& p : pending) {
        if (p.snapshot < 0) continue;
        // Two half-open ranges overlap when each starts before the other ends. In gcd(b, a % b)
        // with a = 48 and b = 18 the snapshot keeps 18, the last argument writes 12 into b, and
        // then a gets 18. Without the snapshot a would become 12.
        bool parameterWord = p.variableCode < paramEndWord &&
                             p.variableCode + (uint32_t)types[(size_t)p.value.type].size > paramFirstWord;
        if (!parameterWord && p.callsAfter == scriptCallCount) {
            // The instruction is turned into a noop and not erased, because labels and call sites
            // refer to instructions by index.
            instructions[(size_t)p.snapshot].name = "noop";
            instructions[(size_t)p.snapshot].operands.clear();
            p.value.code = p.variableCode;
        }
    }
    // The last value may be a parameter word itself, so it is stored first;
    // the earlier values are temporaries, constants or other variables.
    for (int32_t n = 0; n < count; ++n) {
        // For three arguments the order is 2, 0, 1.
        int32_t i = n == 0 ? count - 1 : n - 1;
        const QlangVariable& param = variables[(size_t)(callee.firstParam + i)];
        const QlangValue& value = pending[(size_t)i].value;
        // Skips a value that is in its parameter already, as when the last argument was written
        // there directly.
        if (value.type > 0 && value.code != (uint32_t)param.storage)
            emit("copymem", {(uint32_t)param.storage, value.code, imm(types[(size_t)param.type].size)});
    }

    QlangCallSite site;
    site.prepareIndex = prepareIndex;
    // The call is the next instruction emitted, so this is its index.
    site.callIndex = (int32_t)instructions.size();
    site.callerId = scope.id;
    site.calleeId = callee.id;
    callSites.push_back(site);
    uint32_t target = callee.codePos >= 0 ? label(callee.codePos) : label(0);
    int32_t callIndex = emit(scope.scopeWord != -1 ? "call_recursive" : "call", {kQlangContextCode, target});
    // A call to a function whose body comes later keeps label(0) until the definition fills in the
    // real position.
    if (callee.codePos < 0) callee.waitingCalls.push_back(callIndex);

    QlangValue result;
    if (callee.resultType != 0 && wantValue) {
        const QlangVariable& resultVar = variables[(size_t)(callee.firstParam + count)];
        // The result is copied out at once, because the next call of the same function overwrites
        // its result words: in f(1) + f(2) both values are needed together.
        result = allocTemp(callee.resultType);
        emit("copymem", {result.code, (uint32_t)resultVar.storage, imm(types[(size_t)callee.resultType].size)});
    }
    return result;
}

// Converts to the target type when a converter exists. The new value is a folded constant, a
// temporary, or written to dest, which type 0 in the result reports. A folded constant is not in
// dest; the caller has to copy it.
QlangValue QlangContext::convertValue(QlangValue value, int32_t target, uint32_t dest)
{
    if (value.type == target) return value;
    // The key combines both types: from int (2) to float (1) it is (2 << 16) + 1 = 131073.
    auto found = converterMap.find((value.type << 16) + target);
    if (value.type < 0 || found == converterMap.end()) {
        char text[256];
        snprintf(text, sizeof(text), "Unable convert type [%s] from [%s]", types[(size_t)target].name.c_str(),
                 value.type >= 0 && (size_t)value.type < types.size() ? types[(size_t)value.type].name.c_str()
                                                                        : "");
        setError(text);
        return value;
    }
    const QlangConverter& conv = found->second;
    NativeFn native = funcmap[conv.name];
    if (value.isConst && g_qlangFoldConstants) {
        // The pool may move here, so the pointers are formed in the call below and not before.
        QlangValue result = addConstant(target, nullptr);
        callNative(this, native,
                   {&constPool[result.code - kQlangConstBase], &constPool[value.code - kQlangConstBase]});
        return result;
    }
    if (dest == kNoDest) {
        QlangValue temp = allocTemp(target);
        emit(conv.name, {temp.code, value.code});
        return temp;
    }
    emit(conv.name, {dest, value.code});
    return QlangValue();  // stored
}

// Reads operands and operators up to the terminator, consumes it, and then reduces them by class.
// The result has type 0 when it was stored in dest, or carries the code dest when the last
// operator wrote there; any other code is left for the caller to copy. A terminator of 0 ends at
// ',' or ')'.
QlangValue QlangContext::compileExpression(char terminator, int32_t expectedType, uint32_t dest, QlangScope& scope,
                                           const std::string& scopeName)
{
    NestingGuard guard(this);
    if (stop) return QlangValue();
    std::vector<QlangValue> values;
    std::vector<std::string> symbols;
    std::vector<int32_t> classes;
    int32_t highest = 0;
    for (;;) {
        QlangValue operand = compileOperand(terminator, values.empty(), expectedType, dest, scope, scopeName);
        if (stop) return QlangValue();
        values.push_back(operand);
        skipBlanks();
        char c = *cursor;
        if (isWordChar(c)) {
            setError("Unexpected character");
            return QlangValue();
        }
        if (terminator ? c == terminator : (c == ',' || c == ')')) {
            ++cursor;
            break;
        }
        std::string symbol;
        while (isOperatorChar(*cursor)) symbol += *cursor++;
        auto cls = precedence.find(symbol);
        // An unknown symbol is taken as class 0 and refused when it is looked up. An empty symbol,
        // as for a ';' inside parentheses, already fails when the next operand is read.
        int32_t precedenceClass = cls == precedence.end() ? 0 : cls->second;
        if (precedenceClass > highest) highest = precedenceClass;
        symbols.push_back(symbol);
        classes.push_back(precedenceClass);
    }
    // Types are incomplete in this state, so looking up operators would report false errors.
    if (passState == 1) return QlangValue();

    // Reduce: tightest class first, left to right within a class. An operand
    // taken in by an operator points to the one that took it (paths halved on
    // the way), and each remaining operand knows the next remaining one, so
    // that a long expression reduces in near-linear time.
    std::vector<size_t> takenBy(values.size()), nextRemaining(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        takenBy[k] = k;
        nextRemaining[k] = k + 1;
    }
    auto remaining = [&takenBy](size_t k) {
        while (takenBy[k] != k) {
            takenBy[k] = takenBy[takenBy[k]];
            k = takenBy[k];
        }
        return k;
    };
    // Counts the operators done so far. Only the last one may write to dest: in "x = b * c + x"
    // the product must not overwrite x before the sum reads it.
    size_t applied = 0;
    for (int32_t cls = highest; cls >= 0; --cls) {
        // In a - b * c - d the class 2 round joins operands 1 and 2. The class 1 round joins 0
        // with that product, then resolves operand 2 over 1 to 0 and joins it with 3, giving (a -
        // b * c) - d.
        for (size_t i = 0; i < symbols.size(); ++i) {
            if (classes[i] != cls) continue;
            size_t left = remaining(i);
            // Operator i stands between operands i and i + 1, so its right side is the next
            // operand that still remains after its left side.
            size_t right = nextRemaining[left];
            QlangValue a = values[left], b = values[right];
            const std::string& symbol = symbols[i];

            // An exact match of both types wins. After that the right operand is converted, and
            // only if that gives nothing the left one; within a type the first fitting converter
            // in the list is taken.
            auto found = operatorMap.find(std::make_tuple(symbol, a.type, b.type));
            if (found == operatorMap.end() && b.type >= 0 && (size_t)b.type < types.size()) {
                const QlangType& typeB = types[(size_t)b.type];
                for (size_t k = 0; k < typeB.converterList.size(); ++k) {
                    const QlangConverter& conv = typeB.converterList[k];
                    if (conv.intype != b.type)
                        assertFail("vartypeB.converterList[k].intype == fakeop.typeinB", kModule, 581, conv.intype,
                                   b.type);
                    // Converters with another flag exist for other uses and are not applied to
                    // operands silently.
                    if (conv.flag != 1) continue;
                    auto candidate = operatorMap.find(std::make_tuple(symbol, a.type, conv.outtype));
                    if (candidate != operatorMap.end()) {
                        // Goes to a temporary or a new constant, never to dest, which is kept for
                        // the final result.
                        b = convertValue(b, conv.outtype, kNoDest);
                        found = candidate;
                        break;
                    }
                }
            }
            if (found == operatorMap.end() && a.type >= 0 && (size_t)a.type < types.size()) {
                const QlangType& typeA = types[(size_t)a.type];
                for (size_t k = 0; k < typeA.converterList.size(); ++k) {
                    const QlangConverter& conv = typeA.converterList[k];
                    if (conv.intype != a.type)
                        assertFail("vartype.converterList[k].intype == fakeop.typeinA", kModule, 595, conv.intype,
                                   a.type);
                    if (conv.flag != 1) continue;
                    auto candidate = operatorMap.find(std::make_tuple(symbol, conv.outtype, b.type));
                    if (candidate != operatorMap.end()) {
                        a = convertValue(a, conv.outtype, kNoDest);
                        found = candidate;
                        break;
                    }
                }
            }
            if (found == operatorMap.end()) {
                auto typeName = [&](int32_t t) {
                    return t >= 0 && (size_t)t < types.size() ? types[(size_t)t].name.c_str() : "";
                };
                char text[256];
                snprintf(text, sizeof(text), "Operator undefined: [%s]%s[%s]", typeName(a.type), symbol.c_str(),
                         typeName(b.type));
                setError(text);
                return QlangValue();
            }
            if (stop) return QlangValue();
            const QlangOperator& op = operators[(size_t)found->second];
            ++applied;
            QlangValue result;
            // The result is a constant again, so 2 * 3 + 4 folds to 6 and then to 10, and no
            // instruction is emitted.
            if (a.isConst && b.isConst && g_qlangFoldConstants) {
                result = addConstant(op.resultType, nullptr);
                callNative(this, op.native,
                           {&constPool[result.code - kQlangConstBase], &constPool[a.code - kQlangConstBase],
                            &constPool[b.code - kQlangConstBase]});
            } else if (applied == symbols.size() && dest != kNoDest && op.resultType == expectedType) {
                // The type is kept here and not set to 0; callers see from the code being equal to
                // dest that no copy is needed.
                result.type = op.resultType;
                result.code = dest;
                emit(op.instructionName, {dest, a.code, b.code});
            } else {
                result = allocTemp(op.resultType);
                emit(op.instructionName, {result.code, a.code, b.code});
            }
            // The left operand now stands for both, and the right one leaves the chain of
            // remaining operands.
            values[left] = result;
            takenBy[right] = left;
            nextRemaining[left] = nextRemaining[right];
        }
    }

    QlangValue value = values[0];
    // Type 0 has been stored with the right type already, and an expected type of -1 takes the
    // value as it is.
    if (expectedType >= 0 && value.type != 0 && value.type != expectedType)
        value = convertValue(value, expectedType, dest);
    return value;
}

namespace {

// The call graph's strongly connected components, by function id (Tarjan's
// algorithm with an explicit stack, so that no chain of functions runs the
// compiler out of stack). A function is recursive when it can call itself:
// through a call of its own or a component of more than one function.
struct CallComponents {
    // Component numbers have no order of their own; they are only compared for equality.
    std::vector<int32_t> component;
    std::vector<uint8_t> recursive;
};

// With calls a to b, b to a and c to a, the functions a and b form one component and are
// recursive, while c is alone and is not.
CallComponents findCallComponents(const std::vector<std::vector<int32_t>>& calls)
{
    size_t count = calls.size();
    CallComponents out;
    out.component.assign(count, -1);
    out.recursive.assign(count, 0);
    std::vector<int32_t> index(count, -1), low(count, 0);
    std::vector<uint8_t> onStack(count, 0);
    std::vector<int32_t> stack;
    std::vector<std::pair<int32_t, size_t>> walk;  // function, next call to follow
    int32_t nextIndex = 0, components = 0;
    for (size_t root = 0; root < count; ++root) {
        if (index[root] >= 0) continue;
        walk.push_back({(int32_t)root, 0});
        while (!walk.empty()) {
            int32_t v = walk.back().first;
            size_t& next = walk.back().second;
            // True on the first visit to v only: when the walk comes back to it from a callee, it
            // already has an index.
            if (next == 0 && index[(size_t)v] < 0) {
                index[(size_t)v] = low[(size_t)v] = nextIndex++;
                stack.push_back(v);
                onStack[(size_t)v] = 1;
            }
            const std::vector<int32_t>& edges = calls[(size_t)v];
            if (next < edges.size()) {
                // next refers into walk, so it is advanced before the push_back below, which may
                // move the entries.
                int32_t w = edges[next++];
                // A function that calls itself directly can be a component of one, which the size
                // test further down would not mark.
                if (w == v) out.recursive[(size_t)v] = 1;
                if (index[(size_t)w] < 0) walk.push_back({w, 0});
                else if (onStack[(size_t)w] && index[(size_t)w] < low[(size_t)v]) low[(size_t)v] = index[(size_t)w];
                continue;
            }
            walk.pop_back();
            if (!walk.empty()) {
                int32_t parent = walk.back().first;
                // The explicit stack has no return value, so a finished function hands its low
                // mark to its caller here.
                if (low[(size_t)v] < low[(size_t)parent]) low[(size_t)parent] = low[(size_t)v];
            }
            // Only the function through which a component was entered keeps low equal to its
            // index; the others wait on the stack for it.
            if (low[(size_t)v] != index[(size_t)v]) continue;
            size_t first = stack.size();
            do --first;
            while (stack[first] != v);
            for (size_t k = first; k < stack.size(); ++k) {
                out.component[(size_t)stack[k]] = components;
                onStack[(size_t)stack[k]] = 0;
                if (stack.size() - first > 1) out.recursive[(size_t)stack[k]] = 1;
            }
            stack.resize(first);
            ++components;
        }
    }
    return out;
}

// Where the words of one memory go once every nested function's frame is moved
// out of its encloser's: the words of the top level and of functions defined
// there keep their order at the front, then come the words of each nested
// function in turn. So every function's own words are contiguous.
struct FrameLayout {
    std::vector<uint32_t> order;       // old word numbers in their new order
    std::vector<uint32_t> groupStart;  // first position of each group in order
    std::vector<uint32_t> newPos;      // old word number -> new one
};

int32_t frameGroup(const std::vector<QlangScope*>& functions, int32_t owner)
{
    // Group 0 holds the words of the top level and of functions defined there; a nested function
    // with id n has group n + 1.
    return owner < 0 || functions[(size_t)owner]->parentId < 0 ? 0 : owner + 1;
}

// A counting sort that keeps the order within each group. For owners -1, 0, 1, 0, where function 1
// is nested in 0, the new order of the old words is 0, 1, 3, 2, so old word 2 moves to place 3 and
// old word 3 to place 2.
FrameLayout layOutFrames(const std::vector<int32_t>& owners, const std::vector<QlangScope*>& functions)
{
    FrameLayout layout;
    size_t groups = functions.size() + 1;
    layout.groupStart.assign(groups + 1, 0);
    // Each group is counted one entry further on, so that the running sum below turns the counts
    // into start positions.
    for (int32_t owner : owners) ++layout.groupStart[(size_t)frameGroup(functions, owner) + 1];
    for (size_t g = 0; g < groups; ++g) layout.groupStart[g + 1] += layout.groupStart[g];
    std::vector<uint32_t> fill(layout.groupStart.begin(), layout.groupStart.end() - 1);
    layout.order.resize(owners.size());
    layout.newPos.resize(owners.size());
    for (size_t word = 0; word < owners.size(); ++word) {
        uint32_t position = fill[(size_t)frameGroup(functions, owners[word])]++;
        layout.order[position] = (uint32_t)word;
        layout.newPos[word] = position;
    }
    return layout;
}

// The new start and count of a group's words among the old words [start, start + count).
std::pair<uint32_t, uint32_t> relocateRange(const FrameLayout& layout, int32_t group, uint32_t start, uint32_t count)
{
    // Words keep their ascending order within a group, which makes the binary search possible. In
    // the example of layOutFrames, the old range of three words from 1 becomes two words from 1 in
    // group 0; the nested function's word falls out.
    auto first = layout.order.begin() + layout.groupStart[(size_t)group];
    auto last = layout.order.begin() + layout.groupStart[(size_t)group + 1];
    auto from = std::lower_bound(first, last, start);
    auto to = std::lower_bound(from, last, start + count);
    return {(uint32_t)(from - layout.order.begin()), (uint32_t)(to - from)};
}

}  // namespace

// Decides, for every call inside a function, which frames the call saves: the
// caller's own when the caller is recursive, and an enclosing function's when
// the callee can come back into it. A call into a function nested in the
// caller (or in an encloser) never saves that one's frame: the nested function
// reads and writes its encloser's locals, and those writes must stay; its own
// calls back into the encloser save the frame instead. Calls that save nothing
// lose their prepare_call_recursive and become plain calls.
void QlangContext::linkRecursiveCalls()
{
    size_t count = functionList.size();
    std::vector<std::vector<int32_t>> calls(count);
    for (const QlangCallSite& site : callSites)
        if (site.callerId >= 0 && site.calleeId >= 0) calls[(size_t)site.callerId].push_back(site.calleeId);
    CallComponents components = findCallComponents(calls);

    bool nesting = false;
    // Without nested functions each frame is contiguous as allocated, and no word has to move.
    for (const QlangScope* fn : functionList) nesting = nesting || fn->parentId >= 0;
    FrameLayout varLayout, ramLayout;
    if (nesting) {
        varLayout = layOutFrames(varOwner, functionList);
        ramLayout = layOutFrames(ramOwner, functionList);
    }
    auto group = [&](int32_t fn) { return frameGroup(functionList, fn); };
    auto firstParamWord = [&](const QlangScope& fn) {
        return (uint32_t)variables[(size_t)fn.firstParam].storage - kQlangVarBase;
    };
    // The three ranges of a frame, relocated: parameters, temporaries, locals.
    auto appendFrame = [&](std::vector<uint32_t>& operands, int32_t fn, uint32_t paramWord, uint32_t paramWords,
                           uint32_t ramStart, uint32_t ramWords, uint32_t localStart, uint32_t localWords) {
        operands.push_back(paramWords > 0 ? kQlangVarBase + varLayout.newPos[paramWord] : 0);
        operands.push_back(kQlangImmBase + paramWords);
        std::pair<uint32_t, uint32_t> ram = relocateRange(ramLayout, group(fn), ramStart, ramWords);
        operands.push_back(ram.second > 0 ? ram.first : 0);
        operands.push_back(kQlangImmBase + ram.second);
        std::pair<uint32_t, uint32_t> locals = relocateRange(varLayout, group(fn), localStart, localWords);
        operands.push_back(kQlangVarBase + (locals.second > 0 ? locals.first : 0));
        operands.push_back(kQlangImmBase + locals.second);
    };

    // Holds the number of the last call site, plus one, for which a function was found to enclose
    // the callee. Stamping with s + 1 saves clearing the list for every site.
    std::vector<size_t> calleeMark(count, 0);
    std::vector<uint8_t> rebuilt(instructions.size(), 0);
    for (size_t s = 0; s < callSites.size(); ++s) {
        const QlangCallSite& site = callSites[s];
        if (site.callerId < 0) continue;
        int32_t caller = site.callerId, callee = site.calleeId;
        for (int32_t f = functionList[(size_t)callee]->parentId; f >= 0; f = functionList[(size_t)f]->parentId)
            calleeMark[(size_t)f] = s + 1;
        // Take f with a nested g that calls f back. The call from f to g saves nothing, as f
        // encloses g. The call from g to f saves g's own frame and, through the loop below, that
        // of f.
        bool ownFrame = components.recursive[(size_t)caller] && calleeMark[(size_t)caller] != s + 1;
        std::vector<int32_t> enclosers;
        for (int32_t f = functionList[(size_t)caller]->parentId; f >= 0; f = functionList[(size_t)f]->parentId) {
            // An encloser's frame is in danger when the callee is that function or lies in one
            // cycle of calls with it.
            bool comesBack = f == callee || components.component[(size_t)f] == components.component[(size_t)callee];
            if (comesBack && calleeMark[(size_t)f] != s + 1) enclosers.push_back(f);
        }
        if (!ownFrame && enclosers.empty()) {
            // Emptied in place, since the indices of all later instructions must stay the same.
            if (site.prepareIndex >= 0) {
                instructions[(size_t)site.prepareIndex].name = "noop";
                instructions[(size_t)site.prepareIndex].operands.clear();
            }
            QlangInstruction& call = instructions[(size_t)site.callIndex];
            call.name = "call";
            call.operands.resize(2);
            continue;
        }
        // The operands written by compileScriptCall are still right when no words are moved.
        if (!nesting || site.prepareIndex < 0) continue;
        QlangInstruction& prepare = instructions[(size_t)site.prepareIndex];
        std::vector<uint32_t> old = prepare.operands;
        std::vector<uint32_t> operands = {kQlangContextCode};
        if (ownFrame)
            appendFrame(operands, caller, old[1] - kQlangVarBase, old[2] - kQlangImmBase, old[3],
                        old[4] - kQlangImmBase, old[5] - kQlangVarBase, old[6] - kQlangImmBase);
        // For an encloser the whole frame up to its end marks is saved, while the caller's own
        // ranges reach only as far as its allocations at the call.
        for (int32_t f : enclosers) {
            const QlangScope& fn = *functionList[(size_t)f];
            uint32_t paramWords = (uint32_t)fn.paramWords;
            appendFrame(operands, f, paramWords > 0 ? firstParamWord(fn) : 0, paramWords, (uint32_t)fn.ramTop,
                        (uint32_t)(fn.ramEnd - fn.ramTop), (uint32_t)fn.varTop, (uint32_t)(fn.varEnd - fn.varTop));
        }
        prepare.operands = operands;
        // These operands are new positions already; the pass over all instructions below must not
        // move them a second time.
        rebuilt[(size_t)site.prepareIndex] = 1;
    }
    if (!nesting) return;

    // Every other operand and every variable moves with its word.
    auto relocateOperand = [&](uint32_t code) {
        // Codes below kQlangVarBase are RAM words. Codes past the end of a layout, and those of
        // the other classes, stay as they are.
        if (code < kQlangVarBase) return code < ramLayout.newPos.size() ? ramLayout.newPos[code] : code;
        uint32_t word = code - kQlangVarBase;
        if (code < kQlangImmBase && word < varLayout.newPos.size()) return kQlangVarBase + varLayout.newPos[word];
        return code;
    };
    for (size_t i = 0; i < instructions.size(); ++i) {
        if (rebuilt[i]) continue;
        for (uint32_t& code : instructions[i].operands) code = relocateOperand(code);
    }
    // The compiler's variable records must agree with the code, because assemble names the words
    // from them. Host words come first and belong to group 0, so they keep their numbers.
    for (size_t i = 1; i < variables.size(); ++i)
        if (variables[i].dims == 0) variables[i].storage = (int32_t)relocateOperand((uint32_t)variables[i].storage);
}

// Turns an operand code into the word the native receives and appends its text to the listing. The
// classes are tested from the highest base down. Most codes become addresses into the context's
// memories, so these must have their final size before the first call.
uint64_t QlangContext::resolveOperand(uint32_t code)
{
    char text[256];
    uint64_t operand;
    std::string echo;
    if (code >= kQlangArrayBase) {
        uint32_t k = code - kQlangArrayBase;
        ORV_CHECK(k < arrays.size(), kModule, k, arrays.size());
        snprintf(text, sizeof(text), "array%u", k);
        operand = (uint64_t)(uintptr_t)&arrays[k];
    } else if (code == kQlangContextCode) {
        snprintf(text, sizeof(text), "#");
        operand = (uint64_t)(uintptr_t)this;
    } else if (code >= kQlangLabelBase) {
        uint32_t n = code - kQlangLabelBase;
        snprintf(text, sizeof(text), "line%u", n);
        auto fn = labelNames.find((int32_t)n);
        // The function's name goes only to the echo on compileOut; the listing keeps the plain
        // line number.
        if (fn != labelNames.end()) echo = std::string(text) + "(" + fn->second + ")";
        operand = 0;  // patched once every instruction is placed
    } else if (code >= kQlangConstBase) {
        uint32_t n = code - kQlangConstBase;
        ORV_CHECK(n < constPool.size(), kModule, n, constPool.size());
        auto type = constTypes.find(n);
        if (type != constTypes.end() && types[(size_t)type->second].formatter) {
            std::string formatted;
            types[(size_t)type->second].formatter(&constPool[n], formatted);
            snprintf(text, sizeof(text), "%s", formatted.c_str());
        } else {
            snprintf(text, sizeof(text), "c[%u]", n);
        }
        operand = (uint64_t)(uintptr_t)&constPool[n];
    } else if (code >= kQlangImmBase) {
        snprintf(text, sizeof(text), "%d", (int32_t)(code - kQlangImmBase));
        // An immediate is passed as the number itself, not as an address.
        operand = code - kQlangImmBase;
    } else if (code >= kQlangVarBase) {
        uint32_t n = code - kQlangVarBase;
        // An empty save range may point one past the end; it is never read.
        ORV_CHECK(n <= varMem.size(), kModule, n, varMem.size());
        auto name = varWordNames.find(n);
        if (name != varWordNames.end()) snprintf(text, sizeof(text), "[%s:%u]", name->second.c_str(), n);
        else snprintf(text, sizeof(text), "v[%u]", n);
        operand = (uint64_t)(uintptr_t)(varMem.data() + n);
    } else {
        ORV_CHECK(code <= ram.size(), kModule, code, ram.size());
        snprintf(text, sizeof(text), "m[%u]", code);
        operand = (uint64_t)(uintptr_t)(ram.data() + code);
    }
    listing += text;
    if (compileOut) fputs(echo.empty() ? text : echo.c_str(), compileOut);
    return operand;
}

// Sizes the memories, writes the code words with the listing beside them, and patches the jump
// targets last. The code holds raw addresses, so none of the memories it points into may be moved
// while it is in use.
void QlangContext::assemble()
{
    arrays.resize((size_t)arrayCount);
    listing.clear();
    code.clear();
    // The decoded records belong to the old code block and must not be used for the new one.
    decodedFor = nullptr;

    ram.assign((size_t)ramHigh, 0);
    varMem.resize((size_t)varTop, 0);
    // Host words below hostWordCount keep the values the host gave them.
    for (size_t i = (size_t)hostWordCount; i < varMem.size(); ++i) varMem[i] = 0;

    // Arrays start empty with every compile, like the variables.
    arrayWords = 0;
    for (size_t i = 1; i < variables.size(); ++i) {
        const QlangVariable& var = variables[i];
        if (var.dims > 0) {
            QlangArray& array = arrays[(size_t)~var.storage];
            array = QlangArray();
            array.dims = var.dims;
            array.name = var.name;
            array.elementSize = types[(size_t)var.type].size;
        } else {
            // Only the first word of a variable gets the name, so the other words of a vector are
            // listed by number.
            varWordNames[(uint32_t)var.storage - kQlangVarBase] = var.name;
        }
    }

    // Sized up front: the code is as long as its instructions' words, and a
    // listing line rarely passes 48 characters.
    size_t codeWords = 0;
    for (const QlangInstruction& ins : instructions)
        if (ins.name != "noop") codeWords += 2 + ins.operands.size();
    code.reserve(codeWords);
    listing.reserve(instructions.size() * 48 + 64);
    std::vector<size_t> firstWord;
    firstWord.reserve(instructions.size() + 1);
    std::vector<std::pair<size_t, uint32_t>> labelWords;  // code word, target instruction
    char head[300];
    for (size_t i = 0; i < instructions.size(); ++i) {
        const QlangInstruction& ins = instructions[i];
        // A noop adds no code words, so it shares its offset with the next instruction and a label
        // on it leads there.
        firstWord.push_back(code.size());
        snprintf(head, sizeof(head), "%4d : %s ", (int)i, ins.name.c_str());
        listing += head;
        if (ins.name != "noop") {
            auto native = funcmap.find(ins.name);
            // A name missing from funcmap would leave a call to nothing in the code.
            ORV_CHECK(native != funcmap.end(), kModule, (int)i, 0);
            code.push_back((uint64_t)(uintptr_t)native->second);
            code.push_back(ins.operands.size());
        }
        for (size_t k = 0; k < ins.operands.size(); ++k) {
            if (k > 0) {
                listing += ",";
                if (compileOut) fputc(',', compileOut);
            }
            uint32_t operandCode = ins.operands[k];
            uint64_t operand = resolveOperand(operandCode);
            // The context code is excluded, as it lies above the labels but has been resolved
            // already.
            if (operandCode >= kQlangLabelBase && operandCode < kQlangContextCode)
                labelWords.push_back({code.size(), operandCode - kQlangLabelBase});
            code.push_back(operand);
        }
        listing += "\n";
        if (compileOut) fputc('\n', compileOut);
    }
    // One entry more than there are instructions, so that a jump behind the last instruction has a
    // target: the end of the code.
    firstWord.push_back(code.size());
    for (const auto& patch : labelWords) {
        ORV_CHECK(patch.second < firstWord.size(), kModule, patch.second, firstWord.size());
        // Addresses are taken only now, when the code has its full length and its block no longer
        // moves; until here the places are kept as offsets.
        code[patch.first] = (uint64_t)(uintptr_t)(code.data() + firstWord[patch.second]);
    }
    char sizes[100];
    // Sizes are given in bytes, at four per word.
    snprintf(sizes, sizeof(sizes), "constsize:%d ramsize:%d\n", (int)constPool.size() * 4, (int)ram.size() * 4);
    listing += sizes;
}
