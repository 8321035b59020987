#pragma once
// The kernel base of the framework's audio units: format, buffer lists of the render call in
// progress, a started flag and the sample time, and rendering split at the host's render events.
//
// Threads: process, processWithEvents, handleOneEvent, startRamp, handleMIDIEvent and
// processSample run on the render thread and allocate, lock and throw nothing. setParameter,
// getParameter, start, stop and the waveform and trigger operations come from the thread that
// drives the node while rendering goes on.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"

struct sp_data;
struct sp_ftbl;

namespace platform {
class AudioUnit;
}

class TWDSPBase {
public:
    TWDSPBase() = default;
    virtual ~TWDSPBase() = default;
    TWDSPBase(const TWDSPBase&) = delete;
    TWDSPBase& operator=(const TWDSPBase&) = delete;

    /// Renders frameCount frames starting at element bufferOffset of every buffer.
    virtual void process(std::uint32_t frameCount, std::uint32_t bufferOffset) = 0;

    virtual void setParameter(std::uint64_t /*address*/, float /*value*/, bool /*immediate*/) {}
    virtual float getParameter(std::uint64_t /*address*/) { return 0; }
    virtual void reset() {}
    virtual void clear() {}
    virtual void initializeConstant(float /*value*/) {}
    virtual void setupWaveform(std::uint32_t /*size*/) {}
    virtual void setWaveformValue(std::uint32_t /*index*/, float /*value*/) {}
    virtual void setupIndividualWaveform(std::uint32_t /*waveform*/, std::uint32_t /*size*/) {}
    virtual void setIndividualWaveformValue(std::uint32_t /*waveform*/, std::uint32_t /*index*/, float /*value*/) {}
    virtual void trigger() {}
    virtual void triggerFrequencyAmplitude(float /*frequency*/, float /*amplitude*/) {}
    virtual void triggerTypeAmplitude(float /*type*/, float /*amplitude*/) {}
    /// Takes a table allocated with malloc; a kernel that keeps none frees it.
    virtual void setUpTable(float* table, std::uint32_t /*size*/) { std::free(table); }
    virtual void setPartitionLength(std::int32_t /*length*/) {}
    virtual void initConvolutionEngine() {}
    virtual bool isLooping() { return false; }
    virtual void toggleLooping() {}
    virtual void setTarget(platform::AudioUnit* /*target*/) {}
    virtual void addMIDIEvent(std::uint8_t /*status*/, std::uint8_t /*data1*/, std::uint8_t /*data2*/,
                              double /*beat*/) {}
    virtual double auxiliaryValue() { return 0.0; }

    virtual void setBuffers(platform::AudioBufferList* inBuffers, platform::AudioBufferList* outBuffers) {
        inBufferList = inBuffers;
        outBufferList = outBuffers;
    }
    virtual void setBuffer(platform::AudioBufferList* outBuffers) { outBufferList = outBuffers; }

    virtual void init(int channels, double rate) {
        channelCount = channels;
        sampleRate = rate;
    }
    virtual void deinit() {}
    /// Both cancel a pending stopAfter.
    virtual void start() {
        stopCountdown.store(-1, std::memory_order_relaxed);
        started.store(true, std::memory_order_relaxed);
    }
    virtual void stop() {
        started.store(false, std::memory_order_relaxed);
        stopCountdown.store(-1, std::memory_order_relaxed);
    }
    virtual bool isPlaying() { return running(); }
    /// Renders on for `seconds` more (whole frames, rounded up), then passes its input through as
    /// a stopped kernel does, until start(). Honoured by the kernels on the shared render loops.
    void stopAfter(double seconds) noexcept {
        const double frames = std::ceil(seconds * sampleRate);
        stopCountdown.store(frames > 0 ? (frames < 1e15 ? static_cast<std::int64_t>(frames) : std::int64_t{1} << 50) : 0,
                            std::memory_order_relaxed);
    }
    /// Started, and no stopAfter has run out.
    bool running() const noexcept {
        return started.load(std::memory_order_relaxed) && stopCountdown.load(std::memory_order_relaxed) != 0;
    }
    virtual bool isSetUp() { return initialized.load(std::memory_order_relaxed); }
    virtual void startRamp(std::uint64_t /*address*/, float /*value*/, std::uint32_t /*duration*/) {}
    virtual void handleMIDIEvent(const platform::RenderMIDIEvent& /*midiEvent*/) {}

