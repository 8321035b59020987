#pragma once
// A unit that plays a loop of MIDI events and notes into another unit. It renders silence; each
// render advances a sample-accurate playhead and sends what falls one buffer ahead of it to the
// target through the target's instrument MIDI entry, at the offset where it must sound.
//
// Positions, lengths and durations are beats; tempo is beats per minute. A beat b sits at sample
// (int)(b ÷ tempo × 60 × rate). A note sent ends as many frames after its note on as its note off
// lies after it, in the window it starts in or across the loop end. A value whose sample position
// is not finite or does not fit 32 signed bits (tempo 0, NaN, 1e30, a beat of 1e9) is refused
// with a log line and the old value kept. At most kMaximumEvents events and kMaximumNotes notes
// are held.
//
// Threads: every operation may run on any thread while the unit renders. The event and note
// lists reach the render thread as published snapshots: appends go in place below a count the
// render thread reads, other edits publish a new list, and a replaced list is freed on the editing
// thread once the render thread no longer reads it. The room for playing notes is reserved by the
// editing thread. The render thread waits for nothing and allocates nothing; the target must
// outlive its use (the track node holds it).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Tonewright/Native/Base/BufferedBus.hpp"
#include "Tonewright/Native/Base/DSPKernel.hpp"
#include "Tonewright/Native/Base/ParameterRamper.hpp"
#include "Tonewright/Native/Base/TWAudioUnit.hpp"
#include "Tonewright/Native/Base/TWRenderPublished.hpp"

struct TWSequencerEventRecord {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    double beat = 0;
};

/// A note on (0x90) and its note off (0x80) at beat + duration, both with the note's velocity.
struct TWSequencerNoteRecord {
    TWSequencerEventRecord noteOn;
    TWSequencerEventRecord noteOff;
};

class TWSequencerEngineDSPKernel : public DSPKernel {
public:
    static constexpr std::size_t kMaximumEvents = std::size_t{1} << 20;
    static constexpr std::size_t kMaximumNotes = std::size_t{1} << 20;
    static constexpr std::size_t kMinimumPlayingRoom = 256;

    TWSequencerEngineDSPKernel();
    ~TWSequencerEngineDSPKernel() override;
    TWSequencerEngineDSPKernel(const TWSequencerEngineDSPKernel&) = delete;
    TWSequencerEngineDSPKernel& operator=(const TWSequencerEngineDSPKernel&) = delete;

    /// Keeps the sample rate every conversion uses.
    void init(int channelCount, double sampleRate);

    // Render thread.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Address 0: the start point, clamped to 0 … 10, ramped over the duration.
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override;
    /// Takes up the lists and pending requests for one render call; endRender lets them go.
    void beginRender() noexcept;
    void endRender() noexcept;

    // Any thread.
    double tempo() const { return tempo_.load(std::memory_order_relaxed); }
    /// Keeps the musical position. False (logged, nothing changed) when refused.
    bool setTempo(double tempo);
    double length() const { return length_.load(std::memory_order_relaxed); }
    /// Negative lengths are refused as well.
    bool setLength(double length);
    double maximumPlayCount() const { return maximumPlayCount_.load(std::memory_order_relaxed); }
    bool setMaximumPlayCount(double count);
    /// The playhead's place within the loop, in beats.
    double currentPosition() const;
    bool seqEnabled() const { return seqEnabled_.load(std::memory_order_relaxed); }
    void setSeqEnabled(bool enabled) { seqEnabled_.store(enabled, std::memory_order_relaxed); }
    bool loopEnabled() const { return loopEnabled_.load(std::memory_order_relaxed); }
    void setLoopEnabled(bool enabled) { loopEnabled_.store(enabled, std::memory_order_relaxed); }
    void setTarget(platform::AudioUnit* target) { target_.store(target, std::memory_order_release); }
    platform::AudioUnit* target() const { return target_.load(std::memory_order_acquire); }

    bool addMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, double beat);
    bool addMIDINote(std::uint8_t note, std::uint8_t velocity, double beat, double duration);
    void removeEvent(double beat);
    void removeNote(double beat);
    void clear();
    std::vector<TWSequencerEventRecord> events() const;
    std::vector<TWSequencerNoteRecord> notes() const;

    /// The playing notes' note offs go out at offset 0 at the start of the next render.
    void stopPlayingNotes();
    void rewind() { playhead_.store(0, std::memory_order_relaxed); }
    bool seekTo(double beat);
    std::int64_t playhead() const { return playhead_.load(std::memory_order_relaxed); }

    void start();
    void stop();
    bool isPlaying() const { return started_.load(std::memory_order_relaxed); }
    bool isSetUp() const { return setUp_.load(std::memory_order_relaxed); }
    void setSetUp(bool setUp) { setUp_.store(setUp, std::memory_order_relaxed); }
    void setShouldBypassEffect(bool bypass);

    float startPoint() const { return startPointRamper_.getUIValue(); }
    /// Clamped to 0 … 10.
    void setStartPoint(float value);
    void resetRamper() { startPointRamper_.reset(); }

