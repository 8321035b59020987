#include "Tonewright/Native/OscillatorBanks/TWBankDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Tonewright/Native/DSP/sp_env.h"

namespace {

struct BankStandardParameter {
    TWBankDSPKernel::Range range;
    float initial;
};

constexpr std::array<BankStandardParameter, TWBankDSPKernel::kStandardParameterCount> kBankStandard{{
    {{0, 99}, 0.1f},  // attackDuration
    {{0, 99}, 0.1f},  // decayDuration
    {{0, 99}, 1.0f},  // sustainLevel
    {{0, 99}, 0.1f},  // releaseDuration
    {{-24, 24}, 0},   // pitchBend
    {{0, 24}, 0},     // vibratoDepth
    {{0, 600}, 0},    // vibratoRate
    {{-100, 100}, 0}, // detuningOffset
}};

/// The request that silences every note; no note request carries this number.
constexpr std::uint8_t kAllNotesOff = 0xFF;

} // namespace

TWBankDSPKernel::Range TWBankDSPKernel::range(std::uint64_t address) noexcept { return kBankStandard[address].range; }

float TWBankDSPKernel::initialValue(std::uint64_t address) noexcept { return kBankStandard[address].initial; }

float TWBankDSPKernel::equalTemperedFrequency(std::uint8_t noteNumber) noexcept {
    return static_cast<float>(440.0 * std::pow(2.0, (static_cast<double>(noteNumber) - 69.0) / 12.0));
}

float TWBankDSPKernel::squaredVelocityAmplitude(int velocity) noexcept {
    const double share = static_cast<double>(velocity) / 127.0;
    return static_cast<float>(share * share);
}

// MARK: - Note state

TWBankDSPKernel::NoteState::NoteState() { sp_adsr_create(&amplitudeEnvelope); }

TWBankDSPKernel::NoteState::~NoteState() { sp_adsr_destroy(&amplitudeEnvelope); }

void TWBankDSPKernel::NoteState::clear() {
    stage = stageOff;
    amplitude = 0;
    kernel->releaseTables(number);
}

void TWBankDSPKernel::NoteState::noteOn(int noteNumber, int velocity) {
    noteOn(noteNumber, velocity, equalTemperedFrequency(static_cast<std::uint8_t>(noteNumber)));
}

void TWBankDSPKernel::NoteState::noteOn(int /*noteNumber*/, int velocity, float /*frequency*/) {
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

void TWBankDSPKernel::NoteState::loadEnvelope() noexcept {
    amplitudeEnvelope->attack = kernel->value(attackDuration);
    amplitudeEnvelope->decay = kernel->value(decayDuration);
    amplitudeEnvelope->sustain = kernel->value(sustainLevel);
    amplitudeEnvelope->release = kernel->value(releaseDuration);
}

// MARK: - Kernel

TWBankDSPKernel::TWBankDSPKernel() {
    for (std::size_t i = 0; i < kStandardParameterCount; ++i) {
        parameterValues_[i].store(kBankStandard[i].initial, std::memory_order_relaxed);
        segmentValues_[i] = kBankStandard[i].initial;
        rampers_[i] = std::make_unique<ParameterRamper>(kBankStandard[i].initial);
    }
}

TWBankDSPKernel::~TWBankDSPKernel() = default;

TWBankDSPKernel::OwnParameter* TWBankDSPKernel::findOwnParameter(std::uint64_t address) const noexcept {
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        if (ownParameters_[i].address == address) return &ownParameters_[i];
    }
    return nullptr;
}

void TWBankDSPKernel::setParameter(std::uint64_t address, float value) {
    if (OwnParameter* own = findOwnParameter(address)) {
        own->ramper.setUIValue(own->range.clamp(value));
    } else if (isStandardAddress(address)) {
        rampers_[address]->setUIValue(range(address).clamp(value));
    }
}

float TWBankDSPKernel::getParameter(std::uint64_t address) const {
    if (const OwnParameter* own = findOwnParameter(address)) return own->ramper.getUIValue();
    return isStandardAddress(address) ? rampers_[address]->getUIValue() : 0.0f;
}

void TWBankDSPKernel::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (OwnParameter* own = findOwnParameter(address)) {
        own->ramper.startRamp(own->range.clamp(value), duration);
    } else if (isStandardAddress(address)) {
        rampers_[address]->startRamp(range(address).clamp(value), duration);
    }
}

void TWBankDSPKernel::setParameterImmediately(std::uint64_t address, float value) {
    if (OwnParameter* own = findOwnParameter(address)) {
        const float clamped = own->range.clamp(value);
        own->value_.store(clamped, std::memory_order_relaxed);
        own->ramper.setImmediate(clamped);
    } else if (isStandardAddress(address)) {
        const float clamped = range(address).clamp(value);
        parameterValues_[address].store(clamped, std::memory_order_relaxed);
        rampers_[address]->setImmediate(clamped);
    }
}

float TWBankDSPKernel::parameterValue(std::uint64_t address) const {
    if (const OwnParameter* own = findOwnParameter(address)) return own->current();
    return isStandardAddress(address) ? parameterValues_[address].load(std::memory_order_relaxed) : 0.0f;
}

void TWBankDSPKernel::handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) {
    if (midiEvent.length != 3) return;
    const std::uint8_t status = midiEvent.data[0] & 0xF0;
    const std::uint8_t note = midiEvent.data[1];
    const std::uint8_t data2 = midiEvent.data[2];
    if (status == 0x90) {
        if (note < kNoteCount && data2 < 128) noteStates[note]->noteOn(note, data2);
    } else if (status == 0x80) {
        if (note < kNoteCount) noteStates[note]->noteOn(note, 0);
    } else if (status == 0xB0 && note == 123) {
        allNotesOff();
    }
}

