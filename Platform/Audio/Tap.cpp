#include "Platform/Audio/Tap.hpp"

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Audio/ExitGuard.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/RingBuffer.hpp"

namespace platform {
namespace {

// Where a pushed cycle begins in the ring and what time its first frame had. The render thread
// writes one per cycle when there is room; one is required where the frames are not continuous
// with the previous cycle's.
struct Marker {
    std::uint64_t position = 0;
    std::int64_t sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint32_t flags = 0;
};

constexpr std::size_t kMarkerCapacity = 128;

thread_local bool tOnTapThread = false;
// The tap whose block the tap thread is running, if any.
thread_local const void* tDelivering = nullptr;

const Log& tapLog()
{
    static const Log log(TW_DOMAIN_PREFIX, "tap");
    return log;
}

// One tap's state, shared between its Tap, the render thread that pushes and the tap thread.
struct TapState {
    TapState(std::uint32_t size, const AudioFormat& fmt, std::size_t ringFrames, TapBlock tapBlock)
        : bufferSize(size), format(fmt), block(std::move(tapBlock)), frames(ringFrames, fmt.channelCount()),
          markers(kMarkerCapacity), buffer(PCMBuffer::make(fmt, size))
    {
        buffer->setFrameLength(size);
    }

    void push(const AudioBufferList& list, std::uint32_t count, const AudioTimeStamp& stamp) noexcept;
    // Tap thread: delivers one buffer if one is ready; true when another is ready after it.
    bool deliverOne();
    // Any thread but the tap thread: waits, waking the tap thread, until `done` holds, the tap
    // stops or the process exits (the tap thread then delivers nothing more); `done` is tested
    // again after each buffer the tap thread takes.
    template <typename Done>
    void waitForTapThread(Done done);
    // Logs the frames dropped since the last report; any thread.
    void reportDrops();

    const std::uint32_t bufferSize;
    const AudioFormat format;
    const TapBlock block;
    std::atomic<bool> registered{true};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> reportedDrops{0};
    // Set once nothing pushes any more: the tap thread then delivers a last, shorter buffer.
    std::atomic<bool> finishing{false};
    // Counts buffers taken from the ring (and stops): waiters wait on its change.
    std::atomic<std::uint32_t> consumed{0};
    // Held by the tap thread around each block call; stop() takes it to wait one out.
    std::mutex deliveryMutex;

    RingBuffer<float> frames;
    RingBuffer<Marker> markers;

    // Render thread only.
    std::uint64_t written = 0;
    std::int64_t nextSampleTime = 0;
    std::uint32_t lastFlags = 0;
    bool hasPushed = false;

    // Tap thread only.
    std::shared_ptr<PCMBuffer> buffer;
    std::uint64_t read = 0;
    Marker current;
};

// The process-wide tap thread and the taps it serves. Never destroyed, so a tap released
// during static destruction still finds it.
class TapService {
public:
    static TapService& shared()
    {
        static TapService* const service = new TapService;
        return *service;
    }

    void add(std::shared_ptr<TapState> tap)
    {
        std::lock_guard lock(mutex_);
        taps_.push_back(std::move(tap));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }

    void remove(const TapState* tap)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(taps_, [tap](const std::shared_ptr<TapState>& item) { return item.get() == tap; });
    }

    /// Any thread, render thread included: lock-free and non-blocking. The flag keeps the
    /// semaphore's count at most 1.
    void wake() noexcept
    {
        if (!pending_.exchange(true, std::memory_order_acq_rel)) {
            sem_post(&semaphore_);
        }
    }

private:
    TapService() { sem_init(&semaphore_, 0, 0); }

