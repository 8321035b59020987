/*
 * Picks an audio back end from the environment, opens it or falls back to a null device, and tells
 * what sample rate the default choice would run at. openDefault tries JACK, PulseAudio and ALSA in
 * that order and gathers their refusals for the log, while the openers for a named back end turn a
 * refusal into a thrown error. The rate query walks the same order and keeps its answer under the
 * settings it was asked with. The base class also stores the configuration-change handler, which
 * is copied under a mutex and called outside it.
 */
#include "Platform/Audio/AudioDevice.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Audio/AlsaDevice.hpp"
#include "Platform/Audio/ExitGuard.hpp"
#include "Platform/Audio/JackDevice.hpp"
#include "Platform/Audio/NullDevice.hpp"
#include "Platform/Audio/PulseDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"

namespace platform {

namespace {

constexpr OSStatus kParamErr = -50;

const Log& deviceLog() {
    static const Log log(TW_DOMAIN_PREFIX, "audioDevice");
    return log;
}

// The null device follows the session's preferred rate and I/O duration when it stands in for
// the default device.
std::shared_ptr<AudioDevice> openNullForSession(const AudioDeviceOptions& options) {
    const auto& session = AudioSession::sharedInstance();
    double rate = session.preferredSampleRate();
    // Written as a negated range so that NaN also falls back to 44100.
    if (!(std::isfinite(rate) && rate >= 8000 && rate <= 384000)) rate = 44100;
    // A preferred duration of 0.005 s at 48000 Hz gives 240 frames. A result that is not finite or
    // is below 16 becomes 16, and the upper limit is 8192.
    double frames = std::round(session.preferredIOBufferDuration() * rate);
    if (!(std::isfinite(frames) && frames >= 16)) frames = 16;
    if (frames > 8192) frames = 8192;
    return AudioDevice::openNull(rate, static_cast<std::uint32_t>(frames), options.outputChannels,
                                 options.inputChannels);
}

} // namespace

std::shared_ptr<AudioDevice> AudioDevice::openDefault(const AudioDeviceOptions& givenOptions) {
    AudioDeviceOptions options = givenOptions;
    // The environment fills in the device name when the caller gave none; a name in the options
    // wins.
    if (options.deviceName.empty())
        if (const char* name = std::getenv("KX_AUDIO_DEVICE_NAME")) options.deviceName = name;
    const char* env = std::getenv("KX_AUDIO_DEVICE");
    const std::string_view choice = env ? env : "";
    if (choice == "null") return openNullForSession(options);
    // A back end chosen by name does not fall through to the next one: its opener throws when it
    // cannot open.
    if (choice == "jack") return openJack(options);
    if (choice == "pulse") return openPulse(options);
    if (choice == "alsa") return openAlsa(options);
    if (!choice.empty() && choice != "auto")
        deviceLog().write(LogType::Error, "KX_AUDIO_DEVICE=" + std::string(choice) +
                                              " is not auto, jack, pulse, alsa or null; choosing automatically");
    std::string jackWhy, pulseWhy, alsaWhy;
    if (auto jack = detail::JackDevice::open(options, &jackWhy)) return jack;
    if (auto pulse = detail::PulseDevice::open(options, &pulseWhy)) return pulse;
    if (auto alsa = detail::AlsaDevice::open(options, &alsaWhy)) return alsa;
    deviceLog().write(LogType::Error, "No audio output can be opened (JACK: " + jackWhy + "; PulseAudio: " + pulseWhy +
                                          "; ALSA: " + alsaWhy + "); using the null device, which plays nothing");
    return openNullForSession(options);
}

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The rate of the device openDefault() would open under `choice`, asked of each back end it
// would try in turn.
std::optional<double> askDefaultRate(std::string_view choice) {
    // An unrecognised value counts as automatic, as in openDefault, so that the rate belongs to
    // the device that would really be opened.
    const bool automatic = choice != "jack" && choice != "pulse" && choice != "alsa";
    AudioDeviceOptions options;
    options.deviceName = environmentValue("KX_AUDIO_DEVICE_NAME");
    if (automatic || choice == "jack")
        if (auto rate = detail::JackDevice::serverSampleRate()) return rate;
    if (automatic || choice == "pulse")
        if (auto rate = detail::PulseDevice::defaultSampleRate(options)) return rate;
    if (automatic || choice == "alsa")
        if (auto rate = detail::AlsaDevice::defaultSampleRate(options)) return rate;
    return std::nullopt;
}

} // namespace

