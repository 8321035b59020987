#include "Tonewright/Native/FilterSynths/TWFilterSynthDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Tonewright/Native/DSP/sp_env.h"
#include "Tonewright/Native/DSP/sp_moogladder.h"

namespace {

struct StandardParameter {
    TWFilterSynthDSPKernel::Range range;
    float initial;
};

// By slot: addresses 0 … 17, then 19 … 25.
constexpr std::array<StandardParameter, TWFilterSynthDSPKernel::kStandardParameterCount> kStandard{{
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

constexpr std::size_t slotOf(std::uint64_t address) {
    return address < TWFilterSynthDSPKernel::ownParameter ? address : address - 1;
}

} // namespace

bool TWFilterSynthDSPKernel::isStandardAddress(std::uint64_t address) noexcept {
    return address <= isLegato && address != ownParameter;
}

TWFilterSynthDSPKernel::Range TWFilterSynthDSPKernel::range(std::uint64_t address) noexcept {
    return kStandard[slotOf(address)].range;
}

float TWFilterSynthDSPKernel::initialValue(std::uint64_t address) noexcept { return kStandard[slotOf(address)].initial; }

float TWFilterSynthDSPKernel::equalTemperedFrequency(std::uint8_t noteNumber) noexcept {
    return static_cast<float>(440.0 * std::pow(2.0, (static_cast<double>(noteNumber) - 69.0) / 12.0));
}

// MARK: - Note state

TWFilterSynthDSPKernel::NoteState::NoteState() {
    sp_adsr_create(&amplitudeEnvelope);
    sp_moogladder_create(&ladderFilter);
    sp_adsr_create(&filterEnvelope);
    sp_adsr_create(&pitchEnvelope);
}

TWFilterSynthDSPKernel::NoteState::~NoteState() {
    sp_adsr_destroy(&pitchEnvelope);
    sp_adsr_destroy(&filterEnvelope);
    sp_moogladder_destroy(&ladderFilter);
    sp_adsr_destroy(&amplitudeEnvelope);
}

void TWFilterSynthDSPKernel::NoteState::clear() {
    stage = stageOff;
    amplitude = 0;
    filterEnvelopeValue = 0;
    kernel->releaseTables(number);
}

void TWFilterSynthDSPKernel::NoteState::noteOn(int /*noteNumber*/, int velocity, float /*frequency*/) {
    if (velocity != 0) {
        if (stage == stageOff) {
            prepare();
            kernel->link(this);
        }
        stage = stageOn;
        gate = 1;
    } else if (stage == stageOn) {
        stage = stageRelease;
        gate = 0;
    }
}

void TWFilterSynthDSPKernel::NoteState::finishSegment() noexcept {
    if (stage == stageRelease && static_cast<double>(amplitude) < kReleaseEnd) {
        clear();
        kernel->unlink(this);
    }
}

// MARK: - Kernel

TWFilterSynthDSPKernel::TWFilterSynthDSPKernel() {
    for (std::size_t i = 0; i < kStandardParameterCount; ++i) {
        parameterValues_[i].store(kStandard[i].initial, std::memory_order_relaxed);
        segmentValues_[i] = kStandard[i].initial;
        rampers_[i] = std::make_unique<ParameterRamper>(kStandard[i].initial);
    }
    for (sp_moogladder& filter : fillFilters) sp_moogladder_init(nullptr, &filter);
}

TWFilterSynthDSPKernel::~TWFilterSynthDSPKernel() = default;

TWFilterSynthDSPKernel::OwnParameter* TWFilterSynthDSPKernel::findOwnParameter(std::uint64_t address) const noexcept {
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        if (ownParameters_[i].address == address) return &ownParameters_[i];
    }
    return nullptr;
}

void TWFilterSynthDSPKernel::setParameter(std::uint64_t address, float value) {
    if (OwnParameter* own = findOwnParameter(address)) {
        own->ramper.setUIValue(own->range.clamp(value));
        return;
    }
    if (!isStandardAddress(address)) return;
    ramper(address).setUIValue(range(address).clamp(value));
}

float TWFilterSynthDSPKernel::getParameter(std::uint64_t address) const {
    if (const OwnParameter* own = findOwnParameter(address)) return own->ramper.getUIValue();
    return isStandardAddress(address) ? ramper(address).getUIValue() : 0.0f;
}

void TWFilterSynthDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (OwnParameter* own = findOwnParameter(address)) {
        own->ramper.startRamp(own->range.clamp(value), duration);
        return;
    }
    if (!isStandardAddress(address)) return;
    ramper(address).startRamp(range(address).clamp(value), duration);
}

