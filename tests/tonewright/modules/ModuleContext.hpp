#pragma once
// The module library's context for the module tests, at a chosen sample rate.

#include "Tonewright/Native/DSP/sp_base.h"

namespace moduletest {

constexpr int kModuleRate = 44100;

/// A context at `rate` Hz with the default seed.
class SpContext {
public:
    explicit SpContext(int rate = kModuleRate) {
        sp_create(&sp_);
        sp_->sampleRate = rate;
    }
    ~SpContext() { sp_destroy(&sp_); }
    SpContext(const SpContext&) = delete;
    SpContext& operator=(const SpContext&) = delete;
    sp_data* get() const { return sp_; }
    operator sp_data*() const { return sp_; }

private:
    sp_data* sp_ = nullptr;
};

} // namespace moduletest
