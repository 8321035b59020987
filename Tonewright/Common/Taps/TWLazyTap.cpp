/*
 * Hands audio from a render thread to later readers through two rings that move in step: one of
 * samples, one of records saying how many of those samples form a buffer and when it was rendered.
 * `make` reads the unit's output format, sizes a `Queue` and installs a render tap whose block
 * calls `Queue::write`. The reading methods take the lock, look at the oldest record through
 * `front`, copy its samples with a peek and only then consume them through `take`. The tap object
 * and the block share ownership of the queue, so it lasts until both have let go.
 */
#include "Tonewright/Common/Taps/TWLazyTap.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Properties.hpp"
#include "Platform/Foundation/RingBuffer.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Common/Taps/TWRenderTap.hpp"

namespace {

// One queued buffer: its time stamp and length. Its samples are the next `frames` frames of the
// audio ring.
struct LazyTapRecord {
    platform::AudioTimeStamp timeStamp;
    std::uint32_t frames = 0;
};

// Limits the number of queued buffers whatever their length. With 57600 frames of capacity it is
// reached before the audio ring fills only when buffers average about 14 frames or fewer.
constexpr std::size_t kLazyTapRecords = 4096;
// Samples (frames × channels) a queue may hold at most.
constexpr std::uint64_t kLazyTapMaximumSamples = std::uint64_t{1} << 26;

} // namespace

// The render thread writes both rings; readers, and the render thread when its try-lock
// succeeds, consume under the lock. Samples go in before their record and come out after it.
struct TWLazyTap::Queue {
    Queue(const platform::AudioFormat& audioFormat, std::uint32_t frames, std::uint32_t headroomFrames)
        : format(audioFormat), channels(audioFormat.channelCount()), queueFrames(frames), headroom(headroomFrames),
          capacity(frames + headroomFrames), audio(capacity, channels), records(kLazyTapRecords) {}

    // Measured against `capacity`; the comparison keeps the unsigned subtraction from wrapping.
    std::uint32_t freeFrames() const noexcept {
        const std::size_t queued = audio.availableToRead();
        return queued >= capacity ? 0 : capacity - static_cast<std::uint32_t>(queued);
    }

    // Lock held: the oldest record as it stands after the frames already taken from it.
    bool front(LazyTapRecord& record) const noexcept {
        if (records.peek(&record, 1) != 1) return false;
        // A partly read record stays in its ring unchanged, so the part taken is applied to the
        // copy here. A 512-frame record stamped at sample 1000 with 200 frames taken reads as 312
        // frames at sample 1200, its host time moved on by the length of 200 frames.
        record.frames -= frontTaken;
        if (frontTaken > 0) {
            if (record.timeStamp.flags & platform::TimeStampFlag::SampleTimeValid) {
                record.timeStamp.sampleTime += frontTaken;
            }
            if ((record.timeStamp.flags & platform::TimeStampFlag::HostTimeValid) && format.sampleRate() > 0) {
                record.timeStamp.hostTime += platform::HostTime::secondsToTicks(frontTaken / format.sampleRate());
            }
        }
        return true;
    }

    // Lock held: consumes `frames` frames of the oldest record (all that is left of it at most).
    void take(std::uint32_t frames) noexcept {
        LazyTapRecord record;
        if (records.peek(&record, 1) != 1) return;
        // Stays above zero: `write` refuses empty buffers, and a record is discarded once its last
        // frame is taken. Each call for a whole record therefore makes progress, which the drop
        // loops rely on.
        const std::uint32_t left = record.frames - frontTaken;
        frames = std::min(frames, left);
        audio.discard(frames);
        if (frames == left) {
            // `frontTaken` describes the front record alone, so it returns to zero whenever the
            // next record moves up.
            records.discard(1);
            frontTaken = 0;
        } else {
            frontTaken += frames;
        }
    }

    // Lock held: discards what is left of the oldest buffer. False means nothing is queued, which
    // ends the loops in `write` and `clear`.
    bool dropOldest() noexcept {
        LazyTapRecord record;
        if (!front(record)) return false;
        take(record.frames);
        return true;
    }

    // Lock held: logs the buffers the render thread dropped since the last report.
    void reportDrops() {
        // `dropped` only grows, so comparing it with the count last reported finds new drops.
        // Three drops between two reads give one log line, written on the reader's thread and not
        // during rendering.
        const std::uint64_t count = dropped.load(std::memory_order_relaxed);
        if (count == reported) return;
        reported = count;
        TWLog("AVLazy tap error in render callback - No Room!", TWLogOptions{.type = OSLogType::Error});
    }

