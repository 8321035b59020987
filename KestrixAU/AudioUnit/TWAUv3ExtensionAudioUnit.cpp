/*
 * Keeps what a host asks an audio unit for and returns it as stored, so a getter gives an empty
 * value until its member is filled. setOutputBusArrays fills the output array and setParameterTree
 * the tree, while the render block is only handed out here. The host's context blocks follow the
 * allocation pair: they are captured once the platform has allocated and dropped once it has
 * deallocated.
 */
#include "KestrixAU/AudioUnit/TWAUv3ExtensionAudioUnit.hpp"

#include <string>
#include <utility>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

TWAUv3ExtensionAudioUnit::TWAUv3ExtensionAudioUnit(const platform::ComponentDescription& description,
                                                   std::uint32_t options)
    : platform::AudioUnit(description, options) {}

TWAUv3ExtensionAudioUnit::~TWAUv3ExtensionAudioUnit() = default;

void TWAUv3ExtensionAudioUnit::setOutputBusArrays() {
    // Both are made before either is stored, so a refused format leaves the unit as it was.
    auto bus = platform::AudioUnitBus::make(TWSettings::audioFormat());
    // The bus is copied into the array's list, so outputBus and the array share one bus object.
    auto array = std::make_shared<platform::AudioUnitBusArray>(*this, platform::AudioUnitBusType::Output,
                                                               std::vector<std::shared_ptr<platform::AudioUnitBus>>{bus});
    // Moving shared pointers cannot throw, so the two members change together.
    outputBus = std::move(bus);
    _outputBusArray = std::move(array);
}

std::shared_ptr<platform::ParameterTree> TWAUv3ExtensionAudioUnit::parameterTree() const { return _parameterTree; }

void TWAUv3ExtensionAudioUnit::setParameterTree(std::shared_ptr<platform::ParameterTree> tree) {
    _parameterTree = std::move(tree);
}

platform::InternalRenderBlock TWAUv3ExtensionAudioUnit::internalRenderBlock() const { return _internalRenderBlock; }

std::shared_ptr<platform::AudioUnitBusArray> TWAUv3ExtensionAudioUnit::outputBusses() const { return _outputBusArray; }

std::vector<std::size_t> TWAUv3ExtensionAudioUnit::supportedViewConfigurations(
    const std::vector<AUAudioUnitViewConfiguration>& available) {
    std::vector<std::size_t> indices;
    indices.reserve(available.size());
    std::string lines;
    for (std::size_t i = 0; i < available.size(); ++i) {
        const AUAudioUnitViewConfiguration& configuration = available[i];
        lines += "width " + platform::numberText(configuration.width) + "\n";
        lines += "height " + platform::numberText(configuration.height) + "\n";
        lines += std::string("has controller ") + (configuration.hostHasController ? "true" : "false") + "\n\n";
        indices.push_back(i);
    }
    // An empty offer prints nothing, and pop_back on an empty string would be undefined.
    if (!lines.empty()) {
        lines.pop_back(); // the entry is the text without its last newline
        consolePrint(lines);
    }
    return indices;
}

void TWAUv3ExtensionAudioUnit::allocateRenderResources() {
    // If this throws, the capture is skipped and the kept blocks stay as they were.
    platform::AudioUnit::allocateRenderResources();
    captureHostBlocks();
}

void TWAUv3ExtensionAudioUnit::deallocateRenderResources() {
    platform::AudioUnit::deallocateRenderResources();
    clearHostBlocks();
}

// Blocks are read only here, so one the host changes later is picked up at the next allocation.
void TWAUv3ExtensionAudioUnit::captureHostBlocks() {
    mcb = musicalContextBlock();
    tsb = transportStateBlock();
    moeb = midiOutputEventBlock();
}

void TWAUv3ExtensionAudioUnit::clearHostBlocks() {
    mcb = nullptr;
    tsb = nullptr;
    moeb = nullptr;
}
