#pragma once
// The plug-in's instrument: a private engine in offline manual rendering, installed as the
// framework's shared engine, with the instrument's conductor rendering into it, and the render
// block that applies the host's events, pulls the engine into the host's buffers and follows the
// host's tempo and transport.
//
// One instance per process: the framework's engine and settings are process-wide, so a second
// instance made while one lives is refused (logged).
//
// Threads: construction, allocation and deallocation run on the main queue's thread. The render
// block runs on the host's render thread and allocates, locks and throws nothing: notifications
// go out through the real-time post, and the conductor hands its main-queue work over through
// its own preallocated queues.

#include <cstdint>
#include <memory>
#include <string>

#include "KestrixAU/AudioUnit/TWAUv3ExtensionAudioUnit.hpp"

namespace platform {
class AudioEngine;
} // namespace platform

class Conductor;
class PresetsManager;

class Drelmont_AudioUnit : public TWAUv3ExtensionAudioUnit {
public:
    /// The frames one engine render call may take; the render block splits longer requests.
    static constexpr std::uint32_t maximumFrameCount = 4096;

    /// Builds the engine and the conductor and installs the render block. Throws (after logging
    /// "Could not init audio unit") when manual rendering cannot be enabled, the platform
    /// initializer fails, the output bus cannot be made or another instance lives.
    Drelmont_AudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~Drelmont_AudioUnit() override;

    bool canProcessInPlace() const override { return true; }
    bool supportsUserPresets() const override { return false; }

    /// Re-enables manual rendering in the output bus's format, follows the session's buffer
    /// length and the bus's rate, starts the engine and captures the host blocks. Always succeeds
    /// towards the host.
    void allocateRenderResources() override;
    /// Stops the engine, then the base's deallocation.
    void deallocateRenderResources() override;

    /// The four bytes of a code, most significant first, as Mac OS Roman text; "fail" when they
    /// do not decode.
    static std::string fourCharCodeText(std::uint32_t code);

    /// The sequencer's step and arpeggio indices to 0 and its step, gate, previous-step and
    /// previous-beat positions to `beatPosition`. Sounding notes go on. Render thread.
    void resetTransport(double beatPosition) noexcept;

    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<Conductor> conductor;
    std::shared_ptr<PresetsManager> presetsList;
};
