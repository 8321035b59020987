// The variable and stereo delay nodes: their trees, the arguments sent at once, the ping-pong
// switch as a Bool that never ramps, clear(), and delays heard through the engine at 44.1 kHz.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "DelayNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/VariableDelay/TWVariableDelay.hpp"

namespace delay_node_test {

using Call = filternodes::SetParameterCall;
using RecordingStereoDelay =
    filternodes::ScopedUnitClass<TWStereoDelay, filternodes::RecordingUnit<TWStereoDelayAudioUnit>>;
using RecordingVariableDelay =
    filternodes::ScopedUnitClass<TWVariableDelay, filternodes::RecordingUnit<TWVariableDelayAudioUnit>>;

// The delay nodes are checked at two levels: as parameter calls arriving at a recording kernel,
// and as audio rendered offline. For the first, a seam swaps in a recording unit class before the
// node is made, and the test then reads the recorded calls. For the second, wire() installs a
// fresh engine, builds the source and node, makes the node the output and starts, after which the
// test renders frames and stops the manager. The engine belongs to the shared TWManager, so a
// rendering test wires its own chain before it reads any sound.
class DelayNode : public kxtest::ManagerTest {
protected:
    /// A fresh offline engine with source → node → output, started.
    template <typename Node>
    void wire(const std::shared_ptr<platform::AudioNode>& source,
              const std::function<std::shared_ptr<Node>(const std::shared_ptr<TWNode>&)>& make, std::shared_ptr<Node>& node) {
        // The engine is replaced before the source and node are made, so both are built while the
        // new engine is the current one; the output has to be set before start().
        TWManager::setEngine(offlineEngine());
        node = make(kxtest::SourceTWNode::make(source));
        TWManager::setOutput(node);
        TWManager::start();
    }
};

// Rows stand in address order, so a row's index is also the address looked up. Inserting a
// parameter in the middle shifts every later row.
TEST_F(DelayNode, TreesHoldTheirParametersWithTheirFlags) {
    struct Row {
        const char* identifier;
        double minimum, maximum;
        platform::ParameterUnit unit;
        std::uint32_t flags;
    };
    // An ASSERT inside this lambda leaves only the lambda, so a broken stereo tree still lets the
    // variable delay's tree be checked. The size comparison comes first because the loop would not
    // notice a surplus parameter.
    const auto check = [](const std::shared_ptr<platform::ParameterTree>& tree, const std::vector<Row>& rows) {
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->allParameters().size(), rows.size());
        for (std::size_t a = 0; a < rows.size(); ++a) {
            const auto p = tree->parameterWithAddress(a);
            ASSERT_NE(p, nullptr) << a;
            EXPECT_EQ(p->identifier(), rows[a].identifier);
            EXPECT_EQ(p->minValue(), rows[a].minimum);
            EXPECT_EQ(p->maxValue(), rows[a].maximum);
            EXPECT_EQ(p->unit(), rows[a].unit);
            EXPECT_EQ(p->flags(), rows[a].flags) << rows[a].identifier;
        }
    };
    using U = platform::ParameterUnit;
    // The flags of pingPong lack the bit 0x02000000 that the other three carry; it is also the one
    // Boolean here.
    check(TWStereoDelay::make()->internalAU()->parameterTree(),
          {{"time", 0, 2, U::Seconds, 0xC2000000u},
           {"feedback", 0, 1, U::Generic, 0xC2000000u},
           {"dryWetMix", 0, 1, U::Generic, 0xC2000000u},
           {"pingPong", 0, 1, U::Boolean, 0xC0000000u}});
    // The same identifier has a different range on each node: time ends at 2 seconds on the stereo
    // delay and at 10 on this one.
    check(TWVariableDelay::make()->internalAU()->parameterTree(),
          {{"time", 0, 10, U::Seconds, 0xC2000000u}, {"feedback", 0, 1, U::Generic, 0xC2000000u}});
    EXPECT_EQ(TWStereoDelay::ComponentDescription.componentSubType, platform::fourCC("sdly"));
    EXPECT_EQ(TWVariableDelay::ComponentDescription.componentSubType, platform::fourCC("vdla"));
}

