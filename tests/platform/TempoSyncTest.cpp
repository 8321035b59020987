#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "tests/support/RenderGuard.hpp"

using platform::HostTime;

namespace tempo_sync_test {

constexpr int kNetworkRefused = 77;

// Runs `body` in a child process inside a network namespace of its own with only `lo` up, so
// the sessions' discovery traffic reaches no other machine and no other test. The body returns
// its failures as text (empty when it passed). Returns kNetworkRefused when the namespace could
// not be made, else the child's exit status; `failures` gets the body's text.
int runInOwnNetwork(const std::function<std::string()>& body, std::string& failures) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kNetworkRefused;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return kNetworkRefused;
    }
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNET) != 0) _exit(kNetworkRefused);
        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (sock < 0 || ioctl(sock, SIOCGIFFLAGS, &request) != 0) _exit(kNetworkRefused);
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING | IFF_MULTICAST);
        if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) _exit(kNetworkRefused);
        close(sock);
        const std::string text = body();
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char chunk[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            failures += "the child did not finish in time\n";
            break;
        }
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        failures.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Deadlines for what travels between the peers: far beyond the typical figures (noted at each
// wait) so that a loaded machine does not fail the test; a fault still fails it.
constexpr std::chrono::seconds kGenerous{20};

// One lock and signal for both peers' callbacks, so a wait can watch either side.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;

    // Waits until `done` holds (checked under the lock) or `limit` passes. The short slices let
    // conditions no callback signals, such as peer counts, be watched as well.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }
};

// What a session's callbacks reported.
struct Heard {
    explicit Heard(Meeting& meeting) : mutex(meeting.mutex), changed(meeting.changed) {}
    std::mutex& mutex;
    std::condition_variable& changed;
    std::vector<double> tempos;
    std::vector<int> playStates;

    static void onTempo(double bpm, void* context) {
        auto* self = static_cast<Heard*>(context);
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->tempos.push_back(bpm);
        self->changed.notify_all();
    }
    static void onStartStop(int isPlaying, void* context) {
        auto* self = static_cast<Heard*>(context);
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->playStates.push_back(isPlaying);
        self->changed.notify_all();
    }
};

// Peers exchange tempos as whole microseconds per beat, so 90 BPM arrives as 89.99995.
bool sameTempo(double a, double b) { return std::fabs(a - b) < 1e-3; }

double appTempo(platform_tempo_sync* session) {
    platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session);
    const double tempo = platform_tempo_sync_tempo(state);
    platform_tempo_sync_release_state(state);
    return tempo;
}

// The session applies a commit to the app's state at once, but its network thread then works
// through the earlier commits and can put one of them back for a moment: the state settles on the
// last commit.
bool settlesAt(platform_tempo_sync* session, double bpm) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (appTempo(session) != bpm) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void proposeTempo(platform_tempo_sync* session, double bpm) {
    platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session);
    platform_tempo_sync_set_tempo(state, bpm, HostTime::now());
    platform_tempo_sync_commit_app_state(session, state);
    platform_tempo_sync_release_state(state);
}

