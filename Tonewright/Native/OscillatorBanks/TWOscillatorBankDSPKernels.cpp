/*
 * Gives each bank its sound: a wave table, a band-limited pulse, a morph over four tables, FM, or
 * a phase-distorted table. The shared render bends the pitch, computes the envelope, asks the
 * member's note for raw samples and adds their product to the output. Between blocks a note's
 * module holds the unbent frequency from noteOn, which render overwrites and then puts back. Since
 * render uses samples without vibrato and sample with it, the two must describe the same
 * oscillator in each member.
 */
#include "Tonewright/Native/OscillatorBanks/TWOscillatorBankDSPKernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_phasor.h"
#include "Tonewright/Native/DSP/sp_tabread.h"

// MARK: - Note frame

template <class Member>
void TWBankNote<Member>::render(int frameCount, float* left, float* right) {
    // The cast holds because each Member derives from TWBankNote<Member>; the calls through m need
    // no virtual dispatch of their own.
    Member& m = static_cast<Member&>(*this);
    TWBankDSPKernel& k = *kernel;
    sp_data* sp = k.moduleContext();
    const float base = m.frequency();
    // A bend of 12 semitones doubles the frequency: 440 Hz becomes 880 Hz, while 12000 Hz would
    // reach 24000 and is held at 22050. The vibrato factor is multiplied in afterwards.
    const float bent = std::fmin(std::fmax(base * std::exp2(k.value(TWBankDSPKernel::pitchBend) / 12.0f), 0.0f),
                                 TWBankDSPKernel::kMaximumFrequency);
    loadEnvelope();
    m.beginBlock();
    std::array<float, TWBankDSPKernel::kFrameBlock> envelope;
    std::array<float, TWBankDSPKernel::kFrameBlock> signal;
    // One buffer serves twice: it goes in filled with the gate, constant over the block, and comes
    // back holding the envelope.
    envelope.fill(gate);
    sp_adsr_compute_block(sp, amplitudeEnvelope, envelope.data(), envelope.data(), frameCount);
    // Needs at least one frame, which process ensures by rendering only while frames remain. The
    // last envelope value stays with the note as its current level.
    amplitude = envelope[static_cast<std::size_t>(frameCount - 1)];
    // With every factor equal to 1 the frequency is constant, so the whole block can be computed
    // in one call; otherwise it has to be set anew before each sample.
    if (k.vibratoIsFlat()) {
        m.setFrequency(bent);
        m.samples(signal.data(), frameCount);
    } else {
        const float* vibrato = k.vibratoFactors();
        for (int i = 0; i < frameCount; ++i) {
            m.setFrequency(bent * vibrato[i]);
            signal[static_cast<std::size_t>(i)] = m.sample();
        }
    }
    for (int i = 0; i < frameCount; ++i) {
        const float s = envelope[static_cast<std::size_t>(i)] * signal[static_cast<std::size_t>(i)];
        left[i] += s;
        if (right) right[i] += s;
    }
    // Without this the bend would compound: at +12 semitones a 440 Hz note would play at 880 Hz in
    // one block and 1760 Hz in the next.
    m.setFrequency(base);
}

// The body of render is defined in this source file, so each member needs its instantiation here;
// a new bank without one would fail to link.
template class TWBankNote<TWOscillatorBankDSPKernel::NoteState>;
template class TWBankNote<TWPWMOscillatorBankDSPKernel::NoteState>;
template class TWBankNote<TWMorphingOscillatorBankDSPKernel::NoteState>;
template class TWBankNote<TWFMOscillatorBankDSPKernel::NoteState>;
template class TWBankNote<TWPhaseDistortionOscillatorBankDSPKernel::NoteState>;

// MARK: - Table slots

void TWTableBankDSPKernel::init(int channelCount, double rate) {
    // The base comes first, so that the tables take their rate from a context already set to the
    // new one.
    TWBankDSPKernel::init(channelCount, rate);
    tables_.setSampleRate(moduleContext());
}

bool TWTableBankDSPKernel::setupWaveform(std::uint32_t table, std::int32_t size) {
    if (!tables_.setUp(moduleContext(), table, size)) return false;
    // Recorded only after the set-up succeeded, so a refused size leaves the earlier one standing.
    tableSize_.store(size, std::memory_order_relaxed);
    return true;
}

// MARK: - Table oscillator

using OscillatorBankNote = TWOscillatorBankDSPKernel::NoteState;

OscillatorBankNote::NoteState() { sp_osc_create(&osc); }
OscillatorBankNote::~NoteState() { sp_osc_destroy(&osc); }

