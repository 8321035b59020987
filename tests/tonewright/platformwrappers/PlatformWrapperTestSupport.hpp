#pragma once
// Seams for the platform-wrapper tests: a unit that logs every parameter set and read made on it
// through the numbered-parameter calls, registered in the shared registry in place of a
// built-in unit while a scope lives, a fixture that keeps the registry as each test found it,
// and the engine's view of the wrappers' connections.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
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

using SavedRegistrations = std::vector<platform::ComponentRegistry::Registration>;

/// Every registration of the shared registry, factories included, in the order it answers them.
inline SavedRegistrations saveRegistrations() {
    return platform::ComponentRegistry::shared().components(platform::ComponentDescription{});
}

/// Makes every saved registration again, in its order, so that each description is answered as
/// when they were saved.
inline void restoreRegistrations(const SavedRegistrations& saved) {
    auto& registry = platform::ComponentRegistry::shared();
    for (const auto& r : saved) registry.registerSubclass(r.factory, r.description, r.name, r.version);
}

/// One registration, as the tests compare them.
struct RegistrationEntry {
    platform::ComponentDescription description;
    std::string name;
    std::uint32_t version;
    bool operator==(const RegistrationEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const RegistrationEntry& e) {
    return os << platform::fourCCText(e.description.componentType) << "/"
              << platform::fourCCText(e.description.componentSubType) << "/"
              << platform::fourCCText(e.description.componentManufacturer) << " \"" << e.name << "\" " << e.version;
}

inline std::vector<RegistrationEntry> entriesOf(const SavedRegistrations& saved) {
    std::vector<RegistrationEntry> entries;
    for (const auto& r : saved) entries.push_back({r.description, r.name, r.version});
    return entries;
}

/// The shared registry's registrations now.
inline std::vector<RegistrationEntry> registrations() { return entriesOf(saveRegistrations()); }

/// While it lives, the shared registry answers `description` with logging units; afterwards it is
/// as the scope found it: every registration it held then is made again, in its order. Scopes
/// nest, and a scope left by a failed assertion or an exception restores it as well.
class ScopedLoggingUnit {
public:
    ScopedLoggingUnit(const platform::ComponentDescription& description, std::vector<std::uint32_t> addresses)
        : log(std::make_shared<ParameterLog>()), saved_(saveRegistrations()) {
        platform::ComponentRegistry::shared().registerSubclass(
            [addresses, log = log](const platform::ComponentDescription& made,
                                   std::uint32_t options) -> std::shared_ptr<platform::AudioUnit> {
                return platform::AudioUnit::make<ParameterLogUnit>(made, options, addresses, log);
            },
            description, "Logging unit", 1);
    }
    ~ScopedLoggingUnit() { restoreRegistrations(saved_); }
    ScopedLoggingUnit(const ScopedLoggingUnit&) = delete;
    ScopedLoggingUnit& operator=(const ScopedLoggingUnit&) = delete;

    std::shared_ptr<ParameterLog> log;

private:
    SavedRegistrations saved_;
};

/// A manager fixture that fails a test which leaves the shared registry otherwise than it found
/// it, and puts it back, so that no later test of the process meets a stand-in unit.
class RegistryKeepingTest : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        registryBefore_ = saveRegistrations();
    }
    void TearDown() override {
        EXPECT_EQ(registrations(), entriesOf(registryBefore_)) << "the test left the shared registry altered";
        restoreRegistrations(registryBefore_);
        kxtest::ManagerTest::TearDown();
    }

private:
    SavedRegistrations registryBefore_;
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
