#pragma once
// The members that module kernels over one Data record write the same way.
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

/// Every member of a kernel whose Data makes its modules in make(sp), frees them in
/// destroyModule() (also when it is destroyed) and renders in process(kernel, sp, frameCount,
/// bufferOffset), and the kernel's factory.
#define TW_DATA_KERNEL(Kernel, factory)                                                                 \
    Kernel::Kernel() : data(std::make_unique<Data>()) {}                                                \
    Kernel::~Kernel() = default;                                                                        \
    void Kernel::setParameter(std::uint64_t address, float value, bool immediate) {                     \
        tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);             \
    }                                                                                                   \
    float Kernel::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); } \
    void Kernel::init(int channels, double rate) {                                                      \
        TWModuleDSPBase::init(channels, rate);                                                          \
        data->make(sp);                                                                                 \
    }                                                                                                   \
    void Kernel::deinit() { data->destroyModule(); }                                                    \
    void Kernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {                        \
        data->process(*this, sp, frameCount, bufferOffset);                                            \
    }                                                                                                   \
    TWDSPBase* factory(int channelCount, double sampleRate) { return tw::createDSP<Kernel>(channelCount, sampleRate); }
