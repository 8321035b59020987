/*
 * Keeps a sample's floats either in a block allocated here or as a view into shared audio, and
 * tracks keys against the pedal. While `shared_` is set, `samples` points into its vector and must
 * be neither freed nor written. Both init and share first drop what was held, so a failure leaves
 * the buffer empty.
 */
#include "Tonewright/Native/Core/SampleBuffer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "Tonewright/Native/Core/SampleAudio.hpp"

namespace TonewrightCore {

SampleBuffer::~SampleBuffer() {
    if (!shared_) std::free(samples);
}

bool SampleBuffer::init(float newSampleRate, int newChannelCount, int newSampleCount) {
    // Must come before the reset: `shared_` tells whether `samples` is ours to free.
    if (!shared_) std::free(samples);
    shared_.reset();
    samples = nullptr;
    valueCount_ = 0;
    sampleRate = newSampleRate;
    channelCount = 0;
    sampleCount = 0;
    startPoint = loopStartPoint = 0;
    endPoint = loopEndPoint = -1;
    if (newChannelCount < 0 || newSampleCount < 0) return false;
    // Widened before multiplying: 65536 · 65536 would overflow int.
    const std::uint64_t count = static_cast<std::uint64_t>(newChannelCount) * static_cast<std::uint64_t>(newSampleCount);
    if (count > static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(float)) return false;
    if (count > 0) {
        samples = static_cast<float*>(std::malloc(static_cast<std::size_t>(count) * sizeof(float)));
        if (!samples) return false;
    }
    valueCount_ = static_cast<std::size_t>(count);
    channelCount = newChannelCount;
    sampleCount = newSampleCount;
    endPoint = loopEndPoint = static_cast<float>(newSampleCount - 1);
    return true;
}

bool SampleBuffer::share(std::shared_ptr<const SampleAudio> audio) {
    // With zero sizes init allocates nothing and only clears.
    if (!init(audio ? audio->sampleRate : 0, 0, 0) || !audio) return false;
    // Signs are checked before the casts, which would turn -1 into a huge size; 2 channels of 100
    // frames need exactly 200 values.
    if (audio->channelCount < 0 || audio->sampleCount < 0 ||
        audio->values.size() != std::size_t(audio->channelCount) * std::size_t(audio->sampleCount))
        return false;
    shared_ = std::move(audio);
    // Never written through: setData refuses shared audio.
    samples = shared_->values.empty() ? nullptr : const_cast<float*>(shared_->values.data());
    valueCount_ = shared_->values.size();
    channelCount = shared_->channelCount;
    sampleCount = shared_->sampleCount;
    endPoint = loopEndPoint = static_cast<float>(sampleCount - 1);
    return true;
}

void SampleBuffer::setData(std::size_t index, float value) {
    if (index < valueCount_ && !shared_) samples[index] = value;
}

bool SustainPedalLogic::keyDownAction(unsigned noteNumber) {
    isPlaying[noteNumber] = true;
    // A key released under the pedal is no longer down, so striking it again returns false.
    if (pedalIsDown && keyDown[noteNumber]) return true;
    keyDown[noteNumber] = true;
    return false;
}

bool SustainPedalLogic::keyUpAction(unsigned noteNumber) {
    keyDown[noteNumber] = false;
    // isPlaying stays set here, which is what makes isNoteSustaining true.
    if (pedalIsDown) return false;
    isPlaying[noteNumber] = false;
    return true;
}

bool SustainPedalLogic::isNoteSustaining(unsigned noteNumber) const {
    return isPlaying[noteNumber] && !keyDown[noteNumber];
}

bool SustainPedalLogic::isAnyKeyDown() const {
    for (bool down : keyDown)
        if (down) return true;
    return false;
}

int SustainPedalLogic::firstKeyDown() const {
    for (int n = 0; n < kMidiNoteNumbers; ++n)
        if (keyDown[n]) return n;
    return -1;
}

} // namespace TonewrightCore
