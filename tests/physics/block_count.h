// Block allocations of arcvector on this thread while counting: the physics
// tests are linked with realloc and malloc wrapped (the compiler turns a
// realloc of a null block into malloc); test_solver_islands.cpp holds the
// wrappers.
#pragma once

inline thread_local bool t_countReallocs = false;
inline thread_local int t_reallocs = 0;
