#pragma once
// Seams for the modulation and convolution node tests: a kernel that records the wave-table
// calls as well as every set-parameter before passing them on, and a unit class wrapping its
// kernel in one. Rendering through the engine comes from the filter nodes' support.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "tests/tonewright/filternodes/FilterNodeTestSupport.hpp"

namespace modulation_nodes {

struct WaveformCall {
    bool setup; ///< setupWaveform (index holds the size) or setWaveformValue
    std::uint32_t index;
    float value;
};

/// Passes everything on to the kernel it wraps; records set-parameters and wave-table calls.
class WaveformRecordingKernel final : public TWDSPBase {
public:
    explicit WaveformRecordingKernel(TWDSPBase* inner) : inner_(inner) {
        channelCount = inner->channelCount;
        sampleRate = inner->sampleRate;
    }
    ~WaveformRecordingKernel() override { delete inner_; }

    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        inner_->now = now;
        inner_->process(frameCount, bufferOffset);
    }
    void setParameter(std::uint64_t address, float value, bool immediate) override {
        calls.push_back({address, value, immediate});
        inner_->setParameter(address, value, immediate);
    }
    float getParameter(std::uint64_t address) override { return inner_->getParameter(address); }
    void setupWaveform(std::uint32_t size) override {
        waveformCalls.push_back({true, size, 0});
        inner_->setupWaveform(size);
    }
    void setWaveformValue(std::uint32_t index, float value) override {
        waveformCalls.push_back({false, index, value});
        inner_->setWaveformValue(index, value);
    }
    void reset() override { inner_->reset(); }
    void setBuffers(platform::AudioBufferList* in, platform::AudioBufferList* out) override {
        TWDSPBase::setBuffers(in, out);
        inner_->setBuffers(in, out);
    }
    void init(int channels, double rate) override {
        TWDSPBase::init(channels, rate);
        inner_->init(channels, rate);
    }
    void deinit() override { inner_->deinit(); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    bool isPlaying() override { return inner_->isPlaying(); }
    bool isSetUp() override { return inner_->isSetUp(); }
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override {
        inner_->startRamp(address, value, duration);
    }

    std::vector<filternodes::SetParameterCall> calls;
    std::vector<WaveformCall> waveformCalls;

private:
    TWDSPBase* inner_;
};

template <typename Unit>
class WaveformRecordingUnit : public Unit {
public:
    using Unit::Unit;
    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override {
        return new WaveformRecordingKernel(Unit::initDSP(sampleRate, channelCount));
    }
};

/// The immediate set-parameters a recording kernel received (what the node's build sends).
inline std::vector<filternodes::SetParameterCall> immediateCalls(const std::vector<filternodes::SetParameterCall>& all) {
    std::vector<filternodes::SetParameterCall> out;
    for (const auto& c : all) {
        if (c.immediate) out.push_back(c);
    }
    return out;
}

/// Upward crossings of the mean per second, from the first to the last crossing.
inline double sweepFrequency(const std::vector<float>& samples, std::size_t from, double rate) {
    double mean = 0;
    for (std::size_t i = from; i < samples.size(); ++i) mean += samples[i];
    mean /= double(samples.size() - from);
    std::vector<double> crossings;
    for (std::size_t i = from + 1; i < samples.size(); ++i) {
        if (samples[i - 1] < mean && samples[i] >= mean) {
            // Linear interpolation between the two frames.
            crossings.push_back(double(i - 1) + (mean - samples[i - 1]) / (samples[i] - samples[i - 1]));
        }
    }
    if (crossings.size() < 2) return 0;
    return double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

/// The calls after the first `from`.
inline std::vector<filternodes::SetParameterCall> callsAfter(const std::vector<filternodes::SetParameterCall>& all,
                                                             std::size_t from) {
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

} // namespace modulation_nodes
