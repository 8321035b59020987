/*
 * Wraps a Link session in a C interface, converting host ticks to the session's microseconds on
 * the way in and back on the way out. Tempos are clamped and beats and quanta checked before they
 * reach Link. A caller captures a state, reads or edits it, then commits it; an edit stays in the
 * captured state until that commit. App captures are separate heap objects, while the audio
 * capture refills one slot inside the session. The functions that read or edit a state need one
 * that a capture has filled.
 */
#include "Platform/Foundation/TempoSync.h"

// The session's network code uses fences ThreadSanitizer cannot model; GCC warns where they inline.
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#ifndef LINK_PLATFORM_LINUX
#define LINK_PLATFORM_LINUX 1
#endif
#include <ableton/Link.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <new>
#include <optional>

#include "Platform/Audio/AudioBuffer.hpp"

namespace {

// Host ticks times a timebase factor can exceed 64 bits, so the conversions multiply in 128. The
// __extension__ keyword keeps pedantic builds from warning about the non-standard type.
__extension__ typedef __int128 TempoSyncWide;

// Far beyond any real host time, and small enough that the timeline's integer beat arithmetic
// cannot overflow at 999 BPM.
constexpr std::int64_t kTempoSyncMaxMicros = std::int64_t{1} << 52;
constexpr double kTempoSyncMaxBeat = 1e9;
constexpr double kTempoSyncMaxQuantum = 1e6;

// The session's clock: platform::HostTime's monotonic clock, in microseconds.
struct TempoSyncHostClock {
    // Goes through the same conversion as the callers' host times, so the session's "now" and a
    // time passed in compare directly.
    std::chrono::microseconds micros() const {
        return std::chrono::microseconds(platform_tempo_sync_micros_at_host_time(platform::HostTime::now()));
    }
};

using TempoSyncLink = ableton::BasicLink<TempoSyncHostClock>;

// An unusable quantum becomes 0 instead of an error: 4 stays 4, while -1, 2e6, infinity and NaN
// all give 0.
double tempoSyncQuantum(double quantum) {
    return std::isfinite(quantum) && quantum >= 0 && quantum <= kTempoSyncMaxQuantum ? quantum : 0.0;
}

bool tempoSyncBeatIsValid(double beat) { return std::isfinite(beat) && std::fabs(beat) <= kTempoSyncMaxBeat; }

std::chrono::microseconds tempoSyncMicros(std::uint64_t hostTime) {
    return std::chrono::microseconds(platform_tempo_sync_micros_at_host_time(hostTime));
}

} // namespace

// Empty until a capture fills it, which lets the session own its audio slot before the first
// capture.
struct platform_tempo_sync_state {
    std::optional<TempoSyncLink::SessionState> state;
};

struct platform_tempo_sync {
    explicit platform_tempo_sync(double bpm) : link(bpm) {}

    TempoSyncLink link;
    platform_tempo_sync_state audioState;
    std::mutex enabledMutex; // enabling and its callback
    platform_tempo_sync_enabled_callback enabledCallback = nullptr;
    void* enabledContext = nullptr;
};