// The two-peer scenario, run in the child; failures come back as lines of text.
std::string twoPeersShareTempoAndTransport() {
    std::ostringstream failures;
    auto check = [&failures](bool ok, const std::string& what) {
        if (!ok) failures << what << '\n';
        return ok;
    };
    Meeting meeting;
    Heard heardA(meeting);
    Heard heardB(meeting);
    platform_tempo_sync* a = platform_tempo_sync_create(130);
    platform_tempo_sync* b = platform_tempo_sync_create(90);
    for (auto [session, heard] : {std::pair{a, &heardA}, std::pair{b, &heardB}}) {
        platform_tempo_sync_set_tempo_callback(session, &Heard::onTempo, heard);
        platform_tempo_sync_set_start_stop_callback(session, &Heard::onStartStop, heard);
    }
    platform_tempo_sync_enable(a, 1);
    platform_tempo_sync_enable(b, 1);

    // Joining one session makes one side take the other's tempo: either side may be the one that
    // hears a change. Typically after 80 ms in the sanitizer build, 200 to 300 ms on two busy cores.
    const bool found =
        meeting.waitFor([&] { return !heardA.tempos.empty() || !heardB.tempos.empty(); }, kGenerous);
    if (check(found, "the peers did not find each other")) {
        {
        const std::lock_guard<std::mutex> lock(meeting.mutex);
        check((!heardB.tempos.empty() && sameTempo(heardB.tempos.front(), 130)) ||
                  (!heardA.tempos.empty() && sameTempo(heardA.tempos.front(), 90)),
              "the tempo heard on joining should be the other peer's: A heard " +
                  (heardA.tempos.empty() ? std::string("nothing") : std::to_string(heardA.tempos.front())) +
                  ", B heard " +
                  (heardB.tempos.empty() ? std::string("nothing") : std::to_string(heardB.tempos.front())));
        }

        // Each change below typically reaches the other peer within 60 ms.
        proposeTempo(a, 150);
        check(meeting.waitFor([&] { return !heardB.tempos.empty() && sameTempo(heardB.tempos.back(), 150); },
                              kGenerous),
              "a tempo of 150 set on one peer did not reach the other");
        // Each side counts the other once it has heard the other's announcement of the session.
        check(meeting.waitFor([&] {
                  return platform_tempo_sync_peer_count(a) == 1 && platform_tempo_sync_peer_count(b) == 1;
              }, kGenerous),
              "each peer should see exactly one other");

        // A NaN is refused: the next tempo the peer hears is the 999 that follows it, never 20.
        std::size_t before = 0;
        {
            const std::lock_guard<std::mutex> lock(meeting.mutex);
            before = heardB.tempos.size();
        }
        proposeTempo(a, std::nan(""));
        check(settlesAt(a, 150), "a NaN tempo changed the session");
        proposeTempo(a, 2000);
        check(meeting.waitFor([&] { return heardB.tempos.size() > before && sameTempo(heardB.tempos[before], 999); },
                              kGenerous),
              "after a NaN and 2000 the other peer should next hear 999");
        proposeTempo(a, 5);
        check(meeting.waitFor([&] { return sameTempo(heardB.tempos.back(), 20); }, kGenerous),
              "a tempo of 5 should reach the other peer as 20");

        platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(a);
        platform_tempo_sync_set_is_playing(state, 1, HostTime::now());
        platform_tempo_sync_commit_app_state(a, state);
        platform_tempo_sync_release_state(state);
        check(meeting.waitFor([&] { return !heardB.playStates.empty() && heardB.playStates.back() == 1; },
                              kGenerous),
              "start on one peer did not reach the other");
        state = platform_tempo_sync_capture_app_state(a);
        platform_tempo_sync_set_is_playing(state, 0, HostTime::now());
        platform_tempo_sync_commit_app_state(a, state);
        platform_tempo_sync_release_state(state);
        check(meeting.waitFor([&] { return !heardB.playStates.empty() && heardB.playStates.back() == 0; },
                              kGenerous),
              "stop on one peer did not reach the other");
    }
    platform_tempo_sync_delete(b);
    platform_tempo_sync_delete(a);
    return failures.str();
}

} // namespace tempo_sync_test

using namespace tempo_sync_test;

TEST(TempoSyncTest, PeersInTheirOwnNetworkShareTempoAndTransport)
{
    std::string failures;
    const int status = runInOwnNetwork(twoPeersShareTempoAndTransport, failures);
    if (status == kNetworkRefused) GTEST_SKIP() << "a network namespace of the test's own was refused";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(failures, "");
}

TEST(TempoSyncTest, TempoIsLimitedAndNaNIsRefused)
{
    platform_tempo_sync* session = platform_tempo_sync_create(std::nan(""));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(appTempo(session), 120);
    EXPECT_FALSE(platform_tempo_sync_is_enabled(session));
    EXPECT_TRUE(platform_tempo_sync_is_start_stop_sync_enabled(session));
    // The session reports each tempo it takes from a commit on its network thread; each case waits
    // for that report, so no earlier commit is still on its way when the next is made.
    struct Reports {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<double> tempos;
    } reports;
    platform_tempo_sync_set_tempo_callback(
        session,
        [](double bpm, void* context) {
            auto* heard = static_cast<Reports*>(context);
            const std::lock_guard lock(heard->mutex);
            heard->tempos.push_back(bpm);
            heard->changed.notify_all();
        },
        &reports);
    auto reported = [&reports](std::size_t count) {
        std::unique_lock lock(reports.mutex);
        reports.changed.wait_for(lock, std::chrono::seconds(10), [&] { return reports.tempos.size() >= count; });
        return reports.tempos.size() >= count ? reports.tempos[count - 1] : std::nan("");
    };
    struct Case {
        double proposed;
        double expected;
    };
    std::size_t changes = 0;
    double current = 120;
    for (const Case c : {Case{140, 140}, Case{5, 20}, Case{2000, 999}, Case{77.5, 77.5},
                         Case{std::nan(""), 77.5}, Case{-std::numeric_limits<double>::infinity(), 20},
                         Case{1e300, 999}}) {
        proposeTempo(session, c.proposed);
        if (c.expected != current) {
            EXPECT_EQ(reported(++changes), c.expected) << "proposed " << c.proposed;
        }
        current = c.expected;
        EXPECT_TRUE(settlesAt(session, c.expected)) << "proposed " << c.proposed << ", reads " << appTempo(session);
    }
    platform_tempo_sync_delete(session);
    {
        const std::lock_guard lock(reports.mutex);
        EXPECT_EQ(reports.tempos.size(), changes) << "the NaN changed the session";
    }

    session = platform_tempo_sync_create(5);
    EXPECT_EQ(appTempo(session), 20);
    platform_tempo_sync_delete(session);
}

