#pragma once
// The operation effect's kernel: a program of the operation language run once per frame. Before
// each frame registers 0-13 take the 14 parameters and registers 14 and 15 the first two input
// channels; the values the program leaves become the output channels (channel 0 the top of the
// stack); registers 0-13 are then kept as the parameters, so "pset" changes them.
//
// Threads: init and deallocate belong to the thread that manages the unit and do not overlap
// rendering; setQuill and addCustomUgen take effect at the next init. process runs on the render
// thread; the parameters and the started flag are atomics. Messages go through a ring drained at
// init, at deallocation and by drainMessages().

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

#include "Tonewright/Native/Base/TWSingleInputAudioUnit.hpp"
#include "Tonewright/Native/Quill/quill.h"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWQuillMessages.hpp"

class TWOperationEffectDSPKernel final : public TWSingleInputKernel {
public:
    static constexpr std::size_t kParameterCount = 14;

    TWOperationEffectDSPKernel() = default;
    ~TWOperationEffectDSPKernel() override;

    /// The base's init, then a fresh runtime with the custom unit generators registered and the
    /// program text compiled and initialised. A program that does not compile is never
    /// initialised, and one whose init fails never runs: after the messages, silence.
    void init(int channelCount, double rate) override;
    /// Cleans the runtime.
    void deallocate() override;
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;

    void setQuill(std::string_view text) { quillCode_ = std::string(text); }
    void addCustomUgen(const std::shared_ptr<TWCustomUgen>& ugen);
    std::array<float, kParameterCount> parameters() const;
    /// The first 14 values; parameters without one become 0.
    void setParameters(std::span<const double> values);

    void start() { started_.store(true, std::memory_order_relaxed); }
    void stop() { started_.store(false, std::memory_order_relaxed); }
    bool isPlaying() const { return started_.load(std::memory_order_relaxed); }

    /// Hands the runtime's waiting messages to `consumer` (the log when empty).
    void drainMessages(const std::function<void(std::string_view)>& consumer = {}) { messages_.drain(consumer); }
    /// Where drains at init and deallocation send messages (the log when empty).
    void setMessageConsumer(std::function<void(std::string_view)> consumer) { consumer_ = std::move(consumer); }

    /// The runtime, for inspection while not rendering; null before the first init.
    quillvm_data* runtime() { return pdReady_ ? &pd_ : nullptr; }

private:
    void clean();

    quillvm_data pd_{};
    bool pdReady_ = false;
    std::atomic<bool> silent_{false};
    std::optional<std::string> quillCode_;
    std::vector<TWCustomUgenInfo> customUgens_;
    std::array<std::atomic<float>, kParameterCount> parameters_{};
    std::atomic<bool> started_{true};
    TWQuillMessages messages_;
    std::function<void(std::string_view)> consumer_;
};
