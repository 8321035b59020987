#pragma once
// The stereo panner kernel: one sp_panst (equal power) over the first two channels, its pan
// ramped.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"

enum TWPannerParameter : std::uint64_t {
    TWPannerParameterPan,         ///< −1 left … 1 right, 0
    TWPannerParameterRampDuration ///< seconds
};

class TWPannerDSP final : public TWModuleDSPBase {
public:
    TWPannerDSP();
    ~TWPannerDSP() override;

    /// No limits; NaN and infinities are refused (the value in force stays).
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// A single buffer feeds both sides and takes the left.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

private:
    struct Data;
    std::unique_ptr<Data> data;
};

TWDSPBase* createPannerDSP(int channelCount, double sampleRate);
