#pragma once
// Seams and helpers for the effect-node tests: a kernel that records every set-parameter before
// passing it on, a unit class that wraps its kernel in one, the check of a recipe node against
// its table, and offline rendering of a node between a source and the engine's output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/ComponentRegistry.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace filternodes {

struct SetParameterCall {
    std::uint64_t address;
    float value;
    bool immediate;
    bool operator==(const SetParameterCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SetParameterCall& c) {
    return os << "{" << c.address << ", " << c.value << ", " << (c.immediate ? "immediate" : "ramped") << "}";
}

/// Passes everything on to the kernel it wraps and records each set-parameter. With reportsSetUp
/// false it reports itself not set up. Recorders of further calls derive from it.
class RecordingKernel : public TWDSPBase {
public:
    explicit RecordingKernel(TWDSPBase* inner) : inner_(inner) {
        channelCount = inner->channelCount;
        sampleRate = inner->sampleRate;
    }
    ~RecordingKernel() override { delete inner_; }

    void process(std::uint32_t frameCount, std::uint32_t bufferOffset) override {
        inner_->now = now;
        inner_->process(frameCount, bufferOffset);
    }
    void setParameter(std::uint64_t address, float value, bool immediate) override {
        calls.push_back({address, value, immediate});
        inner_->setParameter(address, value, immediate);
    }
    float getParameter(std::uint64_t address) override { return inner_->getParameter(address); }
    void reset() override { inner_->reset(); }
    void clear() override { inner_->clear(); }
    void setBuffers(platform::AudioBufferList* in, platform::AudioBufferList* out) override {
        TWDSPBase::setBuffers(in, out);
        inner_->setBuffers(in, out);
    }
    void init(int channels, double rate) override {
        TWDSPBase::init(channels, rate);
        inner_->init(channels, rate);
    }
    void deinit() override { inner_->deinit(); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    bool isPlaying() override { return inner_->isPlaying(); }
    bool isSetUp() override { return reportsSetUp && inner_->isSetUp(); }
    void startRamp(std::uint64_t address, float value, std::uint32_t duration) override {
        inner_->startRamp(address, value, duration);
    }

    TWDSPBase& inner() { return *inner_; }

    std::vector<SetParameterCall> calls;
    bool reportsSetUp = true;

private:
    TWDSPBase* inner_;
};

/// The node's own unit class with its kernel wrapped in a Kernel (a RecordingKernel or one
/// derived from it).
template <typename Unit, typename Kernel = RecordingKernel>
class RecordingUnit : public Unit {
public:
    using Unit::Unit;
    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override {
        return new Kernel(Unit::initDSP(sampleRate, channelCount));
    }
};

template <typename Unit>
platform::ComponentRegistry::Factory unitFactory() {
    return [](const platform::ComponentDescription& description, std::uint32_t options) {
        return std::static_pointer_cast<platform::AudioUnit>(platform::AudioUnit::make<Unit>(description, options));
    };
}

/// While it lives, nodes of type Node are built over unit class Unit.
template <typename Node, typename Unit>
class ScopedUnitClass {
public:
    ScopedUnitClass() { Node::setUnitFactoryForTesting(unitFactory<Unit>()); }
    ~ScopedUnitClass() { Node::setUnitFactoryForTesting({}); }
    ScopedUnitClass(const ScopedUnitClass&) = delete;
    ScopedUnitClass& operator=(const ScopedUnitClass&) = delete;
};

template <typename Node>
RecordingKernel& recorder(const Node& node) {
    auto* kernel = dynamic_cast<RecordingKernel*>(node.internalAU()->kernel());
    if (kernel == nullptr) throw std::logic_error("not a recording unit");
    return *kernel;
}

/// The log entry a message from that site writes.
inline std::string logEntry(const std::string& file, const std::string& function, int line,
                            const std::string& message) {
    const std::string where = file + ":" + function + ":" + std::to_string(line);
    return where + ":" + message + " (" + where + ")";
}

/// One tree parameter as the node's table gives it.
struct TableRow {
    const char* identifier;
    const char* displayName;
    float minimum;
    float maximum;
    platform::ParameterUnit unit;
    double value;
};

/// A recipe node's table: its subtype, the function and line of its tree-failure log, its rows.
struct NodeTable {
    const char* subType;
    const char* function;
    int treeFailedLine;
    std::vector<TableRow> rows;
};

/// A recipe node built with its default arguments against its table: description, registration,
/// tree, node values, the kernel's starting values, the ramp duration set to `rampDuration` at
/// the address after the parameters, and the failure log line when another class answers the
/// description. `alsoCheck` runs on the node last, before it goes.
template <typename Node>
void checkNodeTable(const NodeTable& e, platform::LogCapture& capture, double rampDuration,
                    const std::function<void(Node&)>& alsoCheck = {}) {
    const std::string name = tw::unqualifiedTypeName(typeid(Node));
    SCOPED_TRACE(name);
    const auto& d = Node::ComponentDescription;
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    EXPECT_EQ(d.componentSubType, platform::fourCC(e.subType));
    EXPECT_EQ(d.componentManufacturer, platform::fourCC("TnWr"));
    EXPECT_EQ(d.componentFlags, 2u);
    EXPECT_EQ(d.componentFlagsMask, 0u);
    const std::size_t n = e.rows.size();
    {
        const ScopedUnitClass<Node, RecordingUnit<typename Node::TWAudioUnitType>> seam;
        const auto node = Node::make();
        const auto found = platform::ComponentRegistry::shared().components(d);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.back().name, "Local " + name);
        EXPECT_TRUE(node->isStarted());
        EXPECT_EQ(node->rampDuration(), TWSettings::rampDuration());
        ASSERT_NE(node->internalAU(), nullptr);
        const auto& children = node->internalAU()->parameterTree()->children();
        ASSERT_EQ(children.size(), n);
        auto& kernel = filternodes::recorder(*node);
        for (std::size_t i = 0; i < n; ++i) {
            const TableRow& row = e.rows[i];
            SCOPED_TRACE(row.identifier);
            const auto p = std::dynamic_pointer_cast<platform::Parameter>(children[i]);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->identifier(), row.identifier);
            EXPECT_EQ(p->displayName(), row.displayName);
            EXPECT_EQ(p->address(), i);
            EXPECT_EQ(p->minValue(), row.minimum);
            EXPECT_EQ(p->maxValue(), row.maximum);
            EXPECT_EQ(p->unit(), row.unit);
            EXPECT_EQ(p->flags(), 0xC2000000u);
            EXPECT_EQ(p->value(), static_cast<float>(row.value));
            EXPECT_EQ(node->parameter(i), p);
            EXPECT_EQ(node->value(i), row.value);
            EXPECT_EQ(kernel.inner().getParameter(i), static_cast<float>(row.value));
        }
        kernel.calls.clear();
        node->setRampDuration(rampDuration);
        EXPECT_EQ(kernel.calls, (std::vector<SetParameterCall>{{n, static_cast<float>(rampDuration), false}}));
        if (alsoCheck) alsoCheck(*node);
    }
    {
        // Another class answers the description: the node's own log line.
        const ScopedUnitClass<Node, TWDCBlockAudioUnit> otherClass;
        capture.clear();
        const auto node = Node::make();
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{logEntry(name + ".cpp", e.function, e.treeFailedLine,
                                                                         "Parameter Tree Failed")});
    }
}

