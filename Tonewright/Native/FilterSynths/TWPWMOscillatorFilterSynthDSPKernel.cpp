/*
 * Plays band-limited pulse notes through the shared filter-synth voice and smooths their width. A
 * width set by parameter or ramp goes to the ramper; process moves it on into pulseWidth_, and
 * each note copies it to its oscillator when a segment begins. The other hooks give the voice code
 * pitch, filter scaling and samples, singly, in blocks or for several notes together. The
 * oscillator's inputs are pointers that exist only after its first init, so a note must be
 * initialised before noteOn or the hooks touch them.
 */
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthDSPKernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"

namespace {

constexpr float kMaximum = TWFilterSynthDSPKernel::kMaximumFrequency;

} // namespace

// MARK: - Note state

TWPWMOscillatorFilterSynthDSPKernel::NoteState::NoteState() { sp_blsquare_create(&oscillator); }

TWPWMOscillatorFilterSynthDSPKernel::NoteState::~NoteState() { sp_blsquare_destroy(&oscillator); }

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::allocateModules() {
    // The first init allocates the oscillator's state; a later one (at a new rate) clears it in
    // place. A note kept across the allocation goes on at its frequency, level and width.
    const bool made = oscillator->freq != nullptr;
    // Read before the init below, which clears the state these pointers lead to.
    const float frequency = made ? *oscillator->freq : 0.0f;
    const float level = made ? *oscillator->amp : 0.0f;
    const float width = made ? *oscillator->width : 0.5f;
    // Stops when the init did not succeed, as the inputs may not be written then, and after a
    // first allocation, when there is nothing to restore.
    if (sp_blsquare_init(static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).sp, oscillator) != 1 || !made)
        return;
    *oscillator->freq = frequency;
    *oscillator->amp = level;
    *oscillator->width = width;
}

