#pragma once
// For tests of the wrappers over registered built-in units ('dist', 'rvb2'): a unit registered in
// their place that records every parameter set on it, in order and before any clamping, and a
// fixture that puts the built-in units back after each test.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace distortion_reverb_support {

struct Sent {
    std::uint32_t id;
    float value;
    bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Sent& sent) {
    return os << "{" << sent.id << ", " << sent.value << "}";
}

/// Passes its input through; its tree has `count` parameters 0 … count−1 whose range is the
/// whole float range, and every value set on them is kept in `sent`.
class SetRecordingUnit : public platform::RecordingUnit {
public:
    SetRecordingUnit(const platform::ComponentDescription& description, std::uint32_t options, std::uint32_t count)
        : platform::RecordingUnit(description, options,
                                  Configuration{.inputChannels = 2, .outputChannels = 2, .parameterCount = 0}),
          count_(count) {}

    std::vector<Sent> sent;

protected:
    void initializeUnit() override {
        platform::RecordingUnit::initializeUnit();
        std::vector<std::shared_ptr<platform::ParameterNode>> parameters;
        for (std::uint32_t id = 0; id < count_; ++id) {
            parameters.push_back(platform::ParameterTree::createParameter(
                "p" + std::to_string(id), "P" + std::to_string(id), id, std::numeric_limits<float>::lowest(),
                std::numeric_limits<float>::max(), platform::ParameterUnit::Generic, std::nullopt,
                platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable, {}, {}));
        }
        auto tree = platform::ParameterTree::createTree(std::move(parameters));
        tree->setImplementorValueObserver(
            [this](platform::Parameter& parameter, platform::AUValue value) {
                sent.push_back({static_cast<std::uint32_t>(parameter.address()), value});
            });
        setParameterTree(std::move(tree));
    }

private:
    std::uint32_t count_;
};

/// A manager fixture whose tests may register SetRecordingUnit under a built-in description.
class WrapperTest : public kxtest::ManagerTest {
protected:
    void TearDown() override {
        platform::BuiltInEffects::registerAll(platform::ComponentRegistry::shared());
        kxtest::ManagerTest::TearDown();
    }

    /// Until the test ends, units of that subtype are recording units of `count` parameters.
    static void recordUnits(std::uint32_t subType, std::uint32_t count) {
        platform::ComponentRegistry::shared().registerSubclass(
            [count](const platform::ComponentDescription& description, std::uint32_t options) {
                return std::static_pointer_cast<platform::AudioUnit>(
                    platform::AudioUnit::make<SetRecordingUnit>(description, options, count));
            },
            platform::BuiltInEffects::description(subType), "Recording", 1);
    }

    /// The recording unit behind a wrapper (its au()).
    template <typename Node>
    static SetRecordingUnit& recorder(const Node& node) {
        return dynamic_cast<SetRecordingUnit&>(node.au().audioUnit());
    }
};

} // namespace distortion_reverb_support