// Readies the note in silence: frequency and amplitude are zeroed after the module's init, so they
// replace whatever it set. The downcast holds because only this kernel's constructor makes these
// notes. The table may be null, which sample and samples test for.
void OscillatorBankNote::prepare() {
    auto& k = static_cast<TWOscillatorBankDSPKernel&>(*kernel);
    sp_adsr_init(k.moduleContext(), amplitudeEnvelope);
    sp_osc_init(k.moduleContext(), osc, k.takeWaveform(0, number), 0);
    osc->freq = 0;
    osc->amp = 0;
}

void OscillatorBankNote::noteOn(int noteNumber, int velocity, float frequency) {
    TWBankDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // Velocity 0 is a release. Frequency and amplitude stay as they are, so that the fading note
    // keeps its pitch and loudness.
    if (velocity == 0) return;
    osc->freq = frequency;
    osc->amp = TWBankDSPKernel::squaredVelocityAmplitude(velocity);
}

float OscillatorBankNote::frequency() const noexcept { return osc->freq; }
void OscillatorBankNote::setFrequency(float frequency) noexcept { osc->freq = frequency; }

float OscillatorBankNote::sample() noexcept {
    float s = 0;
    if (osc->table) sp_osc_compute(kernel->moduleContext(), osc, nullptr, &s);
    return s;
}

// With no table set up the block is filled with zeros, since render multiplies the whole buffer
// and would otherwise read uninitialised values.
void OscillatorBankNote::samples(float* out, int n) noexcept {
    if (osc->table)
        sp_osc_compute_block(kernel->moduleContext(), osc, nullptr, out, n);
    else
        std::fill_n(out, n, 0.0f);
}

// The notes are made here rather than in the base, because only the member knows its concrete note
// type.
TWOscillatorBankDSPKernel::TWOscillatorBankDSPKernel() : TWTableBankDSPKernel(1) { makeNoteStates<NoteState>(); }

// MARK: - Pulse width

using PWMBankNote = TWPWMOscillatorBankDSPKernel::NoteState;

PWMBankNote::NoteState() { sp_blsquare_create(&blsquare); }
PWMBankNote::~NoteState() { sp_blsquare_destroy(&blsquare); }

// Only the envelope is initialised here; the pulse oscillators get their init in the kernel's
// init, for all notes together.
void PWMBankNote::prepare() {
    sp_adsr_init(kernel->moduleContext(), amplitudeEnvelope);
    *blsquare->freq = 0;
    *blsquare->amp = 0;
    *blsquare->width = 0.5f;
}

void PWMBankNote::noteOn(int noteNumber, int velocity, float frequency) {
    TWBankDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    if (velocity == 0) return;
    *blsquare->freq = frequency;
    *blsquare->amp = TWBankDSPKernel::squaredVelocityAmplitude(velocity);
}

float PWMBankNote::frequency() const noexcept { return *blsquare->freq; }
void PWMBankNote::setFrequency(float frequency) noexcept { *blsquare->freq = frequency; }

// The width is fetched once per block, so a smoothed change also moves notes that are already
// sounding.
void PWMBankNote::beginBlock() noexcept {
    *blsquare->width = static_cast<const TWPWMOscillatorBankDSPKernel&>(*kernel).pulseWidth();
}

float PWMBankNote::sample() noexcept {
    float s = 0;
    sp_blsquare_compute(kernel->moduleContext(), blsquare, nullptr, &s);
    return s;
}

void PWMBankNote::samples(float* out, int n) noexcept {
    sp_blsquare_compute_block(kernel->moduleContext(), blsquare, nullptr, out, n);
}

TWPWMOscillatorBankDSPKernel::TWPWMOscillatorBankDSPKernel() {
    setOwnParameters(&pulseWidth_, 1);
    makeNoteStates<NoteState>();
}

void TWPWMOscillatorBankDSPKernel::init(int channelCount, double rate) {
    TWBankDSPKernel::init(channelCount, rate);
    // Follows the base init because the oscillators are initialised from the module context, which
    // has to carry the new rate by then.
    for (auto& note : noteStates) sp_blsquare_init(moduleContext(), static_cast<NoteState&>(*note).blsquare);
}

// MARK: - Morphing

using MorphingBankNote = TWMorphingOscillatorBankDSPKernel::NoteState;

MorphingBankNote::NoteState() { sp_oscmorph_create(&oscmorph); }
MorphingBankNote::~NoteState() { sp_oscmorph_destroy(&oscmorph); }

