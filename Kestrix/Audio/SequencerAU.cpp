/*
 * Runs a musical clock on an audio device: each device period is turned into a beat position on a
 * tempo session's timeline and handed to a callback, while the device's own buffers are filled
 * with silence. App-side setters for tempo, quantum and playing leave their values in
 * sharedEngineData_ under engineDataLock; renderFunction collects them, applies them to a captured
 * state and commits it. Getters such as bpm and beatTime read a captured app state, so a request
 * shows there only after a period has committed it. deviceMutex_ guards the device pointer and
 * blocksMutex_ the listener blocks.
 */
#include "Kestrix/Audio/SequencerAU.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

namespace {

const platform::Log& sequencerAULog() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "general");
    return log;
}

std::string sequencerAUErrorText(const std::exception& error) {
    if (const auto* platformError = dynamic_cast<const platform::Error*>(&error))
        return platformError->localizedDescription();
    return error.what();
}

// Zero, negative and NaN products fail the comparison and give 0, since casting a negative or NaN
// double to an unsigned integer can be undefined.
std::uint64_t sequencerAULatencyTicks(double secondsToHostTime) {
    const double ticks = secondsToHostTime * platform::AudioSession::sharedInstance().outputLatency();
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

} // namespace

// One lock for all instances in the process. The render side only tries it, so holders should keep
// their sections short: a period that misses it leaves the requests waiting for a later one.
std::mutex& SequencerAU::engineDataLock() {
    static std::mutex lock;
    return lock;
}

SequencerAU::SequencerAU(double tempo, RenderCallback renderCallback,
                         std::function<void(platform::AudioDevice&)> completionHandler, DeviceOpener openDevice)
    : renderCallback_(std::move(renderCallback)), openDevice_(std::move(openDevice)) {
    if (!openDevice_) {
        // The output the engine plays through ticks the clock: no stream of its own, and its
        // periods are the instrument's. An engine that renders by hand has no periods to give,
        // and the clock then opens an output of its own.
        openDevice_ = [](double) {
            const auto engine = TWManager::engine();
            if (!engine->isInManualRenderingMode()) return engine->makePeriodDevice();
            platform::AudioDeviceOptions options;
            options.clientName = "Kestrix clock";
            options.autoConnect = false;
            return platform::AudioDevice::openDefault(options);
        };
    }
    // The session and a first sample rate must exist before the device is opened, because
    // setupAudioEngine asks the opener for that rate.
    initLinkData(tempo);
    try {
        setupAudioEngine();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the session made by
        // initLinkData has to be released here.
        platform_tempo_sync_delete(session_);
        throw;
    }
    routeChangeObserver_ = platform::NotificationCenter::defaultCenter()->addObserver(
        platform::kSessionRouteChangeNotification, &platform::AudioSession::sharedInstance(),
        [this](const platform::Notification&) { handleRouteChange(); });
    if (completionHandler) {
        if (auto device = this->device()) completionHandler(*device);
    }
}

SequencerAU::~SequencerAU() {
    // Teardown order matters: the observer captures this, and renderFunction uses the session, so
    // the session is deleted only after the device has been told to stop.
    platform::NotificationCenter::defaultCenter()->removeObserver(routeChangeObserver_);
    deallocAudioEngine();
    platform_tempo_sync_delete(session_);
}