void TWBankDSPKernel::allNotesOff() noexcept {
    for (NoteState* note = playingNotes_; note != nullptr; note = note->next) note->clear();
    playingNotes_ = nullptr;
    playingNotesCount_.store(0, std::memory_order_relaxed);
}

void TWBankDSPKernel::init(int channelCount, double rate) {
    TWModuleKernel::init(channelCount, rate);
    for (std::size_t i = 0; i < kStandardParameterCount; ++i) {
        parameterValues_[i].store(rampers_[i]->init(), std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        ownParameters_[i].value_.store(ownParameters_[i].ramper.init(), std::memory_order_relaxed);
    }
}

void TWBankDSPKernel::reset() {
    for (auto& note : noteStates) {
        if (note) note->clear();
    }
    playingNotes_ = nullptr;
    playingNotesCount_.store(0, std::memory_order_relaxed);
    resetted_.store(true, std::memory_order_relaxed);
    for (auto& r : rampers_) r->reset();
    for (std::size_t i = 0; i < ownParameterCount_; ++i) ownParameters_[i].ramper.reset();
}

bool TWBankDSPKernel::startNote(int noteNumber, int velocity) {
    if (noteNumber < 0 || noteNumber >= kNoteCount) return true;
    return startNote(noteNumber, velocity, equalTemperedFrequency(static_cast<std::uint8_t>(noteNumber)));
}

bool TWBankDSPKernel::startNote(int noteNumber, int velocity, float frequency) {
    if (noteNumber < 0 || noteNumber >= kNoteCount) return true;
    return noteRequests_.pushKeepingRelease(
        {static_cast<std::uint8_t>(noteNumber), static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)), frequency});
}

bool TWBankDSPKernel::stopNote(int noteNumber) {
    if (noteNumber < 0 || noteNumber >= kNoteCount) return true;
    return noteRequests_.pushKeepingRelease({static_cast<std::uint8_t>(noteNumber), 0, 0});
}

bool TWBankDSPKernel::requestReset() noexcept {
    resetted_.store(true, std::memory_order_relaxed);
    return noteRequests_.pushKeepingRelease({kAllNotesOff, 0, 0});
}

void TWBankDSPKernel::link(NoteState* note) noexcept {
    note->next = playingNotes_;
    note->previous = nullptr;
    if (playingNotes_) playingNotes_->previous = note;
    playingNotes_ = note;
    playingNotesCount_.fetch_add(1, std::memory_order_relaxed);
}

void TWBankDSPKernel::unlink(NoteState* note) noexcept {
    // The note's own links stay, so a walk of the list goes on from it.
    if (note->previous)
        note->previous->next = note->next;
    else
        playingNotes_ = note->next;
    if (note->next) note->next->previous = note->previous;
    playingNotesCount_.fetch_sub(1, std::memory_order_relaxed);
}

void TWBankDSPKernel::computeVibrato(std::uint32_t firstFrame, std::uint32_t count) noexcept {
    const float depthOctaves = value(vibratoDepth) / 12.0f;
    const float rate = value(vibratoRate);
    vibratoFlat_ = depthOctaves == 0 || rate == 0;
    if (vibratoFlat_) {
        std::fill_n(vibratoFactors_.begin(), count, 1.0f);
        return;
    }
    // As the filter synths' LFOs: the argument reduced to one turn in double precision.
    constexpr double turn = 2 * std::numbers::pi;
    const double step = std::numbers::pi * static_cast<double>(2.0f * rate) / static_cast<double>(sampleRate);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto t = static_cast<double>(currentRunningIndex_ + firstFrame + i);
        vibratoFactors_[i] = std::exp2(depthOctaves * std::sin(static_cast<float>(std::fmod(t * step, turn))));
    }
}

void TWBankDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    noteRequests_.drain([this](const TWNoteRequest& request) {
        if (request.noteNumber >= kNoteCount) {
            allNotesOff();
        } else {
            noteStates[request.noteNumber]->noteOn(request.noteNumber, request.velocity, request.frequency);
        }
    });

    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        ownParameters_[i].value_.store(ownParameters_[i].ramper.getAndStep(), std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < kStandardParameterCount; ++i) {
        segmentValues_[i] = rampers_[i]->getAndStep();
        parameterValues_[i].store(segmentValues_[i], std::memory_order_relaxed);
    }

    const platform::AudioBufferList* list = outBufferList;
    float* left = list && list->numberBuffers > 0 ? list->channel(0) : nullptr;
    float* right = list && list->numberBuffers > 1 ? list->channel(1) : nullptr;
    if (left) left += bufferOffset;
    if (right) right += bufferOffset;

    if (playingNotes_ && left) {
        for (std::uint32_t first = 0; first < frameCount; first += kFrameBlock) {
            const std::uint32_t count = std::min(kFrameBlock, frameCount - first);
            computeVibrato(first, count);
            for (NoteState* note = playingNotes_; note != nullptr; note = note->next) {
                note->render(static_cast<int>(count), left + first, right ? right + first : nullptr);
            }
        }
        for (NoteState* note = playingNotes_; note != nullptr;) {
            NoteState* const current = note;
            note = current->next;
            if (current->stage == NoteState::stageRelease && static_cast<double>(current->amplitude) < kReleaseEnd) {
                current->clear();
                unlink(current);
            }
        }
        for (float* channel : {left, right}) {
            if (!channel) continue;
            for (std::uint32_t i = 0; i < frameCount; ++i) channel[i] *= 0.5f;
        }
    }
    currentRunningIndex_ += frameCount;
}
