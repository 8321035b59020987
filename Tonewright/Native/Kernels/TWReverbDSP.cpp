/*
 * Runs the reverb modules behind four kernels. Chowning and Loop are policies, sets of static
 * functions through which the channel-module templates create, initialise, feed and render a
 * module for each channel. The Zita kernel instead owns a single stereo module and copies its
 * parameter values into that module's cells before computing a block. The loop and Zita kernels
 * call the base class's init before they build modules, so a new rate is in place first.
 */
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"

#include <array>
#include <cmath>

#include "Tonewright/Native/DSP/sp_allpass.h"
#include "Tonewright/Native/DSP/sp_jcrev.h"
#include "Tonewright/Native/DSP/sp_zitarev.h"
#include "Tonewright/Native/Kernels/TWChannelModules.hpp"

namespace tw_reverb_dsp {

// With no specs the value array is empty, so feed has nothing to pass on. The module computes one
// sample per call, hence the loop in render.
struct Chowning {
    using Module = sp_jcrev;
    static constexpr std::array<TWParameterSpec, 0> specs{};
    static int create(Module** m) { return sp_jcrev_create(m); }
    static int destroy(Module** m) { return sp_jcrev_destroy(m); }
    static int init(sp_data* sp, Module* m) { return sp_jcrev_init(sp, m); }
    static void feed(Module* /*m*/, const std::array<float, 0>& /*v*/, bool /*ramped*/) {}
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        for (std::uint32_t k = 0; k < n; ++k) {
            // The copy gives the module a pointer that is not into the const input, and reads the
            // frame before out is written, which matters if both are the same buffer.
            float x = in[k];
            sp_jcrev_compute(sp, m, &x, out + k);
        }
    }
};

/// An all-pass or comb loop made with the kernel's loop duration; the reverb duration reaches
/// `reverb_time`, one of 0 or less as 0 (no feedback: a negative one would make the loop grow).
template <int (*Create)(sp_allpass**), int (*Destroy)(sp_allpass**), int (*InitLoop)(sp_data*, sp_allpass*, float),
          int (*Block)(sp_data*, sp_allpass*, const float*, float*, int), int Default, bool Limited>
struct Loop {
    using Module = sp_allpass;
    // Default counts tenths of a second, so the flat loop's 5 becomes 0.5 and the comb's 10
    // becomes 1. The comb passes false for Limited, so its reverb duration may go beyond the 0 to
    // 10 range.
    static constexpr std::array<TWParameterSpec, 1> specs{{{static_cast<float>(Default) / 10, 0, 10, Limited}}};
    static int create(Module** m) { return Create(m); }
    static int destroy(Module** m) { return Destroy(m); }
    // The loop duration comes from the kernel's Data through make(). Since feed changes only
    // reverb_time, another loop duration takes effect only when init builds new modules.
    static int init(sp_data* sp, Module* m, float loopDuration) { return InitLoop(sp, m, loopDuration); }
    static void feed(Module* m, const std::array<float, 1>& v, bool /*ramped*/) {
        // NaN keeps the last reverb_time. Without this check the comparison below would be false
        // for NaN and set 0, cutting the feedback off.
        if (std::isnan(v[0])) return;
        m->reverb_time = v[0] > 0 ? v[0] : 0.0F;
    }
    static void render(sp_data* sp, Module* m, const float* in, float* out, std::uint32_t n) {
        Block(sp, m, in, out, static_cast<int>(n));
    }
};

using FlatLoop = Loop<sp_allpass_create, sp_allpass_destroy, sp_allpass_init, sp_allpass_compute_block, 5, true>;
using CombLoop = Loop<sp_comb_create, sp_comb_destroy, sp_comb_init, sp_comb_compute_block, 10, false>;

/// Channel modules whose instances are made over a loop of `loopDuration` seconds.
template <typename Policy>
struct LoopModules : tw::ChannelModules<Policy> {
    // Belongs to the kernel's Data rather than to a module, so it outlasts the modules and is read
    // again at each init.
    float loopDuration = 0.1F;
};

inline bool usableLoopDuration(float value) { return std::isfinite(value) && value > 0; }

// Counts the module's parameters only. The ramp duration's address, 10, lies just past them and
// has no row in zitaSpecs and no cell.
constexpr std::size_t zitaCount = 10;

// Each row holds default, lowest and highest value, in the order of TWZitaReverbParameter: the
// first is the predelay, 60 ms within 0 to 200. Rows and the cells in zitaCell are paired by
// index, so a change of order must be made in both and in the enum.
constexpr std::array<TWParameterSpec, zitaCount> zitaSpecs{{
    {60, 0, 200},
    {200, 10, 1000},
    {3, 0, 10},
    {2, 0, 10},
    {6000, 10, 22050},
    {315, 10, 1000},
    {0, -100, 10},
    {1500, 10, 22050},
    {0, -100, 10},
    {1, 0, 1},
}};

