#pragma once
// The plug-in's instrument: a private engine in offline manual rendering, installed as the
// framework's shared engine, with the instrument's conductor rendering into it, and the render
// block that applies the host's events, pulls the engine into the host's buffers and follows the
// host's tempo and transport.
//
// Several instances live in one process, made and freed in any order: each builds, starts and
// tears down its graph on an engine manager of its own (TWManagerContext), and its conductor,
// sequencer, LFOs and state are its own. The preset store and the private notification centre
// stay process-wide (posts carry the instrument's uid), and so do the framework's settings: the
// rate and formats each instance reads when its nodes are made and allocated (a host gives all
// its instances one rate).
//
// Threads: construction, allocation and deallocation run on the main queue's thread. The render
// block runs on the host's render thread and allocates, locks and throws nothing: notifications
// go out through the real-time post, and the conductor hands its main-queue work over through
// its own preallocated queues.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KestrixAU/AudioUnit/TWAUv3ExtensionAudioUnit.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

namespace platform {
class AudioEngine;
} // namespace platform

class Conductor;
class PresetsManager;

class Drelmont_AudioUnit : public TWAUv3ExtensionAudioUnit {
public:
    /// The frames one engine render call may take; the render block splits longer requests.
    static constexpr std::uint32_t maximumFrameCount = 4096;
    /// The splits of a block at its events' frames stay within the larger of freeSplits and one
    /// per framesPerSplit frames (renderBuffer).
    static constexpr std::uint32_t framesPerSplit = 16;
    static constexpr std::uint32_t freeSplits = 8;

    /// Builds the engine and the conductor (made through AudioUnit::make, whose initializeUnit()
    /// installs the render block). Throws (after logging "Could not init audio unit") when the
    /// session's rate makes no format, manual rendering cannot be enabled or the output bus cannot
    /// be made; what was built is released again.
    Drelmont_AudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    /// Stops the engine and releases it and the conductor (see the constructor's failure path).
    /// Not while the host renders.
    ~Drelmont_AudioUnit() override;

    bool canProcessInPlace() const override { return true; }
    bool supportsUserPresets() const override { return false; }

    // Presets and the state a host keeps in its project. Main-queue thread.

    /// One preset per preset of the store's banks, in order, numbered by its place in its bank.
    std::vector<platform::AudioUnitPreset> factoryPresets() const override;
    /// The conductor's current preset (name and place); an empty preset without one.
    std::optional<platform::AudioUnitPreset> currentPreset() const override;
    /// Loads the store's first preset of that name; the number is not consulted. No preset, or
    /// a name no preset bears: nothing happens.
    void setCurrentPreset(std::optional<platform::AudioUnitPreset> preset) override;
    /// "appStatePreset": a snapshot of every published parameter, named after the current preset
    /// (its trailing stars replaced by one) or savedStateName; "lastLoadedPreset": the current
    /// preset, when there is one. Each key only when its preset converts to a dictionary.
    platform::PropertyList::Dictionary fullState() const override;
    /// Loads "lastLoadedPreset" at once when it is a dictionary, and 0.5 s later (while the unit
    /// lives) sets every parameter from "appStatePreset", else "savedStatePresetDict", else the
    /// whole dictionary read as a preset, and adopts that preset. No state: nothing. While the
    /// host free-wheels a conductor on host time (the LV2 plug-in) applies both at once.
    void setFullState(const std::optional<platform::PropertyList::Dictionary>& state) override;
    /// The fixed lists for 1, 3, 4 and 8; otherwise the tree's first `count` parameters (all when
    /// it has fewer, none for 0 or less).
    std::vector<platform::AUParameterAddress> parametersForOverview(std::int64_t count) const override;

    /// The snapshot's name when no preset is current; a preset of this name is never adopted.
    static constexpr std::string_view savedStateName = "AUv3 Saved State";
    /// How long after setFullState the saved values are applied.
    static constexpr double restoreDelay = 0.5;

