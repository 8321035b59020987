#pragma once
// An installed LV2 plug-in (AudioUnitComponent.hpp) as an audio unit, loaded in the host's
// process: its audio ports are input bus 0 and output bus 0 (a channel per port; a plug-in
// without audio outputs, a MIDI processor, renders silence on a stereo output bus), its control
// inputs the parameter tree (address = port index, identifier = port symbol), and the MIDI of
// the schedule-MIDI block goes into its MIDI atom input at the event's frame. MIDI from its MIDI
// atom output goes to the MIDI output event block.
//
// The host offers urid:map and urid:unmap, options (block lengths, sample rate),
// bounded block length and log; a plug-in that requires anything else is refused at creation
// (logged), as is one whose library does not load or that will not instantiate.
//
// Threads: as for every audio unit. The plug-in is instantiated at creation at the rate given
// and again at allocation when the output bus's rate differs; its run() is called on the render
// thread, which allocates, locks and throws nothing here (a plug-in's own log calls excepted).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"

namespace platform {

/// Makes the hosted unit the description names and its node (an AudioUnitMIDIInstrument for a
/// music device); the completion is called once, before the call returns, with the node or
/// with the error. An out-of-process request is served in process.
void instantiateHostedUnit(const ComponentDescription& description, std::uint32_t options, double sampleRate,
                           const AudioUnitNode::Completion& completion);

} // namespace platform