std::optional<double> AudioDevice::defaultDeviceSampleRate(bool askAgain) {
    const std::string choice = environmentValue("KX_AUDIO_DEVICE");
    if (choice == "null") return std::nullopt;
    // One question at a time; the answer holds for the choices it was asked under.
    std::string askedUnder = choice;
    // These settings can change which device or server answers, so they are part of the cache key.
    // The newline keeps neighbouring values apart: "a" then "bc" differs from "ab" then "c".
    for (const char* name : {"KX_AUDIO_DEVICE_NAME", "JACK_DEFAULT_SERVER", "PULSE_SERVER", "ALSA_CONFIG_PATH"})
        askedUnder += '\n' + environmentValue(name);
    askedUnder += '\n' + std::to_string(AudioSession::sharedInstance().preferredSampleRate());
    static std::mutex mutex;
    static std::optional<std::string> askedFor;
    static std::optional<double> answer;
    std::lock_guard lock(mutex);
    // askedFor starts empty and so differs from any key, which makes the first call ask. The mutex
    // stays held during the question, so concurrent callers share its answer, and an answer of
    // none is kept like a rate.
    if (askAgain || askedFor != askedUnder) {
        answer = askDefaultRate(choice);
        // Stored after the answer, so a question that throws does not mark the new settings as
        // answered.
        askedFor = askedUnder;
    }
    return answer;
}

namespace {

Error openError(const char* what, const std::string& reason) {
    return Error(kOSStatusErrorDomain, detail::kAudioHardwareNotRunningError,
                 {{kLocalizedDescriptionKey, std::string("Cannot open ") + what},
                  {kLocalizedFailureReasonErrorKey, reason}});
}

} // namespace

std::shared_ptr<AudioDevice> AudioDevice::openJack(const AudioDeviceOptions& options) {
    std::string reason;
    if (auto jack = detail::JackDevice::open(options, &reason)) return jack;
    throw openError("a JACK client", reason);
}

std::shared_ptr<AudioDevice> AudioDevice::openPulse(const AudioDeviceOptions& options) {
    std::string reason;
    if (auto pulse = detail::PulseDevice::open(options, &reason)) return pulse;
    throw openError(options.outputChannels > 0 ? "a PulseAudio stream" : "a PulseAudio record stream", reason);
}

std::shared_ptr<AudioDevice> AudioDevice::openAlsa(const AudioDeviceOptions& options) {
    std::string reason;
    if (auto alsa = detail::AlsaDevice::open(options, &reason)) return alsa;
    throw openError(options.outputChannels > 0 ? "an ALSA output" : "an ALSA input", reason);
}

std::shared_ptr<AudioDevice> AudioDevice::openNull(double sampleRate, std::uint32_t bufferFrames,
                                                   std::uint32_t outputChannels, std::uint32_t inputChannels) {
    // The negated test rejects NaN as well as infinite, zero and negative rates. Zero channels are
    // allowed in either direction, and the upper bound is what a buffer list can hold.
    if (!(std::isfinite(sampleRate) && sampleRate > 0) || bufferFrames == 0 ||
        outputChannels > AudioBufferList::kMaxBuffers || inputChannels > AudioBufferList::kMaxBuffers)
        throw Error(kOSStatusErrorDomain, kParamErr,
                    {{kLocalizedDescriptionKey, std::string("Invalid null device configuration")}});
    return std::make_shared<detail::NullDevice>(sampleRate, bufferFrames, outputChannels, inputChannels);
}

void AudioDevice::setConfigurationChangeHandler(std::function<void()> handler) {
    std::function<void()> previous;
    {
        std::lock_guard lock(handlerMutex_);
        previous = std::exchange(configurationChangeHandler_, std::move(handler));
    }
    // The old handler (and what it captured) is released outside the lock.
}

void AudioDevice::configurationChanged() {
    // Once the process exits, the handler may use static objects already destroyed.
    const detail::ExitGuardedCall call;
    if (!call.entered()) return;
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMutex_);
        // The copy keeps the handler and its captures alive while it runs, and running it unlocked
        // lets it install another handler or drop the device without deadlock.
        handler = configurationChangeHandler_;
    }
    if (handler) handler();
}

} // namespace platform
