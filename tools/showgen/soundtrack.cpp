/*
 * Synthesizes the soundtrack offline, from a score kept as text tables to interleaved 16-bit
 * stereo. The arranger walks the sections in order, turns chord names and melody strings into
 * timed notes, and hands them to instrument functions that add their samples into one shared mix
 * of two stereo channels and two mono send buses. Instruments read nothing back from the mix, so
 * notes may overlap freely. Once every voice is in, the echo pass must run before the reverb pass,
 * because it feeds the reverb bus. A final pass applies the start ramp and the closing fade,
 * measures the peak and scales to it.
 */
#include "tools/showgen/soundtrack.h"

#include <cmath>
#include <cstring>
#include <string>

#include "tools/showgen/synth.h"

namespace showgen {

namespace {

constexpr double kBeat = 60.0 / kSoundtrackTempo;  // 0.5 s
constexpr double kStep = kBeat / 4.0;              // a sixteenth
// Each buffer of the mix has exactly this length; whatever a note would ring beyond it is dropped
// by renderVoice.
constexpr size_t kFrames = (size_t)(kSoundtrackSeconds * kSampleRate);

// ---- the score ---------------------------------------------------------------

enum class Style { Intro, Opening, Groove, Full, FullArp, Breakdown, HalfTime, Turn, Rise, Climax, After, Close };
// A lead value other than None needs a section of sixteen 4/4 bars, because leadSection lays down
// two phrases of eight bars without looking at the section's length. ThemeAHigh is the same text
// as ThemeA, played twelve semitones higher.
enum class Lead { None, ThemeA, ThemeB, ThemeC, ThemeAHigh };

// No start time is stored: a section begins where the lengths before it add up to, so changing one
// bar count moves everything later. The chord text must hold at least `bars` names, since arrange
// indexes the parsed list by bar number.
struct Section {
    const char* name;
    int bars;
    int beatsPerBar;
    const char* chords;  // one chord per bar
    Style style;
    Lead lead;
};

// A minor, 120 beats per minute; a bar of 4/4 lasts two seconds. The one bar
// of 2/4 before the rise moves the bar lines onto the odd seconds, so that
// the second question (369 s), its answer and the credits (385 s) fall on bars.
const Section kSections[] = {
    {"intro", 4, 4, "Am F C G", Style::Intro, Lead::None},                                        // 0
    {"opening", 3, 4, "Am F Am", Style::Opening, Lead::None},                                     // 8
    {"groove", 8, 4, "Am F C G Am F Dm E", Style::Groove, Lead::None},                           // 14
    {"theme A", 16, 4, "Am F C G Am F Dm E Am F C G Am F Dm E", Style::Full, Lead::ThemeA},      // 30
    {"theme B", 16, 4, "F G Am Am F G E E F G Am Am F G E E", Style::FullArp, Lead::ThemeB},     // 62
    {"breakdown", 8, 4, "F G Am Am F G E E", Style::Breakdown, Lead::None},                      // 94
    {"theme A", 16, 4, "Am F C G Am F Dm E Am F C G Am F Dm E", Style::FullArp, Lead::ThemeA},   // 110
    {"theme C", 16, 4, "C G Am F C G F G C G Am F Dm G E E", Style::Full, Lead::ThemeC},         // 142
    {"theme A", 16, 4, "Am F C G Am F Dm E Am F C G Am F Dm E", Style::Full, Lead::ThemeA},      // 174
    {"half time", 16, 4, "Am F C G Am F Dm E Am F C G Am F Dm E", Style::HalfTime, Lead::None},  // 206
    {"theme B", 16, 4, "F G Am Am F G E E F G Am Am F G E E", Style::FullArp, Lead::ThemeB},     // 238
    {"theme C", 16, 4, "C G Am F C G F G C G Am F Dm G E E", Style::FullArp, Lead::ThemeC},      // 270
    {"theme A", 16, 4, "Am F C G Am F Dm E Am F C G Am F Dm E", Style::Full, Lead::ThemeAHigh},  // 302
    {"bridge", 9, 4, "F G Am Am F G Am Am E", Style::Breakdown, Lead::None},                     // 334
    {"turn", 1, 2, "E", Style::Turn, Lead::None},                                                 // 352
    {"rise", 8, 4, "F G Am Am F G E E", Style::Rise, Lead::None},                                // 353
    {"climax", 3, 4, "Am F A", Style::Climax, Lead::None},                                        // 369
    {"after", 5, 4, "F G Am F E", Style::After, Lead::None},                                      // 375
    {"close", 6, 4, "F G Am F E A", Style::Close, Lead::None},                                    // 385 .. 397
};

// Melodies: note name and octave, or r for a rest, with a length in sixteenths; bars split by |.
const char* const kThemeA[2] = {
    "E5:6 D5:2 C5:4 B4:2 C5:2 | A4:8 r:4 C5:2 D5:2 | E5:6 G5:2 E5:4 D5:2 C5:2 | D5:12 r:4 | "
    "E5:6 D5:2 C5:4 B4:2 C5:2 | A4:8 r:2 A4:2 C5:2 F5:2 | F5:4 E5:4 D5:4 C5:4 | B4:12 r:4",
    "E5:6 D5:2 C5:4 B4:2 C5:2 | A4:8 r:4 E5:2 F5:2 | G5:6 A5:2 G5:4 E5:2 C5:2 | D5:8 B4:4 G4:4 | "
    "A4:4 C5:4 E5:4 A5:4 | A5:8 G5:4 F5:4 | F5:4 E5:4 D5:4 B4:4 | E5:8 G#5:4 B5:4",
};
// Each string holds eight bars of 16 sixteenths, 128 in total, so the second phrase starts exactly
// where the first ends. The parser skips the bar signs without counting, so a wrong length would
// push every later note of its phrase off the beat.
const char* const kThemeB[2] = {
    "A5:8 G5:4 F5:4 | G5:8 F5:4 E5:4 | E5:8 C5:4 E5:4 | A5:12 r:4 | "
    "A5:4 C6:4 B5:4 A5:4 | G5:8 B5:4 D6:4 | B5:8 G#5:4 E5:4 | G#5:12 r:4",
    "C6:8 B5:4 A5:4 | B5:8 A5:4 G5:4 | A5:4 E5:4 C5:4 E5:4 | A5:12 r:4 | "
    "F5:4 A5:4 C6:4 A5:4 | D6:4 B5:4 G5:4 B5:4 | E6:8 D6:4 B5:4 | G#5:8 B5:4 E5:4",
};
const char* const kThemeC[2] = {
    "G5:4 E5:2 G5:2 C6:8 | B5:4 A5:2 G5:2 D5:8 | C6:4 B5:2 A5:2 E5:8 | F5:4 A5:4 C6:8 | "
    "E6:6 D6:2 C6:8 | B5:6 A5:2 G5:8 | A5:4 G5:4 F5:4 E5:4 | D5:8 G5:8",
    "G5:4 E5:2 G5:2 C6:8 | B5:4 A5:2 G5:2 D6:8 | C6:4 B5:2 A5:2 E6:8 | F6:4 E6:4 C6:8 | "
    "D6:4 C6:4 A5:4 F5:4 | G5:4 B5:4 D6:8 | B5:8 G#5:4 E5:4 | B5:12 r:4",
};
// The motif of the two questions and their answers.
const char* const kQuestion = "A4:2 C5:2 E5:2 G5:2 B5:8";
// The question takes 16 sixteenths, two seconds; an answer placed three seconds after the
// question's start therefore follows a gap of one second. The answer itself lasts 20 sixteenths,
// 2.5 seconds.
const char* const kAnswer = "C6:2 B5:2 A5:2 E5:2 A5:12";

// Start and length are in seconds and pitch is a MIDI note number, kept as a double so that the
// pad can detune by fractions of a semitone. Velocity is a plain gain factor and may exceed 1, as
// it does in the climax.
struct Note {
    double start, length, pitch, velocity;
};

// Parses a melody line into notes from `start`, transposed by `transpose` semitones.
std::vector<Note> parseMelody(const char* text, double start, int transpose, double velocity) {
    std::vector<Note> notes;
    double t = start;
    const char* p = text;
    // The text must be well formed: a letter A to G or r, an optional # or b for a note, one
    // octave digit for a note, a colon and a decimal length. Each token moves p past exactly these
    // characters, so a missing one would make the following tokens misread.
    while (*p) {
        if (*p == ' ' || *p == '|') {
            ++p;
            continue;
        }
        bool rest = (*p == 'r');
        int pitch = 0;
        if (!rest) {
            // Semitones above C, indexed from the letter A. The octave counts from C, which is why
            // A and B have the largest values.
            static const int kLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
            pitch = kLetter[*p - 'A'];
            ++p;
            if (*p == '#') { ++pitch; ++p; }
            else if (*p == 'b') { --pitch; ++p; }
            int octave = *p++ - '0';
            // MIDI puts C of octave -1 at note 0, hence the added one: A4 is 9 + 12 * 5 = 69, and
            // G#5 is 7 + 1 + 12 * 6 = 80.
            pitch += 12 * (octave + 1);
        } else {
            ++p;
        }
        ++p;  // ':'
        int steps = 0;
        while (*p >= '0' && *p <= '9') steps = steps * 10 + (*p++ - '0');
        if (!rest) notes.push_back({t, steps * kStep, (double)(pitch + transpose), velocity});
        // Time moves on by the written length for rests as well, which is all a rest does: "r:4"
        // adds no note and half a second.
        t += steps * kStep;
    }
    return notes;
}

// The third and fifth are semitones above the root, not pitch classes, so root + fifth may pass
// 11; placeAbove wraps the sum.
struct Chord {
    int root;  // pitch class
    int third, fifth;
};

// Understands a letter, an optional # and an optional m; the rest is a major triad by default.
// "Am" gives root 9 with 3 and 7, "E" gives root 4 with 4 and 7.
Chord parseChord(const std::string& name) {
    static const int kLetter[7] = {9, 11, 0, 2, 4, 5, 7};
    Chord c{kLetter[name[0] - 'A'], 4, 7};
    size_t i = 1;
    if (i < name.size() && name[i] == '#') { c.root = (c.root + 1) % 12; ++i; }
    if (i < name.size() && name[i] == 'm') c.third = 3;
    return c;
}

std::vector<Chord> parseChords(const char* text) {
    std::vector<Chord> chords;
    std::string word;
    for (const char* p = text;; ++p) {
        // The terminating zero is treated like a space, so the last chord is stored before the
        // loop ends. Doubled spaces add nothing, because an empty word is skipped.
        if (*p == ' ' || *p == 0) {
            if (!word.empty()) chords.push_back(parseChord(word));
            word.clear();
            if (*p == 0) break;
        } else {
            word += *p;
        }
    }
    return chords;
}

// The MIDI note of pitch class pc at or above `low`.
int placeAbove(int pc, int low) { return low + wrapIndex(pc - low, 12); }

// ---- the mix -------------------------------------------------------------------

struct Mix {
    // Left and right collect the dry voices and later the effects' output too. The reverb and
    // delay buses are mono, so a voice's pan does not reach its echoes or its reverb.
    std::vector<float> left, right, reverb, delay;
    Mix() : left(kFrames, 0.0f), right(kFrames, 0.0f), reverb(kFrames, 0.0f), delay(kFrames, 0.0f) {}
};

// Where a voice sits: equal-power pan and its effect sends.
struct Placement {
    // Pan runs from -1 (left) to 1 (right) and is mapped to 0 to a quarter turn. The squares of
    // the two gains then add up to 1: the centre is an eighth of a turn, about 0.707 on both
    // sides. The sends are independent of the pan.
    double gainLeft, gainRight, reverbSend, delaySend;
    Placement(double pan, double reverb, double delay)
        : gainLeft(cosTurns((pan + 1.0) * 0.125)), gainRight(sinTurns((pan + 1.0) * 0.125)),
          reverbSend(reverb), delaySend(delay) {}
};

// Calls voice(t) for every sample from `start` for `length` seconds and mixes the result.
template <typename Voice>
void renderVoice(Mix& mix, double start, double length, const Placement& place, Voice voice) {
    // Rounding up picks the first sample at or after the start, so t begins between zero and one
    // sample and the attack ramps are not entered at a negative time.
    long first = (long)std::ceil(start * kSampleRate);
    long count = (long)(length * kSampleRate);
    if (first < 0) first = 0;
    for (long i = 0; i < count; ++i) {
        size_t n = (size_t)(first + i);
        if (n >= kFrames) break;
        double t = (double)n / kSampleRate - start;
        // The voice is called exactly once per sample, in order. The instruments rely on this:
        // their lambdas advance phases, decays, filters and noise by one sample per call, whatever
        // t says.
        double v = voice(t);
        mix.left[n] += (float)(v * place.gainLeft);
        mix.right[n] += (float)(v * place.gainRight);
        mix.reverb[n] += (float)(v * place.reverbSend);
        mix.delay[n] += (float)(v * place.delaySend);
    }
}

// e^(-t / seconds), advanced one sample per call.
struct Decay {
    // The first call returns 1, and after `seconds` the value is down to 1/e, about 0.37.
    // Instruments also use 1 - next() with a very short time as an onset that rises from 0, so
    // that a hit does not start with a jump.
    double value = 1.0, factor;
    explicit Decay(double seconds) : factor(expDet(-1.0 / (seconds * kSampleRate))) {}
    double next() {
        double v = value;
        value *= factor;
        return v;
    }
};

// Filters follow their envelopes at a control rate of one update per 32 samples.
constexpr int kControlMask = 31;

// Phase in [0, 1) moved on by a step below one cycle.
inline double advancePhase(double phase, double step) {
    phase += step;
    return phase >= 1.0 ? phase - 1.0 : phase;
}

// The correction that rounds off the sawtooth's jump: t is the phase and dt the phase step. It is
// nonzero only within one sample on either side of the wrap. At t = 0 it returns -1, so sawWave
// gives -1 + 1 = 0, the middle of the jump, instead of landing at full depth and aliasing.
double polyBlep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// Band-limited sawtooth from a phase in [0, 1) and the phase step per sample.
double sawWave(double phase, double step) { return 2.0 * phase - 1.0 - polyBlep(phase, step); }

// The ramps of two sawtooths shifted by `width` cancel, leaving two flat levels without a DC
// offset. With a width of 0.35 the value is -0.7 for 65 % of the cycle and 1.3 for the other 35 %,
// which averages to zero.
double pulseWave(double phase, double step, double width) {
    return sawWave(phase, step) - sawWave(fract(phase + width), step);
}

// Attack, hold and release of a note of `length` seconds, one sample per call.
struct NoteEnvelope {
    // The attack is a linear ramp of t, while the release is state: level shrinks on each call
    // made after `length` and reaches e^-4, about 2 %, after the release time. A voice must
    // therefore be rendered longer than its note, or the release is cut off with a click.
    double length, attack, level = 1.0, releaseFactor;
    NoteEnvelope(double noteLength, double attackSeconds, double releaseSeconds)
        : length(noteLength), attack(attackSeconds), releaseFactor(expDet(-4.0 / (releaseSeconds * kSampleRate))) {}
    double next(double t) {
        if (t > length) level *= releaseFactor;
        return (t < attack ? t / attack : 1.0) * level;
    }
};

void kick(Mix& mix, double time, double velocity) {
    double phase = 0.0;
    // The millisecond of the hit plus a number that differs per instrument is the seed, so drums
    // struck together do not draw the same noise, and neither do the hits of a roll.
    Noise noise((uint64_t)(time * 1000.0) + 1);
    Decay sweep(0.035), body(0.28), attack(0.001), clickDecay(0.002);
    renderVoice(mix, time, 0.45, Placement(0.0, 0.02, 0.0), [&](double t) {
        // The pitch drops from 143 Hz towards 48 Hz with a time constant of 35 ms. Because the
        // frequency changes on each sample, the phase is accumulated; multiplying the current
        // frequency by t would bend the pitch wrongly.
        double hz = 48.0 + 95.0 * sweep.next();
        phase += hz / kSampleRate;
        double tone = body.next() * (1.0 - attack.next()) * sinTurns(phase);
        double click = 0.25 * clickDecay.next() * noise.signedUnit();
        // The body still stands at about 20 % when the voice ends at 0.45 s, so the last 50 ms
        // ramp down to zero: the factor is 0.5 at 0.425 s.
        return 0.9 * velocity * (tone + click) * (t > 0.4 ? (0.45 - t) / 0.05 : 1.0);
    });
}

void snare(Mix& mix, double time, double velocity) {
    double p1 = 0.0, p2 = 0.0;
    Noise noise((uint64_t)(time * 1000.0) + 2);
    StateVariable band;
    band.set(1900.0, 0.8);
    Decay toneDecay(0.06), rattleDecay(0.11), attack(0.0007);
    renderVoice(mix, time, 0.35, Placement(0.05, 0.25, 0.0), [&](double t) {
        // Two steady sines that do not share a simple ratio form the drum's short tone; the
        // band-passed noise decays about half as fast and is what remains as the rattle.
        p1 += 185.0 / kSampleRate;
        p2 += 330.0 / kSampleRate;
        double tone = (0.5 * sinTurns(p1) + 0.3 * sinTurns(p2)) * toneDecay.next();
        double rattle = band.process(noise.signedUnit()) * 1.6 * rattleDecay.next();
        double tail = t > 0.3 ? (0.35 - t) / 0.05 : 1.0;
        return 0.55 * velocity * (tone + rattle) * (1.0 - attack.next()) * tail;
    });
}

void hat(Mix& mix, double time, double velocity, bool open) {
    Noise noise((uint64_t)(time * 1000.0) + 3);
    OnePole a, b;
    a.setCutoff(7000.0);
    b.setCutoff(7000.0);
    double decay = open ? 0.22 : 0.035;
    // Seven time constants bring the decay below 0.1 %, so unlike the other drums the hat needs no
    // closing ramp. This gives 0.245 s closed and 1.54 s open.
    double length = decay * 7.0;
    Decay body(decay), attack(0.0005);
    renderVoice(mix, time, length, Placement(0.3, 0.1, 0.0), [&](double) {
        double x = noise.signedUnit();
        double high = b.highPass(a.highPass(x));
        return 0.2 * velocity * high * body.next() * (1.0 - attack.next());
    });
}

void crash(Mix& mix, double time, double velocity) {
    Noise noise((uint64_t)(time * 1000.0) + 4);
    OnePole a, b;
    a.setCutoff(3500.0);
    b.setCutoff(3500.0);
    StateVariable shimmer;
    shimmer.set(5200.0, 1.5);
    Decay body(0.9), attack(0.002);
    renderVoice(mix, time, 3.0, Placement(-0.35, 0.3, 0.0), [&](double t) {
        double high = b.highPass(a.highPass(noise.signedUnit()));
        // The second filter takes the already high-passed noise and adds a resonant band around
        // 5.2 kHz on top of it.
        double v = high + 0.5 * shimmer.process(high);
        return 0.22 * velocity * v * body.next() * (1.0 - attack.next()) * (t > 2.9 ? (3.0 - t) / 0.1 : 1.0);
    });
}

void tom(Mix& mix, double time, double hz, double velocity, double pan) {
    double phase = 0.0;
    Decay sweep(0.05), body(0.16), attack(0.001);
    renderVoice(mix, time, 0.4, Placement(pan, 0.2, 0.0), [&](double t) {
        // Starts at 1.5 times the given pitch and settles on it: a tom of 110 Hz begins at 165 Hz.
        phase += hz * (1.0 + 0.5 * sweep.next()) / kSampleRate;
        return 0.6 * velocity * sinTurns(phase) * body.next() * (1.0 - attack.next()) *
               (t > 0.35 ? (0.4 - t) / 0.05 : 1.0);
    });
}

// A cymbal played backwards: grows into the downbeat at `end`.
void swell(Mix& mix, double end, double length, double velocity) {
    Noise noise((uint64_t)(end * 1000.0) + 5);
    OnePole a;
    a.setCutoff(4000.0);
    renderVoice(mix, end - length, length, Placement(0.0, 0.4, 0.0), [&](double t) {
        // The cube keeps the noise low for long and lets it rush up late: at half the length it is
        // at 1/8 of its peak. It stops dead at its loudest, which works because arrange ends it
        // where the next section opens with a crash.
        double x = t / length;
        return 0.25 * velocity * a.highPass(noise.signedUnit()) * x * x * x;
    });
}

// Filtered noise sweeping upwards through the rise.
void riser(Mix& mix, double start, double length, double velocity) {
    Noise noise(6);
    StateVariable band;
    int k = 0;
    renderVoice(mix, start, length, Placement(0.0, 0.3, 0.0), [&](double t) {
        double x = t / length;
        // The centre climbs by 4.3 octaves, from 250 Hz to about 4.9 kHz, evenly in pitch rather
        // than in hertz. The counter retunes the filter on samples 0, 32, 64 and so on; sample 0
        // matters, since the filter has no setting before it.
        if ((k++ & kControlMask) == 0) band.set(250.0 * exp2Det(x * 4.3), 2.0);
        return 0.25 * velocity * band.process(noise.signedUnit()) * x * x;
    });
}

void bass(Mix& mix, const Note& note) {
    double phase = 0.0, hz = noteHz(note.pitch), step = hz / kSampleRate;
    StateVariable filter;
    Decay sweep(0.08), punch(0.15);
    NoteEnvelope envelope(note.length, 0.005, 0.06);
    int k = 0;
    renderVoice(mix, note.start, note.length + 0.08, Placement(0.0, 0.02, 0.0), [&](double t) {
        phase = advancePhase(phase, step);
        double raw = 0.6 * sawWave(phase, step) + 0.7 * sinTurns(phase);
        // Advanced on every sample although it is only read on every 32nd. Moved inside the
        // condition below, the sweep would run 32 times too slowly.
        double opening = sweep.next();
        if ((k++ & kControlMask) == 0) filter.set(180.0 + 900.0 * note.velocity * opening, 1.2);
        filter.process(raw);
        double env = envelope.next(t) * (0.7 + 0.3 * punch.next());
        // The filter's low-pass output is read after process has been fed; at full velocity its
        // cutoff falls from 1080 Hz towards 180 Hz, which gives the pluck at the note's start.
        return 0.45 * note.velocity * filter.low * env;
    });
}

// Each note is three sawtooths, 0.08 semitone apart and spread from left to right, so they beat
// slowly against each other. The release of 0.9 s overlaps the next chord's attack of 0.35 s and
// joins the bars without a hole.
void pad(Mix& mix, const Note& note) {
    static const double kDetune[3] = {-0.08, 0.0, 0.08};
    static const double kPan[3] = {-0.6, 0.0, 0.6};
    for (int v = 0; v < 3; ++v) {
        double hz = noteHz(note.pitch + kDetune[v]), step = hz / kSampleRate;
        // Gives phases of 0, 0.37 and 0.74, below 1 as the oscillator requires, so the three
        // voices do not start with their jumps aligned.
        double phase = 0.37 * v;
        StateVariable filter;
        NoteEnvelope envelope(note.length, 0.35, 0.9);
        int k = 0;
        renderVoice(mix, note.start, note.length + 1.0, Placement(kPan[v], 0.35, 0.0), [&](double t) {
            phase = advancePhase(phase, step);
            // The slow filter movement is a function of the song's time, not of the note's, so the
            // notes of a chord move together and the next chord takes up the sweep where the last
            // one left it. The cutoff stays between 1050 and 1550 Hz.
            if ((k++ & kControlMask) == 0) filter.set(1300.0 + 250.0 * sinTurns(0.15 * (note.start + t)), 0.7);
            filter.process(sawWave(phase, step));
            return 0.11 * note.velocity * filter.low * envelope.next(t);
        });
    }
}

void lead(Mix& mix, const Note& note) {
    double phase = 0.0, base = noteHz(note.pitch);
    StateVariable filter;
    Decay sweep(0.25);
    // Releasing 20 ms early separates repeated notes of the same pitch.
    NoteEnvelope envelope(note.length - 0.02, 0.008, 0.12);
    double step = base / kSampleRate;
    int k = 0;
    renderVoice(mix, note.start, note.length + 0.2, Placement(0.1, 0.2, 0.3), [&](double t) {
        double opening = sweep.next();
        if ((k++ & kControlMask) == 0) {
            // The vibrato grows in between 0.2 and 0.5 s to a depth of 0.15 semitone, so held
            // notes sing while short ones stay straight: a note of two sixteenths is released at
            // 0.23 s, when the swing has hardly begun.
            double vibrato = 0.15 * smoothStep(0.2, 0.5, t) * sinTurns(5.5 * t);
            step = base * exp2Det(vibrato / 12.0) / kSampleRate;
            filter.set(900.0 + 2500.0 * opening, 1.0);
        }
        phase = advancePhase(phase, step);
        double raw = pulseWave(phase, step, 0.35) + 0.5 * sawWave(phase, step);
        filter.process(raw);
        return 0.26 * note.velocity * filter.low * envelope.next(t);
    });
}

// The note's length is ignored: each note rings for 0.35 s. With a note every 0.125 s, up to three
// of them overlap.
void arp(Mix& mix, const Note& note, double pan) {
    double phase = 0.0, hz = noteHz(note.pitch), step = hz / kSampleRate;
    StateVariable filter;
    Decay sweep(0.08), body(0.18), attack(0.002);
    int k = 0;
    renderVoice(mix, note.start, 0.35, Placement(pan, 0.3, 0.15), [&](double t) {
        phase = advancePhase(phase, step);
        double opening = sweep.next();
        if ((k++ & kControlMask) == 0) filter.set(300.0 + 3000.0 * opening, 1.0);
        filter.process(sawWave(phase, step) + 0.5 * pulseWave(phase, step, 0.5));
        return 0.12 * note.velocity * filter.low * body.next() * (1.0 - attack.next()) *
               (t > 0.3 ? (0.35 - t) / 0.05 : 1.0);
    });
}

// Two-operator FM bell.
void bell(Mix& mix, const Note& note) {
    double hz = noteHz(note.pitch);
    double length = 3.0;
    Decay brightness(0.4), body(1.1), attack(0.002);
    renderVoice(mix, note.start, length, Placement(0.2, 0.45, 0.2), [&](double t) {
        double index = 2.5 * brightness.next();
        // The modulator runs at 3.5 times the pitch, and this non-integer ratio gives the metallic
        // partials. The index is in radians and is divided by 2 pi because sinTurns takes turns.
        // It decays faster than the loudness, so the strike is bright and the tail nearly a pure
        // tone. The note's length is not used.
        double v = sinTurns(hz * t + index * sinTurns(3.5 * hz * t) / (2.0 * kPi));
        return 0.3 * note.velocity * v * body.next() * (1.0 - attack.next()) *
               (t > length - 0.1 ? (length - t) / 0.1 : 1.0);
    });
}

// ---- arrangement --------------------------------------------------------------

// The loudness of each style, as a velocity factor.
double styleLevel(Style style, double barInSection, int bars) {
    // Runs from 0 in the first bar to 1 in the last, for the styles whose level changes over the
    // section. A section of one bar gets 0, which also avoids dividing by zero.
    double x = bars > 1 ? barInSection / (bars - 1) : 0.0;
    switch (style) {
        case Style::Intro: return mix(0.35, 0.7, x);
        case Style::Opening: return 0.75;
        case Style::Groove: return 0.85;
        case Style::Full: case Style::FullArp: return 1.0;
        case Style::Breakdown: return 0.8;
        case Style::HalfTime: return 0.88;
        case Style::Turn: return 0.95;
        case Style::Rise: return mix(0.8, 1.05, x);
        case Style::Climax: return 1.25;
        case Style::After: return mix(0.95, 0.7, x);
        case Style::Close: return 0.65;
    }
    return 1.0;
}

// Only the turn looks at `steps`; the other patterns place hits on fixed sixteenths 0 to 15 and so
// expect a bar of 4/4.
void drums(Mix& mix, Style style, double barStart, int barInSection, int bars, int steps, double level) {
    bool phraseEnd = (barInSection % 8) == 7;
    auto at = [&](int step) { return barStart + step * kStep; };
    switch (style) {
        case Style::Groove:
        case Style::Full:
        case Style::FullArp:
        case Style::Climax:
            for (int s : {0, 8, 10}) kick(mix, at(s), level);
            if (barInSection % 4 == 3) kick(mix, at(14), level * 0.8);
            // In the groove the snare stays out for the first four bars, so the beat builds up
            // before the first theme.
            if (style != Style::Groove || barInSection >= 4) {
                snare(mix, at(4), level);
                snare(mix, at(12), level);
            }
            for (int s = 0; s < 16; s += (style == Style::Groove ? 2 : 1)) {
                bool openHat = (s == 14 && barInSection % 2 == 1);
                // Accents by position: full level on the beats, 0.7 on the eighths between them
                // and 0.4 on the remaining sixteenths. The open hat replaces the closed one on
                // step 14 of every second bar.
                hat(mix, at(s), level * (s % 4 == 0 ? 1.0 : (s % 2 == 0 ? 0.7 : 0.4)), openHat);
            }
            if (phraseEnd && style != Style::Climax) {
                // The fill into the next phrase grows over its three hits: 0.65, 0.8 and 0.95 of
                // the level.
                for (int s : {13, 14, 15}) snare(mix, at(s), level * (0.5 + 0.15 * (s - 12)));
                tom(mix, at(14), 110.0, level, -0.3);
                tom(mix, at(15), 82.0, level, 0.3);
            }
            if (barInSection == 0) crash(mix, barStart, level * (style == Style::Climax ? 1.4 : 1.0));
            if (style == Style::Climax && barInSection == 2) crash(mix, barStart, level * 1.2);
            break;
        case Style::HalfTime:
            kick(mix, at(0), level);
            kick(mix, at(10), level * 0.8);
            snare(mix, at(8), level);
            for (int s = 0; s < 16; s += 2) hat(mix, at(s), level * (s % 4 == 0 ? 0.8 : 0.5), false);
            if (barInSection == 0) crash(mix, barStart, level * 0.8);
            break;
        case Style::Breakdown:
            // Hats return for the last four bars only: from the fifth bar of the eight-bar
            // breakdown and the sixth of the nine-bar bridge.
            if (barInSection >= bars - 4)
                for (int s = 0; s < 16; s += 4) hat(mix, at(s), level * 0.5, false);
            break;
        case Style::Turn:
            for (int s = 0; s < steps; ++s) snare(mix, at(s), level * (0.4 + 0.08 * s));
            tom(mix, at(4), 150.0, level, -0.4);
            tom(mix, at(5), 120.0, level, -0.1);
            tom(mix, at(6), 95.0, level, 0.2);
            tom(mix, at(7), 75.0, level, 0.4);
            break;
        case Style::Rise: {
            // The roll tightens every two bars: quarters, eighths, sixteenths, thirty-seconds.
            int stride = 4 >> (barInSection / 2);
            double x = (double)barInSection / bars;
            // The stride over the eight bars is 4, 4, 2, 2, 1, 1, 0, 0. Zero stands for half a
            // sixteenth, which whole steps cannot express, and the loop below would not end with
            // it; the last two bars therefore take the other branch.
            if (stride >= 1) {
                // In a section of eight bars x rises by 1/8 per bar, and s / 128 covers the same
                // 1/8 within the bar, so the crescendo runs on across the bar lines without a
                // step. A different bar count would break this.
                for (int s = 0; s < 16; s += stride) snare(mix, at(s), level * (0.35 + 0.5 * (x + s / 128.0)));
            } else {
                for (int s = 0; s < 32; ++s) snare(mix, barStart + s * kStep * 0.5, level * (0.75 + 0.4 * s / 32.0));
            }
            if (barInSection >= 4)
                for (int s = 0; s < 16; s += 4) kick(mix, at(s), level * 0.9);
            break;
        }
        case Style::After:
            kick(mix, at(0), level);
            kick(mix, at(8), level);
            // The last bar drops its snare, and arrange leaves out the arpeggio there too, so the
            // section thins out before the close.
            if (barInSection < bars - 1) snare(mix, at(12), level * 0.8);
            for (int s = 0; s < 16; s += 2) hat(mix, at(s), level * 0.5, false);
            break;
        case Style::Intro:
        case Style::Opening:
        case Style::Close:
            break;
    }
}

void bassLine(Mix& mix, Style style, const Chord& chord, double barStart, int barInSection, int bars, int steps,
              double level) {
    // Keeps the root within MIDI notes 33 to 44 whatever the chord: F, pitch class 5, becomes 41.
    int root = placeAbove(chord.root, 33);  // A1 .. G#2
    double barLength = steps * kStep;
    switch (style) {
        case Style::Intro:
        case Style::Opening:
        case Style::Breakdown:
        case Style::Close:
            bass(mix, {barStart, barLength - 0.05, (double)root, level * 0.8});
            break;
        case Style::HalfTime:
            bass(mix, {barStart, 3.0 * kBeat, (double)root, level});
            bass(mix, {barStart + 3.0 * kBeat, kBeat - 0.05, (double)(root + 12), level * 0.8});
            break;
        case Style::Rise: {
            bool sixteenths = barInSection >= bars - 2;
            // Eighths at first, sixteenths in the last two bars. The third note of each group of
            // four jumps up an octave.
            int count = sixteenths ? steps : steps / 2;
            double length = barLength / count;
            for (int i = 0; i < count; ++i)
                bass(mix, {barStart + i * length, length * 0.8, (double)(root + (i % 4 == 2 ? 12 : 0)), level});
            break;
        }
        default: {
            // Semitones above the root for the eighths of a bar: mostly the root, with octave
            // jumps and a fifth leading into the next bar. A bar may have at most 16 steps, or the
            // index leaves the table; the 2/4 bar uses the first four entries.
            static const int kPattern[8] = {0, 0, 12, 0, 0, 12, 0, 7};
            for (int i = 0; i < steps / 2; ++i)
                bass(mix, {barStart + i * 2 * kStep, 2 * kStep * 0.8, (double)(root + kPattern[i]),
                           level * (i % 2 == 0 ? 1.0 : 0.8)});
            break;
        }
    }
}

// Each tone is placed on its own at or above note 55, so chords turn into inversions and
// neighbours stay close. Am becomes 57, 60, 64 and F becomes 57, 60, 65: only one of the three
// voices moves. The fourth, quieter voice doubles the root an octave up.
void padChord(Mix& mix, const Chord& chord, double barStart, double barLength, double level) {
    // Close voicing from G3 upwards.
    for (int interval : {0, chord.third, chord.fifth})
        pad(mix, {barStart, barLength, (double)placeAbove(chord.root + interval, 55), level});
    pad(mix, {barStart, barLength, (double)(placeAbove(chord.root, 55) + 12), level * 0.6});
}

void arpeggio(Mix& mix, const Chord& chord, double barStart, int steps, double level) {
    int root = placeAbove(chord.root, 57);
    int tones[6] = {root, root + chord.third, root + chord.fifth, root + 12, root + 12 + chord.third, root + 12 + chord.fifth};
    // Up to the third above the octave and back again, without repeating the turning points: over
    // Am that is 57, 60, 64, 69, 72, 69, 64, 60, twice in a 4/4 bar.
    static const int kOrder[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (int s = 0; s < steps; ++s)
        arp(mix, {barStart + s * kStep, kStep, (double)tones[kOrder[s % 8]], level * (s % 4 == 0 ? 1.0 : 0.75)},
            (s % 2 == 0) ? -0.5 : 0.5);
}

void playMelody(Mix& mix, const std::vector<Note>& notes, bool asBell) {
    for (const Note& n : notes) {
        if (asBell) bell(mix, n);
        else lead(mix, n);
    }
}

void leadSection(Mix& mix, Lead lead, double start, double level) {
    const char* const* phrases = nullptr;
    int transpose = 0;
    switch (lead) {
        case Lead::None: return;
        case Lead::ThemeA: phrases = kThemeA; break;
        case Lead::ThemeAHigh: phrases = kThemeA; transpose = 12; break;
        case Lead::ThemeB: phrases = kThemeB; break;
        case Lead::ThemeC: phrases = kThemeC; break;
    }
    // Eight bars of 16 sixteenths, which is 16 seconds; the second phrase starts that long after
    // the first.
    double phraseLength = 8 * 16 * kStep;
    for (int i = 0; i < 2; ++i) playMelody(mix, parseMelody(phrases[i], start + i * phraseLength, transpose, level), false);
}

void arrange(Mix& mix) {
    double t = 0.0;
    for (const Section& section : kSections) {
        std::vector<Chord> chords = parseChords(section.chords);
        int steps = section.beatsPerBar * 4;
        double barLength = steps * kStep;
        // Kept because t moves on with each bar: after the bar loop t is the section's end, which
        // the swell and the riser below use as their target.
        double sectionStart = t;
        double baseLevel = styleLevel(section.style, 0, section.bars);
        for (int b = 0; b < section.bars; ++b) {
            double level = styleLevel(section.style, b, section.bars);
            const Chord& chord = chords[b];
            drums(mix, section.style, t, b, section.bars, steps, level);
            bassLine(mix, section.style, chord, t, b, section.bars, steps, level);
            padChord(mix, chord, t, barLength, level);
            bool arpeggiated = section.style == Style::FullArp || section.style == Style::Breakdown ||
                               section.style == Style::HalfTime || section.style == Style::Rise ||
                               (section.style == Style::After && b < section.bars - 1);
            if (arpeggiated) arpeggio(mix, chord, t, steps, level);
            t += barLength;
        }
        // The melody keeps the level of the section's first bar throughout, unlike the
        // accompaniment, whose level is taken afresh for each bar.
        leadSection(mix, section.lead, sectionStart, baseLevel * 0.9);

        switch (section.style) {
            case Style::Opening:
            case Style::Close: {
                // The question on the section's downbeat, the answer three seconds later.
                double answer = sectionStart + 3.0;
                playMelody(mix, parseMelody(kQuestion, sectionStart, 0, baseLevel), true);
                playMelody(mix, parseMelody(kAnswer, answer, 0, baseLevel), true);
                // Only the opening leads into a crash, on the groove's first beat; the swell
                // starts three seconds before it, together with the answer.
                if (section.style == Style::Opening) swell(mix, t, 3.0, 1.0);
                break;
            }
            case Style::Climax:
                // Both halves of the motif are doubled: the lead plays them as written and the
                // bell an octave higher at 0.8 of the level.
                playMelody(mix, parseMelody(kQuestion, sectionStart, 0, baseLevel), false);
                playMelody(mix, parseMelody(kQuestion, sectionStart, 12, baseLevel * 0.8), true);
                playMelody(mix, parseMelody(kAnswer, sectionStart + 3.0, 0, baseLevel), false);
                playMelody(mix, parseMelody(kAnswer, sectionStart + 3.0, 12, baseLevel * 0.8), true);
                break;
            case Style::HalfTime:
                // The motif drifts by as an echo every four bars.
                for (int k = 0; k < section.bars; k += 4)
                    playMelody(mix, parseMelody(kQuestion, sectionStart + k * barLength + kBeat * 2, 12, 0.5), true);
                break;
            case Style::Rise:
                riser(mix, sectionStart, t - sectionStart, 1.0);
                swell(mix, t, 2.0, 1.2);
                break;
            default:
                break;
        }
    }
}

// ---- effects -------------------------------------------------------------------

struct Comb {
    // A delay line that feeds itself. The buffer's length, at least 1, is the echo's period in
    // samples, and a sample comes back out exactly that many calls after it went in.
    std::vector<float> buffer;
    size_t index = 0;
    double store = 0.0;
    explicit Comb(size_t length) : buffer(length, 0.0f) {}
    double process(double x, double feedback, double damp) {
        double y = buffer[index];
        // A low-pass inside the loop: highs lose a little more on each round than lows, so the
        // tail grows darker as it fades. The feedback must stay below 1 for the tail to die away.
        store = y * (1.0 - damp) + store * damp;
        buffer[index] = (float)(x + store * feedback);
        if (++index == buffer.size()) index = 0;
        return y;
    }
};

struct AllPass {
    std::vector<float> buffer;
    size_t index = 0;
    explicit AllPass(size_t length) : buffer(length, 0.0f) {}
    double process(double x) {
        double delayed = buffer[index];
        // Part of the delayed signal goes back in while the input is subtracted from the output,
        // which smears each echo of the combs into a denser cluster.
        buffer[index] = (float)(x + delayed * 0.5);
        if (++index == buffer.size()) index = 0;
        return delayed - x;
    }
};

// A small hall: parallel damped combs into series all-passes, spread a little between the channels.
void addReverb(Mix& mix) {
    // Lengths in samples, chosen unequal so the combs' echoes do not fall together and ring as one
    // pitch. The right channel adds 23 to each of them, so the same mono bus comes out different
    // on either side.
    static const size_t kCombs[6] = {1116, 1188, 1277, 1356, 1422, 1491};
    static const size_t kAllPasses[2] = {556, 441};
    for (int channel = 0; channel < 2; ++channel) {
        size_t spread = channel == 0 ? 0 : 23;
        std::vector<Comb> combs;
        std::vector<AllPass> allPasses;
        for (size_t length : kCombs) combs.emplace_back(length + spread);
        for (size_t length : kAllPasses) allPasses.emplace_back(length + spread);
        std::vector<float>& out = channel == 0 ? mix.left : mix.right;
        for (size_t n = 0; n < kFrames; ++n) {
            // The scale offsets the build-up in the combs: with a feedback of 0.84 a steady input
            // grows to 1 / 0.16 = 6.25 times its size, and six combs are summed.
            double x = mix.reverb[n] * 0.05;
            double sum = 0.0;
            for (Comb& c : combs) sum += c.process(x, 0.84, 0.25);
            for (AllPass& a : allPasses) sum = a.process(sum);
            out[n] += (float)sum;
        }
    }
}

// Dotted-eighth echoes bouncing between the channels.
void addDelay(Mix& mix) {
    const size_t length = (size_t)(kBeat * 0.75 * kSampleRate);
    std::vector<double> left(length, 0.0), right(length, 0.0);
    size_t index = 0;
    for (size_t n = 0; n < kFrames; ++n) {
        double outLeft = left[index], outRight = right[index];
        // The sends enter the left line only, and the right line is fed by the left one's output.
        // A note is heard on the left after 0.375 s, on the right after 0.75 s, then on the left
        // again at 0.35 of the strength. Both outputs are read before their slots are overwritten,
        // so each line delays by its full length.
        left[index] = mix.delay[n] + 0.35 * outRight;
        right[index] = outLeft;
        if (++index == length) index = 0;
        mix.left[n] += (float)(0.5 * outLeft);
        mix.right[n] += (float)(0.5 * outRight);
        // The echoes also go to the reverb bus, which addReverb must therefore read only after
        // this pass has finished.
        mix.reverb[n] += (float)(0.2 * (outLeft + outRight));
    }
}

}  // namespace

std::vector<SoundtrackSection> soundtrackSections() {
    std::vector<SoundtrackSection> out;
    double t = 0.0;
    for (const Section& s : kSections) {
        // The same sum over the same table as in arrange, so the reported times match the audio:
        // the intro spans 0 to 8 s and the opening 8 to 14 s.
        double length = s.bars * s.beatsPerBar * kBeat;
        out.push_back({s.name, t, t + length});
        t += length;
    }
    return out;
}

std::vector<int16_t> makeSoundtrack() {
    Mix mix;
    arrange(mix);
    addDelay(mix);
    addReverb(mix);

    // Master: a click-free start, the fade that ends with the picture, then silence.
    const double fadeStart = kSoundtrackFadeEnd - 3.5;
    double peak = 0.0;
    for (size_t n = 0; n < kFrames; ++n) {
        double t = (double)n / kSampleRate;
        // A ramp of 20 ms at the start, multiplied by a fade over 3.5 s that reaches zero at
        // kSoundtrackFadeEnd and holds it there. The peak is taken after this gain, so sound that
        // the fade removes does not lower the level of the rest.
        double gain = clampUnit(t / 0.02) * (1.0 - smoothStep(fadeStart, kSoundtrackFadeEnd, t));
        mix.left[n] = (float)(mix.left[n] * gain);
        mix.right[n] = (float)(mix.right[n] * gain);
        peak = std::max(peak, (double)std::fabs(mix.left[n]));
        peak = std::max(peak, (double)std::fabs(mix.right[n]));
    }
    // Peaks at -1.5 dBFS leave the encoder room, so the decoded file does not clip.
    double gain = peak > 0.0 ? 0.84 / peak : 1.0;
    // Interleaved, left before right, two values per frame.
    std::vector<int16_t> out(kFrames * 2);
    for (size_t n = 0; n < kFrames; ++n) {
        for (int c = 0; c < 2; ++c) {
            // After normalising, the largest magnitude is 0.84 * 32767, about 27524, so the
            // rounded value fits into 16 bits. A silent mix keeps a gain of 1 and yields zeros.
            double v = (c == 0 ? mix.left[n] : mix.right[n]) * gain * 32767.0;
            out[2 * n + c] = (int16_t)std::floor(v + 0.5);
        }
    }
    return out;
}

}  // namespace showgen
