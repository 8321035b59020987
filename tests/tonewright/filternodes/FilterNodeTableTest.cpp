// Every filter and equaliser node against its published table: description, tree, defaults,
// the kernel's starting values, the ramp-duration address and the failure log line. Nodes are
// built with their default arguments, as the audio-unit manager builds them by class name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterNodeTestSupport.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandRejectButterworthFilter/TWBandRejectButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/EqualizerFilter/TWEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/FormantFilter/TWFormantFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/HighPassButterworthFilter/TWHighPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/HighShelfParametricEqualizerFilter/TWHighShelfParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/KorgLowPassFilter/TWKorgLowPassFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/LowPassButterworthFilter/TWLowPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/LowShelfParametricEqualizerFilter/TWLowShelfParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ModalResonanceFilter/TWModalResonanceFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/PeakingParametricEqualizerFilter/TWPeakingParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ResonantFilter/TWResonantFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/RolandTB303Filter/TWRolandTB303Filter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/StringResonator/TWStringResonator.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ThreePoleLowpassFilter/TWThreePoleLowpassFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ToneComplementFilter/TWToneComplementFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ToneFilter/TWToneFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/GuitarProcessors/AutoWah/TWAutoWah.hpp"
#include "Tonewright/Native/Base/TWDSPBase.hpp"

namespace filter_node_table_test {

using filternodes::RecordingUnit;
using filternodes::ScopedUnitClass;
using Call = filternodes::SetParameterCall;
using Unit = platform::ParameterUnit;

using Expected = filternodes::NodeTable;

// Feeds literal tables to checkNodeTable, which builds a node twice: over a recording kernel to
// compare tree, node and kernel values, then over a foreign unit class to force the failure log
// line. A row's position is its parameter address, so row order matters as much as content. The
// later tests cover what the tables can't show: a setter on a kernel that reports itself not set
// up, the DC blocker's empty tree, and values outside a parameter's range, which the node keeps
// and the kernel limits.
constexpr Unit Hz = Unit::Hertz;
constexpr Unit Generic = Unit::Generic;
constexpr Unit Percent = Unit::Percent;
constexpr Unit Seconds = Unit::Seconds;

// The inherited log capture is what check() hands on: checkNodeTable clears it before the failing
// build and then expects exactly one entry in it.
class FilterNodeTables : public kxtest::ManagerTest {
protected:
    template <typename Node>
    void check(const Expected& e) {
        // The ramp duration goes to the address just past the last row, so it also pins the row
        // count: with the Moog ladder's two rows the recorder must hold the single call {2, 0.05,
        // ramped}.
        filternodes::checkNodeTable<Node>(e, capture, 0.05);
    }
};

} // namespace filter_node_table_test

using namespace filter_node_table_test;

