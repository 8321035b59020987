/*
 * Plays a section of a file from memory, through a player node that feeds a mixer.
 * updatePCMBuffer() reads the section between startingFrame_ and endingFrame_ and works reversal
 * and fades into the samples, so the setters for these call it again. Playing runs from
 * schedule(), which sets the section, to scheduleAudioFileBuffer(), which queues the buffer on the
 * node. generation_ ties a completion callback to the buffer it was queued with: scheduling and
 * stopping both raise it, so late callbacks are dropped. playing_ and paused_ decide whether a
 * play call queues the buffer or continues it.
 */
#include "Tonewright/Common/Nodes/Playback/Players/TWAudioPlayer.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/TWScheduledAction.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferConvenience.hpp"
#include "Tonewright/Common/Internals/Utilities/TWAudioTime.hpp"

namespace {

// 2^32 - 1, the largest count a 32-bit frame number holds; a double represents it exactly.
constexpr double kMaxFrames = 4294967295.0;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::uint32_t fileFrames(const TWAudioFile& file) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(file.length(), 0, static_cast<std::int64_t>(kMaxFrames)));
}

platform::AudioFormat playerFormat(const TWAudioFile& file) {
    return platform::AudioFormat::standard(file.processingFormat().sampleRate(), file.processingFormat().channelCount());
}

} // namespace

// The base is initialised before the members, so it copies the mixer pointer before the member
// moves from it. The mixer is the node other nodes see; the player node stays internal.
TWAudioPlayer::TWAudioPlayer(std::shared_ptr<platform::PlayerNode> player, std::shared_ptr<platform::MixerNode> mixer)
    : TWNode(mixer, false), internalPlayer_(std::move(player)), internalMixer_(std::move(mixer)) {}

TWAudioPlayer::~TWAudioPlayer() = default;

std::shared_ptr<TWAudioPlayer> TWAudioPlayer::make(const std::shared_ptr<TWAudioFile>& file, bool looping,
                                                   bool lazyBuffering, Completion completionHandler) {
    std::shared_ptr<TWAudioFile> opened;
    try {
        // Opened again from the URL, so seeking and reading here use the player's own file object
        // rather than the caller's. A failure is logged and rethrown, and no player is made.
        opened = std::make_shared<TWAudioFile>(file->url());
    } catch (const platform::Error& error) {
        TWLog("TWAudioPlayer Error: cannot open file " + file->fileNamePlusExtension() + " for reading");
        TWLog("Error: " + error.description());
        throw;
    }
    std::shared_ptr<TWAudioPlayer> player(
        new TWAudioPlayer(platform::PlayerNode::make(playerFormat(*opened)),
                          platform::MixerNode::make(platform::MixerNode::RateConversion::converts)));
    player->internalAudioFile_ = opened;
    player->completionHandler_ = std::move(completionHandler);
    player->setLooping(looping);
    const auto engine = TWManager::engine();
    engine->attach(player->internalPlayer_);
    engine->attach(player->internalMixer_);
    TWManager::connect(player->internalPlayer_, player->internalMixer_, playerFormat(*opened));
    player->internalPlayer_->setVolume(1.0f);
    player->audioFileBuffer_.reset();
    // Must come before updatePCMBuffer(), which reads the section set here.
    player->resetSection();
    // When lazy, the first audioFileBuffer() call builds the buffer instead, which moves the file
    // read to the first play.
    if (!lazyBuffering) player->updatePCMBuffer();
    return player;
}

// Selects the entire file. The ending frame is exclusive, so the frames to play are ending minus
// starting.
void TWAudioPlayer::resetSection() {
    totalFrameCount_ = fileFrames(*internalAudioFile_);
    startingFrame_ = 0;
    endingFrame_ = totalFrameCount_;
}

double TWAudioPlayer::sampleRate() const { return internalAudioFile_ ? internalAudioFile_->sampleRate() : 0; }

std::optional<std::uint32_t> TWAudioPlayer::frameOf(double seconds) const {
    // Truncated before the range check: 1.5 s at 44100 Hz is frame 66150, and a tiny negative time
    // that rounds toward zero counts as frame 0. NaN, infinity and frames beyond 32 bits give
    // nothing.
    const double frames = std::trunc(seconds * sampleRate());
    if (!std::isfinite(frames) || frames < 0 || frames > kMaxFrames) return std::nullopt;
    return static_cast<std::uint32_t>(frames);
}

