/*
 * Plays scheduled buffers and file segments one after another, splitting the work between control
 * calls, a worker thread and the render thread. Control calls build a new list of entries and
 * publish it under the worker's mutex, while render reads the current list through an atomic
 * pointer and takes no lock. The worker reads files ahead into each segment's ring, removes
 * entries marked done and runs their completions. A replaced list goes to the engine for release
 * after rendering, because a render cycle may still be walking it.
 */
#include "Platform/Audio/PlayerNode.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/SampleRateStream.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Platform/Foundation/RingBuffer.hpp"

namespace platform {

namespace {

constexpr std::int64_t kReadChunk = 4096;          // file frames read per step
constexpr std::size_t kRingFrames = 1u << 16;       // read-ahead per segment (about 1.4 s at 48 kHz)
// The longest the worker sleeps before it looks round again without being woken.
constexpr auto kWorkerPeriod = std::chrono::milliseconds(5);

// Frames of `seconds` at `rate`, saturated; 0 for NaN.
std::int64_t framesFor(double seconds, double rate) {
    // Rounds to the nearest frame, so 0.01 s at 44100 Hz gives 441. The saturated results are half
    // the integer range, which leaves room for render to add a player position to them.
    const double frames = std::floor(seconds * rate + 0.5);
    if (std::isnan(frames)) return 0;
    if (frames >= 9.2e18) return std::numeric_limits<std::int64_t>::max() / 2;
    if (frames <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 2;
    return static_cast<std::int64_t>(frames);
}

// Signed seconds from host time `from` to `to`.
double hostSeconds(std::uint64_t from, std::uint64_t to) {
    // Ticks are unsigned, so the smaller is taken from the larger and the sign put back
    // afterwards; a plain difference would wrap.
    return to >= from ? HostTime::ticksToSeconds(to - from) : -HostTime::ticksToSeconds(from - to);
}

} // namespace

// One scheduled item. What scheduling sets stays constant; `render…` fields belong to the render
// thread, `reader…` fields to the worker.
struct PlayerNode::Entry {
    std::shared_ptr<PCMBuffer> buffer; // a buffer item, else a segment
    bool loops = false;
    std::optional<AudioTime> when;
    // Moved out under the worker's mutex by whichever of append, stop or the worker takes the
    // entry off the list, so it is handed on once.
    CompletionHandler completion;

    // Segment: the reader's own file, its range and conversion.
    std::shared_ptr<AudioFile> file;
    // Counted in frames of the file, before any rate conversion.
    std::int64_t readerRemaining = 0;
    std::uint32_t channels = 0;
    // Null when the file's rate equals the output rate; the samples are then passed on as read.
    std::unique_ptr<SampleRateStream> readerConverter;
    std::unique_ptr<RingBuffer<float>> ring;
    std::vector<float> readerIn, readerOut, readerPlanar;
    // Frames of readerPlanar that the ring has not yet taken, and where they begin.
    std::size_t readerPendingFrames = 0, readerPendingOffset = 0;
    bool readerFlushed = false;
    // Set after the last write to the ring. Render may take an empty ring for the end of the
    // segment only once it has seen this flag.
    std::atomic<bool> readerFinished{false};

    // Lets a looping buffer play its current pass to the end and then finish.
    std::atomic<bool> stopAtLoop{false};
    // Set by render when the item has played out, or by append and stop when they drop it; the
    // worker then removes the entry.
    std::atomic<bool> done{false};
    bool renderResolved = false;
    std::int64_t renderStart = 0; // player time of the first frame
    // Next frame to copy from a buffer item. Segments leave it alone, as their position is the
    // ring's.
    std::int64_t renderPosition = 0;

    bool isSegment() const { return !buffer; }
};

// Not changed once published: a change means a new list that shares the surviving entries, so
// render can iterate without a lock.
struct PlayerNode::Schedule {
    std::vector<std::shared_ptr<Entry>> entries;
};

// Held by both the node and the thread through shared pointers, so the loop still has its state if
// the node goes first.
struct PlayerNode::Worker {
    std::mutex mutex;
    // Notified after each round of the worker; prepareOfflineCycle waits on it.
    std::condition_variable filled;
    std::shared_ptr<const Schedule> schedule = std::make_shared<Schedule>();
    std::vector<CompletionHandler> dropped; // completions of items dropped by stop or interrupts
    std::binary_semaphore wake{0};
    std::atomic<bool> wakePending{false};
    std::atomic<bool> quit{false};
    std::thread thread;

