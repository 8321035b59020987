/*
 * Runs a Quill program as a sound source and lets the control thread replace it while the render
 * thread plays. compile and initialise prepare a separate Program, and install publishes it
 * through the atomic program_, waits for a render call that may hold the old one, then destroys
 * that. process marks its start and end in renderPhase_, loads the program once, and exchanges
 * triggers and parameters with its registers. The order of the program_ and renderPhase_
 * operations is what keeps a program alive while it is in use.
 */
#include "Tonewright/Native/Kernels/TWOperationGeneratorDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/DSP/sp_base.h"

// Owns what one compiled text needs, so that a new program can be built while the old one still
// renders.
struct TWOperationGeneratorDSPKernel::Program {
    quillvm_data vm{};
    sp_data* sp = nullptr;
    bool vmReady = false;
    /// The text did not compile: the program is never initialised nor run, the output is silent.
    bool silent = false;
    /// What the program's registrations point at, kept while it lives.
    std::vector<TWCustomUgenInfo> customUgens;
};

void TWOperationGeneratorDSPKernel::ProgramDeleter::operator()(Program* program) const noexcept {
    // The runtime is cleaned first because its sp points at the context destroyed next. The custom
    // generators go last, with the delete, since the runtime holds raw pointers to them.
    if (program->vmReady) quillvm_clean(&program->vm);
    if (program->sp) sp_destroy(&program->sp);
    delete program;
}

TWOperationGeneratorDSPKernel::~TWOperationGeneratorDSPKernel() {
    // The exchange leaves program_ null. There is no wait for rendering here, so process must have
    // ended before the kernel is destroyed.
    if (Program* program = program_.exchange(nullptr)) {
        // The consumer may be gone by now: the destroy pass writes to standard error.
        quillvm_set_log(&program->vm, nullptr, nullptr);
        ProgramDeleter()(program);
    }
}

quillvm_data* TWOperationGeneratorDSPKernel::runtime() {
    Program* program = program_.load();
    return program ? &program->vm : nullptr;
}

void TWOperationGeneratorDSPKernel::writeDirect(void* ud, int /*stream*/, const char* text) {
    auto* self = static_cast<TWOperationGeneratorDSPKernel*>(ud);
    // Draining the ring first keeps the order: messages written earlier while rendering come out
    // before this one.
    self->messages_.drain(self->consumer_);
    if (self->consumer_) self->consumer_(text);
    else TWLog(std::string(text));
}

TWOperationGeneratorDSPKernel::ProgramPtr TWOperationGeneratorDSPKernel::compile(const char* text, bool& compiled) {
    ProgramPtr program(new Program());
    sp_create(&program->sp);
    program->sp->sampleRate = static_cast<std::int32_t>(sampleRate);
    program->sp->channelCount = channels;
    quillvm_data* vm = &program->vm;
    quillvm_init(vm);
    quillvm_register(vm);
    program->vmReady = true;
    // Parse and init run on the control thread, so their messages go straight to the consumer.
    // install switches the program to the ring before the render thread gets it.
    quillvm_set_log(vm, &writeDirect, this);
    // The copy shares ownership of the generators, so removeAllCustomUgens cannot free one that a
    // running program still points at.
    program->customUgens = customUgens_;
    for (const TWCustomUgenInfo& info : program->customUgens) {
        quillvm_ftmap_add_function(vm, kCustomUgenName, info.computeFunction, info.userData.get());
    }
    vm->sp = program->sp;
    // No text counts as compiled and gives an empty program.
    compiled = text == nullptr || quillvm_parse_string(vm, text) == QUILL_OK;
    return program;
}

bool TWOperationGeneratorDSPKernel::initialise(quillvm_data* vm) const {
    quillvm_compute(vm, QUILL_INIT);
    if (vm->quill.stack.error != 0) return false;
    // Programs whose words allow it run over blocks; the others keep per-sample passes.
    quillvm_plan_blocks(vm, static_cast<std::uint32_t>(std::max(channels, 0)));
    return true;
}