// MARK: Properties

std::shared_ptr<platform::PCMBuffer> TWAudioPlayer::audioFileBuffer() {
    // The updating_ test keeps a call made during a rebuild from starting another; it gets the
    // buffer as it stands, which may be null.
    if (!audioFileBuffer_ && !updating_) updatePCMBuffer();
    return audioFileBuffer_;
}

void TWAudioPlayer::setLooping(bool value) {
    if (value == looping_) return;
    looping_ = value;
    // When idle the flag is enough, as the next play() reads it. While playing, turning looping on
    // queues the buffer again to take over at the loop point, and turning it off arms a delayed
    // stop instead of cutting the sound at once.
    if (!playing_) return;
    if (looping_) {
        scheduleAudioFileBuffer(std::nullopt, platform::PlayerNode::Loops | platform::PlayerNode::InterruptsAtLoop);
    } else {
        stopAtNextLoopEnd();
    }
}

void TWAudioPlayer::setReversed(bool value) {
    reversed_ = value;
    updatePCMBuffer();
}

void TWAudioPlayer::setFadeInTime(double seconds) {
    if (!std::isfinite(seconds)) {
        TWLog("TWAudioPlayer: invalid fadeInTime", seconds);
        return;
    }
    fadeInTime_ = seconds;
    updatePCMBuffer();
}

void TWAudioPlayer::setFadeOutTime(double seconds) {
    if (!std::isfinite(seconds)) {
        TWLog("TWAudioPlayer: invalid fadeOutTime", seconds);
        return;
    }
    fadeOutTime_ = seconds;
    updatePCMBuffer();
}

std::filesystem::path TWAudioPlayer::path() const { return internalAudioFile_->url(); }

double TWAudioPlayer::duration() const {
    const double rate = sampleRate();
    return rate > 0 ? double(totalFrameCount_) / rate : 0;
}

void TWAudioPlayer::setVolume(double value) {
    // NaN fails the comparison and so becomes 0, like negative values.
    volume_ = value > 0 ? value : 0;
    internalPlayer_->setVolume(static_cast<float>(volume_));
}

void TWAudioPlayer::setPan(double value) {
    if (std::isnan(value)) return;
    pan_ = std::clamp(value, -1.0, 1.0);
    internalPlayer_->setPan(static_cast<float>(pan_));
}

bool TWAudioPlayer::isStarted() const { return internalPlayer_->isPlaying(); }

double TWAudioPlayer::currentTime() const {
    // The node's clock is asked only while playing. Otherwise, or when the clock has no valid time
    // yet, the stored value answers: 0 after stop(), the held position after pause().
    if (playing_ && internalPlayer_->engine()) {
        const auto rendered = internalPlayer_->lastRenderTime();
        if (rendered.isSampleTimeValid()) {
            if (const auto time = internalPlayer_->playerTime(rendered); time && time->sampleRate() > 0) {
                return double(time->sampleTime()) / time->sampleRate();
            }
        }
    }
    return lastCurrentTime_;
}

double TWAudioPlayer::playhead() const {
    const double rate = sampleRate();
    if (!(rate > 0)) return 0;
    const double s = startingFrame_ / rate, e = endingFrame_ / rate;
    if (s >= e) return 0;
    const double c = currentTime();
    // currentTime() runs on across loops, so it is wrapped to the section: with a section from 2
    // to 5 s and 7 s played, 2 + (7 mod 3) = 3 s in the file.
    if (looping_) return s + std::fmod(c, e - s);
    return c > e ? std::fmod(s + c, e - s) : s + c;
}

double TWAudioPlayer::startTime() const {
    const double rate = sampleRate();
    return rate > 0 ? startingFrame_ / rate : 0;
}

void TWAudioPlayer::setStartTime(double seconds) {
    const double end = endTime();
    // An ending frame of 0 switches this check off, since there is then no section end to compare
    // with.
    if (seconds > end && endingFrame_ != 0) {
        TWLog("ERROR: TWAudioPlayer cannot set a startTime bigger than the endTime:", end, "seconds");
        return;
    }
    const auto frame = frameOf(seconds);
    if (!frame) {
        TWLog("ERROR: TWAudioPlayer cannot set startTime", seconds);
        return;
    }
    startingFrame_ = *frame;
    TWLog("TWAudioPlayer.startTime = " + platform::numberText(seconds) + ", startingFrame: " +
          std::to_string(startingFrame_));
    // The frame is stored first because the rebuild reads it.
    updatePCMBuffer();
    internalStartTime_ = seconds;
}

