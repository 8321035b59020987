/*
 * Converts monotonic clock readings to and from ticks through one process-wide timebase,
 * translates moments to and from flagged time stamps, and allocates the sample memory behind a PCM
 * buffer. The timebase is one packed atomic that the clock functions load once per call, so
 * numerator and denominator match even while another thread changes them. A buffer takes one
 * zeroed block, cuts it into 64-byte-aligned slices and points its buffer list and one typed
 * pointer array at them. The list starts with byte sizes of 0, so setFrameLength has to run before
 * the list describes frames.
 */
#include "Platform/Audio/AudioBuffer.hpp"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

namespace {

// Numerator in the high half, denominator in the low half, so a reader never sees half a change.
std::atomic<std::uint64_t> gTimebase{(std::uint64_t{1} << 32) | 1u};

constexpr std::size_t kStorageAlignment = 64;

// Tick arithmetic must not overflow nanoseconds × denominator.
__extension__ typedef unsigned __int128 Wide;

// Buffers of whole minutes take a page fault per 4 KiB when first written; huge pages take one
// per 2 MiB where the kernel grants them.
void adviseHugePages(unsigned char* start, std::size_t bytes) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // A range of at least 4 MiB contains one whole aligned 2 MiB page wherever it starts; a
    // shorter one may contain none.
    if (bytes < 2 * kHugePage) return;
    // The start rounds up and the end rounds down, so the advice stays inside the block. A block
    // of 6 MiB at address 3 MiB gives 4 MiB to 8 MiB. The result of madvise is ignored because the
    // buffer works without huge pages.
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) / kHugePage * kHugePage;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / kHugePage * kHugePage;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

std::uint32_t numerOf(std::uint64_t packed) { return static_cast<std::uint32_t>(packed >> 32); }
std::uint32_t denomOf(std::uint64_t packed) { return static_cast<std::uint32_t>(packed); }

} // namespace

// MARK: HostTime

std::uint64_t HostTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const Wide nanoseconds = static_cast<Wide>(ts.tv_sec) * 1'000'000'000u + static_cast<Wide>(ts.tv_nsec);
    const std::uint64_t packed = gTimebase.load(std::memory_order_relaxed);
    // Multiplying before dividing keeps the fraction. With a timebase of 125/3, one second is
    // 1,000,000,000 × 3 / 125 = 24,000,000 ticks, and ticksToSeconds turns those back into 1.0.
    return static_cast<std::uint64_t>(nanoseconds * denomOf(packed) / numerOf(packed));
}

double HostTime::ticksToSeconds(std::uint64_t ticks) {
    const std::uint64_t packed = gTimebase.load(std::memory_order_relaxed);
    return static_cast<double>(ticks) * numerOf(packed) / denomOf(packed) / 1e9;
}

std::uint64_t HostTime::secondsToTicks(double seconds) {
    // The negated test sends NaN to 0 along with zero and negative durations, since ticks are
    // unsigned.
    if (!(seconds > 0)) return 0;
    const std::uint64_t packed = gTimebase.load(std::memory_order_relaxed);
    return static_cast<std::uint64_t>(std::llround(seconds * 1e9 * denomOf(packed) / numerOf(packed)));
}

void HostTime::setTimebase(std::uint32_t numer, std::uint32_t denom) {
    // A zero in either half would become a divisor in the conversions, so such a call leaves the
    // previous timebase in place.
    if (numer == 0 || denom == 0) return;
    gTimebase.store((std::uint64_t{numer} << 32) | denom, std::memory_order_relaxed);
}

std::uint32_t HostTime::timebaseNumer() { return numerOf(gTimebase.load(std::memory_order_relaxed)); }
std::uint32_t HostTime::timebaseDenom() { return denomOf(gTimebase.load(std::memory_order_relaxed)); }

// MARK: AudioTime

AudioTime AudioTime::fromHostTime(std::uint64_t hostTime) {
    AudioTime time;
    time.hostTime_ = hostTime;
    time.hostTimeValid_ = true;
    return time;
}

AudioTime AudioTime::fromSampleTime(std::int64_t sampleTime, double sampleRate) {
    AudioTime time;
    time.sampleTime_ = sampleTime;
    time.sampleRate_ = sampleRate;
    time.sampleTimeValid_ = true;
    return time;
}

AudioTime AudioTime::fromHostAndSampleTime(std::uint64_t hostTime, std::int64_t sampleTime, double sampleRate) {
    AudioTime time = fromSampleTime(sampleTime, sampleRate);
    time.hostTime_ = hostTime;
    time.hostTimeValid_ = true;
    return time;
}

