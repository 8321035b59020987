/*
 * Supplies the shared filter-synth voice with a single-table oscillator. prepare takes the current
 * table and silences the oscillator, noteOn gives it pitch and level, and renderNotes hands the
 * notes to the voice's group renderer, which works through the hooks defined here.
 */
#include "Tonewright/Native/FilterSynths/TWOscillatorFilterSynthDSPKernel.hpp"

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"

using OscillatorKernel = TWOscillatorFilterSynthDSPKernel;

OscillatorKernel::NoteState::NoteState() { sp_osc_create(&oscillator); }

OscillatorKernel::NoteState::~NoteState() { sp_osc_destroy(&oscillator); }

void OscillatorKernel::NoteState::prepare() {
    auto& k = static_cast<OscillatorKernel&>(*kernel);
    sp_data* sp = k.moduleContext();
    sp_adsr_init(sp, amplitudeEnvelope);
    // The table is taken under this note's number, which ties it to this note and not to the
    // kernel's current slot.
    sp_osc_init(sp, oscillator, k.takeWaveform(number), 0);
    // Frequency and amplitude stay at zero until noteOn sets them, so a prepared note has no level
    // of its own.
    oscillator->freq = 0;
    oscillator->amp = 0;
    sp_adsr_init(sp, filterEnvelope);
    sp_moogladder_init(sp, ladderFilter);
    ladderFilter->freq = kMaximumFrequency;
    ladderFilter->res = 0;
}

void OscillatorKernel::NoteState::noteOn(int noteNumber, int velocity, float frequency) {
    TWFilterSynthDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // Velocity 0 is dealt with by the base call; the old frequency and amplitude stay for whatever
    // the note still plays.
    if (velocity == 0) return;
    oscillator->freq = frequency;
    // Squaring makes soft notes much quieter: velocity 64 gives (64 / 127)², about 0.25, not 0.5.
    oscillator->amp = squaredVelocityAmplitude(velocity);
}

float OscillatorKernel::NoteState::frequency() const noexcept { return oscillator->freq; }

void OscillatorKernel::NoteState::setFrequency(float frequency) noexcept { oscillator->freq = frequency; }

void OscillatorKernel::NoteState::computeOscillator(float* out) noexcept {
    sp_osc_compute(kernel->moduleContext(), oscillator, nullptr, out);
}

void OscillatorKernel::NoteState::computeOscillatorBlock(float* out, int n) noexcept {
    sp_osc_compute_block(kernel->moduleContext(), oscillator, nullptr, out, n);
}

OscillatorKernel::TWOscillatorFilterSynthDSPKernel() {
    NoteState::makeNoteStates(*this);
}

void OscillatorKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    NoteState::renderGroups(*this, frameCount, left, right);
}