void SequencerAU::initLinkData(double tempo) {
    // The timebase gives nanoseconds per tick as numer / denom, so this is ticks per second: 125 /
    // 3 gives 24,000,000, and a latency of 0.01 s then becomes 240,000 ticks.
    secondsToHostTime_ =
        1e9 * platform::HostTime::timebaseDenom() / static_cast<double>(platform::HostTime::timebaseNumer());
    session_ = platform_tempo_sync_create(tempo);
    if (!session_) throw platform::Error(platform::kOSStatusErrorDomain, -1);
    sampleRate_.store(platform::AudioSession::sharedInstance().sampleRate(), std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(engineDataLock());
        sharedEngineData_ = EngineData{};
        sharedEngineData_.outputLatency = sequencerAULatencyTicks(secondsToHostTime_);
        localEngineData_ = sharedEngineData_;
    }
    timeAtLastClick_ = 0;
    // The callbacks get this as a raw pointer, so the object must stay at its address until the
    // session is deleted.
    platform_tempo_sync_set_tempo_callback(
        session_, [](double bpm, void* context) { static_cast<SequencerAU*>(context)->tempoChanged(bpm); }, this);
    platform_tempo_sync_set_start_stop_callback(
        session_, [](int playing, void* context) { static_cast<SequencerAU*>(context)->startStopChanged(playing != 0); },
        this);
    platform_tempo_sync_set_enabled_callback(
        session_, [](int enabled, void* context) { static_cast<SequencerAU*>(context)->enabledChanged(enabled != 0); },
        this);
}

void SequencerAU::setupAudioEngine() {
    try {
        platform::AudioSession::sharedInstance().setCategory(platform::SessionCategory::Playback,
                                                             platform::kSessionModeDefault,
                                                             platform::SessionOption::MixWithOthers);
    } catch (const std::exception& error) {
        sequencerAULog().write(platform::LogType::Error,
                               "Error setting category Audio Session: " + sequencerAUErrorText(error));
    }
    auto device = openDevice_(sampleRate());
    if (!device) throw platform::Error(platform::kOSStatusErrorDomain, -1);
    // The frames the clock counts are the device's: its rate is the output format's.
    if (const double rate = device->sampleRate(); std::isfinite(rate) && rate > 0)
        sampleRate_.store(rate, std::memory_order_relaxed);
    // The device may have been replaced by the time the handler runs, so raw is used only while
    // device_ still holds it. The lock is released before outputFormatChanged, which takes
    // deviceMutex_ again through stop and deallocAudioEngine; std::mutex is not recursive.
    device->setConfigurationChangeHandler([this, raw = device.get()] {
        double rate = 0;
        {
            const std::lock_guard<std::mutex> lock(deviceMutex_);
            if (device_.get() != raw) return;
            rate = raw->sampleRate();
        }
        outputFormatChanged(rate);
    });
    const std::lock_guard<std::mutex> lock(deviceMutex_);
    device_ = std::move(device);
}

void SequencerAU::deallocAudioEngine() {
    // The pointer is taken out under the lock, but the handler is cleared and the device stopped
    // outside it, because the handler locks deviceMutex_ itself. A second call finds null and
    // returns.
    std::shared_ptr<platform::AudioDevice> device;
    {
        const std::lock_guard<std::mutex> lock(deviceMutex_);
        device = std::move(device_);
    }
    if (!device) return;
    device->setConfigurationChangeHandler({});
    device->stop();
}

// Returns a shared owner, so the device outlives a replacement by another thread while the caller
// uses it.
std::shared_ptr<platform::AudioDevice> SequencerAU::device() const {
    const std::lock_guard<std::mutex> lock(deviceMutex_);
    return device_;
}

void SequencerAU::start() {
    try {
        platform::AudioSession::sharedInstance().setActive(true);
    } catch (const std::exception& error) {
        sequencerAULog().write(platform::LogType::Error, "Couldn't activate audio session: " + sequencerAUErrorText(error));
    }
    if (auto device = this->device()) {
        try {
            device->start(*this);
        } catch (const std::exception& error) {
            sequencerAULog().write(platform::LogType::Error, "Couldn't start the clock's device: " + sequencerAUErrorText(error));
        }
    }
}

void SequencerAU::stop() {
    if (auto device = this->device()) device->stop();
    try {
        platform::AudioSession::sharedInstance().setActive(false);
    } catch (const std::exception& error) {
        sequencerAULog().write(platform::LogType::Error,
                               "Couldn't deactivate audio session: " + sequencerAUErrorText(error));
    }
}

bool SequencerAU::isRunning() const {
    const auto device = this->device();
    return device && device->isRunning();
}

