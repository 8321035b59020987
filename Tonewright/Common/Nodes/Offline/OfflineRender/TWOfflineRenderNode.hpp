#pragma once
// A pass-through node that also renders whatever feeds its input faster than real time, into an
// audio file or a PCM buffer, while the shared engine keeps running. Its unit is
// TWOfflineRenderAudioUnit ('aufx' / "mnrn" / "TnWr"), registered as "Local TWOfflineRenderNode".
//
// An offline render needs the engine running and the node in the rendered graph (the unit learns
// how to pull its input from its first real-time render); meanwhile the node's live output is
// silence. The renders block the calling thread, up to four buffer durations before they start.
//
// Threads: made, connected and rendered from the control thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace platform {
class PCMBuffer;
} // namespace platform

class TWOfflineRenderAudioUnit;

class TWOfflineRenderNode : public TWNode, public TWInput, public TWComponent<TWOfflineRenderNode> {
public:
    using TWAudioUnitType = TWOfflineRenderAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Effect, .componentSubType = platform::fourCC("mnrn"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Registers and instantiates the unit, then connects `input` (if any) at the node's next
    /// input, which attaches both to the shared engine.
    static std::shared_ptr<TWOfflineRenderNode> make(const std::shared_ptr<TWNode>& input = nullptr);

    /// Null when instantiation did not deliver the unit.
    const std::shared_ptr<TWOfflineRenderAudioUnit>& internalAU() const { return internalAU_; }

    /// Pass-through (on) or silence (off) in real time; false and ignored without a unit.
    bool internalRenderEnabled() const;
    void setInternalRenderEnabled(bool enabled);

    /// Renders round(rate × duration) frames of the input into a new file at `url` (see
    /// TWOfflineRenderAudioUnit::renderToFile). Throws the unit's platform::Error, or
    /// "Node has no offline render unit" (domain "TWOfflineRenderAudioUnit", code 1).
    void renderToURL(const std::filesystem::path& url, double duration,
                     const std::optional<platform::AudioFormatSettings>& settings = std::nullopt);
    /// The same into a new buffer of the unit's default format.
    std::shared_ptr<platform::PCMBuffer> renderToBuffer(double duration);

    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

private:
    TWOfflineRenderNode() = default;
    TWOfflineRenderAudioUnit& unit() const;

    std::shared_ptr<TWOfflineRenderAudioUnit> internalAU_;
};
