#pragma once
// Seams for the platform-wrapper tests: a unit that logs every parameter set and read made on it
// through the numbered-parameter calls, registered in the shared registry in place of a
// built-in unit while a scope lives, and the engine's view of the wrappers' connections.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace platformwrappers {

struct ParameterCall {
    std::uint32_t parameter;
    float value;
    bool operator==(const ParameterCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ParameterCall& c) {
    return os << "{" << c.parameter << ", " << c.value << "}";
}

/// What every logging unit made in a scope saw.
struct ParameterLog {
    std::vector<ParameterCall> sets;
    std::vector<std::uint32_t> reads;
};

/// A stereo effect unit whose parameters (at the given addresses, any float value accepted) log
/// every set and read. A read answers the address times 0.5 for an address at or above 1000
/// (read-outs), else the value set last. It renders nothing: the tests that use it do not render.
class ParameterLogUnit : public platform::AudioUnit {
public:
    ParameterLogUnit(const platform::ComponentDescription& description, std::uint32_t options,
                     std::vector<std::uint32_t> addresses, std::shared_ptr<ParameterLog> log)
        : AudioUnit(description, options), addresses_(std::move(addresses)), log_(std::move(log)) {
        const auto format = platform::AudioFormat::standard(44100, 2);
        setInputBusses(std::make_shared<platform::AudioUnitBusArray>(
            *this, platform::AudioUnitBusType::Input, std::vector{platform::AudioUnitBus::make(format)}));
        setOutputBusses(std::make_shared<platform::AudioUnitBusArray>(
            *this, platform::AudioUnitBusType::Output, std::vector{platform::AudioUnitBus::make(format)}));
    }

protected:
    void initializeUnit() override {
        std::vector<std::shared_ptr<platform::ParameterNode>> parameters;
        for (const auto address : addresses_) {
            parameters.push_back(platform::ParameterTree::createParameter(
                "p" + std::to_string(address), "P" + std::to_string(address), address,
                std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(),
                platform::ParameterUnit::Generic, std::nullopt,
                platform::ParameterFlag::IsReadable | platform::ParameterFlag::IsWritable, {}, {}));
        }
        auto tree = platform::ParameterTree::createTree(std::move(parameters));
        tree->setImplementorValueObserver([log = log_](platform::Parameter& parameter, platform::AUValue value) {
            log->sets.push_back({static_cast<std::uint32_t>(parameter.address()), value});
        });
        tree->setImplementorValueProvider([log = log_](const platform::Parameter& parameter) -> platform::AUValue {
            const auto address = static_cast<std::uint32_t>(parameter.address());
            log->reads.push_back(address);
            if (address >= 1000) return static_cast<platform::AUValue>(address) * 0.5f;
            for (auto it = log->sets.rbegin(); it != log->sets.rend(); ++it) {
                if (it->parameter == address) return it->value;
            }
            return 0;
        });
        setParameterTree(std::move(tree));
    }

private:
    std::vector<std::uint32_t> addresses_;
    std::shared_ptr<ParameterLog> log_;
};

/// While it lives, the shared registry answers `description` with logging units; afterwards the
/// built-in units are registered again.
class ScopedLoggingUnit {
public:
    ScopedLoggingUnit(const platform::ComponentDescription& description, std::vector<std::uint32_t> addresses)
        : log(std::make_shared<ParameterLog>()) {
        platform::ComponentRegistry::shared().registerSubclass(
            [addresses, log = log](const platform::ComponentDescription& made,
                                   std::uint32_t options) -> std::shared_ptr<platform::AudioUnit> {
                return platform::AudioUnit::make<ParameterLogUnit>(made, options, addresses, log);
            },
            description, "Logging unit", 1);
    }
    ~ScopedLoggingUnit() { platform::BuiltInEffects::registerAll(platform::ComponentRegistry::shared()); }
    ScopedLoggingUnit(const ScopedLoggingUnit&) = delete;
    ScopedLoggingUnit& operator=(const ScopedLoggingUnit&) = delete;

    std::shared_ptr<ParameterLog> log;
};

/// The destinations of output bus 0 of the node on the shared engine.
inline std::vector<platform::ConnectionPoint> destinations(const std::shared_ptr<platform::AudioNode>& node) {
    return TWManager::engine()->outputConnectionPoints(node, 0);
}

/// Whether the source's output bus 0 feeds the node.
inline bool feeds(const std::shared_ptr<platform::AudioNode>& source, const std::shared_ptr<platform::AudioNode>& node) {
    for (const auto& point : destinations(source)) {
        if (point.node == node) return true;
    }
    return false;
}

} // namespace platformwrappers
