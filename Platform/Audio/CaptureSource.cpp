/*
 * Carries captured audio from the capturing thread to a handler on a second thread, through a
 * fixed pool of preallocated buffers. Device periods come in through the nested client and test
 * buffers through deliver; both end in the same capture call, which copies, queues and posts a
 * semaphore. The factories build the pool and its thread, so both exist before start can be
 * called. Stopping is a handshake: the state changes first, then stop waits for the mutex that is
 * held around the handler.
 */
#include "Platform/Audio/CaptureSource.hpp"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/RingBuffer.hpp"
#include "Platform/Session/AudioSession.hpp"

namespace platform {

namespace {

const Log& captureLog() {
    static const Log log(TW_DOMAIN_PREFIX, "capture");
    return log;
}

constexpr std::uint32_t kSlots = 8;

} // namespace

// Captured buffers wait in slots: the capturing thread takes a free slot, fills it and passes its
// index on; the delivery thread hands it to the handler and frees it. Both index rings have one
// producer and one consumer. A stop moves the generation on, so slots captured before it are
// freed without a handler call.
struct CaptureSource::Impl {
    struct Slot {
        std::unique_ptr<float[]> samples; // channel c at c * maxFrames
        std::uint32_t frames = 0;
        std::uint32_t channels = 0;
        double sampleRate = 0;
        std::uint64_t generation = 0;
    };

    Impl(Handler givenHandler, std::uint32_t channelCapacity, std::string givenName)
        : handler(std::move(givenHandler)), maxChannels(channelCapacity), name(std::move(givenName)),
          freeSlots(kSlots), readySlots(kSlots) {
        sem_init(&wake, 0, 0);
        slots.resize(kSlots);
        // Every index starts in the free ring. A slot takes maxChannels * 8192 floats, so eight
        // slots come to 256 KiB for one channel and 4 MiB for sixteen.
        for (std::uint32_t i = 0; i < kSlots; ++i) {
            slots[i].samples.reset(new float[std::size_t(maxChannels) * kMaxFrames]);
            freeSlots.write(&i, 1);
        }
        // Started last, since the thread uses the semaphore, the slots and both rings at once.
        delivery = std::thread([this] { deliverBuffers(); });
    }

    ~Impl() {
        // Set before the post, so that the wake it causes finds quit true and the thread returns.
        quit.store(true);
        sem_post(&wake);
        if (delivery.get_id() == std::this_thread::get_id())
            delivery.detach();
        else
            delivery.join();
        sem_destroy(&wake);
    }

    void deliverBuffers() {
        for (;;) {
            // A signal can interrupt the wait without a post, so EINTR waits again.
            while (sem_wait(&wake) != 0 && errno == EINTR) {
            }
            if (quit.load()) return;
            std::uint32_t index = 0;
            // One wake empties the ring. If three buffers were posted and the first wake takes all
            // three, the other two wakes find nothing and go back to waiting.
            while (readySlots.read(&index, 1) == 1) {
                const Slot& slot = slots[index];
                {
                    std::lock_guard lock(handlerMutex);
                    inHandler.store(std::this_thread::get_id());
                    // Checked under handlerMutex: stop changes both values before it takes that
                    // mutex, so a call either holds the lock already or sees the change and is
                    // skipped. An empty handler, as in the source that never captures, is skipped
                    // too.
                    if (capturing.load() && slot.generation == generation.load() && handler) {
                        AudioBufferList list;
                        list.numberBuffers = slot.channels;
                        const auto bytes = static_cast<std::uint32_t>(slot.frames * sizeof(float));
                        for (std::uint32_t c = 0; c < slot.channels; ++c)
                            list.buffers[c] = {1, bytes, slot.samples.get() + std::size_t(c) * kMaxFrames};
                        // An exception that left the thread function would end the process. Caught
                        // here, it costs one buffer and the loop goes on to free the slot.
                        try {
                            handler(list, slot.frames, slot.channels, slot.sampleRate);
                        } catch (...) {
                            captureLog().write(LogType::Error, "A capture handler threw; the buffer is dropped");
                        }
                    }
                    inHandler.store(std::thread::id());
                }
                // Freed only after the handler has returned, because the list points straight into
                // the slot's samples.
                freeSlots.write(&index, 1);
            }
        }
    }

    bool capture(const float* const* channels, std::uint32_t channelCount, std::uint32_t frames,
                 double sampleRate) noexcept {
        if (!capturing.load(std::memory_order_acquire)) return false;
        // These limits also bound the copy below, which would otherwise run past the slot. A null
        // channel table is accepted only with zero channels.
        if (channelCount > maxChannels || frames > kMaxFrames || (channelCount > 0 && !channels)) return false;
        std::uint32_t index = 0;
        // With no free slot the new buffer is the one lost; those already queued stay. Only this
        // case counts as dropped, not a stopped source or a refused size.
        if (freeSlots.read(&index, 1) != 1) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Slot& slot = slots[index];
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            float* to = slot.samples.get() + std::size_t(c) * kMaxFrames;
            // A channel without data becomes silence, so the handler doesn't get samples left from
            // the slot's earlier use.
            if (channels[c])
                std::copy_n(channels[c], frames, to);
            else
                std::fill_n(to, frames, 0.0f);
        }
        slot.frames = frames;
        slot.channels = channelCount;
        slot.sampleRate = sampleRate;
        slot.generation = generation.load(std::memory_order_acquire);
        // Passing the index on hands the slot to the delivery thread, so every field must be
        // filled before this, and the slot must not be touched after it.
        readySlots.write(&index, 1);
        sem_post(&wake);
        return true;
    }

