#pragma once
// A metronome that is itself a system sampler: the beat sound on MIDI note 0, the down-beat sound
// on note 1 (one-shot), and a pre-render timeline tap on its own unit whose loop is one bar. On
// the render thread the tap's block starts the right note at the frame where each beat falls.
// Tempo, beat count and the position in the bar change at a given audio time without losing the
// position in beats. Without sound files two beeps are made in the private temporary folder,
// loaded and deleted. When the sampler's output rate changes (while it is not allocated), the
// beats are placed in frames of the new rate, keeping tempo and position in beats, and the beeps
// are made and loaded again at that rate.
//
// Threads: settings from any thread (one at a time, under a lock the render side never takes);
// the render block reads tempo, beats, volumes and the sound flag as one snapshot, handed over
// through three slots and an atomic index, so it never sees a half-made change.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Tonewright/Common/Taps/TWTimelineTap.hpp"

class TWSamplerMetronome : public platform::SystemSampler {
public:
    static constexpr int kMaximumBeats = 32;
    static constexpr std::uint8_t kBeatNote = 0;
    static constexpr std::uint8_t kDownBeatNote = 1;

    /// Empty paths stand for no sound; a path given whose file is missing is logged ("File
    /// doesn't exist at …"). The beeps are loaded when neither file exists. Stopped at time 0,
    /// 4 beats at 120 BPM, both volumes 1.
    static std::shared_ptr<TWSamplerMetronome> make(const std::filesystem::path& sound = {},
                                                    const std::filesystem::path& downBeatSound = {});
    ~TWSamplerMetronome() override;

    /// The rate of the sampler's output, in whose frames the beats are placed.
    double sampleRate() const;
    /// Null when the tap could not be made (logged); the metronome then never clicks.
    TWTimelineTap* timelineTap() const { return tap_.get(); }

    /// Beats per minute.
    double tempo() const;
    void setTempo(double bpm) { setTempo(bpm, nullptr); }
    void setTempo(double bpm, const platform::AudioTimeStamp* audioTime);
    int beatCount() const;
    /// 1 … 32; others are refused with a log line ("Beats must be <= 32").
    void setBeatCount(int beats) { setBeatCount(beats, nullptr); }
    void setBeatCount(int beats, const platform::AudioTimeStamp* audioTime);
    /// At `audioTime` (null: now) while playing, at once while stopped; the position in beats
    /// is kept. Refused, with a log line and nothing changed, for a count outside 1 … 32, a
    /// tempo that is not finite and positive or whose bar is under one frame per beat or past
    /// 2^32 − 1 frames, and an audio time the timeline refuses.
    bool setTempoAndBeats(double bpm, int beats, const platform::AudioTimeStamp* audioTime);

    /// Runs from the time it was stopped at, at the end of the sampler's last render (waiting up
    /// to a second for one). False when no render came.
    bool play();
    void playAt(const platform::AudioTimeStamp& audioTime);
    void stop();
    bool isPlaying() const;

    /// The position in beats within the bar at `audioTime` (null: now), which receives its
    /// missing sample time.
    double beatTime() { return beatTimeAtTime(nullptr); }
    double beatTimeAtTime(platform::AudioTimeStamp* audioTime);
    /// Frames = beats ÷ beats per frame, toward zero; at `audioTime` (which starts a stopped
    /// metronome) or now. Negative, non-finite and out-of-range positions are refused (logged).
    void setBeatTime(double beats) { setBeatTime(beats, nullptr); }
    void setBeatTime(double beats, const platform::AudioTimeStamp* audioTime);

    std::filesystem::path sound() const;
    /// Keeps the path, logs a missing file and loads the preset from both paths again.
    void setSound(const std::filesystem::path& sound);
    std::filesystem::path downBeatSound() const;
    void setDownBeatSound(const std::filesystem::path& sound);

    /// Byte ÷ 255.
    double beatVolume() const;
    /// Stored as a byte, (int)(volume × 255), the volume clamped to 0 … 1; NaN is refused (logged).
    void setBeatVolume(double volume);
    double downBeatVolume() const;
    void setDownBeatVolume(double volume);

    /// Note 0 plays the sound when it exists, else the down-beat sound; note 1 the down-beat sound
    /// when it exists, else note 0's. True when either exists (only then is a preset loaded).
    bool setPresetWithSound(const std::filesystem::path& sound, const std::filesystem::path& downBeatSound);
    /// Writes "highBeep.caf" (down beat) and "lowBeep.caf" into a fresh folder of the private
    /// temporary folder, loads them and deletes them. They are made again when the output rate
    /// changes, until other sounds are loaded.
    void loadDefaultSounds();

    /// The tap's block: for each beat whose frame falls in the stretch, a note-on into the
    /// sampler's buffer at that frame. Allocates, locks and logs nothing.
    TWTimelineBlock timelineBlock();

    /// The note-on velocity of a volume byte: round(byte × 127 ÷ 255).
    static std::uint8_t velocity(std::uint8_t volume);

protected:
    TWSamplerMetronome();
    /// The rest of the initialiser, once the object is owned by a shared pointer.
    void setUp(const std::filesystem::path& sound, const std::filesystem::path& downBeatSound);
    /// Render thread: a note-on `offset` frames into the sampler's current buffer.
    virtual void sendNoteOn(std::uint8_t note, std::uint8_t velocity, std::uint32_t offset) noexcept;

private:
    /// What the render block reads, published whole.
    struct RenderState {
        std::array<double, kMaximumBeats> triggers{};
        std::int32_t beatCount = 0;
        std::uint8_t beatVelocity = 0;
        std::uint8_t downBeatVelocity = 0;
        bool hasSound = false;
    };

    /// Under the lock.
    bool changeTempoAndBeats(double bpm, int beats, const platform::AudioTimeStamp* audioTime);
    /// Under the lock: the triggers of `beats` beats, handed to the render side.
    void placeBeats(double beatsPerSample, int beats);
    /// The output's rate changed: a new tap at that rate, the beats placed in its frames, the
    /// beeps loaded again.
    static void outputRateChanged(void* metronome, platform::AudioUnit* unit, platform::AudioUnitPropertyID property,
                                  platform::AudioUnitScope scope, platform::AudioUnitElement element);
    void followOutputRate();
    void render(const platform::AudioTimeStamp& stretch, std::uint32_t bufferOffset, std::uint32_t frames) noexcept;
    /// Under the lock: copies the settings into the writer's slot and hands it to the render side.
    void publish();
    void setVolumeByte(std::uint8_t& byte, double volume);
    /// Keeps the path in the field, logs a missing file and loads the preset again.
    void replaceSound(std::filesystem::path& field, const std::filesystem::path& sound);
    void logMissing(const std::filesystem::path& sound) const;

    mutable std::mutex mutex_;
    double sampleRate_ = 0;
    double beatsPerSample_ = 0;
    std::filesystem::path sound_;
    std::filesystem::path downBeatSound_;
    std::uint8_t beatVolume_ = 255;
    std::uint8_t downBeatVolume_ = 255;
    bool beeps_ = false;  // the built-in beeps are loaded
    bool listening_ = false;
    RenderState state_;

    // Three slots: the writer's (under the lock), the one waiting, the reader's.
    static constexpr std::uint8_t kSlotMask = 3;
    static constexpr std::uint8_t kFresh = 4;
    std::array<RenderState, 3> slots_{};
    std::uint8_t writeSlot_ = 0;
    std::atomic<std::uint8_t> waitingSlot_{1};
    std::uint8_t readSlot_ = 2;

    // Last: removed first, before what its block reads.
    std::unique_ptr<TWTimelineTap> tap_;
};
