#pragma once
// The filter and equaliser kernels: one module instance per channel, clamped parameters ramped
// over 10000 samples by default and stepped every 8 frames, the ramp duration at the address
// after the last parameter; a stopped kernel copies its input.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWLowPassButterworthFilterParameter : std::uint64_t {
    TWLowPassButterworthFilterParameterCutoffFrequency, ///< 12 … 20000 Hz, 1000
    TWLowPassButterworthFilterParameterRampDuration     ///< seconds
};

enum TWHighPassButterworthFilterParameter : std::uint64_t {
    TWHighPassButterworthFilterParameterCutoffFrequency, ///< 12 … 20000 Hz, 500
    TWHighPassButterworthFilterParameterRampDuration     ///< seconds
};

enum TWBandRejectButterworthFilterParameter : std::uint64_t {
    TWBandRejectButterworthFilterParameterCenterFrequency, ///< 12 … 20000 Hz, 3000
    TWBandRejectButterworthFilterParameterBandwidth,       ///< 0 … 20000 Hz, 2000
    TWBandRejectButterworthFilterParameterRampDuration     ///< seconds
};

enum TWMoogLadderParameter : std::uint64_t {
    TWMoogLadderParameterCutoffFrequency, ///< 12 … 22050 Hz, 1000
    TWMoogLadderParameterResonance,       ///< 0 … 2, 0.5
    TWMoogLadderParameterRampDuration     ///< seconds
};

enum TWRolandTB303FilterParameter : std::uint64_t {
    TWRolandTB303FilterParameterCutoffFrequency,    ///< 12 … 20000 Hz, 500
    TWRolandTB303FilterParameterResonance,          ///< 0 … 2, 0.5
    TWRolandTB303FilterParameterDistortion,         ///< 0 … 4, 2
    TWRolandTB303FilterParameterResonanceAsymmetry, ///< 0 … 1, 0.5
    TWRolandTB303FilterParameterRampDuration        ///< seconds
};

enum TWThreePoleLowpassFilterParameter : std::uint64_t {
    TWThreePoleLowpassFilterParameterDistortion,      ///< 0 … 2, 0.5
    TWThreePoleLowpassFilterParameterCutoffFrequency, ///< 12 … 20000 Hz, 1500
    TWThreePoleLowpassFilterParameterResonance,       ///< 0 … 2, 0.5
    TWThreePoleLowpassFilterParameterRampDuration     ///< seconds
};

enum TWResonantFilterParameter : std::uint64_t {
    TWResonantFilterParameterFrequency,   ///< 100 … 20000 Hz, 4000
    TWResonantFilterParameterBandwidth,   ///< 0 … 10000 Hz, 1000
    TWResonantFilterParameterRampDuration ///< seconds
};

enum TWToneFilterParameter : std::uint64_t {
    TWToneFilterParameterHalfPowerPoint, ///< 12 … 20000 Hz, 1000
    TWToneFilterParameterRampDuration    ///< seconds
};

enum TWToneComplementFilterParameter : std::uint64_t {
    TWToneComplementFilterParameterHalfPowerPoint, ///< 12 … 20000 Hz, 1000
    TWToneComplementFilterParameterRampDuration    ///< seconds
};

enum TWFormantFilterParameter : std::uint64_t {
    TWFormantFilterParameterCenterFrequency, ///< 12 … 20000 Hz, 1000
    TWFormantFilterParameterAttackDuration,  ///< 0 … 0.1 s, 0.007
    TWFormantFilterParameterDecayDuration,   ///< 0 … 0.1 s, 0.04
    TWFormantFilterParameterRampDuration     ///< seconds
};

enum TWEqualizerFilterParameter : std::uint64_t {
    TWEqualizerFilterParameterCenterFrequency, ///< 12 … 20000 Hz, 1000
    TWEqualizerFilterParameterBandwidth,       ///< 0 … 20000 Hz, 100
    TWEqualizerFilterParameterGain,            ///< 0 … 10, 10
    TWEqualizerFilterParameterRampDuration     ///< seconds
};

