#include "tools/showgen/sound_effects.h"

#include <cmath>

#include "tools/showgen/synth.h"

namespace showgen {

const char* const kSoundEffectFiles[kSoundEffectCount] = {
    "skid.wav",         "engine_idle.wav",        "engine_accelerate.wav",
    "engine4_idle.wav", "engine4_accelerate.wav", "engine5_electric.wav",
};

namespace {

// A loop of one second: every whole-hertz tone fits it exactly.
constexpr int kSecondLoop = kSampleRate;

// Runs a filter over the loop twice and keeps the second pass, so the filter
// starts from the state the end of the loop leaves: the output is periodic.
template <typename Filter>
std::vector<double> filterCircular(const std::vector<double>& in, Filter filter) {
    std::vector<double> out(in.size());
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < in.size(); ++i) out[i] = filter(in[i]);
    return out;
}

std::vector<double> whiteNoise(size_t count, uint64_t seed) {
    Noise noise(seed);
    std::vector<double> out(count);
    for (double& v : out) v = noise.signedUnit();
    return out;
}

std::vector<double> bandPassCircular(const std::vector<double>& in, double hz, double q) {
    StateVariable svf;
    svf.set(hz, q);
    return filterCircular(in, [&](double x) { return svf.process(x); });
}

std::vector<double> lowPassCircular(const std::vector<double>& in, double hz) {
    OnePole a, b;
    a.setCutoff(hz);
    b.setCutoff(hz);
    return filterCircular(in, [&](double x) { return b.lowPass(a.lowPass(x)); });
}

double peakOf(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    return peak;
}

void scaleToPeak(std::vector<double>& x, double target) {
    double peak = peakOf(x);
    if (peak <= 0.0) return;
    for (double& v : x) v *= target / peak;
}

// A loop must not carry a DC offset: starting or stopping the voice would click.
void removeMean(std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x) sum += v;
    double mean = sum / (double)x.size();
    for (double& v : x) v -= mean;
}

// Soft saturation: the harder an engine works, the more its pulses are squashed into rasp.
void saturate(std::vector<double>& x, double drive) {
    removeMean(x);
    scaleToPeak(x, 1.0);
    double norm = tanhDet(drive);
    for (double& v : x) v = tanhDet(drive * v) / norm;
}

struct Resonance {
    double hz, decaySeconds, amplitude;
};

// A combustion engine: one exhaust pulse per firing, shaped by the resonances
// of the exhaust bank it leaves through, plus combustion clatter, intake roar
// pulsing with the firings and an optional turbo whistle.
struct EngineRecipe {
    int cylinders;
    int firingPeriod;   // samples between firings at the pitch base
    int cycles;         // engine cycles in the loop
    const int* bankOfFiring;  // exhaust bank (0 or 1) of each firing slot of a cycle
    Resonance banks[2][4];
    double bankLevel[2];
    double cylinderSpread;   // fixed differences between cylinders
    double firingVariation;  // random cycle-to-cycle amplitude variation
    double timingJitter;     // samples
    double clatterLevel, clatterHz, clatterDecaySeconds;
    double intakeLevel, intakeHz, intakeQ;
    double whistleHz, whistleLevel;
    double drive;
    uint64_t seed;
};

double pulseResponse(const Resonance* resonances, double t) {
    double attack = 1.0 - expDet(-t / 0.0003);
    double sum = 0.0;
    for (int r = 0; r < 4; ++r) {
        const Resonance& res = resonances[r];
        if (res.amplitude == 0.0) continue;
        sum += res.amplitude * expDet(-t / res.decaySeconds) * sinTurns(res.hz * t);
    }
    return attack * sum;
}

