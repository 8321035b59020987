/*
 * Gives the notes an FM oscillator and leaves filter, envelopes and vibrato to the shared voice. A
 * note is prepared silent, and noteOn then sets its pitch and loudness. During rendering the voice
 * calls the hooks here: the start of a segment copies the current multipliers and index into the
 * oscillator, after which samples are computed singly or in blocks.
 */
#include "Tonewright/Native/FilterSynths/TWFMOscillatorFilterSynthDSPKernel.hpp"

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_osc.h"

using FMKernel = TWFMOscillatorFilterSynthDSPKernel;

FMKernel::NoteState::NoteState() { sp_fosc_create(&oscillator); }

FMKernel::NoteState::~NoteState() { sp_fosc_destroy(&oscillator); }

void FMKernel::NoteState::prepare() {
    auto& k = static_cast<FMKernel&>(*kernel);
    sp_data* sp = k.moduleContext();
    sp_adsr_init(sp, amplitudeEnvelope);
    sp_fosc_init(sp, oscillator, k.takeWaveform(number));
    // Set after sp_fosc_init, which fills in defaults of its own; the oscillator stays silent
    // until noteOn.
    oscillator->amp = 0;
    oscillator->freq = 0;
    sp_adsr_init(sp, filterEnvelope);
    sp_moogladder_init(sp, ladderFilter);
    ladderFilter->freq = kMaximumFrequency;
    ladderFilter->res = 0;
}

void FMKernel::NoteState::noteOn(int noteNumber, int velocity, float frequency) {
    TWFilterSynthDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // A release leaves frequency and amplitude alone, so the note fades at its own pitch and
    // level.
    if (velocity == 0) return;
    oscillator->freq = frequency;
    // Velocity 64 gives (64 / 127)², about 0.254.
    oscillator->amp = squaredVelocityAmplitude(velocity);
}

float FMKernel::NoteState::frequency() const noexcept { return oscillator->freq; }

void FMKernel::NoteState::setFrequency(float frequency) noexcept { oscillator->freq = frequency; }

void FMKernel::NoteState::beginOscillatorSegment() noexcept {
    const auto& k = static_cast<const FMKernel&>(*kernel);
    oscillator->carrier = k.carrierMultiplier();
    oscillator->modulator = k.modulatingMultiplier();
    oscillator->index = k.modulationIndex();
}

void FMKernel::NoteState::computeOscillator(float* out) noexcept {
    sp_fosc_compute(kernel->moduleContext(), oscillator, nullptr, out);
}

void FMKernel::NoteState::computeOscillatorBlock(float* out, int n) noexcept {
    sp_fosc_compute_block(kernel->moduleContext(), oscillator, nullptr, out, n);
}

FMKernel::TWFMOscillatorFilterSynthDSPKernel() {
    setOwnParameters(own_.data(), own_.size());
    NoteState::makeNoteStates(*this);
}

void FMKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    NoteState::renderGroups(*this, frameCount, left, right);
}
