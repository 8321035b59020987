/*
 * Runs a real transform over one block and reports scaled squared magnitudes. make fixes the
 * length, and compute fills bins_, reduces it to n / 2 values in output_ and calls the delegate
 * before returning.
 */
#include "Tonewright/Common/Taps/TWFFT.hpp"

#include <bit>

#include "Tonewright/Native/DSP/sp_ftbl.h"

std::unique_ptr<TWFFT> TWFFT::make(std::uint32_t maximumBufferSize, float sampleRate, TWFFTDelegate* delegate) {
    if (maximumBufferSize < 2 || maximumBufferSize > kLargestSize) return nullptr;
    // Rounds down to a power of two: 1000 gives a transform of 512, and compute then accepts only
    // blocks of 512.
    return std::unique_ptr<TWFFT>(new TWFFT(std::bit_floor(maximumBufferSize), sampleRate, delegate));
}

TWFFT::TWFFT(std::uint32_t size, float sampleRate, TWFFTDelegate* delegate)
    : size_(size), sampleRate_(sampleRate), delegate_(delegate), bins_(std::size_t{size} + 2), output_(size) {
    FFTwrapper_create(&wrapper_, static_cast<int>(size));
}

TWFFT::~TWFFT() {
    if (wrapper_) FFTwrapper_destroy(&wrapper_);
}

bool TWFFT::compute(const float* samples, std::uint32_t count) {
    if (!samples || count != size_ || !wrapper_) return false;
    FFTwrapper_forward(wrapper_, samples, bins_.data());
    // Twice the DFT times 10 / (2n): the DFT times 10 / n.
    const float scale = 10.0f / static_cast<float>(size_);
    const std::uint32_t half = size_ / 2;
    // Bin 0 packs the (real) DC and Nyquist terms as its real and imaginary parts.
    const float dc = bins_[0] * scale;
    // The Nyquist term sits at index n, after n / 2 pairs, which is why bins_ holds n + 2 floats.
    const float nyquist = bins_[2 * std::size_t{half}] * scale;
    output_[0] = dc * dc + nyquist * nyquist;
    for (std::uint32_t k = 1; k < half; ++k) {
        const float re = bins_[2 * std::size_t{k}] * scale;
        const float im = bins_[2 * std::size_t{k} + 1] * scale;
        output_[k] = re * re + im * im;
    }
    if (delegate_) delegate_->updatedFFT(*this, output_.data(), half);
    return true;
}