std::vector<double> makeEngine(const EngineRecipe& recipe) {
    const int firings = recipe.cylinders * recipe.cycles;
    const int length = firings * recipe.firingPeriod;
    Noise noise(recipe.seed);

    double longestDecay = 0.0;
    for (int b = 0; b < 2; ++b)
        for (const Resonance& r : recipe.banks[b])
            if (r.amplitude != 0.0 && r.decaySeconds > longestDecay) longestDecay = r.decaySeconds;
    // 12 time constants: the cut tail is below 1e-5 of the pulse.
    const int pulseLength = (int)(longestDecay * 12.0 * kSampleRate) + 1;

    double cylinderGain[16];
    for (int c = 0; c < recipe.cylinders; ++c) cylinderGain[c] = 1.0 + recipe.cylinderSpread * noise.signedUnit();

    std::vector<double> exhaust(length, 0.0);
    std::vector<double> clatterSource(length, 0.0);
    for (int k = 0; k < firings; ++k) {
        int slot = k % recipe.cylinders;
        int bank = recipe.bankOfFiring ? recipe.bankOfFiring[slot] : 0;
        double start = (double)k * recipe.firingPeriod + recipe.timingJitter * noise.signedUnit();
        double gain = recipe.bankLevel[bank] * cylinderGain[slot] *
                      (1.0 + recipe.firingVariation * noise.signedUnit());
        int first = (int)std::ceil(start);
        for (int i = 0; i < pulseLength; ++i) {
            double t = (first + i - start) / kSampleRate;
            exhaust[wrapIndex(first + i, length)] += gain * pulseResponse(recipe.banks[bank], t);
        }
        // The knock of the combustion itself: a short burst of noise.
        int clatterLength = (int)(recipe.clatterDecaySeconds * 10.0 * kSampleRate) + 1;
        double knock = gain * (1.0 + 0.3 * noise.signedUnit());
        for (int i = 0; i < clatterLength; ++i) {
            double t = (first + i - start) / kSampleRate;
            clatterSource[wrapIndex(first + i, length)] +=
                knock * expDet(-t / recipe.clatterDecaySeconds) * noise.signedUnit();
        }
    }
    scaleToPeak(exhaust, 1.0);

    std::vector<double> out = exhaust;
    if (recipe.clatterLevel > 0.0) {
        std::vector<double> clatter = bandPassCircular(clatterSource, recipe.clatterHz, 2.0);
        scaleToPeak(clatter, recipe.clatterLevel);
        for (int i = 0; i < length; ++i) out[i] += clatter[i];
    }
    if (recipe.intakeLevel > 0.0) {
        std::vector<double> roar = bandPassCircular(whiteNoise(length, recipe.seed + 1), recipe.intakeHz,
                                                    recipe.intakeQ);
        scaleToPeak(roar, recipe.intakeLevel);
        for (int i = 0; i < length; ++i) {
            // The intake breathes with every firing.
            double phase = (double)(i % recipe.firingPeriod) / recipe.firingPeriod;
            out[i] += roar[i] * (0.55 + 0.45 * cosTurns(phase));
        }
    }
    if (recipe.whistleLevel > 0.0) {
        // Whole cycles over the loop keep the whistle seamless.
        double cyclesInLoop = std::floor(recipe.whistleHz * length / kSampleRate + 0.5);
        for (int i = 0; i < length; ++i) {
            double t = (double)i / length;
            out[i] += recipe.whistleLevel * (0.8 + 0.2 * sinTurns(3.0 * t)) * sinTurns(cyclesInLoop * t);
        }
    }
    saturate(out, recipe.drive);
    return out;
}

// Inline six, firing evenly through one exhaust.
const EngineRecipe kDieselIdle = {
    6, 240, 30, nullptr,
    {{{160.0, 0.0025, 1.0}, {420.0, 0.0015, 0.6}, {900.0, 0.0008, 0.35}, {1900.0, 0.0005, 0.2}}, {}},
    {1.0, 1.0}, 0.15, 0.20, 1.5,
    0.7, 2600.0, 0.0009,
    0.06, 600.0, 0.8,
    0.0, 0.0,
    1.1, 0x5EED0001,
};

const EngineRecipe kDieselLoad = {
    6, 240, 30, nullptr,
    {{{170.0, 0.0035, 1.0}, {450.0, 0.0020, 0.8}, {1000.0, 0.0010, 0.5}, {2200.0, 0.0006, 0.3}}, {}},
    {1.0, 1.0}, 0.06, 0.05, 0.8,
    0.25, 2400.0, 0.0008,
    0.35, 700.0, 0.7,
    2900.0, 0.035,
    2.0, 0x5EED0002,
};

// Cross-plane V8: the firing order 1-8-4-3-6-5-7-2 with odd cylinders on the
// left bank sends uneven pulse trains down each exhaust: the burble.
const int kCrossPlaneBanks[8] = {0, 1, 1, 0, 1, 0, 0, 1};

const EngineRecipe kV8Idle = {
    8, 120, 45, kCrossPlaneBanks,
    {{{140.0, 0.0025, 1.0}, {400.0, 0.0015, 0.5}, {1100.0, 0.0006, 0.25}, {0.0, 1.0, 0.0}},
     {{125.0, 0.0028, 1.0}, {370.0, 0.0016, 0.55}, {1000.0, 0.0007, 0.25}, {0.0, 1.0, 0.0}}},
    {1.0, 0.8}, 0.10, 0.10, 0.8,
    0.0, 0.0, 0.001,
    0.05, 800.0, 0.8,
    0.0, 0.0,
    1.2, 0x5EED0003,
};