/// The sample at frame n of a stereo test signal: a sine of the amplitude plus an offset.
inline float testSample(double frequency, double amplitude, double offset, std::int64_t n, double rate) {
    return static_cast<float>(offset + amplitude * std::sin(2 * std::numbers::pi * frequency * double(n) / rate));
}

/// A stereo source of testSample on both channels.
inline std::shared_ptr<platform::AudioNode> testSource(double frequency, double amplitude, double offset = 0) {
    const double rate = TWSettings::sampleRate();
    return platform::SourceNode::make(
        [=, next = std::int64_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                    platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                const float value = testSample(frequency, amplitude, offset, next, rate);
                for (std::uint32_t c = 0; c < output.numberBuffers; ++c) output.channel(c)[i] = value;
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

/// The engine's output for that many frames, in cycles of at most `cycle` frames, per channel.
inline std::vector<std::vector<float>> renderEngine(std::uint32_t frames, std::uint32_t cycle = 512) {
    const auto format = TWSettings::audioFormat();
    auto buffer = platform::PCMBuffer::make(format, kxtest::kMaximumFrames);
    std::vector<std::vector<float>> channels(format.channelCount());
    for (std::uint32_t done = 0; done < frames;) {
        const auto n = std::min(cycle, frames - done);
        EXPECT_EQ(TWManager::engine()->renderOffline(n, *buffer), platform::ManualRenderingStatus::Success);
        for (std::uint32_t c = 0; c < format.channelCount(); ++c) {
            channels[c].insert(channels[c].end(), buffer->floatChannelData()[c], buffer->floatChannelData()[c] + n);
        }
        done += n;
    }
    return channels;
}

inline double rms(const std::vector<float>& samples, std::size_t from = 0) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return samples.size() > from ? std::sqrt(sum / double(samples.size() - from)) : 0.0;
}

} // namespace filternodes
