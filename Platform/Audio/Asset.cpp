/*
 * Does the arithmetic of rational media times and reads a sound file's format and length into an
 * asset. The URLAsset constructor opens the file once and stores one track; duration() and
 * tracks() answer from that track without going back to the disk. A time calculation that fails
 * gives a MediaTime of timescale 0, not an exception.
 */
#include "Platform/Audio/Asset.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

double MediaTime::seconds() const {
    if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

MediaTimeRange MediaTimeRange::fromTimeToTime(MediaTime start, MediaTime end) {
    if (!start.isValid() || !end.isValid()) return {start, MediaTime{}};
    if (start.timescale == end.timescale) {
        // Saturating: the difference of two 64-bit values can leave 64 bits.
        std::int64_t difference = 0;
        // The builtin returns true on overflow, and the range then gets an invalid duration. An
        // end before the start gives a negative one, which isValid() also rejects.
        if (__builtin_sub_overflow(end.value, start.value, &difference)) return {start, MediaTime{}};
        return {start, MediaTime{difference, end.timescale}};
    }
    // From 22050/44100 to 48000/48000 the scale is 48000 and the 0.5 s between them become
    // 24000/48000.
    const std::int32_t scale = std::max(start.timescale, end.timescale);
    const long double seconds = static_cast<long double>(end.value) / end.timescale -
                                static_cast<long double>(start.value) / start.timescale;
    const long double value = std::round(seconds * scale);
    // The limit lies just below 2^63, so the cast below cannot overflow.
    if (!(std::fabs(value) < 9.2e18L)) return {start, MediaTime{}};
    return {start, MediaTime{static_cast<std::int64_t>(value), scale}};
}

std::shared_ptr<URLAsset> URLAsset::make(const std::filesystem::path& url) {
    return std::shared_ptr<URLAsset>(new URLAsset(url));
}

URLAsset::URLAsset(const std::filesystem::path& url) : url_(url) {
    try {
        auto file = AudioFile::openForReading(url);
        AssetTrack track;
        track.format = file->fileFormat();
        track.frames = file->length();
        const auto rate = static_cast<std::int32_t>(file->fileFormat().sampleRate());
        // With the rate as timescale a frame count is itself the time's value: 88200 frames at
        // 44100 are 2 s.
        track.timeRange = {MediaTime::make(0, rate), MediaTime::make(track.frames, rate)};
        track.url = url;
        tracks_.push_back(std::move(track));
    } catch (const Error&) {
        // Not a sound file this system reads: no tracks.
    }
}

MediaTime URLAsset::duration() const {
    if (tracks_.empty()) return MediaTime::zero();
    return tracks_.front().timeRange.duration;
}

std::vector<AssetTrack> URLAsset::tracks(std::string_view mediaType) const {
    std::vector<AssetTrack> found;
    for (const AssetTrack& track : tracks_) {
        if (track.mediaType == mediaType) found.push_back(track);
    }
    return found;
}

} // namespace platform
