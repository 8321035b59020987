/*
 * Turns note requests and smoothed parameters into the mixed output of a bank, whatever its
 * oscillator. Calls from other threads only queue a request; process takes the queue, steps the
 * parameters once, and then has every playing note add itself to the output in blocks of at most
 * kFrameBlock frames. The vibrato factors are computed once per block and shared by all notes, so
 * they sweep in step.
 */
#include "Tonewright/Native/OscillatorBanks/TWBankDSPKernel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Tonewright/Native/DSP/sp_env.h"

namespace {

// By address.
constexpr std::array<TWBankDSPKernel::StandardParameter, TWBankDSPKernel::kStandardParameterCount> kBankStandard{{
    {{0, 99}, 0.1f},  // attackDuration
    {{0, 99}, 0.1f},  // decayDuration
    {{0, 99}, 1.0f},  // sustainLevel
    {{0, 99}, 0.1f},  // releaseDuration
    {{-24, 24}, 0},   // pitchBend
    {{0, 24}, 0},     // vibratoDepth
    {{0, 600}, 0},    // vibratoRate
    {{-100, 100}, 0}, // detuningOffset
}};

} // namespace

// There is no bounds check here or in initialValue: the address must be a standard one.
TWBankDSPKernel::Range TWBankDSPKernel::range(std::uint64_t address) noexcept { return kBankStandard[address].range; }

float TWBankDSPKernel::initialValue(std::uint64_t address) noexcept { return kBankStandard[address].initial; }

// Velocity 127 gives 1, and 64 gives (64 / 127)² ≈ 0.254.
float TWBankDSPKernel::squaredVelocityAmplitude(int velocity) noexcept {
    const double share = static_cast<double>(velocity) / 127.0;
    return static_cast<float>(share * share);
}

// MARK: - Note state

TWBankNoteState::TWBankNoteState() { sp_adsr_create(&amplitudeEnvelope); }

TWBankNoteState::~TWBankNoteState() { sp_adsr_destroy(&amplitudeEnvelope); }

// Runs for every rendered block, so a changed envelope parameter also reaches notes that already
// sound.
void TWBankNoteState::loadEnvelope() noexcept {
    amplitudeEnvelope->attack = kernel->value(TWBankDSPKernel::attackDuration);
    amplitudeEnvelope->decay = kernel->value(TWBankDSPKernel::decayDuration);
    amplitudeEnvelope->sustain = kernel->value(TWBankDSPKernel::sustainLevel);
    amplitudeEnvelope->release = kernel->value(TWBankDSPKernel::releaseDuration);
}

// MARK: - Kernel

TWBankDSPKernel::TWBankDSPKernel() : TWPolyphonicKernel(kBankStandard.data(), kBankStandard.size()) {}

TWBankDSPKernel::~TWBankDSPKernel() = default;

void TWBankDSPKernel::init(int channelCount, double rate) {
    TWModuleKernel::init(channelCount, rate);
    initParameters(true);
}

// An ignored number answers true, because false is kept for a full queue.
bool TWBankDSPKernel::startNote(int noteNumber, int velocity) {
    if (noteNumber < 0 || noteNumber >= kNoteCount) return true;
    return startNote(noteNumber, velocity, equalTemperedFrequency(static_cast<std::uint8_t>(noteNumber)));
}

bool TWBankDSPKernel::startNote(int noteNumber, int velocity, float frequency) {
    if (noteNumber < 0 || noteNumber >= kNoteCount) return true;
    // Clamped before the narrowing cast, which would otherwise turn a velocity of 300 into 44.
    return pushNoteRequest(static_cast<std::uint8_t>(noteNumber), static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)),
                           frequency);
}

bool TWBankDSPKernel::stopNote(int noteNumber) {
    if (noteNumber < 0 || noteNumber >= kNoteCount) return true;
    return pushNoteRequest(static_cast<std::uint8_t>(noteNumber), 0, 0);
}

void TWBankDSPKernel::computeVibrato(std::uint32_t firstFrame, std::uint32_t count) noexcept {
    const float depthOctaves = value(vibratoDepth) / 12.0f;
    const float rate = value(vibratoRate);
    // A zero rate is flat too: the sine's argument would stay 0 and each factor 2^0 = 1.
    vibratoFlat_ = depthOctaves == 0 || rate == 0;
    if (vibratoFlat_) {
        std::fill_n(vibratoFactors_.begin(), count, 1.0f);
        return;
    }
    // As the filter synths' LFOs: the argument reduced to one turn in double precision.
    constexpr double turn = 2 * std::numbers::pi;
    // Radians per frame: at 6 Hz and 48000 frames per second a turn takes 8000 frames.
    const double step = std::numbers::pi * static_cast<double>(2.0f * rate) / static_cast<double>(sampleRate);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto t = static_cast<double>(currentRunningIndex_ + firstFrame + i);
        vibratoFactors_[i] = std::exp2(depthOctaves * std::sin(static_cast<float>(std::fmod(t * step, turn))));
    }
}

void TWBankDSPKernel::process(std::uint32_t frameCount, std::uint32_t bufferOffset) {
    takeNoteRequests();
    stepParameters();
    float* left = nullptr;
    float* right = nullptr;
    segmentChannels(bufferOffset, left, right);

    if (playingNotes_ && left) {
        // The factor array and the notes' local buffers hold kFrameBlock frames, hence the split.
        for (std::uint32_t first = 0; first < frameCount; first += kFrameBlock) {
            const std::uint32_t count = std::min(kFrameBlock, frameCount - first);
            computeVibrato(first, count);
            for (NoteState* note = playingNotes_; note != nullptr; note = note->next) {
                note->render(static_cast<int>(count), left + first, right ? right + first : nullptr);
            }
        }
        // The successor is read first, in case finishIfFaded takes the note out of the list.
        for (NoteState* note = playingNotes_; note != nullptr;) {
            NoteState* const current = note;
            note = current->next;
            current->finishIfFaded();
        }
        halve(left, right, frameCount);
    }
    // Advances in silence as well, so the vibrato's phase does not restart with a note.
    currentRunningIndex_ += frameCount;
}
