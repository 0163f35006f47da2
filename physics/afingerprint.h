// The physics fingerprint: a SHA-256 digest over the checksums of a fixed
// two-box run in a world of its own. Any change in the engine's arithmetic,
// order of work or constants changes it, so it names the physics build; the
// time the run takes measures the machine.
#pragma once

#include <cstdint>

// The version of the rules under which the running level was made. It
// belongs to the scenes and levels; it lives here so that the physics
// library, which sets it to 0 for the fingerprint's run, links on its own.
extern uint32_t g_levelVersion;

// Runs the fixed scene for spin seed `seed` and writes the 32-byte digest
// into out; returns out.
uint8_t* physicsFingerprint(uint8_t out[32], int32_t seed);
