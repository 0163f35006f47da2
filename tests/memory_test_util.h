// The process's peak resident memory, started anew where a test wants to
// see what one call takes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Peak resident memory (VmHWM) in KiB; -1 when unknown.
inline long peakResidentKiB()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = atol(line + 6);
    fclose(f);
    return kib;
}

// Starts the peak anew at the current resident size; false when the system
// does not let it.
inline bool resetPeakResident()
{
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool written = fputs("5", f) >= 0;
    return fclose(f) == 0 && written && peakResidentKiB() >= 0;
}
