/*
 * Places a stereo signal between left and right with a ramped pan position. It processes input
 * rather than generating sound: renderStereo supplies both input and output sides, and the
 * callback updates the module's pan before computing each block. init must have created the
 * module, otherwise the callback returns false and writes nothing.
 */
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

namespace {

constexpr std::size_t pannerParameterCount = 1;
// Starts at 0, the centre, with limits switched off by the false, so the zeros are no range.
constexpr std::array<TWParameterSpec, pannerParameterCount> pannerSpecs{{
    {0, 0, 0, false},
}};

} // namespace

struct TWPannerDSP::Data {
    sp_panst* panner = nullptr;
    TWRampedParameters<pannerParameterCount> parameters{pannerSpecs};

    void destroyModule() {
        if (panner != nullptr) sp_panst_destroy(&panner);
    }
};

TWPannerDSP::TWPannerDSP() : data(std::make_unique<Data>()) {}

TWPannerDSP::~TWPannerDSP() { data->destroyModule(); }

void TWPannerDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWPannerDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWPannerDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    // Releasing first lets init run repeatedly: sp_panst_create below replaces the pointer, and a
    // module still held by it would leak.
    data->destroyModule();
    sp_panst_create(&data->panner);
    sp_panst_init(sp, data->panner);
    data->panner->pan = 0;
}

void TWPannerDSP::deinit() { data->destroyModule(); }

void TWPannerDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderStereo(*this, d.parameters, frameCount, bufferOffset,
                     [&](const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::uint32_t n) {
                         if (d.panner == nullptr) return false;
                         // One pan position serves the whole block of n frames. A value outside −1
                         // … 1 is passed on as it is, while one that is not finite leaves the last
                         // pan in force.
                         tw::feedFinite(d.panner->pan, d.parameters.value(TWPannerParameterPan));
                         sp_panst_compute_block(sp, d.panner, inLeft, inRight, outLeft, outRight, static_cast<int>(n));
                         return true;
                     });
}

TWDSPBase* createPannerDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPannerDSP>(channelCount, sampleRate);
}
