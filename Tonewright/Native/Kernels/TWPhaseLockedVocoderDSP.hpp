#pragma once
// The phase-locked vocoder generator kernel: one sp_mincer (window 2048) over a table holding an
// audio file, position, amplitude and pitch ratio ramped (duration 0 until set), the ramp
// duration at address 3. Channel 0's sample goes to every output channel; the input is never
// read; silence while stopped or without a table.
//
// Tables and players: setUpTable and start run on the control thread. start() makes a new player
// over the newest table and hands it to the render thread, which takes it at its next cycle; the
// player it replaces is freed by a later control-side call. A table is kept while the kernel
// lives and is freed only where no render can read it (init, deinit, destruction) once it is no
// longer the newest; deinit keeps the newest, and init makes a player over it again.

#include <cstdint>
#include <memory>

#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "Tonewright/Native/Base/TWKernelMembers.hpp"

enum TWPhaseLockedVocoderParameter : std::uint64_t {
    TWPhaseLockedVocoderParameterPosition,   ///< seconds into the file, 0 … 1000
    TWPhaseLockedVocoderParameterAmplitude,  ///< 0 … 1
    TWPhaseLockedVocoderParameterPitchRatio, ///< 0 … 1000
    TWPhaseLockedVocoderParameterRampDuration ///< seconds
};

class TWPhaseLockedVocoderDSP final : public TWModuleDSPBase {
    TW_MODULE_KERNEL_MEMBERS(TWPhaseLockedVocoderDSP)

public:
    /// Takes ownership of `table` (size samples, allocated with malloc: the kernel frees it with
    /// free). A null table or a size of 0 is refused (a given buffer is freed).
    void setUpTable(float* table, std::uint32_t size) override;
    /// Started; with a table, a new player over it from position 0 at pitch ratio 1.
    void start() override;

    static constexpr int windowLength = 2048;
};

TWDSPBase* createPhaseLockedVocoderDSP(int channelCount, double sampleRate);
