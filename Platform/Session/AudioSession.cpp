/*
 * Holds the audio session's settings, route and inputs in one mutex-guarded state and answers
 * queries from it. The setters for category, preferences, activation and input choice first pass
 * through enter, which logs the call and may throw a refusal set beforehand, so a refused call
 * leaves the settings as they were. Hardware values, latency, route and available inputs are
 * reported through setters that skip that step. The mutex is not recursive, so observers, the
 * route notification and the device query all run without it.
 */
#include "Platform/Session/AudioSession.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <variant>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

namespace platform {

std::string categoryOptionsText(std::uint64_t options) {
    return "CategoryOptions(rawValue: " + std::to_string(options) + ")";
}

// Everything here is read and written under `mutex`. An empty optional means nothing has been
// reported or chosen, and a preferred rate or duration of 0 means no preference.
struct AudioSession::State {
    mutable std::mutex mutex;
    std::string category = SessionCategory::SoloAmbient;
    std::string mode = kSessionModeDefault;
    std::uint64_t options = 0;
    bool active = false;
    bool haptics = false;
    double preferredRate = 0;
    double preferredDuration = 0;
    std::optional<double> hardwareRate;
    std::optional<double> hardwareDuration;
    double outputLatency = 0;
    SessionRoute route;
    std::optional<std::vector<SessionPort>> availableInputs;
    // Only the UID is kept, so the port is looked up afresh in the current list and its latest
    // data source is seen.
    std::optional<std::string> preferredInputUID;
    std::function<void(const SessionPort&)> preferredInputObserver;
    std::vector<SessionCallRecord> calls;
    // At most one refusal per call, either an Error or an Exception; setting another replaces it.
    std::map<SessionCall, std::variant<Error, Exception>> refusals;
};

AudioSession& AudioSession::sharedInstance() {
    // Never destroyed: a device's watcher thread may still report to it while the program's static
    // objects go at exit.
    static AudioSession* const session = new AudioSession;
    return *session;
}

AudioSession::AudioSession() : state_(std::make_unique<State>()) {}
AudioSession::~AudioSession() = default;

// Records the call, then throws the refusal set for it, if any.
void AudioSession::enter(const SessionCallRecord& record) {
    std::unique_lock lock(state_->mutex);
    // Logged before the refusal is looked up, so refused calls appear in calls() too.
    state_->calls.push_back(record);
    auto it = state_->refusals.find(record.call);
    if (it == state_->refusals.end()) return;
    // Copied while locked, since another thread may clear or replace the entry once the lock is
    // released.
    auto refusal = it->second;
    lock.unlock();
    // Each alternative is thrown as its own type, so a caller can catch Error and Exception
    // separately.
    if (auto* error = std::get_if<Error>(&refusal)) throw *error;
    throw std::get<Exception>(refusal);
}

void AudioSession::setCategory(const std::string& category, const std::string& mode, std::uint64_t options) {
    // Must come before the lock below, as enter takes the same mutex. The three values then change
    // together under one lock.
    enter({.call = SessionCall::SetCategory, .category = category, .mode = mode, .options = options});
    std::lock_guard lock(state_->mutex);
    state_->category = category;
    state_->mode = mode;
    state_->options = options;
}

void AudioSession::setAllowHapticsAndSystemSoundsDuringRecording(bool allow) {
    enter({.call = SessionCall::SetAllowHaptics, .flag = allow});
    std::lock_guard lock(state_->mutex);
    state_->haptics = allow;
}

// The rate is stored unchecked; the fallbacks that read it treat anything not above 0 as no
// preference.
void AudioSession::setPreferredSampleRate(double rate) {
    enter({.call = SessionCall::SetPreferredSampleRate, .value = rate});
    std::lock_guard lock(state_->mutex);
    state_->preferredRate = rate;
}

void AudioSession::setPreferredIOBufferDuration(double seconds) {
    enter({.call = SessionCall::SetPreferredIOBufferDuration, .value = seconds});
    std::lock_guard lock(state_->mutex);
    state_->preferredDuration = seconds;
}

void AudioSession::setActive(bool active, std::uint64_t options) {
    // The options go into the call record only; the state keeps just the flag.
    enter({.call = SessionCall::SetActive, .options = options, .flag = active});
    std::lock_guard lock(state_->mutex);
    state_->active = active;
}

std::string AudioSession::category() const {
    std::lock_guard lock(state_->mutex);
    return state_->category;
}

std::string AudioSession::mode() const {
    std::lock_guard lock(state_->mutex);
    return state_->mode;
}

std::uint64_t AudioSession::categoryOptions() const {
    std::lock_guard lock(state_->mutex);
    return state_->options;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

bool AudioSession::allowHapticsAndSystemSoundsDuringRecording() const {
    std::lock_guard lock(state_->mutex);
    return state_->haptics;
}

double AudioSession::preferredSampleRate() const {
    std::lock_guard lock(state_->mutex);
    return state_->preferredRate;
}

double AudioSession::preferredIOBufferDuration() const {
    std::lock_guard lock(state_->mutex);
    return state_->preferredDuration;
}

// A rate reported through setHardwareValues wins, then the default device's, then the preferred
// one, then 44100. The inner scope releases the lock before the fallback, which locks the same
// mutex itself.
double AudioSession::sampleRate() const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->hardwareRate) return *state_->hardwareRate;
    }
    return defaultDeviceSampleRate();
}