    void run()
    {
        tOnTapThread = true;
        pthread_setname_np(pthread_self(), "kx.tap");
        std::vector<std::shared_ptr<TapState>> snapshot;
        for (;;) {
            while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
            }
            // An exchange, not a store: it reads the producer's exchange and so sees the frames
            // written before it.
            pending_.exchange(false, std::memory_order_acq_rel);
            {
                std::lock_guard lock(mutex_);
                snapshot = taps_;
            }
            for (bool more = true; more;) {
                more = false;
                for (const auto& tap : snapshot) {
                    more = tap->deliverOne() || more;
                }
            }
            // May release the last reference to a stopped tap.
            snapshot.clear();
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<TapState>> taps_;
    std::thread thread_;
    sem_t semaphore_;
    std::atomic<bool> pending_{false};
};

} // namespace

struct Tap::Impl : TapState {
    using TapState::TapState;
};

void TapState::push(const AudioBufferList& list, std::uint32_t count, const AudioTimeStamp& stamp) noexcept
{
    if (count == 0 || !registered.load(std::memory_order_relaxed)) {
        return;
    }
    const bool sampleTimeValid = (stamp.flags & TimeStampFlag::SampleTimeValid) != 0;
    const std::int64_t sampleTime = sampleTimeValid ? std::llround(stamp.sampleTime) : nextSampleTime;
    const bool continuous = hasPushed && sampleTime == nextSampleTime && stamp.flags == lastFlags;

    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, frames.availableToWrite()));
    if (n == 0) {
        dropped.fetch_add(count, std::memory_order_relaxed);
        return;
    }
    // Without a marker the consumer extrapolates from the previous one, which is only right
    // when this cycle continues it.
    const Marker marker{written, sampleTime, stamp.hostTime, stamp.flags};
    if (markers.write(&marker, 1) == 0 && !continuous) {
        dropped.fetch_add(count, std::memory_order_relaxed);
        return;
    }

    const float* sources[AudioBufferList::kMaxBuffers];
    const std::uint32_t channels = frames.channelCount();
    for (std::uint32_t c = 0; c < channels; ++c) {
        const bool present = c < list.numberBuffers && list.buffers[c].data != nullptr &&
                             list.buffers[c].dataByteSize >= n * sizeof(float);
        sources[c] = present ? list.channel(c) : nullptr;
    }
    frames.write(sources, n);

    written += n;
    nextSampleTime = sampleTime + n;
    lastFlags = stamp.flags;
    hasPushed = true;
    if (n < count) {
        dropped.fetch_add(count - n, std::memory_order_relaxed);
    }
    if (frames.availableToRead() >= bufferSize) {
        TapService::shared().wake();
    }
}

bool TapState::deliverOne()
{
    // Once the process exits, the block may use static objects already destroyed.
    const detail::ExitGuardedCall call;
    if (!call.entered()) {
        // Wakes a waiter, which then gives up.
        consumed.fetch_add(1, std::memory_order_release);
        consumed.notify_all();
        return false;
    }
    std::lock_guard lock(deliveryMutex);
    const std::size_t ready = frames.availableToRead();
    const bool last = ready > 0 && ready < bufferSize && finishing.load(std::memory_order_acquire);
    if (!registered.load(std::memory_order_acquire) || (ready < bufferSize && !last)) {
        return false;
    }
    const auto count = last ? static_cast<std::uint32_t>(ready) : bufferSize;
    // The latest marker at or before the buffer's first frame dates it.
    Marker next;
    while (markers.peek(&next, 1) == 1 && next.position <= read) {
        current = next;
        markers.discard(1);
    }
    buffer->setFrameLength(count);
    frames.read(buffer->floatChannelData(), count);
    consumed.fetch_add(1, std::memory_order_release);
    consumed.notify_all();
    const std::uint64_t offset = read - current.position;
    read += count;
    reportDrops();

    const double rate = format.sampleRate();
    const std::int64_t sampleTime = current.sampleTime + static_cast<std::int64_t>(offset);
    std::uint64_t hostTime = current.hostTime;
    if (offset > 0) {
        hostTime += HostTime::secondsToTicks(static_cast<double>(offset) / rate);
    }
    const bool hostValid = (current.flags & TimeStampFlag::HostTimeValid) != 0;
    const bool sampleValid = (current.flags & TimeStampFlag::SampleTimeValid) != 0;
    AudioTime when;
    if (hostValid && sampleValid) {
        when = AudioTime::fromHostAndSampleTime(hostTime, sampleTime, rate);
    } else if (sampleValid) {
        when = AudioTime::fromSampleTime(sampleTime, rate);
    } else if (hostValid) {
        when = AudioTime::fromHostTime(hostTime);
    }

    const void* const outer = std::exchange(tDelivering, this);
    try {
        block(*buffer, when);
    } catch (const std::exception& error) {
        tapLog().write(LogType::Error, std::string("tap block threw: ") + error.what());
    } catch (...) {
        tapLog().write(LogType::Error, "tap block threw");
    }
    tDelivering = outer;
    return registered.load(std::memory_order_relaxed) && frames.availableToRead() >= bufferSize;
}

