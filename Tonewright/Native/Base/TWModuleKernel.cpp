/*
 * Creates the library context only when init first needs it, so a kernel destroyed before any init
 * has nothing to free.
 */
#include "Tonewright/Native/Base/TWModuleKernel.hpp"

#include <cstdint>

#include "Tonewright/Native/Base/TWIntegerConversion.hpp"

TWModuleKernel::~TWModuleKernel() {
    if (sp) sp_destroy(&sp);
}

void TWModuleKernel::init(int channelCount, double rate) {
    channels = channelCount;
    if (!sp) sp_create(&sp);
    sp->sampleRate = tw::contextSampleRate(rate);
    sp->channelCount = channelCount;
}
