#pragma once
// Plays one audio file streamed from disk over the generator unit TWDiskStreamerAudioUnit
// ('augn' / "twds" / "TnWr"): the whole file as play and loop range, a rate whose sign is the
// direction, a volume, looping, and closures when a load finishes and when a play ends.
//
// Threads: built and driven on the control thread. The completion closure runs on the render
// thread, inside the unit's render; the load-completion closure runs on the thread that loads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Native/Units/TWDiskStreamerAudioUnit.hpp"

class TWAudioFile;

namespace platform {
class Parameter;
} // namespace platform

class TWDiskStreamer : public TWNode, public TWToggleable, public TWComponent<TWDiskStreamer> {
public:
    using TWAudioUnitType = TWDiskStreamerAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Generator, .componentSubType = platform::fourCC("twds"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};
    using Handler = std::function<void()>;

    static std::shared_ptr<TWDiskStreamer> make(double volume = 1, Handler completionHandler = {},
                                                Handler loadCompletionHandler = {});

    /// Null when instantiation did not deliver a disk-streamer unit.
    const std::shared_ptr<TWDiskStreamerAudioUnit>& internalAU() const { return internalAU_; }
    const std::shared_ptr<platform::Parameter>& volumeParameter() const { return volumeParameter_; }

    /// Only mono and stereo files; others are logged and change nothing. The play and loop ranges
    /// become the whole file.
    void load(std::shared_ptr<TWAudioFile> file);
    const std::shared_ptr<TWAudioFile>& loadedFile() const { return loadedFile_; }
    virtual void setLoadedFile(std::shared_ptr<TWAudioFile> file) { loadedFile_ = std::move(file); }

    /// Plays the whole file (and loops over all of it with looping on).
    void start() override;
    void stop() override;
    bool isStarted() const override;
    void rewind();
    /// To a frame of the file.
    void seek(double position);

    /// Frames of the file (at most 2^32 − 1), 0 without one.
    std::uint32_t size() const;
    std::optional<double> originalSampleRate() const;
    /// Progress through the play range, 0 … 1; 0 without a unit.
    double position() const;
    /// position × size.
    double normalizedPosition() const { return position() * size(); }

    double volume() const { return volume_; }
    /// Clamped to 0 … 10 by the unit; an unchanged value sends nothing.
    void setVolume(double volume);
    /// The unit's rate; 0 without a unit.
    double rate() const;
    void setRate(double rate);
    bool loopEnabled() const { return loopEnabled_; }
    void setLoopEnabled(bool enabled);
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds);
    void setCompletionHandler(Handler handler);
    void setLoadCompletionHandler(Handler handler);

private:
    TWDiskStreamer();
    void sendRange();

    std::shared_ptr<TWDiskStreamerAudioUnit> internalAU_;
    std::shared_ptr<platform::Parameter> volumeParameter_;
    double rampDuration_;
    std::uint32_t startPoint_ = 0;
    double volume_ = 1;
    bool loopEnabled_ = false;
    std::shared_ptr<TWAudioFile> file_;
    std::shared_ptr<TWAudioFile> loadedFile_;
    Handler completionHandler_;
    Handler loadCompletionHandler_;
};
