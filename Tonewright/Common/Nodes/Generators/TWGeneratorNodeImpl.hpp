#pragma once
// Member definitions of the generator node recipe (TWGeneratorNode.hpp). Only a member's own
// source file includes this, and instantiates its node and unit there.

#include <cmath>
#include <cstdint>
#include <vector>

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

namespace tw {

/// Whether the hand-over may pass the table on: it exists, has at most 2^24 points and only
/// finite values. Logs why when not.
inline bool acceptsWaveTable(const TWTable* table) {
    if (table == nullptr) {
        TWLog("Wave table refused: no table");
        return false;
    }
    if (table->count() > maximumWaveTableCount) {
        TWLog("Wave table refused: more than 16777216 points");
        return false;
    }
    for (const float value : *table) {
        if (!std::isfinite(value)) {
            TWLog("Wave table refused: a value is not finite");
            return false;
        }
    }
    return true;
}

} // namespace tw

template <typename Node, typename Unit>
void TWGeneratorNodeShell<Node, Unit>::instantiateUnit(const std::shared_ptr<TWNode>& /*input*/,
                                                       const tw::EffectLogSite& site) {
    this->instantiate(site, true, [](const std::shared_ptr<Node>& self) {
        if (self->internalAU_) self->handOverTables();
    });
}

template <typename Node, typename Unit>
void TWGeneratorNodeShell<Node, Unit>::handOverTables() {
    constexpr TWTableHandOver handOver = Unit::TraitsType::tables;
    if constexpr (handOver == TWTableHandOver::one) {
        if (tables_.empty() || !tw::acceptsWaveTable(tables_.front().get())) return;
        const std::vector<float>& values = tables_.front()->content();
        this->internalAU_->setupWaveform(static_cast<std::uint32_t>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i) {
            this->internalAU_->setWaveformValue(values[i], static_cast<std::uint32_t>(i));
        }
    } else if constexpr (handOver == TWTableHandOver::four) {
        for (std::size_t n = 0; n < tables_.size(); ++n) {
            if (!tw::acceptsWaveTable(tables_[n].get())) continue;
            const std::vector<float>& values = tables_[n]->content();
            const auto number = static_cast<std::uint32_t>(n);
            this->internalAU_->setupIndividualWaveform(number, static_cast<std::uint32_t>(values.size()));
            for (std::size_t i = 0; i < values.size(); ++i) {
                this->internalAU_->setIndividualWaveform(number, values[i], static_cast<std::uint32_t>(i));
            }
        }
    }
}

/// In a member's source file: its traits' kernel factory (over the create<Name>DSP function
/// given) and the instantiation of its unit and node. The node is `Node`, its traits
/// `Node##Traits`, its unit `Node##AudioUnit`.
#define TW_GENERATOR_NODE_DEFINITIONS(Node, createDSPFunction)                                       \
    TWDSPBase* Node##Traits::createDSP(int channelCount, double sampleRate) {                         \
        return createDSPFunction(channelCount, sampleRate);                                           \
    }                                                                                                 \
    template class TWEffectAudioUnit<Node##Traits, TWGeneratorAudioUnitBase>;                         \
    template class TWGeneratorNodeShell<Node, Node##AudioUnit>;                                       \
    template class TWEffectNode<Node, Node##AudioUnit, TWGeneratorNodeShell<Node, Node##AudioUnit>>;
