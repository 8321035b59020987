/*
 * Renders each note as a phase ramp that is bent and then used to look up the note's wave table.
 * The constructor only creates the modules; prepare must run before rendering, as it initialises
 * them and takes the table from the kernel's slot. noteOn then sets pitch and loudness,
 * beginOscillatorSegment fixes the bend for a segment, and the one-sample and block paths run the
 * same three modules in the same order. The phasor's frequency field carries the pitch between
 * these calls.
 */
#include "Tonewright/Native/FilterSynths/TWPhaseDistortionOscillatorFilterSynthDSPKernel.hpp"

#include <array>

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_tabread.h"

using PhaseDistortionKernel = TWPhaseDistortionOscillatorFilterSynthDSPKernel;

PhaseDistortionKernel::NoteState::NoteState() {
    sp_tabread_create(&tableReader);
    sp_phasor_create(&phasor);
    sp_pdhalf_create(&phaseDistorter);
}

PhaseDistortionKernel::NoteState::~NoteState() {
    sp_pdhalf_destroy(&phaseDistorter);
    sp_phasor_destroy(&phasor);
    sp_tabread_destroy(&tableReader);
}

void PhaseDistortionKernel::NoteState::prepare() {
    auto& k = static_cast<PhaseDistortionKernel&>(*kernel);
    sp_data* sp = k.moduleContext();
    sp_adsr_init(sp, amplitudeEnvelope);
    // The table is taken under this note's number, which is also the number releaseTables gets
    // when the note lets go of it.
    sp_tabread_init(sp, tableReader, k.takeWaveform(number), 1);
    sp_pdhalf_init(sp, phaseDistorter);
    sp_phasor_init(sp, phasor, 0);
    phasor->freq = 0;
    sp_adsr_init(sp, filterEnvelope);
    sp_moogladder_init(sp, ladderFilter);
    ladderFilter->freq = kMaximumFrequency;
    ladderFilter->res = 0;
}

void PhaseDistortionKernel::NoteState::noteOn(int noteNumber, int velocity, float frequency) {
    TWFilterSynthDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // Velocity 0 stops here after the common handling, so a note still sounding keeps its pitch
    // and loudness.
    if (velocity == 0) return;
    phasor->freq = frequency;
    // Velocity 127 gives 1, while 64 gives (64 / 127)², about 0.25.
    velocityAmplitude = squaredVelocityAmplitude(velocity);
}

float PhaseDistortionKernel::NoteState::frequency() const noexcept { return phasor->freq; }

void PhaseDistortionKernel::NoteState::setFrequency(float frequency) noexcept { phasor->freq = frequency; }

void PhaseDistortionKernel::NoteState::beginOscillatorSegment() noexcept {
    // Read once per segment, so the bend stays constant within a segment and moves in steps
    // between them.
    phaseDistorter->amount = static_cast<const PhaseDistortionKernel&>(*kernel).phaseDistortion();
}

void PhaseDistortionKernel::NoteState::computeOscillator(float* out) noexcept {
    sp_data* sp = kernel->moduleContext();
    float phase = 0;
    float distorted = 0;
    float sample = 0;
    sp_phasor_compute(sp, phasor, nullptr, &phase);
    sp_pdhalf_compute(sp, phaseDistorter, &phase, &distorted);
    tableReader->index = distorted;
    sp_tabread_compute(sp, tableReader, nullptr, &sample);
    *out = sample * velocityAmplitude;
}

// n must lie within 1 … kFrameBlock: phases holds kFrameBlock values, and the index update reads
// element n − 1.
void PhaseDistortionKernel::NoteState::computeOscillatorBlock(float* out, int n) noexcept {
    sp_data* sp = kernel->moduleContext();
    std::array<float, kFrameBlock> phases;
    sp_phasor_compute_block(sp, phasor, nullptr, phases.data(), n);
    // Bends the phases in place, so from here on the array holds table positions and no longer the
    // raw ramp.
    sp_pdhalf_compute_block(sp, phaseDistorter, phases.data(), phases.data(), n);
    sp_tabread_compute_block(sp, tableReader, phases.data(), out, n);
    // The index field is left as the one-sample path leaves it.
    tableReader->index = phases[static_cast<std::size_t>(n - 1)];
    for (int i = 0; i < n; ++i) out[i] *= velocityAmplitude;
}

PhaseDistortionKernel::TWPhaseDistortionOscillatorFilterSynthDSPKernel() {
    setOwnParameters(&phaseDistortion_, 1);
    NoteState::makeNoteStates(*this);
}

void PhaseDistortionKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    NoteState::renderGroups(*this, frameCount, left, right);
}
