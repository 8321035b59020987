#pragma once
// A parameter smoother: ramps from the value in force to a new value over a number of samples,
// along a taper curve (x^taper) blended by `skew` with its inverse-taper counterpart.
//
// Threads: the setters run on the thread that sets parameters; setUIValue bumps an atomic change
// counter, and dezipperCheck takes up every value set before it (acquire). Ramp state is read
// and stepped on the render thread; every field is an atomic written whole.

#include <atomic>
#include <cstdint>
#include <memory>

class ParameterRamper {
public:
    explicit ParameterRamper(float value);
    ~ParameterRamper();
    ParameterRamper(const ParameterRamper&) = delete;
    ParameterRamper& operator=(const ParameterRamper&) = delete;

    /// Jumps to the value: no ramp follows.
    void setImmediate(float value) noexcept;
    /// Jumps to the value last set from outside and returns it.
    float init() noexcept;
    /// Forgets every change not yet taken up.
    void reset() noexcept;

    void setUIValue(float value) noexcept;
    float getUIValue() const noexcept;
    // The shape applies to the ramp in progress and later ones; it is not a change of value, so
    // dezipperCheck does not restart a ramp for it.
    /// Its absolute value is the exponent of the ramp curve.
    void setTaper(float taper) noexcept;
    float getTaper() const noexcept;
    /// Clamped to 0 … 1.
    void setSkew(float skew) noexcept;
    float getSkew() const noexcept;
    /// Samples skipped at the start of every new ramp.
    void setOffset(std::uint32_t offset) noexcept;
    std::uint32_t getOffset() const noexcept;

    /// When a setter changed something since the last check, ramps from the current output to
    /// the value set from outside over `duration` samples (at once for 0).
    void dezipperCheck(std::uint32_t duration) noexcept;
    /// Ramps from the value set before to `value` over `duration` samples (at once for 0).
    void startRamp(float value, std::uint32_t duration) noexcept;

    /// The ramp's value at the current sample; only meaningful while a ramp is in progress.
    float get() const noexcept;
    /// The value for this sample, then one sample on; the ramp's end once it is over.
    float getAndStep() noexcept;

private:
    struct State;
    std::uint32_t remainingAfterOffset(std::uint32_t duration) const noexcept;
    std::unique_ptr<State> state_;
};
