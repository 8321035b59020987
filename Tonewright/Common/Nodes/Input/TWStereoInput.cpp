/*
 * Joins the engine's input node to this node's mixer through the framework's own connect, which
 * works on framework nodes, hence the two TWPlatformNode wrappers.
 */
#include "Tonewright/Common/Nodes/Input/TWStereoInput.hpp"

#include "Platform/Audio/IONodes.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

TWStereoInput::TWStereoInput() {
    // The mixer stands for this node in the engine, so its output carries the volume set here.
    setAvAudioNode(mixer());
    TWSettings::setAudioInputEnabled(true);
    auto input = TWManager::engine()->inputNode();
    auto destination = TWPlatformNode::make(mixer());
    // Fan-out: the input node keeps its other connections.
    TWPlatformNode::make(input)->connect(destination, destination->nextInput().bus());
}

std::shared_ptr<TWStereoInput> TWStereoInput::make() { return std::shared_ptr<TWStereoInput>(new TWStereoInput()); }

TWStereoInput::~TWStereoInput() { TWSettings::setAudioInputEnabled(false); }