void SequencerAU::outputFormatChanged(double newSampleRate) {
    if (!(newSampleRate > 0) || newSampleRate == sampleRate()) return;
    stop();
    deallocAudioEngine();
    // Stored before the rebuild because setupAudioEngine passes sampleRate() to the opener: going
    // from 44100 to 48000, the opener is asked for 48000, and the rate the new device reports then
    // replaces that if it is finite and positive.
    sampleRate_.store(newSampleRate, std::memory_order_relaxed);
    setupAudioEngine();
    start();
}

// MARK: App side

bool SequencerAU::isPlaying() const {
    platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session_);
    if (!state) return false;
    const bool playing = platform_tempo_sync_is_playing(state) != 0;
    platform_tempo_sync_release_state(state);
    return playing;
}

// Only a flag is set; the change takes effect when a render period collects it, so isPlaying keeps
// its old answer until then.
void SequencerAU::setIsPlaying(bool playing) {
    const std::lock_guard<std::mutex> lock(engineDataLock());
    if (playing)
        sharedEngineData_.requestStart = true;
    else
        sharedEngineData_.requestStop = true;
}

void SequencerAU::toggleAudioUnitPlayPause() { setIsPlaying(!isPlaying()); }

double SequencerAU::bpm() const {
    platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session_);
    if (!state) return 0;
    const double tempo = platform_tempo_sync_tempo(state);
    platform_tempo_sync_release_state(state);
    return tempo;
}

// Keeps one pending tempo: setting 120 and then 125 before a period collects them proposes only
// 125.
void SequencerAU::setBpm(double bpm) {
    if (std::isnan(bpm)) return;
    const std::lock_guard<std::mutex> lock(engineDataLock());
    sharedEngineData_.proposeBpm = bpm;
}

// Gives the beat for the present moment with no output latency added, unlike the beat passed to
// the render callback. quantum() takes engineDataLock, so this must not be called while holding
// it.
double SequencerAU::beatTime() const {
    platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session_);
    if (!state) return 0;
    const double beat = platform_tempo_sync_beat_at_time(state, platform::HostTime::now(), quantum());
    platform_tempo_sync_release_state(state);
    return beat;
}

double SequencerAU::quantum() const {
    const std::lock_guard<std::mutex> lock(engineDataLock());
    return sharedEngineData_.quantum;
}

void SequencerAU::setQuantum(double quantum) {
    // Written as a negation so that NaN is refused along with values outside 0 to 1,000,000; the
    // former quantum then stays.
    if (!(quantum >= 0 && quantum <= 1e6)) return;
    const std::lock_guard<std::mutex> lock(engineDataLock());
    sharedEngineData_.quantum = quantum;
}

bool SequencerAU::isLinkEnabled() const { return platform_tempo_sync_is_enabled(session_) != 0; }

void SequencerAU::handleRouteChange() {
    const std::uint64_t latency = sequencerAULatencyTicks(secondsToHostTime_);
    const std::lock_guard<std::mutex> lock(engineDataLock());
    sharedEngineData_.outputLatency = latency;
}

SequencerAU::EngineData SequencerAU::sharedEngineData() const {
    const std::lock_guard<std::mutex> lock(engineDataLock());
    return sharedEngineData_;
}

void SequencerAU::setLinkStartStopStateChangedBlock(std::function<void(bool)> block) {
    const std::lock_guard<std::mutex> lock(blocksMutex_);
    startStopBlock_ = std::move(block);
}

void SequencerAU::setLinkTempoChangedBlock(std::function<void(double)> block) {
    const std::lock_guard<std::mutex> lock(blocksMutex_);
    tempoBlock_ = std::move(block);
}

void SequencerAU::setLinkIsEnabledCallbackBlock(std::function<void(bool)> block) {
    const std::lock_guard<std::mutex> lock(blocksMutex_);
    enabledBlock_ = std::move(block);
}

void SequencerAU::tempoChanged(double bpm) {
    setBpm(bpm);
    std::function<void(double)> block;
    {
        // The block is copied and then called without the mutex, so it may set a new block itself
        // without deadlock; startStopChanged and enabledChanged do the same.
        const std::lock_guard<std::mutex> lock(blocksMutex_);
        block = tempoBlock_;
    }
    if (block) block(bpm);
}

