#pragma once
// The operation generator's kernel: a program of the operation language run once per frame as a
// sound source. Before each frame registers 0-13 take the 14 parameters; a trigger asked for sets
// its register to 1 on the first frame of the next process call and to 0 on the others (a pulse
// at the frame the trigger takes effect, whatever the cycle size); the values the program leaves
// become the output channels (channel 0 the top of the stack). At the end of a process call
// registers written with "pset" become the parameters, and triggered registers and parameters
// drop to 0.
//
// Every compile builds a program of its own (runtime, module context, the custom unit generators
// it was given) on the calling thread, runs its create and init passes there and then publishes
// it; the render thread picks the published program up at its next process call and keeps it for
// the whole call. The program it replaces is destroyed by the thread that published, once the
// render thread has left any call that may still hold it. So a recompile never stops the sound,
// and the render thread never waits, allocates or frees for it.
//
// Threads: init, setQuill, addCustomUgen, removeAllCustomUgens and drainMessages belong to one
// control thread; process runs on the render thread; triggers, parameters and the started flag
// are atomics that any thread may set. Messages written while rendering go through a ring that the
// control thread drains (at every compile, at deallocation and by drainMessages()); messages of a
// compile or a destroy pass go straight to the consumer after what the ring holds.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Quill/quill.h"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWQuillMessages.hpp"

class TWOperationGeneratorDSPKernel final : public TWDSPKernel, public TWOutputBuffered {
public:
    static constexpr std::size_t kParameterCount = 14;
    /// The name every custom unit generator is registered under; the first one added is reached.
    static constexpr const char* kCustomUgenName = "triggerFunction";

    TWOperationGeneratorDSPKernel() = default;
    ~TWOperationGeneratorDSPKernel() override;
    TWOperationGeneratorDSPKernel(const TWOperationGeneratorDSPKernel&) = delete;
    TWOperationGeneratorDSPKernel& operator=(const TWOperationGeneratorDSPKernel&) = delete;

    /// The format, then the last text given compiled from scratch and put in place; a text that
    /// does not compile is never initialised nor run, and one whose init fails never runs: after
    /// the messages, silence.
    void init(int channelCount, double rate) override;
    /// Hands over what the ring holds; the program stays until the next init.
    void deallocate() { drainMessages(consumer_); }
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    void startRamp(std::uint64_t /*address*/, float /*value*/, std::uint32_t /*duration*/) override {}

    /// Keeps the text and compiles it at once: a text that compiles and initialises takes over at
    /// the next process call with its module context at position 0; one that does not prints "Did
    /// not recompile...\n" and the running program goes on. Before the first init the text is only kept.
    void setQuill(std::string_view text);
    const std::optional<std::string>& quill() const { return quillCode_; }

    /// Indices 0-13 set their register to 1 for the first frame of the next process call (that
    /// has frames) and to 0 after; others are ignored.
    void trigger(std::int32_t index);
    void addCustomUgen(const std::shared_ptr<TWCustomUgen>& ugen);
    void removeAllCustomUgens() { customUgens_.clear(); }
    std::size_t customUgenCount() const { return customUgens_.size(); }
    std::array<float, kParameterCount> parameters() const;
    /// The first 14 values; parameters without one become 0; a value that is not finite keeps
    /// the parameter's value.
    void setParameters(std::span<const double> values);

    void start() { started_.store(true, std::memory_order_relaxed); }
    void stop() { started_.store(false, std::memory_order_relaxed); }
    bool isPlaying() const { return started_.load(std::memory_order_relaxed); }

    /// Hands the waiting messages to `consumer` (the log when empty).
    void drainMessages(const std::function<void(std::string_view)>& consumer = {}) { messages_.drain(consumer); }
    /// Where the kernel's own drains and compile messages go (the log when empty).
    void setMessageConsumer(std::function<void(std::string_view)> consumer) { consumer_ = std::move(consumer); }

    /// The program's runtime, for inspection while not rendering; null before the first init.
    quillvm_data* runtime();

private:
    struct Program;
    struct ProgramDeleter {
        void operator()(Program* program) const noexcept;
    };
    using ProgramPtr = std::unique_ptr<Program, ProgramDeleter>;

    /// A new program of `text` (none: empty) with the current custom unit generators, created and
    /// initialised here; `compiled` tells whether the parse succeeded.
    ProgramPtr compile(const char* text, bool& compiled);
    /// The init pass, then the block plan for the kernel's channels; false when init failed (the
    /// value stack's error count is up).
    bool initialise(quillvm_data* vm) const;
    /// Publishes `program` and destroys the one it replaces once the render thread is done with it.
    void install(ProgramPtr program);
    /// Returns once no process call that began before now is running.
    void waitForRender() const;
    /// Messages of the control thread's passes: the ring's first, then this one.
    static void writeDirect(void* ud, int stream, const char* text);
    float* outputChannel(std::uint32_t c) const noexcept;

    std::optional<std::string> quillCode_;
    std::vector<TWCustomUgenInfo> customUgens_;
    std::atomic<Program*> program_{nullptr};
    /// Odd while a process call runs.
    std::atomic<std::uint64_t> renderPhase_{0};
    std::array<std::atomic<std::int32_t>, kParameterCount> internalTriggers_{};
    std::array<std::atomic<float>, kParameterCount> parameters_{};
    std::atomic<bool> started_{false};
    TWQuillMessages messages_;
    std::function<void(std::string_view)> consumer_;
};
