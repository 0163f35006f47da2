#include "core/prefault.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void prefaultForWriting(void* from, size_t bytes)
{
    if (bytes < kPrefaultMinBytes) return;
    static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t begin = ((uintptr_t)from + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)from + bytes) & ~(page - 1);
    if (end <= begin) return;
    // A kernel without the request (before Linux 5.14) refuses it; the pages
    // then fault as they are written, as they would have.
    madvise((void*)begin, end - begin, MADV_POPULATE_WRITE);
}
