#pragma once
// A buffered unit that renders a private audio engine in real-time manual rendering mode inside
// its render block; with an input bus, the engine's input node reads the unit's input. A cycle
// the engine cannot serve passes the input through (or renders silence).

#include <memory>

#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"

namespace platform {
class AudioEngine;
}

class AudioEngineUnit : public BufferedAudioUnit {
public:
    AudioEngineUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~AudioEngineUnit() override;

    /// Manual rendering at the format and the unit's maximum frame count; with an input bus the
    /// input node takes the same format. A running engine runs on with the new format. Throws the engine's platform::Error, or an error of
    /// domain "AudioEngineUnit", code 0, "setManualRenderingInputPCMFormat fail".
    void setIOFormat(const platform::AudioFormat& format);

    /// Formats the engine at output bus 0's format and starts it.
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    TWProcessEventsBlock processEventsBlock(const platform::AudioFormat& format) override;

    const std::shared_ptr<platform::AudioEngine>& audioEngine() const { return audioEngine_; }

protected:
    /// The buses, then the engine at 44100 Hz, 2 channels.
    void initializeUnit() override;

private:
    std::shared_ptr<platform::AudioEngine> audioEngine_;
    /// The input list of the render call in progress (render thread only).
    const platform::AudioBufferList* inputNodeBufferlist_ = nullptr;
};
