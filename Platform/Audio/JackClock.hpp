#pragma once
// JACK's frame timeline in host time, for the process thread.
//
// A cycle's frames lie on JACK's smoothed frame timeline (its delay-locked estimate of when the
// period began), not on when the callback woke: a late wake-up would otherwise move the cycle's
// time stamp with it, and host times read from two cycles would disagree by the delay. JACK's
// clock need not be the host's, so it is read between two reads of the host clock.

#include <jack/jack.h>

#include <cstdint>

#include "Platform/Audio/AudioBuffer.hpp"

namespace platform::detail {

class JackCycleClock {
public:
    /// Reads the clocks; call once per cycle, inside the process callback.
    explicit JackCycleClock(jack_client_t* client) noexcept
        : client_(client), cycleFrame_(jack_last_frame_time(client)) {
        const std::uint64_t hostBefore = HostTime::now();
        jackNow_ = static_cast<std::int64_t>(jack_get_time());
        hostNow_ = hostBefore + (HostTime::now() - hostBefore) / 2;
    }

    /// The host time of the cycle's frame `offset` (never 0).
    std::uint64_t hostTime(jack_nframes_t offset) const noexcept {
        const auto at = static_cast<std::int64_t>(jack_frames_to_time(client_, cycleFrame_ + offset));
        const std::int64_t ago = jackNow_ - at; // microseconds; negative when ahead of now
        const std::uint64_t shift = HostTime::secondsToTicks(static_cast<double>(ago < 0 ? -ago : ago) * 1e-6);
        if (ago < 0) return hostNow_ + shift;
        return hostNow_ > shift ? hostNow_ - shift : 1;
    }

private:
    jack_client_t* client_;
    jack_nframes_t cycleFrame_;
    std::int64_t jackNow_ = 0;
    std::uint64_t hostNow_ = 0;
};

} // namespace platform::detail
