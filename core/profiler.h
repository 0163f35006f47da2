// Profiler scopes: a process-wide stack of open trace scopes that the fatal
// assertion handler prints, so a crash report says where the program was.
#pragma once

#include "core/arcvector.h"

#include <cstdint>
#include <map>
#include <string>

struct ScopeTraceRecord {
    char file[64];   // source file name without directories
    uint32_t line;   // 0xFFFFFFFF = closed
    char label[64];
    std::map<int32_t, int32_t>* counters;  // checkpoint counters, ascending by key (owned)
};

constexpr uint32_t kClosedScope = 0xFFFFFFFFu;

// Opens a scope; its index goes to *index, which is also returned. File and
// label are cut to 63 characters.
uint32_t* pushTraceScope(uint32_t* index, const char* file, uint32_t line, const char* label);
// Closes the scope and drops closed scopes from the top of the stack.
void popTraceScope(const uint32_t* index);
// The whole stack as one line: "file line label(key:value)... $ " per record.
void formatTraceStack(std::string& out);
// Counter under key = -value. Only the thread that opened the scope calls
// this; it still takes the stack's lock, because another thread opening a
// scope may move the stack's storage meanwhile.
void setTraceCounter(const uint32_t* index, int32_t key, uint32_t value);
// Counter under key + 1 (created at 0). Locks as setTraceCounter.
void incTraceCounter(const uint32_t* index, int32_t key);
// Number of records on the stack (open or closed but not yet removed).
uint32_t traceScopeCount();

// Opens a scope for the rest of the enclosing block.
struct TraceScope {
    TraceScope(const char* file, uint32_t line, const char* label) { pushTraceScope(&index, file, line, label); }
    ~TraceScope() { popTraceScope(&index); }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    uint32_t index;
};

// A scope for a short operation run very often (one object's step). It stays
// with its thread and costs a few stores; it goes onto the shared stack only
// when a scope opens inside it or it has more counters than it holds itself.
// The report of a failure on its thread lists it, with its counters, where a
// TraceScope would stand. File and label must outlive the scope.
struct LazyTraceScope {
    LazyTraceScope(const char* file, uint32_t line, const char* label);
    ~LazyTraceScope();
    LazyTraceScope(const LazyTraceScope&) = delete;
    LazyTraceScope& operator=(const LazyTraceScope&) = delete;
    // As incTraceCounter.
    void incCounter(int32_t key);

    struct Counter {
        int32_t key;
        int32_t value;
    };
    static constexpr uint32_t kHeldCounters = 4;

    const char* file;
    uint32_t line;
    const char* label;
    uint32_t index = kClosedScope;  // its record on the shared stack, once it has one
    LazyTraceScope* outer;          // the thread's next lazy scope out
    uint32_t counterCount = 0;
    Counter counters[kHeldCounters];
};

#define ORV_TRACE_CONCAT_(a, b) a##b
#define ORV_TRACE_CONCAT(a, b) ORV_TRACE_CONCAT_(a, b)
#define ORV_TRACE_SCOPE(label) TraceScope ORV_TRACE_CONCAT(orvTraceScope_, __LINE__)(__FILE__, __LINE__, label)