double TWAudioPlayer::endTime() const {
    const double rate = sampleRate();
    return rate > 0 ? endingFrame_ / rate : 0;
}

void TWAudioPlayer::setEndTime(double seconds) {
    // Skips a file read when the same end is set twice, which repeated schedule() calls would
    // otherwise cause.
    if (seconds == internalEndTime_) return;
    if (seconds == 0) {
        endingFrame_ = totalFrameCount_;
        return;
    }
    const auto frame = frameOf(seconds);
    // Both bounds are inclusive. An invalid time has no frame and lands in the error branch,
    // leaving the old end in force.
    if (frame && startTime() <= seconds && seconds <= duration()) {
        endingFrame_ = *frame;
        TWLog("TWAudioPlayer.endTime = " + platform::numberText(seconds) + ", endingFrame: " +
              std::to_string(endingFrame_));
        updatePCMBuffer();
        internalEndTime_ = seconds;
    } else {
        TWLog("ERROR: TWAudioPlayer cannot set an endTime more than file's duration: " + platform::numberText(duration()) +
              " seconds or less than startTime: " + platform::numberText(startTime()) + " seconds");
    }
}

void TWAudioPlayer::setScheduledTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        TWLog("TWAudioPlayer: invalid scheduledTime", seconds);
        return;
    }
    scheduledTime_ = seconds;
    // Anchored to the clock at this call, so the delay counts from here and not from the later
    // play().
    scheduledAVTime_ = secondsToAVAudioTime(platform::HostTime::now(), seconds);
}

platform::AudioTime TWAudioPlayer::secondsToAVAudioTime(std::uint64_t hostTime, double time) {
    return tw::secondsToAudioTime(hostTime, time);
}

// MARK: Playing

void TWAudioPlayer::scheduleAudioFileBuffer(std::optional<platform::AudioTime> at, std::uint32_t options) {
    // Drops a stop armed by stopAtNextLoopEnd(), which would otherwise cut into the newly queued
    // buffer.
    scheduledStopAction_.reset();
    const auto buffer = audioFileBuffer();
    if (!buffer) return;
    // The callback carries this number. If a buffer is queued as 5 and stop() raises the counter
    // to 6, a late callback with 5 no longer matches and is ignored.
    const std::uint64_t generation = ++generation_;
    platform::PlayerNode::CompletionHandler completion;
    // A looping buffer gets no completion handler; its end comes through stop() or
    // stopAtNextLoopEnd().
    if (!looping_) {
        // Weak, so a queued callback does not keep the player alive. The handler hops to the main
        // queue before it touches the player's state.
        std::weak_ptr<TWAudioPlayer> weak = std::dynamic_pointer_cast<TWAudioPlayer>(shared_from_this());
        completion = [weak, generation] {
            platform::DispatchQueue::main()->async([weak, generation] {
                if (const auto player = weak.lock()) player->bufferPlaybackCompleted(generation);
            });
        };
    }
    try {
        internalPlayer_->scheduleBuffer(buffer, at, options, std::move(completion));
    } catch (const std::exception& error) {
        TWLog("TWAudioPlayer: cannot schedule the buffer:", std::string(error.what()), TWLogOptions{.type = OSLogType::Error});
        return;
    }
    if (at) internalPlayer_->prepare(framesToPlayCount_);
}

void TWAudioPlayer::play(std::optional<platform::AudioTime> at) {
    if (playing_) {
        TWLog("TWAudioPlayer Warning: already playing");
        return;
    }
    // Also builds the buffer if it was left for later or dropped.
    if (!audioFileBuffer()) {
        TWLog("TWAudioPlayer Warning: cannot play an empty buffer");
        return;
    }
    // After a pause the node still holds its buffer; queuing it again with Interrupts would start
    // the section over.
    if (!paused_) {
        scheduleAudioFileBuffer(scheduledAVTime_, looping_ ? platform::PlayerNode::Loops | platform::PlayerNode::Interrupts
                                                           : platform::PlayerNode::Interrupts);
    }
    internalPlayer_->play(at);
    playing_ = true;
    paused_ = false;
}