void TWFilterSynthDSPKernel::setParameterImmediately(std::uint64_t address, float value) {
    if (OwnParameter* own = findOwnParameter(address)) {
        const float clamped = own->range.clamp(value);
        own->value_.store(clamped, std::memory_order_relaxed);
        own->ramper.setImmediate(clamped);
        return;
    }
    if (!isStandardAddress(address)) return;
    const float clamped = range(address).clamp(value);
    parameterValues_[slot(address)].store(clamped, std::memory_order_relaxed);
    ramper(address).setImmediate(clamped);
}

float TWFilterSynthDSPKernel::parameterValue(std::uint64_t address) const {
    if (const OwnParameter* own = findOwnParameter(address)) return own->current();
    return isStandardAddress(address) ? parameterValues_[slot(address)].load(std::memory_order_relaxed) : 0.0f;
}

void TWFilterSynthDSPKernel::handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) {
    if (midiEvent.length != 3) return;
    const std::uint8_t status = midiEvent.data[0] & 0xF0;
    const std::uint8_t note = midiEvent.data[1];
    const std::uint8_t data2 = midiEvent.data[2];
    switch (status) {
    case 0x90:
        if (note >= kNoteCount || data2 >= 128) return;
        noteStates[note]->noteOn(note, data2, equalTemperedFrequency(note));
        break;
    case 0x80:
        if (note >= kNoteCount) return;
        noteStates[note]->noteOn(note, 0, equalTemperedFrequency(note));
        break;
    case 0xB0:
        if (note == 123) allNotesOff();
        break;
    default:
        break;
    }
}

void TWFilterSynthDSPKernel::allNotesOff() noexcept {
    for (NoteState* note = playingNotes_; note != nullptr; note = note->next) note->clear();
    playingNotes_ = nullptr;
    playingNotesCount_.store(0, std::memory_order_relaxed);
}

void TWFilterSynthDSPKernel::init(int channelCount, double rate) {
    TWModuleKernel::init(channelCount, rate);
    for (auto& r : rampers_) r->init();
    for (std::size_t i = 0; i < ownParameterCount_; ++i) ownParameters_[i].ramper.init();
    for (auto& note : noteStates) {
        if (note) note->allocateModules();
    }
}

void TWFilterSynthDSPKernel::reset() {
    for (auto& note : noteStates) {
        if (note) note->clear();
    }
    playingNotes_ = nullptr;
    playingNotesCount_.store(0, std::memory_order_relaxed);
    resetted_.store(true, std::memory_order_relaxed);
    resetStandardRampers();
}

void TWFilterSynthDSPKernel::resetStandardRampers() noexcept {
    for (auto& r : rampers_) r->reset();
    for (std::size_t i = 0; i < ownParameterCount_; ++i) ownParameters_[i].ramper.reset();
}

void TWFilterSynthDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    renderSegment(frameCount, bufferOffset);
}

bool TWFilterSynthDSPKernel::requestNote(std::uint8_t noteNumber, std::uint8_t velocity, float frequency) noexcept {
    if (noteNumber >= kNoteCount) return true;
    return noteRequests_.pushKeepingRelease({noteNumber, velocity, frequency});
}

bool TWFilterSynthDSPKernel::requestAllNotesOff() noexcept {
    // A note number no note request carries; kept as a release when the queue is full.
    return noteRequests_.pushKeepingRelease({0xFF, 0, 0});
}