TEST_F(DelayNode, StereoDelayPingPongIsSentAtOnceAndOnlyWhenItChanges) {
    // The seam must be in place before make(), since it decides which unit class the node gets; it
    // lasts until the end of the test.
    const RecordingStereoDelay seam;
    const auto node = TWStereoDelay::make(nullptr, 1.0, 0.3, 0.4, 0.7, true);
    // This is a reference to the recorder's own list, so calls made later show up in it without
    // fetching it again.
    auto& calls = filternodes::recorder(*node).calls;
    // Only the last four calls are compared, so anything sent earlier during set-up does not
    // affect the result. The leading 1.0 given to make() is not among these four.
    const std::vector<Call> sent(calls.end() - 4, calls.end());
    // The kernel takes floats, hence 0.3f here, while the node's getters below still return the
    // double 0.3. The switch travels as 1.0f for true, and the last field marks a value applied at
    // once.
    EXPECT_EQ(sent, (std::vector<Call>{{0, 0.3f, true}, {1, 0.4f, true}, {2, 0.7f, true}, {3, 1.0f, true}}));
    EXPECT_TRUE(node->pingPong());
    EXPECT_EQ(node->time(), 0.3);
    EXPECT_EQ(node->dryWetMix(), 0.7);

    const std::size_t before = calls.size();
    node->setPingPong(true);
    // Setting the value it already has sends nothing, so the count stays put.
    EXPECT_EQ(calls.size(), before);
    // Set up, the node writes the tree parameter, which reaches the kernel as a change.
    node->setPingPong(false);
    // The count must have grown by exactly one before back() is read; otherwise back() could show
    // an older call.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), (Call{3, 0.0f, false}));
    EXPECT_FALSE(node->pingPong());

    // Defaults: time 0, feedback 0, mix 0.5, ping-pong off, all at once in address order.
    const auto plain = TWStereoDelay::make();
    const auto& plainCalls = filternodes::recorder(*plain).calls;
    EXPECT_EQ(std::vector<Call>(plainCalls.end() - 4, plainCalls.end()),
              (std::vector<Call>{{0, 0, true}, {1, 0, true}, {2, 0.5f, true}, {3, 0, true}}));
    plain->setRampDuration(0.2);
    // The ramp duration is sent to the address just past the last parameter: 0 to 3 are taken, so
    // it goes to 4.
    EXPECT_EQ(plainCalls.back().address, 4u);
}

