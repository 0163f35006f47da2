/*
 * Prints named numbers to an optional stream, and formats integers as text.
 */
#include "core/log.h"

FILE* g_logFile = nullptr;

void logInt(const char* name, int32_t value)
{
    if (!g_logFile) return;
    fprintf(g_logFile, "%s = %d\n", name, value);
    fflush(g_logFile);
}

void logFloat(const char* name, double value)
{
    if (!g_logFile) return;
    fprintf(g_logFile, "%s (=) %g\n", name, value);
    fflush(g_logFile);
}

std::string intToString(int32_t value)
{
    // The longest value, -2147483648, needs 11 characters plus the terminator.
    char s[16];
    snprintf(s, sizeof s, "%d", value);
    return s;
}
