#pragma once
// The members that generator kernels over one Data record write the same way.
//
// Include from kernel sources only: it brings in the render loop and the ramped parameters.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"

/// Constructor, destructor, setParameter, getParameter and deinit of a generator kernel whose
/// Data holds its TWRampedParameters as `parameters` and frees its modules in destroyModule().
/// deinit also gives up the bound wave table, which for a kernel without one does nothing.
#define TW_GENERATOR_KERNEL_MEMBERS(Kernel)                                                             \
    Kernel::Kernel() : data(std::make_unique<Data>()) {}                                                \
    Kernel::~Kernel() { data->destroyModule(); }                                                        \
    void Kernel::setParameter(std::uint64_t address, float value, bool immediate) {                     \
        tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);             \
    }                                                                                                   \
    float Kernel::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); } \
    void Kernel::deinit() {                                                                             \
        data->destroyModule();                                                                          \
        unbindWaveTable();                                                                              \
    }
