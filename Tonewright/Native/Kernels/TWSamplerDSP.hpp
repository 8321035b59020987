#pragma once
// The sampler's kernel: the sampler engine as a kernel of the framework's audio units, with
// eleven ramped parameters, a parameter table of 41 addresses, MIDI notes, rendering in chunks
// of 16 frames on the sample time's grid, and the plain functions through which units and nodes load samples, build key
// maps and play notes.
//
// Threads. The engine itself is not shared: one thread at a time works on it, and the kernel
// hands it over through an atomic gate. The render thread takes the gate for each render call
// without waiting (when another thread holds it, the call adds nothing: the sampler is silent
// for that call). Loading, unloading, key maps and the sample-rate set-up take the gate from
// the calling thread, waiting at most for the render call in progress (bounded; on time-out the
// operation is logged and not done). Notes, the pedal, voice control, note frequencies and the
// envelope settings are queued and applied, in order, by whoever next holds the gate: normally
// the next render call, or an edit that comes first. A full queue never loses what ends a sound:
// a note stop, pedal up, releasing, fading or stopping every voice (and restarting them) that
// finds it full and the engine busy is kept in a slot of its own (a repeat replaces it) and
// applied in call order with the queued operations. Unloading stops every voice before the
// sample memory goes, so no voice can read a freed sample. Ramps, switches and counts are
// atomics read by the render thread at its next chunk.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/EventQueue.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWParameterRamp.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Core/TWCoreSampler.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"

enum TWSamplerParameter : std::uint64_t {
    TWSamplerParameterMasterVolume = 0,
    TWSamplerParameterPitchBend = 1,
    TWSamplerParameterVibratoDepth = 2,
    TWSamplerParameterVibratoFrequency = 3,
    TWSamplerParameterVoiceVibratoDepth = 4,
    TWSamplerParameterVoiceVibratoFrequency = 5,
    TWSamplerParameterFilterCutoff = 6,
    TWSamplerParameterFilterStrength = 7,
    /// dB; stored as the linear damping 10^(−dB/20).
    TWSamplerParameterFilterResonance = 8,
    TWSamplerParameterGlideRate = 9,
    TWSamplerParameterAttackDuration = 10,
    TWSamplerParameterHoldDuration = 11,
    TWSamplerParameterDecayDuration = 12,
    TWSamplerParameterSustainLevel = 13,
    TWSamplerParameterReleaseHoldDuration = 14,
    TWSamplerParameterReleaseDuration = 15,
    TWSamplerParameterFilterAttackDuration = 16,
    TWSamplerParameterFilterDecayDuration = 17,
    TWSamplerParameterFilterSustainLevel = 18,
    TWSamplerParameterFilterReleaseDuration = 19,
    TWSamplerParameterFilterEnable = 20,
    TWSamplerParameterRestartVoiceLFO = 21,
    TWSamplerParameterPitchAttackDuration = 22,
    TWSamplerParameterPitchDecayDuration = 23,
    TWSamplerParameterPitchSustainLevel = 24,
    TWSamplerParameterPitchReleaseDuration = 25,
    TWSamplerParameterPitchADSRSemitones = 26,
    TWSamplerParameterLoopThruRelease = 27,
    TWSamplerParameterMonophonic = 28,
    TWSamplerParameterLegato = 29,
    TWSamplerParameterIsOSC = 30,
    TWSamplerParameterOscWidth = 31,
    TWSamplerParameterIsVintageFilterADSR = 32,
    TWSamplerParameterIsJunoFilter = 33,
    TWSamplerParameterIsGlideOn = 34,
    TWSamplerParameterUserCutoff = 35,
    TWSamplerParameterKeyATuning = 36,
    TWSamplerParameterNumberOfVoices = 37,
    TWSamplerParameterKeyTrackingFraction = 38,
    TWSamplerParameterFilterEnvelopeVelocityScaling = 39,
    /// Seconds; read back in whole seconds.
    TWSamplerParameterRampDuration = 40,
};

class TWSamplerDSP final : public TWDSPBase, public TWCoreSampler {
public:
    static constexpr std::size_t kCommandCapacity = 1024;

    TWSamplerDSP();
    ~TWSamplerDSP() override;

