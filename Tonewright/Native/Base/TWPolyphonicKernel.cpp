/*
 * Keeps the parameter side of a polyphonic kernel, with small helpers for its notes and output. A
 * set or ramp call looks the address up among the synth's own parameters, then in the standard
 * table, clamps the value and hands it to the smoother. stepParameters later moves the smoothers
 * on and publishes the results. getParameter therefore answers with the target, while
 * parameterValue answers with the value in force.
 */
#include "Tonewright/Native/Base/TWPolyphonicKernel.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

// The count is cut to the size of the member arrays, which also holds where the assert is compiled
// out. The table is kept by pointer, not copied, so it must outlive the kernel.
TWPolyphonicKernelBase::TWPolyphonicKernelBase(const StandardParameter* standard, std::size_t standardCount,
                                               std::uint64_t ownAddress)
    : standard_(standard), standardCount_(std::min(standardCount, kMaximumStandardCount)), ownAddress_(ownAddress) {
    assert(standardCount <= kMaximumStandardCount);
    for (std::size_t i = 0; i < standardCount_; ++i) {
        // Filled here so that parameterValue and segmentValueAt have an answer before the first
        // stepParameters.
        parameterValues_[i].store(standard_[i].initial, std::memory_order_relaxed);
        segmentValues_[i] = standard_[i].initial;
        rampers_[i] = std::make_unique<ParameterRamper>(standard_[i].initial);
    }
}

TWPolyphonicKernelBase::~TWPolyphonicKernelBase() = default;

float TWPolyphonicKernelBase::equalTemperedFrequency(std::uint8_t noteNumber) noexcept {
    // Twelve notes double the frequency: 57 gives 220, 69 gives 440 and 81 gives 880.
    return static_cast<float>(440.0 * std::pow(2.0, (static_cast<double>(noteNumber) - 69.0) / 12.0));
}

TWPolyphonicKernelBase::OwnParameter* TWPolyphonicKernelBase::findOwnParameter(std::uint64_t address) const noexcept {
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        if (ownParameters_[i].address == address) return &ownParameters_[i];
    }
    return nullptr;
}

void TWPolyphonicKernelBase::setParameter(std::uint64_t address, float value) {
    if (OwnParameter* own = findOwnParameter(address)) {
        own->ramper.setUIValue(own->range.clamp(value));
    } else if (isStandard(address)) {
        // The slots close the gap at ownAddress_: if that is 5, address 4 has slot 4 and address 6
        // has slot 5. The isStandard test must come first, since address 5 itself would land on
        // slot 4.
        rampers_[slot(address)]->setUIValue(standard_[slot(address)].range.clamp(value));
    }
}

float TWPolyphonicKernelBase::getParameter(std::uint64_t address) const {
    if (const OwnParameter* own = findOwnParameter(address)) return own->ramper.getUIValue();
    return isStandard(address) ? rampers_[slot(address)]->getUIValue() : 0.0f;
}

void TWPolyphonicKernelBase::startRamp(std::uint64_t address, float value, std::uint32_t duration) {
    if (OwnParameter* own = findOwnParameter(address)) {
        own->ramper.startRamp(own->range.clamp(value), duration);
    } else if (isStandard(address)) {
        rampers_[slot(address)]->startRamp(standard_[slot(address)].range.clamp(value), duration);
    }
}

// Writes the value in force along with the smoother, so parameterValue returns it without waiting
// for a step. segmentValues_ is left alone because it is a plain array that the render thread
// reads; it follows at the next stepParameters.
void TWPolyphonicKernelBase::setParameterImmediately(std::uint64_t address, float value) {
    if (OwnParameter* own = findOwnParameter(address)) {
        const float clamped = own->range.clamp(value);
        own->value_.store(clamped, std::memory_order_relaxed);
        own->ramper.setImmediate(clamped);
    } else if (isStandard(address)) {
        const std::size_t s = slot(address);
        const float clamped = standard_[s].range.clamp(value);
        parameterValues_[s].store(clamped, std::memory_order_relaxed);
        rampers_[s]->setImmediate(clamped);
    }
}

float TWPolyphonicKernelBase::parameterValue(std::uint64_t address) const {
    if (const OwnParameter* own = findOwnParameter(address)) return own->current();
    return isStandard(address) ? parameterValues_[slot(address)].load(std::memory_order_relaxed) : 0.0f;
}

// Velocity 0 makes this count as a release, so a full queue keeps it in slot 255 instead of
// refusing it.
bool TWPolyphonicKernelBase::requestAllNotesOff() noexcept { return pushNoteRequest(kAllNotesOff, 0, 0); }

bool TWPolyphonicKernelBase::requestReset() noexcept {
    resetted_.store(true, std::memory_order_relaxed);
    return requestAllNotesOff();
}

void TWPolyphonicKernelBase::initParameters(bool publish) noexcept {
    for (std::size_t i = 0; i < standardCount_; ++i) {
        const float value = rampers_[i]->init();
        // Without publish, parameterValue keeps its earlier answer until the next stepParameters.
        if (publish) parameterValues_[i].store(value, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        const float value = ownParameters_[i].ramper.init();
        if (publish) ownParameters_[i].value_.store(value, std::memory_order_relaxed);
    }
}

void TWPolyphonicKernelBase::resetParameters() noexcept {
    for (std::size_t i = 0; i < standardCount_; ++i) rampers_[i]->reset();
    for (std::size_t i = 0; i < ownParameterCount_; ++i) ownParameters_[i].ramper.reset();
}

// Must run once per segment: ramp durations are counted in these steps, so an extra call would
// shorten the ramps.
void TWPolyphonicKernelBase::stepParameters() noexcept {
    for (std::size_t i = 0; i < standardCount_; ++i) {
        segmentValues_[i] = rampers_[i]->getAndStep();
        // The atomic copy is for readers on other threads and may be overwritten by
        // setParameterImmediately during the segment; the plain copy stays fixed until the next
        // step.
        parameterValues_[i].store(segmentValues_[i], std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < ownParameterCount_; ++i) {
        ownParameters_[i].value_.store(ownParameters_[i].ramper.getAndStep(), std::memory_order_relaxed);
    }
}

void TWPolyphonicKernelBase::segmentChannels(std::uint32_t bufferOffset, float*& left, float*& right) const noexcept {
    const platform::AudioBufferList* list = outBufferList;
    left = list && list->numberBuffers > 0 ? list->channel(0) : nullptr;
    right = list && list->numberBuffers > 1 ? list->channel(1) : nullptr;
    // The offset is added only to a channel that exists, so an absent one stays null and halve can
    // skip it.
    if (left) left += bufferOffset;
    if (right) right += bufferOffset;
}

// Works in place, so it may run only once over a stretch: a sample of 0.8 becomes 0.4, and a
// second call would make it 0.2.
void TWPolyphonicKernelBase::halve(float* left, float* right, std::uint32_t frameCount) noexcept {
    for (float* channel : {left, right}) {
        if (!channel) continue;
        for (std::uint32_t i = 0; i < frameCount; ++i) channel[i] *= 0.5f;
    }
}
