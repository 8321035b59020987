/*
 * Runs a four-table blending oscillator inside the shared filter-synth voice. prepare takes the
 * tables and puts the modules in a neutral state, noteOn then sets pitch and level, and the small
 * hooks give the voice code its samples, pitch and key tracking. The table position travels from
 * the kernel's smoothed own parameter to each oscillator at the start of a segment.
 */
#include "Tonewright/Native/FilterSynths/TWMorphingOscillatorFilterSynthDSPKernel.hpp"

#include <cmath>

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/FilterSynths/TWPWMOscillatorFilterSynthDSPKernel.hpp"

using MorphingKernel = TWMorphingOscillatorFilterSynthDSPKernel;

// MARK: - Note state

MorphingKernel::NoteState::NoteState() { sp_oscmorph_create(&oscillator); }

MorphingKernel::NoteState::~NoteState() { sp_oscmorph_destroy(&oscillator); }

void MorphingKernel::NoteState::prepare() {
    auto& k = static_cast<MorphingKernel&>(*kernel);
    sp_data* sp = k.moduleContext();
    sp_adsr_init(sp, amplitudeEnvelope);
    // Four tables of one size, or none: the oscillator then reads nothing and plays silence.
    hasTables_ = true;
    for (std::uint32_t t = 0; t < kTableCount; ++t) {
        // Taken under this note's number, so releaseTables can later give up all the slots for the
        // note at once. The loop runs on after a mismatch, so no slot is skipped.
        tables_[t] = k.takeWaveform(t, number);
        // The null test must come before the size test. An empty slot 0 already makes hasTables_
        // false, so tables_[0] is never dereferenced when null.
        hasTables_ = hasTables_ && tables_[t] != nullptr && tables_[t]->size == tables_[0]->size;
    }
    sp_oscmorph_init(sp, oscillator, hasTables_ ? tables_.data() : nullptr, hasTables_ ? int{kTableCount} : 0, 0);
    oscillator->freq = 0;
    oscillator->position = 0;
    oscillator->amp = 0;
    sp_adsr_init(sp, filterEnvelope);
    sp_moogladder_init(sp, ladderFilter);
    ladderFilter->freq = kMaximumFrequency;
    ladderFilter->res = 0;
    sp_adsr_init(sp, pitchEnvelope);
}

void MorphingKernel::NoteState::noteOn(int noteNumber, int velocity, float frequency) {
    TWFilterSynthDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // The base class has already handled velocity 0. Leaving here keeps the oscillator's frequency
    // and amplitude, so a note that is still sounding does not jump in pitch or level.
    if (velocity == 0) return;
    oscillator->freq = frequency;
    oscillator->amp = squaredVelocityAmplitude(velocity);
}

float MorphingKernel::NoteState::frequency() const noexcept { return oscillator->freq; }

void MorphingKernel::NoteState::setFrequency(float frequency) noexcept { oscillator->freq = frequency; }

void MorphingKernel::NoteState::beginOscillatorSegment() noexcept {
    // Scales the kernel's 0 … 3 to the oscillator's 0 … 1: an index of 1.5 becomes 0.5.
    oscillator->position = static_cast<const MorphingKernel&>(*kernel).index() / 3.0f;
}

float MorphingKernel::NoteState::keyTrackingFor(float bent, float cutoff) const noexcept {
    // Uses the pulse-width synth's formula with this kernel's own key-tracking value, so a change
    // to that formula alters both synths.
    return TWPWMOscillatorFilterSynthDSPKernel::NoteState::keyTrackingOffset(
        bent, cutoff, static_cast<const MorphingKernel&>(*kernel).value(filterKeyTracking));
}

void MorphingKernel::NoteState::computeOscillator(float* out) noexcept {
    sp_oscmorph_compute(kernel->moduleContext(), oscillator, nullptr, out);
}

void MorphingKernel::NoteState::computeOscillatorBlock(float* out, int n) noexcept {
    sp_oscmorph_compute_block(kernel->moduleContext(), oscillator, nullptr, out, n);
}

// MARK: - Kernel

MorphingKernel::TWMorphingOscillatorFilterSynthDSPKernel() {
    setOwnParameters(&index_, 1);
    NoteState::makeNoteStates(*this);
    reset();
}

void MorphingKernel::init(int channelCount, double rate) {
    TWFilterSynthDSPKernel::init(channelCount, rate);
    // The tables get the rate through the module context, so the base init, which receives the new
    // rate, goes first.
    tables_.setSampleRate(moduleContext());
}

void MorphingKernel::setupWaveform(std::uint32_t table, std::int32_t size) {
    tables_.setUp(moduleContext(), table, size);
}

void MorphingKernel::setWaveform(std::uint32_t table, float value, std::uint32_t index) noexcept {
    tables_.write(table, index, value);
}

void MorphingKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    NoteState::renderGroups(*this, frameCount, left, right);
}