extern "C" {

// Both divisions truncate: with a 1:1 timebase, 2,500,999 ticks are 2,500,999 ns and give 2500
// microseconds.
int64_t platform_tempo_sync_micros_at_host_time(uint64_t hostTime) {
    const TempoSyncWide nanoseconds = static_cast<TempoSyncWide>(hostTime) * platform::HostTime::timebaseNumer() /
                                      platform::HostTime::timebaseDenom();
    const TempoSyncWide micros = nanoseconds / 1000;
    // Compared while still 128 bits wide, so a huge tick count ends at the limit and cannot wrap
    // to a negative time.
    return micros > kTempoSyncMaxMicros ? kTempoSyncMaxMicros : static_cast<int64_t>(micros);
}

uint64_t platform_tempo_sync_host_time_at_micros(int64_t micros) {
    // Host times are unsigned, so a negative time would otherwise turn into a huge tick count.
    if (micros <= 0) return 0;
    const TempoSyncWide nanoseconds = static_cast<TempoSyncWide>(micros) * 1000;
    // Multiplies before dividing to keep precision. A round trip still loses the part below a
    // microsecond: 2,500,999 ticks at 1:1 come back as 2,500,000.
    return static_cast<uint64_t>(nanoseconds * platform::HostTime::timebaseDenom() /
                                 platform::HostTime::timebaseNumer());
}

platform_tempo_sync* platform_tempo_sync_create(double bpm) {
    // Must precede the clamp: fmax ignores a NaN operand, so NaN would come out as the minimum,
    // 20, and not as 120. Infinities need no test, since the clamp brings them to 20 or 999.
    if (std::isnan(bpm)) bpm = 120;
    bpm = std::fmin(std::fmax(bpm, PLATFORM_TEMPO_SYNC_MIN_BPM), PLATFORM_TEMPO_SYNC_MAX_BPM);
    try {
        auto* session = new platform_tempo_sync(bpm);
        session->link.enableStartStopSync(true);
        return session;
    } catch (...) {
        // An exception must not cross the C boundary, so a failed allocation or session start is
        // reported as null.
        return nullptr;
    }
}

void platform_tempo_sync_delete(platform_tempo_sync* session) { delete session; }

int platform_tempo_sync_is_enabled(const platform_tempo_sync* session) { return session->link.isEnabled() ? 1 : 0; }

void platform_tempo_sync_enable(platform_tempo_sync* session, int enable) {
    // Held through the callback, so changes made on several threads are reported one at a time and
    // in order. The mutex is not recursive: the callback must not call this function or the
    // enabled callback's setter on the same session.
    const std::lock_guard<std::mutex> lock(session->enabledMutex);
    const bool on = enable != 0;
    if (session->link.isEnabled() == on) return;
    session->link.enable(on);
    if (session->enabledCallback) session->enabledCallback(on ? 1 : 0, session->enabledContext);
}

int platform_tempo_sync_is_start_stop_sync_enabled(const platform_tempo_sync* session) {
    return session->link.isStartStopSyncEnabled() ? 1 : 0;
}

void platform_tempo_sync_enable_start_stop_sync(platform_tempo_sync* session, int enable) {
    session->link.enableStartStopSync(enable != 0);
}

size_t platform_tempo_sync_peer_count(const platform_tempo_sync* session) { return session->link.numPeers(); }

void platform_tempo_sync_set_tempo_callback(platform_tempo_sync* session, platform_tempo_sync_tempo_callback callback,
                                            void* context) {
    // The function and context are captured by value, so the context must stay valid for as long
    // as this callback is installed. A null function still installs a lambda, which then does
    // nothing.
    session->link.setTempoCallback([callback, context](double bpm) {
        if (callback) callback(bpm, context);
    });
}

void platform_tempo_sync_set_start_stop_callback(platform_tempo_sync* session,
                                                 platform_tempo_sync_start_stop_callback callback, void* context) {
    session->link.setStartStopCallback([callback, context](bool isPlaying) {
        if (callback) callback(isPlaying ? 1 : 0, context);
    });
}

void platform_tempo_sync_set_enabled_callback(platform_tempo_sync* session,
                                              platform_tempo_sync_enabled_callback callback, void* context) {
    // Swaps function and context as a pair. It also waits for a running enabled callback, so the
    // old context is no longer used once this returns.
    const std::lock_guard<std::mutex> lock(session->enabledMutex);
    session->enabledCallback = callback;
    session->enabledContext = context;
}

uint64_t platform_tempo_sync_host_time_now(const platform_tempo_sync*) { return platform::HostTime::now(); }

platform_tempo_sync_state* platform_tempo_sync_capture_app_state(const platform_tempo_sync* session) {
    auto* state = new (std::nothrow) platform_tempo_sync_state;
    if (state) state->state.emplace(session->link.captureAppSessionState());
    return state;
}

void platform_tempo_sync_commit_app_state(platform_tempo_sync* session, const platform_tempo_sync_state* state) {
    if (state && state->state) session->link.commitAppSessionState(*state->state);
}

void platform_tempo_sync_release_state(platform_tempo_sync_state* state) { delete state; }

platform_tempo_sync_state* platform_tempo_sync_capture_audio_state(platform_tempo_sync* session) {
    // Overwrites the previous audio capture in place. The returned pointer is the same each time,
    // so edits not yet committed are lost here.
    session->audioState.state.emplace(session->link.captureAudioSessionState());
    return &session->audioState;
}

void platform_tempo_sync_commit_audio_state(platform_tempo_sync* session, const platform_tempo_sync_state* state) {
    if (state && state->state) session->link.commitAudioSessionState(*state->state);
}

double platform_tempo_sync_tempo(const platform_tempo_sync_state* state) { return state->state->tempo(); }

void platform_tempo_sync_set_tempo(platform_tempo_sync_state* state, double bpm, uint64_t hostTime) {
    // The clamp alone would turn NaN into 20 BPM; returning here leaves the state's tempo as it
    // was.
    if (std::isnan(bpm)) return;
    bpm = std::fmin(std::fmax(bpm, PLATFORM_TEMPO_SYNC_MIN_BPM), PLATFORM_TEMPO_SYNC_MAX_BPM);
    state->state->setTempo(bpm, tempoSyncMicros(hostTime));
}

double platform_tempo_sync_beat_at_time(const platform_tempo_sync_state* state, uint64_t hostTime, double quantum) {
    return state->state->beatAtTime(tempoSyncMicros(hostTime), tempoSyncQuantum(quantum));
}

double platform_tempo_sync_phase_at_time(const platform_tempo_sync_state* state, uint64_t hostTime, double quantum) {
    return state->state->phaseAtTime(tempoSyncMicros(hostTime), tempoSyncQuantum(quantum));
}

uint64_t platform_tempo_sync_time_at_beat(const platform_tempo_sync_state* state, double beat, double quantum) {
    // Refuses infinities and beats beyond 1e9 in either direction as well as NaN. The result 0 is
    // ambiguous: a beat that falls at or before the clock's zero also gives 0.
    if (!tempoSyncBeatIsValid(beat)) return 0;
    return platform_tempo_sync_host_time_at_micros(state->state->timeAtBeat(beat, tempoSyncQuantum(quantum)).count());
}

int platform_tempo_sync_is_playing(const platform_tempo_sync_state* state) { return state->state->isPlaying() ? 1 : 0; }

void platform_tempo_sync_set_is_playing(platform_tempo_sync_state* state, int isPlaying, uint64_t hostTime) {
    state->state->setIsPlaying(isPlaying != 0, tempoSyncMicros(hostTime));
}

uint64_t platform_tempo_sync_time_for_is_playing(const platform_tempo_sync_state* state) {
    return platform_tempo_sync_host_time_at_micros(state->state->timeForIsPlaying().count());
}

void platform_tempo_sync_request_beat_at_start_playing_time(platform_tempo_sync_state* state, double beat,
                                                            double quantum) {
    if (!tempoSyncBeatIsValid(beat)) return;
    state->state->requestBeatAtStartPlayingTime(beat, tempoSyncQuantum(quantum));
}

} // extern "C"
