/*
 * Narrows the caller's 64-bit counts to the engine's unsigned 32-bit ones and builds the engine
 * from them.
 */
#include "Tonewright/Common/Nodes/Analysis/MicrophoneTracker/TWMicrophoneTracker.hpp"

#include <limits>

#include "Tonewright/Common/Internals/TWLog.hpp"

namespace {

// A count out of range becomes 0 instead of wrapping: -1 gives 0, not 4294967295, while 4096
// passes unchanged.
std::uint32_t microphoneTrackerCount(std::int64_t value, const char* what) {
    if (value >= 0 && value <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(value);
    TWLog("The microphone tracker's", what, value, "is outside 0 … 4294967295");
    return 0;
}

} // namespace

TWMicrophoneTracker::TWMicrophoneTracker(std::int64_t hopSize, std::int64_t peakCount,
                                         const TWMicrophoneTrackerEngine::CaptureFactory& capture)
    : engine_(TWMicrophoneTrackerEngine::make(microphoneTrackerCount(hopSize, "hop size"),
                                              microphoneTrackerCount(peakCount, "peak count"), capture)) {}
