/*
 * Cuts a live stream of buffers into one file per clip by comparing each buffer's time span with
 * the spans of the pending clips. recordClip queues a Recording, audioTap trims and writes the
 * frames that overlap it, and finalizeLocked takes it off the list when it ends, fails or is
 * stopped. Finishing clips has two phases: under mutex_ the list, clock and files change and an
 * Outcome is built, then deliver runs the callbacks after unlocking. That way a callback can call
 * recordClip or stop without locking mutex_ twice on one thread.
 */
#include "Tonewright/Common/Nodes/Playback/Clips/TWClipRecorder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Foundation/Uuid.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/Utilities/PCMBufferConvenience.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

const char* recordingErrorText(ClipRecordingError::Code code) {
    switch (code) {
    case ClipRecordingError::timingError: return "Timing Error";
    case ClipRecordingError::invalidParameters: return "Invalid Parameters";
    case ClipRecordingError::clipIsEmpty: return "Clip is empty";
    case ClipRecordingError::formatError: return "Invalid format";
    }
    return "";
}

// (seconds − from) × rate truncated toward zero, within 0 … limit.
std::uint32_t framesInto(double seconds, double from, double rate, std::uint32_t limit) {
    // The limit is checked before the cast, because converting a double too large for 32 bits is
    // undefined; the negated test also turns NaN into 0. With from 1, seconds 1.00390625 and rate
    // 48000 the product is 187.5, which gives 187 under a limit of 256.
    const double frames = (seconds - from) * rate;
    if (!(frames > 0)) return 0;
    if (frames >= double(limit)) return limit;
    return static_cast<std::uint32_t>(frames);
}

} // namespace

ClipRecordingError::ClipRecordingError(Code code)
    : platform::Error(kDomain, code, {{platform::kLocalizedDescriptionKey, std::string(recordingErrorText(code))}}) {}

// One pending clip. audioTimeStart stays empty until the first overlapping buffer has fixed the
// real start, and audioFile until the first write.
struct TWClipRecorder::Recording {
    double startTime;
    double endTime;
    std::optional<platform::AudioTime> audioTimeStart;
    std::shared_ptr<TWAudioFile> audioFile;
    Completion completion;
    Tap tap;
    bool completed = false;
};

struct TWClipRecorder::Outcome {
    Completion completion;
    ClipRecordingResult result;
    Callback after;
    std::optional<std::filesystem::path> file;
};

TWClipRecorder::TWClipRecorder(const std::shared_ptr<TWOutput>& node) : node_(node), timing_(node) {}

std::shared_ptr<TWClipRecorder> TWClipRecorder::make(const std::shared_ptr<TWOutput>& node) {
    std::shared_ptr<TWClipRecorder> recorder(new TWClipRecorder(node));
    if (const auto output = node ? node->outputNode() : nullptr) {
        std::weak_ptr<TWClipRecorder> weak = recorder;
        output->installTap(0, 256, {}, [weak](const platform::PCMBuffer& buffer, const platform::AudioTime& time) {
            if (const auto strong = weak.lock()) strong->audioTap(buffer, time);
        });
        recorder->tapped_ = output;
    }
    return recorder;
}

TWClipRecorder::~TWClipRecorder() {
    if (const auto output = tapped_.lock()) output->removeTap(0);
}

std::shared_ptr<TWOutput> TWClipRecorder::node() const {
    std::lock_guard lock(mutex_);
    return node_;
}

void TWClipRecorder::setNode(std::shared_ptr<TWOutput> node) {
    std::lock_guard lock(mutex_);
    node_ = std::move(node);
}

void TWClipRecorder::recordClip(double time, double duration, Tap tap, Completion completion) {
    const double end = time + duration;
    if (!std::isfinite(time) || time < 0 || !std::isfinite(duration) || duration <= 0 || !std::isfinite(end)) {
        throw ClipRecordingError(ClipRecordingError::invalidParameters);
    }
    if (const auto output = tapped_.lock()) {
        const double rate = output->outputFormat(0).sampleRate();
        // At 48000 Hz this refuses an end from about 89478.5 s, close to 25 hours. The check is
        // skipped when the tapped node is gone or reports no rate.
        if (rate > 0 && end * rate >= 4294967296.0) throw ClipRecordingError(ClipRecordingError::invalidParameters);
    }
    std::lock_guard lock(mutex_);
    // The negation refuses a NaN position too. A start already in the past is accepted while the
    // end is still ahead; audioTap then moves the start to the first buffer it sees.
    if (!(end > timing_.currentTime())) throw ClipRecordingError(ClipRecordingError::invalidParameters);
    auto clip = std::make_shared<Recording>();
    clip->startTime = time;
    clip->endTime = end;
    clip->completion = std::move(completion);
    clip->tap = std::move(tap);
    clips_.push_back(std::move(clip));
}