    // Render thread.
    void write(platform::RenderActionFlags actionFlags, const platform::AudioTimeStamp& timeStamp,
               std::uint32_t frameCount, const platform::AudioBufferList* ioData) noexcept {
        // The tap's block runs both before and after each render; without the post-render test a
        // buffer would be queued twice, once before it holds the unit's output.
        if (!(actionFlags & platform::RenderAction::PostRender) || !ioData || frameCount == 0) return;
        // Trims the queue back to its nominal length. With 48000 queue frames and 9600 of
        // headroom, dropping starts once more than 48000 frames are queued and stops when 9600 are
        // free again. A reader holding the lock is not waited for, since that would stall
        // rendering; the headroom then absorbs new buffers.
        if (freeFrames() < headroom && lock.try_lock()) {
            while (freeFrames() < headroom && dropOldest()) {
            }
            lock.unlock();
        }
        // A buffer goes in whole or not at all. Writing part of it, or samples without a record,
        // would put the two rings out of step for all later reads.
        if (freeFrames() < frameCount || records.availableToWrite() == 0) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const float* sources[platform::AudioBufferList::kMaxBuffers] = {};
        const std::uint32_t bytes = frameCount * static_cast<std::uint32_t>(sizeof(float));
        // An entry stays null when the list has no such channel or its buffer is shorter than
        // `frameCount` floats, so no read runs past the source memory.
        for (std::uint32_t c = 0; c < channels && c < ioData->numberBuffers; ++c) {
            const platform::AudioBuffer& buffer = ioData->buffers[c];
            if (buffer.data && buffer.dataByteSize >= bytes) sources[c] = ioData->channel(c);
        }
        audio.write(sources, frameCount);
        // Readers find audio through its record, so the record is added last, when its samples are
        // already there.
        const LazyTapRecord record{timeStamp, frameCount};
        records.write(&record, 1);
    }

    // `audio` is built from `capacity` and `channels`, and members initialize in declaration
    // order, so these fields must stay above the rings.
    const platform::AudioFormat format;
    const std::uint32_t channels;
    const std::uint32_t queueFrames;
    const std::uint32_t headroom;
    const std::uint32_t capacity;
    platform::RingBuffer<float> audio;
    platform::RingBuffer<LazyTapRecord> records;
    // Serializes the consumers, which include the render thread while it trims. Appending does not
    // need it.
    std::mutex lock;
    // Frames of the oldest record that `fillNextBuffer` has already copied out.
    std::uint32_t frontTaken = 0; // lock held
    std::uint64_t reported = 0;   // lock held
    // Raised on the render thread and read without the lock, hence atomic.
    std::atomic<std::uint64_t> dropped{0};
};

