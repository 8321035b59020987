#pragma once
// The module library's context for a benchmark, freed with the scope.

#include "Tonewright/Native/DSP/sp_base.h"

namespace kxbench {

class ModuleContext {
public:
    explicit ModuleContext(int sampleRate) {
        sp_create(&sp);
        sp->sampleRate = sampleRate;
    }
    ~ModuleContext() { sp_destroy(&sp); }
    ModuleContext(const ModuleContext&) = delete;
    ModuleContext& operator=(const ModuleContext&) = delete;

    sp_data* sp = nullptr;
};

} // namespace kxbench
