/*
 * Renders three generator kernels that share one pattern. Each kernel keeps its sound module and
 * its ramped parameters in a Data struct; init builds the module after the base class is set up,
 * and process hands tw::renderGenerator a lambda that feeds the current parameter values to the
 * module and then fills a run of n output samples. The bar and the string also hold a
 * GeneratorTrigger, which the control side raises and process lowers once the render loop is done.
 * A lambda returns false when there is no module to run.
 */
#include "Tonewright/Native/Kernels/TWPhysicalModelDSP.hpp"

#include <atomic>

#include "Tonewright/Native/Base/TWGeneratorKernel.hpp"
#include "Tonewright/Native/DSP/sp_bar.h"
#include "Tonewright/Native/DSP/sp_pluck.h"
#include "Tonewright/Native/DSP/sp_voc.h"

namespace {

// Counts only the rows below; the ramp duration is the enumerator after the last row and has no
// spec of its own.
constexpr std::size_t metalBarParameterCount = 7;
// Each row is default, minimum, maximum, in the order of the enum, because feed looks values up by
// enumerator. The row {3, 0, 10} is the decay: 3 s by default, held within 0 to 10 s. Moving a row
// without its enumerator would swap two parameters.
constexpr std::array<TWParameterSpec, metalBarParameterCount> metalBarSpecs{{
    {1, 1, 3},
    {1, 1, 3},
    {3, 0, 10},
    {0.25F, 0, 100},
    {0.2F, 0, 1},
    {500, 0, 1000},
    {0.05F, 0, 1},
}};

constexpr std::size_t pluckedStringParameterCount = 2;
// The trailing false marks a parameter as not limited, so the two zeros before it are not a range.
constexpr std::array<TWParameterSpec, pluckedStringParameterCount> pluckedStringSpecs{{
    {110, 0, 0, false},
    {0.5F, 0, 0, false},
}};

constexpr std::size_t vocalTractParameterCount = 5;
constexpr std::array<TWParameterSpec, vocalTractParameterCount> vocalTractSpecs{{
    {160, 0, 0, false},
    {0.5F, 0, 0, false},
    {1, 0, 0, false},
    {0.6F, 0, 0, false},
    {0, 0, 0, false},
}};

/// The trigger flag of the struck and plucked kernels: raised by trigger on the control side,
/// read by every run of the render loop, and lowered after the block in which a run saw it (or
/// which the stopped kernel skipped), so a trigger that comes after a block's last read waits
/// for the next block instead of being lost.
struct GeneratorTrigger {
    // Atomic because trigger and the render loop may run on different threads; a float because the
    // modules take their trigger as a float input.
    std::atomic<float> flag{0};
    // Touched only by read and endBlock, both called from process, so it needs no atomic.
    bool seen = false;

    float read() {
        const float value = flag.load(std::memory_order_relaxed);
        seen = seen || value != 0;
        return value;
    }
    void endBlock(bool playing) {
        if (seen || !playing) {
            float raised = 1;
            // Goes from 1 to 0 only when the flag is raised. As the flag holds just 0 or 1, a
            // second trigger that arrives before this point merges with the first into a single
            // strike.
            flag.compare_exchange_strong(raised, 0, std::memory_order_relaxed);
        }
        seen = false;
    }
};

} // namespace

// ---- TWMetalBarDSP ----

struct TWMetalBarDSP::Data {
    sp_bar* bar = nullptr;
    TWRampedParameters<metalBarParameterCount> parameters{metalBarSpecs};
    GeneratorTrigger strike;

    // Runs ahead of every create, so a repeated init does not leak the earlier module, and again
    // when the module's own init fails.
    void destroyModule() {
        if (bar != nullptr) sp_bar_destroy(&bar);
    }
    // Needs a module. The lambda in process calls it once per run, so a ramp reaches the bar in
    // steps of one run, not sample by sample.
    void feed() const {
        bar->left_end = parameters.value(TWMetalBarParameterLeftBoundaryCondition);
        bar->right_end = parameters.value(TWMetalBarParameterRightBoundaryCondition);
        bar->decay_time = parameters.value(TWMetalBarParameterDecayDuration);
        bar->scan_freq = parameters.value(TWMetalBarParameterScanSpeed);
        bar->strike_pos = parameters.value(TWMetalBarParameterPosition);
        bar->strike_vel = parameters.value(TWMetalBarParameterStrikeVelocity);
        bar->strike_width = parameters.value(TWMetalBarParameterStrikeWidth);
    }
};

// Placed after Data because the destructor of a unique_ptr member needs the complete type.
// Declared members that are not written out here, such as the constructor and setParameter, come
// from this macro.
TW_GENERATOR_KERNEL_MEMBERS(TWMetalBarDSP)

void TWMetalBarDSP::trigger() { data->strike.flag.store(1, std::memory_order_relaxed); }

float TWMetalBarDSP::triggerFlag() const { return data->strike.flag.load(std::memory_order_relaxed); }

void TWMetalBarDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_bar_create(&data->bar);
    // A result of 0 counts as failure; feed must then be skipped, since it writes through the
    // module pointer.
    if (sp_bar_init(sp, data->bar, 3, 0.0001F) == 0) {
        data->destroyModule();
        return;
    }
    // Replaces the values set by the module's own init with the kernel's parameters.
    data->feed();
}

void TWMetalBarDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.bar == nullptr) return false;
        d.feed();
        // Read once per run, so its n frames all get the same value even if trigger is called
        // meanwhile.
        float strike = d.strike.read();
        for (std::uint32_t i = 0; i < n; ++i) sp_bar_compute(sp, d.bar, &strike, out + i);
        return true;
    });
    // Has to follow the whole render loop: lowering the flag inside the lambda would hide the
    // strike from later runs of the same block.
    d.strike.endBlock(started.load(std::memory_order_relaxed));
}

TWDSPBase* createMetalBarDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWMetalBarDSP>(channelCount, sampleRate);
}

// ---- TWPluckedStringDSP ----

struct TWPluckedStringDSP::Data {
    sp_pluck* pluck = nullptr;
    TWRampedParameters<pluckedStringParameterCount> parameters{pluckedStringSpecs};
    GeneratorTrigger pluckTrigger;

    void destroyModule() {
        if (pluck != nullptr) sp_pluck_destroy(&pluck);
    }
    void feed() const {
        // Frequency and amplitude have no limits, so they go through feedFinite, while the bar's
        // limited values are assigned directly.
        tw::feedFinite(pluck->freq, parameters.value(TWPluckedStringParameterFrequency));
        tw::feedFinite(pluck->amp, parameters.value(TWPluckedStringParameterAmplitude));
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWPluckedStringDSP)

void TWPluckedStringDSP::trigger() { data->pluckTrigger.flag.store(1, std::memory_order_relaxed); }

void TWPluckedStringDSP::triggerFrequencyAmplitude(float frequency, float amplitude) {
    setParameter(TWPluckedStringParameterFrequency, frequency, true);
    setParameter(TWPluckedStringParameterAmplitude, amplitude, true);
    trigger();
}

float TWPluckedStringDSP::triggerFlag() const { return data->pluckTrigger.flag.load(std::memory_order_relaxed); }

void TWPluckedStringDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_pluck_create(&data->pluck);
    // The 110 is fixed here and does not follow the frequency parameter, which feed writes
    // afterwards.
    if (sp_pluck_init(sp, data->pluck, 110) == 0) {
        data->destroyModule();
        return;
    }
    data->feed();
}

void TWPluckedStringDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.pluck == nullptr) return false;
        d.feed();
        float pluck = d.pluckTrigger.read();
        // Without a pluck the run is computed in a single block call with no trigger input. With
        // one, the samples are computed singly, each receiving the raised flag.
        if (pluck == 0.0F) {
            sp_pluck_compute_block(sp, d.pluck, nullptr, out, static_cast<int>(n));
            return true;
        }
        for (std::uint32_t i = 0; i < n; ++i) sp_pluck_compute(sp, d.pluck, &pluck, out + i);
        return true;
    });
    d.pluckTrigger.endBlock(started.load(std::memory_order_relaxed));
}

TWDSPBase* createPluckedStringDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPluckedStringDSP>(channelCount, sampleRate);
}

// ---- TWVocalTractDSP ----

struct TWVocalTractDSP::Data {
    sp_vocwrapper* voice = nullptr;
    TWRampedParameters<vocalTractParameterCount> parameters{vocalTractSpecs};

    void destroyModule() {
        if (voice != nullptr) sp_vocwrapper_destroy(&voice);
    }
    void feed() const {
        tw::feedFinite(voice->freq, parameters.value(TWVocalTractParameterFrequency));
        tw::feedFinite(voice->tongue_position, parameters.value(TWVocalTractParameterTonguePosition));
        tw::feedFinite(voice->tongue_size, parameters.value(TWVocalTractParameterTongueDiameter));
        tw::feedFinite(voice->tenseness, parameters.value(TWVocalTractParameterTenseness));
        tw::feedFinite(voice->nasality, parameters.value(TWVocalTractParameterNasality));
    }
};

TW_GENERATOR_KERNEL_MEMBERS(TWVocalTractDSP)

void TWVocalTractDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_vocwrapper_create(&data->voice);
    // No early return on failure, unlike the other two kernels, because started has to be cleared
    // in both cases.
    if (sp_vocwrapper_init(sp, data->voice) == 0) data->destroyModule();
    else data->feed();
    started.store(false, std::memory_order_relaxed);
}

void TWVocalTractDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        if (d.voice == nullptr) return false;
        d.feed();
        // The tract takes no trigger, so the input is null and process has no flag to lower
        // afterwards.
        for (std::uint32_t i = 0; i < n; ++i) sp_vocwrapper_compute(sp, d.voice, nullptr, out + i);
        return true;
    });
}

TWDSPBase* createVocalTractDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWVocalTractDSP>(channelCount, sampleRate);
}