// The recorder sits in front of the real kernel, which lets one test see both the raw value sent
// and the value kept after limiting.
TEST_F(DelayNode, VariableDelayStoresAnyTimeAndItsKernelLimitsIt) {
    const RecordingVariableDelay seam;
    const auto node = TWVariableDelay::make(nullptr, 12, 0.2, 0.5);
    auto& kernel = filternodes::recorder(*node);
    // 12 lies above the maximum of 10, yet it is sent and stored unchanged. The inner kernel
    // reduces it, so reading address 0 there gives 10.
    EXPECT_EQ(std::vector<Call>(kernel.calls.end() - 2, kernel.calls.end()),
              (std::vector<Call>{{0, 12.0f, true}, {1, 0.2f, true}}));
    EXPECT_EQ(node->time(), 12);
    EXPECT_EQ(kernel.inner().getParameter(0), 10.0f);
    node->setTime(3);
    EXPECT_EQ(kernel.calls.back(), (Call{0, 3.0f, false}));
    // NaN is refused and the earlier 0.2 stays. A comparison with NaN is false, so a plain range
    // check would not reliably catch it.
    node->setFeedback(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(node->feedback(), 0.2);
    node->setRampDuration(0.1);
    // With two parameters at 0 and 1, the ramp duration goes to address 2.
    EXPECT_EQ(kernel.calls.back().address, 2u);
}

TEST_F(DelayNode, VariableDelayBuiltWithAShortMaximumStillDelaysThreeSeconds) {
    std::shared_ptr<TWVariableDelay> node;
    wire<TWVariableDelay>(delaynodes::impulseSource({0}),
                          [](const std::shared_ptr<TWNode>& in) { return TWVariableDelay::make(in, 3, 0, 0.5); }, node);
    // 3 s at 44100 Hz is frame 132300; the extra 512 frames keep the echo inside the buffer.
    const auto out = filternodes::renderEngine(132300 + 512, 4096);
    TWManager::stop();
    for (const auto& channel : out) {
        // With no echo firstLoud returns the channel size, 132812, which fails the comparison
        // while the next line still reads a valid index. The match also proves that the impulse at
        // frame 0 is not heard directly.
        EXPECT_EQ(delaynodes::firstLoud(channel, 1e-3f), 132300u);
        EXPECT_NEAR(channel[132300], 1.0f, 1e-3);
    }
}

// Output frame i is compared with input frame i, so the defaults may add neither delay nor gain.
TEST_F(DelayNode, VariableDelayDefaultsPassTheInput) {
    std::shared_ptr<TWVariableDelay> node;
    wire<TWVariableDelay>(filternodes::testSource(440, 0.5),
                          [](const std::shared_ptr<TWNode>& in) { return TWVariableDelay::make(in); }, node);
    const auto out = filternodes::renderEngine(4096);
    TWManager::stop();
    for (const auto& channel : out)
        for (std::size_t i = 0; i < channel.size(); ++i)
            ASSERT_NEAR(channel[i], filternodes::testSample(440, 0.5, 0, std::int64_t(i), 44100), 1e-5) << i;
}

// The pass without clear() is the control: it shows that the first echo would have been heard.
TEST_F(DelayNode, ClearSilencesStoredEchoesAndNewInputIsStillDelayed) {
    // Impulses at 0 and 20000, a 0.5 s delay: the echo of the first (due at 22050) is cleared at
    // 13312; the second still comes back at 42050. Without clear() both come back.
    for (const bool clearing : {false, true}) {
        SCOPED_TRACE(clearing);
        for (const bool variable : {false, true}) {
            SCOPED_TRACE(variable ? "variable delay" : "stereo delay");
            // The lambdas stored here capture the node pointers by reference, so those pointers
            // are declared in the same loop body and outlive each use.
            std::function<void()> clear;
            std::shared_ptr<TWStereoDelay> stereo;
            std::shared_ptr<TWVariableDelay> line;
            if (variable) {
                wire<TWVariableDelay>(delaynodes::impulseSource({0, 20000}),
                                      [](const std::shared_ptr<TWNode>& in) { return TWVariableDelay::make(in, 0.5); },
                                      line);
                clear = [&] { line->clear(); };
            } else {
                wire<TWStereoDelay>(delaynodes::impulseSource({0, 20000}),
                                    [](const std::shared_ptr<TWNode>& in) {
                                        // A mix of 0.5 halves the echo, so the later threshold of
                                        // 0.2 suits both nodes. Feedback 0 gives one echo per
                                        // impulse.
                                        return TWStereoDelay::make(in, 2, 0.5, 0, 0.5);
                                    },
                                    stereo);
                clear = [&] { stereo->clear(); };
            }
            // 13312 is 26 blocks of 512, so clear() falls between two renders, after the first
            // impulse has been stored and before the second arrives.
            auto out = filternodes::renderEngine(13312, 512);
            if (clearing) clear();
            const auto rest = filternodes::renderEngine(44100 - 13312, 512);
            TWManager::stop();
            // Joining both parts makes an index equal the frame counted from the start, which the
            // windows below rely on.
            out[0].insert(out[0].end(), rest[0].begin(), rest[0].end());
            const auto peak = [&](std::size_t from, std::size_t to) {
                float p = 0;
                for (std::size_t i = from; i < to; ++i) p = std::max(p, std::abs(out[0][i]));
                return p;
            };
            // The window starts at 21000 to leave out the stereo delay's dry impulse at 20000, and
            // surrounds the echo due at 22050.
            if (clearing) EXPECT_LT(peak(21000, 23000), 1e-4f);
            else EXPECT_GT(peak(21000, 23000), 0.2f);
            EXPECT_GT(peak(41000, 43000), 0.2f);
        }
    }
}

TEST_F(DelayNode, WithoutAUnitClearAndSettersOnlyStore) {
    // The stereo delay is given the variable delay's unit class, so internalAU() is null and the
    // calls below must work without a unit.
    const filternodes::ScopedUnitClass<TWStereoDelay, TWVariableDelayAudioUnit> otherClass;
    const auto node = TWStereoDelay::make(nullptr, 2, 0.1, 0.2, 0.3, true);
    EXPECT_EQ(node->internalAU(), nullptr);
    node->clear();
    node->setPingPong(false);
    EXPECT_FALSE(node->pingPong());
    EXPECT_FALSE(node->isStarted());
    // The failure is logged once, at construction; neither clear() nor the setter adds another
    // entry.
    EXPECT_EQ(logCount("Parameter Tree Failed"), 1u);
}

} // namespace delay_node_test
