/*
 * Runs a stereo phaser whose nine settings are all ramped. The module exposes each setting as a
 * pointer to a float, and cell maps a parameter address to that pointer, so init and process can
 * fill the module with one loop instead of nine assignments. init creates the module and writes
 * the defaults; from then on each rendered run first copies the current ramp values in.
 */
#include "Tonewright/Native/Kernels/TWPhaserDSP.hpp"

#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_phaser.h"
#include "Tonewright/Native/Kernels/TWStereoLoop.hpp"

namespace {

constexpr std::size_t parameterCount = 9;

// Start value, lowest, highest. The row number is the parameter address, so the order must agree
// with cell: a swapped row would send its default and limits to another setting.
constexpr std::array<TWParameterSpec, parameterCount> phaserSpecs{{
    {100, 20, 5000},
    {800, 20, 10000},
    {1000, 10, 5000},
    {1.5F, 1.1F, 4},
    {1, 0, 1},
    {1, 0, 1},
    {0, 0, 1},
    {0, 0, 1},
    {30, 24, 360},
}};

} // namespace

struct TWPhaserDSP::Data {
    sp_phaser* phaser = nullptr;
    TWRampedParameters<parameterCount> parameters{phaserSpecs};

    void destroyModule() {
        if (phaser != nullptr) sp_phaser_destroy(&phaser);
    }

    /// The module cells in kernel address order.
    float* cell(std::size_t address) const {
        // The phaser must exist. Callers pass only addresses below parameterCount, so default
        // stands for the one setting not named, lfobpm, and is no error case. A tenth parameter
        // would need its own case, or it would overwrite lfobpm.
        switch (address) {
        case TWPhaserParameterNotchMinimumFrequency: return phaser->MinNotch1Freq;
        case TWPhaserParameterNotchMaximumFrequency: return phaser->MaxNotch1Freq;
        case TWPhaserParameterNotchWidth: return phaser->Notch_width;
        case TWPhaserParameterNotchFrequency: return phaser->NotchFreq;
        case TWPhaserParameterVibratoMode: return phaser->VibratoMode;
        case TWPhaserParameterDepth: return phaser->depth;
        case TWPhaserParameterFeedback: return phaser->feedback_gain;
        case TWPhaserParameterInverted: return phaser->invert;
        default: return phaser->lfobpm;
        }
    }
};

TWPhaserDSP::TWPhaserDSP() : data(std::make_unique<Data>()) {}

// Only the module needs explicit release; the unique_ptr frees Data with its ramps afterwards.
TWPhaserDSP::~TWPhaserDSP() { data->destroyModule(); }

void TWPhaserDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    data->parameters.set(address, value, immediate, sampleRate);
}

float TWPhaserDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWPhaserDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyModule();
    sp_phaser_create(&data->phaser);
    sp_phaser_init(sp, data->phaser);
    // These are the defaults, not the values in force. A parameter whose ramp stands elsewhere
    // reaches the module with the first rendered run.
    for (std::size_t address = 0; address < parameterCount; ++address)
        *data->cell(address) = data->parameters.defaultValue(address);
}

void TWPhaserDSP::deinit() { data->destroyModule(); }

void TWPhaserDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    // The ramps step only at sample times that are multiples of 8, so the module renders the
    // runs between those times as blocks with the values of the run's first frame.
    tw::renderStereo(*this, d.parameters, frameCount, bufferOffset,
                     [&](const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::uint32_t n) {
                         // Has to precede the loop, since cell dereferences the module.
                         if (d.phaser == nullptr) return false;
                         // All nine cells are rewritten for each run, changed or not, so no record
                         // of changes is needed. A run starting at sample time 5 ends before 8,
                         // and its three frames share the values of frame 5.
                         for (std::size_t address = 0; address < parameterCount; ++address)
                             *d.cell(address) = d.parameters.value(address);
                         sp_phaser_compute_block(sp, d.phaser, inLeft, inRight, outLeft, outRight, static_cast<int>(n));
                         return true;
                     });
}

TWDSPBase* createPhaserDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPhaserDSP>(channelCount, sampleRate);
}