std::unique_ptr<TWLazyTap> TWLazyTap::make(std::shared_ptr<platform::AudioUnit> unit, double queueTime) {
    if (!unit) {
        TWLog("TWLazyTap needs an audio unit", TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    platform::StreamDescription description;
    std::uint32_t size = sizeof(description);
    const platform::OSStatus status =
        platform::AudioUnitProperties::getProperty(*unit, platform::AudioUnitProperty::StreamFormat,
                                                   platform::AudioUnitScopeID::Output, 0, &description, &size);
    if (status != 0) {
        TWLog("TWLazyTap OSStatus", static_cast<int>(status), TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    const platform::AudioFormat format = description.format();
    const double seconds = queueTime > 0 ? 0.25 : 1.0;
    // At 48000 Hz with a positive `queueTime` this gives 12000 frames, with 2400 more as headroom.
    const double frames = std::floor(seconds * format.sampleRate());
    // Tested in floating point before the conversion to 32 bits, so an oversized rate is refused
    // instead of overflowing. The negated comparison also refuses NaN, and the factor 1.2 accounts
    // for the headroom.
    if (!format.isStandard() || !(frames >= 1) ||
        frames * 1.2 * format.channelCount() > static_cast<double>(kLazyTapMaximumSamples)) {
        TWLog("TWLazyTap cannot queue the unit's output format", TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    const auto queueFrames = static_cast<std::uint32_t>(frames);
    const auto headroom = static_cast<std::uint32_t>(queueFrames * 0.2);
    auto queue = std::make_shared<Queue>(format, queueFrames, headroom);
    std::unique_ptr<TWLazyTap> tap(new TWLazyTap(queue));
    // The block captures its own reference to the queue, so a render still under way can write
    // after the `TWLazyTap` is gone. Rendering may call it as soon as it is installed, so the
    // queue must be complete by then.
    tap->renderTap_ = TWRenderTap::make(
        std::move(unit), [queue](platform::RenderActionFlags& actionFlags, const platform::AudioTimeStamp& timeStamp,
                                 platform::AudioNodeBus, std::uint32_t frameCount, platform::AudioBufferList* ioData) {
            queue->write(actionFlags, timeStamp, frameCount, ioData);
            return platform::OSStatus{0};
        });
    if (!tap->renderTap_) return nullptr;
    return tap;
}

std::unique_ptr<TWLazyTap> TWLazyTap::make(const std::shared_ptr<TWNode>& node, double queueTime) {
    const auto unitNode = node ? node->avAudioUnit() : nullptr;
    if (!unitNode || !unitNode->auAudioUnit()) {
        TWLog((node ? twClassName(typeid(*node)) : std::string("nil")) + " doesn't have an accessible audioUnit",
              TWLogOptions{.type = OSLogType::Error});
        return nullptr;
    }
    return make(unitNode->auAudioUnit(), queueTime);
}

TWLazyTap::TWLazyTap(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

// The render tap keeps the queue for 0.2 s after its notification is removed.
TWLazyTap::~TWLazyTap() = default;

const platform::AudioFormat& TWLazyTap::format() const { return queue_->format; }
std::uint32_t TWLazyTap::queueFrames() const { return queue_->queueFrames; }
std::uint32_t TWLazyTap::headroomFrames() const { return queue_->headroom; }

// Includes the unread rest of a partly read buffer. The lock keeps consumers out, but the render
// thread may append meanwhile, so the number can already be out of date on return.
std::uint32_t TWLazyTap::queuedFrames() const {
    const std::lock_guard lock(queue_->lock);
    return static_cast<std::uint32_t>(queue_->audio.availableToRead());
}

std::uint64_t TWLazyTap::droppedBufferCount() const { return queue_->dropped.load(std::memory_order_relaxed); }

// Checks all destinations before consuming anything, which is what leaves the queue intact on
// failure. After `fillNextBuffer` took part of a buffer, this returns only the rest, with the time
// stamp moved on.
bool TWLazyTap::copyNextBufferList(platform::AudioBufferList& bufferList, platform::AudioTimeStamp* timeStamp) {
    Queue& queue = *queue_;
    const std::lock_guard lock(queue.lock);
    queue.reportDrops();
    LazyTapRecord record;
    if (!queue.front(record)) {
        if (timeStamp) *timeStamp = {};
        return false;
    }
    const std::uint32_t count = std::min(bufferList.numberBuffers, queue.channels);
    const std::uint32_t bytes = record.frames * static_cast<std::uint32_t>(sizeof(float));
    if (count == 0) return false;
    float* destinations[platform::AudioBufferList::kMaxBuffers] = {};
    for (std::uint32_t c = 0; c < count; ++c) {
        platform::AudioBuffer& buffer = bufferList.buffers[c];
        if (!buffer.data || buffer.dataByteSize < bytes) return false;
        destinations[c] = static_cast<float*>(buffer.data);
    }
    // Channels beyond `count` have null destinations, and `take` then discards their samples along
    // with the others.
    queue.audio.peek(destinations, record.frames);
    queue.take(record.frames);
    for (std::uint32_t c = 0; c < count; ++c) {
        // The sizes now state the data copied and no longer the memory available. A caller reusing
        // the list must restore them: after a 256-frame buffer (1024 bytes), a 512-frame one needs
        // 2048 and would be refused.
        bufferList.buffers[c].dataByteSize = bytes;
        bufferList.buffers[c].numberChannels = 1;
    }
    bufferList.numberBuffers = count;
    if (timeStamp) *timeStamp = record.timeStamp;
    return true;
}

// Joins queued buffers until the destination is full. With a capacity of 1000 and 512-frame
// buffers it copies 512 frames, then 488 of the second; the next call begins with the remaining
// 24.
bool TWLazyTap::fillNextBuffer(platform::PCMBuffer& buffer, platform::AudioTimeStamp* timeStamp) {
    Queue& queue = *queue_;
    const std::lock_guard lock(queue.lock);
    queue.reportDrops();
    // Zeroed first, so an early return leaves an empty buffer and not stale audio.
    buffer.setFrameLength(0);
    LazyTapRecord record;
    const bool queued = queue.front(record);
    // Read before any frame is consumed, because taking frames moves the front on.
    if (timeStamp) *timeStamp = queued ? record.timeStamp : platform::AudioTimeStamp{};
    float* const* channels = buffer.floatChannelData();
    if (!queued || !channels || buffer.format().isInterleaved()) return false;
    const std::uint32_t bufferChannels = buffer.format().channelCount();
    std::uint32_t filled = 0;
    while (filled < buffer.frameCapacity() && queue.front(record)) {
        const std::uint32_t frames = std::min(buffer.frameCapacity() - filled, record.frames);
        float* destinations[platform::AudioBufferList::kMaxBuffers] = {};
        // Queue channels that the buffer lacks keep a null destination; buffer channels that the
        // queue lacks are filled with silence below.
        for (std::uint32_t c = 0; c < queue.channels && c < bufferChannels; ++c) destinations[c] = channels[c] + filled;
        queue.audio.peek(destinations, frames);
        for (std::uint32_t c = queue.channels; c < bufferChannels; ++c) std::fill_n(channels[c] + filled, frames, 0.0f);
        queue.take(frames);
        filled += frames;
    }
    buffer.setFrameLength(filled);
    return filled > 0;
}

// Holding the lock keeps other readers out but does not stop the render thread from appending, so
// buffers arriving during the loop may be discarded too.
void TWLazyTap::clear() {
    Queue& queue = *queue_;
    const std::lock_guard lock(queue.lock);
    queue.reportDrops();
    while (queue.dropOldest()) {
    }
}
