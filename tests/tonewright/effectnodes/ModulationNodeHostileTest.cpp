// Hostile values on the chorus, flanger, tremolo, auto-panner and envelope nodes: each parameter
// in turn set to NaN, an infinity or ±1e30 while the node plays never brings a sample that is not
// finite to the output.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AmplitudeEnvelope/TWAmplitudeEnvelope.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AutoPanner/TWAutoPanner.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Tremolo/TWTremolo.hpp"

namespace modulation_node_hostile_test {

/// One node kind: how it is built over an input, and a setter per parameter (started, and for
/// the envelope opened, before the setter runs).
struct NodeCase {
    const char* name;
    std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)> make;
    std::vector<std::function<void(TWNode&, double)>> setters;
};

template <typename Node>
std::function<void(TWNode&, double)> setter(void (Node::*set)(double)) {
    return [set](TWNode& node, double value) { (static_cast<Node&>(node).*set)(value); };
}

std::vector<NodeCase> nodeCases() {
    return {
        {"chorus",
         [](const std::shared_ptr<TWNode>& in) { return std::shared_ptr<TWNode>(TWChorus::make(in)); },
         {setter(&TWChorus::setFrequency), setter(&TWChorus::setDepth), setter(&TWChorus::setFeedback),
          setter(&TWChorus::setDryWetMix), [](TWNode& node, double value) {
              // The mode is an integer: the value's sign picks the end of its range.
              static_cast<TWChorus&>(node).setChorusMode(value < 0 ? std::numeric_limits<int>::min()
                                                                   : std::numeric_limits<int>::max());
          }}},
        {"flanger",
         [](const std::shared_ptr<TWNode>& in) { return std::shared_ptr<TWNode>(TWFlanger::make(in)); },
         {setter(&TWFlanger::setFrequency), setter(&TWFlanger::setDepth), setter(&TWFlanger::setFeedback),
          setter(&TWFlanger::setDryWetMix)}},
        {"tremolo",
         [](const std::shared_ptr<TWNode>& in) { return std::shared_ptr<TWNode>(TWTremolo::make(in, 5, 1)); },
         {setter(&TWTremolo::setFrequency), setter(&TWTremolo::setDepth)}},
        {"auto-panner",
         [](const std::shared_ptr<TWNode>& in) { return std::shared_ptr<TWNode>(TWAutoPanner::make(in, 5, 1)); },
         {setter(&TWAutoPanner::setFrequency), setter(&TWAutoPanner::setDepth)}},
        {"envelope",
         [](const std::shared_ptr<TWNode>& in) {
             auto node = TWAmplitudeEnvelope::make(in, 0.01, 0.01, 0.8, 0.01);
             node->start();
             return std::shared_ptr<TWNode>(node);
         },
         {setter(&TWAmplitudeEnvelope::setAttackDuration), setter(&TWAmplitudeEnvelope::setDecayDuration),
          setter(&TWAmplitudeEnvelope::setSustainLevel), setter(&TWAmplitudeEnvelope::setReleaseDuration)}},
    };
}

class ModulationNodeHostile : public kxtest::ManagerTest {};

TEST_F(ModulationNodeHostile, NoParameterValueBringsANonFiniteSampleToTheOutput) {
    const double hostile[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e30, -1e30};
    for (const NodeCase& c : nodeCases()) {
        for (std::size_t p = 0; p < c.setters.size(); ++p) {
            for (const double value : hostile) {
                SCOPED_TRACE(std::string(c.name) + ", parameter " + std::to_string(p) + ", value " +
                             std::to_string(value));
                TWManager::setEngine(offlineEngine());
                const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5));
                const auto node = c.make(source);
                TWManager::setOutput(node);
                TWManager::start();
                filternodes::renderEngine(1024);
                // A change while the node plays, taken up by the kernel as a ramp.
                c.setters[p](*node, value);
                const auto out = filternodes::renderEngine(8192);
                TWManager::stop();
                for (const auto& channel : out) {
                    for (std::size_t i = 0; i < channel.size(); ++i) {
                        ASSERT_TRUE(std::isfinite(channel[i])) << "frame " << i << ": " << channel[i];
                    }
                }
            }
        }
    }
}

} // namespace modulation_node_hostile_test