    Handler handler;
    const std::uint32_t maxChannels;
    const std::string name; // of a source without a device
    // Sized once in the constructor and not resized, as both threads index into it without a lock.
    std::vector<Slot> slots;
    RingBuffer<std::uint32_t> freeSlots;
    RingBuffer<std::uint32_t> readySlots;
    // Posted once for each queued buffer and once more by the destructor.
    sem_t wake{};
    std::atomic<bool> quit{false};
    std::atomic<bool> capturing{false};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> dropped{0};
    std::mutex handlerMutex; // held by the delivery thread around each handler call
    // The default id outside a handler call, which equals no running thread's id.
    std::atomic<std::thread::id> inHandler{};
    std::mutex controlMutex; // start and stop
    std::thread delivery;

    // The device and the client that captures its input.
    class DeviceClient final : public AudioDevice::Client {
    public:
        DeviceClient(Impl& impl, const AudioDevice& device) : impl_(impl), device_(device) {}
        // A period longer than a slot goes as several buffers.
        void renderDevice(std::uint32_t frames, const AudioBufferList* input, AudioBufferList&,
                          const AudioTimeStamp&) noexcept override {
            // Capped to the size of the pointer array below. Without input the count is 0, and the
            // period still goes on as buffers with no channels.
            const std::uint32_t count = input ? std::min(input->numberBuffers, kMaxChannels) : 0;
            const double rate = device_.sampleRate();
            std::uint32_t done = 0;
            // A period of 20000 frames goes as 8192, 8192 and 3616. The test comes at the end, so
            // a period of 0 frames still passes one empty buffer.
            do {
                const std::uint32_t part = std::min(frames - done, kMaxFrames);
                const float* channels[kMaxChannels] = {};
                for (std::uint32_t c = 0; c < count; ++c)
                    if (const auto* data = static_cast<const float*>(input->buffers[c].data)) channels[c] = data + done;
                impl_.capture(channels, count, part, rate);
                done += part;
            } while (done < frames);
        }

    private:
        Impl& impl_;
        const AudioDevice& device_;
    };
    // Destroyed after the device, which calls it.
    std::unique_ptr<DeviceClient> deviceClient;
    std::shared_ptr<AudioDevice> device;
};

CaptureSource::CaptureSource() = default;

CaptureSource::~CaptureSource() {
    // There is no Impl yet if a factory throws between creating the source and filling it.
    if (!impl_) return;
    // Must come before the reset: Impl's destructor destroys the semaphore while its device member
    // still exists, and a capture running then would post to it.
    stop();
    impl_.reset();
}

namespace {

// The openers call this before they open a device, so a bad count leaves nothing to undo: 0 and 17
// throw, 16 passes.
void checkChannels(std::uint32_t channels) {
    if (channels == 0 || channels > CaptureSource::kMaxChannels)
        throw Error(kOSStatusErrorDomain, -50,
                    {{kLocalizedDescriptionKey, "A capture source takes 1 to " + std::to_string(CaptureSource::kMaxChannels) +
                                                    " channels"}});
}

// A device without outputs that tells the session nothing, its inputs moved at start.
AudioDeviceOptions captureDeviceOptions(const CaptureOptions& options) {
    return {.outputChannels = 0,
            .inputChannels = options.channels,
            .clientName = options.clientName,
            .serverName = options.serverName,
            .autoConnect = false,
            .reportsToSession = false};
}

} // namespace

std::shared_ptr<CaptureSource> CaptureSource::withDevice(Handler handler, std::uint32_t channels,
                                                         std::shared_ptr<AudioDevice> device) {
    std::shared_ptr<CaptureSource> source(new CaptureSource());
    // The name and the client's reference are taken while `device` still holds the pointer. Moving
    // the pointer afterwards leaves the device itself where it was, so the reference stays good.
    source->impl_ = std::make_unique<Impl>(std::move(handler), channels, device->name());
    source->impl_->deviceClient = std::make_unique<Impl::DeviceClient>(*source->impl_, *device);
    source->impl_->device = std::move(device);
    return source;
}

std::shared_ptr<CaptureSource> CaptureSource::openJack(Handler handler, const CaptureOptions& options) {
    checkChannels(options.channels);
    return withDevice(std::move(handler), options.channels, AudioDevice::openJack(captureDeviceOptions(options)));
}

std::shared_ptr<CaptureSource> CaptureSource::openPulse(Handler handler, const CaptureOptions& options) {
    checkChannels(options.channels);
    return withDevice(std::move(handler), options.channels, AudioDevice::openPulse(captureDeviceOptions(options)));
}

