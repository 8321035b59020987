/* The tempo-sync kit: a session on a beat timeline shared with peers on the local network.
   Times are host times (platform::HostTime ticks); the session's clock is the same monotonic
   clock, so one instant gives one beat whichever side converts it.

   A session starts disabled (no network traffic) with start/stop sync on. Tempos are limited to
   20…999 BPM; a tempo that is not a number is refused and the previous one kept.

   States: the app-thread capture returns a state of its own that the caller releases; the
   audio-thread capture returns the session's one audio state, which only the one audio thread
   uses, and neither that capture nor its commit allocates or waits. */
#ifndef PLATFORM_FOUNDATION_TEMPOSYNC_H
#define PLATFORM_FOUNDATION_TEMPOSYNC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct platform_tempo_sync platform_tempo_sync;
typedef struct platform_tempo_sync_state platform_tempo_sync_state;

typedef void (*platform_tempo_sync_tempo_callback)(double bpm, void* context);
typedef void (*platform_tempo_sync_start_stop_callback)(int isPlaying, void* context);
typedef void (*platform_tempo_sync_enabled_callback)(int isEnabled, void* context);

enum { PLATFORM_TEMPO_SYNC_MIN_BPM = 20, PLATFORM_TEMPO_SYNC_MAX_BPM = 999 };

/* A session at the tempo (limited to 20…999; 120 when not a number). NULL when it cannot be made. */
platform_tempo_sync* platform_tempo_sync_create(double bpm);
/* Stops the session's threads; no callback runs after it returns. NULL is ignored. */
void platform_tempo_sync_delete(platform_tempo_sync* session);

int platform_tempo_sync_is_enabled(const platform_tempo_sync* session);
/* Joins (nonzero) or leaves the network session; a change calls the enabled callback on the
   calling thread. */
void platform_tempo_sync_enable(platform_tempo_sync* session, int enable);
int platform_tempo_sync_is_start_stop_sync_enabled(const platform_tempo_sync* session);
void platform_tempo_sync_enable_start_stop_sync(platform_tempo_sync* session, int enable);
size_t platform_tempo_sync_peer_count(const platform_tempo_sync* session);

/* Called on the session's own thread when a peer changes the tempo or the play state; a NULL
   function removes the callback. */
void platform_tempo_sync_set_tempo_callback(platform_tempo_sync* session, platform_tempo_sync_tempo_callback callback,
                                            void* context);
void platform_tempo_sync_set_start_stop_callback(platform_tempo_sync* session,
                                                 platform_tempo_sync_start_stop_callback callback, void* context);
void platform_tempo_sync_set_enabled_callback(platform_tempo_sync* session,
                                              platform_tempo_sync_enabled_callback callback, void* context);

/* The current host time of the session's clock, and the clock's microseconds at a host time. */
uint64_t platform_tempo_sync_host_time_now(const platform_tempo_sync* session);
int64_t platform_tempo_sync_micros_at_host_time(uint64_t hostTime);
uint64_t platform_tempo_sync_host_time_at_micros(int64_t micros);

/* App threads: a new state (NULL when out of memory), committed or not, then released. */
platform_tempo_sync_state* platform_tempo_sync_capture_app_state(const platform_tempo_sync* session);
void platform_tempo_sync_commit_app_state(platform_tempo_sync* session, const platform_tempo_sync_state* state);
void platform_tempo_sync_release_state(platform_tempo_sync_state* state);

/* The one audio thread: the session's audio state, valid until the next capture. */
platform_tempo_sync_state* platform_tempo_sync_capture_audio_state(platform_tempo_sync* session);
void platform_tempo_sync_commit_audio_state(platform_tempo_sync* session, const platform_tempo_sync_state* state);

double platform_tempo_sync_tempo(const platform_tempo_sync_state* state);
/* Limited to 20…999 BPM; not a number: refused. */
void platform_tempo_sync_set_tempo(platform_tempo_sync_state* state, double bpm, uint64_t hostTime);
/* A quantum that is not a number in 0…1e6 counts as 0 (no phase alignment). */
double platform_tempo_sync_beat_at_time(const platform_tempo_sync_state* state, uint64_t hostTime, double quantum);
double platform_tempo_sync_phase_at_time(const platform_tempo_sync_state* state, uint64_t hostTime, double quantum);
/* The host time at which the beat falls; a beat that is not a number gives 0. */
uint64_t platform_tempo_sync_time_at_beat(const platform_tempo_sync_state* state, double beat, double quantum);
int platform_tempo_sync_is_playing(const platform_tempo_sync_state* state);
void platform_tempo_sync_set_is_playing(platform_tempo_sync_state* state, int isPlaying, uint64_t hostTime);
uint64_t platform_tempo_sync_time_for_is_playing(const platform_tempo_sync_state* state);
/* Shifts the timeline so the beat falls on the moment playing started (nothing when not playing
   or when the beat is not a number). */
void platform_tempo_sync_request_beat_at_start_playing_time(platform_tempo_sync_state* state, double beat,
                                                            double quantum);

#ifdef __cplusplus
}
#endif

#endif