double AudioSession::defaultDeviceSampleRate(bool askAgain) const {
    // Asked without the session's lock: a server may take a few milliseconds to answer.
    if (const auto deviceRate = AudioDevice::defaultDeviceSampleRate(askAgain)) return *deviceRate;
    std::lock_guard lock(state_->mutex);
    return state_->preferredRate > 0 ? state_->preferredRate : 44100.0;
}

// Takes the reported duration, then the preferred one, then the length of 1024 frames: at 48000 Hz
// that is about 0.0213 seconds. Unlike sampleRate it never asks the device, so it can hold the
// lock throughout.
double AudioSession::ioBufferDuration() const {
    std::lock_guard lock(state_->mutex);
    if (state_->hardwareDuration) return *state_->hardwareDuration;
    if (state_->preferredDuration > 0) return state_->preferredDuration;
    const double rate = state_->hardwareRate.value_or(state_->preferredRate > 0 ? state_->preferredRate : 44100.0);
    return 1024.0 / rate;
}

// Both values override the preferences and the device query until they are set again or reset()
// clears them.
void AudioSession::setHardwareValues(double sampleRate, double ioBufferDuration) {
    std::lock_guard lock(state_->mutex);
    state_->hardwareRate = sampleRate;
    state_->hardwareDuration = ioBufferDuration;
}

double AudioSession::outputLatency() const {
    std::lock_guard lock(state_->mutex);
    return state_->outputLatency;
}

void AudioSession::setOutputLatency(double seconds) {
    // Written as a negated range so that NaN is rejected as well; a rejected value is ignored
    // silently and the old latency stays.
    if (!(seconds >= 0 && seconds <= 3600)) return;
    std::lock_guard lock(state_->mutex);
    state_->outputLatency = seconds;
}

SessionRoute AudioSession::currentRoute() const {
    std::lock_guard lock(state_->mutex);
    return state_->route;
}

namespace {

bool containsPort(const SessionRoute& route, const SessionPort& port) {
    return std::find(route.inputs.begin(), route.inputs.end(), port) != route.inputs.end() ||
           std::find(route.outputs.begin(), route.outputs.end(), port) != route.outputs.end();
}

// A port of the new route missing from the old one is an arrival; anything else a departure.
RouteChangeReason reasonFromPorts(const SessionRoute& before, const SessionRoute& after) {
    // Swapping a speaker for headphones counts as an arrival although the speaker also left. Only
    // when every new port was already in the old route is it a departure.
    for (const auto* ports : {&after.inputs, &after.outputs})
        for (const SessionPort& port : *ports)
            if (!containsPort(before, port)) return RouteChangeReason::NewDeviceAvailable;
    return RouteChangeReason::OldDeviceUnavailable;
}

} // namespace

void AudioSession::setCurrentRoute(SessionRoute route, std::optional<RouteChangeReason> reason) {
    {
        std::lock_guard lock(state_->mutex);
        // Reporting the same route again posts nothing, even when a reason is given.
        if (state_->route == route) return;
        // The reason has to be worked out before the move below overwrites the old route.
        if (!reason) reason = reasonFromPorts(state_->route, route);
        state_->route = std::move(route);
    }
    // Posted from the main queue, never inside the caller: device back ends report their route
    // while they start, and observers may restart the engine.
    const auto value = static_cast<std::uint64_t>(*reason);
    // The block holds a plain `this`, so the session must live until the block has run; the shared
    // one does. It carries the reason but not the route, so after two quick changes an observer
    // reading currentRoute() may see the later route both times.
    DispatchQueue::main()->async([this, value] {
        NotificationCenter::defaultCenter()->post(kSessionRouteChangeNotification, this,
                                                  {{kSessionRouteChangeReasonKey, value}});
    });
}

namespace {

Error badParameter(const std::string& what) {
    return Error(kSessionErrorDomain, kSessionErrorBadParam, {{kLocalizedDescriptionKey, what}});
}

// The result points into the given list, so it is good only while the lock is held and the list is
// unchanged. It is null when the list is unset or has no such UID; the first match wins.
SessionPort* findInput(std::optional<std::vector<SessionPort>>& inputs, const std::string& uid) {
    if (!inputs) return nullptr;
    auto it = std::find_if(inputs->begin(), inputs->end(), [&](const SessionPort& p) { return p.uid == uid; });
    return it == inputs->end() ? nullptr : &*it;
}

} // namespace

