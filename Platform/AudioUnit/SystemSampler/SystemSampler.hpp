#pragma once
// The platform's system sampler: an instrument unit ('aumu' / 'samp' / 'appl') that plays sound
// banks, audio files and sampler presets, and its engine node.
//
// FluidSynth renders everything. A sound bank (SF2) is loaded by FluidSynth itself; audio files
// and preset zones are handed to it through a sample loader of this layer's own, one sample per
// channel of a file (stereo files as two voices panned hard left and right), converted to the
// output's rate. Loading builds a
// new synthesizer with the new instrument off the render thread; the render thread takes it up
// at the start of its next cycle and hands the old one back, which the control thread frees at
// its next load or when the unit goes. The synthesizer runs without its own locks or threads
// (`synth.threadsafe-api` 0, `synth.cpu-cores` 1), so every call into it is made by one thread
// at a time: the loader before handing it over, then the render thread only (notes arrive as
// the unit's MIDI events). Master gain, pan and global tuning are atomics the render thread
// applies.
//
// Timing: FluidSynth starts voices only on its 64-frame blocks, and a block is rendered whole
// once any of its frames is asked for. So every event is heard one block (`latency()`) after its
// frame: it waits in a queue until the synthesizer reaches the block before that time, which is
// never rendered yet, whatever the cycle size. A note of the unit's own samples (files, preset
// zones) then starts exactly on its frame: the samples carry a lead of silence and the voice
// skips as much of it as puts the first sample on the frame. A sound-bank note, whose samples
// FluidSynth loads itself, starts on that block's first frame, up to 63 frames before the
// latency's frame and never before the event's own. Renders are alike at every cycle size.
//
// Threads: loading, presets and the properties' setters on the control thread; rendering on the
// render thread, which allocates, locks and logs nothing.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"

namespace platform {

/// One sample file on a key range.
struct SamplerZone {
    std::filesystem::path file;
    std::uint8_t rootKey = 60;
    std::uint8_t minKey = 0;
    std::uint8_t maxKey = 127;
    bool loop = false;
    /// Plays the whole sample whatever the note-off does.
    bool oneShot = false;
    /// The pitch follows the key (off: every key plays the sample at its own pitch).
    bool pitchTracking = true;
};

class SystemSamplerUnit : public AudioUnit {
public:
    static constexpr ComponentDescription kDescription{.componentType = ComponentType::MusicDevice,
                                                       .componentSubType = fourCC("samp"),
                                                       .componentManufacturer = fourCC("appl"),
                                                       .componentFlags = 0,
                                                       .componentFlagsMask = 0};
    /// Load failures: error codes of the OS-status domain.
    static constexpr OSStatus kFileNotFound = -43;
    static constexpr OSStatus kInvalidFile = -10871;

    SystemSamplerUnit(const ComponentDescription& description, std::uint32_t options);
    ~SystemSamplerUnit() override;

    // Loading. Each replaces the instrument and throws platform::Error (OS-status domain, with a
    // localized description) when it cannot be loaded; the previous instrument then stays.

    /// One zone per file: file i has root key 60 + i and the keys from its root up to the next
    /// file's root (the first from key 0, the last up to 127). Mono or stereo files of up to
    /// 2^26 frames. An empty list loads an instrument that plays nothing.
    void loadAudioFiles(const std::vector<std::filesystem::path>& files);
    /// An instrument file: a sound bank (".sf2", ".dls": its first preset) or an XML property
    /// list in the sampler's preset layout (any other extension); ".exs" is refused.
    void loadInstrument(const std::filesystem::path& file);
    /// One program of a sound bank: bank MSB 120 is the percussion bank (the bank's 128), any
    /// other MSB the melodic bank LSB. Program 0 … 127.
    void loadSoundBankInstrument(const std::filesystem::path& file, std::uint8_t program, std::uint8_t bankMSB,
                                 std::uint8_t bankLSB);
    /// The zones of a preset dictionary: layers of zones whose "waveform" names a
    /// "file-references" entry "Sample:<n>"; "loop enabled", "pitch tracking" (on when missing)
    /// and a layer's "trigger mode" 11 (one-shot) follow the preset. Each layer's envelopes,
    /// filter, LFOs and connections play as FluidSynth's generators and modulators; what it
    /// cannot play is logged and left out, and a number that is not finite refuses the preset.
    void loadPreset(const PropertyList::Dictionary& preset);

    /// The class info is the last preset loaded (a preset of no zones before that).
    PropertyList::Dictionary classInfo() const override;
    /// Loads the preset; -10851 for anything that is no usable preset.
    OSStatus setClassInfo(const PropertyList& info) override;

    // Properties (any thread; the render thread applies them).