void TWAudioPlayer::schedule(double from, double to, std::optional<platform::AudioTime> avTime) {
    stop();
    // The end goes first because setStartTime() refuses a start beyond the current end: going from
    // 0-2 s to 5-8 s, a start of 5 would fail against the old end of 2.
    if (to > 0) setEndTime(to);
    setStartTime(from);
    // Replaces a time left by setScheduledTime(); an empty one means no scheduled time.
    scheduledAVTime_ = std::move(avTime);
}

void TWAudioPlayer::play(double from, double to, std::optional<platform::AudioTime> avTime) {
    schedule(from, to, std::move(avTime));
    // Compares the frames in force, not the arguments, because schedule() may have refused a value
    // and kept the old one.
    if (startingFrame_ < endingFrame_) {
        start();
    } else {
        TWLog("ERROR TWaudioPlayer: cannot play, " + internalAudioFile_->fileNamePlusExtension() +
              " is empty or segment is too short");
    }
}

void TWAudioPlayer::play() { play(startTime(), endTime(), std::optional<platform::AudioTime>{}); }
void TWAudioPlayer::play(double from) { play(from, duration(), std::optional<platform::AudioTime>{}); }
void TWAudioPlayer::play(double from, double to) { play(from, to, std::optional<platform::AudioTime>{}); }

void TWAudioPlayer::play(double from, double to, double when) {
    if (!std::isfinite(when) || when < 0) {
        TWLog("TWAudioPlayer: invalid delay", when);
        return;
    }
    play(from, to, std::optional<platform::AudioTime>{secondsToAVAudioTime(platform::HostTime::now(), when)});
}

void TWAudioPlayer::stop() {
    scheduledStopAction_.reset();
    if (!playing_) return;
    lastCurrentTime_ = 0;
    playing_ = false;
    paused_ = false;
    // Raised before the node is stopped, so a completion set off by that stop is already out of
    // date when it reaches the main queue.
    ++generation_;
    internalPlayer_->stop();
}

void TWAudioPlayer::pause() {
    if (!playing_) {
        TWLog("TWAudioPlayer Warning: Cannot pause when not playing");
        return;
    }
    // Taken before playing_ is cleared, because currentTime() reads the node's clock only while
    // that flag is set.
    lastCurrentTime_ = currentTime();
    playing_ = false;
    paused_ = true;
    internalPlayer_->pause();
}

void TWAudioPlayer::resume() {
    // Passes through schedule(), whose stop() returns early as pause() has cleared playing_;
    // paused_ is therefore still set when start() is reached.
    if (paused_) play();
}

void TWAudioPlayer::stopAtNextLoopEnd() {
    if (!playing_) return;
    std::weak_ptr<TWAudioPlayer> weak = std::dynamic_pointer_cast<TWAudioPlayer>(shared_from_this());
    scheduledStopAction_ = TWScheduledAction::make(endTime() - currentTime(), [weak] {
        const auto player = weak.lock();
        if (!player) return;
        player->stop();
        if (player->completionHandler_) player->completionHandler_();
    });
}

void TWAudioPlayer::bufferPlaybackCompleted(std::uint64_t generation) {
    // Pausing does not raise the generation, so the node is also asked whether it is playing.
    if (generation != generation_ || !isStarted()) return;
    // Stopped before the handler runs, so the handler can call play() without meeting the already
    // playing check.
    stop();
    if (completionHandler_) completionHandler_();
}

// MARK: Files

void TWAudioPlayer::reloadFile() {
    // Remembered here because stop() clears the flag that decides on the restart at the end.
    const bool wasPlaying = playing_;
    if (wasPlaying) stop();
    std::shared_ptr<TWAudioFile> opened;
    try {
        opened = std::make_shared<TWAudioFile>(internalAudioFile_->url());
    } catch (const platform::Error& error) {
        TWLog("TWAudioPlayer Error: Couldn't reLoadFile");
        TWLog("Error: " + error.description());
        throw;
    }
    // Swapped in only after opening succeeded; if it throws, the player keeps its earlier file
    // object, section and buffer, but stays stopped.
    internalAudioFile_ = opened;
    // Needed besides stop(), which returns early on a paused player and would leave the old buffer
    // queued.
    internalPlayer_->stop();
    TWManager::connect(internalPlayer_, internalMixer_, playerFormat(*opened));
    // Cleared first, since updatePCMBuffer() returns early on an empty file and the old file's
    // sound would remain.
    audioFileBuffer_.reset();
    resetSection();
    updatePCMBuffer();
    if (wasPlaying) start();
}

