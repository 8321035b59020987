#pragma once
// The shared audio session: category, mode and options, activation, preferred sample rate and
// I/O buffer duration, the haptics switch, and the current values of the device behind it.
// Every call is recorded, and tests can make any call refuse with a chosen error or raise a
// platform exception.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Error;
class Exception;

namespace SessionCategory {
inline constexpr const char* Ambient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* SoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* Playback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* Record = "AVAudioSessionCategoryRecord";
inline constexpr const char* PlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* MultiRoute = "AVAudioSessionCategoryMultiRoute";
} // namespace SessionCategory

inline constexpr const char* kSessionModeDefault = "AVAudioSessionModeDefault";

/// Posted on the process-wide notification centre, with the session as sender, from the main
/// queue after the current route changed (AudioSession::setCurrentRoute with a different route).
/// Its user info holds the reason under kSessionRouteChangeReasonKey.
inline constexpr const char* kSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
/// User-info key of the route-change notice: a std::uint64_t holding a RouteChangeReason value.
inline constexpr const char* kSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";

/// Why the route changed (the values the platform uses).
enum class RouteChangeReason : std::uint64_t {
    NewDeviceAvailable = 1,
    OldDeviceUnavailable = 2,
    CategoryChange = 3,
};

/// User-info key of an interruption notice: a std::uint64_t holding an InterruptionType value.
/// The stand-in has no interruptions of its own to report; the key names what a shell passes on.
inline constexpr const char* kSessionInterruptionTypeKey = "AVAudioSessionInterruptionTypeKey";

enum class InterruptionType : std::uint64_t {
    Ended = 0,
    Began = 1,
};

/// Category option bits.
namespace SessionOption {
inline constexpr std::uint64_t MixWithOthers = 0x1;
inline constexpr std::uint64_t DuckOthers = 0x2;
inline constexpr std::uint64_t AllowBluetooth = 0x4;
inline constexpr std::uint64_t DefaultToSpeaker = 0x8;
inline constexpr std::uint64_t AllowBluetoothA2DP = 0x20;
inline constexpr std::uint64_t AllowAirPlay = 0x40;
} // namespace SessionOption

/// Domain and code of the errors the session raises itself.
inline constexpr const char* kSessionErrorDomain = "NSOSStatusErrorDomain";
inline constexpr long kSessionErrorBadParam = -50;

/// Text of an option set as the session prints it: "CategoryOptions(rawValue: 109)".
std::string categoryOptionsText(std::uint64_t options);

enum class SessionCall {
    SetCategory,
    SetAllowHaptics,
    SetPreferredSampleRate,
    SetPreferredIOBufferDuration,
    SetActive,
    SetPreferredInput,
    SetInputDataSource,
};

/// A port of the current route.
struct SessionPort {
    static constexpr const char* Headphones = "Headphones";
    static constexpr const char* BluetoothHFP = "BluetoothHFP";
    static constexpr const char* BluetoothA2DP = "BluetoothA2DPOutput";
    static constexpr const char* BuiltInSpeaker = "Speaker";
    static constexpr const char* LineOut = "LineOut";
    static constexpr const char* LineIn = "LineIn";

    std::string portType;
    std::string portName;
    std::string uid;
    /// Input ports only: the port's data sources by name (empty when it has none) and the one
    /// selected, if any.
    std::vector<std::string> dataSources = {};
    std::optional<std::string> selectedDataSource = std::nullopt;

    friend bool operator==(const SessionPort&, const SessionPort&) = default;
};

struct SessionRoute {
    std::vector<SessionPort> inputs;
    std::vector<SessionPort> outputs;

    friend bool operator==(const SessionRoute&, const SessionRoute&) = default;
};

struct SessionCallRecord {
    SessionCall call;
    std::string category; // SetCategory
    std::string mode;     // SetCategory
    std::uint64_t options = 0; // SetCategory, SetActive
    std::string name;          // port UID (SetPreferredInput) or data source (SetInputDataSource)
    double value = 0;          // preferred rate or duration
    bool flag = false;         // haptics switch, activation
};

