/*
 * Converts interleaved float audio to another rate through one libsamplerate converter, and
 * separately remaps channel counts frame by frame. The constructor makes the converter state that
 * process() and reset() then work on, so the filter's history carries over from one process() call
 * to the next. process() feeds bounded chunks, growing the caller's vector before each and
 * trimming it after.
 */
#include "Platform/Audio/SampleRateStream.hpp"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Foundation/Error.hpp"

namespace platform {

namespace {

Error sampleRateStreamError(const std::string& why) {
    return Error(kOSStatusErrorDomain, -50, {{kLocalizedDescriptionKey, "Sample-rate conversion: " + why}});
}

} // namespace

void mapChannelFrames(const float* in, std::uint32_t inChannels, float* out, std::uint32_t outChannels,
                      std::int64_t frames) {
    for (std::int64_t f = 0; f < frames; ++f, in += inChannels, out += outChannels) {
        // Tested first, so mono to mono is a plain copy; the mean below then has at least two
        // channels.
        if (inChannels == 1) {
            for (std::uint32_t c = 0; c < outChannels; ++c) out[c] = in[0];
        } else if (outChannels == 1) {
            double sum = 0;
            for (std::uint32_t c = 0; c < inChannels; ++c) sum += in[c];
            out[0] = static_cast<float>(sum / inChannels);
        } else {
            // Four channels to two drops channels 2 and 3; two to four leaves them silent.
            for (std::uint32_t c = 0; c < outChannels; ++c) out[c] = c < inChannels ? in[c] : 0.0f;
        }
    }
}

// libsamplerate's own check lets NaN through.
bool SampleRateStream::isValidRatio(double ratio) { return std::isfinite(ratio) && src_is_valid_ratio(ratio) != 0; }

// Both throws happen while no converter is held, so nothing leaks although the destructor won't
// run.
SampleRateStream::SampleRateStream(std::uint32_t channels, double ratio) : channels_(channels), ratio_(ratio) {
    if (channels == 0 || channels > 1024 || !isValidRatio(ratio)) throw sampleRateStreamError("unsupported ratio or channel count");
    int error = 0;
    state_ = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels), &error);
    if (state_ == nullptr) throw sampleRateStreamError(src_strerror(error));
}

SampleRateStream::~SampleRateStream() { src_delete(static_cast<SRC_STATE*>(state_)); }

void SampleRateStream::process(const float* in, std::int64_t frames, bool endOfInput, std::vector<float>& out) {
    auto* state = static_cast<SRC_STATE*>(state_);
    // Input chunks whose output stays near 16384 frames, whatever the ratio.
    const long kChunk = std::clamp(static_cast<long>(16384 / ratio_), 1L, 4096L);
    for (;;) {
        const std::size_t start = out.size();
        // Room for the chunk's expected output plus 64 spare frames: ratio 2 gives chunks of 4096
        // and room for 8256. With no input left, the 64 alone drain the filter, pass by pass.
        const auto room = static_cast<long>(static_cast<double>(std::min<std::int64_t>(frames, kChunk)) * ratio_) + 64;
        out.resize(start + static_cast<std::size_t>(room) * channels_);
        SRC_DATA data{};
        static const float kNoInput = 0;
        data.data_in = in != nullptr ? in : &kNoInput; // libsamplerate refuses a null input, even an empty one
        data.input_frames = static_cast<long>(std::min<std::int64_t>(frames, kChunk));
        data.data_out = out.data() + start;
        data.output_frames = room;
        data.src_ratio = ratio_;
        // The end is flagged only once the rest fits one chunk: 10000 frames at ratio 1 go as
        // 4096, 4096 and 1808, the last flagged.
        data.end_of_input = endOfInput && frames <= kChunk ? 1 : 0;
        if (const int error = src_process(state, &data); error != 0) {
            // Drops only this pass's room; output of earlier passes stays in `out`.
            out.resize(start);
            throw sampleRateStreamError(src_strerror(error));
        }
        out.resize(start + static_cast<std::size_t>(data.output_frames_gen) * channels_);
        in += static_cast<std::size_t>(data.input_frames_used) * channels_;
        frames -= data.input_frames_used;
        // Done when the input is used up and, at the end, the filter has nothing more to give.
        if (frames <= 0 && (!endOfInput || data.output_frames_gen == 0)) break;
    }
}

void SampleRateStream::reset() { src_reset(static_cast<SRC_STATE*>(state_)); }

} // namespace platform