void SequencerAU::startStopChanged(bool isPlaying) {
    std::function<void(bool)> block;
    {
        const std::lock_guard<std::mutex> lock(blocksMutex_);
        block = startStopBlock_;
    }
    if (block) block(isPlaying);
}

void SequencerAU::enabledChanged(bool isEnabled) {
    std::function<void(bool)> block;
    {
        const std::lock_guard<std::mutex> lock(blocksMutex_);
        block = enabledBlock_;
    }
    if (block) block(isEnabled);
}

// MARK: Render side

void SequencerAU::renderDevice(std::uint32_t frames, const platform::AudioBufferList*,
                               platform::AudioBufferList& output, const platform::AudioTimeStamp& timeStamp) noexcept {
    renderFunction(frames, output, timeStamp.hostTime);
}

void SequencerAU::renderFunction(std::uint32_t frameCount, platform::AudioBufferList& output,
                                 std::uint64_t timeStampHostTime) noexcept {
    // The render callback gets only a frame count and a beat, never these buffers, so they are
    // cleared here to keep leftover data from being played.
    for (std::uint32_t i = 0; i < output.numberBuffers && i < platform::AudioBufferList::kMaxBuffers; ++i)
        if (output.buffers[i].data) std::memset(output.buffers[i].data, 0, output.buffers[i].dataByteSize);

    platform_tempo_sync_state* state = platform_tempo_sync_capture_audio_state(session_);
    double proposal = invalidMarker;
    std::uint64_t hostTime = 0;
    auto& lock = engineDataLock();
    // The render thread must not wait for the app side, so the lock is only tried. On a miss the
    // requests stay flagged for a later period, and the last copied latency and quantum are used.
    if (lock.try_lock()) {
        localEngineData_.outputLatency = sharedEngineData_.outputLatency;
        proposal = sharedEngineData_.proposeBpm;
        localEngineData_.quantum = sharedEngineData_.quantum;
        sharedEngineData_.resetToBeatTime = invalidMarker;
        const bool requestStart = sharedEngineData_.requestStart;
        const bool requestStop = sharedEngineData_.requestStop;
        sharedEngineData_.requestStart = false;
        sharedEngineData_.requestStop = false;
        sharedEngineData_.proposeBpm = invalidMarker;
        lock.unlock();
        // Shifted to when the frames are heard: a stamp of 1,000,000 with 240,000 ticks of latency
        // gives 1,240,000. Starts, stops, tempo changes and the reported beat all use this time.
        hostTime = timeStampHostTime + localEngineData_.outputLatency;
        if (requestStart && !platform_tempo_sync_is_playing(state)) platform_tempo_sync_set_is_playing(state, 1, hostTime);
        if (requestStop && platform_tempo_sync_is_playing(state)) platform_tempo_sync_set_is_playing(state, 0, hostTime);
    } else {
        hostTime = timeStampHostTime + localEngineData_.outputLatency;
    }

    // Beat 0 falls on the moment playing started, requested once per start: requested again while
    // playing, it would pull the timeline back after every tempo change.
    const bool playing = platform_tempo_sync_is_playing(state) != 0;
    if (isPlaying_ && !playing) {
        isPlaying_ = false;
    } else if (!isPlaying_ && playing) {
        platform_tempo_sync_request_beat_at_start_playing_time(state, 0.0, localEngineData_.quantum);
        isPlaying_ = true;
    }
    // proposal still holds invalidMarker when the lock was missed or no tempo was pending, and the
    // tempo is then left alone.
    if (proposal != invalidMarker) platform_tempo_sync_set_tempo(state, proposal, hostTime);
    platform_tempo_sync_commit_audio_state(session_, state);

    if (renderCallback_)
        renderCallback_(frameCount, platform_tempo_sync_beat_at_time(state, hostTime, localEngineData_.quantum));
}