// The morph needs all four tables at one size. If one is absent or differs, the oscillator is
// initialised with no tables at all rather than with a partial set.
void MorphingBankNote::prepare() {
    auto& k = static_cast<TWMorphingOscillatorBankDSPKernel&>(*kernel);
    sp_data* sp = k.moduleContext();
    sp_adsr_init(sp, amplitudeEnvelope);
    bool complete = true;
    for (std::uint32_t t = 0; t < kTableCount; ++t) {
        // Taken for each slot, even once the set is known to be incomplete.
        tables_[t] = k.takeWaveform(t, number);
        // The order of the tests matters: tables_[0] is read only while complete still holds,
        // which means that it was found non-null in the first round.
        complete = complete && tables_[t] != nullptr && tables_[t]->size == tables_[0]->size;
    }
    sp_oscmorph_init(sp, oscmorph, complete ? tables_.data() : nullptr, complete ? int{kTableCount} : 0, 0);
    oscmorph->freq = 0;
    oscmorph->amp = 0;
    oscmorph->position = 0;
}

void MorphingBankNote::noteOn(int noteNumber, int velocity, float frequency) {
    TWBankDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    if (velocity == 0) return;
    oscmorph->freq = frequency;
    oscmorph->amp = TWBankDSPKernel::squaredVelocityAmplitude(velocity);
}

float MorphingBankNote::frequency() const noexcept { return oscmorph->freq; }
void MorphingBankNote::setFrequency(float frequency) noexcept { oscmorph->freq = frequency; }

void MorphingBankNote::beginBlock() noexcept {
    // Scales an index over tables 0 to 3 to a position from 0 to 1: index 1.5 gives 0.5, halfway
    // between the second and third tables.
    oscmorph->position = static_cast<const TWMorphingOscillatorBankDSPKernel&>(*kernel).index() / 3.0f;
}

float MorphingBankNote::sample() noexcept {
    float s = 0;
    sp_oscmorph_compute(kernel->moduleContext(), oscmorph, nullptr, &s);
    return s;
}

void MorphingBankNote::samples(float* out, int n) noexcept {
    sp_oscmorph_compute_block(kernel->moduleContext(), oscmorph, nullptr, out, n);
}

TWMorphingOscillatorBankDSPKernel::TWMorphingOscillatorBankDSPKernel() : TWTableBankDSPKernel(kTableCount) {
    setOwnParameters(&index_, 1);
    makeNoteStates<NoteState>();
    reset();
}

// Compares the size with the other tables only, so a table that stands alone can be set up again
// at a new size. With table 0 at 4096 points, asking for 2048 in table 1 returns false and changes
// nothing. A negative size becomes a huge unsigned number in the comparison and matches none.
bool TWMorphingOscillatorBankDSPKernel::setupWaveform(std::uint32_t table, std::int32_t size) {
    for (std::uint32_t t = 0; t < kTableCount; ++t) {
        const sp_ftbl* other = t == table ? nullptr : tables_.table(t);
        if (other && other->size != static_cast<std::uint64_t>(size)) return false;
    }
    return TWTableBankDSPKernel::setupWaveform(table, size);
}

// MARK: - FM

using FMBankNote = TWFMOscillatorBankDSPKernel::NoteState;

FMBankNote::NoteState() { sp_fosc_create(&fosc); }
FMBankNote::~NoteState() { sp_fosc_destroy(&fosc); }

void FMBankNote::prepare() {
    auto& k = static_cast<TWFMOscillatorBankDSPKernel&>(*kernel);
    sp_adsr_init(k.moduleContext(), amplitudeEnvelope);
    sp_fosc_init(k.moduleContext(), fosc, k.takeWaveform(0, number));
    fosc->amp = 0;
    fosc->freq = 0;
}

void FMBankNote::noteOn(int noteNumber, int velocity, float frequency) {
    TWBankDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    // As in the plain table bank, a release leaves pitch and weight alone for the fade.
    if (velocity == 0) return;
    fosc->freq = frequency;
    fosc->amp = TWBankDSPKernel::squaredVelocityAmplitude(velocity);
}

float FMBankNote::frequency() const noexcept { return fosc->freq; }
void FMBankNote::setFrequency(float frequency) noexcept { fosc->freq = frequency; }

// Carrier and modulator are multiples of the note's frequency, so bend and vibrato move both
// together and their ratio holds: at 440 Hz, multipliers 1 and 2 give 440 and 880 Hz.
void FMBankNote::beginBlock() noexcept {
    const auto& k = static_cast<const TWFMOscillatorBankDSPKernel&>(*kernel);
    fosc->carrier = k.carrierMultiplier();
    fosc->modulator = k.modulatingMultiplier();
    fosc->index = k.modulationIndex();
}