void TWClipRecorder::stopRecording(std::optional<double> endTime, Callback completion) {
    if (endTime && (!std::isfinite(*endTime) || *endTime < 0)) {
        TWLog("TWClipRecorder: invalid end time", *endTime);
        return;
    }
    std::unique_lock lock(mutex_);
    const double end = endTime ? *endTime : timing_.currentTime();
    if (!completion) {
        for (const auto& clip : clips_) clip->endTime = end;
        return;
    }
    if (clips_.empty()) {
        lock.unlock();
        completion();
        return;
    }
    // Counts the clips still to finish; atomic because their completions can run on the tap thread
    // and on a caller's thread.
    auto remaining = std::make_shared<std::atomic<std::size_t>>(clips_.size());
    auto done = std::make_shared<Callback>(std::move(completion));
    for (const auto& clip : clips_) {
        clip->endTime = end;
        // Wraps the clip's own completion instead of replacing it, so a second stopRecording wraps
        // the first wrapper and both callbacks still run. fetch_sub returns the count before
        // subtracting: with three clips it gives 3, 2 and 1, and the 1 marks the last.
        clip->completion = [former = std::move(clip->completion), remaining, done](const ClipRecordingResult& result) {
            if (former) former(result);
            if (remaining->fetch_sub(1) == 1) platform::DispatchQueue::main()->async([done] { (*done)(); });
        };
    }
}

void TWClipRecorder::stop(Callback completion) {
    std::vector<Outcome> outcomes;
    {
        std::lock_guard lock(mutex_);
        if (!timing_.isStarted()) return;
        // The clock stops under the same lock, so a buffer waiting in audioTap then finds it
        // stopped and writes nothing. The list is copied because finalizeLocked erases from
        // clips_. Each outcome gets its own copy of completion: three pending clips mean three
        // calls.
        timing_.stop();
        const auto pending = clips_;
        for (const auto& clip : pending) outcomes.push_back(finalizeLocked(clip, std::nullopt, completion));
    }
    for (auto& outcome : outcomes) deliver(outcome);
}

void TWClipRecorder::start(std::optional<platform::AudioTime> time) {
    std::vector<Outcome> outcomes;
    {
        std::lock_guard lock(mutex_);
        if (timing_.isStarted()) return;
        const double now = timing_.currentTime();
        const auto pending = clips_;
        for (const auto& clip : pending) {
            // setPosition may have moved the clock past a clip that was valid when queued. It
            // would overlap no buffer from here on, so it ends now instead of staying pending.
            if (clip->endTime <= now) {
                outcomes.push_back(finalizeLocked(clip, ClipRecordingError(ClipRecordingError::timingError), nullptr));
            }
        }
        timing_.start(time);
    }
    for (auto& outcome : outcomes) deliver(outcome);
}

bool TWClipRecorder::isRecording() const {
    std::lock_guard lock(mutex_);
    return !clips_.empty();
}

bool TWClipRecorder::isStarted() const {
    std::lock_guard lock(mutex_);
    return timing_.isStarted();
}

void TWClipRecorder::setPosition(double position) {
    std::lock_guard lock(mutex_);
    timing_.setPosition(position);
}

double TWClipRecorder::position(std::optional<platform::AudioTime> time) const {
    std::lock_guard lock(mutex_);
    return timing_.position(time);
}

std::optional<platform::AudioTime> TWClipRecorder::audioTime(double position) const {
    std::lock_guard lock(mutex_);
    return timing_.audioTime(position);
}

