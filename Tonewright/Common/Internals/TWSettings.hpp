#pragma once
// Process-wide framework settings: the connection format, buffer lengths, ramp duration, the
// audio-session behaviour, logging and notification switches and the recorder's settings.
// Setting the format (directly or through the sample rate or channel count), the haptics
// switch or the I/O buffer duration acts on the shared session at once; the rest only store.
// Scalar settings are atomics; the format is guarded by a mutex and never read while rendering.

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Audio/AudioFormat.hpp"

namespace platform {
class AudioSession;
class Error;
} // namespace platform

class TWSettings {
public:
    /// Buffer lengths of 2^5 … 2^12 samples; the raw value is the base-2 logarithm.
    class BufferLength {
    public:
        enum Value : int {
            samples32 = 5, samples64 = 6, samples128 = 7, samples256 = 8,
            samples512 = 9, samples1024 = 10, samples2048 = 11, samples4096 = 12,
        };
        constexpr BufferLength(Value value) : value_(value) {}
        /// Nothing for raw values outside 5…12.
        static std::optional<BufferLength> fromRawValue(int rawValue);

        constexpr int rawValue() const { return value_; }
        constexpr std::uint32_t samplesCount() const { return 1u << value_; }
        /// samplesCount / the current sample rate, in seconds.
        double duration() const;

        friend constexpr bool operator==(BufferLength, BufferLength) = default;

    private:
        Value value_;
    };

    /// The session categories, raw values 0…6.
    class SessionCategory {
    public:
        enum Value : int {
            ambient = 0, soloAmbient = 1, playback = 2, record = 3,
            playAndRecord = 4, soloAmbientAlternate = 5, multiRoute = 6,
        };
        constexpr SessionCategory(Value value) : value_(value) {}
        /// Nothing for raw values outside 0…6.
        static std::optional<SessionCategory> fromRawValue(int rawValue);

        constexpr int rawValue() const { return value_; }
        /// The session's category string; raw values 1 and 5 both give solo-ambient.
        std::string avCategory() const;
        std::string description() const { return avCategory(); }

        friend constexpr bool operator==(SessionCategory, SessionCategory) = default;

    private:
        Value value_;
    };

    /// Curves from a start to a target value.
    enum class RampType : int { linear = 0, exponential = 1, logarithmic = 2, sCurve = 3 };

    TWSettings() = delete;

    // Format.
    static platform::AudioFormat audioFormat();
    static void setAudioFormat(const platform::AudioFormat& format);
    static const platform::AudioFormat& defaultAudioFormat();
    static double sampleRate();
    static void setSampleRate(double sampleRate);
    static std::uint32_t channelCount();
    static void setChannelCount(std::uint32_t channelCount);

    // Stored settings.
    static bool audioInputEnabled();
    static void setAudioInputEnabled(bool value);
    static double rampDuration();
    static void setRampDuration(double seconds);
    static bool notificationsEnabled();
    static void setNotificationsEnabled(bool value);
    static BufferLength bufferLength();
    static void setBufferLength(BufferLength value);
    static BufferLength recordingBufferLength();
    static void setRecordingBufferLength(BufferLength value);
    static bool fixTruncatedRecordings();
    static void setFixTruncatedRecordings(bool value);
    static bool enableLogging();
    static void setEnableLogging(bool value);
    static bool disableAVAudioSessionCategoryManagement();
    static void setDisableAVAudioSessionCategoryManagement(bool value);
    static bool disableAudioSessionDeactivationOnStop();
    static void setDisableAudioSessionDeactivationOnStop(bool value);
    static bool enableRouteChangeHandling();
    static void setEnableRouteChangeHandling(bool value);
    static bool enableCategoryChangeHandling();
    static void setEnableCategoryChangeHandling(bool value);
    static bool playbackWhileMuted();
    static void setPlaybackWhileMuted(bool value);
    static bool mixWithOthers();
    static void setMixWithOthers(bool value);
    static bool defaultToSpeaker();
    static void setDefaultToSpeaker(bool value);
    static bool useBluetooth();
    static void setUseBluetooth(bool value);
    static bool allowAirPlay();
    static void setAllowAirPlay(bool value);
    static std::uint64_t bluetoothOptions();
    static void setBluetoothOptions(std::uint64_t options);
    static bool enableEchoCancellation();
    static void setEnableEchoCancellation(bool value);

    // Settings that act on the session.
    static bool allowHapticsAndSystemSoundsDuringRecording();
    static void setAllowHapticsAndSystemSoundsDuringRecording(bool value);
    static double ioBufferDuration();
    static void setIoBufferDuration(double seconds);

    // Platform-backed.
    static platform::AudioSession& session();
    static bool appSupportsBackgroundAudio();
    static bool headPhonesPlugged();

    // Session rules.
    static SessionCategory computedSessionCategory();
    static std::uint64_t computedSessionOptions();
    /// Applies category and options, the haptics switch and the preferred I/O buffer duration,
    /// then activates the session; throws the first failing step's error. Does nothing while
    /// session category management is disabled.
    static void setSession(SessionCategory category, std::uint64_t options);
    /// The same, reporting failure through the result and the out-parameter instead.
    static bool setSession(SessionCategory category, std::uint64_t options, std::optional<platform::Error>* error);
};
