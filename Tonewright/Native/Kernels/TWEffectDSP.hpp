#pragma once
// The effect kernels with one module instance per channel. Each clamps and ramps its parameters
// as the phaser does, with the ramp duration at the address after the last parameter; a stopped
// kernel copies its input.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWTanhDistortionParameter : std::uint64_t {
    TWTanhDistortionParameterPregain,                ///< 0 … 10, 2
    TWTanhDistortionParameterPostgain,               ///< 0 … 10, 0.5
    TWTanhDistortionParameterPositiveShapeParameter, ///< −10 … 10, 0
    TWTanhDistortionParameterNegativeShapeParameter, ///< −10 … 10, 0
    TWTanhDistortionParameterRampDuration            ///< seconds
};

enum TWBandPassButterworthFilterParameter : std::uint64_t {
    TWBandPassButterworthFilterParameterCenterFrequency, ///< 12 … 20000 Hz, 2000
    TWBandPassButterworthFilterParameterBandwidth,       ///< 0 … 20000 Hz, 100
    TWBandPassButterworthFilterParameterRampDuration     ///< seconds
};

enum TWBitCrusherParameter : std::uint64_t {
    TWBitCrusherParameterBitDepth,    ///< 1 … 24, 8
    TWBitCrusherParameterSampleRate,  ///< 0 … 20000 Hz, 10000
    TWBitCrusherParameterRampDuration ///< seconds
};

enum TWPitchShifterParameter : std::uint64_t {
    TWPitchShifterParameterShift,       ///< −24 … 24 semitones, 0
    TWPitchShifterParameterWindowSize,  ///< 0 … 10000 samples, 1024
    TWPitchShifterParameterCrossfade,   ///< 0 … 10000 samples, 512
    TWPitchShifterParameterRampDuration ///< seconds
};

enum TWKorgLowPassFilterParameter : std::uint64_t {
    TWKorgLowPassFilterParameterCutoffFrequency, ///< 0 … 22050 Hz, 1000
    TWKorgLowPassFilterParameterResonance,       ///< 0 … 2, 1
    TWKorgLowPassFilterParameterSaturation,      ///< 0 … 10, 0
    TWKorgLowPassFilterParameterRampDuration     ///< seconds
};

enum TWStringResonatorParameter : std::uint64_t {
    TWStringResonatorParameterFundamentalFrequency, ///< 12 … 10000 Hz, 100
    TWStringResonatorParameterFeedback,             ///< 0 … 1, 0.95
    TWStringResonatorParameterRampDuration          ///< seconds
};

enum TWModalResonanceFilterParameter : std::uint64_t {
    TWModalResonanceFilterParameterFrequency,     ///< 12 … 20000 Hz, 500
    TWModalResonanceFilterParameterQualityFactor, ///< 0 … 100, 50
    TWModalResonanceFilterParameterRampDuration   ///< seconds
};

/// sp_dist: pregain, postgain and the two shapes.
class TWTanhDistortionDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWTanhDistortionDSP)
};

/// sp_butbp: centre frequency and bandwidth.
class TWBandPassButterworthFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWBandPassButterworthFilterDSP)
};

/// sp_bitcrush: bit depth and sample rate.
class TWBitCrusherDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWBitCrusherDSP)
};

/// sp_pshift: shift, window size and crossfade cells.
class TWPitchShifterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWPitchShifterDSP)
};

/// sp_wpkorg35: the ramp's cutoff less 0.0001 Hz, resonance and saturation (the module's drive).
class TWKorgLowPassFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWKorgLowPassFilterDSP)
};

/// sp_streson: fundamental frequency and feedback.
class TWStringResonatorDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWStringResonatorDSP)
};

/// sp_mode: frequency and quality factor.
class TWModalResonanceFilterDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWModalResonanceFilterDSP)
};

/// sp_dcblock without parameters: every address is ignored and reads 0.
class TWDCBlockDSP final : public TWModuleDSPBase {
public:
    TWDCBlockDSP();
    ~TWDCBlockDSP() override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createTanhDistortionDSP(int channelCount, double sampleRate);
TWDSPBase* createDCBlockDSP(int channelCount, double sampleRate);
TWDSPBase* createBandPassButterworthFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createBitCrusherDSP(int channelCount, double sampleRate);
TWDSPBase* createPitchShifterDSP(int channelCount, double sampleRate);
TWDSPBase* createKorgLowPassFilterDSP(int channelCount, double sampleRate);
TWDSPBase* createStringResonatorDSP(int channelCount, double sampleRate);
TWDSPBase* createModalResonanceFilterDSP(int channelCount, double sampleRate);
