/*
 * Plays an audio file through a player node, an optional converting mixer and a fader, either
 * streamed as a file segment or from a buffer in memory. The play() overloads lead to one that
 * fixes the start time, prerolls the range, schedules audio and fader, and then starts the node.
 * When the audio ends, a completion hops to the main queue and either replays the loop or reports
 * the end. A generation counter, raised by each accepted play, lets completions of replaced plays
 * be dropped. initialize() does the wiring and has to run before playing.
 */
#include "Tonewright/Common/Nodes/Playback/Players/TWPlayer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferConvenience.hpp"
#include "Tonewright/Common/Internals/Utilities/TWAudioTime.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"

namespace {

// Seconds × rate as a frame count, truncated; nothing when it is not finite or does not fit.
std::optional<std::int64_t> playerFrames(double seconds, double rate) {
    const double frames = seconds * rate;
    // The limit lies just under 2^63, about 9.22e18, as casting a double that does not fit the
    // integer is undefined. Within it 0.5 s at 44100 gives 22050, and negative times give negative
    // frames.
    if (!std::isfinite(frames) || std::fabs(frames) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

// A time the caller gives: finite and not negative.
bool playerTimeIsValid(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

const TWLogOptions kPlayerErrorLog{.type = OSLogType::Error};

} // namespace

// The base receives the fader's node, so the fader is the player's output. That initializer reads
// the pointer before the body moves it away.
TWPlayer::TWPlayer(std::shared_ptr<TWFader> fader)
    : TWAbstractPlayer(fader->avAudioUnitOrNode(), false),
      playerNode_(platform::PlayerNode::make(TWSettings::audioFormat())) {
    setFaderNode(std::move(fader));
    faderNode_->stop();
}

std::shared_ptr<TWPlayer> TWPlayer::make() { return std::shared_ptr<TWPlayer>(new TWPlayer(TWFader::make())); }

std::shared_ptr<TWPlayer> TWPlayer::make(const std::filesystem::path& url) {
    auto file = openFile(url);
    return file ? make(std::move(file), false) : nullptr;
}

std::shared_ptr<TWPlayer> TWPlayer::make(std::shared_ptr<platform::AudioFile> audioFile, bool reopenFile) {
    auto player = make();
    player->setUp(std::move(audioFile), reopenFile);
    return player;
}

// Gives null for a missing file, and also for one that cannot be opened, which is logged. The
// error_code overload keeps the existence check from throwing.
std::shared_ptr<platform::AudioFile> TWPlayer::openFile(const std::filesystem::path& url) {
    std::error_code ignored;
    if (!std::filesystem::exists(url, ignored)) return nullptr;
    try {
        return platform::AudioFile::openForReading(url);
    } catch (const platform::Error& error) {
        TWLog("ERROR loading " + url.string(), error.localizedDescription());
        return nullptr;
    }
}

// Called after construction rather than in the constructor, so that the virtual initialize() and
// connectNodes() reach a subclass's overrides. Reopening gives the player a file object, and so a
// read position, of its own. The mixer must be placed before initialize(), which attaches and
// wires it.
void TWPlayer::setUp(std::shared_ptr<platform::AudioFile> audioFile, bool reopenFile) {
    audioFile_ = std::move(audioFile);
    if (reopenFile && audioFile_) {
        try {
            audioFile_ = platform::AudioFile::openForReading(audioFile_->url());
        } catch (const platform::Error&) {
            // The given file object stays.
        }
    }
    placeMixerIfNeeded();
    initialize(false);
}

TWPlayer::~TWPlayer() { TWLog("* { TWPlayer }"); }

// A stereo float format at 44.1 kHz reads "<AVAudioFormat: 2 ch, 44100 Hz, Float32,
// deinterleaved>". A rate with a fraction is printed with six decimals, and an absent or empty
// format gives "nil".
std::string TWPlayer::describeFormat(const std::optional<platform::AudioFormat>& format) {
    if (!format || format->isEmpty()) return "nil";
    std::string text = "<AVAudioFormat: " + std::to_string(format->channelCount()) + " ch, ";
    const double rate = format->sampleRate();
    text += (rate == std::floor(rate) ? std::to_string(static_cast<std::int64_t>(rate)) : std::to_string(rate)) + " Hz";
    switch (format->commonFormat()) {
    case platform::CommonFormat::PCMFloat32: text += ", Float32"; break;
    case platform::CommonFormat::PCMFloat64: text += ", Float64"; break;
    case platform::CommonFormat::PCMInt16: text += ", Int16"; break;
    case platform::CommonFormat::PCMInt32: text += ", Int32"; break;
    default: break;
    }
    if (!format->isInterleaved() && format->channelCount() > 1) text += ", deinterleaved";
    return text + ">";
}


// The mixer takes the file's processing format in and gives the TWSettings format out, so
// everything after it sees one format. It is made once and kept until detach(), and it is placed
// as well when there is no file to take a format from.
void TWPlayer::placeMixerIfNeeded() {
    if (mixerNode_) return;
    const auto format = processingFormat();
    if (format && *format == TWSettings::audioFormat()) return;
    TWLog("⚠️ Warning: This file is a different format than TWSettings. A mixer is being placed in line.");
    TWLog("processingFormat:", describeFormat(format), "TWSettings.audioFormat:",
          describeFormat(TWSettings::audioFormat()));
    mixerNode_ = platform::MixerNode::make(platform::MixerNode::RateConversion::converts);
}

double TWPlayer::volume() const { return playerNode_->volume(); }
void TWPlayer::setVolume(double value) { playerNode_->setVolume(static_cast<float>(value)); }
double TWPlayer::pan() const { return playerNode_->pan(); }
void TWPlayer::setPan(double value) { playerNode_->setPan(static_cast<float>(value)); }

std::optional<platform::AudioFormat> TWPlayer::processingFormat() const {
    if (!audioFile_) return std::nullopt;
    return audioFile_->processingFormat();
}

// Offline holds only while the player node's engine renders manually in offline mode. A node
// without an engine counts as realtime.
TWAbstractPlayer::RenderingMode TWPlayer::renderingMode() const {
    const auto engine = playerNode_->engine();
    if (engine && engine->isInManualRenderingMode() &&
        engine->manualRenderingMode() == platform::ManualRenderingMode::Offline) {
        return RenderingMode::offline;
    }
    return RenderingMode::realtime;
}

double TWPlayer::duration() const {
    if (!audioFile_) return 0;
    const double rate = audioFile_->fileFormat().sampleRate();
    return rate > 0 ? static_cast<double>(audioFile_->length()) / rate : 0;
}

double TWPlayer::sampleRate() const { return playerNode_->outputFormat(0).sampleRate(); }

// The fader may run at another rate than the player node, for example behind a converting mixer,
// so fader times are counted at its own output rate. The player node's rate stands in when there
// is no fader or its rate is 0.
double TWPlayer::faderSampleRate() const {
    const double rate = faderNode_ ? faderNode_->avAudioUnitOrNode()->outputFormat(0).sampleRate() : 0;
    return rate > 0 ? rate : sampleRate();
}

// Gives 0 when the node is not attached or has no valid render or player time;
// handleCallbackComplete() relies on that to ignore an end without progress.
std::int64_t TWPlayer::currentFrame() const {
    if (playerNode_->engine()) {
        const auto rendered = playerNode_->lastRenderTime();
        if (rendered.isSampleTimeValid()) {
            if (const auto time = playerNode_->playerTime(rendered)) return time->sampleTime();
        }
    }
    TWLog("Error getting currentFrame, player may have been detached", kPlayerErrorLog);
    return 0;
}

// The elapsed player time is wrapped at the length of the range, so a looping buffer reports its
// place in the pass: for a range of 2 to 5 s and 7 s elapsed, 7 mod 3 is 1 and the result is 3 s.
// After resume(), the kept pause time adds the part played before the pause.
double TWPlayer::currentTime() const {
    double length = endTime() - startTime();
    if (length == 0) length = duration();
    double offset = 0;
    if (pauseTime_ && startTime() < *pauseTime_) offset = *pauseTime_ - startTime();
    double elapsed = 0;
    const auto rendered = playerNode_->lastRenderTime();
    if (rendered.isSampleTimeValid()) {
        if (const auto time = playerNode_->playerTime(rendered); time && time->sampleRate() > 0) {
            elapsed = static_cast<double>(time->sampleTime()) / time->sampleRate();
        }
    }
    // No length to wrap at (no file and an empty range): the start.
    if (!(length > 0)) return offset + startTime();
    return offset + startTime() + std::fmod(elapsed, length);
}

// Keeps the flag in step with the time: a value means paused, none means not paused. resume() is
// the exception, as it keeps the time and clears the flag.
void TWPlayer::setPauseTime(std::optional<double> value) {
    pauseTime_ = value;
    isPaused_ = value.has_value();
}

void TWPlayer::setNormalized(bool value) {
    isNormalized_ = value;
    updateBuffer(true);
}

// Playback is stopped and not started again here. The fade is marked stale because fades are baked
// in after the reversal, so the buffer has to be rebuilt from the file.
void TWPlayer::setReversed(bool value) {
    if (isPlaying()) stop();
    isReversed_ = value;
    if (isFaded()) fade_.needsUpdate = true;
    updateBuffer(true);
}

// MARK: Loading and wiring

void TWPlayer::load(const std::filesystem::path& url) { load(platform::AudioFile::openForReading(url)); }

// A file with another processing format is refused before any state changes, so the old file stays
// loaded. The new file starts with a dropped buffer and the whole file as its range, and is not
// played.
void TWPlayer::load(std::shared_ptr<platform::AudioFile> audioFile) {
    if (!audioFile) return;
    if (audioFile_ && !(audioFile_->processingFormat() == audioFile->processingFormat())) {
        TWLog("⚠️ Warning: This file is a different format than the previously loaded one. You should make a new "
              "TWPlayer instance and reconnect. load() is only available for files that are the same format.");
        throw platform::Error("Processing format doesn't match", 0);
    }
    audioFile_ = std::move(audioFile);
    placeMixerIfNeeded();
    initialize(false);
    preroll(0, 0);
}

// Wires the chain anew and may run repeatedly: an attached node only loses its output connection,
// a new one is attached. The fader is never disconnected here, so what follows it stays connected.
// The loop range goes back to the whole file and the buffer is dropped, to be read again on the
// next preroll. With a restart, pause() and resume() bracket the rewiring to keep the position.
void TWPlayer::initialize(bool restartIfPlaying) {
    const bool restart = isPlaying() && restartIfPlaying;
    if (restart) pause();
    const auto engine = TWManager::engine();
    const auto attachOrDisconnect = [&](const std::shared_ptr<platform::AudioNode>& node) {
        if (node->engine()) {
            engine->disconnectNodeOutput(node);
        } else {
            engine->attach(node);
        }
    };
    attachOrDisconnect(playerNode_);
    if (mixerNode_) attachOrDisconnect(mixerNode_);
    if (faderNode_ && !faderNode_->avAudioUnitOrNode()->engine()) engine->attach(faderNode_->avAudioUnitOrNode());
    loop_.setStart(0);
    loop_.setEnd(duration());
    buffer_.reset();
    connectNodes();
    if (restart) resume();
}

// Returns the last node before the fader and the format to connect it with. Only the
// player-to-mixer link is made here; the caller makes the next one, which lets a subclass put a
// node in between.
std::optional<TWPlayer::Source> TWPlayer::connectSource() {
    const auto format = processingFormat();
    if (!format) {
        TWLog("Error: the audioFile processingFormat is nil, so nothing can be connected.");
        return std::nullopt;
    }
    if (!mixerNode_) return Source{playerNode_, *format};
    TWManager::safeConnect(playerNode_, mixerNode_, 0, 0, *format);
    return Source{mixerNode_, TWSettings::audioFormat()};
}

void TWPlayer::connectNodes() {
    const auto source = connectSource();
    if (!source) return;
    if (faderNode_) TWManager::safeConnect(source->node, faderNode_->avAudioUnitOrNode(), 0, 0, source->format);
    bypassFader();
}

// MARK: Playing

void TWPlayer::play() { play(startTime(), endTime(), std::nullopt, std::nullopt); }

void TWPlayer::play(double from, double to) { play(from, to, std::nullopt, std::nullopt); }

void TWPlayer::play(std::optional<platform::AudioTime> at) {
    if (at && at->isHostTimeValid() && at->hostTime() < platform::HostTime::now()) {
        TWLog("Scheduled time is in the past so playing now...");
        at.reset();
    }
    play(startTime(), endTime(), at, std::nullopt);
}

void TWPlayer::play(std::optional<platform::AudioTime> at, std::optional<std::uint64_t> hostTime) {
    play(startTime(), endTime(), at, hostTime);
}

void TWPlayer::play(double when, std::optional<std::uint64_t> hostTime) {
    play(startTime(), endTime(), when, hostTime);
}

// Turns a delay into a start time. Offline rendering does not keep pace with the host clock, so
// there the delay becomes a sample position: 2 s at 44100 is sample 88200. In realtime the delay
// is added to the reference host time.
void TWPlayer::play(double from, double to, double when, std::optional<std::uint64_t> hostTime) {
    if (!playerTimeIsValid(when) || when > 1e9) {
        TWLog("Invalid play delay", when);
        return;
    }
    const std::uint64_t reference = hostTime.value_or(platform::HostTime::now());
    platform::AudioTime at;
    if (renderingMode() == RenderingMode::offline) {
        const double rate = playerNode_->outputFormat(0).sampleRate();
        const auto sample = playerFrames(when, rate);
        if (!sample) {
            TWLog("Invalid play delay", when);
            return;
        }
        at = platform::AudioTime::fromHostAndSampleTime(reference, *sample, rate);
    } else {
        at = tw::offset(platform::AudioTime::fromHostTime(reference), when);
    }
    play(from, to, at, reference);
}

// The other overloads end here, and subclasses override this one. Both range ends must be finite
// and not negative; a bad range is logged and leaves a running play as it was. An end of 0 means
// the file's end.
void TWPlayer::play(double from, double to, std::optional<platform::AudioTime> at,
                    std::optional<std::uint64_t> hostTime) {
    if (!playerTimeIsValid(from) || !playerTimeIsValid(to)) {
        TWLog("Invalid play range", from, to);
        return;
    }
    const std::uint64_t reference = hostTime.value_or(platform::HostTime::now());
    if (at && at->isHostTimeValid() && !at->isSampleTimeValid() && at->hostTime() < reference) {
        TWLog("Scheduled host time is before its reference, playing now", at->hostTime(), reference);
        at.reset();
    }
    // Without a reference, "now" is read once: a play with no time starts at once on the player's
    // timeline, not as many frames later (times the rate) as the code between two reads took.
    if (!at) at = platform::AudioTime::fromHostTime(hostTime ? platform::HostTime::now() : reference);
    isPlaying_ = true;
    // Raised before schedule(), because completion() captures the number. Completions still
    // pending from an earlier play then no longer match.
    ++generation_;
    preroll(from, to);
    if (!schedule(at, reference)) {
        isPlaying_ = false; // nothing will complete
        return;
    }
    const double outputRate = faderSampleRate(); // the fader's timeline
    // The fader needs a sample time, so a time known only by host clock is converted as its
    // distance from the reference: 0.5 s later at 44100 becomes sample 22050.
    if (!at->isSampleTimeValid()) {
        const double seconds = at->isHostTimeValid() ? tw::toSeconds(*at, reference) : 0;
        at = platform::AudioTime::fromHostAndSampleTime(reference, playerFrames(seconds, outputRate).value_or(0),
                                                        outputRate);
    }
    scheduleFader(at, 512);
    playerNode_->play();
    // Fades run as fader automation only when they are not already in the buffer; otherwise they
    // would be applied twice.
    if (isFaded() && !isBufferFaded() && faderNode_) {
        faderNode_->startAutomation(at->audioTimeStamp(), tw::offset(*at, to).audioTimeStamp());
    }
    setPauseTime(std::nullopt);
}

// An end of 0 becomes the duration, and a start beyond the end falls back to 0, so (5, 3) gives 0
// to 3 s. The times are set before updateBuffer(), which reads its range from them.
void TWPlayer::preroll(double from, double to) {
    if (!playerTimeIsValid(from) || !playerTimeIsValid(to)) {
        TWLog("Invalid preroll range", from, to);
        return;
    }
    const double end = to == 0 ? duration() : to;
    setStartTime(end < from ? 0 : from);
    setEndTime(end);
    if (isBuffered()) updateBuffer(false);
    if (isFaded() && !isBufferFaded()) {
        startFader();
    } else {
        resetFader();
    }
}

// The time-pitch node draws audio from the player node at the playback rate, so the player's
// timeline runs that many times faster than the output. At rate 2, a start 1 s after the reference
// at 48000 therefore lies at player sample 96000. At rate 1 the time passes unchanged.
bool TWPlayer::schedule(std::optional<platform::AudioTime> at, std::uint64_t reference) {
    const double rate = playbackRate();
    if (rate != 1 && at && (at->isSampleTimeValid() || at->isHostTimeValid())) {
        const double outRate = playerNode_->outputFormat(0).sampleRate();
        std::optional<std::int64_t> sample;
        if (at->isSampleTimeValid()) {
            sample = playerFrames(static_cast<double>(at->sampleTime()), rate);
        } else {
            sample = playerFrames(tw::toSeconds(*at, reference) * rate, outRate);
        }
        at = platform::AudioTime::fromHostAndSampleTime(reference, sample.value_or(0), outRate);
    }
    return isBuffered() ? scheduleBuffer(at) : scheduleSegment(at);
}

// The weak pointer keeps a pending callback from extending the player's life; if the player is
// gone by then, nothing happens. The generation is copied so the callback is judged by the play it
// was made for.
std::function<void()> TWPlayer::completion() {
    // Runs on the player node's worker thread: hand the rest to the main queue.
    std::weak_ptr<TWPlayer> weak = std::dynamic_pointer_cast<TWPlayer>(shared_from_this());
    const std::uint64_t generation = generation_;
    return [weak, generation] {
        platform::DispatchQueue::main()->async([weak, generation] {
            if (auto player = weak.lock()) player->handleCallbackComplete(generation);
        });
    };
}

bool TWPlayer::scheduleBuffer(std::optional<platform::AudioTime> at) {
    if (!buffer_) {
        TWLog("Unable to schedule buffer: there is no buffer");
        return false;
    }
    if (!(playerNode_->outputFormat(0) == buffer_->format())) {
        auto buffer = buffer_; // rewiring drops it
        initialize(true);
        buffer_ = std::move(buffer);
    }
    // The buffer replaces whatever the node still has queued. Only the always-buffered mode lets
    // the node repeat it; in other modes handleComplete() starts each pass anew.
    std::uint32_t options = platform::PlayerNode::Interrupts;
    if (isLooping() && buffering_ == BufferingType::always) options |= platform::PlayerNode::Loops;
    try {
        playerNode_->scheduleBuffer(buffer_, at, options, completion());
    } catch (const platform::Exception& exception) {
        TWLog("Unable to schedule buffer:", exception.reason().value_or(exception.name()), kPlayerErrorLog);
        return false;
    }
    playerNode_->prepare(buffer_->frameLength());
    return true;
}

// Streams the range from the file. From 1 s to 3.5 s at 44100 it is frames 44100 to 154350, a
// count of 110250. An end frame of 0 means the file's length. Ranges that are empty, inverted or
// longer than a 32-bit count are refused, and play() then clears its playing state.
bool TWPlayer::scheduleSegment(std::optional<platform::AudioTime> at) {
    if (!audioFile_) {
        TWLog("Unable to schedule file: there is no file");
        return false;
    }
    const double rate = audioFile_->fileFormat().sampleRate();
    const std::int64_t length = audioFile_->length();
    const std::int64_t startFrame = playerFrames(startTime(), rate).value_or(0);
    std::int64_t endFrame = playerFrames(endTime(), rate).value_or(0);
    if (endFrame == 0) endFrame = length;
    const std::int64_t total = endFrame - startFrame;
    if (total < 1 || total > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        TWLog("Unable to schedule file. totalFrames to play is " + std::to_string(total) + ". audioFile.length is " +
              std::to_string(length));
        return false;
    }
    frameCount_ = static_cast<std::uint32_t>(total);
    try {
        playerNode_->scheduleSegment(*audioFile_, startFrame, frameCount_, at, completion());
    } catch (const platform::Error& error) {
        TWLog("Unable to schedule file:", error.localizedDescription(), kPlayerErrorLog);
        return false;
    }
    playerNode_->prepare(frameCount_);
    return true;
}

// MARK: Completion and stopping

void TWPlayer::handleCallbackComplete(std::uint64_t generation) {
    if (generation != generation_) return; // a play that a later play replaced
    if (isLooping() && buffering_ == BufferingType::always) {
        // The buffer loops by itself: only a stop ends it. A pause keeps its position.
        if (isPaused_) return;
        setStartTime(loop_.start());
        setEndTime(loop_.end());
        setPauseTime(std::nullopt);
        return;
    }
    if (currentFrame() >= 1) handleComplete();
}

// The flag is up only around stop(), so that an override can tell a natural end from a stop by the
// caller. The handler is picked as a local copy and called last, when the state is settled, so it
// may start another play or replace itself.
void TWPlayer::handleComplete() {
    endingPlay_ = true;
    stop();
    endingPlay_ = false;
    if (faderNode_) faderNode_->stopAutomation();
    Callback callback;
    if (isLooping()) {
        setStartTime(loop_.start());
        setEndTime(loop_.end());
        play(startTime(), endTime(), std::nullopt, std::nullopt);
        callback = loopCompletionHandler_;
    } else {
        if (pauseTime_) {
            setStartTime(0);
            setPauseTime(std::nullopt);
        }
        callback = completionHandler_;
    }
    if (callback) callback();
}

void TWPlayer::stop() { stopCompletion(); }

// Does nothing unless playing, so repeated stops are harmless. The playing state is cleared here,
// while the range and pause time stay for a later play or resume().
void TWPlayer::stopCompletion() {
    if (!isPlaying()) return;
    playerNode_->stop();
    if (isFaded() && faderNode_) faderNode_->stopAutomation();
    isPlaying_ = false;
}

void TWPlayer::autoFadeOutCompletion() {
    playerNode_->stop();
    if (faderNode_) faderNode_->stopAutomation();
    isPlaying_ = false;
}

// Offline, or with a time of 0 or less, it stops at once, as a timer does not follow offline
// rendering. Otherwise the fade runs on the fader and a timer stops the node after the same number
// of seconds. A second call cancels the earlier timer. The fade must be finite and fit a 32-bit
// frame count.
void TWPlayer::fadeOutAndStop(double seconds) {
    if (!isPlaying()) return;
    if (std::isnan(seconds)) {
        TWLog("Invalid fade out time", seconds);
        return;
    }
    startFader();
    if (seconds > 0 && renderingMode() != RenderingMode::offline) {
        if (!std::isfinite(seconds) || seconds * sampleRate() > std::numeric_limits<std::uint32_t>::max()) {
            TWLog("Invalid fade out time", seconds);
            return;
        }
        TWLog("starting stopEnvelopeTime fade of", seconds);
        fadeOut(seconds);
        if (stopEnvelopeTimer_) stopEnvelopeTimer_->cancel();
        std::weak_ptr<TWPlayer> weak = std::dynamic_pointer_cast<TWPlayer>(shared_from_this());
        stopEnvelopeTimer_ = TWScheduledAction::make(seconds, [weak] {
            if (auto player = weak.lock()) player->autoFadeOutCompletion();
        });
    } else {
        stopCompletion();
    }
}

void TWPlayer::pause() {
    // The time is read before the stop, while the node still has a running timeline. Setting it
    // also marks the player paused, which handleCallbackComplete() checks when the stopped loop
    // buffer completes.
    setPauseTime(currentTime());
    stop();
}

// Playing from the pause point moves the start time there and clears the pause time, so both are
// put back afterwards. With a start of 2 s and a pause at 5 s, currentTime() then adds an offset
// of 3 to the start and goes on from 5. A pause time at or past the duration starts again at 0.
void TWPlayer::resume() {
    const double saved = startTime();
    double from = pauseTime_.value_or(0);
    if (!(from < duration())) from = 0;
    playerNode_->stop();
    play(from, 0);
    setStartTime(saved);
    setPauseTime(from);
    isPaused_ = false;
}

// Stops first, while the nodes are still attached, then releases the file, the buffer and the
// mixer. The player has no audio to play after this until a file is loaded again.
void TWPlayer::detach() {
    stop();
    TWAbstractPlayer::detach();
    audioFile_.reset();
    buffer_.reset();
    TWManager::detach({playerNode_});
    if (mixerNode_) {
        TWManager::detach({mixerNode_});
        mixerNode_.reset();
    }
}

// MARK: Timing

void TWPlayer::setPosition(double position) {
    if (!playerTimeIsValid(position)) {
        TWLog("Invalid position", position);
        return;
    }
    setStartTime(position);
    if (isPlaying()) {
        stop();
        play(startTime(), endTime(), std::nullopt, std::nullopt);
    }
}

double TWPlayer::position(std::optional<platform::AudioTime> time) const {
    const auto nodeTime = time ? *time : platform::AudioTime::fromHostTime(platform::HostTime::now());
    if (const auto playerTime = playerNode_->playerTime(nodeTime); playerTime && playerTime->sampleRate() > 0) {
        return startTime() + static_cast<double>(playerTime->sampleTime()) / playerTime->sampleRate();
    }
    return startTime();
}

// The inverse of position(): the distance from the start time becomes a player sample, then a node
// time. With a start of 2 s, position 3.5 at 44100 is sample 66150.
std::optional<platform::AudioTime> TWPlayer::audioTime(double position) const {
    const double rate = playerNode_->outputFormat(0).sampleRate();
    const auto sample = playerFrames(position - startTime(), rate);
    if (!sample) return std::nullopt;
    return playerNode_->nodeTime(platform::AudioTime::fromSampleTime(*sample, rate));
}

// MARK: Buffering

void TWPlayer::updateBuffer(bool force) {
    if (!isBuffered() || !audioFile_) return;
    const double rate = audioFile_->fileFormat().sampleRate();
    const std::int64_t length = audioFile_->length();
    const double fileDuration = rate > 0 ? static_cast<double>(length) / rate : 0;
    std::optional<std::int64_t> startFrame, endFrame;
    if (!isReversed_) {
        startFrame = playerFrames(startTime(), rate);
        endFrame = playerFrames(endTime(), rate);
    } else {
        // Start and end count along the reversed sound, so the range is mirrored in the file. For
        // a 10 s file, 1 to 4 s reversed is read from 6 to 9 s and then turned round.
        startFrame = playerFrames(endTime() > 0 ? fileDuration - endTime() : fileDuration, rate);
        endFrame = playerFrames(fileDuration - startTime(), rate);
    }
    if (!startFrame || !endFrame) {
        TWLog("Error, endFrame must be after startFrame. Unable to fill buffer.");
        return;
    }
    bool needed = force || !buffer_ || startingFrame_ != startFrame || endingFrame_ != endFrame;
    if (loop_.needsUpdate) needed = needed || isLooping();
    if (fade_.needsUpdate) needed = needed || isFaded();
    if (!needed) {
        TWLog("No buffer update needed");
        return;
    }
    if (length < 1) {
        TWLog("ERROR updateBuffer: Could not set PCM buffer -> " + tw::fileNamePlusExtension(*audioFile_) +
              " length = 0.");
        return;
    }
    const std::int64_t total = *endFrame - *startFrame;
    if (total < 1) {
        TWLog("Error, endFrame must be after startFrame. Unable to fill buffer.");
        return;
    }
    if (total > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        TWLog("Unable to fill buffer: the range is too long", total);
        return;
    }
    frameCount_ = static_cast<std::uint32_t>(total);
    auto next = platform::PCMBuffer::make(audioFile_->processingFormat(), frameCount_);
    if (!next) return;
    try {
        // Reading goes on from the file's current position, so it has to be set before each read.
        audioFile_->setFramePosition(*startFrame);
        audioFile_->read(*next, frameCount_);
    } catch (const platform::Error& error) {
        TWLog("ERROR TWPlayer: Couldn't read data into buffer. " + error.localizedDescription());
        return;
    }
    buffer_ = std::move(next);
    if (isLooping()) loop_.needsUpdate = false;
    // The order matters: fading comes after reversal, so the fade-in lies at the start that is
    // heard. Normalizing before the fades keeps them from affecting the level it works from.
    if (isNormalized_) transformBuffer([](const auto& buffer) { return tw::normalize(buffer); });
    if (isReversed_) transformBuffer([](const auto& buffer) { return tw::reverse(*buffer); });
    if (isFaded() && isBufferFaded()) {
        fadeBuffer(fade_.inTime(), fade_.outTime());
        fade_.needsUpdate = false;
    }
    startingFrame_ = startFrame;
    endingFrame_ = endFrame;
}

// When the operation yields nothing, the buffer stays as it was.
void TWPlayer::transformBuffer(
    const std::function<std::shared_ptr<platform::PCMBuffer>(const std::shared_ptr<platform::PCMBuffer>&)>& operation) {
    if (!isBuffered() || !buffer_) return;
    if (auto result = operation(buffer_)) buffer_ = std::move(result);
}

void TWPlayer::fadeBuffer(double inTime, double outTime) {
    if (!isBuffered() || !buffer_) return;
    if (auto faded = tw::fade(buffer_, inTime, outTime, TWSettings::RampType::exponential,
                              TWSettings::RampType::exponential)) {
        buffer_ = std::move(faded);
    }
}

// A shared file is handed over with the request to reopen it, so the player reads through its own
// file object. In the other case openFile() may give null, and the player is then made without a
// file.
std::shared_ptr<TWPlayer> TWAudioFile::player() {
    if (auto self = weak_from_this().lock()) return TWPlayer::make(std::move(self), true);
    // Not held by a shared pointer: the player opens the file of its own.
    return TWPlayer::make(TWPlayer::openFile(url()), false);
}
