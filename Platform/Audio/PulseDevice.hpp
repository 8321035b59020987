#pragma once
// The PulseAudio back end (internal to Platform/Audio), which PipeWire's PulseAudio service also
// serves: a playback stream and, with input channels, a record stream on one context and one
// threaded main loop. The playback stream renders in its write callback; the record stream's
// read callback puts what it records into a ring that the next render takes its input from (both
// callbacks run on the loop's thread). A device without outputs renders in the read callback.
// libpulse's headers stay in the .cpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/DeviceSupport.hpp"

namespace platform::detail {

class PulseDevice final : public AudioDevice {
public:
    /// Null when no server answers (never starts one) or the streams cannot be made; `reason`
    /// then says why. The streams are made (corked) here, so the rate and period are the
    /// server's. With input channels the record stream records from the session's preferred
    /// input (a source that is not a monitor), else the server's default source unless that is a
    /// monitor, else the first source that is not; when there is none the device plays without
    /// inputs (logged), and a device without outputs is not made.
    static std::shared_ptr<PulseDevice> open(const AudioDeviceOptions& options, std::string* reason = nullptr);
    /// The rate open() would give a device with these options now (the chosen sink's, else the
    /// server's default rate), asked through a context of its own that is closed at once; none
    /// when no server answers within two seconds. Never starts a server.
    static std::optional<double> defaultSampleRate(const AudioDeviceOptions& options);
    ~PulseDevice() override;
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    std::string name() const override;
    double sampleRate() const override;
    std::uint32_t bufferFrames() const override;
    std::uint32_t outputChannels() const override;
    std::uint32_t inputChannels() const override;
    SessionRoute route() const override;
    /// The server's sources other than monitors: one input each (name as UID, description as
    /// name), its ports as data sources, the active port selected.
    std::optional<std::vector<SessionPort>> availableInputs() const override;
    /// Moves the record stream to that source (its UID is the source's name), or to the default
    /// source (as open() chooses it) when none is given. A source that is not there or is a
    /// monitor is logged and the stream stays where it is. When its source goes away the server
    /// moves the stream on by itself; the device follows (route(), name()).
    void selectInput(const std::optional<SessionPort>& input) override;

    void start(Client& client) override;
    void stop() override;
    bool isRunning() const override;
    /// The playback stream's underflows, the record stream's overflows, and the renders that
    /// found less input waiting than they needed once input had begun to arrive.
    std::uint64_t xrunCount() const override;
    bool isLost() const override;
    std::shared_ptr<AudioDevice> reopen() const override;

    /// The server's name for the output the stream plays to (empty without outputs).
    const std::string& sinkName() const { return sinkName_; }
    /// The server's name for the source the record stream records from (empty without inputs).
    std::string sourceName() const;

    struct Shared;

private:
    PulseDevice();
    void lossObserved();
    void reportLoss();
    void moveRecordLocked(const std::optional<SessionPort>& input);
    void sourceMoved(const std::string& source, const std::optional<std::string>& description);

    std::unique_ptr<Shared> shared_;
    AudioDeviceOptions options_;
    std::string sinkName_;
    std::string sinkDescription_;
    mutable std::mutex sourceMutex_; // the source's names, which a move changes
    std::string sourceName_;
    std::string sourceDescription_;
    std::unique_ptr<DeviceEventThread> events_;
    std::atomic<bool> closing_{false};
};

} // namespace platform::detail