private:
    struct Lists;
    /// A note whose note on was sent, with the frame of the engine's clock its note off is due at.
    struct PlayingNote {
        TWSequencerNoteRecord note;
        std::int64_t due = 0;
    };

    /// The sample position of a beat, or none when it is not finite or does not fit 32 bits.
    std::optional<std::int32_t> samplesFor(double beat, double tempo) const;
    /// The same, saturated (the render thread's safety net).
    std::int32_t renderSamples(double beat, double tempo, double rate) const noexcept;
    bool fitsEverywhere(double tempo, double length) const;
    void publish(std::unique_ptr<Lists> lists);
    std::unique_ptr<Lists> makeLists(std::size_t eventCapacity, std::size_t noteCapacity) const;

    void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int64_t offset) noexcept;
    /// `windowStart`: the frame of the engine's clock the offsets count from.
    void startNote(const TWSequencerNoteRecord& note, std::int64_t offset, std::int64_t windowStart) noexcept;
    void endPlayingNote(std::size_t index, std::int64_t offset) noexcept;

    std::atomic<float> sampleRate_;
    std::atomic<std::int64_t> playhead_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> setUp_{false};
    std::atomic<platform::AudioUnit*> target_{nullptr};
    std::atomic<double> maximumPlayCount_{0};
    std::atomic<double> length_{4.0};
    std::atomic<double> tempo_{120.0};
    std::atomic<bool> seqEnabled_{true};
    std::atomic<bool> loopEnabled_{true};
    std::atomic<std::uint64_t> stopRequests_{0};
    ParameterRamper startPointRamper_{1.0f};

    // The lists published last; the render thread marks the one it reads.
    TWRenderPublished<Lists> lists_;

    // Editing side, under editMutex_.
    mutable std::mutex editMutex_;
    std::size_t reservedRoom_ = 0;
    bool refusalLogged_ = false;

    // Render thread only.
    bool wasPlaying_ = false;
    Lists* current_ = nullptr;
    std::uint64_t stopsHandled_ = 0;
    std::vector<PlayingNote> playingNotes_;
    std::int64_t clock_ = 0; // frames played, whatever seeks and loops do to the playhead
};

/// 'aumu' / 'sqcr'. Parameter "startPoint" (address 0, 0 … 1; values set are clamped to 0 … 10)
/// is stored only, as is the unit-level startPoint; the loop callback is kept for the owner.
class TWSequencerEngine : public TWAudioUnit {
public:
    using LoopCallback = std::function<void(double)>;

    using TWAudioUnit::TWAudioUnit;

    TWSequencerEngineDSPKernel& kernel() { return kernel_; }
    const TWSequencerEngineDSPKernel& kernel() const { return kernel_; }

    double tempo() const { return kernel_.tempo(); }
    void setTempo(double tempo) { kernel_.setTempo(tempo); }
    double length() const { return kernel_.length(); }
    void setLength(double length) { kernel_.setLength(length); }
    double maximumPlayCount() const { return kernel_.maximumPlayCount(); }
    void setMaximumPlayCount(double count) { kernel_.setMaximumPlayCount(count); }
    double currentPosition() const { return kernel_.currentPosition(); }
    bool seqEnabled() const { return kernel_.seqEnabled(); }
    void setSeqEnabled(bool enabled) { kernel_.setSeqEnabled(enabled); }
    bool loopEnabled() const { return kernel_.loopEnabled(); }
    void setLoopEnabled(bool enabled) { kernel_.setLoopEnabled(enabled); }
    void setTarget(platform::AudioUnit* target) { kernel_.setTarget(target); }
    void addMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, double beat) {
        kernel_.addMIDIEvent(status, data1, data2, beat);
    }
    void addMIDINote(std::uint8_t note, std::uint8_t velocity, double beat, double duration) {
        kernel_.addMIDINote(note, velocity, beat, duration);
    }
    void removeEvent(double beat) { kernel_.removeEvent(beat); }
    void removeNote(double beat) { kernel_.removeNote(beat); }
    void setLoopCallback(LoopCallback callback);
    LoopCallback loopCallback() const;
    void clear() { kernel_.clear(); }
    void stopPlayingNotes() { kernel_.stopPlayingNotes(); }
    void rewind() { kernel_.rewind(); }
    void seekTo(double beat) { kernel_.seekTo(beat); }

    void start() override { kernel_.start(); }
    void stop() override { kernel_.stop(); }
    bool isPlaying() const override { return kernel_.isPlaying(); }
    bool isSetUp() const override { return kernel_.isSetUp(); }
    void setShouldBypassEffect(bool bypass) override;

    float startPoint() const { return startPoint_.load(std::memory_order_relaxed); }
    void setStartPoint(float value) { startPoint_.store(value, std::memory_order_relaxed); }

    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    platform::InternalRenderBlock internalRenderBlock() const override;
    /// The tree keeps its own observer: the start point is stored, not ramped by events.
    void setUpParameterRamp() override {}

protected:
    void createParameters() override;

private:
    TWSequencerEngineDSPKernel kernel_;
    mutable TWBufferedBus outputBuffer_;
    std::atomic<float> startPoint_{0};
    mutable std::mutex callbackMutex_;
    LoopCallback loopCallback_;
};