bool TWFilterSynthDSPKernel::requestReset() noexcept {
    resetted_.store(true, std::memory_order_relaxed);
    return requestAllNotesOff();
}

void TWFilterSynthDSPKernel::link(NoteState* note) noexcept {
    note->next = playingNotes_;
    note->previous = nullptr;
    if (playingNotes_) playingNotes_->previous = note;
    playingNotes_ = note;
    playingNotesCount_.fetch_add(1, std::memory_order_relaxed);
}

void TWFilterSynthDSPKernel::unlink(NoteState* note) noexcept {
    // The note's own links stay, so a walk of the list goes on from it.
    if (note->previous) note->previous->next = note->next;
    else playingNotes_ = note->next;
    if (note->next) note->next->previous = note->previous;
    playingNotesCount_.fetch_sub(1, std::memory_order_relaxed);
}

float TWFilterSynthDSPKernel::lfoSine(float rate, std::uint32_t frame) const noexcept {
    constexpr double turn = 2 * std::numbers::pi;
    const auto t = static_cast<double>(currentRunningIndex_ + frame);
    const double argument = std::fmod(t * std::numbers::pi * static_cast<double>(2.0f * rate) /
                                          static_cast<double>(sampleRate),
                                      turn);
    return std::sin(static_cast<float>(argument));
}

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
            vibratoFactors_[i] = std::exp2(vibratoDepthOctaves * lfoSine(vibratoRateValue, firstFrame + i));
        }
    }
    lfoCutoffsFlat_ = lfoDepth == 0 || lfoRate == 0;
    if (lfoCutoffsFlat_) {
        std::fill_n(lfoCutoffs_.begin(), count, clampFrequency(cutoffValue));
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            lfoCutoffs_[i] = clampFrequency(cutoffValue * std::exp2(lfoDepth * lfoSine(lfoRate, firstFrame + i)));
        }
    }
}

void TWFilterSynthDSPKernel::renderNotes(int frameCount, float* left, float* right) noexcept {
    for (NoteState* note = playingNotes_; note != nullptr; note = note->next) note->renderFrames(frameCount, left, right);
}

void TWFilterSynthDSPKernel::renderSegment(std::uint32_t frameCount, std::uint32_t bufferOffset) noexcept {
    noteRequests_.drain([this](const TWNoteRequest& request) {
        if (request.noteNumber >= kNoteCount) {
            allNotesOff();
            return;
        }
        noteStates[request.noteNumber]->noteOn(request.noteNumber, request.velocity, request.frequency);
    });

    for (std::size_t i = 0; i < kStandardParameterCount; ++i) {
        segmentValues_[i] = rampers_[i]->getAndStep();
        parameterValues_[i].store(segmentValues_[i], std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        ownParameters_[i].value_.store(ownParameters_[i].ramper.getAndStep(), std::memory_order_relaxed);
    }

    const platform::AudioBufferList* list = outBufferList;
    float* left = list && list->numberBuffers > 0 ? list->channel(0) : nullptr;
    float* right = list && list->numberBuffers > 1 ? list->channel(1) : nullptr;
    if (left) left += bufferOffset;
    if (right) right += bufferOffset;

    if (!playingNotes_) {
        // Nothing sounds: the segment's samples stay as they are (the unit's are zeros).
        currentRunningIndex_ += frameCount;
        return;
    }
    sounded_ = true;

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
            renderNotes(static_cast<int>(count), left + first, right ? right + first : nullptr);
        }
        for (NoteState* note = playingNotes_; note != nullptr;) {
            NoteState* const current = note;
            current->endSegment();
            note = current->next;
        }
    }
    currentRunningIndex_ += frameCount;

    for (float* channel : {left, right}) {
        if (!channel) continue;
        for (std::uint32_t i = 0; i < frameCount; ++i) channel[i] *= 0.5f;
    }
}