AudioTime AudioTime::fromTimeStamp(const AudioTimeStamp& stamp, double sampleRate) {
    AudioTime time;
    time.sampleRate_ = sampleRate;
    if (stamp.flags & TimeStampFlag::SampleTimeValid) {
        // Sample times are whole frames here, so a stamp at 1023.6 becomes 1024.
        time.sampleTime_ = std::llround(stamp.sampleTime);
        time.sampleTimeValid_ = true;
    }
    if (stamp.flags & TimeStampFlag::HostTimeValid) {
        time.hostTime_ = stamp.hostTime;
        time.hostTimeValid_ = true;
    }
    return time;
}

AudioTimeStamp AudioTime::audioTimeStamp() const {
    // A half that is not valid keeps the stamp's default and its flag stays clear, so readers must
    // test the flag and not the value.
    AudioTimeStamp stamp;
    if (sampleTimeValid_) {
        stamp.sampleTime = static_cast<double>(sampleTime_);
        stamp.flags |= TimeStampFlag::SampleTimeValid;
    }
    if (hostTimeValid_) {
        stamp.hostTime = hostTime_;
        stamp.flags |= TimeStampFlag::HostTimeValid;
    }
    return stamp;
}

// MARK: PCMBuffer

std::shared_ptr<PCMBuffer> PCMBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
    if (format.isEmpty() || frameCapacity == 0 || format.bytesPerSample() == 0) return nullptr;
    return std::shared_ptr<PCMBuffer>(new PCMBuffer(format, frameCapacity));
}

PCMBuffer::PCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    const std::uint32_t channels = format.channelCount();
    // Two float channels of 1000 frames, non-interleaved, need 4000 bytes each, rounded up to
    // 4032, so 8064 in total. Interleaved, they share one buffer of 8000 bytes, already a multiple
    // of 64.
    const std::uint32_t buffers = format.isInterleaved() ? 1 : channels;
    const std::size_t samplesPerBuffer =
        static_cast<std::size_t>(frameCapacity) * (format.isInterleaved() ? channels : 1);
    // Each buffer starts on its own cache line.
    const std::size_t bufferBytes =
        (samplesPerBuffer * format.bytesPerSample() + kStorageAlignment - 1) / kStorageAlignment * kStorageAlignment;
    const std::size_t totalBytes = bufferBytes * buffers;
    // calloc hands out large blocks as fresh pages, already zero, without a pass that writes
    // them; the first buffer is aligned by hand inside the block.
    storage_ = std::calloc(totalBytes + kStorageAlignment, 1);
    if (storage_ == nullptr) throw std::bad_alloc();
    auto* bytes = static_cast<unsigned char*>(storage_);
    // The outer remainder turns a shift of 64 into 0 for a block that is already aligned. An
    // address 16 past a boundary moves by 48, which the extra 64 bytes requested above make room
    // for.
    bytes += (kStorageAlignment - reinterpret_cast<std::uintptr_t>(bytes) % kStorageAlignment) % kStorageAlignment;
    adviseHugePages(bytes, totalBytes);

    list_.numberBuffers = buffers;
    for (std::uint32_t b = 0; b < buffers; ++b) {
        void* data = bytes + b * bufferBytes;
        list_.buffers[b].numberChannels = format.isInterleaved() ? channels : 1;
        list_.buffers[b].dataByteSize = 0;
        list_.buffers[b].data = data;
        // Formats without a typed array are reachable through the list's data pointer alone, and
        // their channel accessors return null.
        switch (format.commonFormat()) {
        case CommonFormat::PCMFloat32: floatChannels_[b] = static_cast<float*>(data); break;
        case CommonFormat::PCMInt16: int16Channels_[b] = static_cast<std::int16_t*>(data); break;
        case CommonFormat::PCMInt32: int32Channels_[b] = static_cast<std::int32_t*>(data); break;
        case CommonFormat::PCMFloat64:
        case CommonFormat::Other: break;
        }
    }
}

// storage_ keeps the address calloc returned, not the aligned one, because free accepts nothing
// else.
PCMBuffer::~PCMBuffer() { std::free(storage_); }

void PCMBuffer::setFrameLength(std::uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
    // For interleaved 16-bit stereo, 256 frames give 256 × 2 × 2 = 1024 bytes in the one buffer.
    const std::uint32_t bytes = frameLength_ * format_.bytesPerSample() * stride();
    for (std::uint32_t b = 0; b < list_.numberBuffers; ++b) list_.buffers[b].dataByteSize = bytes;
}

std::uint32_t PCMBuffer::stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

float* const* PCMBuffer::floatChannelData() const {
    return format_.commonFormat() == CommonFormat::PCMFloat32 ? floatChannels_ : nullptr;
}

std::int16_t* const* PCMBuffer::int16ChannelData() const {
    return format_.commonFormat() == CommonFormat::PCMInt16 ? int16Channels_ : nullptr;
}

std::int32_t* const* PCMBuffer::int32ChannelData() const {
    return format_.commonFormat() == CommonFormat::PCMInt32 ? int32Channels_ : nullptr;
}

} // namespace platform