std::shared_ptr<CaptureSource> CaptureSource::openAlsa(Handler handler, const CaptureOptions& options) {
    checkChannels(options.channels);
    return withDevice(std::move(handler), options.channels, AudioDevice::openAlsa(captureDeviceOptions(options)));
}

std::shared_ptr<CaptureSource> CaptureSource::openDefault(Handler handler, const CaptureOptions& options) {
    const char* env = std::getenv("KX_AUDIO_DEVICE");
    const std::string_view choice = env ? env : "";
    // A value other than these four names tries each back end in turn. "null" matches none, so the
    // loop below skips them all, and "pulse" tries PulseAudio alone, with no fallback to ALSA.
    const bool automatic = choice != "null" && choice != "jack" && choice != "pulse" && choice != "alsa";
    using Opener = std::shared_ptr<CaptureSource> (*)(Handler, const CaptureOptions&);
    const std::pair<const char*, Opener> backEnds[] = {
        {"jack", &CaptureSource::openJack}, {"pulse", &CaptureSource::openPulse}, {"alsa", &CaptureSource::openAlsa}};
    std::string reasons;
    for (const auto& [backEnd, open] : backEnds) {
        if (!automatic && choice != backEnd) continue;
        try {
            // The handler is copied, not moved, so the next back end still has it if this one
            // throws.
            return open(handler, options);
        } catch (const Error& error) {
            reasons += (reasons.empty() ? "" : "; ") + std::string(backEnd) + ": " +
                       error.failureReason().value_or(error.localizedDescription());
        }
    }
    captureLog().write(LogType::Error, choice == "null" ? std::string("KX_AUDIO_DEVICE=null: nothing will be captured")
                                                        : "Nothing to capture from (" + reasons + "); nothing will be captured");
    std::shared_ptr<CaptureSource> source(new CaptureSource());
    // Without a device or handler, start succeeds and isCapturing turns true, yet no buffer
    // arrives. One channel keeps the unused slots small.
    source->impl_ = std::make_unique<Impl>(nullptr, 1, "No capture");
    return source;
}

std::shared_ptr<TestCaptureSource> CaptureSource::makeTest(Handler handler) {
    std::shared_ptr<TestCaptureSource> source(new TestCaptureSource());
    source->impl_ = std::make_unique<Impl>(std::move(handler), kMaxChannels, "Test capture");
    return source;
}

void CaptureSource::start() {
    std::lock_guard lock(impl_->controlMutex);
    if (impl_->capturing.load()) return;
    // Set before the device starts, so that its first periods aren't refused.
    impl_->capturing.store(true, std::memory_order_release);
    if (!impl_->device) return;
    try {
        impl_->device->start(*impl_->deviceClient);
        impl_->device->selectInput(AudioSession::sharedInstance().preferredInput());
    } catch (...) {
        // Left true, it would make the next start return at once as if already capturing.
        impl_->capturing.store(false);
        throw;
    }
}

void CaptureSource::stop() {
    {
        std::lock_guard lock(impl_->controlMutex);
        impl_->capturing.store(false, std::memory_order_release);
        if (impl_->device) impl_->device->stop(); // no capture runs from here on
        // Moved on only after the device has stopped, so its slots all carry the old number. A
        // slot stamped 0 is skipped once this is 1, even if start has set capturing again by then.
        impl_->generation.fetch_add(1);
    }
    // Waits for a handler call in progress, unless this is that call.
    if (impl_->inHandler.load() != std::this_thread::get_id()) {
        // Taken after controlMutex is released: a handler that calls stop itself needs that mutex,
        // and holding it here would leave both threads waiting. The lock protects nothing; getting
        // it means the call has ended.
        std::lock_guard wait(impl_->handlerMutex);
    }
}

bool CaptureSource::isCapturing() const { return impl_->capturing.load(); }

bool CaptureSource::isLost() const { return impl_->device && impl_->device->isLost(); }

// For a device source, the device's name as read once at creation.
std::string CaptureSource::name() const { return impl_->name; }

std::uint64_t CaptureSource::droppedBuffers() const { return impl_->dropped.load(std::memory_order_relaxed); }

bool CaptureSource::capture(const float* const* channels, std::uint32_t channelCount, std::uint32_t frames,
                            double sampleRate) noexcept {
    return impl_->capture(channels, channelCount, frames, sampleRate);
}

// True means queued, not yet handled.
bool TestCaptureSource::deliver(const std::vector<std::vector<float>>& channels, double sampleRate) {
    if (channels.size() > kMaxChannels) return false;
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const float* pointers[kMaxChannels] = {};
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // Capture reads `frames` samples from each channel, so a shorter one would be read past
        // its end.
        if (channels[c].size() != frames) return false;
        pointers[c] = channels[c].data();
    }
    // Tested before the cast to 32 bits, which could turn a huge length into a small one.
    if (frames > kMaxFrames) return false;
    return capture(pointers, static_cast<std::uint32_t>(channels.size()), static_cast<std::uint32_t>(frames),
                   sampleRate);
}

} // namespace platform