    /// Decibels, −90 … 12; NaN keeps the previous value.
    float masterGain() const { return masterGain_.load(std::memory_order_relaxed); }
    void setMasterGain(float decibels);
    /// −100 (left) … 100 (right).
    float stereoPan() const { return stereoPan_.load(std::memory_order_relaxed); }
    void setStereoPan(float pan);
    /// Cents, −2400 … 2400.
    float globalTuning() const { return globalTuning_.load(std::memory_order_relaxed); }
    void setGlobalTuning(float cents);

    /// Silences every voice at the start of the next cycle.
    void reset() override;

    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    InternalRenderBlock internalRenderBlock() const override;
    /// One block of the synthesizer (64 frames), in seconds.
    double latency() const override;

    struct Engine;
    /// Frames between an event's frame and the frame its note is heard from.
    static constexpr std::int64_t kLatencyFrames = 64;

private:
    /// Builds an engine with the load at the output rate and hands it to the render thread; the
    /// load is kept to build the engine again at another rate.
    void replaceInstrument(std::function<void(Engine&)> load);
    void install(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> build(const std::function<void(Engine&)>& load) const;
    void freeRetired();
    OSStatus renderCycle(std::int64_t start, std::uint32_t frames, AudioBufferList& output,
                         const RenderEvent* events) noexcept;

    // Control side.
    mutable std::mutex mutex_;
    std::function<void(Engine&)> lastLoad_;
    PropertyList::Dictionary preset_;

    // Shared with the render thread.
    std::atomic<Engine*> pending_{nullptr};
    std::atomic<Engine*> retired_{nullptr};
    std::atomic<float> masterGain_{0.0F};
    std::atomic<float> stereoPan_{0.0F};
    std::atomic<float> globalTuning_{0.0F};
    std::atomic<bool> resetRequested_{false};

    /// A MIDI message waiting for the block it is heard in.
    struct QueuedEvent {
        std::int64_t time = 0; // in frames rendered since allocation: the event's frame + the latency
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
    };
    static constexpr std::size_t kQueueCapacity = 4096;
    void queue(const QueuedEvent& event) noexcept;
    /// Plays the event into the synthesizer; a note-on starts `delay` frames into the next block.
    void apply(const QueuedEvent& event, std::int64_t delay) noexcept;

    // Render side (the control thread only while not allocated).
    Engine* current_ = nullptr;
    float appliedTuning_ = 0.0F;
    std::vector<float> scratch_;
    std::int64_t rendered_ = 0; // frames rendered since allocation
    std::vector<QueuedEvent> queue_ = std::vector<QueuedEvent>(kQueueCapacity); // a ring
    std::size_t queueHead_ = 0;
    std::size_t queueSize_ = 0;
};

/// The system sampler as an engine node (a MIDI instrument node over a SystemSamplerUnit).
/// Its operations are virtual so that a caller's tests can stand in for it.
class SystemSampler {
public:
    static std::shared_ptr<SystemSampler> make();
    virtual ~SystemSampler() = default;
    SystemSampler(const SystemSampler&) = delete;
    SystemSampler& operator=(const SystemSampler&) = delete;

    const std::shared_ptr<AudioUnitMIDIInstrument>& node() const { return node_; }
    const std::shared_ptr<SystemSamplerUnit>& unit() const { return unit_; }

    virtual void loadAudioFiles(const std::vector<std::filesystem::path>& files) { unit_->loadAudioFiles(files); }
    virtual void loadInstrument(const std::filesystem::path& file) { unit_->loadInstrument(file); }
    virtual void loadSoundBankInstrument(const std::filesystem::path& file, std::uint8_t program, std::uint8_t bankMSB,
                                         std::uint8_t bankLSB) {
        unit_->loadSoundBankInstrument(file, program, bankMSB, bankLSB);
    }
    virtual void reset() { unit_->reset(); }

    virtual void startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) {
        node_->startNote(note, velocity, channel);
    }
    virtual void stopNote(std::uint8_t note, std::uint8_t channel) { node_->stopNote(note, channel); }
    virtual void sendPitchBend(std::uint16_t bend, std::uint8_t channel) { node_->sendPitchBend(bend, channel); }
    virtual void sendController(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
        node_->sendController(controller, value, channel);
    }

    virtual float masterGain() const { return unit_->masterGain(); }
    virtual void setMasterGain(float decibels) { unit_->setMasterGain(decibels); }
    virtual float stereoPan() const { return unit_->stereoPan(); }
    virtual void setStereoPan(float pan) { unit_->setStereoPan(pan); }
    virtual float globalTuning() const { return unit_->globalTuning(); }
    virtual void setGlobalTuning(float cents) { unit_->setGlobalTuning(cents); }

protected:
    SystemSampler();

private:
    std::shared_ptr<SystemSamplerUnit> unit_;
    std::shared_ptr<AudioUnitMIDIInstrument> node_;
};

} // namespace platform
