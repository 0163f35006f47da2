#include "core/profiler.h"

#include "core/locks.h"

#include <cstdio>
#include <cstring>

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

}  // namespace

uint32_t* pushTraceScope(uint32_t* index, const char* file, uint32_t line, const char* label)
{
    SectionLock lock(kProfilerLock);
    arcvector<ScopeTraceRecord>& stack = scopeStack();
    *index = stack.size();
    ScopeTraceRecord* record = stack.pushDefault();
    copyField(record->file, baseName(file));
    record->line = line;
    copyField(record->label, label);
    record->counters = nullptr;
    return index;
}

void popTraceScope(const uint32_t* index)
{
    SectionLock lock(kProfilerLock);
    arcvector<ScopeTraceRecord>& stack = scopeStack();
    if (*index != kClosedScope) stack[*index].line = kClosedScope;
    while (!stack.empty() && stack.getLast()->line == kClosedScope) {
        delete stack.getLast()->counters;
        stack.resize(stack.size() - 1);
    }
}

void formatTraceStack(std::string& out)
{
    out.clear();
    SectionLock lock(kProfilerLock);
    arcvector<ScopeTraceRecord>& stack = scopeStack();
    char number[32];
    for (const ScopeTraceRecord& record : stack) {
        out += record.file;
        snprintf(number, sizeof number, " %d ", (int32_t)record.line);
        out += number;
        out += record.label;
        if (record.counters) {
            for (const auto& [key, value] : *record.counters) {
                snprintf(number, sizeof number, "(%d:%d)", key, value);
                out += number;
            }
        }
        out += " $ ";
    }
}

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