const EngineRecipe kV8Load = {
    8, 120, 45, kCrossPlaneBanks,
    {{{150.0, 0.0022, 1.0}, {460.0, 0.0015, 0.8}, {1250.0, 0.0008, 0.45}, {2800.0, 0.0004, 0.2}},
     {{135.0, 0.0025, 1.0}, {430.0, 0.0016, 0.8}, {1150.0, 0.0008, 0.45}, {2600.0, 0.0004, 0.2}}},
    {1.0, 0.85}, 0.06, 0.04, 0.5,
    0.0, 0.0, 0.001,
    0.30, 900.0, 0.8,
    0.0, 0.0,
    2.2, 0x5EED0004,
};

// Electric motor at half its top speed: the stator whine with its harmonics,
// the gear mesh at its own ratio, the inverter's switching tone with side
// bands, and road and wind noise underneath.
std::vector<double> makeElectric() {
    const int length = kSecondLoop;
    std::vector<double> out(length, 0.0);
    std::vector<double> road = lowPassCircular(whiteNoise(length, 0x5EED0005), 350.0);
    std::vector<double> hiss = bandPassCircular(whiteNoise(length, 0x5EED0006), 3500.0, 0.8);
    scaleToPeak(road, 0.22);
    scaleToPeak(hiss, 0.04);
    for (int i = 0; i < length; ++i) {
        double t = (double)i / kSampleRate;
        double wobble = 0.30 * sinTurns(5.0 * t) + 0.12 * sinTurns(11.0 * t + 0.2);
        double whinePhase = 740.0 * t + wobble;
        double swell = 1.0 + 0.15 * sinTurns(6.0 * t) + 0.08 * sinTurns(13.0 * t + 0.4);
        double whine = 1.0 * sinTurns(whinePhase) + 0.35 * sinTurns(2.0 * whinePhase + 0.1) +
                       0.18 * sinTurns(3.0 * whinePhase + 0.3);
        double gearPhase = 1270.0 * t + 0.5 * wobble;
        double gear = 0.28 * sinTurns(gearPhase) + 0.09 * sinTurns(2.0 * gearPhase);
        double inverter = 0.05 * sinTurns(3900.0 * t) + 0.025 * sinTurns(3160.0 * t) +
                          0.025 * sinTurns(4640.0 * t);
        out[i] = swell * (whine + gear) * 0.5 + inverter + road[i] + hiss[i];
    }
    saturate(out, 1.2);
    return out;
}

// Tyres sliding on asphalt: a squeal whose pitch wanders irregularly, the
// narrow noisy band around it, and broadband scrubbing.
std::vector<double> makeSkid() {
    const int length = kSecondLoop;
    std::vector<double> out(length, 0.0);
    std::vector<double> band1 = bandPassCircular(whiteNoise(length, 0x5EED0007), 1150.0, 12.0);
    std::vector<double> band2 = bandPassCircular(whiteNoise(length, 0x5EED0008), 2300.0, 10.0);
    std::vector<double> scrub = bandPassCircular(whiteNoise(length, 0x5EED0009), 800.0, 0.7);
    scaleToPeak(band1, 0.45);
    scaleToPeak(band2, 0.22);
    scaleToPeak(scrub, 0.25);
    for (int i = 0; i < length; ++i) {
        double t = (double)i / kSampleRate;
        double phase = 1150.0 * t + 0.9 * sinTurns(7.0 * t) + 0.5 * sinTurns(13.0 * t + 0.3) +
                       0.25 * sinTurns(31.0 * t + 0.7);
        double grip = 0.72 + 0.12 * sinTurns(3.0 * t) + 0.09 * sinTurns(8.0 * t + 0.5) +
                      0.07 * sinTurns(19.0 * t + 0.1);
        double squeal = sinTurns(phase) + 0.4 * sinTurns(2.0 * phase + 0.2) + 0.15 * sinTurns(3.0 * phase + 0.6);
        out[i] = grip * (0.55 * squeal + band1[i] + band2[i]) + scrub[i];
    }
    saturate(out, 1.3);
    return out;
}

}  // namespace

std::vector<int16_t> makeSoundEffect(int index) {
    std::vector<double> signal;
    switch (index) {
        case 0: signal = makeSkid(); break;
        case 1: signal = makeEngine(kDieselIdle); break;
        case 2: signal = makeEngine(kDieselLoad); break;
        case 3: signal = makeEngine(kV8Idle); break;
        case 4: signal = makeEngine(kV8Load); break;
        case 5: signal = makeElectric(); break;
        default: return {};
    }
    // Engines peak at -2 dB, the whine and the squeal a little lower.
    removeMean(signal);
    scaleToPeak(signal, (index >= 1 && index <= 4) ? 0.8 : 0.7);
    return toPcm16(signal, 1.0);
}

}  // namespace showgen
