/*
 * Renders one sp_oscmorph whose pitch, level and table position come from ramped parameters. init
 * binds the four wave tables and creates the bare module, and reset then initialises it over them,
 * so init has to come before reset. process gives renderGenerator a callback that copies the
 * current parameter values into the module and computes a block, or returns false while the ready
 * flag is down.
 */
#include "Tonewright/Native/Kernels/TWMorphingOscillatorDSP.hpp"

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/DSP/sp_osc.h"

namespace {

constexpr std::size_t morphingParameterCount = 5;
// The rows hold default, lowest and highest value and follow the order of the parameter enum,
// since feed looks values up by enum value. The ramp duration has no row.
constexpr std::array<TWParameterSpec, morphingParameterCount> morphingSpecs{{
    {440, 0, 22050},
    {0.5F, 0, 1},
    {0, 0, 1000},
    {0, -1000, 1000},
    {1, 0.9F, 1.11F},
}};

} // namespace

struct TWMorphingOscillatorDSP::Data {
    sp_oscmorph* morph = nullptr;
    /// The bound tables the module reads (the base owns them).
    sp_ftbl* tables[tableCount] = {};
    /// Set by reset when all four tables are bound, of one size, and the module took them.
    bool ready = false;
    TWRampedParameters<morphingParameterCount> parameters{morphingSpecs};

    void destroyModule() {
        if (morph != nullptr) sp_oscmorph_destroy(&morph);
        ready = false;
    }
    // Frequency 440 with multiplier 1.1 and offset 5 gives 440 × 1.1 + 5 = 489 Hz. The offset is
    // added after the multiplication, so the multiplier does not scale it.
    void feed() const {
        morph->freq = parameters.value(TWMorphingOscillatorParameterFrequency) *
                          parameters.value(TWMorphingOscillatorParameterDetuningMultiplier) +
                      parameters.value(TWMorphingOscillatorParameterDetuningOffset);
        morph->amp = parameters.value(TWMorphingOscillatorParameterAmplitude);
        morph->position = parameters.value(TWMorphingOscillatorParameterIndex);
    }
};

TWMorphingOscillatorDSP::TWMorphingOscillatorDSP() : data(std::make_unique<Data>()) {}

TWMorphingOscillatorDSP::~TWMorphingOscillatorDSP() { data->destroyModule(); }

void TWMorphingOscillatorDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWMorphingOscillatorDSP::getParameter(std::uint64_t address) {
    return data->parameters.get(address, sampleRate);
}

void TWMorphingOscillatorDSP::setupIndividualWaveform(std::uint32_t waveform, std::uint32_t size) {
    // The base takes the table number last, the reverse of the order here.
    if (waveform < tableCount) setupWaveTable(size, waveform);
}

void TWMorphingOscillatorDSP::setIndividualWaveformValue(std::uint32_t waveform, std::uint32_t index, float value) {
    if (waveform < tableCount) setWaveTableValue(index, value, waveform);
}

void TWMorphingOscillatorDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    started.store(false, std::memory_order_relaxed);
    // The old module goes before the tables are bound again, because it was initialised over the
    // previous ones. This also lowers ready, so the new module stays unused until reset.
    data->destroyModule();
    for (std::uint32_t w = 0; w < tableCount; ++w) data->tables[w] = bindWaveTable(w);
    sp_oscmorph_create(&data->morph);
}

void TWMorphingOscillatorDSP::reset() {
    Data& d = *data;
    if (d.morph == nullptr) return;
    d.ready = false;
    // A missing table or tables of different sizes leave the module without tables: silence.
    bool complete = true;
    // A null first table makes complete false in the first pass, and the short circuit then keeps
    // later passes from reading its size.
    for (const sp_ftbl* table : d.tables) complete = complete && table != nullptr && table->size == d.tables[0]->size;
    if (complete) d.ready = sp_oscmorph_init(sp, d.morph, d.tables, static_cast<int>(tableCount), 0) == 1;
    d.morph->freq = 440;
    d.morph->amp = 0.5F;
    d.morph->position = 0;
}

void TWMorphingOscillatorDSP::deinit() {
    // The module was given these tables, so it is destroyed before they are unbound.
    data->destroyModule();
    for (std::uint32_t w = 0; w < tableCount; ++w) {
        unbindWaveTable(w);
        data->tables[w] = nullptr;
    }
}

void TWMorphingOscillatorDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.morph == nullptr || !d.ready) return false;
        // The values are set once per callback and hold for its n frames.
        d.feed();
        sp_oscmorph_compute_block(sp, d.morph, nullptr, out, static_cast<int>(n));
        return true;
    });
}

TWDSPBase* createMorphingOscillatorDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWMorphingOscillatorDSP>(channelCount, sampleRate);
}
