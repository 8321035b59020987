/*
 * Plays a list of clips through a player node that feeds a mixer. Clip times are seconds on a
 * timeline; scheduling turns them into segments relative to the position where playback starts,
 * and timeAtStart_ holds the timeline position that the player's sample time is added to.
 * isScheduled_ tells whether the queued segments still match the clips and position, so prepare
 * can queue them ahead and play does not queue them twice. Stopping, moving or changing the clips
 * clears it.
 */
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipPlayer.hpp"

#include <cmath>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipMerger.hpp"

namespace {

// seconds × rate rounded half away from zero; nothing when it is not finite or lies outside
// [minimum, maximum].
std::optional<std::int64_t> roundedFrames(double seconds, double rate, double minimum, double maximum) {
    // The range is checked before the cast because converting a double that does not fit the
    // integer type is undefined. For example, 0.5 s at 44100 Hz gives 22050.
    const double frames = std::round(seconds * rate);
    if (!std::isfinite(frames) || frames < minimum || frames > maximum) return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

// Just below 2^63 (about 9.223e18), so an accepted value fits a signed 64-bit integer.
constexpr double kMaxFramePosition = 9.2e18;
// 2^32 - 1, the largest unsigned 32-bit count.
constexpr double kMaxFrameCount = 4294967295.0;

} // namespace

TWClipPlayer::TWClipPlayer(std::shared_ptr<platform::PlayerNode> playerNode, std::shared_ptr<platform::MixerNode> mixer)
    : TWNode(mixer, false), playerNode_(std::move(playerNode)), mixer_(std::move(mixer)) {
    const auto engine = TWManager::engine();
    engine->attach(playerNode_);
    engine->attach(mixer_);
    TWManager::connect(playerNode_, mixer_, TWSettings::audioFormat());
}

std::shared_ptr<TWClipPlayer> TWClipPlayer::make() {
    return std::shared_ptr<TWClipPlayer>(
        new TWClipPlayer(platform::PlayerNode::make(TWSettings::audioFormat()), platform::MixerNode::make()));
}

std::shared_ptr<TWClipPlayer> TWClipPlayer::make(const Clips& clips) {
    Clips sorted;
    try {
        // Validation comes before the player is made, so a bad list attaches no nodes to the
        // engine.
        sorted = TWClipMerger::validateClips(clips);
    } catch (const ClipMergeError& error) {
        TWLog(error.localizedDescription());
        return nullptr;
    }
    auto player = make();
    player->clips_ = std::move(sorted);
    return player;
}

void TWClipPlayer::setClips(const Clips& clips) {
    // Validation may throw, so it runs first: a rejected list leaves the old clips and the
    // playback untouched.
    clips_ = TWClipMerger::validateClips(clips);
    stop();
    isScheduled_ = false;
}

void TWClipPlayer::assignClips(const Clips& clips) {
    try {
        setClips(clips);
    } catch (const ClipMergeError& error) {
        TWLog(error.localizedDescription());
    }
}

bool TWClipPlayer::isPlaying() const { return playerNode_->isPlaying(); }

void TWClipPlayer::scheduleClips(double position) {
    stop();
    // From position 5, a clip at 8 starts after 3 s; one from 2 to 10 with offset 1 starts at
    // once, 3 s in, with offset 4 and duration 5. A clip that ends exactly at 5 is skipped.
    for (const auto& clip : clips_) {
        if (clip->time() >= position) {
            scheduleSegment(clip->audioFile(), {}, clip->time() - position, clip->offset(), clip->duration());
        } else if (clip->endTime() > position) {
            const double into = position - clip->time();
            scheduleSegment(clip->audioFile(), {}, 0, clip->offset() + into, clip->duration() - into);
        }
    }
    // Set last because stop() above clears the flag.
    isScheduled_ = true;
}

void TWClipPlayer::scheduleSegment(const std::shared_ptr<TWAudioFile>& file, Completion completion, double when,
                                   double offset, double duration) {
    if (!file) return;
    const double nodeRate = playerNode_->outputFormat(0).sampleRate();
    const double fileRate = file->processingFormat().sampleRate();
    // Offset and duration count in the file's rate, the start in the node's: with a 44100 Hz file
    // and a 48000 Hz node, offset 1, duration 3 and when 2 become frames 44100 and 132300 and
    // sample 96000.
    const auto startFrame = roundedFrames(offset, fileRate, 0, kMaxFramePosition);
    const auto frameCount = roundedFrames(duration, fileRate, 0, kMaxFrameCount);
    const auto startSample = roundedFrames(when, nodeRate, -kMaxFramePosition, kMaxFramePosition);
    if (!startFrame || !frameCount || !startSample) {
        TWLog("TWClipPlayer: segment out of range, not scheduled:", when, offset, duration,
              TWLogOptions{.type = OSLogType::Error});
        return;
    }
    try {
        playerNode_->scheduleSegment(*file, *startFrame, *frameCount,
                                     platform::AudioTime::fromSampleTime(*startSample, nodeRate), std::move(completion));
    } catch (const platform::Error& error) {
        // The error ends here, so the remaining clips still get scheduled.
        TWLog("TWClipPlayer: cannot schedule", file->url().string(), error.localizedDescription(),
              TWLogOptions{.type = OSLogType::Error});
    }
}

void TWClipPlayer::prepare(std::uint32_t frameCount) {
    if (!isScheduled_) scheduleClips(currentTime());
    playerNode_->prepare(frameCount);
}

void TWClipPlayer::play(std::optional<platform::AudioTime> at) {
    if (!isScheduled_) scheduleClips(currentTime());
    playerNode_->play(at);
    // Cleared once playback starts, so the next prepare or play queues again from the time reached
    // by then.
    isScheduled_ = false;
}

void TWClipPlayer::stop() {
    // The position is read while the player can still report its time; it becomes the base for the
    // next start.
    timeAtStart_ = position(std::nullopt);
    playerNode_->stop();
    isScheduled_ = false;
}

void TWClipPlayer::setPosition(double position) {
    if (!std::isfinite(position) || position < 0) {
        TWLog("TWClipPlayer: invalid position", position);
        return;
    }
    // Playback does not resume by itself after a move; play must be called again.
    playerNode_->stop();
    timeAtStart_ = position;
    isScheduled_ = false;
}

double TWClipPlayer::position(std::optional<platform::AudioTime> time) const {
    std::optional<platform::AudioTime> playerTime;
    if (time) {
        playerTime = playerNode_->playerTime(*time);
    } else {
        playerTime = playerNode_->playerTime(platform::AudioTime::fromHostTime(platform::HostTime::now()));
        // Falls back to the last rendered time when the current host time gives no player time.
        if (!playerTime) playerTime = playerNode_->renderedPlayerTime();
    }
    if (!playerTime || playerTime->sampleRate() <= 0) return timeAtStart_;
    // With timeAtStart_ 10, sample 96000 at 48000 Hz is position 12.
    return timeAtStart_ + static_cast<double>(playerTime->sampleTime()) / playerTime->sampleRate();
}

std::optional<platform::AudioTime> TWClipPlayer::audioTime(double position) const {
    const double rate = playerNode_->outputFormat(0).sampleRate();
    // The inverse of position(): 12 with timeAtStart_ 10 at 48000 Hz gives sample 96000. The cast
    // below drops any fraction instead of rounding.
    const double sample = (position - timeAtStart_) * rate;
    if (!std::isfinite(sample) || std::fabs(sample) > kMaxFramePosition) return std::nullopt;
    return playerNode_->nodeTime(platform::AudioTime::fromSampleTime(static_cast<std::int64_t>(sample), rate));
}

float TWClipPlayer::volume() const { return playerNode_->volume(); }
void TWClipPlayer::setVolume(float value) { playerNode_->setVolume(value); }
float TWClipPlayer::pan() const { return playerNode_->pan(); }
void TWClipPlayer::setPan(float value) { playerNode_->setPan(value); }

void TWClipPlayer::detach() {
    playerNode_->stop();
    TWManager::detach({playerNode_, mixer_});
}
