/*
 * Range-checks a section number, then locks or unlocks that entry in one static mutex table.
 */
#include "core/locks.h"

#include "core/fatal.h"

#include <mutex>

namespace {

std::recursive_mutex g_locks[kLockCount];

}  // namespace

void lockSection(int index)
{
    // The unsigned cast turns -1 into 4294967295, so one comparison also rejects negatives.
    if ((unsigned)index >= (unsigned)kLockCount) assertFail("index < 32", "winmain", 1001, index, 0);
    g_locks[index].lock();
}

void unlockSection(int index)
{
    if ((unsigned)index >= (unsigned)kLockCount) assertFail("index < 32", "winmain", 1007, index, 0);
    g_locks[index].unlock();
}
