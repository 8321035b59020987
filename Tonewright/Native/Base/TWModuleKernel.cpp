#include "Tonewright/Native/Base/TWModuleKernel.hpp"

#include <cstdint>

TWModuleKernel::~TWModuleKernel() {
    if (sp) sp_destroy(&sp);
}

void TWModuleKernel::init(int channelCount, double rate) {
    channels = channelCount;
    if (!sp) sp_create(&sp);
    sp->sampleRate = static_cast<std::int32_t>(rate);
    sp->channelCount = channelCount;
}
