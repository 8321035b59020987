#pragma once
// A music-device unit that renders silence and hands every three-byte MIDI event scheduled on it
// to a callback of (status, data1, data2), on the render thread at the event's place in the
// buffer. startNote and stopNote call the callback at once on the caller's thread.
//
// Threads: the callback may be replaced from any thread while the unit renders; a replaced
// callback is destroyed on the replacing thread once no render or note call uses it. The render
// thread allocates, locks and waits for nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/TWRenderPublished.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"

using TWMIDICallback = std::function<void(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)>;

class TWCallbackInstrumentDSPKernel : public DSPKernel {
public:
    TWCallbackInstrumentDSPKernel() = default;
    ~TWCallbackInstrumentDSPKernel() override = default;
    TWCallbackInstrumentDSPKernel(const TWCallbackInstrumentDSPKernel&) = delete;
    TWCallbackInstrumentDSPKernel& operator=(const TWCallbackInstrumentDSPKernel&) = delete;

    void process(std::uint32_t /*frameCount*/, std::uint32_t /*bufferOffset*/) override {}
    void startRamp(std::uint64_t /*address*/, float /*value*/, std::uint32_t /*duration*/) override {}
    /// Three-byte events reach the callback; others are ignored.
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override;
    void init(int channelCount, double sampleRate);

    /// An empty callback clears it.
    void setCallback(TWMIDICallback callback);
    /// Calls the callback now, on this thread.
    void call(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // Render thread, around one render call.
    void beginRender() noexcept;
    void endRender() noexcept;

    std::atomic<bool> started{false};
    std::atomic<bool> setUp{false};

private:
    std::atomic<int> channelCount_{0};
    std::atomic<double> sampleRate_{0};
    std::mutex mutex_; // publishing the callback, and calls off the render thread
    TWRenderPublished<TWMIDICallback> callback_;
    TWMIDICallback* current_ = nullptr; // render thread
};

class TWCallbackInstrumentAudioUnit : public TWAudioUnit {
public:
    using TWAudioUnit::TWAudioUnit;

    void setCallback(TWMIDICallback callback) { kernel_.setCallback(std::move(callback)); }
    /// (0x90, note, velocity) at once.
    void startNote(std::uint8_t note, std::uint8_t velocity) { kernel_.call(0x90, note, velocity); }
    /// (0x80, note, 0) at once.
    void stopNote(std::uint8_t note) { kernel_.call(0x80, note, 0); }
    /// Nothing to tear down.
    void destroy() {}

    void start() override { kernel_.started.store(true, std::memory_order_relaxed); }
    void stop() override { kernel_.started.store(false, std::memory_order_relaxed); }
    bool isPlaying() const override { return kernel_.started.load(std::memory_order_relaxed); }
    bool isSetUp() const override { return kernel_.setUp.load(std::memory_order_relaxed); }
    void setShouldBypassEffect(bool bypass) override;

    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;

protected:
    void createParameters() override;

private:
    mutable TWCallbackInstrumentDSPKernel kernel_;
    mutable TWBufferedBus outputBuffer_;
};
