#pragma once
// The module reverb kernels: Chowning's reverberator, the flat-response (all-pass) and comb-filter
// reverbs with one module instance per channel, and the stereo Zita reverb over the first two
// channels. A stopped kernel copies its input.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

/// No parameters: the ramp duration's address 0 is accepted and ignored.
enum TWChowningReverbParameter : std::uint64_t {
    TWChowningReverbParameterRampDuration ///< seconds, ignored
};

enum TWFlatFrequencyResponseReverbParameter : std::uint64_t {
    TWFlatFrequencyResponseReverbParameterReverbDuration, ///< 0 … 10 s, 0.5
    TWFlatFrequencyResponseReverbParameterRampDuration    ///< seconds
};

enum TWCombFilterReverbParameter : std::uint64_t {
    TWCombFilterReverbParameterReverbDuration, ///< seconds, not limited, 1
    TWCombFilterReverbParameterRampDuration    ///< seconds
};

enum TWZitaReverbParameter : std::uint64_t {
    TWZitaReverbParameterPredelay,            ///< 0 … 200 ms, 60
    TWZitaReverbParameterCrossoverFrequency,  ///< 10 … 1000 Hz, 200
    TWZitaReverbParameterLowReleaseTime,      ///< 0 … 10 s, 3
    TWZitaReverbParameterMidReleaseTime,      ///< 0 … 10 s, 2
    TWZitaReverbParameterDampingFrequency,    ///< 10 … 22050 Hz, 6000
    TWZitaReverbParameterEqualizerFrequency1, ///< 10 … 1000 Hz, 315
    TWZitaReverbParameterEqualizerLevel1,     ///< -100 … 10 dB, 0
    TWZitaReverbParameterEqualizerFrequency2, ///< 10 … 22050 Hz, 1500
    TWZitaReverbParameterEqualizerLevel2,     ///< -100 … 10 dB, 0
    TWZitaReverbParameterDryWetMix,           ///< 0 … 1, 1
    TWZitaReverbParameterRampDuration         ///< seconds
};

/// sp_jcrev on every channel.
class TWChowningReverbDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWChowningReverbDSP)
};

/// sp_allpass on every channel over a loop of the loop duration (seconds, 0.1 until set).
class TWFlatFrequencyResponseReverbDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWFlatFrequencyResponseReverbDSP)

public:
    /// The loop duration in seconds, used when init next builds the modules. A value that is not
    /// finite and above 0 is refused (the previous one stays).
    void initializeConstant(float value) override;
};

/// sp_comb on every channel over a loop of the loop duration (seconds, 0.1 until set). The reverb
/// duration is kept as given; one of 0 or less feeds back nothing.
class TWCombFilterReverbDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWCombFilterReverbDSP)

public:
    /// As the flat-response reverb's.
    void initializeConstant(float value) override;
};

/// One stereo sp_zitarev over the first two channels; with a single buffer the channel feeds
/// both sides and the left side is written.
class TWZitaReverbDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWZitaReverbDSP)
};

TWDSPBase* createChowningReverbDSP(int channelCount, double sampleRate);
TWDSPBase* createFlatFrequencyResponseReverbDSP(int channelCount, double sampleRate);
TWDSPBase* createCombFilterReverbDSP(int channelCount, double sampleRate);
TWDSPBase* createZitaReverbDSP(int channelCount, double sampleRate);
