#include "Tonewright/Native/Kernels/TWPhaseLockedVocoderDSP.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "Tonewright/Native/Base/TWGeneratorLoop.hpp"
#include "Tonewright/Native/Base/TWRampedParameters.hpp"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_mincer.h"

namespace tw_phase_locked_vocoder_dsp {

constexpr std::size_t parameterCount = 3;

constexpr std::array<TWParameterSpec, parameterCount> specs{{{0, 0, 1000}, {0, 0, 1}, {0, 0, 1000}}};

constexpr float defaultPosition = 0;
constexpr float defaultPitchRatio = 1;

void destroyPlayer(sp_mincer*& player) {
    if (player != nullptr) sp_mincer_destroy(&player);
    player = nullptr;
}

} // namespace tw_phase_locked_vocoder_dsp

namespace vocoder = tw_phase_locked_vocoder_dsp;

struct TWPhaseLockedVocoderDSP::Data {
    TWRampedParameters<vocoder::parameterCount> parameters{vocoder::specs};
    /// Every table set up and not yet freed; the last is the newest. Control side.
    std::vector<sp_ftbl*> tables;
    /// The player the render thread reads. Changed by the render thread, and by the control side
    /// only in init, deinit and destruction.
    sp_mincer* active = nullptr;
    /// A player made by start(), waiting for the render thread.
    std::atomic<sp_mincer*> incoming{nullptr};
    /// The player the render thread last replaced, for the control side to free.
    std::atomic<sp_mincer*> retired{nullptr};

    Data() {
        // Until a ramp duration is set, a change takes effect at the next step.
        for (std::size_t a = 0; a < vocoder::parameterCount; ++a)
            parameters.ramp(a).duration.store(0, std::memory_order_relaxed);
    }

    ~Data() {
        destroyPlayers();
        for (sp_ftbl*& table : tables) sp_ftbl_destroy(&table);
    }

    sp_ftbl* newestTable() const { return tables.empty() ? nullptr : tables.back(); }

    /// Frees the player the render thread gave back, if any.
    void collect() {
        sp_mincer* old = retired.exchange(nullptr, std::memory_order_acq_rel);
        vocoder::destroyPlayer(old);
    }

    /// No render is running.
    void destroyPlayers() {
        collect();
        sp_mincer* waiting = incoming.exchange(nullptr, std::memory_order_acq_rel);
        vocoder::destroyPlayer(waiting);
        vocoder::destroyPlayer(active);
    }

    /// No render is running and no player exists: every table but the newest is freed.
    void freeOlderTables() {
        if (tables.size() < 2) return;
        for (std::size_t t = 0; t + 1 < tables.size(); ++t) sp_ftbl_destroy(&tables[t]);
        tables.erase(tables.begin(), tables.end() - 1);
    }

    /// A player over the newest table from the start defaults; null without a table or when the
    /// module refuses.
    sp_mincer* makePlayer(sp_data* sp) const {
        sp_ftbl* table = newestTable();
        if (sp == nullptr || table == nullptr) return nullptr;
        sp_mincer* player = nullptr;
        sp_mincer_create(&player);
        if (player == nullptr) return nullptr;
        if (sp_mincer_init(sp, player, table, TWPhaseLockedVocoderDSP::windowLength) == 0) {
            vocoder::destroyPlayer(player);
            return nullptr;
        }
        player->time = vocoder::defaultPosition;
        player->pitch = vocoder::defaultPitchRatio;
        return player;
    }

    /// Render thread: takes a waiting player when the last replaced one has been collected. The
    /// replaced one is given back before the waiting one is taken, so that a start() whose
    /// hand-over follows the take also sees it given back and collects it (see start()).
    void takeIncoming() {
        if (incoming.load(std::memory_order_relaxed) == nullptr) return;
        if (retired.load(std::memory_order_acquire) != nullptr) return;
        if (active != nullptr) retired.store(active, std::memory_order_release);
        // Only init and deinit empty the slot, and no render runs then; null plays silence.
        active = incoming.exchange(nullptr, std::memory_order_acq_rel);
    }
};

TWPhaseLockedVocoderDSP::TWPhaseLockedVocoderDSP() : data(std::make_unique<Data>()) {}

TWPhaseLockedVocoderDSP::~TWPhaseLockedVocoderDSP() = default;

void TWPhaseLockedVocoderDSP::setParameter(std::uint64_t address, float value, bool immediate) {
    tw::setGeneratorParameter(data->parameters, address, value, immediate, sampleRate);
}

float TWPhaseLockedVocoderDSP::getParameter(std::uint64_t address) {
    return data->parameters.get(address, sampleRate);
}

void TWPhaseLockedVocoderDSP::init(int channels, double rate) {
    TWModuleDSPBase::init(channels, rate);
    data->destroyPlayers();
    data->freeOlderTables();
    // The table outlives deinit: a kernel set up before is playable again.
    data->active = data->makePlayer(sp);
}

void TWPhaseLockedVocoderDSP::deinit() {
    data->destroyPlayers();
    data->freeOlderTables();
}

void TWPhaseLockedVocoderDSP::setUpTable(float* table, std::uint32_t size) {
    if (table == nullptr || size == 0 || sp == nullptr) {
        std::free(table);
        return;
    }
    sp_ftbl* wrapped = nullptr;
    // A table of that size for the derived fields; its own zeroed storage gives way to the buffer.
    sp_ftbl_create(sp, &wrapped, size);
    std::free(wrapped->table);
    wrapped->table = table;
    wrapped->ownsTable = 1;
    data->tables.push_back(wrapped);
}

void TWPhaseLockedVocoderDSP::start() {
    data->collect();
    if (sp_mincer* player = data->makePlayer(sp)) {
        sp_mincer* superseded = data->incoming.exchange(player, std::memory_order_acq_rel);
        vocoder::destroyPlayer(superseded);
        // A take between the collection above and this hand-over gave back a player the render
        // thread waits on being collected before it takes the next: collected now, or this
        // player would wait for a later call.
        data->collect();
    }
    TWModuleDSPBase::start();
}

void TWPhaseLockedVocoderDSP::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    Data& d = *data;
    d.takeIncoming();
    tw::renderGenerator(*this, d.parameters, frameCount, bufferOffset, [&](float* out, std::uint32_t n) {
        sp_mincer* player = d.active;
        if (player == nullptr) return false;
        tw::feedFinite(player->time, d.parameters.value(TWPhaseLockedVocoderParameterPosition));
        tw::feedFinite(player->amp, d.parameters.value(TWPhaseLockedVocoderParameterAmplitude));
        tw::feedFinite(player->pitch, d.parameters.value(TWPhaseLockedVocoderParameterPitchRatio));
        for (std::uint32_t k = 0; k < n; ++k) {
            float none = 0;
            sp_mincer_compute(sp, player, &none, out + k);
        }
        return true;
    });
}

TWDSPBase* createPhaseLockedVocoderDSP(int channelCount, double sampleRate) {
    return tw::createDSP<TWPhaseLockedVocoderDSP>(channelCount, sampleRate);
}