TEST_F(FilterNodeTables, ButterworthAndResonantLowPassNodes) {
    // The number after the signature is the source line quoted in the failure entry. Here the
    // expected text is "TWMoogLadder.cpp:init(_:cutoffFrequency:resonance:):109:Parameter Tree
    // Failed", followed by the same file, function and line in brackets.
    check<TWMoogLadder>({"mgld", "init(_:cutoffFrequency:resonance:)", 109,
                         {{"cutoffFrequency", "Cutoff Frequency (Hz)", 12, 22050, Hz, 1000},
                          {"resonance", "Resonance (%)", 0, 2, Percent, 0.5}}});
    check<TWLowPassButterworthFilter>({"btlp", "init(_:cutoffFrequency:)", 83,
                                       {{"cutoffFrequency", "Cutoff Frequency (Hz)", 12, 20000, Hz, 1000}}});
    // Differs from the low-pass table in subtype and default (500 against 1000), so a node
    // registered or initialised as the other one fails here.
    check<TWHighPassButterworthFilter>({"bthp", "init(_:cutoffFrequency:)", 83,
                                        {{"cutoffFrequency", "Cutoff Frequency (Hz)", 12, 20000, Hz, 500}}});
    // The two rows have different lower limits: a centre frequency stops at 12, while a bandwidth
    // may go down to 0.
    check<TWBandPassButterworthFilter>({"btbp", "init(_:centerFrequency:bandwidth:)", 106,
                                        {{"centerFrequency", "Center Frequency (Hz)", 12, 20000, Hz, 2000},
                                         {"bandwidth", "Bandwidth (Hz)", 0, 20000, Hz, 100}}});
    check<TWBandRejectButterworthFilter>({"btbr", "init(_:centerFrequency:bandwidth:)", 106,
                                          {{"centerFrequency", "Center Frequency (Hz)", 12, 20000, Hz, 3000},
                                           {"bandwidth", "Bandwidth (Hz)", 0, 20000, Hz, 2000}}});
    // This cutoff may reach 0 and 22050, unlike the 12 to 20000 of the Butterworth nodes; the
    // range test at the end of the file relies on both limits.
    check<TWKorgLowPassFilter>({"klpf", "init(_:cutoffFrequency:resonance:saturation:)", 128,
                                {{"cutoffFrequency", "Filter cutoff", 0, 22050, Hz, 1000},
                                 {"resonance", "Filter resonance (should be between 0-2)", 0, 2, Generic, 1},
                                 {"saturation", "Filter saturation.", 0, 10, Generic, 0}}});
    // Four rows put the ramp duration at address 4, the highest that any table in this file gives.
    check<TWRolandTB303Filter>({"tb3f", "init(_:cutoffFrequency:resonance:distortion:resonanceAsymmetry:)", 151,
                                {{"cutoffFrequency", "Cutoff Frequency (Hz)", 12, 20000, Hz, 500},
                                 {"resonance", "Resonance", 0, 2, Generic, 0.5},
                                 {"distortion", "Distortion", 0, 4, Generic, 2},
                                 {"resonanceAsymmetry", "Resonance Asymmetry", 0, 1, Generic, 0.5}}});
    // Distortion comes first here, which moves the cutoff to address 1. Swapping the rows to match
    // the other low-pass nodes would describe a different parameter layout.
    check<TWThreePoleLowpassFilter>({"lp18", "init(_:distortion:cutoffFrequency:resonance:)", 128,
                                     {{"distortion", "Distortion (%)", 0, 2, Percent, 0.5},
                                      {"cutoffFrequency", "Cutoff Frequency (Hz)", 12, 20000, Hz, 1500},
                                      {"resonance", "Resonance (%)", 0, 2, Percent, 0.5}}});
}

TEST_F(FilterNodeTables, ToneResonatorAndFormantNodes) {
    check<TWToneFilter>({"tone", "init(_:halfPowerPoint:)", 82,
                         {{"halfPowerPoint", "Half-Power Point (Hz)", 12, 20000, Hz, 1000}}});
    check<TWToneComplementFilter>({"aton", "init(_:halfPowerPoint:)", 82,
                                   {{"halfPowerPoint", "Half-Power Point (Hz)", 12, 20000, Hz, 1000}}});
    // The lower limit is 100 rather than 12, so a request for 50 ends up as 100 in the kernel.
    check<TWResonantFilter>(
        {"resn", "init(_:frequency:bandwidth:)", 106,
         {{"frequency", "Center frequency of the filter, or frequency position of the peak response.", 100, 20000, Hz,
           4000},
          {"bandwidth", "Bandwidth of the filter.", 0, 10000, Hz, 1000}}});
    check<TWModalResonanceFilter>({"modf", "init(_:frequency:qualityFactor:)", 107,
                                   {{"frequency", "Resonant Frequency (Hz)", 12, 20000, Hz, 500},
                                    {"qualityFactor", "Quality Factor", 0, 100, Generic, 50}}});
    // Defaults are compared at two precisions: the node must hold 0.007 as a double, while the
    // tree and the kernel must hold 0.007 rounded to float. Display names are compared character
    // for character.
    check<TWFormantFilter>({"fofi", "init(_:centerFrequency:attackDuration:decayDuration:)", 130,
                            {{"centerFrequency", "Center Frequency (Hz)", 12, 20000, Hz, 1000},
                             {"attackDuration", "Impulse response attack time (Seconds)", 0, 0.1f, Seconds, 0.007},
                             {"decayDuration", "Impulse reponse decay time (Seconds)", 0, 0.1f, Seconds, 0.04}}});
    check<TWStringResonator>({"stre", "init(_:fundamentalFrequency:feedback:)", 110,
                              {{"fundamentalFrequency", "Fundamental Frequency (Hz)", 12, 10000, Hz, 100},
                               {"feedback", "Feedback (%)", 0, 1, Generic, 0.95}}});
    // A Percent unit does not imply a 0 to 100 scale: the mix runs from 0 to 1 and starts at its
    // maximum.
    check<TWAutoWah>({"awah", "init(_:wah:mix:amplitude:)", 125,
                      {{"wah", "Wah Amount", 0, 1, Generic, 0},
                       {"mix", "Dry/Wet Mix", 0, 1, Percent, 1},
                       {"amplitude", "Overall level", 0, 1, Generic, 0.1}}});
}

