/*
 * Passes the single wave table's operations to slot 0 of the table store, which gets the module
 * context only after the base init has run.
 */
#include "Tonewright/Native/FilterSynths/TWSingleTableFilterSynthDSPKernel.hpp"

void TWSingleTableFilterSynthDSPKernel::init(int channelCount, double rate) {
    TWFilterSynthDSPKernel::init(channelCount, rate);
    tables_.setSampleRate(moduleContext());
}

void TWSingleTableFilterSynthDSPKernel::setupWaveform(std::int32_t size) {
    // The size is recorded even when it is out of range and no table is made.
    ftblSize_.store(size, std::memory_order_relaxed);
    tables_.setUp(moduleContext(), 0, size);
}

void TWSingleTableFilterSynthDSPKernel::setWaveformValue(float value, std::uint32_t index) noexcept {
    tables_.write(0, index, value);
}
