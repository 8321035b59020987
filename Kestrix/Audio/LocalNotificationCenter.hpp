#pragma once
// The app's private notification centre, its fixed notification names and user-info keys, and a
// real-time post for the render thread.
//
// Every app notification is posted to and observed on `LocalNotificationCenter::shared().center`,
// never on the process-wide default centre. The object (`platform::Notification::sender`) of the
// instrument's notifications points at a `std::string` holding the instrument's `uid`, valid while
// the notification is delivered; receivers bound to one instrument compare that text with their
// own, not the pointer (a real-time post is delivered with a copy of the text). A parameter's
// change is named by its key (`BaseParameter::key()`), the other names are the constants below.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Kestrix/Audio/BaseParameter.hpp"

namespace platform {
class NotificationCenter;
class RealtimeSignal;
} // namespace platform

/// The fixed notification names.
namespace AppNotification {
inline constexpr const char* keyPressedViaMIDI = "KeyPressedViaMIDI";
inline constexpr const char* keyReleasedViaMIDI = "KeyReleasedViaMIDI";
inline constexpr const char* allNotesOff = "AllNotesOff";
inline constexpr const char* updateDisplay = "UpdateDisplay";
inline constexpr const char* modWheelViaMIDI = "ModWheelViaMIDI";
inline constexpr const char* pitchBendViaMIDI = "PitchBendViaMIDI";
inline constexpr const char* presetLoaded = "PresetLoaded";
inline constexpr const char* midiKnobTouched = "MIDIKnobTouched";
inline constexpr const char* sequencerStopped = "SequencerStopped";
inline constexpr const char* sequencerBeatOn = "SequencerBeatOn";
inline constexpr const char* transportStarted = "TransportStarted";
inline constexpr const char* transportStopped = "TransportStopped";
inline constexpr const char* sequencerReboot = "SequencerReboot";
inline constexpr const char* lfoValueChanged = "LFOValueChanged";
inline constexpr const char* lfoConfigurationChanged = "LFOConfigurationChanged";
inline constexpr const char* recordingNoteStarted = "RecordingNoteStarted";
inline constexpr const char* audioInterruptionBegan = "AudioInterruptionBegan";
inline constexpr const char* audioInterruptionEnded = "AudioInterruptionEnded";
inline constexpr const char* audioRouteChange = "AudioRouteChange";
} // namespace AppNotification

/// The user-info keys and the types of their values.
namespace AppUserInfoKey {
inline constexpr const char* key = "key";                   // std::uint8_t MIDI note number
inline constexpr const char* modwheel = "modwheel";         // std::uint8_t controller value
inline constexpr const char* pitchBend = "pitchBend";       // float, 0 to just under 1
inline constexpr const char* normalized = "normalized";     // float, 0…1
inline constexpr const char* param = "param";               // BaseParameter
inline constexpr const char* preset = "preset";             // InstrumentPreset
inline constexpr const char* displayText = "displayText";   // std::string
inline constexpr const char* beatPosition = "beatPosition"; // int, the sequencer's step index
inline constexpr const char* channel = "channel";           // std::uint8_t MIDI channel
inline constexpr const char* controll = "controll";         // std::uint8_t controller number
inline constexpr const char* value = "value";               // std::uint8_t controller value
} // namespace AppUserInfoKey

/// A notification posted from the render thread: copied into a fixed-size entry. Each value that
/// is present becomes the user-info entry of that key and type.
struct RealtimeNotification {
    std::string_view name; // copied; at most LocalNotificationCenter::maxRealtimeNameLength bytes
    /// The instrument's `uid`, or null for none. Its text is copied (at most
    /// LocalNotificationCenter::maxRealtimeObjectLength bytes), so the entry outlives the instrument.
    const std::string* object = nullptr;
    std::optional<std::uint8_t> key;
    std::optional<int> beatPosition;
    std::optional<float> normalized;
    std::optional<BaseParameter> param;
    std::optional<float> pitchBend;
    std::optional<std::uint8_t> channel;
    std::optional<std::uint8_t> controll;
    std::optional<std::uint8_t> value;
};

/// Ordinary posts (`center->post`) run every observer synchronously on the posting thread.
///
/// Real-time posts: `postRealtime` allocates, locks, logs and throws nothing. It stores the entry
/// in a bounded lock-free queue (any number of posting threads); `deliverRealtimePosts` posts the
/// stored entries on `center`, in the order they were stored, on the thread that calls it: the
/// main queue, driven by `startRealtimeDelivery` (woken by `realtimeSignal`, which each stored
/// post raises: nothing polls while nothing is posted). A post that finds the queue full, or whose
/// name or object text is too long, is dropped and counted. A delivered entry's sender points at
/// a copy of the object text that lives until the post returns.
class LocalNotificationCenter {
public:
    static constexpr std::size_t realtimeCapacity = 1024;
    static constexpr std::size_t maxRealtimeNameLength = 47;
    static constexpr std::size_t maxRealtimeObjectLength = 47;
    /// The shortest time between two deliveries of a started delivery.
    static constexpr double realtimeDeliveryInterval = 0.01;

    /// Raised after each stored real-time post and each real-time console line
    /// (`printRealtime`): the render thread's hand-offs that wait for the main queue.
    /// Constant-initialized, never destroyed.
    static platform::RealtimeSignal& realtimeSignal() noexcept;

    /// Made on first use, safe when that happens on several threads at once; never destroyed.
    /// Touch it on a non-rendering thread first: making it allocates.
    static LocalNotificationCenter& shared();

    ~LocalNotificationCenter();
    LocalNotificationCenter(const LocalNotificationCenter&) = delete;
    LocalNotificationCenter& operator=(const LocalNotificationCenter&) = delete;

    /// The private centre, separate from `platform::NotificationCenter::defaultCenter()`.
    const std::shared_ptr<platform::NotificationCenter> center;

    /// Stores the notification for delivery; false when it was dropped.
    bool postRealtime(const RealtimeNotification& notification) noexcept;
    /// Posts the entries stored so far on `center`, oldest first (at most the queue's capacity
    /// per call, so observers that post again cannot keep it running); returns how many.
    std::size_t deliverRealtimePosts();
    /// Real-time posts dropped since the start of the process.
    std::uint64_t droppedRealtimePosts() const noexcept;

    /// Delivery after posts while it lives.
    class RealtimeDelivery {
    public:
        explicit RealtimeDelivery(std::shared_ptr<void> subscription);
        ~RealtimeDelivery();
        RealtimeDelivery(const RealtimeDelivery&) = delete;
        RealtimeDelivery& operator=(const RealtimeDelivery&) = delete;

    private:
        std::shared_ptr<void> subscription_;
    };
    /// Delivers after posts, at most once every `interval` seconds (on the Clock), on the queue
    /// the caller runs, the main queue when called on the main thread, until the returned object
    /// is destroyed.
    [[nodiscard]] std::unique_ptr<RealtimeDelivery> startRealtimeDelivery(double interval =
                                                                              realtimeDeliveryInterval);

private:
    LocalNotificationCenter();

    struct RealtimeQueue;
    const std::unique_ptr<RealtimeQueue> realtime_;
};