    /// Renders one host buffer, split at the events of the time-ordered list (may be null).
    /// Every event is handled before the first frame at or after its time; an event later than
    /// the buffer's last frame is handled after the last frame.
    void processWithEvents(const platform::AudioTimeStamp* timestamp, std::uint32_t frameCount,
                           const platform::RenderEvent* events) noexcept;
    /// Parameter and ramp events reach startRamp, MIDI events handleMIDIEvent; others are ignored.
    void handleOneEvent(const platform::RenderEvent* event) noexcept;

private:
    void renderSegments(std::uint32_t frameCount, const platform::RenderEvent* events) noexcept;

public:
    std::int32_t channelCount = 0;
    double sampleRate = 0;
    platform::AudioBufferList* inBufferList = nullptr;
    platform::AudioBufferList* outBufferList = nullptr;
    std::atomic<bool> initialized{true};
    std::atomic<bool> started{true};
    /// Frames left before a stopAfter takes hold (0: it has), −1 when none is pending. The render
    /// thread counts it down only from the value it read, so a start or stop in between stands.
    std::atomic<std::int64_t> stopCountdown{-1};
    /// Sample time of the next frame to render.
    std::int64_t now = 0;
    /// Frames of the render in progress that the kernel gave as silence while resting (its input
    /// silent and its state quiet); the unit flags an output that is all such frames as silent.
    /// Reset by the unit before each render.
    std::uint32_t restedFrames = 0;
};

/// A kernel rendered one call per frame and channel; a stopped kernel passes its input through.
/// It owns the module library's context `sp`: made anew by every init (rate truncated to an
/// integer), freed by the destructor. Kernels call this init first, then make their modules.
class TWModuleDSPBase : public TWDSPBase {
public:
    TWModuleDSPBase() = default;
    ~TWModuleDSPBase() override;

    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Copies *in to *out.
    virtual void processSample(std::int32_t channel, float* in, float* out);
    void init(int channels, double rate) override;

    sp_data* sp = nullptr;

protected:
    // The wave-table hand-over of the kernels that read a table set from outside. A table that
    // is set up becomes the newest; the values fill it; bindWaveTable (in init, for the modules
    // it makes) hands the newest over to the modules and frees the table they read before. The
    // render thread reads only the bound table, so no table is freed or set up under it (values
    // written into the bound one are the exception, see setWaveTableValue); a newer table waits
    // for the next init. Control side only, never on the render thread.
    // Kernels reading several tables use slots 0 … waveTableSlots − 1, each handed over on its
    // own; an operation on a slot beyond them does nothing (binding one returns null).

    static constexpr std::uint32_t waveTableSlots = 4;

    /// A zero-filled table of size entries in the current context becomes the newest (an older
    /// newest that no module reads is freed). Sizes of 0 and above 2^24 entries (beyond what a
    /// 24-bit phase addresses) are refused and leave everything as it was.
    void setupWaveTable(std::uint32_t size, std::uint32_t slot = 0);
    /// Entry index of the newest table; an index beyond it or a non-finite value is not written.
    /// Without a set-up since the last init the newest table is the bound one: a value then goes
    /// into the table being rendered, as one whole-float write (the node fills its tables before
    /// allocation, so this happens only when a caller rewrites a table in place).
    void setWaveTableValue(std::uint32_t index, float value, std::uint32_t slot = 0);
    /// Makes the newest table the one the modules read and returns it (null before any set-up);
    /// its phase factor follows the context's rate.
    sp_ftbl* bindWaveTable(std::uint32_t slot = 0);
    /// The modules are gone (deinit): the bound table is freed unless it is the newest.
    void unbindWaveTable(std::uint32_t slot = 0);

private:
    sp_ftbl* boundTables_[waveTableSlots] = {};
    sp_ftbl* newestTables_[waveTableSlots] = {};
};

/// A module kernel reading one wave table set from outside: setupWaveform and setWaveformValue
/// fill the newest table of slot 0, which the kernel's init binds.
class TWWaveTableDSPBase : public TWModuleDSPBase {
public:
    void setupWaveform(std::uint32_t size) override { setupWaveTable(size); }
    void setWaveformValue(std::uint32_t index, float value) override { setWaveTableValue(index, value); }
};

namespace tw {

/// The factory convention of create<Name>DSP(channelCount, sampleRate): constructs the kernel,
/// runs its init and hands it to the caller, who deletes it through TWDSPBase.
template <typename Kernel>
TWDSPBase* createDSP(int channelCount, double sampleRate) {
    auto* kernel = new Kernel();
    kernel->init(channelCount, sampleRate);
    return kernel;
}

} // namespace tw
