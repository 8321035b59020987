#pragma once
// The pitch tracker's effect unit: passes its input through and publishes the frequency (Hz)
// and amplitude that its kernel tracks from the mean of each frame's channels. Hop size and peak
// count take effect at the next allocation.
//
// Threads: as TWSingleInputAudioUnit; the setters and readers may run on any thread.

#include <cstdint>

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWFrequencyTrackerDSPKernel.hpp"

class TWFrequencyTrackerAudioUnit : public TWSingleInputAudioUnit {
public:
    using TWSingleInputAudioUnit::TWSingleInputAudioUnit;

    float amplitude() const noexcept { return kernel.amplitude(); }
    float frequency() const noexcept { return kernel.frequency(); }
    /// Hops the tracker refuses (other than 64, 128, … 4096) leave it out at the next allocation:
    /// the unit then reports 0 and 0.
    void setHopSize(std::uint32_t hopSize) noexcept { kernel.setHopSize(hopSize); }
    void setPeakCount(std::uint32_t peakCount) noexcept { kernel.setPeakCount(peakCount); }

    void start() override { kernel.start(); }
    void stop() override { kernel.stop(); }
    bool isPlaying() const override { return kernel.isPlaying(); }

protected:
    TWSingleInputKernel& singleInputKernel() override { return kernel; }
    /// The shape's set-up, then an empty parameter tree.
    void createParameters() override;

private:
    TWFrequencyTrackerDSPKernel kernel;
};