class AudioSession {
public:
    static AudioSession& sharedInstance();

    void setCategory(const std::string& category, const std::string& mode, std::uint64_t options);
    void setAllowHapticsAndSystemSoundsDuringRecording(bool allow);
    void setPreferredSampleRate(double rate);
    void setPreferredIOBufferDuration(double seconds);
    void setActive(bool active, std::uint64_t options = 0);

    std::string category() const;
    std::string mode() const;
    std::uint64_t categoryOptions() const;
    bool isActive() const;
    bool allowHapticsAndSystemSoundsDuringRecording() const;
    double preferredSampleRate() const;
    double preferredIOBufferDuration() const;
    /// The device's current rate and buffer duration. Before a device has reported its values,
    /// the rate is the one of the device an engine would open (defaultDeviceSampleRate) and the
    /// duration follows the preferred values (1024/44100 s until asked otherwise).
    double sampleRate() const;
    /// The rate of the device an engine without a device of its own opens
    /// (AudioDevice::defaultDeviceSampleRate: the JACK server's, else the PulseAudio stream's,
    /// else what the ALSA PCM grants; asked once and kept, asked anew with `askAgain`), else the
    /// preferred rate (44100 Hz until set), which the null device follows. Never starts a
    /// server; off the render thread.
    double defaultDeviceSampleRate(bool askAgain = false) const;
    double ioBufferDuration() const;
    /// Set by the device back end when the hardware reports its values.
    void setHardwareValues(double sampleRate, double ioBufferDuration);
    /// Seconds from a buffer's render to its sound at the output (JACK: the playback latency of
    /// the device's ports; 0 for the null device and before a device has started).
    double outputLatency() const;
    /// Set by the device back end; values outside 0…3600 seconds (and NaN) are refused.
    void setOutputLatency(double seconds);
    SessionRoute currentRoute() const;
    /// Set by the engine when it starts on a device (that device's ports); a different route posts
    /// kSessionRouteChangeNotification from the main queue with the reason. Without one it is
    /// worked out from the ports: one that was not in the old route gives NewDeviceAvailable,
    /// else OldDeviceUnavailable.
    void setCurrentRoute(SessionRoute route, std::optional<RouteChangeReason> reason = std::nullopt);

    /// The inputs the device offers, in the device's order; none when the back end gives no
    /// list. Filled by the engine when it starts on a device (and by tests); a port listed
    /// before keeps its selected data source while it still offers it.
    std::optional<std::vector<SessionPort>> availableInputs() const;
    void setAvailableInputs(std::optional<std::vector<SessionPort>> ports);
    /// The input chosen with setPreferredInput, as the list of available inputs shows it now.
    std::optional<SessionPort> preferredInput() const;
    /// Makes the available input with the port's UID the preferred one; a port that is not
    /// available throws Error (domain kSessionErrorDomain, code kSessionErrorBadParam) and
    /// changes nothing. The preferred-input observer is told from the caller's thread.
    void setPreferredInput(const SessionPort& port);
    /// Selects the data source of that name on the preferred input; without a preferred input
    /// or with a name the port lacks it throws as setPreferredInput does.
    void setInputDataSource(const std::string& dataSourceName);
    /// Called after each change of the preferred input or of its data source (the engine moves
    /// its device's inputs); one observer, replaced by the next; an empty function removes it.
    void setPreferredInputObserver(std::function<void(const SessionPort&)> observer);

    // Test control.
    std::vector<SessionCallRecord> calls() const;
    void clearCalls();
    /// The call fails with that error until cleared.
    void refuse(SessionCall call, const Error& error);
    /// The call raises that platform exception until cleared.
    void raiseOn(SessionCall call, const Exception& exception);
    void clearRefusals();
    /// Back to a fresh session: defaults, no calls, no refusals.
    void reset();

    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

private:
    AudioSession();
    ~AudioSession();
    void enter(const SessionCallRecord& record);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform
