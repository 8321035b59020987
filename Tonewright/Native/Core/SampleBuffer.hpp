#pragma once
// One loaded sample of the sampler engine, and the bookkeeping of held keys, sounding notes and
// the sustain pedal.

#include <cstddef>
#include <memory>

namespace TonewrightCore {

struct SampleAudio;

struct SampleBuffer {
    /// channelCount · sampleCount floats, one channel after another: the buffer's own, or the
    /// shared audio it plays (read-only: nothing writes through this pointer then).
    float* samples = nullptr;
    float sampleRate = 0;
    int channelCount = 0;
    /// Frames per channel.
    int sampleCount = 0;
    float startPoint = 0;
    float endPoint = 0;
    bool isLooping = false;
    float loopStartPoint = 0;
    float loopEndPoint = 0;
    /// The pitch at which the sample sounds unchanged, and its note.
    float noteFrequency = 0;
    int noteNumber = 0;
    int minimumNoteNumber = 0;
    int maximumNoteNumber = 0;
    /// A negative value in either means any velocity.
    int minimumVelocity = 0;
    int maximumVelocity = 0;

    SampleBuffer() = default;
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    /// Frees any old data and allocates channelCount · sampleCount floats (contents undefined
    /// until written); start and loop start 0, end and loop end the last frame. A size that is
    /// negative, does not fit in memory or cannot be allocated leaves the buffer empty and
    /// returns false.
    bool init(float newSampleRate, int newChannelCount, int newSampleCount);
    /// As init, then plays `audio` without a copy, holding it while the buffer lives. Null
    /// audio leaves the buffer empty and returns false.
    bool share(std::shared_ptr<const SampleAudio> audio);
    /// Indices outside the data are ignored, and so is every index of shared audio.
    void setData(std::size_t index, float value);
    std::size_t valueCount() const { return valueCount_; }
    /// The shared audio played, null for data of the buffer's own.
    const std::shared_ptr<const SampleAudio>& sharedAudio() const { return shared_; }

private:
    std::size_t valueCount_ = 0;
    std::shared_ptr<const SampleAudio> shared_;
};

struct SustainPedalLogic {
    static constexpr int kMidiNoteNumbers = 128;

    bool keyDown[kMidiNoteNumbers] = {};
    /// Started and not yet stopped.
    bool isPlaying[kMidiNoteNumbers] = {};
    bool pedalIsDown = false;

    /// True when the key is struck again while held under the pedal.
    bool keyDownAction(unsigned noteNumber);
    /// True when the pedal is up: the caller stops the note now.
    bool keyUpAction(unsigned noteNumber);
    void pedalDown() { pedalIsDown = true; }
    void pedalUp() { pedalIsDown = false; }
    /// Sounding only because of the pedal.
    bool isNoteSustaining(unsigned noteNumber) const;
    bool isAnyKeyDown() const;
    /// The lowest held key, -1 when none.
    int firstKeyDown() const;
};

} // namespace TonewrightCore
