#pragma once
// An older kernel that renders with the module library: it owns the module context, made at
// the first init and kept across later ones.

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/DSP/sp_base.h"

class TWModuleKernel : public TWDSPKernel {
public:
    TWModuleKernel() = default;
    ~TWModuleKernel() override;
    TWModuleKernel(const TWModuleKernel&) = delete;
    TWModuleKernel& operator=(const TWModuleKernel&) = delete;

    /// Stores the channel count, creates the context when there is none and gives it the rate
    /// (truncated) and channel count.
    void init(int channelCount, double rate) override;

protected:
    sp_data* sp = nullptr;
};
