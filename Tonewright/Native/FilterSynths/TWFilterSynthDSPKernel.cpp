/*
 * Renders the playing notes of a filter synth segment by segment. A segment applies queued note
 * requests, steps the parameters, and then adds the notes of the playing list into the channels,
 * either in short stretches that share one set of vibrato factors and cutoffs, or note by note
 * when the LFOs are kept per note. The LFO phase comes from a running frame index, which therefore
 * advances in silent segments too. Ranges and initial values of the standard parameters sit in a
 * table indexed by slot.
 */
#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"

namespace {

// By slot: addresses 0 … 17, then 19 … 25.
constexpr std::array<TWFilterSynthDSPKernel::StandardParameter, TWFilterSynthDSPKernel::kStandardParameterCount> kStandard{{
    {{0, 99}, 0.1f},       // attackDuration
    {{0, 99}, 0.1f},       // decayDuration
    {{0, 99}, 1.0f},       // sustainLevel
    {{0, 99}, 0.1f},       // releaseDuration
    {{-127, 127}, 0},      // pitchBend
    {{0, 24}, 0},          // vibratoDepth
    {{0, 600}, 0},         // vibratoRate
    {{0, 22050}, 0.1f},    // filterCutoffFrequency
    {{0, 0.99f}, 0.1f},    // filterResonance
    {{0, 99}, 0.1f},       // filterAttackDuration
    {{0, 99}, 0.1f},       // filterDecayDuration
    {{0, 99}, 1.0f},       // filterSustainLevel
    {{0, 99}, 0.1f},       // filterReleaseDuration
    {{0, 1}, 0},           // filterEnvelopeStrength
    {{0, 1}, 0},           // filterKeyTracking
    {{0, 2}, 0},           // filterVelocity
    {{0, 1}, 0},           // filterLFODepth
    {{0, 600}, 0},         // filterLFORate
    {{-100, 100}, 0},      // pitchADSRSemitones
    {{0, 99}, 0.1f},       // pitchAttackDuration
    {{0, 99}, 0.1f},       // pitchDecayDuration
    {{0, 99}, 0},          // pitchSustainLevel
    {{0, 99}, 0.1f},       // pitchReleaseDuration
    {{0, 1}, 0},           // isMonophonic
    {{0, 1}, 0},           // isLegato
}};

} // namespace

// True for 0 … 17 and 19 … 25; address 18 is left to the concrete synth's own parameter.
bool TWFilterSynthDSPKernel::isStandardAddress(std::uint64_t address) noexcept {
    return address <= isLegato && address != ownParameter;
}

TWFilterSynthDSPKernel::Range TWFilterSynthDSPKernel::range(std::uint64_t address) noexcept {
    return kStandard[slotOf(address)].range;
}

float TWFilterSynthDSPKernel::initialValue(std::uint64_t address) noexcept { return kStandard[slotOf(address)].initial; }

// MARK: - Note state

TWFilterSynthNoteState::TWFilterSynthNoteState() {
    sp_adsr_create(&amplitudeEnvelope);
    sp_moogladder_create(&ladderFilter);
    sp_adsr_create(&filterEnvelope);
    sp_adsr_create(&pitchEnvelope);
}

TWFilterSynthNoteState::~TWFilterSynthNoteState() {
    sp_adsr_destroy(&pitchEnvelope);
    sp_adsr_destroy(&filterEnvelope);
    sp_moogladder_destroy(&ladderFilter);
    sp_adsr_destroy(&amplitudeEnvelope);
}

void TWFilterSynthNoteState::clear() {
    filterEnvelopeValue = 0;
    TWPolyphonicNote::clear();
}

// MARK: - Kernel

TWFilterSynthDSPKernel::TWFilterSynthDSPKernel()
    : TWPolyphonicKernel(kStandard.data(), kStandard.size(), ownParameter) {
    for (sp_moogladder& filter : fillFilters) sp_moogladder_init(nullptr, &filter);
}

TWFilterSynthDSPKernel::~TWFilterSynthDSPKernel() = default;

void TWFilterSynthDSPKernel::init(int channelCount, double rate) {
    TWModuleKernel::init(channelCount, rate);
    initParameters(false);
    for (auto& note : noteStates) {
        if (note) note->allocateModules();
    }
}

void TWFilterSynthDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    renderSegment(frameCount, bufferOffset);
}

// A note number outside the range is ignored and answered with true; otherwise the result is that
// of the queue push.
bool TWFilterSynthDSPKernel::requestNote(std::uint8_t noteNumber, std::uint8_t velocity, float frequency) noexcept {
    if (noteNumber >= kNoteCount) return true;
    return pushNoteRequest(noteNumber, velocity, frequency);
}

