// A file written whole or not at all: its bytes go to a temporary file in
// the target's folder, which is flushed to the disk and renamed over the
// target only when complete. A failure leaves the target as it was and
// removes the temporary file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct FileReplacement {
    std::string target;
    std::string temporary;
    FILE* file = nullptr;
    int error = 0;  // errno of the first failure, 0 while none
};

// Opens the temporary file ("wb+" access) beside `path`; false (with
// `error` set) when it cannot be made.
bool beginFileReplacement(FileReplacement& r, const char* path);
// Flushes, syncs and closes the temporary file and renames it over the
// target. `complete` false (the writer failed) abandons it instead. False
// when the target was not replaced; the old file is then untouched.
bool finishFileReplacement(FileReplacement& r, bool complete = true);
// Closes and removes the temporary file; the target stays as it was.
void abandonFileReplacement(FileReplacement& r);
// The whole of `data` as the file at `path`, by the steps above.
bool replaceFile(const char* path, const void* data, size_t size, int* error = nullptr);
// Why a replacement failed, for a message: "no space left on device" etc.
std::string fileReplacementErrorText(int error);