    /// Stores the format and sets the engine up for the rate.
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    /// NaN and infinities leave the parameter as it was. Envelope durations are limited to
    /// 0…kMaxEnvelopeSeconds and sustain levels to 0…1, a glide rate below 0 is 0, the number of
    /// voices is 1…64, and ramped values stay within ±1e30.
    void setParameter(std::uint64_t address, float value, bool immediate) override;
    float getParameter(std::uint64_t address) override;
    /// Adds the engine's voices into the first two buffers, in chunks of at most 16 frames on the
    /// sample time's grid of 16, so a render is the same whatever the buffers. A single buffer
    /// takes the left side; nothing else of the list is read or written.
    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override;
    /// Three-byte note on (velocity 0 releases), note off, all notes off (controller 123: every
    /// voice released) and all sound off (controller 120: every voice faded out).
    void handleMIDIEvent(const platform::RenderMIDIEvent& midiEvent) override;

    // The engine's operations for other threads (not the render thread); they hide the engine's
    // own, which only the gate's holder may call.
    void loadSampleData(TWSampleDataDescriptor& sampleDataDescriptor);
    /// Adds audio decoded already, shared and not copied (TWCoreSampler::makeSharedSampleBuffer).
    void loadSharedAudio(TWSampleDescriptor& sampleDescriptor, std::shared_ptr<const TonewrightCore::SampleAudio> audio);
    void unloadAllSamples();
    void endAllVoices();
    void buildSimpleKeyMap();
    void buildKeyMap();
    /// A non-finite frequency leaves the note's entry as it was.
    void setNoteFrequency(int noteNumber, float noteFrequency);
    /// Velocities above 127 play as 127; a non-finite adjustment plays nothing.
    void playNote(unsigned noteNumber, unsigned velocity, double noteFrequencyAdjustment = 0);
    void stopNote(unsigned noteNumber, bool immediate);
    void sustainPedal(bool down);
    void stopAllVoices();
    void restartVoices();
    void releaseAllVoices();
    void fadeOutAllVoices();
    void restartGlobalVibratoLFO();

    /// Runs `body` while holding the engine, after the queued operations; false (and `body`
    /// not run) when the render thread kept it past the time-out, or, with `wait` false, when
    /// the engine is not free at once (the only form for a render thread).
    template <typename Body>
    bool withEngine(Body&& body, bool wait = true) {
        if (!(wait ? enterEdit() : tryEnter())) return false;
        // The gate is given back however the body ends: an allocation failing inside it must not
        // leave the render thread locked out for good.
        struct Leave {
            TWSamplerDSP& kernel;
            ~Leave() { kernel.leave(); }
        } const leaving{*this};
        drainCommands();
        body();
        return true;
    }

    /// Queued operations refused because the queue was full and the engine could not be taken.
    std::uint64_t droppedCommandCount() const { return droppedCommands_.load(std::memory_order_relaxed); }
    /// Stops, pedal ups and voice-wide operations that found the queue full and the engine busy,
    /// kept aside (applied, not dropped).
    std::uint64_t keptCommandCount() const { return keptCommands_.load(std::memory_order_relaxed); }
    /// Render calls that added nothing because another thread held the engine.
    std::uint64_t skippedRenderCount() const { return skippedRenders_.load(std::memory_order_relaxed); }

    TWLinearParameterRamp masterVolumeRamp;
    TWLinearParameterRamp pitchBendRamp;
    TWLinearParameterRamp vibratoDepthRamp;
    TWLinearParameterRamp vibratoFrequencyRamp;
    TWLinearParameterRamp voiceVibratoDepthRamp;
    TWLinearParameterRamp voiceVibratoFrequencyRamp;
    TWLinearParameterRamp filterCutoffRamp;
    TWLinearParameterRamp filterStrengthRamp;
    TWLinearParameterRamp filterResonanceRamp;
    TWLinearParameterRamp pitchADSRSemitonesRamp;
    TWLinearParameterRamp glideRateRamp;

private:
    struct Command {
        enum class Kind : std::uint8_t {
            PlayNote,
            StopNote,
            SustainPedal,
            StopAllVoices,
            RestartVoices,
            ReleaseAllVoices,
            FadeOutAllVoices,
            RestartGlobalVibrato,
            SetNoteFrequency,
            SetEnvelope,
        };
        Kind kind = Kind::PlayNote;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        double value = 0;
        /// Call order, given by submit.
        std::uint64_t ticket = 0;
    };

