#pragma once
// The mandolin's generator unit: four STK mandolin courses (TWMandolinDSPKernel, held by value)
// with a common detune (address 0, tree 0.0001 … 100, the kernel keeps 0 … 10) and body size
// (address 1, tree 0 … 10, the kernel keeps 0 … 3). The named setters set the kernel at once; a
// tree value goes to the kernel's target before the first allocation and as a ramp of
// rampDuration seconds after it. The render block zero-fills the output and lets the kernel add
// the courses, silent until the first pluck. Courses are 0 … 3; calls with any other course are
// ignored.
//
// Threads: the setters and course calls come from the thread that drives the unit (the kernel's
// request queue hands them to the render thread); allocation and deallocation belong to the
// thread that manages the unit; the render block allocates, locks and throws nothing.

#include <cstdint>

#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWMandolinDSPKernel.hpp"

class TWMandolinAudioUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;

    /// Kept within 0 … 10 by the kernel, at once; NaN is ignored.
    void setDetune(float detune) { kernel_.setDetune(detune); }
    /// Kept within 0 … 3 by the kernel, at once; NaN is ignored.
    void setBodySize(float bodySize) { kernel_.setBodySize(bodySize); }
    void setFrequency(float frequency, std::int32_t course);
    /// Amplitude velocity / 127 at the position; the first pluck makes the unit sound.
    void pluckCourse(std::int32_t course, float position, std::int32_t velocity);
    /// Does nothing.
    void muteCourse(std::int32_t course);

    /// From the first allocation on, also after deallocation.
    bool isSetUp() const override { return kernel_.isInitialized(); }

    /// The base's allocation, the output buffer for maximumFramesToRender frames, then the
    /// kernel's init with the output format and its reset. A failing base allocation throws
    /// before anything else changes.
    void allocateRenderResources() override;
    /// Releases the output buffer; the kernel keeps its state.
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;

    /// The kernel, for readers of its state.
    const TWMandolinDSPKernel& kernel() const { return kernel_; }

    static bool validCourse(std::int32_t course) {
        return course >= 0 && course < TWMandolinDSPKernel::courseCount;
    }

protected:
    /// The ramp duration and default format from the settings, the kernel's first init, the
    /// output bus and the tree of the two parameters at 1.
    void createParameters() override;

private:
    mutable TWMandolinDSPKernel kernel_;
    mutable BufferedOutputBus outputBusBuffer_;
};
