#pragma once
// The plug-in's generic audio unit: it stores the parameter tree, the render block, the single
// output bus and the host's context blocks, and answers the unit's queries from them. It carries
// no instrument logic.
//
// Threads: construction, setOutputBusArrays, allocation, deallocation and the queries run on the
// thread that manages the unit. The render block reads mcb and tsb on the render thread without
// a lock: the host allocates before rendering and deallocates after, so they do not change while
// it renders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"

/// One size a host offers for the plug-in's view.
struct AUAudioUnitViewConfiguration {
    double width = 0;
    double height = 0;
    bool hostHasController = false;
};

class TWAUv3ExtensionAudioUnit : public platform::AudioUnit {
public:
    /// Every stored property starts empty.
    TWAUv3ExtensionAudioUnit(const platform::ComponentDescription& description, std::uint32_t options);
    ~TWAUv3ExtensionAudioUnit() override;

    /// Makes outputBus in TWSettings.audioFormat and _outputBusArray, an output array of this
    /// unit holding it. Throws platform::Error when the bus cannot be made; nothing is stored then.
    void setOutputBusArrays();

    std::shared_ptr<platform::ParameterTree> parameterTree() const override;
    void setParameterTree(std::shared_ptr<platform::ParameterTree> tree) override;
    platform::InternalRenderBlock internalRenderBlock() const override;
    std::shared_ptr<platform::AudioUnitBusArray> outputBusses() const override;

    /// The indices of every offered configuration (all are accepted); prints "width", "height"
    /// and "has controller" of each, then an empty line.
    std::vector<std::size_t> supportedViewConfigurations(const std::vector<AUAudioUnitViewConfiguration>& available);

    /// The platform's allocation (its error is thrown), then the host's current blocks are kept.
    void allocateRenderResources() override;
    /// The platform's deallocation, then the kept blocks are emptied.
    void deallocateRenderResources() override;

protected:
    /// Keeps the host's current musical-context, transport-state and MIDI-output blocks.
    void captureHostBlocks();
    void clearHostBlocks();

    platform::MusicalContextBlock mcb;
    platform::TransportStateBlock tsb;
    /// Kept, never called: nothing sends MIDI out.
    platform::MIDIOutputEventBlock moeb;
    std::shared_ptr<platform::ParameterTree> _parameterTree;
    platform::InternalRenderBlock _internalRenderBlock;
    std::shared_ptr<platform::AudioUnitBus> outputBus;
    std::shared_ptr<platform::AudioUnitBusArray> _outputBusArray;
};
