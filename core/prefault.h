// Bringing fresh memory into use in one call instead of one page fault at a
// time. A first write to each page of new heap memory faults; on the
// machines the program runs on a fault cost 30 us, so that a step whose lists
// grew by megabytes spent most of its time in faults, where one request for
// the whole range costs about 1 us a page.
#pragma once

#include <cstddef>

// Makes the whole pages inside [from, from + bytes) present and writable.
// Their contents do not change (a page not yet used stays zero). Ranges under
// kPrefaultMinBytes are left to fault as they are written: the request costs
// more than the few faults it saves.
void prefaultForWriting(void* from, size_t bytes);

constexpr size_t kPrefaultMinBytes = 64 * 1024;