// The angle 2π · rate · t / sampleRate is reduced to one turn in double before the cast to float,
// because a float would lose the fraction of a turn as the running index grows. At 5 Hz and a
// sample rate of 44100, t = 2205 is a quarter turn and gives 1. Notes that use it share one phase,
// since it depends on the frame and not on the note's start.
float TWFilterSynthDSPKernel::lfoSine(float rate, std::uint32_t frame) const noexcept {
    constexpr double turn = 2 * std::numbers::pi;
    const auto t = static_cast<double>(currentRunningIndex_ + frame);
    const double argument = std::fmod(t * std::numbers::pi * static_cast<double>(2.0f * rate) /
                                          static_cast<double>(sampleRate),
                                      turn);
    return std::sin(static_cast<float>(argument));
}

// Fills entries 0 … count − 1 for the stretch that begins at firstFrame; the arrays are refilled
// from 0 for each stretch, and only the sine uses the offset.
void TWFilterSynthDSPKernel::computeFrameLFOs(std::uint32_t firstFrame, std::uint32_t count) noexcept {
    const float vibratoDepthOctaves = value(vibratoDepth) / 12.0f;
    const float vibratoRateValue = value(vibratoRate);
    const float cutoffValue = value(filterCutoffFrequency);
    const float lfoDepth = value(filterLFODepth);
    const float lfoRate = value(filterLFORate);
    // A depth or rate of 0 makes the exponent 0 and the factor exactly 1: the sines are skipped.
    vibratoFlat_ = vibratoDepthOctaves == 0 || vibratoRateValue == 0;
    if (vibratoFlat_) {
        std::fill_n(vibratoFactors_.begin(), count, 1.0f);
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            // The depth is in semitones: 12 makes one octave, so the factor swings between 0.5 and
            // 2, while a depth of 1 peaks at about 1.059.
            vibratoFactors_[i] = std::exp2(vibratoDepthOctaves * lfoSine(vibratoRateValue, firstFrame + i));
        }
    }
    lfoCutoffsFlat_ = lfoDepth == 0 || lfoRate == 0;
    if (lfoCutoffsFlat_) {
        std::fill_n(lfoCutoffs_.begin(), count, clampFrequency(cutoffValue));
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            // This depth counts octaves: with 1, a cutoff of 1000 Hz sweeps between 500 and 2000
            // Hz. The clamp follows the modulation so that the swept value is limited too.
            lfoCutoffs_[i] = clampFrequency(cutoffValue * std::exp2(lfoDepth * lfoSine(lfoRate, firstFrame + i)));
        }
    }
}

// The plain way, one note after the other; the FM kernel overrides it with renderGroups.
void TWFilterSynthDSPKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    for (NoteState* note = playingNotes_; note != nullptr; note = note->next) note->renderFrames(frameCount, left, right);
}

void TWFilterSynthDSPKernel::renderSegment(std::uint32_t frameCount, std::uint32_t bufferOffset) noexcept {
    // Requests are taken before the list is tested, so a note asked for during silence can start
    // in this segment.
    takeNoteRequests();
    // Stepped even when nothing sounds, so the parameters keep moving through silence.
    stepParameters();
    float* left = nullptr;
    float* right = nullptr;
    segmentChannels(bufferOffset, left, right);

    if (!playingNotes_) {
        // Nothing sounds: the segment's samples stay as they are (the unit's are zeros).
        currentRunningIndex_ += frameCount;
        return;
    }
    sounded_ = true;

    // Without a left channel no note is rendered, but the frame index still advances.
    if (left && lfosPerNote_) {
        for (NoteState* note = playingNotes_; note != nullptr;) {
            NoteState* const current = note;
            current->render(static_cast<int>(frameCount), left, right);
            note = current->next;
        }
    } else if (left) {
        // Stretch by stretch, each note after the one before it, so every sample sums the notes
        // in list order as a whole-segment render per note does.
        for (NoteState* note = playingNotes_; note != nullptr; note = note->next) note->beginSegment();
        for (std::uint32_t first = 0; first < frameCount; first += kFrameBlock) {
            const std::uint32_t count = std::min(kFrameBlock, frameCount - first);
            computeFrameLFOs(first, count);
            // The right channel may be absent, and a null pointer must not be offset.
            renderNotes(static_cast<int>(count), left + first, right ? right + first : nullptr);
        }
        for (NoteState* note = playingNotes_; note != nullptr;) {
            NoteState* const current = note;
            current->endSegment();
            note = current->next;
        }
    }
    // Advanced only after rendering, because lfoSine() adds its frame offset to the index of the
    // segment's start.
    currentRunningIndex_ += frameCount;
    halve(left, right, frameCount);
}
