/*
 * Checks a clip's time values and builds file clips, from given values or from a whole file on
 * disk.
 */
#include "Tonewright/Common/Nodes/Playback/Clips/TWClip.hpp"

#include <cmath>
#include <system_error>

#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"

bool TWClip::isValid() const {
    const double t = time(), o = offset(), d = duration();
    // The sum is tested too because two finite values can overflow: 1e308 + 1e308 is infinite.
    return std::isfinite(t) && std::isfinite(o) && std::isfinite(d) && std::isfinite(t + d) && t >= 0 && o >= 0 &&
           d > 0;
}

TWFileClip::TWFileClip(std::shared_ptr<TWAudioFile> audioFile, double time, double offset, double duration)
    : audioFile_(std::move(audioFile)), time_(time), offset_(offset), duration_(duration) {
    // A negative or NaN duration is kept as it is, for isValid to reject.
    if (duration_ == 0 && audioFile_) duration_ = audioFile_->duration();
}

std::shared_ptr<TWFileClip> TWFileClip::make(const std::filesystem::path& url) {
    std::error_code ec;
    // With the error code, a failed lookup counts as no file instead of throwing.
    if (!std::filesystem::exists(url, ec)) return nullptr;
    try {
        return std::make_shared<TWFileClip>(std::make_shared<TWAudioFile>(url), 0, 0, 0);
    } catch (const platform::Error& error) {
        TWLog(error.localizedDescription());
        return nullptr;
    }
}
