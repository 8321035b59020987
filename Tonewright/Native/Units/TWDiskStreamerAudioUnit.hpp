#pragma once
// The disk streamer's generator unit ('augn' "twds" 'TnWr'): a TWDiskStreamerDSPKernel behind a
// buffered output bus. The tree publishes the four points and the volume (address 4); only the
// volume reaches the kernel through it (before allocation as its target, after it as a ramp of
// rampDuration seconds). Points, rate, loop and handlers are set through the named setters;
// points are frames, kept by the kernel as whole frames in 64-bit integers.
//
// Threads: as the kernel's (TWDiskStreamerDSPKernel.hpp); allocation and deallocation belong to
// the thread that manages the unit; the render block allocates, locks and throws nothing.

#include <cstdint>
#include <string>

#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWDiskStreamerDSPKernel.hpp"

class TWDiskStreamerAudioUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;

    TWDiskStreamCache::FileInfo loadFile(const std::string& path) { return kernel_.loadFile(path); }
    void setStartPoint(double value) { kernel_.setStartPoint(value); }
    void setEndPoint(double value) { kernel_.setEndPoint(value); }
    void setLoopStartPoint(double value) { kernel_.setLoopStartPoint(value); }
    void setLoopEndPoint(double value) { kernel_.setLoopEndPoint(value); }
    void setTempStartPoint(double value) { kernel_.setTempStartPoint(value); }
    void setTempEndPoint(double value) { kernel_.setTempEndPoint(value); }
    void setLoop(bool loop) { kernel_.setLoop(loop); }
    void setRate(double rate) { kernel_.setRate(rate); }
    double getRate() const { return kernel_.rate(); }
    void setVolume(float volume) { kernel_.setVolume(volume); }
    void setCompletionHandler(TWRenderCallback::Callback handler) { kernel_.setCompletionHandler(std::move(handler)); }
    void setLoadCompletionHandler(TWRenderCallback::Callback handler) {
        kernel_.setLoadCompletionHandler(std::move(handler));
    }
    void setLoopCallback(TWRenderCallback::Callback handler) { kernel_.setLoopCallback(std::move(handler)); }

    double position() const { return kernel_.position(); }
    void rewind() { kernel_.rewind(); }
    void seekTo(double position) { kernel_.seekTo(position); }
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

    /// The base's allocation, the output buffer, the kernel's init with the output format; the
    /// unit is then set up and pending volume changes are dropped.
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;

    const TWDiskStreamerDSPKernel& kernel() const { return kernel_; }
    TWDiskStreamerDSPKernel& kernel() { return kernel_; }

protected:
    void createParameters() override;

private:
    mutable TWDiskStreamerDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
};
