/*
 * Calls a client once per buffer period from a thread paced by the monotonic clock, and drops what
 * the client renders. Both start and stop go through stopLocked under controlMutex_, so the old
 * thread is joined before a new one begins and the two never share the sample buffers. The running
 * thread learns that it must end from stopRequested_, which it reads once per period.
 */
#include "Platform/Audio/NullDevice.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>

#include "Platform/Audio/DenormalMode.hpp"
#include "Platform/Audio/DeviceSupport.hpp"
#include "Platform/Audio/RenderThread.hpp"

namespace platform::detail {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// The deadline is absolute, so a wait cut short by a signal resumes with the same value and does
// not grow longer. A deadline already past returns at once.
void sleepUntil(std::int64_t deadline) {
    const timespec at{static_cast<time_t>(deadline / kNanosecondsPerSecond),
                      static_cast<long>(deadline % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

NullDevice::NullDevice(double sampleRate, std::uint32_t bufferFrames, std::uint32_t outputChannels,
                       std::uint32_t inputChannels)
    : sampleRate_(sampleRate), bufferFrames_(bufferFrames), outputChannels_(outputChannels),
      inputChannels_(inputChannels) {}

NullDevice::~NullDevice() {
    std::lock_guard lock(controlMutex_);
    stopLocked();
}

SessionRoute NullDevice::route() const {
    SessionRoute route;
    for (std::uint32_t i = 1; i <= outputChannels_; ++i)
        route.outputs.push_back({SessionPort::LineOut, "out_" + std::to_string(i), "null:out_" + std::to_string(i)});
    for (std::uint32_t i = 1; i <= inputChannels_; ++i)
        route.inputs.push_back({SessionPort::LineIn, "in_" + std::to_string(i), "null:in_" + std::to_string(i)});
    return route;
}

void NullDevice::start(Client& client) {
    std::lock_guard lock(controlMutex_);
    // Joining the old thread first matters because the assignments below may move the storage it
    // renders into.
    stopLocked();
    outputSamples_.assign(static_cast<std::size_t>(outputChannels_) * bufferFrames_, 0.0f);
    inputSamples_.assign(static_cast<std::size_t>(inputChannels_) * bufferFrames_, 0.0f);
    stopRequested_.store(false);
    running_.store(true);
    // The thread keeps a reference to the client, not a copy, so the client must live until stop
    // has returned.
    thread_ = std::thread(&NullDevice::run, this, std::ref(client));
    AudioSession::sharedInstance().setHardwareValues(sampleRate_, bufferFrames_ / sampleRate_);
    AudioSession::sharedInstance().setOutputLatency(0);
    // The route is the engine's to report (AudioEngine::start).
}

void NullDevice::stop() {
    std::lock_guard lock(controlMutex_);
    stopLocked();
}

// The caller holds controlMutex_. A thread never started or already joined is not joinable, which
// makes a second stop harmless. The join can last for the current render and the sleep after it,
// and must not be reached from the timer thread, which cannot join itself.
void NullDevice::stopLocked() {
    if (!thread_.joinable()) return;
    stopRequested_.store(true);
    thread_.join();
    running_.store(false);
}

// Period n starts at start + n × period, computed from the start so that rounding never drifts.
// After a stall of more than a period the schedule restarts from now instead of catching up.
void NullDevice::run(Client& client) {
    enableFlushDenormalsOnThisThread();
    const std::uint32_t bytes = bufferFrames_ * static_cast<std::uint32_t>(sizeof(float));
    AudioBufferList output;
    output.numberBuffers = outputChannels_;
    AudioBufferList input;
    input.numberBuffers = inputChannels_;
    for (std::uint32_t i = 0; i < inputChannels_; ++i)
        input.buffers[i] = {1, bytes, inputSamples_.data() + static_cast<std::size_t>(i) * bufferFrames_};

    // Kept as a fraction: 512 frames at 48000 Hz last 10,666,666.67 ns, so period 3 falls at
    // 32,000,000 ns, where adding up rounded periods would give 32,000,001.
    const double periodNanoseconds = bufferFrames_ * 1e9 / sampleRate_;
    std::int64_t origin = monotonicNanoseconds();
    std::uint64_t periods = 0; // since origin
    std::uint64_t framesRendered = 0;
    while (!stopRequested_.load(std::memory_order_relaxed)) {
        for (std::uint32_t i = 0; i < outputChannels_; ++i) {
            float* data = outputSamples_.data() + static_cast<std::size_t>(i) * bufferFrames_;
            std::fill(data, data + bufferFrames_, 0.0f);
            // Set anew each period, since the client gets the list by mutable reference and may
            // have changed it.
            output.buffers[i] = {1, bytes, data};
        }
        {
            const RenderThreadScope rendering;
            const AudioTimeStamp stamp = deviceTimeStamp(framesRendered);
            client.renderDevice(bufferFrames_, inputChannels_ ? &input : nullptr, output, stamp);
        }
        // Not reset when the schedule restarts below, so the client's time stamps stay continuous
        // across a stall.
        framesRendered += bufferFrames_;

        ++periods;
        std::int64_t deadline = origin + static_cast<std::int64_t>(std::llround(periods * periodNanoseconds));
        const std::int64_t now = monotonicNanoseconds();
        if (now - deadline > static_cast<std::int64_t>(periodNanoseconds)) {
            origin = now;
            periods = 0;
            deadline = now;
        }
        sleepUntil(deadline);
    }
}

} // namespace platform::detail
