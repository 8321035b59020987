#pragma once
// Plays one mono or stereo audio file from memory over the instrument unit TWWaveTableAudioUnit
// ('aumu' / "smpl" / "TnWr"): a play region and a loop region in sample frames, a rate and a
// volume. The node keeps the values last set; the unit gets the points clamped to the file.
// The node is attached to the engine when it is first connected.
//
// Threads: built and driven on the control thread. The completion and loop closures run on the
// render thread, inside the unit's render; the load-completion closure runs inside load().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Analysis/TWAnalysisComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Native/Units/TWWaveTableAudioUnit.hpp"

class TWAudioFile;

namespace platform {
class Parameter;
} // namespace platform

class TWWaveTable : public TWNode, public TWToggleable, public TWAnalysisComponent<TWWaveTable> {
public:
    using TWAudioUnitType = TWWaveTableAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::MusicDevice, .componentSubType = platform::fourCC("smpl"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};
    using Handler = std::function<void()>;

    /// With a file the end point is its length and the file is loaded. A maximumSamples of 0
    /// sets the unit's tables up at the first load, sized for that file.
    static std::shared_ptr<TWWaveTable> make(std::shared_ptr<TWAudioFile> file = nullptr, std::uint32_t startPoint = 0,
                                             std::uint32_t endPoint = 0, double rate = 1, double volume = 1,
                                             std::uint32_t maximumSamples = 0, Handler completionHandler = {},
                                             Handler loadCompletionHandler = {});
    ~TWWaveTable() override;

    /// Null when instantiation did not deliver a wave-table unit.
    const std::shared_ptr<TWWaveTableAudioUnit>& internalAU() const { return internalAU_; }
    const std::shared_ptr<platform::Parameter>& rateParameter() const { return rateParameter_; }
    const std::shared_ptr<platform::Parameter>& volumeParameter() const { return volumeParameter_; }

    /// Mono and stereo files that fit the unit's tables; others are logged and change nothing.
    /// The four points become the whole file.
    void load(const std::shared_ptr<TWAudioFile>& file);
    const std::shared_ptr<TWAudioFile>& avAudiofile() const { return avAudiofile_; }

    /// Plays the play region (the loop region with looping on).
    void start() override;
    void stop() override;
    bool isStarted() const override;
    /// From a frame, for a number of frames or up to a frame, for this play only.
    void play(std::uint32_t from);
    void play(std::uint32_t from, std::uint32_t length);
    void playTo(std::uint32_t from, std::uint32_t to);
    /// Starts the unit with its current points; the note is not used.
    void play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency, std::uint8_t channel = 0);
    void stop(std::uint8_t noteNumber);

    /// Frames of the loaded file; maximumSamples without one.
    std::uint32_t size() const;
    std::optional<double> originalSampleRate() const;
    /// The unit's progress through the play region, 0 … 1; 0 without a unit.
    double normalizedPosition() const;
    /// normalizedPosition × size, in frames.
    double position() const { return normalizedPosition() * size(); }
    std::uint32_t maximumSamples() const { return maximumSamples_; }

    std::uint32_t startPoint() const { return startPoint_; }
    void setStartPoint(std::uint32_t value);
    std::uint32_t endPoint() const { return endPoint_; }
    void setEndPoint(std::uint32_t value);
    std::uint32_t loopStartPoint() const { return loopStartPoint_; }
    void setLoopStartPoint(std::uint32_t value);
    std::uint32_t loopEndPoint() const { return loopEndPoint_; }
    void setLoopEndPoint(std::uint32_t value);

    double rate() const { return rate_; }
    /// Not finite: refused. An unchanged value sends nothing.
    void setRate(double rate);
    double volume() const { return volume_; }
    /// Not finite: refused. An unchanged value sends nothing.
    void setVolume(double volume);
    bool loopEnabled() const { return loopEnabled_; }
    void setLoopEnabled(bool enabled);
    double rampDuration() const { return rampDuration_; }
    /// Not finite or negative: refused.
    void setRampDuration(double seconds);

    void setCompletionHandler(Handler handler);
    void setLoadCompletionHandler(Handler handler);
    void setLoopCallback(Handler handler);

private:
    TWWaveTable();
    void setUpTables(std::uint32_t samplesPerChannel);
    void sendPoint(void (TWWaveTableAudioUnit::*setter)(float), std::uint32_t value);

    std::shared_ptr<TWWaveTableAudioUnit> internalAU_;
    std::shared_ptr<platform::Parameter> rateParameter_;
    std::shared_ptr<platform::Parameter> volumeParameter_;
    double rampDuration_;
    std::uint32_t startPoint_ = 0;
    std::uint32_t endPoint_ = 0;
    std::uint32_t loopStartPoint_ = 0;
    std::uint32_t loopEndPoint_ = 0;
    double rate_ = 1;
    double volume_ = 1;
    bool loopEnabled_ = false;
    std::shared_ptr<TWAudioFile> avAudiofile_;
    std::uint32_t maximumSamples_ = 0;
    Handler completionHandler_;
    Handler loadCompletionHandler_;
    Handler loopCallback_;
};