TEST_F(FilterNodeTables, EqualiserNodes) {
    // The default gain equals the maximum, so the kernel starts exactly at its limit and any
    // larger value is cut back to 10.
    check<TWEqualizerFilter>({"eqfl", "init(_:centerFrequency:bandwidth:gain:)", 131,
                              {{"centerFrequency", "Center Frequency (Hz)", 12, 20000, Hz, 1000},
                               {"bandwidth", "Bandwidth (Hz)", 0, 20000, Hz, 100},
                               {"gain", "Gain (%)", 0, 10, Percent, 10}}});
    check<TWLowShelfParametricEqualizerFilter>({"peq1", "init(_:cornerFrequency:gain:q:)", 128,
                                                {{"cornerFrequency", "Corner Frequency (Hz)", 12, 20000, Hz, 1000},
                                                 {"gain", "Gain", 0, 10, Generic, 1},
                                                 {"q", "Q", 0, 2, Generic, 0.707}}});
    // Identifier and display name are checked separately, so a parameter identified as
    // centerFrequency can be shown as a corner frequency.
    check<TWHighShelfParametricEqualizerFilter>({"peq2", "init(_:centerFrequency:gain:q:)", 128,
                                                 {{"centerFrequency", "Corner Frequency (Hz)", 12, 20000, Hz, 1000},
                                                  {"gain", "Gain", 0, 10, Generic, 1},
                                                  {"q", "Q", 0, 2, Generic, 0.707}}});
    check<TWPeakingParametricEqualizerFilter>({"peq0", "init(_:centerFrequency:gain:q:)", 128,
                                               {{"centerFrequency", "Center Frequency (Hz)", 12, 20000, Hz, 1000},
                                                {"gain", "Gain", 0, 10, Generic, 1},
                                                {"q", "Q", 0, 2, Generic, 0.707}}});
}

TEST_F(FilterNodeTables, ACutoffSetBeforeSetUpReachesItsOwnAddress) {
    // The three-pole filter's cutoff is at address 1; a unit not yet set up takes it by address.
    const ScopedUnitClass<TWThreePoleLowpassFilter, RecordingUnit<TWThreePoleLowpassFilterAudioUnit>> seam;
    // The seam has to exist before the node is made, because the kernel is wrapped while the unit
    // is created; without the wrapper, recorder() throws.
    const auto node = TWThreePoleLowpassFilter::make();
    auto& recorder = filternodes::recorder(*node);
    // Only the reported state changes. The recorder still forwards each call to the real kernel,
    // which is why the kernel's value can be read back below.
    recorder.reportsSetUp = false;
    // Drops what building the node recorded, so the comparison sees the setter's call alone.
    recorder.calls.clear();
    node->setCutoffFrequency(800);
    EXPECT_EQ(recorder.calls, (std::vector<Call>{{1, 800.0f, true}}));
    // Out of range on the node, limited by the kernel.
    node->setDistortion(5);
    // The node keeps the requested 5 while the kernel at address 0 holds 2, the maximum in the
    // distortion row.
    EXPECT_EQ(node->distortion(), 5.0);
    EXPECT_EQ(recorder.inner().getParameter(0), 2.0f);
}

