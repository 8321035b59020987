// The guitar processor and tube compressor nodes over their native units: registration, tree
// look-ups before the arguments go through the unit's setters in order, setters through the unit
// before it is set up and through the tree after, `rageIsOn` always reaching the unit, the unit's
// own ramp duration, the failure paths, hostile values and rendering.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DynamicsNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/KolvexGuitarProcessor/TWKolvexGuitarProcessor.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/TempestorCompressor/TWTempestorCompressor.hpp"
#include "Tonewright/Native/Units/TWKolvexGuitarProcessorAudioUnit.hpp"
#include "Tonewright/Native/Units/TWTempestorCompressorAudioUnit.hpp"

namespace dynamics_native_unit_node_test {

using namespace dynamics_node_test_support;

// Watches two effect nodes from the outside and compares what a node stores with what its unit
// receives. SetterCalls records calls made on the unit's setters, TreeWrites records values
// written through the parameter tree, and treeValue reads back the value in force. The constructor
// sends its arguments while make runs, so a recorder or a substitute unit class has to exist
// before the node is built. Observers and unit factories are set per node class, and the ramp
// duration and engine are shared by the whole process, so scoped helpers, TearDown and
// TWManager::stop undo them.
template <typename Node>
using Entries = std::vector<typename SetterCalls<Node>::Entry>;

class NativeUnitNodes : public kxtest::ManagerTest {
protected:
    void TearDown() override {
        // The setting is static, so the 0.04 that one test installs would otherwise carry over
        // into whichever test runs next.
        TWSettings::setRampDuration(0.0002);
        kxtest::ManagerTest::TearDown();
    }