enum TWPeakingParametricEqualizerFilterParameter : std::uint64_t {
    TWPeakingParametricEqualizerFilterParameterCenterFrequency, ///< 12 … 20000 Hz, 1000
    TWPeakingParametricEqualizerFilterParameterGain,            ///< 0 … 10, 1
    TWPeakingParametricEqualizerFilterParameterQ,               ///< 0 … 2, 0.707
    TWPeakingParametricEqualizerFilterParameterRampDuration     ///< seconds
};

enum TWLowShelfParametricEqualizerFilterParameter : std::uint64_t {
    TWLowShelfParametricEqualizerFilterParameterCornerFrequency, ///< 12 … 20000 Hz, 1000
    TWLowShelfParametricEqualizerFilterParameterGain,            ///< 0 … 10, 1
    TWLowShelfParametricEqualizerFilterParameterQ,               ///< 0 … 2, 0.707
    TWLowShelfParametricEqualizerFilterParameterRampDuration     ///< seconds
};

enum TWHighShelfParametricEqualizerFilterParameter : std::uint64_t {
    TWHighShelfParametricEqualizerFilterParameterCenterFrequency, ///< 12 … 20000 Hz, 1000
    TWHighShelfParametricEqualizerFilterParameterGain,            ///< 0 … 10, 1
    TWHighShelfParametricEqualizerFilterParameterQ,               ///< 0 … 2, 0.707
    TWHighShelfParametricEqualizerFilterParameterRampDuration     ///< seconds
};

enum TWAutoWahParameter : std::uint64_t {
    TWAutoWahParameterWah,         ///< 0 … 1, 0
    TWAutoWahParameterMix,         ///< 0 … 1, 1 (the module's wet/dry × 100)
    TWAutoWahParameterAmplitude,   ///< 0 … 1, 0.1
    TWAutoWahParameterRampDuration ///< seconds
};

/// sp_butlp: cutoff.
class TWLowPassButterworthFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWLowPassButterworthFilterDSP)
};

/// sp_buthp: cutoff.
class TWHighPassButterworthFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWHighPassButterworthFilterDSP)
};

/// sp_butbr: centre frequency and bandwidth.
class TWBandRejectButterworthFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWBandRejectButterworthFilterDSP)
};

/// sp_moogladder: cutoff and resonance.
class TWMoogLadderDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWMoogLadderDSP)
};

/// sp_tbvcf: cutoff, resonance, distortion and feedback asymmetry.
class TWRolandTB303FilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWRolandTB303FilterDSP)
};

/// sp_lpf18: distortion, cutoff and resonance.
class TWThreePoleLowpassFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWThreePoleLowpassFilterDSP)
};

/// sp_reson: frequency and bandwidth.
class TWResonantFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWResonantFilterDSP)
};

/// sp_tone: half-power point.
class TWToneFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWToneFilterDSP)
};

/// sp_atone: half-power point.
class TWToneComplementFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWToneComplementFilterDSP)
};

/// sp_fofilt: centre frequency, attack and decay.
class TWFormantFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWFormantFilterDSP)
};

/// sp_eqfil: centre frequency, bandwidth and gain.
class TWEqualizerFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWEqualizerFilterDSP)
};

/// sp_pareq in peaking mode: centre frequency, gain and q.
class TWPeakingParametricEqualizerFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWPeakingParametricEqualizerFilterDSP)
};

/// sp_pareq in low-shelf mode: corner frequency, gain and q.
class TWLowShelfParametricEqualizerFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWLowShelfParametricEqualizerFilterDSP)
};

/// sp_pareq in high-shelf mode: corner frequency, gain and q.
class TWHighShelfParametricEqualizerFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWHighShelfParametricEqualizerFilterDSP)
};

/// sp_autowah through its control cells: wah, mix (× 100) and level.
class TWAutoWahDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWAutoWahDSP)
};

TWDSPBase* createLowPassButterworthFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createHighPassButterworthFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createBandRejectButterworthFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createMoogLadderDSP(int channelCount, double sampleRate);
TWDSPBase* createRolandTB303FilterDSP(int channelCount, double sampleRate);
TWDSPBase* createThreePoleLowpassFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createResonantFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createToneFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createToneComplementFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createFormantFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createEqualizerFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createPeakingParametricEqualizerFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createLowShelfParametricEqualizerFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createHighShelfParametricEqualizerFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createAutoWahDSP(int channelCount, double sampleRate);
