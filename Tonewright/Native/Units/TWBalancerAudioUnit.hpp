#pragma once
// The balancer's mixer unit: input bus 0 carries the signal, input bus 1 the comparator; the
// output is the signal rescaled, channel by channel, so that its level follows the comparator's.
// Built on the single-input shape (the signal bus, its channel check against the output, the
// kernel's init at allocation) with the comparator bus beside it; the comparator's channel count
// is not checked (fewer channels: the last one serves the rest).
//
// Threads: as TWSingleInputAudioUnit; start and stop may run on any thread.

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWBalancerDSPKernel.hpp"

class TWBalancerAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    /// The shape's allocation, then the comparator's buffer.
    void allocateRenderResources() override;
    /// The shape's deallocation, then the comparator's buffer.
    void deallocateRenderResources() override;
    /// Pulls input 0, then input 1 (a failing pull's status is returned and the kernel does not
    /// run), renders in place when the output list has no memory, then runs the kernel.
    platform::InternalRenderBlock internalRenderBlock() const override;

    const BufferedInputBus& comparatorBus() const { return comparatorBus_; }

    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isPlaying(); }

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
    /// The shape's set-up, the comparator bus (default format, at most 8 channels) as input 1,
    /// and an empty parameter tree.
    void createParameters() override;

private:
    TWBalancerDSPKernel kernel;
    BufferedInputBus comparatorBus_;
};
