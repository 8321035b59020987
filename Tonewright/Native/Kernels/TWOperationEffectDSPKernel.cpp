/*
 * Runs a Quill program as an audio effect, with the runtime held directly in the kernel. init
 * builds the runtime anew, registers the custom generators, compiles the text and decides through
 * the silent flag whether process may run it. process copies the input while stopped, writes zeros
 * while silent, and otherwise runs the program in blocks, exchanging the parameters with the
 * registers around each one.
 */
#include "Tonewright/Native/Kernels/TWOperationEffectDSPKernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// Stands in for an input channel that has no buffer. It is one block long, so it must not be read
// past QUILL_BLOCK frames.
constexpr std::array<float, QUILL_BLOCK> kSilence{};
} // namespace

TWOperationEffectDSPKernel::~TWOperationEffectDSPKernel() {
    clean();
}

void TWOperationEffectDSPKernel::clean() {
    // The flag makes repeated calls harmless: deallocate followed by the destructor cleans the
    // runtime once.
    if (!pdReady_) return;
    quillvm_clean(&pd_);
    pdReady_ = false;
}

void TWOperationEffectDSPKernel::init(int channelCount, double rate) {
    TWSingleInputKernel::init(channelCount, rate);
    clean();
    quillvm_init(&pd_);
    quillvm_register(&pd_);
    pdReady_ = true;
    messages_.attach(&pd_);
    for (const TWCustomUgenInfo& info : customUgens_) {
        // The runtime gets a raw pointer to the generator, and the shared pointer in customUgens_
        // keeps it alive. Registration comes before the parse so that the text can use these
        // names.
        quillvm_ftmap_add_function(&pd_, info.name.c_str(), info.computeFunction, info.userData.get());
    }
    pd_.sp = sp;
    // A program that does not compile is never initialised, and one whose init fails (the value
    // stack's error count up) is not run.
    bool runs = true;
    // Without a text, runs stays true and the runtime is left with an empty program.
    if (quillCode_) {
        runs = quillvm_parse_string(&pd_, quillCode_->c_str()) == QUILL_OK;
        if (runs) {
            quillvm_compute(&pd_, QUILL_INIT);
            // The error count is read after the init pass, since a program can compile and still
            // fail there.
            runs = pd_.quill.stack.error == 0;
        }
        // Programs whose words allow it run over blocks; the others keep per-sample passes.
        if (runs) quillvm_plan_blocks(&pd_, static_cast<std::uint32_t>(std::max(channels, 0)));
    }
    silent_.store(!runs, std::memory_order_relaxed);
    messages_.drain(consumer_);
}

void TWOperationEffectDSPKernel::deallocate() {
    clean();
    messages_.drain(consumer_);
}

void TWOperationEffectDSPKernel::addCustomUgen(const std::shared_ptr<TWCustomUgen>& ugen) {
    if (ugen) customUgens_.push_back(TWCustomUgenInfo{ugen->name(), &TWCustomUgen::bridge, ugen});
}

std::array<float, TWOperationEffectDSPKernel::kParameterCount> TWOperationEffectDSPKernel::parameters() const {
    std::array<float, kParameterCount> values{};
    for (std::size_t i = 0; i < kParameterCount; ++i) values[i] = parameters_[i].load(std::memory_order_relaxed);
    return values;
}

void TWOperationEffectDSPKernel::setParameters(std::span<const double> values) {
    for (std::size_t i = 0; i < kParameterCount; ++i) {
        // With three values given, parameters 0 to 2 take them and 3 to 13 become 0. A NaN or
        // infinite value leaves the stored one unchanged.
        if (i >= values.size()) {
            parameters_[i].store(0.0F, std::memory_order_relaxed);
        } else if (const auto value = static_cast<float>(values[i]); std::isfinite(value)) {
            parameters_[i].store(value, std::memory_order_relaxed);
        }
    }
}

void TWOperationEffectDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    if (!started_.load(std::memory_order_relaxed)) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float* in = inputChannel(c);
            float* out = outputChannel(c);
            // When input and output share a buffer the samples are already in place, and copy_n is
            // not meant for a destination inside its source range.
            if (in && out && in != out) std::copy_n(in + bufferOffset, frameCount, out + bufferOffset);
        }
        return;
    }
    if (!pdReady_) return;
    const auto channelCount = static_cast<std::uint32_t>(std::max(channels, 0));
    if (silent_.load(std::memory_order_relaxed)) {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            if (float* out = outputChannel(c)) std::fill_n(out + bufferOffset, frameCount, 0.0F);
        }
        return;
    }
    const std::uint32_t inputs = std::min<std::uint32_t>(channelCount, 2);
    // The input reaches the program through registers 14 and 15, a value per frame.
    std::array<const float*, QUILL_NREGISTERS> frames{};
    // Parameters fill registers 0 to 13, so a fifteenth would collide with the left input in
    // register 14.
    static_assert(kParameterCount <= 14);
    for (std::uint32_t c = 0; c < inputs; ++c) {
        const float* in = inputChannel(c);
        frames[14 + c] = in ? in + bufferOffset : kSilence.data();
    }
    // An output channel takes one value from the stack, so there can be no more outputs than stack
    // places.
    const std::uint32_t outputs = std::min<std::uint32_t>(channelCount, QUILL_STACK_SIZE);
    std::array<float*, QUILL_STACK_SIZE> out{};
    for (std::uint32_t c = 0; c < outputs; ++c) {
        float* channel = outputChannel(c);
        out[c] = channel ? channel + bufferOffset : nullptr;
    }
    // Were QUILL_BLOCK 64, a call of 150 frames would run as 64, 64 and 22.
    for (std::uint32_t done = 0; done < frameCount;) {
        // A missing input reads silence, a block of it at a time.
        const std::uint32_t n = std::min<std::uint32_t>(frameCount - done, QUILL_BLOCK);
        for (std::size_t k = 0; k < kParameterCount; ++k) pd_.p[k] = parameters_[k].load(std::memory_order_relaxed);
        quillvm_compute_frames(&pd_, nullptr, 0, frames.data(), out.data(), outputs, n);
        // Stores what the program left in the registers, so a "pset" reaches both the next block
        // and parameters().
        for (std::size_t k = 0; k < kParameterCount; ++k) parameters_[k].store(pd_.p[k], std::memory_order_relaxed);
        done += n;
        // Real inputs move on with the block, while the silence pointer stays put because its
        // array holds just one block.
        for (std::uint32_t c = 0; c < inputs; ++c)
            if (frames[14 + c] != kSilence.data()) frames[14 + c] += n;
        for (std::uint32_t c = 0; c < outputs; ++c)
            if (out[c] != nullptr) out[c] += n;
    }
}
