/*
 * Builds band-limited copies of one waveform and plays them through two kinds of oscillator bank.
 * initStack removes more of the upper harmonics for each further level and stores that level at
 * half the length of the one before. setFrequency turns a pitch into phase increments and picks a
 * level for each; the sample methods then read with interp and advance the phases. The oscillators
 * borrow the stack passed to init, so it must outlive them.
 */
#include "Tonewright/Native/Core/WaveStack.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

namespace TonewrightCore {

namespace {

/// Start phases of the ensemble copies: one generator for the process, seeded once.
float randomPhase() {
    static std::mutex mutex;
    static std::mt19937 generator = [] {
        std::random_device device("/dev/urandom");
        return std::mt19937(device());
    }();
    const std::lock_guard lock(mutex);
    return static_cast<float>(static_cast<double>(generator()) * 0x1p-32);
}

float advance(float phase, float delta) {
    phase += delta;
    if (phase >= 1.0f) phase -= 1.0f;
    else if (phase < 0.0f) phase += 1.0f;
    return phase;
}

/// The stack level of each increment; one that no level can play reads level 0 and is marked in
/// the returned mask.
std::uint16_t chooseLevels(const float* phaseDelta, int count, int* octave) {
    // The mask has one bit per increment, so count must not exceed 16.
    std::uint16_t muted = 0;
    for (int i = 0; i < count; ++i) {
        const int level = WaveStack::levelFor(phaseDelta[i]);
        if (level >= WaveStack::kLevels) {
            octave[i] = 0;
            muted = static_cast<std::uint16_t>(muted | (1u << i));
        } else {
            octave[i] = level;
        }
    }
    return muted;
}

} // namespace

WaveStack::WaveStack() {
    // The halving lengths add up to less than twice the first (1024 + 512 + 256 and so on stay
    // below 2048), so one block holds all levels. Zeroed, it reads as silence before initStack.
    storage_ = new float[2 * kLevel0Length]();
    float* p = storage_;
    for (int k = 0; k < kLevels; ++k) {
        pData[k] = p;
        p += kLevel0Length >> k;
    }
}

WaveStack::~WaveStack() { delete[] storage_; }

void WaveStack::initStack(const float* waveform, int maxHarmonic) {
    constexpr int n = kLevel0Length;
    std::copy(waveform, waveform + n, pData[0]);

    kiss_fftr_cfg forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    std::vector<kiss_fft_cpx> spectrum(n / 2 + 1);
    std::vector<float> time(waveform, waveform + n);
    kiss_fftr(forward, time.data(), spectrum.data());

    // With maxHarmonic at n / 2, level 0 stays the plain copy made above; for other limits the
    // loop starts at 0 and overwrites it.
    for (int k = maxHarmonic == n / 2 ? 1 : 0; k < kLevels; ++k) {
        // With n = 1024, level 3 has 128 entries and cut is at most 64, so bins 0 to 63 can stay.
        // cut never grows from one level to the next, so one spectrum, zeroed further each time,
        // serves them all.
        const int cut = std::max(0, std::min(maxHarmonic, (n / 2) >> k));
        for (int bin = cut; bin <= n / 2; ++bin) spectrum[static_cast<std::size_t>(bin)] = {0, 0};
        kiss_fftri(inverse, spectrum.data(), time.data());
        const int stride = 1 << k;
        const int length = n >> k;
        for (int i = 0; i < length; ++i)
            pData[k][i] = time[static_cast<std::size_t>(i * stride)] * (1.0f / 512.0f);
    }
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
}

float WaveStack::interp(int octave, float phase) const {
    if (!std::isfinite(phase)) return 0;
    phase -= std::floor(phase); // any phase, in one step
    // A phase of -1e-9 less its floor rounds to 1.0f, which is the start of the cycle again.
    if (phase >= 1.0f) phase = 0;
    const int n = kLevel0Length >> octave;
    const float x = phase * static_cast<float>(n);
    int i = static_cast<int>(x);
    if (i >= n) i = n - 1;
    // A level is one closed cycle: with n = 8, phase 0.95 gives x = 7.6, which blends 0.4 of entry
    // 7 with 0.6 of entry 0.
    const int j = i + 1 < n ? i + 1 : 0;
    const float t = x - static_cast<float>(i);
    const float* level = pData[octave];
    return (1.0f - t) * level[i] + t * level[j];
}

// Halves the step until it is below one table entry. With 1024 entries, 440 Hz at 44100 Hz steps
// 10.2 entries, which takes four halvings, so level 4. A result of kLevels means that no level
// fits.
int WaveStack::levelFor(float phaseDelta) {
    double x = std::fabs(static_cast<double>(phaseDelta)) * kLevel0Length;
    int k = 0;
    while (x >= 1.0 && k < kLevels) {
        x *= 0.5;
        ++k;
    }
    return k;
}

void DrawbarsOscillator::init(double sampleRate, WaveStack* stack) {
    sampleRateHz = sampleRate;
    pWaveStack = stack;
    std::fill(std::begin(octave), std::end(octave), 0);
    std::fill(std::begin(phase), std::end(phase), 0.0f);
    std::fill(std::begin(phaseDelta), std::end(phaseDelta), 0.0f);
    std::fill(std::begin(safeDrawbars), std::end(safeDrawbars), 0.0f);
    // Points at the oscillator's own zeros, so it is silent until another array is assigned, which
    // has to happen after init.
    drawbars = safeDrawbars;
    phaseDeltaMultiplier = 1;
    mutedHarmonics = 0;
}

void DrawbarsOscillator::setFrequency(float frequency) {
    const float base = static_cast<float>(frequency / sampleRateHz);
    for (int i = 0; i < kHarmonics; ++i) phaseDelta[i] = base * static_cast<float>(i + 1);
    mutedHarmonics = chooseLevels(phaseDelta, kHarmonics, octave);
}

float DrawbarsOscillator::getSample() {
    float sum = 0;
    for (int i = 0; i < kHarmonics; ++i) {
        // A skipped harmonic keeps its phase and goes on from there when it sounds again.
        if (drawbars[i] == 0.0f || (mutedHarmonics & (1u << i))) continue;
        sum += drawbars[i] * pWaveStack->interp(octave[i], phase[i]);
        phase[i] = advance(phase[i], phaseDeltaMultiplier * phaseDelta[i]);
    }
    return sum;
}

void DrawbarsOscillator::getSamples(float* left, float* right, float gain) {
    if (gain == 0.0f) return;
    const float s = getSample() * gain;
    *left += s;
    *right += s;
}

void EnsembleOscillator::init(double sampleRate, WaveStack* stack) {
    sampleRateHz = sampleRate;
    pWaveStack = stack;
    phaseCount = 1;
    frequencySpread = 0;
    for (int i = 0; i < kMaxPhases; ++i) {
        octave[i] = 0;
        phase[i] = randomPhase();
        phaseDelta[i] = 0;
        leftGain[i] = rightGain[i] = 0.5f;
    }
    phaseDeltaMultiplier = 1;
    mutedPhases = 0;
}

// setPanSpread and setFrequency both work from phaseCount, so they have to be called again after a
// change here.
void EnsembleOscillator::setPhases(int count) { phaseCount = std::clamp(count, 0, kMaxPhases); }

void EnsembleOscillator::setPanSpread(float spread) {
    if (phaseCount == 0) return;
    spread = std::clamp(spread, 0.0f, 1.0f);
    const float g = 1.0f / static_cast<float>(phaseCount);
    if (phaseCount == 1) {
        leftGain[0] = rightGain[0] = g / 2;
        return;
    }
    // Four copies at spread 0.7 sit at -0.7, -0.23, 0.23 and 0.7; the first gets 0.2125 left and
    // 0.0375 right. The gains of both sides together add up to 1.
    const float step = 2 * spread / static_cast<float>(phaseCount - 1);
    float x = -spread;
    for (int i = 0; i < phaseCount; ++i, x += step) {
        const float d = (x + 1) / 2;
        rightGain[i] = g * d;
        leftGain[i] = g * (1 - d);
    }
}

void EnsembleOscillator::setFrequency(float frequency) {
    if (phaseCount == 0) return;
    const float d = static_cast<float>(frequency / sampleRateHz);
    if (phaseCount == 1) {
        phaseDelta[0] = d;
    } else {
        // q is the ratio between neighbouring copies. Four copies with a spread of 25 cents lie at
        // -12.5, -4.17, 4.17 and 12.5 cents around the frequency.
        const float q = std::pow(2.0f, frequencySpread / static_cast<float>(phaseCount - 1) / 1200.0f);
        float delta = d * std::pow(2.0f, -frequencySpread / 2400.0f);
        for (int i = 0; i < phaseCount; ++i, delta *= q) phaseDelta[i] = delta;
    }
    mutedPhases = chooseLevels(phaseDelta, phaseCount, octave);
}

void EnsembleOscillator::getSamples(float* left, float* right, float gain) {
    float l = 0, r = 0;
    for (int i = 0; i < phaseCount; ++i) {
        // A muted copy's phase stands still. The others advance even at gain 0, unlike the drawbar
        // oscillator, which returns early.
        if (mutedPhases & (1u << i)) continue;
        const float v = pWaveStack->interp(octave[i], phase[i]);
        phase[i] = advance(phase[i], phaseDeltaMultiplier * phaseDelta[i]);
        l += leftGain[i] * gain * v;
        r += rightGain[i] * gain * v;
    }
    *left += l;
    *right += r;
}

} // namespace TonewrightCore
