/*
 * Keeps the process-wide audio settings in file-level storage and carries some of them over to the
 * shared audio session. Scalars sit in separate relaxed atomics, so a reader sees each value whole
 * but can infer no order between two settings; the format is copied in and out under a mutex. The
 * computed category and options are only derived from the stored switches. They reach the session
 * when a caller hands them to setSession(), which also reads the buffer length, format and haptics
 * switch at that moment.
 */
#include "Tonewright/Common/Internals/TWSettings.hpp"

#include <any>
#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

const TWLogOptions kSettingsError{.log = &OSLog::settings(), .type = OSLogType::Error};

struct FormatStore {
    std::mutex mutex;
    platform::AudioFormat format = TWSettings::defaultAudioFormat();
};

// Built on first use, so a call made during another file's static initialisation still finds a
// constructed mutex and format.
FormatStore& formatStore() {
    static FormatStore store;
    return store;
}

} // namespace

// Each use makes one atomic with its getter and setter. The unnamed namespace is closed before the
// two functions because members of TWSettings cannot be defined inside it. A setter made here only
// stores, so a new value reaches the session no earlier than the next setSession().
#define TW_STORED_SETTING(Type, getter, setter, initial)                                  \
    namespace {                                                                           \
    std::atomic<Type> g_##getter{initial};                                                \
    }                                                                                     \
    Type TWSettings::getter() { return g_##getter.load(std::memory_order_relaxed); }      \
    void TWSettings::setter(Type value) { g_##getter.store(value, std::memory_order_relaxed); }

TW_STORED_SETTING(bool, audioInputEnabled, setAudioInputEnabled, false)
TW_STORED_SETTING(double, rampDuration, setRampDuration, 0.0002)
TW_STORED_SETTING(bool, notificationsEnabled, setNotificationsEnabled, false)
TW_STORED_SETTING(bool, fixTruncatedRecordings, setFixTruncatedRecordings, false)
TW_STORED_SETTING(bool, enableLogging, setEnableLogging, true)
TW_STORED_SETTING(bool, disableAVAudioSessionCategoryManagement, setDisableAVAudioSessionCategoryManagement, false)
TW_STORED_SETTING(bool, disableAudioSessionDeactivationOnStop, setDisableAudioSessionDeactivationOnStop, false)
TW_STORED_SETTING(bool, enableRouteChangeHandling, setEnableRouteChangeHandling, true)
TW_STORED_SETTING(bool, enableCategoryChangeHandling, setEnableCategoryChangeHandling, true)
TW_STORED_SETTING(bool, playbackWhileMuted, setPlaybackWhileMuted, false)
TW_STORED_SETTING(bool, mixWithOthers, setMixWithOthers, true)
TW_STORED_SETTING(bool, defaultToSpeaker, setDefaultToSpeaker, false)
TW_STORED_SETTING(bool, useBluetooth, setUseBluetooth, false)
TW_STORED_SETTING(bool, allowAirPlay, setAllowAirPlay, false)
TW_STORED_SETTING(std::uint64_t, bluetoothOptions, setBluetoothOptions, 0)
TW_STORED_SETTING(bool, enableEchoCancellation, setEnableEchoCancellation, false)

#undef TW_STORED_SETTING

namespace {
// Both lengths are held as the raw exponent, so 10 here means 1024 samples. The setters accept
// only a BufferLength, which is why the getters cast back without a range check.
std::atomic<int> gBufferLength{TWSettings::BufferLength::samples1024};
std::atomic<int> gRecordingBufferLength{TWSettings::BufferLength::samples1024};
std::atomic<bool> gAllowHaptics{false};
} // namespace

// Buffer lengths and categories.

std::optional<TWSettings::BufferLength> TWSettings::BufferLength::fromRawValue(int rawValue) {
    // The enumerators run from 5 to 12 without gaps, so two comparisons are enough to keep the
    // cast below on a named value: 4 and 13 give nothing.
    if (rawValue < samples32 || rawValue > samples4096) return std::nullopt;
    return BufferLength(static_cast<Value>(rawValue));
}

// The rate is read on each call, so the result follows the format. With the initial settings it is
// 1024 / 44100, about 0.0232 s.
double TWSettings::BufferLength::duration() const { return samplesCount() / TWSettings::sampleRate(); }

std::optional<TWSettings::SessionCategory> TWSettings::SessionCategory::fromRawValue(int rawValue) {
    if (rawValue < ambient || rawValue > multiRoute) return std::nullopt;
    return SessionCategory(static_cast<Value>(rawValue));
}

std::string TWSettings::SessionCategory::avCategory() const {
    namespace C = platform::SessionCategory;
    // With no default label, a compiler can warn when a new category lacks a case. The return
    // after the switch answers for a value that matches none of them.
    switch (value_) {
    case ambient: return C::Ambient;
    case soloAmbient: return C::SoloAmbient;
    case playback: return C::Playback;
    case record: return C::Record;
    case playAndRecord: return C::PlayAndRecord;
    case soloAmbientAlternate: return C::SoloAmbient;
    case multiRoute: return C::MultiRoute;
    }
    return C::SoloAmbient;
}

TWSettings::BufferLength TWSettings::bufferLength() {
    return static_cast<BufferLength::Value>(gBufferLength.load(std::memory_order_relaxed));
}
void TWSettings::setBufferLength(BufferLength value) { gBufferLength.store(value.rawValue(), std::memory_order_relaxed); }

TWSettings::BufferLength TWSettings::recordingBufferLength() {
    return static_cast<BufferLength::Value>(gRecordingBufferLength.load(std::memory_order_relaxed));
}
void TWSettings::setRecordingBufferLength(BufferLength value) {
    gRecordingBufferLength.store(value.rawValue(), std::memory_order_relaxed);
}

// Format.

const platform::AudioFormat& TWSettings::defaultAudioFormat() {
    static const platform::AudioFormat format = platform::AudioFormat::standard(44100, 2);
    return format;
}

platform::AudioFormat TWSettings::audioFormat() {
    auto& store = formatStore();
    // The returned copy is made before the guard is released, so the caller never sees a format
    // that is half replaced by setAudioFormat().
    std::lock_guard lock(store.mutex);
    return store.format;
}

void TWSettings::setAudioFormat(const platform::AudioFormat& format) {
    {
        // The inner block ends the lock before the session is called. The mutex is not recursive,
        // so a session call that led back to audioFormat() on this thread would otherwise hang.
        auto& store = formatStore();
        std::lock_guard lock(store.mutex);
        store.format = format;
    }
    try {
        // Storing comes first and is not undone: if the session refuses the rate, the refusal is
        // logged and sampleRate() still returns the requested one.
        session().setPreferredSampleRate(format.sampleRate());
    } catch (const platform::Error& error) {
        TWLog("Could not set preferred sample rate to " + platform::numberText(format.sampleRate()) + " " +
                  error.localizedDescription(),
              kSettingsError);
    }
}

double TWSettings::sampleRate() { return audioFormat().sampleRate(); }

void TWSettings::setSampleRate(double sampleRate) {
    // Builds a new standard format from the given rate and the stored channel count; nothing else
    // of a format set directly carries over. setChannelCount() does the same with the roles
    // swapped.
    setAudioFormat(platform::AudioFormat::standard(sampleRate, channelCount()));
}

std::uint32_t TWSettings::channelCount() { return audioFormat().channelCount(); }

void TWSettings::setChannelCount(std::uint32_t channelCount) {
    setAudioFormat(platform::AudioFormat::standard(sampleRate(), channelCount));
}

// Settings that act on the session.

bool TWSettings::allowHapticsAndSystemSoundsDuringRecording() { return gAllowHaptics.load(std::memory_order_relaxed); }

void TWSettings::setAllowHapticsAndSystemSoundsDuringRecording(bool value) {
    // Stored before the session is asked, so a refusal now still leaves the wish in place for
    // setSession() to apply again.
    gAllowHaptics.store(value, std::memory_order_relaxed);
    try {
        session().setAllowHapticsAndSystemSoundsDuringRecording(value);
    } catch (const platform::Error& error) {
        TWLog(std::string("Could not set allow haptics to ") + (value ? "true" : "false") + error.localizedDescription(),
              kSettingsError);
    }
}

// Asks the session for its value, whereas the setter below passes on a preference and stores
// nothing here, so the two need not agree. setSession() later replaces that preference with one
// worked out from bufferLength().
double TWSettings::ioBufferDuration() { return session().ioBufferDuration(); }

void TWSettings::setIoBufferDuration(double seconds) {
    try {
        session().setPreferredIOBufferDuration(seconds);
    } catch (const platform::Error& error) {
        TWLog("Could not set the preferred IO buffer duration to " + platform::numberText(seconds) + ": " +
                  error.description(),
              kSettingsError);
    }
}

// Platform-backed.

platform::AudioSession& TWSettings::session() { return platform::AudioSession::sharedInstance(); }

bool TWSettings::appSupportsBackgroundAudio() {
    // Looked up once and kept for the life of the process. The pointer form of any_cast gives null
    // for another type instead of throwing, so a missing key and an entry of an unexpected type
    // both end as false.
    static const bool supports = [] {
        const auto info = platform::Bundle::main().infoDictionary();
        auto it = info.find("UIBackgroundModes");
        if (it == info.end()) return false;
        const auto* modes = std::any_cast<std::vector<std::string>>(&it->second);
        if (!modes) return false;
        for (const auto& mode : *modes)
            if (mode == "audio") return true;
        return false;
    }();
    return supports;
}

bool TWSettings::headPhonesPlugged() {
    // Only the outputs of the current route count, and one match among several is enough. Both
    // Bluetooth profiles are treated as headphones, so a Bluetooth speaker playing over A2DP gives
    // true as well.
    for (const auto& port : session().currentRoute().outputs) {
        if (port.portType == platform::SessionPort::Headphones || port.portType == platform::SessionPort::BluetoothHFP ||
            port.portType == platform::SessionPort::BluetoothA2DP)
            return true;
    }
    return false;
}

// Session rules.

TWSettings::SessionCategory TWSettings::computedSessionCategory() {
    // The order sets the priority: input needs a category that can record, so with both switches
    // on the answer is playAndRecord and the muted-playback switch has no effect.
    if (audioInputEnabled()) return SessionCategory::playAndRecord;
    if (playbackWhileMuted()) return SessionCategory::playback;
    return SessionCategory::ambient;
}

std::uint64_t TWSettings::computedSessionOptions() {
    namespace O = platform::SessionOption;
    std::uint64_t options = mixWithOthers() ? O::MixWithOthers : 0;
    // Without input only the mixing option is passed on; the Bluetooth, AirPlay and speaker
    // switches count only together with playAndRecord.
    if (!audioInputEnabled()) return options;
    // A non-zero bluetoothOptions takes the place of the pair that useBluetooth stands for and is
    // not merged with it. With input on, useBluetooth on, bluetoothOptions 0 and the other
    // defaults, the result is MixWithOthers, AllowBluetooth and AllowBluetoothA2DP.
    if (bluetoothOptions() != 0) options |= bluetoothOptions();
    else if (useBluetooth()) options |= O::AllowBluetooth | O::AllowBluetoothA2DP;
    if (allowAirPlay()) options |= O::AllowAirPlay;
    if (defaultToSpeaker()) options |= O::DefaultToSpeaker;
    return options;
}

void TWSettings::setSession(SessionCategory category, std::uint64_t options) {
    // This return looks like success to callers: the bool overload gives true although neither the
    // category nor the activation was touched.
    if (disableAVAudioSessionCategoryManagement()) return;
    const TWLogOptions where{.log = &OSLog::settings(), .type = OSLogType::Error, .function = "setSession(category:with:)"};
    auto& session = TWSettings::session();

    // The steps run as category, haptics, buffer duration, activation. A throw skips the later
    // steps but does not roll back the earlier ones, so a failed activation leaves the new
    // category and buffer preference on the session.
    try {
        TWTry([&] { session.setCategory(category.avCategory(), platform::kSessionModeDefault, options); });
    } catch (const platform::Error& error) {
        TWLog("Cannot set AVAudioSession Category to " + category.description() + " with options: " +
                  platform::categoryOptionsText(options) + " " + error.localizedDescription(),
              where);
        throw;
    }

    try {
        // A refusal at this step is logged and not rethrown, so the setup goes on to the buffer
        // duration and activation.
        session.setAllowHapticsAndSystemSoundsDuringRecording(allowHapticsAndSystemSoundsDuringRecording());
    } catch (const platform::Error& error) {
        TWLog("Could not allow haptics: " + error.description(), where);
    }

    // The length is read once, so the log below names the same sample count the duration was
    // worked out from, even if the setting changes meanwhile. For 1024 samples at 48000 Hz the
    // request is about 0.0213 s.
    const auto length = bufferLength();
    const double duration = length.samplesCount() / audioFormat().sampleRate();
    try {
        TWTry([&] { session.setPreferredIOBufferDuration(duration); });
    } catch (const platform::Error& error) {
        TWLog("Cannot set Preferred IO Buffer Duration to " + platform::numberText(duration) + " ( = " +
                  std::to_string(length.samplesCount()) + " samples) due to " + error.localizedDescription(),
              where);
        throw;
    }

    try {
        TWTry([&] { session.setActive(true); });
    } catch (const platform::Error& error) {
        TWLog("Cannot set AVAudioSession.setActive to true " + error.description(), where);
        throw;
    }
}

bool TWSettings::setSession(SessionCategory category, std::uint64_t options, std::optional<platform::Error>* error) {
    try {
        setSession(category, options);
        return true;
    } catch (const platform::Error& caught) {
        // The out-parameter may be null and is written only on failure, so a value left from an
        // earlier call survives a success. Exceptions of other types still pass through to the
        // caller.
        if (error) *error = caught;
        return false;
    }
}