// Unlike allocateModules, this restores nothing: the note begins with zero frequency and level and
// a half-width pulse.
void TWPWMOscillatorFilterSynthDSPKernel::NoteState::prepare() {
    sp_data* sp = static_cast<TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).sp;
    sp_adsr_init(sp, amplitudeEnvelope);
    sp_blsquare_init(sp, oscillator);
    *oscillator->freq = 0;
    *oscillator->amp = 0;
    *oscillator->width = 0.5f;
    sp_adsr_init(sp, filterEnvelope);
    sp_moogladder_init(sp, ladderFilter);
    ladderFilter->freq = kMaximum;
    ladderFilter->res = 0;
    sp_adsr_init(sp, pitchEnvelope);
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::noteOn(int noteNumber, int velocity, float frequency) {
    TWFilterSynthDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // Returning on velocity 0 keeps the level and pitch, which the oscillator and
    // filterEnvelopeScale still read.
    if (velocity == 0) return;
    *oscillator->freq = frequency;
    *oscillator->amp = static_cast<float>(velocity) / 127.0f;
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::keyTrackingOffset(float bentFrequency, float cutoff,
                                                                         float keyTracking) noexcept {
    // Written as a negated comparison so that a NaN frequency also gives 0.
    if (!(bentFrequency > kKeyTrackingReference)) return 0;
    const float ratio = bentFrequency / kKeyTrackingReference;
    // One octave above the reference the ratio is 2, the exponent 1 / 11 and the key factor about
    // 1.065. With a cutoff 3330 below the maximum and full tracking, the offset is 1000 × 0.065,
    // about 65.
    float exponent = 1.0f / (12.0f - std::log2(ratio));
    // For ratios above 1 the exponent exceeds 1 / 12 until the ratio passes 4096, where the
    // denominator turns negative. The floor acts only there and keeps the key factor above 1.
    if (exponent < 1.0f / 24.0f) exponent = 1.0f / 24.0f;
    const float keyFactor = std::pow(ratio, exponent);
    // The offset shrinks as the cutoff nears the maximum and is zero when it gets there.
    return ((kMaximum - cutoff) / 3.33f) * ((keyFactor - 1.0f) * keyTracking);
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::velocityScale(float filterVelocity,
                                                                     float velocityAmplitude) noexcept {
    // Blends between no velocity effect and full effect: at filterVelocity 0 the result is 1, at 1
    // it is the amplitude itself, and 0.5 with amplitude 0.5 gives 0.75.
    return filterVelocity * velocityAmplitude + (1.0f - filterVelocity);
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::frequency() const noexcept { return *oscillator->freq; }

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::setFrequency(float frequency) noexcept {
    *oscillator->freq = frequency;
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::beginOscillatorSegment() noexcept {
    *oscillator->width = static_cast<const TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).pulseWidth();
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::filterEnvelopeScale() const noexcept {
    // The oscillator's amplitude doubles as the velocity amplitude. This works because noteOn
    // stores it unsquared; another level curve there would also change the filter envelope.
    return velocityScale(static_cast<const TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).value(filterVelocity),
                         *oscillator->amp);
}

float TWPWMOscillatorFilterSynthDSPKernel::NoteState::keyTrackingFor(float bent, float cutoff) const noexcept {
    return keyTrackingOffset(bent, cutoff,
                             static_cast<const TWPWMOscillatorFilterSynthDSPKernel&>(*kernel).value(filterKeyTracking));
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::computeOscillator(float* out) noexcept {
    sp_blsquare_compute(kernel->moduleContext(), oscillator, nullptr, out);
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::computeOscillatorBlock(float* out, int n) noexcept {
    sp_blsquare_compute_block(kernel->moduleContext(), oscillator, nullptr, out, n);
}

void TWPWMOscillatorFilterSynthDSPKernel::NoteState::computeOscillatorBlocks(NoteState* const* notes,
                                                                              float* const* outs, int count,
                                                                              int n) noexcept {
    std::array<sp_blsquare*, TWFilterSynthDSPKernel::kLadderLanes> oscillators;
    // Steps through the list in groups no larger than the pointer array; with L lanes, L + 3 notes
    // make one pass of L and one of 3.
    for (int first = 0; first < count; first += static_cast<int>(oscillators.size())) {
        const int stepped = std::min(count - first, static_cast<int>(oscillators.size()));
        for (int g = 0; g < stepped; ++g) oscillators[static_cast<std::size_t>(g)] = notes[first + g]->oscillator;
        // One module context serves the whole group, so its notes must share a kernel. Notes and
        // outputs advance by the same offset, which keeps each note paired with its buffer.
        sp_blsquare_compute_blocks(notes[first]->kernel->moduleContext(), stepped, oscillators.data(), outs + first, n);
    }
}

// MARK: - Kernel

TWPWMOscillatorFilterSynthDSPKernel::TWPWMOscillatorFilterSynthDSPKernel() {
    NoteState::makeNoteStates(*this);
}

void TWPWMOscillatorFilterSynthDSPKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    NoteState::renderGroups(*this, frameCount, left, right);
}

void TWPWMOscillatorFilterSynthDSPKernel::setParameter(std::uint64_t address, float value) {
    // Changes only the ramper; pulseWidth() keeps its old value until process next runs.
    if (address == pulseWidthAddress) pulseWidthRamper.setUIValue(pulseWidthRange.clamp(value));
    else TWFilterSynthDSPKernel::setParameter(address, value);
}

float TWPWMOscillatorFilterSynthDSPKernel::getParameter(std::uint64_t address) const {
    return address == pulseWidthAddress ? pulseWidthRamper.getUIValue() : TWFilterSynthDSPKernel::getParameter(address);
}

void TWPWMOscillatorFilterSynthDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (address == pulseWidthAddress) pulseWidthRamper.startRamp(pulseWidthRange.clamp(value), duration);
    else TWFilterSynthDSPKernel::startRamp(address, value, duration);
}

void TWPWMOscillatorFilterSynthDSPKernel::setParameterImmediately(std::uint64_t address, float value) {
    // An immediate change must reach both places: the atomic so that pulseWidth() shows it before
    // the next segment, the ramper so that the next process does not bring the old width back.
    if (address != pulseWidthAddress) {
        TWFilterSynthDSPKernel::setParameterImmediately(address, value);
        return;
    }
    const float clamped = pulseWidthRange.clamp(value);
    pulseWidth_.store(clamped, std::memory_order_relaxed);
    pulseWidthRamper.setImmediate(clamped);
}

float TWPWMOscillatorFilterSynthDSPKernel::parameterValue(std::uint64_t address) const {
    // This is the width last stored for rendering, while getParameter reports the one requested,
    // so the two can differ during a ramp.
    return address == pulseWidthAddress ? pulseWidth() : TWFilterSynthDSPKernel::parameterValue(address);
}

void TWPWMOscillatorFilterSynthDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    // Stored before rendering because beginOscillatorSegment reads it. The width is stepped once
    // per call and then holds for the whole segment.
    pulseWidth_.store(pulseWidthRamper.getAndStep(), std::memory_order_relaxed);
    renderSegment(frameCount, bufferOffset);
}

void TWPWMOscillatorFilterSynthDSPKernel::init(int channelCount, double rate) {
    TWFilterSynthDSPKernel::init(channelCount, rate);
    pulseWidthRamper.init();
}

// The base class's reset is not called from here, so the notes keep their state.
void TWPWMOscillatorFilterSynthDSPKernel::reset() { pulseWidthRamper.reset(); }
