// Diagnostic log. Nothing opens it in a normal run, so the printers are no-ops
// unless a developer points g_logFile at a stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

extern FILE* g_logFile;
void logInt(const char* name, int32_t value);
void logFloat(const char* name, double value);

std::string intToString(int32_t value);
