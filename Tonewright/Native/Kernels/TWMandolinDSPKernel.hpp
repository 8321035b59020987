#pragma once
// The mandolin's kernel: four STK mandolin courses (stk::Mandolin(100)). A course runs and
// sounds from its first pluck on (an STK course never plucked would ring at its tuning); the
// plucked courses are summed and written to every output channel. Detune and body size are
// smoothed by rampers.
//
// Threads: init makes the courses and writes the raw wave folder: never on the render thread.
// setFrequency and pluck come from the thread that drives the unit; they reach the courses
// through a lock-free request queue that the render thread empties at the start of every
// process call, so no STK object is touched from two threads. The detune and body-size setters
// go through the rampers' change counters. STK's process-wide state is set under
// lockSTKGlobals (TWRawWaves.hpp).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWNoteRequestQueue.hpp"

namespace stk {
class Mandolin;
}

enum TWMandolinParameter : std::uint64_t {
    TWMandolinParameterDetune,  ///< 0 … 10, 1
    TWMandolinParameterBodySize ///< 0 … 3, 1
};

class TWMandolinDSPKernel final : public TWDSPKernel, public TWOutputBuffered {
public:
    static constexpr int courseCount = 4;

    TWMandolinDSPKernel();
    ~TWMandolinDSPKernel() override;
    TWMandolinDSPKernel(const TWMandolinDSPKernel&) = delete;
    TWMandolinDSPKernel& operator=(const TWMandolinDSPKernel&) = delete;

    /// Stores the channel count, writes the raw wave folder, makes the four courses, then sets
    /// STK's rate. UI values are not taken up. An STK error is logged; the kernel then renders
    /// silence.
    void init(int channelCount, double rate) override;
    /// Clamped to 0 … 10 and set at once; NaN is refused.
    void setDetune(float value);
    /// Clamped to 0 … 3 and set at once; NaN is refused.
    void setBodySize(float value);
    /// The course's frequency; courses outside 0 … 3 and frequencies that are not positive
    /// numbers are refused.
    void setFrequency(float frequency, int course);
    /// Plucks the course with amplitude velocity / 127 (velocity kept within 0 … 127) at the
    /// position (kept within 0 … 1); the first pluck makes the kernel sound, and the course sounds
    /// from its first pluck on.
    void pluck(int course, float position, int velocity);
    /// Does nothing.
    void mute(int course);

    /// Clamped below at 0 (and above at 10 or 3): the ramper's UI value, from which the next
    /// startRamp ramps. Other addresses are ignored.
    void setParameter(std::uint64_t address, float value);
    float getParameter(std::uint64_t address);
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    void reset();
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    bool isInitialized() const { return initialized_.load(std::memory_order_relaxed); }
    bool isPlaying() const { return playing_.load(std::memory_order_relaxed); }
    /// Whether init made the four courses.
    bool hasCourses() const { return courses_[0] != nullptr; }

private:
    void applyRequests();

    std::array<std::unique_ptr<stk::Mandolin>, courseCount> courses_;
    /// The frequency each course was last given (STK's own start is 220 Hz).
    std::array<float, courseCount> courseFrequencies_{220, 220, 220, 220};
    /// Which courses were plucked since init made them: only those run. Render thread (and init).
    std::array<bool, courseCount> plucked_{};
    std::atomic<float> detune_{1};
    std::atomic<float> bodySize_{1};
    ParameterRamper detuneRamper_{1};
    ParameterRamper bodySizeRamper_{1};
    TWNoteRequestQueue requests_;
    /// The body rate the courses were last given: STK's setBodySize only sets the body tables'
    /// read rate, so it is called again only when the rate changes (the same sound as calling it
    /// on every frame). The detune is set on every frame.
    double appliedBodyRate_ = 0;
    std::atomic<bool> playing_{false};
    std::atomic<bool> initialized_{false};
    double rate_ = 0;
};
