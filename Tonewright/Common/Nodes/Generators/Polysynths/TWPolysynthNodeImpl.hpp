/*
 * Connects a polyphonic node to its audio unit, forwards notes and fills the unit's wavetables.
 * registerUnit makes the unit class known under the node's description, and instantiateUnit stores
 * the delivered unit in internalAU_, which play and stop test and the point loops recheck. Table
 * data goes over in two stages, the size through setupWaveform and then the points one by one. The
 * closing macro instantiates the shell and the two layers over it; the table functions are member
 * templates, compiled where they are called.
 */
#pragma once
// Member definitions of the polyphonic node family (TWPolysynthNode.hpp). Only a member's own
// source file includes this, with its unit's header, and instantiates its node there.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <typeinfo>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Effects/TWNativeUnitNodeImpl.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/TWPolysynthNode.hpp"

// A non-empty unit factory is registered under the node's own description, so instantiating that
// description can yield the factory's unit. With an empty factory, TWComponent's own registration
// is used.
template <typename Node, typename Unit>
void TWPolysynthNodeShell<Node, Unit>::registerUnit() {
    if (const auto& factory = unitFactory()) {
        platform::ComponentRegistry::shared().registerSubclass(
            factory, Node::ComponentDescription, "Local " + tw::unqualifiedTypeName(typeid(Node)), 0xFFFFFFFFu);
    } else {
        TWComponent<Node>::registerComponent();
    }
}

// The node must already be owned by a shared_ptr: shared_from_this would throw bad_weak_ptr if
// this ran in a constructor.
template <typename Node, typename Unit>
void TWPolysynthNodeShell<Node, Unit>::instantiateUnit(const std::shared_ptr<TWNode>& /*input*/,
                                                       const tw::EffectLogSite& site) {
    std::weak_ptr<Node> weakSelf = std::dynamic_pointer_cast<Node>(this->shared_from_this());
    // The callback holds the node weakly, so a pending instantiation does not keep it alive. The
    // log site is captured by reference and has to outlive the callback.
    tw::_instantiate(
        Node::ComponentDescription, [weakSelf, &site](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil",
                      TWLogOptions{.file = site.file, .function = site.function, .line = site.selfNilLine});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            if (auto instrument = std::dynamic_pointer_cast<platform::AudioUnitMIDIInstrument>(avAudioUnit)) {
                self->setMidiInstrument(std::move(instrument));
            }
            // The cast gives null for a unit of another class, and play and stop then do nothing.
            self->internalAU_ = std::dynamic_pointer_cast<Unit>(avAudioUnit->auAudioUnit());
            // Decided at compile time: a node class without an accessible unitInstantiated gets no
            // call. Where it exists, it runs after internalAU_ is stored, so the hook can use the
            // unit.
            if constexpr (requires { self->unitInstantiated(); }) {
                if (self->internalAU_) self->unitInstantiated();
            }
        });
}

template <typename Node, typename Unit>
void TWPolysynthNodeShell<Node, Unit>::play(std::uint8_t noteNumber, std::uint8_t velocity, double frequency,
                                            std::uint8_t /*channel*/) {
    if (!internalAU_) return;
    internalAU_->startNote(noteNumber, velocity, tw::nativeUnitFloat(frequency));
}

template <typename Node, typename Unit>
void TWPolysynthNodeShell<Node, Unit>::stop(std::uint8_t noteNumber) {
    if (internalAU_) internalAU_->stopNote(noteNumber);
}

// The size has to go first, since it tells the unit how many points will follow. A table of 4096
// points gives setupWaveform(4096), then indices 0 to 4095.
template <typename Node, typename Unit, typename Traits>
template <typename Table>
void TWPolysynthNode<Node, Unit, Traits>::handOverTable(const Table& table) {
    const auto count =
        static_cast<std::int32_t>(std::min<std::int64_t>(table.count(), std::numeric_limits<std::int32_t>::max()));
    this->callSetter("setupWaveform", static_cast<float>(count), [count](Unit& unit) { unit.setupWaveform(count); });
    writeTablePoints(table);
}

template <typename Node, typename Unit, typename Traits>
template <typename Table>
void TWPolysynthNode<Node, Unit, Traits>::writeTablePoints(const Table& table) {
    const auto count = std::min<std::int64_t>(table.count(), std::numeric_limits<std::uint32_t>::max());
    // The unit is tested again before each point, so the loop stops if internalAU_ becomes empty
    // on the way.
    for (std::int64_t i = 0; i < count && this->internalAU_; ++i) {
        const float value = table[i];
        const auto index = static_cast<std::uint32_t>(i);
        this->callSetter("setWaveformValue", value,
                         [value, index](Unit& unit) { unit.setWaveformValue(value, index); });
    }
}

// Works in two passes, so the sizes of the tables go over before the first point. With tables a,
// null, c and a slotCount of 4, the three entries limit the pass and slots 0 and 2 are set up; the
// null entry is skipped without moving c to slot 1.
template <typename Node, typename Unit, typename Traits>
template <typename Tables>
void TWPolysynthNode<Node, Unit, Traits>::handOverTables(const Tables& tables, std::uint32_t slotCount) {
    const auto slots = static_cast<std::uint32_t>(std::min<std::size_t>(tables.size(), slotCount));
    for (std::uint32_t slot = 0; slot < slots && this->internalAU_; ++slot) {
        if (!tables[slot]) continue;
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(tables[slot]->count(), std::numeric_limits<std::int32_t>::max()));
        this->callSetter("setupWaveform", static_cast<float>(count),
                         [slot, count](Unit& unit) { unit.setupWaveform(slot, count); });
    }
    writeTablesPoints(tables, slotCount);
}

// Sends points without calling setupWaveform, so the slots must already be set up for tables of
// these lengths.
template <typename Node, typename Unit, typename Traits>
template <typename Tables>
void TWPolysynthNode<Node, Unit, Traits>::writeTablesPoints(const Tables& tables, std::uint32_t slotCount) {
    const auto slots = static_cast<std::uint32_t>(std::min<std::size_t>(tables.size(), slotCount));
    for (std::uint32_t slot = 0; slot < slots && this->internalAU_; ++slot) {
        if (!tables[slot]) continue;
        const auto& table = *tables[slot];
        const auto count = std::min<std::int64_t>(table.count(), std::numeric_limits<std::uint32_t>::max());
        for (std::int64_t j = 0; j < count && this->internalAU_; ++j) {
            const float value = table[j];
            const auto point = static_cast<std::uint32_t>(j);
            this->callSetter("setWaveform", value,
                             [slot, value, point](Unit& unit) { unit.setWaveform(slot, value, point); });
        }
    }
}

/// In a member's source file: the instantiation of its node templates. The node is `Node`, its
/// traits `Node##Traits`, its unit `Node##AudioUnit`.
#define TW_POLYSYNTH_NODE_DEFINITIONS(Node)                                                                            \
    template class TWPolysynthNodeShell<Node, Node##AudioUnit>;                                                        \
    template class TWNativeUnitNode<Node, Node##AudioUnit, TWPolysynthNodeShell<Node, Node##AudioUnit>>;               \
    template class TWNativeUnitParameterNode<Node, Node##AudioUnit, Node##Traits,                                      \
                                             TWPolysynthNodeShell<Node, Node##AudioUnit>>;