TEST_F(FilterNodeTables, TheDCBlockHasNoParametersAndLogsNothingWhileBuilt) {
    const auto& d = TWDCBlock::ComponentDescription;
    EXPECT_EQ(d.componentSubType, platform::fourCC("dcbk"));
    EXPECT_EQ(d.componentType, platform::fourCC("aufx"));
    // registerComponent() alone registers the unit class, as building by class name does.
    TWDCBlock::registerComponent();
    // The lookup can return several registrations for one description, so the checks look at the
    // last one.
    const auto found = platform::ComponentRegistry::shared().components(d);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name, "Local TWDCBlock");
    EXPECT_EQ(found.back().version, 0xFFFFFFFFu);

    const auto node = TWDCBlock::make();
    // An empty tree must not be mistaken for a failed one: no "Parameter Tree Failed" entry may
    // appear.
    EXPECT_TRUE(capture.messages().empty());
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_TRUE(node->internalAU()->parameterTree()->children().empty());
    // Making the node does not attach it to an engine, yet it already counts as started; stop()
    // and start() then flip that state without an engine.
    EXPECT_EQ(node->avAudioUnit()->engine(), nullptr);
    EXPECT_TRUE(node->isStarted());
    node->stop();
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_TRUE(node->isStarted());
}

namespace filter_node_table_test {

/// The node's stored value and the kernel's value at that address, for a node built with those
/// arguments (sent to the kernel at once).
template <typename Node, typename... Arguments>
std::pair<double, float> stored(std::size_t address, Arguments... arguments) {
    // The null first argument stands in the input's place, so no source is needed. The rest fill
    // the parameters in address order, and those left out take their defaults.
    const auto node = Node::make(nullptr, arguments...);
    // Both numbers are copied into the pair before the node is destroyed on return, so nothing in
    // the result refers to it.
    return {node->value(address), node->internalAU()->parameterWithAddress(address)};
}

} // namespace filter_node_table_test

// Shows that limiting happens in the kernel and not in the node: a low-pass cutoff of 5 reads back
// as 5 from the node and as 12 from the kernel.
TEST_F(FilterNodeTables, OutOfRangeValuesAreStoredAsGivenAndLimitedByTheKernel) {
    struct Case {
        const char* what;
        // First is the node's double, second the kernel's float, matching the order of the two
        // expected fields below.
        std::pair<double, float> got;
        double node;
        float kernel;
    };
    // Includes values that must pass unchanged, so a kernel that limits too eagerly fails too: 0
    // and 22050 survive in the Korg filter but become 12 and 20000 in the TB-303. The two TB-303
    // rows with four arguments share one set of values and read addresses 2 and 3, where 5 becomes
    // 4 and -1 becomes 0.
    const Case cases[] = {
        {"Moog cutoff 30000", stored<TWMoogLadder>(0, 30000.0), 30000, 22050},
        {"low-pass cutoff 5", stored<TWLowPassButterworthFilter>(0, 5.0), 5, 12},
        {"band-pass centre 5", stored<TWBandPassButterworthFilter>(0, 5.0, 0.0), 5, 12},
        {"band-pass bandwidth 0", stored<TWBandPassButterworthFilter>(1, 5.0, 0.0), 0, 0},
        {"Korg cutoff 0", stored<TWKorgLowPassFilter>(0, 0.0), 0, 0},
        {"Korg cutoff 22050", stored<TWKorgLowPassFilter>(0, 22050.0), 22050, 22050},
        {"TB-303 cutoff 0", stored<TWRolandTB303Filter>(0, 0.0), 0, 12},
        {"TB-303 cutoff 22050", stored<TWRolandTB303Filter>(0, 22050.0), 22050, 20000},
        {"TB-303 distortion 5", stored<TWRolandTB303Filter>(2, 500.0, 0.5, 5.0, -1.0), 5, 4},
        {"TB-303 asymmetry -1", stored<TWRolandTB303Filter>(3, 500.0, 0.5, 5.0, -1.0), -1, 0},
        {"resonant frequency 50", stored<TWResonantFilter>(0, 50.0), 50, 100},
        {"string resonator 15000", stored<TWStringResonator>(0, 15000.0), 15000, 10000},
        {"peaking q 5", stored<TWPeakingParametricEqualizerFilter>(2, 1000.0, 1.0, 5.0), 5, 2},
        {"equaliser gain 20", stored<TWEqualizerFilter>(2, 1000.0, 100.0, 20.0), 20, 10},
        {"auto-wah mix 0.5", stored<TWAutoWah>(1, 0.0, 0.5), 0.5, 0.5},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; since the checks are EXPECTs, the remaining rows
        // still run.
        SCOPED_TRACE(c.what);
        // Exact comparison works because the expected numbers are whole or 0.5, which both float
        // and double represent exactly.
        EXPECT_EQ(c.got.first, c.node);
        EXPECT_EQ(c.got.second, c.kernel);
    }
}
