#pragma once
// What the audio units of the polyphonic kernels share: the kernel's set-up flag, allocation
// that inits and resets the kernel with the output format, and the parameter tree wired to the
// kernel's setParameter and getParameter.
//
// A concrete unit embeds its kernel and a buffered output bus, and in createParameters() inits
// the kernel (initKernel), makes its parameters and installs the tree (installTree).
//
// Threads: the tree may be used from any thread (values reach the kernel through its smoothers'
// atomics); allocation and deallocation belong to the thread that manages the unit.

#include <memory>
#include <vector>

#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"

class TWPolyphonicKernelBase;

class TWPolyphonicAudioUnit : public TWAudioUnit {
public:
    TWPolyphonicAudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~TWPolyphonicAudioUnit() override;

    /// The kernel's reset flag; false before the kernel is installed.
    bool isSetUp() const override;

    /// The base's allocation, then the output buffer for the maximum frame count, the kernel's
    /// init with the output format and its reset. A failed base allocation leaves the kernel as
    /// it was.
    void allocateRenderResources() override;
    /// Releases the output buffer; the kernel keeps its notes and values.
    void deallocateRenderResources() override;

protected:
    /// The concrete unit's buffered output bus.
    virtual TWBufferedBus& outputBusBuffer() const = 0;

    /// The unit's ramp duration and default format from the settings, the buffered output bus
    /// (at most 2 channels) as the unit's output bus, and the kernel's first init with its
    /// format.
    void initKernel(TWPolyphonicKernelBase& kernel);
    /// The kernel that allocation inits and resets (null: none yet).
    void setPolyphonicKernel(TWPolyphonicKernelBase* kernel) noexcept { polyphonicKernel_ = kernel; }
    TWPolyphonicKernelBase* polyphonicKernel() const noexcept { return polyphonicKernel_; }
    /// The tree of `children`; values set on it reach the kernel's setParameter, reads come from
    /// its getParameter.
    void installTree(std::vector<std::shared_ptr<platform::ParameterNode>> children);

private:
    TWPolyphonicKernelBase* polyphonicKernel_ = nullptr;
};
