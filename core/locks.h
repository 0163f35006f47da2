// The table of 32 re-entrant critical sections, used by fixed index:
// 0 job descriptor, 2 physics shared counters / terrain rows, 3 renderer,
// 5 network queues, 6 profiler scopes, 7 sound-effect mix events.
#pragma once

constexpr int kLockCount = 32;
void lockSection(int index);
void unlockSection(int index);

// RAII helper for code that may leave a section on more than one path.
struct SectionLock {
    explicit SectionLock(int index) : index_(index) { lockSection(index_); }
    ~SectionLock() { unlockSection(index_); }
    SectionLock(const SectionLock&) = delete;
    SectionLock& operator=(const SectionLock&) = delete;
    int index_;
};