void TWAudioPlayer::replace(const std::shared_ptr<TWAudioFile>& file) {
    if (!file) return;
    // reloadFile() takes the URL from this member, so it is set first.
    internalAudioFile_ = file;
    try {
        reloadFile();
    } catch (const platform::Error& error) {
        TWLog("TWAudioPlayer Error: Couldn't reload replaced File: " + quoted(file->fileNamePlusExtension()));
        TWLog("Error: " + error.description());
    }
    TWLog("TWAudioPlayer -> File with " + quoted(internalAudioFile_->fileNamePlusExtension()) + " Reloaded");
}

double TWAudioPlayer::getPeakTime() {
    const auto buffer = audioFileBuffer();
    // Measured on the prepared buffer, so the time counts from the start of the section and
    // reflects reversal and fades.
    return buffer ? tw::peakTime(*buffer) : 0;
}

void TWAudioPlayer::detach() {
    stop();
    TWManager::detach({internalMixer_, internalPlayer_});
}

// MARK: Buffer

void TWAudioPlayer::updatePCMBuffer() {
    if (updating_) return;
    updating_ = true;
    // Clears the flag on each way out, early returns and exceptions included; a flag left set
    // would block later rebuilds.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{updating_};

    const auto& file = *internalAudioFile_;
    if (file.length() < 1) {
        TWLog("TWAudioPlayer Warning:  " + quoted(file.fileNamePlusExtension()) + " is an empty file");
        return;
    }
    std::uint32_t startFrame = startingFrame_, endFrame = endingFrame_;
    // Start and end are times on the reversed sound, so they are mirrored to find the frames to
    // read. With a duration of 10, start 2 and end 5, the file is read from 5 to 8 s and then
    // turned round.
    if (reversed_) {
        const double end = endTime() > 0 ? endTime() : 0;
        startFrame = frameOf(std::max(0.0, duration() - end)).value_or(0);
        endFrame = frameOf(std::max(0.0, duration() - startTime())).value_or(0);
    }
    endFrame = std::min(endFrame, totalFrameCount_);
    if (file.samplesCount() < 1) {
        TWLog("ERROR updatePCMBuffer: Could not set PCM buffer -> " + file.fileNamePlusExtension() + " samplesCount = 0.");
        return;
    }
    // The read below continues from this position, so the seek has to come first.
    internalAudioFile_->setFramePosition(startFrame);
    // An end at or before the start gives 0 instead of wrapping round in unsigned arithmetic.
    framesToPlayCount_ = endFrame > startFrame ? endFrame - startFrame : 0;
    // Room for the section (at least a frame), not the whole file.
    auto buffer = platform::PCMBuffer::make(file.processingFormat(), std::max<std::uint32_t>(framesToPlayCount_, 1));
    if (!buffer) {
        TWLog("ERROR updatePCMBuffer: no buffer of", framesToPlayCount_, "frames");
        return;
    }
    audioFileBuffer_ = buffer;
    try {
        internalAudioFile_->read(*buffer, framesToPlayCount_);
    } catch (const platform::Error&) {
        TWLog("ERROR TWaudioPlayer: Could not read data into buffer.");
        return;
    }
    TWLog("read " + std::to_string(buffer->frameLength()) + " frames into buffer");
    // The new buffer is not playing yet: reversed and faded where it is, so a long section is
    // held once, not once per step.
    if (reversed_) tw::reverseInPlace(*buffer);
    // Follows the reversal, so the fade-in falls on the part heard first.
    if (fadeInTime_ > 0 || fadeOutTime_ > 0) {
        TWLog("fadeBuffer() inTime: " + platform::numberText(fadeInTime_) + " outTime: " +
              platform::numberText(fadeOutTime_));
        tw::fadeInPlace(*buffer, fadeInTime_, fadeOutTime_, TWSettings::RampType::exponential,
                        TWSettings::RampType::exponential);
    }
}