void TWOperationGeneratorDSPKernel::waitForRender() const {
    // An even phase means no call is running, and a call that starts later loads the program
    // already published. If the phase is 7, the wait ends at 8, or at 9 if the next call has
    // begun, since that call cannot hold the old program.
    const std::uint64_t phase = renderPhase_.load();
    if ((phase & 1U) == 0) return;
    while (renderPhase_.load(std::memory_order_acquire) == phase) std::this_thread::yield();
}

void TWOperationGeneratorDSPKernel::install(ProgramPtr program) {
    // Attached before publishing, because the render thread may run the program as soon as the
    // exchange is done.
    messages_.attach(&program->vm);
    Program* old = program_.exchange(program.release());
    if (old == nullptr) return;
    waitForRender();
    // The old program's log is changed after the wait, when the render thread can no longer write
    // through it. Its ring messages are then drained ahead of those from its destroy pass.
    quillvm_set_log(&old->vm, &writeDirect, this);
    messages_.drain(consumer_);
    ProgramDeleter()(old);
}

void TWOperationGeneratorDSPKernel::init(int channelCount, double rate) {
    TWDSPKernel::init(channelCount, rate);
    messages_.drain(consumer_);
    bool compiled = false;
    ProgramPtr program = compile(quillCode_ ? quillCode_->c_str() : nullptr, compiled);
    // A text that failed to parse skips initialise through the short circuit. Unlike setQuill,
    // init installs a failed program too, marked silent, so the previous one does not play on in
    // the new format.
    program->silent = !compiled || !initialise(&program->vm);
    install(std::move(program));
}

void TWOperationGeneratorDSPKernel::setQuill(std::string_view text) {
    quillCode_ = std::string(text);
    if (program_.load() == nullptr) return;
    messages_.drain(consumer_);
    bool compiled = false;
    ProgramPtr program = compile(quillCode_->c_str(), compiled);
    if (!compiled || !initialise(&program->vm)) {
        // Goes through writeDirect, which compile set as the log. On return the unpublished
        // program is destroyed by its ProgramPtr, with no wait because the render thread never saw
        // it.
        quillvm_print(&program->vm, "Did not recompile...\n");
        return;
    }
    install(std::move(program));
}

void TWOperationGeneratorDSPKernel::trigger(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(kParameterCount)) return;
    // The trigger is a flag and not a count: two requests before the next process call give one
    // pulse.
    internalTriggers_[static_cast<std::size_t>(index)].store(1, std::memory_order_relaxed);
}

void TWOperationGeneratorDSPKernel::addCustomUgen(const std::shared_ptr<TWCustomUgen>& ugen) {
    if (ugen) customUgens_.push_back(TWCustomUgenInfo{ugen->name(), &TWCustomUgen::bridge, ugen});
}

std::array<float, TWOperationGeneratorDSPKernel::kParameterCount> TWOperationGeneratorDSPKernel::parameters() const {
    std::array<float, kParameterCount> values{};
    for (std::size_t i = 0; i < kParameterCount; ++i) values[i] = parameters_[i].load(std::memory_order_relaxed);
    return values;
}

void TWOperationGeneratorDSPKernel::setParameters(std::span<const double> values) {
    for (std::size_t i = 0; i < kParameterCount; ++i) {
        if (i >= values.size()) {
            parameters_[i].store(0.0F, std::memory_order_relaxed);
        } else if (const auto value = static_cast<float>(values[i]); std::isfinite(value)) {
            parameters_[i].store(value, std::memory_order_relaxed);
        }
    }
}

float* TWOperationGeneratorDSPKernel::outputChannel(std::uint32_t c) const noexcept {
    // A null result tells callers to skip the channel, as the kernel can have more channels than
    // the output list has buffers.
    if (!outBufferList || c >= outBufferList->numberBuffers || c >= platform::AudioBufferList::kMaxBuffers) {
        return nullptr;
    }
    return outBufferList->channel(c);
}

void TWOperationGeneratorDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    // Makes the phase odd, and must come before the program is loaded: otherwise waitForRender
    // could see an even phase while this call already held the old program. Both sides use
    // sequentially consistent operations here, which this reasoning depends on.
    renderPhase_.fetch_add(1);
    Program* const program = program_.load();
    std::array<bool, kParameterCount> triggered{};
    std::array<float, kParameterCount> base{};
    bool pulse = false;
    static_assert(kParameterCount <= QUILL_NREGISTERS);
    for (std::size_t j = 0; j < kParameterCount; ++j) {
        // A call without frames leaves the triggers for the next one.
        triggered[j] = frameCount > 0 && internalTriggers_[j].exchange(0, std::memory_order_relaxed) == 1;
        pulse = pulse || triggered[j];
        base[j] = triggered[j] ? 1.0F : parameters_[j].load(std::memory_order_relaxed);
    }
    const auto channelCount = static_cast<std::uint32_t>(std::max(channels, 0));
    if (program != nullptr && !program->silent && started_.load(std::memory_order_relaxed)) {
        quillvm_data& vm = program->vm;
        // A trigger is a pulse on the call's first frame, whatever the call's length: what it
        // starts starts there, the same at every cycle size.
        static constexpr std::array<float, QUILL_BLOCK> kPulse = [] {
            std::array<float, QUILL_BLOCK> first{};
            first[0] = 1.0F;
            return first;
        }();
        std::array<const float*, QUILL_NREGISTERS> frames{};
        for (std::size_t j = 0; j < kParameterCount; ++j) {
            if (triggered[j]) {
                frames[j] = kPulse.data();
                // The pulse array supplies the 1 on the first frame, and this base value keeps the
                // register at 0 in the second run below.
                base[j] = 0.0F;
            }
        }
        const std::uint32_t outputs = std::min<std::uint32_t>(channelCount, QUILL_STACK_SIZE);
        std::array<float*, QUILL_STACK_SIZE> out{};
        for (std::uint32_t c = 0; c < outputs; ++c) {
            float* channel = outputChannel(c);
            out[c] = channel ? channel + bufferOffset : nullptr;
        }
        // The pulse array is one block long, so the run that reads it must not be longer. With a
        // block of 64 and 512 frames, a trigger splits the call into 64 and 448; without one,
        // first is 0 and the second run takes all 512.
        const std::uint32_t first = pulse ? std::min<std::uint32_t>(frameCount, QUILL_BLOCK) : 0;
        quillvm_compute_frames(&vm, base.data(), kParameterCount, frames.data(), out.data(), outputs, first);
        for (std::uint32_t c = 0; c < outputs; ++c)
            if (out[c] != nullptr) out[c] += first;
        quillvm_compute_frames(&vm, base.data(), kParameterCount, nullptr, out.data(), outputs, frameCount - first);
        for (std::size_t j = 0; j < kParameterCount; ++j) {
            if (triggered[j]) {
                vm.p[j] = 0.0F;
            } else if (vm.p[j] != base[j]) {
                // A value set from outside during this call wins over the program's.
                float expected = base[j];
                // Say a parameter was 0.5 and the program set 0.8. If it is still 0.5, it becomes
                // 0.8; if setParameters stored 0.3 meanwhile, the exchange fails and 0.3 stays.
                parameters_[j].compare_exchange_strong(expected, vm.p[j], std::memory_order_relaxed);
            }
        }
    } else {
        for (std::uint32_t c = 0; c < channelCount; ++c) {
            if (float* out = outputChannel(c)) std::fill_n(out + bufferOffset, frameCount, 0.0F);
        }
    }
    // Runs for silent and stopped calls too: a trigger taken then is used up and does not sound
    // after a later start.
    for (std::size_t j = 0; j < kParameterCount; ++j) {
        if (triggered[j]) parameters_[j].store(0.0F, std::memory_order_relaxed);
    }
    // Makes the phase even again after the last use of the program, which lets a waiting install
    // destroy it.
    renderPhase_.fetch_add(1);
}