    // Fills the segment's ring as far as it has room; worker thread only.
    static void fill(Entry& e) {
        const std::uint32_t ch = e.channels;
        // Each pass either moves pending frames into the ring or produces the next chunk, and a
        // chunk is produced only when nothing is pending. The loop ends when the ring is full or
        // the segment is finished.
        while (!e.readerFinished.load(std::memory_order_relaxed)) {
            if (e.readerPendingFrames > 0) {
                // Planar storage: one run of the chunk's frames per channel.
                const std::size_t stride = e.readerPlanar.size() / ch;
                const float* sources[AudioBufferList::kMaxBuffers];
                for (std::uint32_t c = 0; c < ch; ++c) {
                    sources[c] = e.readerPlanar.data() + c * stride + e.readerPendingOffset;
                }
                const std::size_t n = e.ring->write(sources, e.readerPendingFrames);
                e.readerPendingFrames -= n;
                e.readerPendingOffset += n;
                // The rest stays pending for the next call: with 4096 frames pending and room for
                // 1000, 3096 remain from offset 1000.
                if (e.readerPendingFrames > 0) return; // ring full
                continue;
            }
            e.readerOut.clear();
            std::int64_t got = 0;
            if (e.readerRemaining > 0) {
                const std::uint32_t fileCh = e.file->fileFormat().channelCount();
                // The last read is cut to the range: 10000 frames are read as 4096, 4096 and 1808.
                const std::int64_t want = std::min(e.readerRemaining, kReadChunk);
                e.readerIn.resize(static_cast<std::size_t>(want) * fileCh);
                got = e.file->readInterleavedFloats(e.readerIn.data(), want);
                e.readerRemaining = got > 0 ? e.readerRemaining - got : 0; // a short file ends here
                // Channels are mapped before conversion because the converter was made for the
                // player's channel count, not the file's.
                if (got > 0 && fileCh != ch) {
                    std::vector<float> mapped(static_cast<std::size_t>(got) * ch);
                    mapChannelFrames(e.readerIn.data(), fileCh, mapped.data(), ch, got);
                    e.readerIn.swap(mapped);
                }
            }
            if (got > 0) {
                if (e.readerConverter) {
                    e.readerConverter->process(e.readerIn.data(), got, false, e.readerOut);
                } else {
                    e.readerOut.assign(e.readerIn.begin(), e.readerIn.begin() + got * ch);
                }
            } else if (e.readerConverter && !e.readerFlushed) {
                // At the end of input the converter is asked once for what it still holds. The
                // flag sends the pass after that to the finishing branch.
                e.readerFlushed = true;
                e.readerConverter->process(e.readerIn.data(), 0, true, e.readerOut);
            } else {
                e.file.reset(); // close the reader as soon as it is read
                // Reached only with nothing pending, so the whole segment is in the ring before
                // the flag is released.
                e.readerFinished.store(true, std::memory_order_release);
                return;
            }
            const std::size_t frames = e.readerOut.size() / ch;
            // A converter may return no frames for a chunk. Nothing is then pending, and the next
            // pass simply reads on.
            e.readerPlanar.resize(frames * ch);
            for (std::size_t f = 0; f < frames; ++f) {
                // Interleaved to planar: two stereo frames L0 R0 L1 R1 become L0 L1 R0 R1.
                for (std::uint32_t c = 0; c < ch; ++c) e.readerPlanar[c * frames + f] = e.readerOut[f * ch + c];
            }
            e.readerPendingFrames = frames;
            e.readerPendingOffset = 0;
        }
    }
};

std::shared_ptr<PlayerNode> PlayerNode::make(const AudioFormat& format) {
    return std::shared_ptr<PlayerNode>(new PlayerNode(format));
}

PlayerNode::PlayerNode(const AudioFormat& format)
    : AudioNode(0, 1), format_(format), worker_(std::make_shared<Worker>()), renderRate_(format.sampleRate()) {
    // Points render at the empty first list, so that it never meets a null pointer.
    current_.store(worker_->schedule.get(), std::memory_order_release);
    // The thread shares the worker's state: it may outlive the node (see the destructor).
    worker_->thread = std::thread([this, worker = worker_] {
        Worker& w = *worker;
        while (!w.quit.load(std::memory_order_acquire)) {
            if (w.wake.try_acquire_for(kWorkerPeriod)) w.wakePending.store(false, std::memory_order_release);
            std::shared_ptr<const Schedule> schedule;
            std::shared_ptr<const Schedule> replaced;
            std::vector<CompletionHandler> completions;
            {
                std::lock_guard lock(w.mutex);
                // Taking a reference under the lock keeps the entries alive while fill reads files
                // without it, so control calls do not wait for the disk.
                schedule = w.schedule;
                completions.swap(w.dropped);
            }
            for (const auto& entry : schedule->entries) {
                if (entry->isSegment() && !entry->done.load(std::memory_order_acquire)) Worker::fill(*entry);
            }
            {
                std::lock_guard lock(w.mutex);
                // Looks at the current list again, not at the reference taken above, since append
                // or stop may have replaced it during the fill.
                if (std::any_of(w.schedule->entries.begin(), w.schedule->entries.end(),
                                [](const auto& e) { return e->done.load(std::memory_order_acquire); })) {
                    auto next = std::make_shared<Schedule>();
                    for (const auto& e : w.schedule->entries) {
                        if (!e->done.load(std::memory_order_acquire)) {
                            next->entries.push_back(e);
                        } else if (e->completion) {
                            // Gathered here in schedule order, but run only after the mutex is
                            // released.
                            completions.push_back(std::move(e->completion));
                        }
                    }
                    replaced = publish(std::move(next));
                }
            }
            // The mutex was taken between the fill and this call. A waiter that tested the rings
            // before the fill is therefore already asleep and gets the notification, and a later
            // one sees the new frames.
            w.filled.notify_all();
            // The engine is taken before the completions run, since one may let go of the node; it
            // gets the old schedule last, as the reference taken here may be its last, and the node
            // go with it. Nothing of the node is touched after the completions.
            std::shared_ptr<AudioEngine> engine = replaced ? this->engine() : nullptr;
            // Runs without the mutex, so a completion may itself schedule or stop, both of which
            // lock it.
            for (auto& completion : completions) completion();
            if (engine) engine->retireAfterRender(std::move(replaced));
            replaced.reset();
            engine.reset();
        }
    });
}

void PlayerNode::allocateRenderResources(std::uint32_t) {
    // Cached in an atomic so that render need not ask for the output format. play refreshes it
    // too.
    renderRate_.store(outputRate(), std::memory_order_relaxed);
}

PlayerNode::~PlayerNode() {
    // Set before the wake, so that the woken worker finds it at its next loop test.
    worker_->quit.store(true, std::memory_order_release);
    wakeWorker();
    // On the worker's own thread (it dropped the last reference to the engine that held the node)
    // the worker ends its loop by itself, its state kept by its own reference.
    if (worker_->thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself, and destroying a std::thread that is still joinable would
        // terminate the program.
        worker_->thread.detach();
    } else {
        worker_->thread.join();
    }
}

double PlayerNode::outputRate() const {
    const double rate = outputFormat(0).sampleRate();
    // Uses the format given at construction while the output has no rate.
    return rate > 0 ? rate : format_.sampleRate();
}

// Mutex held.
std::shared_ptr<const PlayerNode::Schedule> PlayerNode::publish(std::shared_ptr<const Schedule> schedule) {
    // The caller must keep the returned list alive until rendering is past it: render may have
    // loaded its raw pointer just before the store below.
    std::shared_ptr<const Schedule> old = std::move(worker_->schedule);
    worker_->schedule = std::move(schedule);
    current_.store(worker_->schedule.get(), std::memory_order_release);
    return old;
}

void PlayerNode::retire(std::shared_ptr<const Schedule> old) {
    if (auto engine = this->engine()) engine->retireAfterRender(std::move(old));
}

// A plain item goes behind the present ones. An immediate interrupt drops them all, while one at
// the loop keeps them but tells looping buffers to end after the current pass.
void PlayerNode::append(std::shared_ptr<Entry> entry, bool interrupts, bool atLoop) {
    std::shared_ptr<const Schedule> replaced;
    {
        std::lock_guard lock(worker_->mutex);
        auto next = std::make_shared<Schedule>();
        for (const auto& e : worker_->schedule->entries) {
            if (interrupts && !atLoop) {
                // Handed to the worker, so that the completion runs neither on the caller's thread
                // nor under the mutex.
                if (e->completion) worker_->dropped.push_back(std::move(e->completion));
                // Render may still be walking the old list; the flag makes it skip this entry when
                // it next tests it.
                e->done.store(true, std::memory_order_release);
                continue;
            }
            // Marks each entry alike. Only looping buffers heed it, as the others end by
            // themselves.
            if (atLoop) e->stopAtLoop.store(true, std::memory_order_release);
            next->entries.push_back(e);
        }
        next->entries.push_back(std::move(entry));
        replaced = publish(std::move(next));
    }
    wakeWorker();
    retire(std::move(replaced));
}

void PlayerNode::wakeWorker() noexcept {
    // At most one release outstanding: the worker clears the flag only after taking it.
    if (!worker_->wakePending.exchange(true, std::memory_order_acq_rel)) worker_->wake.release();
}

void PlayerNode::scheduleBuffer(std::shared_ptr<PCMBuffer> buffer, std::optional<AudioTime> when,
                                std::uint32_t options, CompletionHandler completion) {
    const std::uint32_t outChannels = outputFormat(0).channelCount();
    // The rate must match because render copies buffer samples without conversion. A mono buffer
    // is accepted for an output of any width, since render copies its one channel to all of them.
    if (!buffer || !buffer->format().isStandard() || buffer->format().sampleRate() != outputRate() ||
        (buffer->format().channelCount() != outChannels && buffer->format().channelCount() != 1)) {
        Exception::raise("com.apple.coreaudio.avfaudio",
                         "required condition is false: buffer format matches the player's output format");
    }
    auto entry = std::make_shared<Entry>();
    entry->buffer = std::move(buffer);
    entry->loops = (options & Loops) != 0;
    entry->when = when;
    entry->completion = std::move(completion);
    // InterruptsAtLoop counts as an interrupt even when given alone; append tells the two kinds
    // apart by its last argument.
    append(std::move(entry), (options & (Interrupts | InterruptsAtLoop)) != 0, (options & InterruptsAtLoop) != 0);
}

void PlayerNode::scheduleSegment(const AudioFile& file, std::int64_t startFrame, std::int64_t frames,
                                 std::optional<AudioTime> when, CompletionHandler completion) {
    auto entry = std::make_shared<Entry>();
    // Opened anew, so that the worker's reads use a read position of their own and not that of the
    // caller's file.
    entry->file = AudioFile::openForReading(file.url());
    const std::int64_t length = entry->file->length();
    const std::int64_t start = std::clamp<std::int64_t>(startFrame, 0, length);
    // Clamped to what the file holds: in a file of 1000 frames, start 900 with 500 frames asked
    // leaves 100.
    entry->readerRemaining = std::clamp<std::int64_t>(frames, 0, length - start);
    entry->file->setFramePosition(start);
    // At least 1, since fill divides by it.
    entry->channels = std::max<std::uint32_t>(outputFormat(0).channelCount(), 1);
    // Output frames per file frame: 48000 over 44100 is about 1.088.
    const double ratio = outputRate() / entry->file->fileFormat().sampleRate();
    if (ratio != 1.0) entry->readerConverter = std::make_unique<SampleRateStream>(entry->channels, ratio);
    entry->ring = std::make_unique<RingBuffer<float>>(kRingFrames, entry->channels);
    entry->when = when;
    entry->completion = std::move(completion);
    append(std::move(entry), false, false);
}

void PlayerNode::play(std::optional<AudioTime> when) {
    // A call while already playing is ignored, its start time included.
    if (playing_.load(std::memory_order_acquire)) return;
    std::uint32_t kind = 0;
    if (when && when->isSampleTimeValid()) {
        kind = 1;
        startSample_.store(when->sampleTime(), std::memory_order_relaxed);
    } else if (when && when->isHostTimeValid()) {
        kind = 2;
        startHost_.store(when->hostTime(), std::memory_order_relaxed);
    }
    renderRate_.store(outputRate(), std::memory_order_relaxed);
    startKind_.store(kind, std::memory_order_relaxed);
    // Released after the start values are stored, so a render cycle that sees the new count also
    // sees them. Kind 0 starts at once, 1 at a sample time and 2 at a host time.
    startRequest_.fetch_add(1, std::memory_order_release);
    playing_.store(true, std::memory_order_release);
}

// Keeps the schedule and the player position, so a later play goes on from the same frame.
void PlayerNode::pause() { playing_.store(false, std::memory_order_release); }

void PlayerNode::stop() {
    playing_.store(false, std::memory_order_release);
    std::shared_ptr<const Schedule> replaced;
    {
        std::lock_guard lock(worker_->mutex);
        for (const auto& e : worker_->schedule->entries) {
            e->done.store(true, std::memory_order_release);
            if (e->completion) worker_->dropped.push_back(std::move(e->completion));
        }
        replaced = publish(std::make_shared<Schedule>());
    }
    // Cleared here for readers and again by render on the reset request, because a cycle in
    // progress may still store its old position over this zero.
    playerFrames_.store(0, std::memory_order_relaxed);
    anchored_.store(false, std::memory_order_relaxed);
    resetRequest_.fetch_add(1, std::memory_order_release);
    wakeWorker();
    retire(std::move(replaced));
}

void PlayerNode::prepare(std::uint32_t frames) { prepareOfflineCycle(frames); }

// Blocks until the worker has read far enough ahead, so that an offline cycle, which can run
// faster than real time, does not outpace the files.
void PlayerNode::prepareOfflineCycle(std::uint32_t) {
    wakeWorker();
    std::unique_lock lock(worker_->mutex);
    worker_->filled.wait(lock, [&] {
        // Half the ring, whatever the cycle: a node that pulls on demand (a time-pitch or
        // varispeed unit) asks for up to rate × the cycle's frames, in lumps of a grain's reach.
        std::size_t need = kRingFrames / 2;
        for (const auto& e : worker_->schedule->entries) {
            if (e->done.load(std::memory_order_acquire)) continue;
            if (!e->isSegment()) return true; // a buffer ahead of later segments fills the cycle or loops
            const std::size_t available = e->ring->availableToRead();
            if (available >= need) return true;
            // A segment still being read with too little in its ring is the one case that has to
            // wait.
            if (!e->readerFinished.load(std::memory_order_acquire)) return false;
            // A fully read segment counts with what it has left, and the next entry must supply
            // the rest: of 32768 frames, 10000 left here leave 22768 to find.
            need -= available;
        }
        return true;
    });
}

std::optional<AudioTime> PlayerNode::playerTime(const AudioTime& nodeTime) const {
    if (!playing_.load(std::memory_order_acquire) || !anchored_.load(std::memory_order_acquire) ||
        !nodeTime.isSampleTimeValid()) {
        return std::nullopt;
    }
    // The anchor is the node sample time at which player time is 0, so this subtracts it and
    // nodeTime adds it back.
    return AudioTime::fromSampleTime(nodeTime.sampleTime() - anchor_.load(std::memory_order_relaxed), outputRate());
}

std::optional<AudioTime> PlayerNode::nodeTime(const AudioTime& playerTime) const {
    if (!playing_.load(std::memory_order_acquire) || !anchored_.load(std::memory_order_acquire) ||
        !playerTime.isSampleTimeValid()) {
        return std::nullopt;
    }
    return AudioTime::fromSampleTime(playerTime.sampleTime() + anchor_.load(std::memory_order_relaxed), outputRate());
}

std::optional<AudioTime> PlayerNode::renderedPlayerTime() const {
    if (!playing_.load(std::memory_order_acquire) || !anchored_.load(std::memory_order_acquire)) return std::nullopt;
    // The player time at the end of the last rendered cycle, not the one being heard.
    return AudioTime::fromSampleTime(playerFrames_.load(std::memory_order_relaxed), outputRate());
}

OSStatus PlayerNode::render(RenderActionFlags& flags, const AudioTimeStamp& stamp, std::uint32_t frames,
                            AudioNodeBus, AudioBufferList& output, const RenderPull&) {
    // Silence comes first, since entries write only the frames and channels they have. Gaps,
    // underruns and missing channels need no further handling.
    for (std::uint32_t c = 0; c < output.numberBuffers; ++c) std::memset(output.channel(c), 0, frames * sizeof(float));
    const std::uint64_t reset = resetRequest_.load(std::memory_order_acquire);
    // Comparing counters lets render notice a request without writing to shared state, and several
    // requests between two cycles act as one.
    if (reset != seenReset_) {
        seenReset_ = reset;
        playerFrames_.store(0, std::memory_order_relaxed);
    }
    const std::uint64_t request = startRequest_.load(std::memory_order_acquire);
    if (request != seenRequest_) {
        seenRequest_ = request;
        anchored_.store(false, std::memory_order_relaxed);
    }
    // Loaded once, so the whole cycle works on one list even if another is published meanwhile.
    const Schedule* schedule = current_.load(std::memory_order_acquire);
    if (!playing_.load(std::memory_order_acquire)) {
        anchored_.store(false, std::memory_order_relaxed); // a resume anchors anew
        flags |= RenderAction::OutputIsSilence;
        return RenderStatus::NoErr;
    }
    const double rate = renderRate_.load(std::memory_order_relaxed);
    const bool sampleValid = (stamp.flags & TimeStampFlag::SampleTimeValid) != 0;
    const bool hostValid = (stamp.flags & TimeStampFlag::HostTimeValid) != 0;
    const auto cycleSample = static_cast<std::int64_t>(stamp.sampleTime);
    std::int64_t offset = 0;
    if (!anchored_.load(std::memory_order_relaxed)) {
        const std::uint32_t kind = startKind_.load(std::memory_order_relaxed);
        if (kind == 1 && sampleValid) {
            // Frames from the start of this cycle to the requested start. For start sample 1000
            // and cycles of 512, the cycle at 0 gives 1000 and stays silent; the one at 512 gives
            // 488 and begins at that frame.
            offset = startSample_.load(std::memory_order_relaxed) - cycleSample;
        } else if (kind == 2 && hostValid) {
            offset = framesFor(hostSeconds(stamp.hostTime, startHost_.load(std::memory_order_relaxed)), rate);
        }
        // The start lies in a later cycle. The node stays unanchored with its start kind kept, so
        // the next cycle tests again.
        if (offset >= static_cast<std::int64_t>(frames)) {
            flags |= RenderAction::OutputIsSilence;
            return RenderStatus::NoErr;
        }
        // A start already past begins now, from the current player position, and skips no
        // material.
        offset = std::max<std::int64_t>(offset, 0);
        startKind_.store(0, std::memory_order_relaxed); // resumes start at once
        // With cycle sample 48000, offset 100 and position 0 the anchor is 48100, so node time
        // 48612 is player time 512.
        anchor_.store(cycleSample + offset - playerFrames_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        anchored_.store(true, std::memory_order_release);
    }
    // Can be negative in a starting cycle: with position 0 and offset 100 it is -100, which puts
    // player time 0 at frame 100.
    const std::int64_t cycleStart = playerFrames_.load(std::memory_order_relaxed) - offset; // player time of frame 0
    auto pos = static_cast<std::uint32_t>(offset);
    bool wake = false;
    bool underrun = false;
    for (const auto& entryPointer : schedule->entries) {
        if (pos >= frames) break;
        Entry& e = *entryPointer;
        if (e.done.load(std::memory_order_acquire)) continue;
        // The start is fixed once, when the entry is first reached. Without a time it follows the
        // item before it, and a time already past is raised to the present position.
        if (!e.renderResolved) {
            e.renderResolved = true;
            e.renderStart = cycleStart + pos;
            if (e.when && e.when->isSampleTimeValid()) {
                e.renderStart = std::max(e.renderStart, e.when->sampleTime());
            } else if (e.when && e.when->isHostTimeValid() && hostValid) {
                e.renderStart = std::max(e.renderStart,
                                         cycleStart + framesFor(hostSeconds(stamp.hostTime, e.when->hostTime()), rate));
            }
        }
        const std::int64_t now = cycleStart + pos;
        if (e.renderStart > now) {
            const std::int64_t gap = e.renderStart - now;
            // The item starts after this cycle. Later entries wait behind it even if their own
            // times come sooner.
            if (gap >= static_cast<std::int64_t>(frames - pos)) break;
            pos += static_cast<std::uint32_t>(gap);
        }
        const std::uint32_t want = frames - pos;
        std::uint32_t written = 0;
        if (!e.isSegment()) {
            const PCMBuffer& buffer = *e.buffer;
            const auto length = static_cast<std::int64_t>(buffer.frameLength());
            const std::uint32_t inChannels = buffer.format().channelCount();
            while (written < want) {
                if (e.renderPosition >= length) {
                    // The length test keeps an empty looping buffer from spinning here for ever. A
                    // loop of 300 frames fills a cycle of 512 with 300 and then 212.
                    if (e.loops && length > 0 && !e.stopAtLoop.load(std::memory_order_acquire)) {
                        e.renderPosition = 0;
                    } else {
                        break;
                    }
                }
                const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(want - written, length - e.renderPosition));
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) {
                    const std::uint32_t from = inChannels == 1 ? 0 : c;
                    if (from >= inChannels) break; // channels the buffer lacks stay silent
                    std::memcpy(output.channel(c) + pos + written, buffer.floatChannelData()[from] + e.renderPosition,
                                n * sizeof(float));
                }
                e.renderPosition += n;
                written += n;
            }
            // Tested again after copying, so a buffer that ends exactly with the cycle is marked
            // done now and not one cycle later.
            if (e.renderPosition >= length && (!e.loops || length == 0 || e.stopAtLoop.load(std::memory_order_acquire))) {
                e.done.store(true, std::memory_order_release);
                wake = true;
            }
        } else {
            RingBuffer<float>& ring = *e.ring;
            float* destinations[AudioBufferList::kMaxBuffers] = {};
            const std::uint32_t ringChannels = ring.channelCount();
            for (std::uint32_t c = 0; c < ringChannels && c < output.numberBuffers; ++c) {
                destinations[c] = output.channel(c) + pos;
            }
            written = static_cast<std::uint32_t>(ring.read(destinations, want));
            if (written < want) {
                // The worker may have written its last frames between the short read and this
                // flag. Once the flag is seen nothing more can arrive, so a second read collects
                // what is left, and an empty ring then means the end.
                if (e.readerFinished.load(std::memory_order_acquire)) {
                    for (std::uint32_t c = 0; c < ringChannels && c < output.numberBuffers; ++c) {
                        destinations[c] = output.channel(c) + pos + written;
                    }
                    written += static_cast<std::uint32_t>(ring.read(destinations, want - written));
                    if (ring.availableToRead() == 0) e.done.store(true, std::memory_order_release);
                } else {
                    // The rest of the cycle stays silent while player time runs on, so the
                    // segment's remaining frames play later than they would have.
                    underrun = true;
                }
            }
            // A mono segment is copied to the other outputs, as a mono buffer is.
            if (ringChannels == 1) {
                for (std::uint32_t c = 1; c < output.numberBuffers; ++c) {
                    std::memcpy(output.channel(c) + pos, output.channel(0) + pos, written * sizeof(float));
                }
            }
            // Reading has made room in the ring, so the worker is called to refill it.
            wake = true;
        }
        pos += written;
        if (underrun) break;
        // An entry that is not done has filled the cycle, so the next one must not start yet.
        if (!e.done.load(std::memory_order_relaxed)) break;
    }
    if (underrun) underruns_.fetch_add(1, std::memory_order_relaxed);
    // Counts only frames since the start: the first cycle of 512 with offset 100 ends at 412. Gaps
    // and underruns count as played time.
    playerFrames_.store(cycleStart + frames, std::memory_order_relaxed);
    // Done at most once per cycle, after the loop, through an atomic flag and a semaphore, so
    // render never takes the worker's mutex.
    if (wake) wakeWorker();
    return RenderStatus::NoErr;
}

} // namespace platform
