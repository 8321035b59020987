#pragma once
// Convolution node: convolves its input with an impulse response read from an audio file, over
// createConvolutionDSP (every channel through its own convolver, scaled by 0.05, one partition
// late). The outline of the effect node recipe (TWEffectNode.hpp) without parameters: building
// registers and instantiates the unit, connects the input, sets the partition length, reads the
// file into the kernel, builds the convolution engine and starts it.
//
// The file is read through platform::AudioFile as one channel of 32-bit floats at the rate of
// TWSettings::audioFormat(): a stereo file is mixed down to the mean of its two channels, and a
// file at another rate is converted. A file that cannot be opened, read or converted, that has
// more than two channels or more frames than maximumImpulseResponseFrames() is logged and loads
// nothing; a partition length that is not a power of two from 4 to 65536 is logged too. Without
// an impulse response or with such a partition length no engine is built: the node stays
// stopped (isStarted() false) and passes its input through, and start() does not start it.
//
// Threads: built and driven on the control thread.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

struct TWConvolutionTraits {
    static constexpr std::uint32_t subType = platform::fourCC("conv");
    static constexpr tw::EffectLogSite logSite{"TWConvolution.cpp", "init(_:impulseResponseFileURL:partitionLength:)",
                                               0, 50};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

/// No parameters: the base's empty tree.
class TWConvolutionAudioUnit : public TWAudioUnitBase {
public:
    using TraitsType = TWConvolutionTraits;
    using TWAudioUnitBase::TWAudioUnitBase;

    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override;
    bool canProcessInPlace() const override { return true; }

    /// Seconds; stored only.
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds) { rampDuration_ = seconds; }

private:
    double rampDuration_ = 0.0;
};

class TWConvolution : public TWEffectNodeBase<TWConvolution, TWConvolutionAudioUnit> {
public:
    static constexpr int defaultPartitionLength = 2048;

    static std::shared_ptr<TWConvolution> make(std::shared_ptr<TWNode> input,
                                               std::filesystem::path impulseResponseFileURL,
                                               int partitionLength = defaultPartitionLength);

    const std::filesystem::path& impulseResponseFileURL() const { return impulseResponseFileURL_; }
    int partitionLength() const { return partitionLength_; }

    /// The longest impulse response read, in frames of the file and of the engine's rate (a
    /// longer file is refused before anything is allocated). 4194304 unless set; set values are
    /// kept within 0 … 2^32 − 65.
    static std::int64_t maximumImpulseResponseFrames();
    static void setMaximumImpulseResponseFrames(std::int64_t frames);

private:
    TWConvolution() = default;

    /// Reads the file into the unit's kernel; true when an impulse response was handed over.
    bool readAudioFile();

    std::filesystem::path impulseResponseFileURL_;
    int partitionLength_ = defaultPartitionLength;
};