/// The module's cells in kernel address order (the output level keeps its init value).
inline float* zitaCell(sp_zitarev* z, std::size_t address) {
    // The fields are themselves pointers, so a write through the result lands in the module;
    // address 4, for example, reaches damping_freq. The address is not checked and must be below
    // zitaCount, which the loops in init and process ensure.
    float* const cells[zitaCount] = {z->predelay,     z->crossover_freq, z->low_release_time, z->mid_release_time,
                                     z->damping_freq, z->eq_freq_1,      z->eq_level_1,       z->eq_freq_2,
                                     z->eq_level_2,   z->dry_wet_mix};
    return cells[address];
}

} // namespace tw_reverb_dsp

// MARK: Chowning

TW_CHANNEL_MODULES_KERNEL(TWChowningReverbDSP, tw_reverb_dsp::Chowning, createChowningReverbDSP)

// MARK: Flat frequency response and comb filter

#define TW_REVERB_LOOP_KERNEL(Kernel, Policy, factory)                                                       \
    struct Kernel::Data : tw_reverb_dsp::LoopModules<Policy> {};                                             \
    Kernel::Kernel() : data(std::make_unique<Data>()) {}                                                     \
    Kernel::~Kernel() = default;                                                                             \
    void Kernel::setParameter(std::uint64_t address, float value, bool immediate) {                          \
        tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);                  \
    }                                                                                                        \
    float Kernel::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); } \
    void Kernel::init(int channels, double rate) {                                                           \
        TWModuleDSPBase::init(channels, rate);                                                               \
        data->make(sp, channels, data->loopDuration);                                                        \
    }                                                                                                        \
    void Kernel::deinit() { data->destroyModule(); }                                                         \
    void Kernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {                             \
        data->process(*this, sp, frameCount, bufferOffset);                                                  \
    }                                                                                                        \
    void Kernel::initializeConstant(float value) {                                                           \
        if (tw_reverb_dsp::usableLoopDuration(value)) data->loopDuration = value;                            \
    }                                                                                                        \
    TWDSPBase* factory(int channelCount, double sampleRate) { return tw::createDSP<Kernel>(channelCount, sampleRate); }

TW_REVERB_LOOP_KERNEL(TWFlatFrequencyResponseReverbDSP, tw_reverb_dsp::FlatLoop, createFlatFrequencyResponseReverbDSP)
TW_REVERB_LOOP_KERNEL(TWCombFilterReverbDSP, tw_reverb_dsp::CombLoop, createCombFilterReverbDSP)

// MARK: Zita

struct TWZitaReverbDSP::Data {
    // Null means there is no module; process tests for it before touching any cell.
    sp_zitarev* reverb = nullptr;
    TWRampedParameters<tw_reverb_dsp::zitaCount> parameters{tw_reverb_dsp::zitaSpecs};

    void destroyModule() {
        if (reverb != nullptr) sp_zitarev_destroy(&reverb);
    }
};

TWZitaReverbDSP::TWZitaReverbDSP() : data(std::make_unique<Data>()) {}

// The reverb is a raw pointer that Data does not release by itself, so the module has to be
// destroyed here before data goes.
TWZitaReverbDSP::~TWZitaReverbDSP() { data->destroyModule(); }

void TWZitaReverbDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWZitaReverbDSP::getParameter(std::uint64_t address) { return data->parameters.get(address, sampleRate); }

void TWZitaReverbDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    // A repeated init starts over with a new module, so the old reverb tail is lost while the
    // parameters in Data stay.
    data->destroyModule();
    sp_zitarev_create(&data->reverb);
    // A module the context refuses leaves none: the kernel then copies its input.
    if (data->reverb == nullptr || sp_zitarev_init(sp, data->reverb) == 0) {
        data->destroyModule();
        return;
    }
    // Runs only once the module has been initialised. The cells start from the spec defaults, such
    // as 6000 for the damping frequency, and process then feeds them the current parameter values.
    for (std::size_t a = 0; a < tw_reverb_dsp::zitaCount; ++a)
        *tw_reverb_dsp::zitaCell(data->reverb, a) = data->parameters.defaultValue(a);
}

// Only the module goes. The parameters keep their values for the next init.
void TWZitaReverbDSP::deinit() { data->destroyModule(); }

void TWZitaReverbDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    tw::renderStereo(*this, d.parameters, frameCount, bufferOffset,
                     [&](const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::uint32_t n) {
                         // False reports that nothing was rendered, which is how a kernel without
                         // a module comes to copy its input.
                         if (d.reverb == nullptr) return false;
                         // The cells are fed once per call, so all n frames of the block are
                         // computed with the same ten values. A ramp therefore reaches the sound
                         // in steps of n frames.
                         for (std::size_t a = 0; a < tw_reverb_dsp::zitaCount; ++a)
                             tw::feedFinite(*tw_reverb_dsp::zitaCell(d.reverb, a), d.parameters.value(a));
                         sp_zitarev_compute_block(sp, d.reverb, inLeft, inRight, outLeft, outRight,
                                                  static_cast<int>(n));
                         return true;
                     });
}

TWDSPBase* createZitaReverbDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWZitaReverbDSP>(channelCount, sampleRate);
}
