// The show's soundtrack: a piece in A minor at 120 beats per minute, written
// out here note by note and synthesised (drums, bass, pad, lead, arpeggio,
// bell), shaped to the show's overlay: the opening under the first question
// and answer, the long body, the rise to the second question and answer, and
// the close under the credits that has faded out when the screen turns black.
#pragma once

#include <cstdint>
#include <vector>

namespace showgen {

// Seconds of audio in the file; the music has faded out at kSoundtrackFadeEnd.
constexpr double kSoundtrackSeconds = 400.0;
constexpr double kSoundtrackFadeEnd = 397.0;
constexpr double kSoundtrackTempo = 120.0;

struct SoundtrackSection {
    const char* name;
    double start;  // seconds
    double end;
};

// The sections in order, with their times.
std::vector<SoundtrackSection> soundtrackSections();

// Interleaved stereo 16-bit samples at kSampleRate.
std::vector<int16_t> makeSoundtrack();

}  // namespace showgen
