#pragma once
// A real FFT that reports the squared magnitudes of a block of samples to its delegate, over the
// module library's real-transform wrapper. Its results are scaled as a packed real transform
// that gives twice the plain DFT, times 10 / (2n): bin k reads |X[k]|² · 100 / n², except that
// bin 0 also carries the Nyquist term, (X[0]² + X[n/2]²) · 100 / n².
//
// Threads: compute and the report run on the calling thread; one thread at a time. Not for the
// render thread (the transform's set-up and the delegate's work are not real-time safe).

#include <cstdint>
#include <memory>
#include <vector>

struct FFTwrapper;
class TWFFT;

class TWFFTDelegate {
public:
    virtual ~TWFFTDelegate() = default;
    /// On the thread that called compute, before compute returns: the helper, its output (count
    /// squared magnitudes, bins 0 … count − 1) and count = n / 2. The output is rewritten by the
    /// next compute.
    virtual void updatedFFT(const TWFFT& fft, const float* magnitudes, std::uint32_t count) = 0;
};

class TWFFT {
public:
    /// The largest transform made: 2^20 points.
    static constexpr std::uint32_t kLargestSize = 1u << 20;

    /// Prepares a transform of the largest power of two not above maximumBufferSize, and an
    /// output buffer of that many floats, zero at first. Null for a size below 2 or above
    /// kLargestSize. The delegate (may be null) is not owned and must outlive its use.
    static std::unique_ptr<TWFFT> make(std::uint32_t maximumBufferSize, float sampleRate, TWFFTDelegate* delegate);
    ~TWFFT();
    TWFFT(const TWFFT&) = delete;
    TWFFT& operator=(const TWFFT&) = delete;

    /// n, the transform's length.
    std::uint32_t size() const { return size_; }
    float sampleRate() const { return sampleRate_; }
    /// n floats at one address for the helper's life; the first n / 2 are the latest magnitudes.
    const float* output() const { return output_.data(); }
    void setDelegate(TWFFTDelegate* delegate) { delegate_ = delegate; }

    /// The magnitudes of `count` samples, then the delegate's report. Refused (false, nothing
    /// computed or reported) unless count is the transform's length and samples is not null.
    bool compute(const float* samples, std::uint32_t count);

private:
    TWFFT(std::uint32_t size, float sampleRate, TWFFTDelegate* delegate);

    std::uint32_t size_;
    float sampleRate_;
    TWFFTDelegate* delegate_;
    FFTwrapper* wrapper_ = nullptr;
    std::vector<float> bins_;
    std::vector<float> output_;
};
