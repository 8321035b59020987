/*
 * Convolver sets are built on the control side and reach the render call through an atomic slot. A
 * set goes from buildEngine to publish, which leaves it in pending_, and process takes it from
 * there into current_. The set it displaces is pushed onto the retired_ list, which later control
 * calls empty and delete, so process itself frees nothing. init and dropEngines touch current_
 * directly and therefore need rendering to be idle.
 */
#include "Tonewright/Native/Kernels/TWConvolutionDSP.hpp"

#include <array>
#include <cstdlib>

#include "Tonewright/Native/DSP/sp_conv.h"
#include "Tonewright/Native/Kernels/TWChannelModules.hpp"

namespace tw_convolution_dsp {

constexpr float kOutputScale = 0.05F;

/// sp_conv per channel, initialised over the impulse response and the partition length.
struct ConvolverPolicy {
    using Module = sp_conv;
    static constexpr std::array<TWParameterSpec, 0> specs{};
    static int create(Module** m) { return sp_conv_create(m); }
    static int destroy(Module** m) { return sp_conv_destroy(m); }
    static int init(sp_data* sp, Module* m, sp_ftbl* table, float partitionLength) {
        return sp_conv_init(sp, m, table, partitionLength);
    }
    static void feed(Module* /*m*/, const std::array<float, 0>& /*values*/, bool /*ramped*/) {}
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        for (std::uint32_t k = 0; k < n; ++k) {
            float x = in[k];
            float y = 0;
            sp_conv_compute(sp, m, &x, &y);
            out[k] = y * kOutputScale;
        }
    }
};

} // namespace tw_convolution_dsp

struct TWConvolutionDSP::Table {
    sp_ftbl ftbl{};
    float* samples = nullptr;

    Table(float* data, std::uint32_t size) : samples(data) {
        ftbl.size = size;
        ftbl.table = data;
        ftbl.ownsTable = 0;
    }
    ~Table() { std::free(samples); }
    // A copy would make two destructors free the same samples.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

struct TWConvolutionDSP::Engine {
    tw::ChannelModules<tw_convolution_dsp::ConvolverPolicy> convolvers;
    Engine* nextRetired = nullptr;
};

TWConvolutionDSP::TWConvolutionDSP() = default;

TWConvolutionDSP::~TWConvolutionDSP() { dropEngines(); }

bool TWConvolutionDSP::isValidPartitionLength(std::int64_t length) {
    // A power of two shares no bit with its predecessor: 2048 & 2047 is 0, while 3000 & 2999 is
    // 2992. The lower bound comes first because 0 would pass the bit test too.
    return length >= 4 && length <= SP_CONV_MAX_PARTITION && (length & (length - 1)) == 0;
}

const float* TWConvolutionDSP::table() const { return table_ ? table_->samples : nullptr; }
std::uint32_t TWConvolutionDSP::tableSize() const {
    return table_ ? static_cast<std::uint32_t>(table_->ftbl.size) : 0;
}

TWConvolutionDSP::Engine* TWConvolutionDSP::buildEngine(Table* table, std::int32_t length) const {
    if (sp == nullptr || table == nullptr || !isValidPartitionLength(length)) return nullptr;
    auto engine = std::make_unique<Engine>();
    engine->convolvers.make(sp, channelCount, &table->ftbl, static_cast<float>(length));
    // make leaves no instances when a module was refused; the empty set is then freed here and the
    // caller gets null.
    if (engine->convolvers.instances == 0) return nullptr;
    return engine.release();
}

void TWConvolutionDSP::collectRetired() {
    // Takes the whole list in one step; acquire pairs with the release in adoptPending, so the
    // nextRetired links are visible here.
    Engine* e = retired_.exchange(nullptr, std::memory_order_acquire);
    while (e != nullptr) {
        Engine* next = e->nextRetired;
        delete e;
        e = next;
    }
}

void TWConvolutionDSP::publish(Engine* engine) {
    collectRetired();
    // A set published before and not yet taken up was never rendered with.
    delete pending_.exchange(engine, std::memory_order_acq_rel);
}

void TWConvolutionDSP::dropEngines() {
    delete pending_.exchange(nullptr, std::memory_order_acq_rel);
    collectRetired();
    delete current_;
    current_ = nullptr;
}

void TWConvolutionDSP::adoptPending() noexcept {
    // This exchange and the one in publish compete for the same pointer, so a set is either
    // adopted here or deleted there, never both.
    Engine* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return;
    Engine* old = current_;
    current_ = next;
    if (old == nullptr) return;
    old->nextRetired = retired_.load(std::memory_order_relaxed);
    // A failed exchange reloads the current head into old->nextRetired, so the empty body retries
    // with the right link.
    while (!retired_.compare_exchange_weak(old->nextRetired, old, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
}

void TWConvolutionDSP::init(int channels, double rate) {
    // The old sets were made with the context that the base init replaces, so they go first.
    dropEngines();
    TWModuleDSPBase::init(channels, rate);
    // If the build fails, current_ stays null and the input passes through; engineWanted_ stays
    // set, so the next init tries again.
    if (engineWanted_) current_ = buildEngine(engineTable_.get(), enginePartitionLength_);
}

void TWConvolutionDSP::deinit() { dropEngines(); }

void TWConvolutionDSP::start() {
    if (engineWanted_) TWDSPBase::start();
}

void TWConvolutionDSP::setPartitionLength(std::int32_t length) { partitionLength_ = length; }

void TWConvolutionDSP::setUpTable(float* samples, std::uint32_t size) {
    collectRetired();
    if (samples == nullptr || size == 0) {
        std::free(samples);
        return;
    }
    // engineTable_ may still share the previous table, which then outlives this assignment.
    table_ = std::make_shared<Table>(samples, size);
}

void TWConvolutionDSP::initConvolutionEngine() {
    Engine* engine = buildEngine(table_.get(), partitionLength_);
    if (engine == nullptr) {
        collectRetired();
        return;
    }
    // Recorded only after a successful build, so init can repeat it even if the table or partition
    // length has been changed since.
    engineWanted_ = true;
    engineTable_ = table_;
    enginePartitionLength_ = partitionLength_;
    publish(engine);
}

void TWConvolutionDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    // Adopted before rendering, so one set serves the whole call.
    adoptPending();
    if (current_ == nullptr) {
        tw::passThrough(*this, bufferOffset, frameCount);
        return;
    }
    current_->convolvers.process(*this, sp, frameCount, bufferOffset);
}

TWDSPBase* createConvolutionDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWConvolutionDSP>(channelCount, sampleRate);
}
