// What the level fuzz targets share: a failed check ends the run (the fuzzer
// reports it), and the material table is numbered once.
#pragma once

#include "physics/aphys.h"

#include <cstdlib>

inline void require(bool condition)
{
    if (!condition) std::abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    numberMaterials();
    return 0;
}