    /// Stops the engine and re-enables manual rendering in the output bus's format, follows the
    /// session's buffer length and the bus's rate, starts the engine, settles the delay, chorus and
    /// flanger at their values (no glide from their kernels' defaults) and captures the host blocks.
    /// Always succeeds towards the host: a failing step only ends or skips steps.
    void allocateRenderResources() override;
    /// Stops the engine, then the base's deallocation.
    void deallocateRenderResources() override;

    /// The four bytes of a code, most significant first, as Mac OS Roman text; "fail" when they
    /// do not decode.
    static std::string fourCharCodeText(std::uint32_t code);

    /// The sequencer's step and arpeggio indices to 0 and its step, gate, previous-step and
    /// previous-beat positions to `beatPosition`. Sounding notes go on. Render thread.
    void resetTransport(double beatPosition) noexcept;

    /// What the render block returns when the host's musical-context or transport-state block
    /// is missing or answers false: the buffer has been rendered, so it is a success.
    static constexpr platform::OSStatus noHostContextStatus = 0;
    /// What it returns once the unit is gone (nothing rendered).
    static constexpr platform::OSStatus unitGoneStatus = 1;

    /// The one render pass of a block whose first frame is at the time stamp's sample time: the
    /// engine renders into `outputData` up to each event's frame and the event acts there, then
    /// the host's tempo and transport are followed. Events act in the list's order, those at one
    /// frame together; an event before the block's first frame (or behind the one before it) acts
    /// where the pass stands, one at or past the block's end after its last frame. A flood stays
    /// cheap: when the events fall on more frames than one in framesPerSplit of the block (and
    /// more than freeSplits), they act on a grid that splits the block that often, each at the
    /// grid's frame at or before its own. The events of the first frame act before host time
    /// moves on by the block (advanceHostTime runs once per block, as the host's transport is
    /// followed once per block after it), so a split moves the events and nothing else. Without
    /// a valid sample time, or without output buffers of the host's own (the engine hands back
    /// its own, from one call), every event acts at the block's start. The engine renders at most
    /// maximumFrameCount frames a call. Render thread.
    platform::OSStatus renderBuffer(std::uint32_t frameCount, platform::AudioBufferList& outputData,
                                    const platform::RenderEvent* events,
                                    const platform::AudioTimeStamp& timestamp) noexcept;

private:
    /// The engine manager the unit's graph is built, started and torn down on; outlives the
    /// conductor and the engine.
    TWManagerContext managerContext_;

public:
    /// The unit's engine manager, for the plug-in's screens: what reaches TWManager on their
    /// thread reaches the unit's engine while a Use of it lives there.
    TWManagerContext& managerContext() { return managerContext_; }

    std::shared_ptr<platform::AudioEngine> engine;
    std::shared_ptr<Conductor> conductor;
    std::shared_ptr<PresetsManager> presetsList;

protected:
    /// Installs the render block, which holds the unit weakly (a weak reference exists only
    /// once construction is over), sets the maximum frames to render and prints the description.
    void initializeUnit() override;

private:
    void applyParameterEvent(platform::AUParameterAddress address, platform::AUValue value) noexcept;
    void applyMIDIEvent(const std::uint8_t (&data)[3]) noexcept;
    void applyEvent(const platform::RenderEvent& event) noexcept;
    /// Frames [offset, offset + frames) of the host's buffers, in engine calls of at most
    /// maximumFrameCount frames.
    void renderEngine(std::uint32_t offset, std::uint32_t frames, platform::AudioBufferList& outputData) noexcept;
    void followHost(std::uint32_t frameCount, double tempo, double beatPosition, std::uint32_t flags) noexcept;

    /// The output bus's rate at the last allocation: host time's rate.
    std::atomic<double> renderRate_{0};
    /// The tree's parameters by address (null where the tree has none), so that the render
    /// thread finds a parameter without the tree's look-up.
    std::vector<platform::Parameter*> parameterByAddress_;
};