template <typename Done>
void TapState::waitForTapThread(Done done)
{
    for (;;) {
        // Read before the test, so that a buffer taken after it ends the wait at once.
        const std::uint32_t seen = consumed.load(std::memory_order_acquire);
        if (!registered.load(std::memory_order_acquire) || done() || detail::exitBegun()) {
            return;
        }
        TapService::shared().wake();
        consumed.wait(seen, std::memory_order_acquire);
    }
}

void TapState::reportDrops()
{
    const std::uint64_t total = dropped.load(std::memory_order_relaxed);
    std::uint64_t before = reportedDrops.load(std::memory_order_relaxed);
    do {
        if (total <= before) {
            return;
        }
    } while (!reportedDrops.compare_exchange_weak(before, total, std::memory_order_relaxed));
    tapLog().write(LogType::Error, "tap dropped " + std::to_string(total - before) +
                                       " frames: rendering outran the tap thread (" + std::to_string(total) +
                                       " in all)");
}

Tap::Tap() = default;

Tap::~Tap()
{
    stop();
}

std::shared_ptr<Tap> Tap::make(std::uint32_t bufferSize, const AudioFormat& format,
                               std::uint32_t maximumFramesPerCycle, TapBlock block)
{
    if (bufferSize == 0 || !format.isStandard() || !block) {
        return nullptr;
    }
    detail::armExitGuard();
    const std::size_t ringFrames = 4 * static_cast<std::size_t>(std::max(bufferSize, maximumFramesPerCycle));
    std::shared_ptr<Tap> tap(new Tap);
    tap->impl_ = std::make_shared<Impl>(bufferSize, format, ringFrames, std::move(block));
    TapService::shared().add(tap->impl_);
    return tap;
}

void Tap::push(const AudioBufferList& list, std::uint32_t frames, const AudioTimeStamp& timeStamp) noexcept
{
    impl_->push(list, frames, timeStamp);
}

void Tap::waitForRoom(std::uint32_t frames)
{
    if (tOnTapThread) {
        return;
    }
    TapState& state = *impl_;
    // Past that the tap thread holds less than a buffer and takes nothing more.
    state.waitForTapThread([&state, frames] {
        return state.frames.availableToWrite() >= frames || state.frames.availableToRead() < state.bufferSize;
    });
}

void Tap::finish()
{
    if (!impl_) {
        return;
    }
    TapState& state = *impl_;
    if (!tOnTapThread) {
        state.finishing.store(true, std::memory_order_release);
        state.waitForTapThread([&state] { return state.frames.availableToRead() == 0; });
        state.reportDrops();
    } else if (tDelivering != &state) {
        // Another tap's block: this thread is the one that delivers, so it delivers the rest here.
        state.finishing.store(true, std::memory_order_release);
        while (state.registered.load(std::memory_order_acquire) && state.frames.availableToRead() > 0 &&
               !detail::exitBegun()) {
            state.deliverOne();
        }
        state.reportDrops();
    }
    stop();
}

void Tap::stop()
{
    if (!impl_) {
        return;
    }
    TapService::shared().remove(impl_.get());
    if (tOnTapThread) {
        // No block of this tap can be starting while this thread is busy here; a running one
        // is this call's own caller.
        impl_->registered.store(false, std::memory_order_release);
    } else {
        std::lock_guard lock(impl_->deliveryMutex);
        impl_->registered.store(false, std::memory_order_release);
    }
    impl_->consumed.fetch_add(1, std::memory_order_release);
    impl_->consumed.notify_all();
}

std::uint64_t Tap::droppedFrames() const
{
    return impl_ ? impl_->dropped.load(std::memory_order_relaxed) : 0;
}

} // namespace platform
