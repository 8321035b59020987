/*
 * Feeds tapped audio through a TWFFT and hands the magnitudes to the main queue. Each buffer goes
 * from the tap block to analyse, then to TWFFT::compute, which calls updatedFFT on the same
 * thread. That stores the report in latest_ under a mutex, and takeLatest later copies it into
 * fftData_. The flag updateQueued_ joins the two halves: reports that arrive before the update
 * starts overwrite each other and share that update.
 */
#include "Tonewright/Common/Taps/FFTTap/TWFFTTap.hpp"

#include <algorithm>
#include <string>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

constexpr const char* kFFTTapFile = "TWFFTTap.cpp";
constexpr const char* kFFTTapInit = "init(_:fftSize:)";

void fftTapRefusal(const std::string& reason) {
    TWLog("TWFFTTap: " + reason + "; no tap is installed",
          TWLogOptions{.type = OSLogType::Error, .file = kFFTTapFile, .function = kFFTTapInit});
}

} // namespace

std::shared_ptr<TWFFTTap> TWFFTTap::make(const std::shared_ptr<TWNode>& node, TWSettings::BufferLength fftSize) {
    const int raw = fftSize.rawValue();
    // Must come before the shift that computes n, since shifting a 32-bit value by a negative
    // count or by 32 or more is undefined.
    if (raw < 1 || raw > kLargestRawSize) {
        fftTapRefusal("FFT size 2^" + std::to_string(raw) + " is outside 2^1 … 2^" + std::to_string(kLargestRawSize));
        return nullptr;
    }
    const auto tapped = node ? node->avAudioUnitOrNode() : nullptr;
    if (!tapped) {
        fftTapRefusal("no node to tap");
        return nullptr;
    }
    const std::uint32_t n = 1u << raw;
    std::shared_ptr<TWFFTTap> tap(new TWFFTTap(fftSize, n));
    // The FFT keeps a plain pointer to the tap as its delegate; the tap owns the FFT through fft_.
    tap->fft_ = TWFFT::make(n, static_cast<float>(TWSettings::audioFormat().sampleRate()), tap.get());
    // The block holds the tap weakly, so the installed block does not keep it alive.
    std::weak_ptr<TWFFTTap> weakSelf = tap;
    try {
        tapped->installTap(0, n, TWSettings::audioFormat(),
                           [weakSelf](const platform::PCMBuffer& buffer, const platform::AudioTime&) {
                               const auto self = weakSelf.lock();
                               if (!self) {
                                   TWLog("Unable to create strong reference to self",
                                         TWLogOptions{.file = kFFTTapFile, .function = kFFTTapInit, .line = 37});
                                   return;
                               }
                               self->analyse(buffer);
                           });
    } catch (const platform::Exception& exception) {
        fftTapRefusal(std::string("the node takes no tap: ") + exception.description());
        return nullptr;
    }
    return tap;
}

// A raw size of 11 gives n = 2048: fftData_ has 1024 entries but latest_ only 512, so reports
// leave the upper half of fftData_ alone. For n = 4 both have 2.
TWFFTTap::TWFFTTap(TWSettings::BufferLength fftSize, std::uint32_t samplesCount)
    : fftSize_(fftSize), samplesCount_(samplesCount), fftData_(samplesCount / 2, 0.0),
      latest_(std::min(std::size_t{kReportedValues}, std::size_t{samplesCount / 2}), 0.0) {}

TWFFTTap::~TWFFTTap() = default;

void TWFFTTap::analyse(const platform::PCMBuffer& buffer) {
    const std::uint32_t capacity = buffer.frameCapacity();
    if (capacity < samplesCount_) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    float* const* channels = buffer.floatChannelData();
    if (!channels || !channels[0] || !fft_) return;
    // With a capacity of 4410 and n = 1024, the transform reads from sample 3386 on. The count
    // passed must equal the FFT's size, which holds because n is a power of two.
    fft_->compute(channels[0] + (capacity - samplesCount_), samplesCount_);
}

void TWFFTTap::updatedFFT(const TWFFT&, const float* magnitudes, std::uint32_t count) {
    // Bounded by the tap's own size here; fftData belongs to the main thread, which may replace
    // it, and bounds the copy when the update runs.
    const std::size_t copied = std::min(latest_.size(), std::size_t{count});
    {
        const std::lock_guard lock(latestMutex_);
        std::copy_n(magnitudes, copied, latest_.begin());
        latestCount_ = copied;
    }
    // The report is stored before the flag is tested. If the flag is still set, the queued update
    // has yet to take the lock and will find this report, so nothing more is queued.
    if (updateQueued_.exchange(true, std::memory_order_acq_rel)) return;
    std::weak_ptr<TWFFTTap> weakSelf = weak_from_this();
    platform::DispatchQueue::main()->async([weakSelf] {
        if (const auto self = weakSelf.lock()) self->takeLatest();
    });
}

void TWFFTTap::takeLatest() {
    // Cleared first: a report from now on queues another update, so none is left untaken.
    updateQueued_.store(false, std::memory_order_release);
    const std::lock_guard lock(latestMutex_);
    // Bounded by both sizes, because setFftData may have installed a shorter vector; entries past
    // the copied count keep their values.
    std::copy_n(latest_.begin(), std::min(latestCount_, fftData_.size()), fftData_.begin());
}