TEST(TempoSyncTest, SessionRunsOnTheHostClockAndOneInstantGivesOneBeat)
{
    struct Timebase {
        std::uint32_t numer;
        std::uint32_t denom;
    };
    for (const Timebase timebase : {Timebase{1, 1}, Timebase{125, 3}}) {
        HostTime::setTimebase(timebase.numer, timebase.denom);
        const std::uint64_t before = HostTime::now();
        platform_tempo_sync* session = platform_tempo_sync_create(120);
        const std::uint64_t after = HostTime::now();
        platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session);
        const std::uint64_t microTicks = HostTime::secondsToTicks(1e-6) + 1;

        // A fresh session puts beat 0 at its clock's now: that must lie between two host times.
        const std::uint64_t origin = platform_tempo_sync_time_at_beat(state, 0.0, 0.0);
        EXPECT_GE(origin + microTicks, before);
        EXPECT_LE(origin, after + microTicks);
        // One second later at 120 BPM is beat 2.
        EXPECT_NEAR(platform_tempo_sync_beat_at_time(state, origin + HostTime::secondsToTicks(1.0), 0.0), 2.0, 1e-5);

        for (const std::uint64_t t : {origin + HostTime::secondsToTicks(0.123456), origin + HostTime::secondsToTicks(3600.0)}) {
            const double beat = platform_tempo_sync_beat_at_time(state, t, 4.0);
            const std::uint64_t back = platform_tempo_sync_time_at_beat(state, beat, 4.0);
            EXPECT_LE(back > t ? back - t : t - back, 2 * microTicks) << "timebase " << timebase.numer;
            EXPECT_NEAR(platform_tempo_sync_beat_at_time(state, back, 4.0), beat, 1e-5);
            const std::uint64_t viaMicros =
                platform_tempo_sync_host_time_at_micros(platform_tempo_sync_micros_at_host_time(t));
            EXPECT_LE(t - viaMicros, microTicks);
        }
        platform_tempo_sync_release_state(state);
        platform_tempo_sync_delete(session);
    }
    HostTime::setTimebase(1, 1);
}

TEST(TempoSyncTest, HostileBeatsQuantaAndTimesGiveFiniteValues)
{
    platform_tempo_sync* session = platform_tempo_sync_create(120);
    platform_tempo_sync_state* state = platform_tempo_sync_capture_app_state(session);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    for (const double quantum : {nan, inf, -4.0, 1e300, 0.0, 1e-12}) {
        for (const std::uint64_t t : {std::uint64_t{0}, HostTime::now(), std::numeric_limits<std::uint64_t>::max()}) {
            EXPECT_TRUE(std::isfinite(platform_tempo_sync_beat_at_time(state, t, quantum))) << quantum << " " << t;
            EXPECT_TRUE(std::isfinite(platform_tempo_sync_phase_at_time(state, t, quantum))) << quantum << " " << t;
        }
        for (const double beat : {nan, inf, -1e300, 1e300}) {
            EXPECT_EQ(platform_tempo_sync_time_at_beat(state, beat, quantum), 0u);
            platform_tempo_sync_request_beat_at_start_playing_time(state, beat, quantum);
        }
    }
    platform_tempo_sync_set_is_playing(state, 1, std::numeric_limits<std::uint64_t>::max());
    platform_tempo_sync_request_beat_at_start_playing_time(state, 0.0, nan);
    platform_tempo_sync_commit_app_state(session, state);
    platform_tempo_sync_release_state(state);
    state = platform_tempo_sync_capture_app_state(session);
    EXPECT_TRUE(platform_tempo_sync_is_playing(state));
    EXPECT_TRUE(std::isfinite(platform_tempo_sync_beat_at_time(state, HostTime::now(), 4.0)));
    platform_tempo_sync_release_state(state);
    platform_tempo_sync_delete(session);
}

TEST(TempoSyncTest, AudioThreadCaptureAndCommitAllocateNothing)
{
    platform_tempo_sync* session = platform_tempo_sync_create(120);
    double beat = 0;
    {
        const kxtest::RenderThread rendering;
        for (int buffer = 0; buffer < 8; ++buffer) {
            const std::uint64_t now = HostTime::now();
            platform_tempo_sync_state* state = platform_tempo_sync_capture_audio_state(session);
            if (buffer == 2) platform_tempo_sync_set_is_playing(state, 1, now);
            if (platform_tempo_sync_is_playing(state)) platform_tempo_sync_request_beat_at_start_playing_time(state, 0.0, 4.0);
            platform_tempo_sync_set_tempo(state, 100 + buffer, now);
            platform_tempo_sync_commit_audio_state(session, state);
            beat = platform_tempo_sync_beat_at_time(state, now, 4.0);
        }
    }
    EXPECT_TRUE(std::isfinite(beat));
    // The audio side answers from the last commit once the session's thread has handed it on.
    EXPECT_TRUE(settlesAt(session, 107));
    EXPECT_EQ(platform_tempo_sync_tempo(platform_tempo_sync_capture_audio_state(session)), 107);
    platform_tempo_sync_delete(session);
}
