#pragma once
// The booster kernel: a left and a right gain, each gliding along one of four curve types
// (TWParameterRamp). Channel 0 takes the left gain, every further channel the right gain.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWBoosterParameter : std::uint64_t {
    TWBoosterParameterLeftGain,     ///< linear gain, 1
    TWBoosterParameterRightGain,    ///< linear gain, 1
    TWBoosterParameterRampDuration, ///< seconds; reads back in whole seconds
    TWBoosterParameterRampType      ///< 0 linear, 1 exponential rising, 2 sine rising, 3 S-curve; reads 0
};

class TWBoosterDSP final : public TWDSPBase {
public:
    /// Gains above this magnitude are held at it: products with audio stay finite.
    static constexpr float gainLimit = 1e30F;

    TWBoosterDSP();
    ~TWBoosterDSP() override;

    /// A NaN gain or ramp duration is ignored; gains are held within ±gainLimit; a ramp type
    /// that is not a number or beyond the 32-bit range is linear.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    /// The ramps step at sample times that are multiples of 8 while started; stopped, every
    /// channel is copied and the ramps stand still.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createBoosterDSP(int channelCount, double sampleRate);
