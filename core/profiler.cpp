/*
 * Keeps a shared stack of open scopes that can be printed as one line. An ordinary scope pushes a
 * record at once; a lazy one only links itself into a per-thread list and gets a record when an
 * ordinary scope opens inside it or held counters run out. Callers keep a record's index, so
 * closing marks the record and removal happens only at the top. Section 6 guards the stack; the
 * per-thread lists need no lock.
 */
#include "core/profiler.h"

#include "core/locks.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Process-wide; lives for the whole run.
arcvector<ScopeTraceRecord>& scopeStack()
{
    static arcvector<ScopeTraceRecord>* stack = new arcvector<ScopeTraceRecord>();
    return *stack;
}

constexpr int kProfilerLock = 6;

// Copies at most 63 characters and always terminates.
void copyField(char (&field)[64], const char* text)
{
    size_t n = text ? strnlen(text, sizeof field - 1) : 0;
    if (n) memcpy(field, text, n);
    field[n] = 0;
}

const char* baseName(const char* path)
{
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// The calling thread's innermost open lazy scope.
thread_local LazyTraceScope* t_lazyScopes = nullptr;

uint32_t* pushRecord(uint32_t* index, const char* file, uint32_t line, const char* label)
{
    SectionLock lock(kProfilerLock);
    arcvector<ScopeTraceRecord>& stack = scopeStack();
    *index = stack.size();
    // This pointer is good only while the lock is held, since another push may move the storage.
    ScopeTraceRecord* record = stack.pushDefault();
    copyField(record->file, baseName(file));
    record->line = line;
    copyField(record->label, label);
    record->counters = nullptr;
    return index;
}

// Puts the thread's lazy scopes that have no record yet onto the stack,
// outermost first, with their counters. They are the innermost ones.
void openLazyScopes(LazyTraceScope* scope)
{
    // Records are given outermost first, so a scope that has one implies its outer scopes do too,
    // and the recursion can stop there.
    if (!scope || scope->index != kClosedScope) return;
    openLazyScopes(scope->outer);
    pushRecord(&scope->index, scope->file, scope->line, scope->label);
    // setTraceCounter negates its argument, so the value goes in negated: 3 is passed as
    // 4294967293 and stored as 3.
    for (uint32_t i = 0; i < scope->counterCount; ++i)
        setTraceCounter(&scope->index, scope->counters[i].key, 0u - (uint32_t)scope->counters[i].value);
}

void appendRecord(std::string& out, const char* file, uint32_t line, const char* label,
                  const std::map<int32_t, int32_t>* counters)
{
    char number[32];
    out += file;
    // A closed record still waiting below the top prints its line as -1.
    snprintf(number, sizeof number, " %d ", (int32_t)line);
    out += number;
    out += label;
    if (counters) {
        for (const auto& [key, value] : *counters) {
            snprintf(number, sizeof number, "(%d:%d)", key, value);
            out += number;
        }
    }
    out += " $ ";
}

// The thread's lazy scopes without a record, outermost first, as records read.
void appendLazyScopes(std::string& out, const LazyTraceScope* scope)
{
    if (!scope || scope->index != kClosedScope) return;
    appendLazyScopes(out, scope->outer);
    char file[64], label[64];
    copyField(file, baseName(scope->file));
    copyField(label, scope->label);
    std::map<int32_t, int32_t> counters;
    for (uint32_t i = 0; i < scope->counterCount; ++i) counters[scope->counters[i].key] = scope->counters[i].value;
    appendRecord(out, file, scope->line, label, scope->counterCount ? &counters : nullptr);
}

}  // namespace

uint32_t* pushTraceScope(uint32_t* index, const char* file, uint32_t line, const char* label)
{
    openLazyScopes(t_lazyScopes);
    return pushRecord(index, file, line, label);
}

void popTraceScope(const uint32_t* index)
{
    SectionLock lock(kProfilerLock);
    arcvector<ScopeTraceRecord>& stack = scopeStack();
    // Another thread's record may lie above this one, so it is only marked: with records 0 and 1
    // open, closing 0 removes nothing, and closing 1 then removes both.
    if (*index != kClosedScope) stack[*index].line = kClosedScope;
    while (!stack.empty() && stack.getLast()->line == kClosedScope) {
        delete stack.getLast()->counters;
        stack.resize(stack.size() - 1);
    }
}

void formatTraceStack(std::string& out)
{
    out.clear();
    {
        SectionLock lock(kProfilerLock);
        for (const ScopeTraceRecord& record : scopeStack())
            appendRecord(out, record.file, record.line, record.label, record.counters);
    }
    // Lazy scopes that already have a record were printed by the loop above; this adds only the
    // rest, which are this thread's innermost.
    appendLazyScopes(out, t_lazyScopes);
}

// Call with the profiler lock held and an index that has a record; the map is created on first
// use.
static std::map<int32_t, int32_t>& countersOf(const uint32_t* index)
{
    ScopeTraceRecord& record = scopeStack()[*index];
    if (!record.counters) record.counters = new std::map<int32_t, int32_t>();
    return *record.counters;
}

void setTraceCounter(const uint32_t* index, int32_t key, uint32_t value)
{
    SectionLock lock(kProfilerLock);
    countersOf(index)[key] = (int32_t)(0u - value);
}

void incTraceCounter(const uint32_t* index, int32_t key)
{
    SectionLock lock(kProfilerLock);
    int32_t& counter = countersOf(index)[key];
    counter = (int32_t)((uint32_t)counter + 1u);
}

uint32_t traceScopeCount()
{
    SectionLock lock(kProfilerLock);
    return scopeStack().size();
}

LazyTraceScope::LazyTraceScope(const char* file, uint32_t line, const char* label)
    : file(file), line(line), label(label), outer(t_lazyScopes)
{
    t_lazyScopes = this;
}

LazyTraceScope::~LazyTraceScope()
{
    if (index != kClosedScope) popTraceScope(&index);
    // Correct only if a thread's lazy scopes end in reverse order of their construction, as block
    // scopes do.
    t_lazyScopes = outer;
}

void LazyTraceScope::incCounter(int32_t key)
{
    if (index == kClosedScope) {
        for (uint32_t i = 0; i < counterCount; ++i) {
            if (counters[i].key == key) {
                counters[i].value = (int32_t)((uint32_t)counters[i].value + 1u);
                return;
            }
        }
        if (counterCount < kHeldCounters) {
            counters[counterCount++] = {key, 1};
            return;
        }
        // A fifth distinct key does not fit. This moves the scope, its unrecorded outer ones and
        // their held counters to the shared stack, where the new key then starts at 0 and is
        // incremented.
        openLazyScopes(t_lazyScopes);
    }
    incTraceCounter(&index, key);
}
