#pragma once
// Media assets of sound files: media times and ranges, a URL asset with its audio track.
// Readable are the files libsndfile reads (WAVE, AIFF, CAF, FLAC, Ogg, AU, MP3, ...); a file it
// cannot read (AAC, M4A, MP4, MOV) is an asset without tracks.
//
// Threads: an asset is immutable once made and may be shared between threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"

namespace platform {

/// A time as a rational number of seconds: value / timescale. A timescale of 0 or less is an
/// invalid time.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static MediaTime make(std::int64_t value, std::int32_t timescale) { return {value, timescale}; }
    static MediaTime zero() { return {0, 1}; }
    bool isValid() const { return timescale > 0; }
    /// NaN for an invalid time.
    double seconds() const;
    friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    /// From `start` to `end` (the duration in the end's timescale when both share one, else in
    /// the finer of the two).
    static MediaTimeRange fromTimeToTime(MediaTime start, MediaTime end);
    bool isValid() const { return start.isValid() && duration.isValid() && duration.value >= 0; }
    friend bool operator==(const MediaTimeRange&, const MediaTimeRange&) = default;
};

namespace MediaType {
inline constexpr const char* Audio = "soun";
} // namespace MediaType

/// A track of an asset: a sound file's one audio track.
struct AssetTrack {
    std::int32_t trackID = 1;
    std::string mediaType = MediaType::Audio;
    /// The data on disk, as AudioFile's fileFormat() gives it.
    AudioFormat format;
    std::int64_t frames = 0;
    /// From 0 over every frame, in the file's rate as timescale.
    MediaTimeRange timeRange;
    std::filesystem::path url;
};

class URLAsset {
public:
    /// Never fails: a missing or unreadable file is an asset without tracks, of duration 0.
    static std::shared_ptr<URLAsset> make(const std::filesystem::path& url);

    const std::filesystem::path& url() const { return url_; }
    /// The audio track's length (frames over the file's rate); zero without one.
    MediaTime duration() const;
    bool isReadable() const { return !tracks_.empty(); }
    const std::vector<AssetTrack>& tracks() const { return tracks_; }
    std::vector<AssetTrack> tracks(std::string_view mediaType) const;

private:
    explicit URLAsset(const std::filesystem::path& url);

    std::filesystem::path url_;
    std::vector<AssetTrack> tracks_;
};

} // namespace platform