std::optional<std::vector<SessionPort>> AudioSession::availableInputs() const {
    std::lock_guard lock(state_->mutex);
    return state_->availableInputs;
}

void AudioSession::setAvailableInputs(std::optional<std::vector<SessionPort>> ports) {
    std::lock_guard lock(state_->mutex);
    // A port listed before keeps the data source selected on it while it still offers it.
    if (ports && state_->availableInputs) {
        for (SessionPort& port : *ports) {
            const SessionPort* before = findInput(state_->availableInputs, port.uid);
            // Nothing is carried over when the new entry brings its own selection, when the port
            // was not listed before, or when it had no selection.
            if (port.selectedDataSource || !before || !before->selectedDataSource) continue;
            if (std::find(port.dataSources.begin(), port.dataSources.end(), *before->selectedDataSource) !=
                port.dataSources.end())
                port.selectedDataSource = before->selectedDataSource;
        }
    }
    // The preferred UID is left alone, so a preferred port that drops out of the list becomes
    // preferredInput() again once it returns.
    state_->availableInputs = std::move(ports);
}

// Looked up on each call, so the result is empty while the chosen port is not in the list.
std::optional<SessionPort> AudioSession::preferredInput() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->preferredInputUID) return std::nullopt;
    if (const SessionPort* port = findInput(state_->availableInputs, *state_->preferredInputUID)) return *port;
    return std::nullopt;
}

void AudioSession::setPreferredInput(const SessionPort& port) {
    enter({.call = SessionCall::SetPreferredInput, .name = port.uid});
    std::function<void(const SessionPort&)> observer;
    SessionPort chosen;
    {
        std::lock_guard lock(state_->mutex);
        // The listed port is passed on rather than the caller's copy, so the observer sees the
        // data source selected in the session. An unknown UID throws before anything is changed.
        const SessionPort* found = findInput(state_->availableInputs, port.uid);
        if (!found) throw badParameter("No available input " + port.uid);
        state_->preferredInputUID = port.uid;
        chosen = *found;
        observer = state_->preferredInputObserver;
    }
    // Called after unlocking and with copies, so the observer may call back into the session
    // without deadlock.
    if (observer) observer(chosen);
}

void AudioSession::setInputDataSource(const std::string& dataSourceName) {
    enter({.call = SessionCall::SetInputDataSource, .name = dataSourceName});
    std::function<void(const SessionPort&)> observer;
    SessionPort chosen;
    {
        std::lock_guard lock(state_->mutex);
        // Acts on the preferred input, so setPreferredInput must have succeeded earlier and the
        // port must still be listed.
        SessionPort* port = state_->preferredInputUID ? findInput(state_->availableInputs, *state_->preferredInputUID)
                                                      : nullptr;
        if (!port) throw badParameter("No preferred input");
        if (std::find(port->dataSources.begin(), port->dataSources.end(), dataSourceName) == port->dataSources.end())
            throw badParameter("No data source " + dataSourceName);
        // Writes through the pointer into the stored list, so availableInputs() and
        // preferredInput() both show the new selection.
        port->selectedDataSource = dataSourceName;
        chosen = *port;
        observer = state_->preferredInputObserver;
    }
    if (observer) observer(chosen);
}

void AudioSession::setPreferredInputObserver(std::function<void(const SessionPort&)> observer) {
    std::lock_guard lock(state_->mutex);
    // An empty function removes the observer. A call that has already copied the old one may still
    // run it afterwards.
    state_->preferredInputObserver = std::move(observer);
}

std::vector<SessionCallRecord> AudioSession::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void AudioSession::clearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

// Stays in force for every later call of that kind until clearRefusals() or reset(). It shares its
// slot with raiseOn, so the latest of the two wins.
void AudioSession::refuse(SessionCall call, const Error& error) {
    std::lock_guard lock(state_->mutex);
    state_->refusals.insert_or_assign(call, error);
}

void AudioSession::raiseOn(SessionCall call, const Exception& exception) {
    std::lock_guard lock(state_->mutex);
    state_->refusals.insert_or_assign(call, exception);
}

void AudioSession::clearRefusals() {
    std::lock_guard lock(state_->mutex);
    state_->refusals.clear();
}

// Resets field by field because State also holds the mutex locked here, so a new field must be
// added by hand with the default it has in State. The preferred input observer is kept, and no
// route notification is posted.
void AudioSession::reset() {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    s.category = SessionCategory::SoloAmbient;
    s.mode = kSessionModeDefault;
    s.options = 0;
    s.active = false;
    s.haptics = false;
    s.preferredRate = 0;
    s.preferredDuration = 0;
    s.hardwareRate.reset();
    s.hardwareDuration.reset();
    s.outputLatency = 0;
    s.route = {};
    s.availableInputs.reset();
    s.preferredInputUID.reset();
    s.calls.clear();
    s.refusals.clear();
}

} // namespace platform
