#pragma once
// The wave-table player's instrument unit ('aumu' "smpl" 'TnWr'): a TWWaveTableDSPKernel behind a
// buffered output bus, started and stopped by MIDI notes. The tree publishes the four points, the
// rate (address 4, −10 … 10) and the volume (address 5, 0 … 10); only rate and volume reach the
// kernel through it (before allocation as targets, after it as ramps of rampDuration seconds).
//
// Threads: as the kernel's (TWWaveTableDSPKernel.hpp); allocation and deallocation belong to the
// thread that manages the unit; the render block allocates, locks and throws nothing.

#include <cstdint>

#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWWaveTableDSPKernel.hpp"

class TWWaveTableAudioUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;

    bool setupAudioFileTable(std::uint32_t size) { return kernel_.setupAudioFileTable(size); }
    bool loadAudioData(const float* samples, std::uint32_t size, float sampleRate, std::uint32_t channels) {
        return kernel_.loadAudioData(samples, size, sampleRate, channels);
    }
    std::uint32_t size() const { return kernel_.size(); }
    void destroy() { kernel_.destroy(); }

    void setStartPoint(float value) { kernel_.setStartPoint(value); }
    void setEndPoint(float value) { kernel_.setEndPoint(value); }
    void setLoopStartPoint(float value) { kernel_.setLoopStartPoint(value); }
    void setLoopEndPoint(float value) { kernel_.setLoopEndPoint(value); }
    void setTempStartPoint(float value) { kernel_.setTempStartPoint(value); }
    void setTempEndPoint(float value) { kernel_.setTempEndPoint(value); }
    void setLoop(bool loop) { kernel_.setLoop(loop); }
    void setRate(double rate) { kernel_.setRate(rate); }
    void setVolume(float volume) { kernel_.setVolume(volume); }
    void setCompletionHandler(TWRenderCallback::Callback handler) { kernel_.setCompletionHandler(std::move(handler)); }
    void setLoadCompletionHandler(TWRenderCallback::Callback handler) {
        kernel_.setLoadCompletionHandler(std::move(handler));
    }
    void setLoopCallback(TWRenderCallback::Callback handler) { kernel_.setLoopCallback(std::move(handler)); }

    double position() const { return kernel_.position(); }
    void start() override { kernel_.start(); }
    void stop() override { kernel_.stop(); }
    bool isPlaying() const override { return kernel_.isPlaying(); }
    bool isSetUp() const override { return kernel_.isSetUp(); }
    void setShouldBypassEffect(bool bypass) override {
        if (bypass) {
            kernel_.stop();
        } else {
            kernel_.start();
        }
    }

    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;

    const TWWaveTableDSPKernel& kernel() const { return kernel_; }

protected:
    void createParameters() override;

private:
    mutable TWWaveTableDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
};
