// The six looping sound effects of the vehicles: tyre skid, the diesel truck
// and the V8 at idle and under load, and the electric motor.
//
// The game re-pitches these loops continuously (engine speed over a pitch
// base), so each one is built as an exactly periodic signal: every tone is a
// whole number of cycles over the loop and every noise is filtered
// circularly, so the last sample runs on into the first without a click.
#pragma once

#include <cstdint>
#include <vector>

namespace showgen {

constexpr int kSoundEffectCount = 6;

// File names in the order of the game's sound table (ids 0..5).
extern const char* const kSoundEffectFiles[kSoundEffectCount];

// Mono 16-bit samples at kSampleRate of effect `index` (0..5).
std::vector<int16_t> makeSoundEffect(int index);

}  // namespace showgen