float FMBankNote::sample() noexcept {
    float s = 0;
    if (fosc->table) sp_fosc_compute(kernel->moduleContext(), fosc, nullptr, &s);
    return s;
}

void FMBankNote::samples(float* out, int n) noexcept {
    if (fosc->table)
        sp_fosc_compute_block(kernel->moduleContext(), fosc, nullptr, out, n);
    else
        std::fill_n(out, n, 0.0f);
}

TWFMOscillatorBankDSPKernel::TWFMOscillatorBankDSPKernel() : TWTableBankDSPKernel(1) {
    setOwnParameters(own_.data(), own_.size());
    makeNoteStates<NoteState>();
}

// MARK: - Phase distortion

using PhaseDistortionBankNote = TWPhaseDistortionOscillatorBankDSPKernel::NoteState;

// The three modules form a chain: the phasor supplies a phase, pdhalf warps it, and tabread looks
// the result up in the wave table.
PhaseDistortionBankNote::NoteState() {
    sp_tabread_create(&tabread);
    sp_phasor_create(&phasor);
    sp_pdhalf_create(&pdhalf);
}

PhaseDistortionBankNote::~NoteState() {
    sp_pdhalf_destroy(&pdhalf);
    sp_phasor_destroy(&phasor);
    sp_tabread_destroy(&tabread);
}

void PhaseDistortionBankNote::prepare() {
    auto& k = static_cast<TWPhaseDistortionOscillatorBankDSPKernel&>(*kernel);
    sp_data* sp = k.moduleContext();
    sp_adsr_init(sp, amplitudeEnvelope);
    // Mode 1 makes tabread read its index as a share of the table from 0 to 1, the range of the
    // phasor, so the table's size does not enter the phase.
    sp_tabread_init(sp, tabread, k.takeWaveform(0, number), 1);
    sp_pdhalf_init(sp, pdhalf);
    sp_phasor_init(sp, phasor, 0);
    phasor->freq = 0;
}

void PhaseDistortionBankNote::noteOn(int noteNumber, int velocity, float frequency) {
    TWBankDSPKernel::NoteState::noteOn(noteNumber, velocity, frequency);
    if (velocity == 0) return;
    phasor->freq = frequency;
    // The velocity weight is kept in the note, and both sample and samples must multiply by it
    // themselves.
    velocityAmplitude = TWBankDSPKernel::squaredVelocityAmplitude(velocity);
}

float PhaseDistortionBankNote::frequency() const noexcept { return phasor->freq; }
void PhaseDistortionBankNote::setFrequency(float frequency) noexcept { phasor->freq = frequency; }

void PhaseDistortionBankNote::beginBlock() noexcept {
    pdhalf->amount = static_cast<const TWPhaseDistortionOscillatorBankDSPKernel&>(*kernel).phaseDistortion();
}

float PhaseDistortionBankNote::sample() noexcept {
    sp_data* sp = kernel->moduleContext();
    float phase = 0;
    sp_phasor_compute(sp, phasor, nullptr, &phase);
    // The warped phase is written straight into tabread's index, so it has to be computed before
    // the table is read.
    sp_pdhalf_compute(sp, pdhalf, &phase, &tabread->index);
    float s = 0;
    sp_tabread_compute(sp, tabread, nullptr, &s);
    return velocityAmplitude * s;
}

// Same chain as sample, a block at a time. The phases are warped in place and passed to tabread as
// its input instead of through its index field. n must not exceed kFrameBlock, the size of the
// local buffer.
void PhaseDistortionBankNote::samples(float* out, int n) noexcept {
    sp_data* sp = kernel->moduleContext();
    std::array<float, TWBankDSPKernel::kFrameBlock> phases;
    sp_phasor_compute_block(sp, phasor, nullptr, phases.data(), n);
    sp_pdhalf_compute_block(sp, pdhalf, phases.data(), phases.data(), n);
    sp_tabread_compute_block(sp, tabread, phases.data(), out, n);
    for (int i = 0; i < n; ++i) out[i] *= velocityAmplitude;
}

TWPhaseDistortionOscillatorBankDSPKernel::TWPhaseDistortionOscillatorBankDSPKernel() : TWTableBankDSPKernel(1) {
    setOwnParameters(&phaseDistortion_, 1);
    makeNoteStates<NoteState>();
}
