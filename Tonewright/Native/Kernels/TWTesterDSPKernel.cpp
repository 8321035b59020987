#include "Tonewright/Native/Kernels/TWTesterDSPKernel.hpp"

#include <algorithm>

#include "Tonewright/Native/DSP/sp_test.h"

TWTesterDSPKernel::~TWTesterDSPKernel() { destroyHarness(); }

void TWTesterDSPKernel::destroyHarness() {
    if (test_) sp_test_destroy(&test_);
    test_ = nullptr;
}

void TWTesterDSPKernel::init(int channelCount, double rate) {
    TWSingleInputKernel::init(channelCount, rate);
    sp_srand(sp, 12345);
}

void TWTesterDSPKernel::deallocate() { destroyHarness(); }

void TWTesterDSPKernel::setSamples(std::int32_t count) {
    destroyHarness();
    samples_.store(0, std::memory_order_relaxed);
    totalSamples_ = 0;
    if (count < 0 || !sp_test_create(&test_, static_cast<std::uint32_t>(count))) {
        test_ = nullptr;
        return;
    }
    totalSamples_ = static_cast<std::uint32_t>(count);
}

std::string TWTesterDSPKernel::md5() {
    if (!test_) return {};
    sp_test_compare(test_, "");
    return test_->digest_text;
}

void TWTesterDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    const bool collecting = started_.load(std::memory_order_relaxed) && test_;
    std::uint32_t samples = samples_.load(std::memory_order_relaxed);
    const auto channelCount = static_cast<std::uint32_t>(std::max(channels, 0));
    for (std::uint32_t f = bufferOffset; f < bufferOffset + frameCount; ++f) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            const float* in = inputChannel(c);
            if (collecting && samples < totalSamples_ && in) {
                sp_test_add_sample(test_, in[f]);
                ++samples;
            }
            if (float* out = outputChannel(c)) out[f] = 0.0f;
        }
    }
    samples_.store(samples, std::memory_order_relaxed);
}
