/*
 * Runs a private audio engine in manual rendering mode as the body of a buffered unit's render
 * cycle. The engine is created and formatted at initialization, formatted again and started when
 * render resources are allocated, and stopped before they are released. In each cycle the block
 * stores the input list in a member, from which the engine's input callback fetches it during the
 * manual render.
 */
#include "Tonewright/Native/Base/AudioEngineUnit.hpp"

#include <string>

#include "Platform/Audio/AudioEngine.hpp"

AudioEngineUnit::AudioEngineUnit(const platform::ComponentDescription& description, std::uint32_t options)
    : BufferedAudioUnit(description, options) {}

AudioEngineUnit::~AudioEngineUnit() {
    if (audioEngine_) audioEngine_->stop();
}

void AudioEngineUnit::initializeUnit() {
    BufferedAudioUnit::initializeUnit();
    audioEngine_ = platform::AudioEngine::make();
    setIOFormat(platform::AudioFormat::standard(44100, 2));
}

// Needs audioEngine_ to exist, which is why initializeUnit creates it first.
void AudioEngineUnit::setIOFormat(const platform::AudioFormat& format) {
    // A running engine is stopped to change its format and started again once it has it.
    const bool wasRunning = audioEngine_->isRunning();
    if (audioEngine_->isInManualRenderingMode()) audioEngine_->disableManualRenderingMode();
    audioEngine_->enableManualRenderingMode(platform::ManualRenderingMode::Realtime, format, maximumFramesToRender());
    if (inputBusses()) {
        const bool accepted = audioEngine_->setManualRenderingInputFormat(
            format, [this](std::uint32_t) { return inputNodeBufferlist_; });
        if (!accepted) {
            throw platform::Error("AudioEngineUnit", 0,
                                  {{platform::kLocalizedDescriptionKey,
                                    std::string("setManualRenderingInputPCMFormat fail")}});
        }
    }
    if (wasRunning) audioEngine_->start();
}

void AudioEngineUnit::allocateRenderResources() {
    BufferedAudioUnit::allocateRenderResources();
    try {
        // The bus format may have changed since initialization chose 44100 Hz stereo. If either
        // call throws, the base's resources are released before the error goes on to the caller.
        setIOFormat((*outputBusses())[0].format());
        audioEngine_->start();
    } catch (...) {
        BufferedAudioUnit::deallocateRenderResources();
        throw;
    }
}

void AudioEngineUnit::deallocateRenderResources() {
    audioEngine_->stop();
    audioEngine_->disableManualRenderingMode();
    BufferedAudioUnit::deallocateRenderResources();
}

TWProcessEventsBlock AudioEngineUnit::processEventsBlock(const platform::AudioFormat& format) {
    // The qualified call builds the base's copying block once, outside the render; an unqualified
    // one would call this override again without end.
    return [this, passThrough = BufferedAudioUnit::processEventsBlock(format)](
               const platform::AudioBufferList* inputList, platform::AudioBufferList& outputList,
               const platform::AudioTimeStamp& timestamp, std::uint32_t frameCount,
               const platform::RenderEvent* events) {
        inputNodeBufferlist_ = inputList;
        platform::OSStatus status = 0;
        const auto result = audioEngine_->renderManual(frameCount, outputList, &status);
        if (result != platform::ManualRenderingStatus::Success) {
            passThrough(inputList, outputList, timestamp, frameCount, events);
        }
    };
}
