#pragma once
// The fader kernel: a left and a right gain moved by ParameterRampers (taper, skew, start
// offset), stepped once per frame, with the channels swapped or summed on request.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWFaderParameter : std::uint64_t {
    TWFaderParameterLeftGain,   ///< "leftGain", 1
    TWFaderParameterRightGain,  ///< "rightGain", 1
    TWFaderParameterTaper,      ///< "taper", 0.1 … 10, 1
    TWFaderParameterSkew,       ///< "skew", 0 … 1, 0
    TWFaderParameterOffset,     ///< "offset", 0 … 1000000000 samples, 0
    TWFaderParameterFlipStereo, ///< "flipStereo", on above 0
    TWFaderParameterMixToMono   ///< "mixToMono", on above 0; wins over flipStereo
};

class TWFaderDSP final : public TWDSPBase {
public:
    /// Gains above this magnitude are held at it: a ramp's span stays finite.
    static constexpr float gainLimit = 1e30F;

    TWFaderDSP();
    ~TWFaderDSP() override;

    /// A NaN gain, taper, skew or offset is ignored (the value in force stays); gains are held
    /// within ±gainLimit; the offset is clamped to the unsigned 32-bit range. A gain is only
    /// stored: the next process call starts its ramp.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    /// Host ramps: the gains ramp from the value set before over `duration` samples; taper, skew
    /// and offset are set as by setParameter; other addresses are ignored.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Started: the first two channels, each ramper stepped once per frame. A single buffer
    /// feeds both sides and takes the left side back. Stopped: every channel is copied.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createFaderDSP(int channelCount, double sampleRate);