    /// The value the unit's tree reads for that identifier (its kernel's value).
    template <typename Node>
    static float treeValue(const Node& node, const char* identifier) {
        // Needs a node that has both a unit and a tree, since both are dereferenced. An identifier
        // the tree lacks gives NaN, which equals nothing, so an EXPECT_EQ on it fails instead of
        // matching by accident.
        const auto p = tw::parameter(*node.internalAU()->parameterTree(), identifier);
        return p ? p->value() : std::numeric_limits<float>::quiet_NaN();
    }
};

/// A guitar-processor unit that builds no tree.
class TreelessKolvexUnit : public TWKolvexGuitarProcessorAudioUnit {
public:
    using TWKolvexGuitarProcessorAudioUnit::TWKolvexGuitarProcessorAudioUnit;

protected:
    // Calls the base of the direct parent and so skips the parent's own createParameters, the step
    // that would build the tree. The unit itself still exists and has the class the node expects,
    // which separates this case from a node without a unit.
    void createParameters() override { TWSingleInputAudioUnit::createParameters(); }
};

/// A tube-compressor unit that builds no tree.
class TreelessTempestorUnit : public TWTempestorCompressorAudioUnit {
public:
    using TWTempestorCompressorAudioUnit::TWTempestorCompressorAudioUnit;

protected:
    // Skips the parent's version in the same way as TreelessKolvexUnit, so the node gets its unit
    // but finds no parameters in it.
    void createParameters() override { TWSingleInputAudioUnit::createParameters(); }
};

/// While it lives, nodes of type Node are built over unit class Unit.
template <typename Node, typename Unit>
class ScopedNativeUnitClass {
public:
    // The factory is stored per Node class and has to be in place before make, because the node
    // gets its unit while it is being built.
    ScopedNativeUnitClass() { Node::setUnitFactoryForTesting(filternodes::unitFactory<Unit>()); }
    // Clears the factory instead of restoring an earlier one, so two of these for the same Node
    // must not be nested: the inner one's end would also end the outer one's effect.
    ~ScopedNativeUnitClass() { Node::setUnitFactoryForTesting({}); }
    // A copy would clear the factory when it is destroyed, while the original is still meant to be
    // in force.
    ScopedNativeUnitClass(const ScopedNativeUnitClass&) = delete;
    ScopedNativeUnitClass& operator=(const ScopedNativeUnitClass&) = delete;
};


TEST_F(NativeUnitNodes, DescriptionsAndRegistration) {
    struct Case {
        platform::ComponentDescription description;
        const char* subType;
        std::function<std::shared_ptr<TWNode>()> make;
        const char* name;
    };
    const Case cases[] = {
        {TWKolvexGuitarProcessor::ComponentDescription, "kvgp", [] { return TWKolvexGuitarProcessor::make(); },
         "Local TWKolvexGuitarProcessor"},
        {TWTempestorCompressor::ComponentDescription, "tpst", [] { return TWTempestorCompressor::make(); },
         "Local TWTempestorCompressor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.description.componentType, platform::fourCC("aufx"));
        EXPECT_EQ(c.description.componentSubType, platform::fourCC(c.subType));
        EXPECT_EQ(c.description.componentManufacturer, platform::fourCC("TnWr"));
        EXPECT_EQ(c.description.componentFlags, 2u);
        EXPECT_EQ(c.description.componentFlagsMask, 0u);
        // The node is built before the registry is asked, so the look-up sees whatever building it
        // has registered.
        const auto node = c.make();
        const auto found = platform::ComponentRegistry::shared().components(c.description);
        ASSERT_FALSE(found.empty());
        // Only the last match is compared, so other components that answer the same description
        // earlier in the list do not matter.
        EXPECT_EQ(found.back().name, c.name);
        EXPECT_EQ(found.back().version, 0xFFFFFFFFu);
        ASSERT_NE(node->avAudioUnit(), nullptr);
        EXPECT_EQ(node->avAudioUnit()->engine(), nullptr) << "nothing connected yet";
        // make is wrapped to return the common TWNode, which is why starting and stopping is
        // reached through a cast. A null result ends the test before it is used.
        auto* toggle = dynamic_cast<TWToggleable*>(node.get());
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(toggle->isStarted());
        toggle->stop();
        EXPECT_FALSE(toggle->isStarted());
        toggle->start();
        EXPECT_TRUE(toggle->isStarted());
    }
}

TEST_F(NativeUnitNodes, BuildingLooksUpTheTreeThenSendsTheArgumentsThroughTheSettersInOrder) {
    // A value unlike the one TearDown restores, so finding 0.04 on the node shows that the setting
    // was read when the node was built.
    TWSettings::setRampDuration(0.04);
    {
        // Has to come before make: the six calls expected below all happen inside the constructor.
        const SetterCalls<TWKolvexGuitarProcessor> calls;
        const auto node = TWKolvexGuitarProcessor::make();
        // The third field is true only if each parameter field of the node was already filled when
        // the call came. A setter called halfway through the look-ups would be recorded with false
        // and fail the comparison, so this checks order between the two stages as well as among
        // the setters.
        EXPECT_EQ(calls.entries, (Entries<TWKolvexGuitarProcessor>{{"setPreGain", 5, true},
                                                                   {"setPostGain", 0.7f, true},
                                                                   {"setLowGain", 0, true},
                                                                   {"setMidGain", 0, true},
                                                                   {"setHighGain", 0, true},
                                                                   {"setDistortion", 1, true}}));
        const char* identifiers[] = {"preGain", "postGain", "lowGain", "midGain", "highGain", "distortion"};
        for (std::size_t i = 0; i < 6; ++i) ASSERT_EQ(node->parameter(i)->identifier(), identifiers[i]);
        // The named accessor and the index must give the same object; index 5 is also the address
        // that later tests expect in tree writes for distortion.
        EXPECT_EQ(node->distortionParameter(), node->parameter(5));
        EXPECT_EQ(node->rampDuration(), 0.04) << "the settings' duration, not sent";
        EXPECT_EQ(node->preGain(), 5.0);
        EXPECT_EQ(node->postGain(), 0.7);
        EXPECT_EQ(node->distortion(), 1.0);
    }
    {
        const SetterCalls<TWTempestorCompressor> calls;
        const auto node = TWTempestorCompressor::make();
        EXPECT_EQ(calls.entries, (Entries<TWTempestorCompressor>{{"setRatio", 1, true},
                                                                 {"setThreshold", 0, true},
                                                                 {"setAttackDuration", 0.1f, true},
                                                                 {"setReleaseDuration", 0.1f, true},
                                                                 {"setRage", 0.1f, true},
                                                                 {"setRageIsOn", 1, true}}));
        // Five identifiers against six setter calls: rageIsOn has no parameter in the tree, so its
        // state is read from the node instead.
        const char* identifiers[] = {"ratio", "threshold", "attackDuration", "releaseDuration", "rage"};
        for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(node->parameter(i)->identifier(), identifiers[i]);
        EXPECT_TRUE(node->rageIsOn());
        // The unit's own setters took them: they hold attack and release at 20 … 500, where its
        // tree would have taken 0.1.
        EXPECT_EQ(treeValue(*node, "attackDuration"), 20.0f);
        EXPECT_EQ(treeValue(*node, "releaseDuration"), 20.0f);
        EXPECT_FLOAT_EQ(treeValue(*node, "rage"), 0.1f);
    }
    // Arguments reach the unit as given (as 32-bit floats).
    const auto kolvex = TWKolvexGuitarProcessor::make(nullptr, 3, 0.4, -0.5, 0.25, 1, 7);
    // The values lie inside the unit's limits, so nothing is clamped and exact equality is
    // possible. For example, 0.4 is passed as a double and must arrive as 0.4f.
    const float expected[] = {3, 0.4f, -0.5f, 0.25f, 1, 7};
    const char* identifiers[] = {"preGain", "postGain", "lowGain", "midGain", "highGain", "distortion"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(treeValue(*kolvex, identifiers[i]), expected[i]) << identifiers[i];
    const SetterCalls<TWTempestorCompressor> calls;
    const auto tempestor = TWTempestorCompressor::make(nullptr, 4, -20, 30, 40, 2, false);
    // The switch is sent last and as a number, so false is recorded as 0.
    EXPECT_EQ(calls.entries.back(), (SetterCalls<TWTempestorCompressor>::Entry{"setRageIsOn", 0, true}));
    EXPECT_EQ(treeValue(*tempestor, "ratio"), 4.0f);
    EXPECT_EQ(treeValue(*tempestor, "threshold"), -20.0f);
    // 30 lies within 20 … 500 and comes through unchanged, unlike the default 0.1 above, which was
    // raised to 20.
    EXPECT_EQ(treeValue(*tempestor, "attackDuration"), 30.0f);
    EXPECT_FALSE(tempestor->rageIsOn());
}

TEST_F(NativeUnitNodes, BeforeSetUpTheUnitSetterAfterItTheTreeAndEqualValuesSendNothing) {
    // Wraps each node's setter, getter, tree and recorder in closures, so one sequence of steps
    // can run over two unrelated node types.
    struct Case {
        const char* name;
        std::function<void(double)> set;
        std::function<double()> get;
        std::function<std::shared_ptr<platform::ParameterTree>()> tree;
        std::function<void()> allocate;
        std::function<std::size_t()> setterCalls;
        std::function<std::string()> lastSetter;
        platform::AUParameterAddress address;
        const char* identifier;
    };
    // Declared before the nodes, so they hear the constructors' calls and are destroyed after the
    // nodes.
    const SetterCalls<TWKolvexGuitarProcessor> kolvexCalls;
    const SetterCalls<TWTempestorCompressor> tempestorCalls;
    const auto kolvex = TWKolvexGuitarProcessor::make();
    const auto tempestor = TWTempestorCompressor::make();
    const Case cases[] = {
        {"distortion", [&](double v) { kolvex->setDistortion(v); }, [&] { return kolvex->distortion(); },
         [&] { return kolvex->internalAU()->parameterTree(); }, [&] { kolvex->internalAU()->allocateRenderResources(); },
         [&] { return kolvexCalls.entries.size(); }, [&] { return kolvexCalls.entries.back().setter; }, 5, "distortion"},
        {"ratio", [&](double v) { tempestor->setRatio(v); }, [&] { return tempestor->ratio(); },
         [&] { return tempestor->internalAU()->parameterTree(); },
         [&] { tempestor->internalAU()->allocateRenderResources(); }, [&] { return tempestorCalls.entries.size(); },
         [&] { return tempestorCalls.entries.back().setter; }, 0, "ratio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TreeWrites writes(c.tree());
        // The constructor has already recorded its six calls, so the checks count from here: 6
        // before the first write, 7 after it.
        const std::size_t before = c.setterCalls();

        // 4 differs from the default of 1 that both parameters hold, so the write is not dropped
        // as equal.
        c.set(4);
        EXPECT_EQ(c.setterCalls(), before + 1);
        EXPECT_EQ(c.lastSetter(), c.name == std::string("ratio") ? "setRatio" : "setDistortion");
        EXPECT_TRUE(writes.heard.empty()) << "the tree is not written before set-up";
        // Read without any rendering in between, so the unit's setter must have taken effect
        // directly.
        EXPECT_EQ(tw::parameter(*c.tree(), c.identifier)->value(), 4.0f) << "in force at once";
        EXPECT_EQ(c.get(), 4.0);
        c.set(4);
        EXPECT_EQ(c.setterCalls(), before + 1) << "equal: nothing";

        // Allocating the render resources is what switches the route: the same setter that called
        // the unit above must now write to the tree.
        c.allocate();
        c.set(6);
        EXPECT_EQ(c.setterCalls(), before + 1) << "set up: no setter";
        // The whole list is compared, so this also shows that the write was heard exactly once and
        // that none of the earlier ones reached the tree's observers.
        EXPECT_EQ(writes.heard, (std::vector<TreeWrites::Write>{{c.address, 6.0f}}));
        EXPECT_EQ(c.get(), 6.0);
        c.set(6);
        EXPECT_EQ(writes.heard.size(), 1u) << "equal: nothing";
        // NaN compares unequal to 6, so a check for changed values alone would let it through; it
        // has to be refused separately, and the stored 6 stays.
        c.set(std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(writes.heard.size(), 1u) << "NaN: nothing";
        EXPECT_EQ(c.get(), 6.0);
    }
    kolvex->internalAU()->deallocateRenderResources();
    tempestor->internalAU()->deallocateRenderResources();
}

TEST_F(NativeUnitNodes, RageIsOnAlwaysReachesTheUnit) {
    const SetterCalls<TWTempestorCompressor> calls;
    const auto node = TWTempestorCompressor::make(nullptr, 1, 0, 0.1, 0.1, 0.1, false);
    // Fixes the starting count, so the entries at index 6 and 7 are the two repeated writes below
    // and index 8 is the one after set-up.
    ASSERT_EQ(calls.entries.size(), 6u);
    node->setRageIsOn(false);
    node->setRageIsOn(false);
    ASSERT_EQ(calls.entries.size(), 8u) << "equal values are sent all the same";
    EXPECT_EQ(calls.entries[7], (SetterCalls<TWTempestorCompressor>::Entry{"setRageIsOn", 0, true}));
    node->internalAU()->allocateRenderResources();
    node->setRageIsOn(true);
    // For ratio or distortion the count would stay the same once the unit is set up. The switch
    // has no tree parameter to go through, so it still uses the setter.
    ASSERT_EQ(calls.entries.size(), 9u) << "and after set-up";
    EXPECT_EQ(calls.entries[8].value, 1.0f);
    EXPECT_TRUE(node->rageIsOn());
    node->internalAU()->deallocateRenderResources();
}

TEST_F(NativeUnitNodes, TheRampDurationIsTheUnitsOwn) {
    const auto kolvex = TWKolvexGuitarProcessor::make();
    const auto tempestor = TWTempestorCompressor::make();
    // The two pointers have different types, and a braced list in a range-for needs a single one,
    // hence the casts to the common base.
    for (TWAudioUnit* unit : {static_cast<TWAudioUnit*>(kolvex->internalAU().get()),
                              static_cast<TWAudioUnit*>(tempestor->internalAU().get())}) {
        EXPECT_EQ(unit->rampDuration(), TWSettings::rampDuration()) << "the unit's own from its creation";
    }
    kolvex->setRampDuration(0.3);
    tempestor->setRampDuration(0.3);
    EXPECT_EQ(kolvex->rampDuration(), 0.3);
    EXPECT_EQ(kolvex->internalAU()->rampDuration(), 0.3);
    EXPECT_EQ(tempestor->rampDuration(), 0.3);
    EXPECT_EQ(tempestor->internalAU()->rampDuration(), 0.3);
    // NaN must be refused before either copy changes: both the node's value and the unit's stay at
    // 0.3.
    kolvex->setRampDuration(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(kolvex->rampDuration(), 0.3);
    EXPECT_EQ(kolvex->internalAU()->rampDuration(), 0.3);
}

TEST_F(NativeUnitNodes, WithoutAUnitOrTreeTheNodeLogsAndSendsNothing) {
    {
        // Another class answers the description: no unit, every setter only stores.
        const ScopedNativeUnitClass<TWKolvexGuitarProcessor, TWTempestorCompressorAudioUnit> otherClass;
        const SetterCalls<TWKolvexGuitarProcessor> calls;
        // Drops anything logged earlier, so the list compared below holds only what building this
        // node produces.
        capture.clear();
        const auto node = TWKolvexGuitarProcessor::make(nullptr, 2);
        // The message carries this location twice, as its prefix and again in brackets, and is
        // matched literally: a change to the file name, signature or number in the logged text
        // fails here.
        const std::string where = "TWKolvexGuitarProcessor.cpp:init(_:preGain:postGain:lowGain:midGain:highGain:distortion:):154";
        EXPECT_EQ(capture.messages(), std::vector<std::string>{where + ":Parameter Tree Failed (" + where + ")"});
        EXPECT_EQ(node->internalAU(), nullptr);
        EXPECT_EQ(node->preGainParameter(), nullptr);
        EXPECT_FALSE(node->isStarted());
        node->setDistortion(9);
        node->setRampDuration(0.7);
        // With no unit to send to, the node's own fields still follow the setters, and the
        // constructor argument 2 is kept as well.
        EXPECT_EQ(node->distortion(), 9.0);
        EXPECT_EQ(node->rampDuration(), 0.7);
        EXPECT_EQ(node->preGain(), 2.0);
        EXPECT_TRUE(calls.entries.empty());
    }
    {
        // The mirror of the case above: the compressor node is handed the guitar processor's unit,
        // which is not of the class it needs.
        const ScopedNativeUnitClass<TWTempestorCompressor, TWKolvexGuitarProcessorAudioUnit> otherClass;
        const SetterCalls<TWTempestorCompressor> calls;
        capture.clear();
        const auto node = TWTempestorCompressor::make(nullptr, 3);
        const std::string where =
            "TWTempestorCompressor.cpp:init(_:ratio:threshold:attackDuration:releaseDuration:rage:rageIsOn:):151";
        EXPECT_EQ(capture.messages(), std::vector<std::string>{where + ":Parameter Tree Failed (" + where + ")"});
        node->setRageIsOn(false);
        node->setRatio(5);
        EXPECT_FALSE(node->rageIsOn());
        EXPECT_EQ(node->ratio(), 5.0);
        EXPECT_TRUE(calls.entries.empty());
    }
    {
        // A unit without a tree: nothing is looked up and no argument is sent.
        const ScopedNativeUnitClass<TWKolvexGuitarProcessor, TreelessKolvexUnit> treeless;
        const SetterCalls<TWKolvexGuitarProcessor> calls;
        capture.clear();
        const auto node = TWKolvexGuitarProcessor::make(nullptr, 2);
        EXPECT_EQ(capture.messages().size(), 1u);
        // The unit is there this time, so the missing parameters and the missing calls are due to
        // the tree alone.
        ASSERT_NE(node->internalAU(), nullptr);
        EXPECT_EQ(node->preGainParameter(), nullptr);
        EXPECT_TRUE(calls.entries.empty());
    }
    {
        // Nor is `rageIsOn`, which has no tree parameter of its own; later writes still reach the
        // unit.
        const ScopedNativeUnitClass<TWTempestorCompressor, TreelessTempestorUnit> treeless;
        const SetterCalls<TWTempestorCompressor> calls;
        capture.clear();
        const auto node = TWTempestorCompressor::make(nullptr, 3, -10, 30, 40, 2, false);
        EXPECT_EQ(capture.messages().size(), 1u);
        ASSERT_NE(node->internalAU(), nullptr);
        EXPECT_EQ(node->rageParameter(), nullptr);
        EXPECT_TRUE(calls.entries.empty());
        // The constructor stored the argument false although it sent nothing to the unit.
        EXPECT_FALSE(node->rageIsOn());
        node->setRageIsOn(false);
        // The value equals the stored one and is sent all the same. The last field is false
        // because the parameter fields were never filled on this node.
        EXPECT_EQ(calls.entries, (Entries<TWTempestorCompressor>{{"setRageIsOn", 0, false}}));
    }
}

TEST_F(NativeUnitNodes, RenderedThroughTheEngineTheyShapeTheSoundAndPassItWhenStopped) {
    // The sides differ in frequency and amplitude, so swapped or mixed channels would show when
    // the stopped output is compared with the input.
    const StereoSignal signal{.leftAmplitude = 0.6, .rightAmplitude = 0.4};
    const Channels in = expectedInput(signal, 4096);
    using Make = std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)>;
    const Make makers[] = {
        [](const std::shared_ptr<TWNode>& input) { return TWKolvexGuitarProcessor::make(input, 8, 0.7, 0.5, 0, 0, 6); },
        [](const std::shared_ptr<TWNode>& input) { return TWTempestorCompressor::make(input, 8, -30, 20, 50, 4); },
    };
    for (const Make& make : makers) {
        for (const bool started : {true, false}) {
            const auto node = wire<TWNode>(offlineEngine(), signal, make);
            auto* toggle = dynamic_cast<TWToggleable*>(node.get());
            // Stopped after wiring but before the first render, so no frame is processed and the
            // comparison can start at frame 0.
            if (!started) toggle->stop();
            const auto out = filternodes::renderEngine(4096, 512);
            TWManager::stop();
            // Checked first because NaN differs from everything: an output full of NaN would
            // satisfy the inequality below.
            EXPECT_TRUE(allFinite(out));
            if (started) {
                // One differing sample is enough; the check says that the node acts on the sound,
                // not how.
                EXPECT_NE(out, in);
            } else {
                // Exact equality over all 4096 frames of both channels: a stopped node may neither
                // scale nor delay the signal.
                EXPECT_EQ(out, in);
            }
        }
    }
    // Once the engine has allocated the unit, a setter goes through the tree and is in force
    // after the next render.
    const auto node = wire<TWKolvexGuitarProcessor>(offlineEngine(), signal, [](const std::shared_ptr<TWNode>& input) {
        return TWKolvexGuitarProcessor::make(input);
    });
    // wire has already started the engine, so the unit is set up here without an explicit
    // allocateRenderResources.
    ASSERT_TRUE(node->internalAU()->isSetUp());
    const TreeWrites writes(node->internalAU()->parameterTree());
    node->setDistortion(12);
    EXPECT_EQ(writes.heard, (std::vector<TreeWrites::Write>{{5, 12.0f}}));
    filternodes::renderEngine(512, 512);
    EXPECT_EQ(node->distortionParameter()->value(), 12.0f);
    TWManager::stop();
}

TEST_F(NativeUnitNodes, HostileValuesAreStoredRefusedOrClampedAndNeverReachTheAudioAsNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto node = wire<TWTempestorCompressor>(offlineEngine(), StereoSignal{}, [](const std::shared_ptr<TWNode>& input) {
        // 1e30 still fits a 32-bit float, so the unit is given huge but finite numbers; infinity
        // follows in the loop below.
        return TWTempestorCompressor::make(input, 1e30, -1e30, 1e30, -1e30, 1e30);
    });
    EXPECT_EQ(node->ratio(), 1e30) << "stored as given";
    auto out = filternodes::renderEngine(1024, 512);
    EXPECT_TRUE(allFinite(out));
    node->setRatio(nan);
    EXPECT_EQ(node->ratio(), 1e30);
    // Each value differs from the one before it, so no setter drops it as equal. The ramp duration
    // takes them too, which covers endless, negative and zero-length ramps.
    for (const double v : {std::numeric_limits<double>::infinity(), -1e30, 0.0}) {
        node->setRatio(v);
        node->setThreshold(v);
        node->setAttackDuration(v);
        node->setReleaseDuration(v);
        node->setRage(v);
        node->setRampDuration(v);
        out = filternodes::renderEngine(1024, 512);
        EXPECT_TRUE(allFinite(out)) << v;
    }
    TWManager::stop();

    // The guitar processor set up in the engine: tree writes ramp and its kernel clamps them.
    const auto guitar = wire<TWKolvexGuitarProcessor>(offlineEngine(), StereoSignal{}, [](const std::shared_ptr<TWNode>& input) {
        return TWKolvexGuitarProcessor::make(input, 1e30, -1e30, 1e30, -1e30, 1e30, -1e30);
    });
    ASSERT_TRUE(guitar->internalAU()->isSetUp());
    out = filternodes::renderEngine(1024, 512);
    EXPECT_TRUE(allFinite(out));
    for (const double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e30, -1e30, 0.0}) {
        // The pass with 0 gets a ramp of 0.001 s, about 44 frames at 44.1 kHz, so the return from
        // the extremes is a real ramp that ends inside the first 512-frame block.
        guitar->setRampDuration(v == 0.0 ? 0.001 : v);
        guitar->setPreGain(v);
        // The sign alternates between parameters, so each extreme pass pushes some up and others
        // down: with v = -1e30, preGain gets -1e30 while postGain gets 1e30.
        guitar->setPostGain(-v);
        guitar->setLowGain(v);
        guitar->setMidGain(-v);
        guitar->setHighGain(v);
        guitar->setDistortion(-v);
        out = filternodes::renderEngine(1024, 512);
        EXPECT_TRUE(allFinite(out)) << v;
    }
    TWManager::stop();

    const auto kolvex = TWKolvexGuitarProcessor::make(nullptr, nan, 1e30, -1e30, 1e30, -1e30, 1e30);
    EXPECT_EQ(kolvex->preGain(), 5.0) << "NaN keeps the default";
    // The node keeps the number it was given, while the unit holds its own limited value:
    // distortion is passed as 1e30 and reads 20 in the tree, and lowGain is passed as -1e30 and
    // reads -1.
    EXPECT_EQ(kolvex->postGain(), 1e30);
    EXPECT_EQ(kolvex->distortionParameter()->value(), 20.0f) << "the unit clamps";
    EXPECT_EQ(kolvex->lowGainParameter()->value(), -1.0f);
}

} // namespace dynamics_native_unit_node_test