    /// A slot for each note's stop, then pedal up and the four voice-wide operations.
    static constexpr std::size_t kKeptSlotCount = 128 + 5;

    /// Waits (bounded) until no render call runs and takes the engine; logs a time-out.
    bool enterEdit();
    /// Takes the engine when free, without waiting.
    bool tryEnter();
    void leave();
    /// Queues an operation. A full queue is emptied by taking the engine: waiting for it on
    /// other threads, only when it is free at once on a render thread or for an operation that
    /// can be kept (else the operation is kept, or dropped and counted).
    void submit(Command command);
    /// As submit, for the render thread's MIDI: applied at once when the engine is free.
    void submitFromRender(Command command);
    /// The operation's slot among the kept ones; -1 for one that is never kept.
    static int keptSlot(const Command& command) noexcept;
    /// Keeps an operation of slot `slot` that found the queue full.
    void keep(const Command& command, int slot) noexcept;
    /// Applies, in call order, the kept operations called before `ticket`.
    void applyKept(std::uint64_t ticket) noexcept;
    /// Applies the queued and kept operations in call order.
    void drainCommands();
    void apply(const Command& command);
    void applyEnvelope(std::uint64_t address, float value);
    TWLinearParameterRamp* ramp(std::uint64_t address);
    /// Every ramp to sample time `t`, its value into the engine.
    void advanceRamps(std::int64_t t);

    enum Gate : int { kIdle = 0, kRendering = 1, kEditing = 2 };
    std::atomic<int> gate_{kIdle};
    platform::EventQueue<Command> commands_{kCommandCapacity};
    std::atomic<std::uint64_t> tickets_{0};
    /// Per slot: 0, or (ticket + 1) << 1 of the latest kept operation, with bit 0 set for an
    /// immediate stop.
    std::array<std::atomic<std::uint64_t>, kKeptSlotCount> kept_{};
    /// Slots holding an operation (a hint for the consumer; it may lag for a moment).
    std::atomic<std::uint32_t> keptWaiting_{0};
    std::atomic<std::uint64_t> keptCommands_{0};
    std::atomic<std::uint64_t> droppedCommands_{0};
    std::atomic<std::uint64_t> skippedRenders_{0};
    /// The envelope settings as last set (addresses 10–19 and 22–25), for getParameter.
    std::atomic<float> envelopeValues_[26];
    float scratch_[2][kChunkSize] = {};
};

// MARK: - Function interface

TWDSPBase* createTWSamplerDSP(int channelCount, double sampleRate);
void doTWSamplerLoadData(TWDSPBase* dsp, TWSampleDataDescriptor* sampleDataDescriptor);
/// Decodes the compressed file (WavPack) and loads it; see tw::decodeWavPack for failures.
void doTWSamplerLoadCompressedFile(TWDSPBase* dsp, TWSampleFileDescriptor* sampleFileDescriptor);
/// Loads audio decoded already without copying it; null audio loads nothing.
void doTWSamplerLoadSharedAudio(TWDSPBase* dsp, const TWSampleDescriptor& sampleDescriptor,
                                std::shared_ptr<const TonewrightCore::SampleAudio> audio);
void doTWSamplerUnloadAllSamples(TWDSPBase* dsp);
void doTWSamplerEndAllVoices(TWDSPBase* dsp);
void doTWSamplerSetNoteFrequency(TWDSPBase* dsp, int noteNumber, float noteFrequency);
void doTWSamplerBuildSimpleKeyMap(TWDSPBase* dsp);
void doTWSamplerBuildKeyMap(TWDSPBase* dsp);
void doTWSamplerSetLoopThruRelease(TWDSPBase* dsp, bool value);
void doTWSamplerPlayNote(TWDSPBase* dsp, std::uint8_t noteNumber, std::uint8_t velocity,
                         double noteFrequencyAdjustment);
void doTWSamplerStopNote(TWDSPBase* dsp, std::uint8_t noteNumber, bool immediate);
void doTWSamplerStopAllVoices(TWDSPBase* dsp);
void doTWSamplerReleaseAllVoices(TWDSPBase* dsp);
void doTWSamplerFadeOutAllVoices(TWDSPBase* dsp);
void doTWSamplerRestartGlobalVibratoLFO(TWDSPBase* dsp);
void doTWSamplerRestartVoices(TWDSPBase* dsp);
void doTWSamplerSustainPedal(TWDSPBase* dsp, bool down);