void TWClipRecorder::audioTap(const platform::PCMBuffer& buffer, const platform::AudioTime& audioTime) {
    // A tap call put off until mutex_ is released. buffer points to the caller's buffer or to one
    // owned by pieces, so it must not outlive audioTap.
    struct TapCall {
        Tap tap;
        const platform::PCMBuffer* buffer;
        platform::AudioTime time;
    };
    std::vector<Outcome> outcomes;
    std::vector<TapCall> taps;
    std::vector<std::shared_ptr<platform::PCMBuffer>> pieces; // kept alive for the tap calls
    {
        std::lock_guard lock(mutex_);
        if (!timing_.isStarted()) return;
        const double rate = buffer.format().sampleRate();
        const std::uint32_t length = buffer.frameLength();
        if (!(rate > 0)) return;
        const double timeIn = timing_.position(audioTime);
        const double timeOut = timeIn + double(length) / rate;
        const auto snapshot = clips_;
        for (const auto& clip : snapshot) {
            if (!(clip->startTime < timeOut && clip->endTime > timeIn)) continue;
            const platform::PCMBuffer* toWrite = &buffer;
            platform::AudioTime time = audioTime;
            std::uint32_t start = 0;
            // First buffer of this clip. A clip asked for from 1.0 s whose first buffer begins at
            // 1.2 s starts at 1.2 s and, as endTime stays put, gets shorter; its frame offset is
            // then 0. A start inside the buffer skips the frames before it.
            if (!clip->audioTimeStart) {
                TWLog("clip.startTime", clip->startTime, "timeIn", timeIn);
                clip->startTime = std::max(clip->startTime, timeIn);
                TWLog("= ip.startTime", clip->startTime);
                const auto at = timing_.audioTime(clip->startTime);
                if (!at) {
                    outcomes.push_back(finalizeLocked(clip, ClipRecordingError(ClipRecordingError::timingError), nullptr));
                    continue;
                }
                clip->audioTimeStart = *at;
                time = *at;
                start = framesInto(clip->startTime, timeIn, rate, length);
                if (auto rest = tw::copyFrom(buffer, start)) {
                    toWrite = rest.get();
                    pieces.push_back(std::move(rest));
                }
            }
            const bool endsHere = clip->endTime < timeOut;
            if (endsHere) {
                const std::uint32_t end = framesInto(clip->endTime, timeIn, rate, length);
                if (end > start) {
                    // Copied from the original buffer, not from the rest cut above, because start
                    // and end both count from its first frame: start 46 and end 187 give 141
                    // frames beginning at 46.
                    if (auto piece = platform::PCMBuffer::make(buffer.format(), end - start);
                        piece && tw::copy(*piece, buffer, start, end - start) > 0) {
                        toWrite = piece.get();
                        pieces.push_back(std::move(piece));
                    }
                }
            }
            if (auto error = write(*clip, *toWrite)) {
                outcomes.push_back(finalizeLocked(clip, std::move(error), nullptr));
            } else if (clip->tap) {
                taps.push_back({clip->tap, toWrite, time});
            }
            // If the write just failed, the clip is finalized a second time here; completed is set
            // and the file already taken, so the second outcome carries no completion and no file.
            if (endsHere) outcomes.push_back(finalizeLocked(clip, std::nullopt, nullptr));
        }
    }
    // Taps go first, so a clip's tap has seen the last frames before its completion runs.
    for (const auto& call : taps) call.tap(*call.buffer, call.time);
    for (auto& outcome : outcomes) deliver(outcome);
}

std::optional<platform::Error> TWClipRecorder::write(Recording& clip, const platform::PCMBuffer& buffer) {
    // The file is made only now because its rate and channel count come from the buffer. A
    // platform::Error becomes a return value, so audioTap can go on with the other clips.
    try {
        if (!clip.audioFile) {
            const auto& format = buffer.format();
            const platform::AudioFormat onDisk(platform::CommonFormat::PCMInt16, format.sampleRate(),
                                               format.channelCount(), true);
            if (onDisk.isEmpty()) return ClipRecordingError(ClipRecordingError::formatError);
            const auto url = std::filesystem::path(platform::Paths::temporary() / (platform::makeUUID() + ".caf"))
                                 .lexically_normal();
            clip.audioFile = std::make_shared<TWAudioFile>(url, onDisk.settings(), format.commonFormat(),
                                                           format.isInterleaved());
        }
        clip.audioFile->write(buffer);
    } catch (const platform::Error& error) {
        return error;
    }
    return std::nullopt;
}

TWClipRecorder::Outcome TWClipRecorder::finalizeLocked(const std::shared_ptr<Recording>& clip,
                                                       std::optional<platform::Error> error, Callback completion) {
    Outcome outcome;
    clips_.erase(std::remove(clips_.begin(), clips_.end(), clip), clips_.end());
    outcome.after = std::move(completion);
    if (!clip->completed) outcome.completion = clip->completion;
    clip->completed = true;
    const auto file = std::move(clip->audioFile);
    if (!file || file->length() <= 0) {
        outcome.result.error = error ? *error : ClipRecordingError(ClipRecordingError::clipIsEmpty);
    } else {
        outcome.file = file->url();
        if (!clip->audioTimeStart) {
            outcome.result.error = error ? *error : ClipRecordingError(ClipRecordingError::timingError);
        } else {
            // startTime is the value audioTap may have moved, so it matches the file's first
            // frame; duration is read from the file, not worked out from endTime.
            outcome.result.clip = ClipRecording{file->url(), clip->startTime, file->duration()};
        }
    }
    // `file` closes here, when the last reference goes.
    return outcome;
}

// Call without mutex_ held. The completion may have moved the file away, so its absence is normal
// and not logged; the error_code overloads keep a failed deletion from throwing.
void TWClipRecorder::deliver(Outcome& outcome) {
    if (outcome.completion) outcome.completion(outcome.result);
    if (outcome.after) outcome.after();
    if (outcome.file) {
        std::error_code ec;
        if (std::filesystem::exists(*outcome.file, ec)) {
            std::filesystem::remove(*outcome.file, ec);
            if (ec) TWLog(ec.message());
        }
    }
}
