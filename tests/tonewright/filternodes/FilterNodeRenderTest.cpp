// Filter nodes rendered offline through the engine at 44.1 kHz stereo: the instrument's band-pass
// and DC block, the band equaliser's gains, and bit-exact pass-through while stopped.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FilterNodeTestSupport.hpp"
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

namespace filter_node_render_test {

using Channels = std::vector<std::vector<float>>;
using Make = std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>& input)>;

// equalsInput computes its expected samples with this rate, so the exact comparison holds only
// while the engine runs at it; the first test checks that the settings agree.
constexpr double kRate = 44100;

// Fixture that renders a test signal through one filter node. wire() builds the chain and starts
// it, the test or levelThrough() then pulls frames with renderEngine, and the output is judged by
// its RMS level or sample by sample against the input. Successive renders continue the same
// signal, so a comparison after the first one must start at the frame reached so far.
class FilterNodeRender : public kxtest::ManagerTest {
protected:
    /// A fresh offline engine with source → node → output; returns the node.
    template <typename Node>
    std::shared_ptr<Node> wire(const std::function<std::shared_ptr<Node>(const std::shared_ptr<TWNode>&)>& make,
                               double frequency, double amplitude, double offset = 0) {
        // The new engine comes first, so that the nodes made below are wired into it and the
        // signal starts again at frame 0, which equalsInput relies on.
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(filternodes::testSource(frequency, amplitude, offset));
        auto node = make(source);
        TWManager::setOutput(node);
        TWManager::start();
        return node;
    }

    /// RMS of the left channel after the first `settle` frames.
    template <typename Node>
    double levelThrough(const std::function<std::shared_ptr<Node>(const std::shared_ptr<TWNode>&)>& make,
                        double frequency, std::uint32_t frames = 44100, std::uint32_t settle = 22050) {
        wire<Node>(make, frequency, 0.5);
        const auto out = filternodes::renderEngine(frames);
        TWManager::stop();
        // Leaving out the first half second keeps the parameter ramps and the filter's own
        // settling out of the level. An unchanged sine of amplitude 0.5 would give 0.5 / sqrt(2),
        // about 0.354.
        return filternodes::rms(out[0], settle);
    }

    /// Whether every sample of every channel equals the test signal from frame `from` on.
    static bool equalsInput(const Channels& out, double frequency, double amplitude, std::int64_t from) {
        for (const auto& channel : out) {
            for (std::size_t i = 0; i < channel.size(); ++i) {
                // Exact float comparison is intended: a bypassed node must copy its input, so even
                // a rounding difference counts as a change.
                if (channel[i] != filternodes::testSample(frequency, amplitude, 0, from + std::int64_t(i), kRate)) {
                    return false;
                }
            }
        }
        // Output without samples also ends up here and counts as equal, so callers must render at
        // least one frame.
        return true;
    }
};

// For amplitude ratios, not power: 0.1 gives −20 dB. A ratio of 0 gives minus infinity.
double dB(double ratio) { return 20 * std::log10(ratio); }

} // namespace filter_node_render_test

using namespace filter_node_render_test;

TEST_F(FilterNodeRender, TheBandPassPutsTwoHundredHertzFarBelowItsCentre) {
    // The rest of the file reads its results as 44.1 kHz stereo, so a different setting stops the
    // test before its numbers can mislead.
    ASSERT_EQ(TWSettings::sampleRate(), kRate);
    ASSERT_EQ(TWSettings::audioFormat().channelCount(), 2u);
    const std::function<std::shared_ptr<TWBandPassButterworthFilter>(const std::shared_ptr<TWNode>&)> make =
        [](const std::shared_ptr<TWNode>& input) { return TWBandPassButterworthFilter::make(input, 2000, 100); };
    // Both levels come from separate chains with the same input amplitude, so their quotient is
    // the filter's gain at 200 Hz relative to its centre.
    const double centre = levelThrough(make, 2000);
    const double low = levelThrough(make, 200);
    EXPECT_NEAR(centre, 0.5 / std::sqrt(2.0), 0.02) << "the centre passes at unity gain";
    EXPECT_LT(dB(low / centre), -20.0);
    // The analog prototype's magnitude at 200 Hz: 1 / sqrt(1 + ((f² − f0²) / (f · B))²), −46 dB.
    const double x = (200.0 * 200.0 - 2000.0 * 2000.0) / (200.0 * 100.0);
    // Here x is (40000 − 4000000) / 20000 = −198, and 1 / sqrt(1 + 198²) is about 0.00505, or
    // −45.9 dB. The 3 dB margin leaves room for the difference between the digital filter and the
    // analog formula.
    EXPECT_NEAR(dB(low / centre), dB(1 / std::sqrt(1 + x * x)), 3.0);
}

TEST_F(FilterNodeRender, TheDCBlockRemovesAnOffsetWithinASecond) {
    const std::function<std::shared_ptr<TWDCBlock>(const std::shared_ptr<TWNode>&)> make =
        [](const std::shared_ptr<TWNode>& input) { return TWDCBlock::make(input); };
    // Frequency and amplitude 0 with an offset of 0.5 leave a constant signal, so whatever the
    // node puts out comes from the offset alone.
    wire<TWDCBlock>(make, 0, 0, 0.5);
    const auto out = filternodes::renderEngine(44100);
    TWManager::stop();
    for (const auto& channel : out) {
        // The first sample must still carry most of the 0.5 step. Without this check a silent node
        // would pass the test.
        EXPECT_GT(std::fabs(channel[0]), 0.4f) << "the step passes at first";
        // Only the last 441 frames, 10 ms at the end of the second, have to be below 0.01, which
        // is 2 % of the offset.
        for (std::size_t i = 44100 - 441; i < channel.size(); ++i) ASSERT_LT(std::fabs(channel[i]), 0.01f) << i;
    }
}

TEST_F(FilterNodeRender, TheBandEqualiserBoostsKeepsOrCancelsItsCentre) {
    struct Case {
        double gain;
        double frequency;
        double expectedRatio;
    };
    // At its defaults (1 kHz, 100 Hz wide, gain 10) the centre is ten times louder.
    for (const Case& c : {Case{10, 1000, 10}, Case{1, 1000, 1}, Case{1, 5000, 1}, Case{0, 1000, 0}}) {
        SCOPED_TRACE(c.gain);
        SCOPED_TRACE(c.frequency);
        const std::function<std::shared_ptr<TWEqualizerFilter>(const std::shared_ptr<TWNode>&)> make =
            [&](const std::shared_ptr<TWNode>& input) { return TWEqualizerFilter::make(input, 1000, 100, c.gain); };
        // Dividing by the input's RMS turns the measured level into a gain that can be compared
        // with the expected ratio.
        const double ratio = levelThrough(make, c.frequency) / (0.5 / std::sqrt(2.0));
        // The tolerance is 2 % of the expected ratio but at least 0.02: 0.2 for a ratio of 10, and
        // 0.02 for 1 and 0. Without the lower bound the zero case would demand exact silence.
        EXPECT_NEAR(ratio, c.expectedRatio, 0.02 * std::max(1.0, c.expectedRatio));
    }
}

TEST_F(FilterNodeRender, StoppedNodesPassTheirInputBitForBitAndKeepValuesSetMeanwhile) {
    struct Case {
        std::string name;
        Make make;
        bool altersASine = true; ///< at its defaults
    };
    // Entries marked false are only checked for the pass-through while stopped; they need not
    // change the 3 kHz sine once started.
    const std::vector<Case> cases{
        {"MoogLadder", [](const auto& in) { return TWMoogLadder::make(in); }},
        {"LowPassButterworthFilter", [](const auto& in) { return TWLowPassButterworthFilter::make(in); }},
        {"HighPassButterworthFilter", [](const auto& in) { return TWHighPassButterworthFilter::make(in); }},
        {"BandPassButterworthFilter", [](const auto& in) { return TWBandPassButterworthFilter::make(in); }},
        {"BandRejectButterworthFilter", [](const auto& in) { return TWBandRejectButterworthFilter::make(in); }},
        {"KorgLowPassFilter", [](const auto& in) { return TWKorgLowPassFilter::make(in); }},
        {"RolandTB303Filter", [](const auto& in) { return TWRolandTB303Filter::make(in); }},
        {"ThreePoleLowpassFilter", [](const auto& in) { return TWThreePoleLowpassFilter::make(in); }},
        {"ToneFilter", [](const auto& in) { return TWToneFilter::make(in); }},
        {"ToneComplementFilter", [](const auto& in) { return TWToneComplementFilter::make(in); }},
        {"ResonantFilter", [](const auto& in) { return TWResonantFilter::make(in); }},
        {"ModalResonanceFilter", [](const auto& in) { return TWModalResonanceFilter::make(in); }},
        {"FormantFilter", [](const auto& in) { return TWFormantFilter::make(in); }},
        {"StringResonator", [](const auto& in) { return TWStringResonator::make(in); }},
        {"DCBlock", [](const auto& in) { return TWDCBlock::make(in); }},
        {"AutoWah", [](const auto& in) { return TWAutoWah::make(in); }, false},
        {"EqualizerFilter", [](const auto& in) { return TWEqualizerFilter::make(in); }},
        {"LowShelfParametricEqualizerFilter",
         [](const auto& in) { return TWLowShelfParametricEqualizerFilter::make(in); }},
        {"HighShelfParametricEqualizerFilter",
         [](const auto& in) { return TWHighShelfParametricEqualizerFilter::make(in); }},
        {"PeakingParametricEqualizerFilter",
         [](const auto& in) { return TWPeakingParametricEqualizerFilter::make(in); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)> make = c.make;
        const auto node = wire<TWNode>(make, 3000, 0.5);
        // The cast is to a reference, so a node that cannot be toggled throws std::bad_cast and
        // fails the test.
        auto& toggle = dynamic_cast<TWToggleable&>(*node);
        // Stopped before the first render, so the comparison can begin at frame 0 with no filtered
        // samples ahead of it.
        toggle.stop();
        EXPECT_TRUE(equalsInput(filternodes::renderEngine(4096, 512), 3000, 0.5, 0));
        toggle.start();
        // This render continues at frame 4096, so the input is compared from there. Starting at 0
        // would compare shifted phases and could report a difference even for a node that still
        // passes its input through.
        const auto started = filternodes::renderEngine(4096, 512);
        if (c.altersASine) {
            EXPECT_FALSE(equalsInput(started, 3000, 0.5, 4096)) << "filtering again";
        }
        TWManager::stop();
    }
}

TEST_F(FilterNodeRender, AValueSetWhileStoppedIsInForceAfterStart) {
    const std::function<std::shared_ptr<TWBandPassButterworthFilter>(const std::shared_ptr<TWNode>&)> make =
        [](const std::shared_ptr<TWNode>& input) { return TWBandPassButterworthFilter::make(input, 2000, 100); };
    // The filter starts centred at 2 kHz while the signal is at 200 Hz, where it lets through only
    // about 1/198. A new centre that got lost while bypassed would therefore show clearly in the
    // level.
    const auto node = wire<TWBandPassButterworthFilter>(make, 200, 0.5);
    node->bypass();
    node->setCenterFrequency(200);
    // The kernel's ramps keep their 10000 samples (the node has not sent its ramp duration) and
    // step on while it passes its input through.
    EXPECT_TRUE(equalsInput(filternodes::renderEngine(22050), 200, 0.5, 0));
    // The 22050 bypassed frames outlast the 10000-sample ramp, so the new centre has been reached
    // by the time filtering resumes.
    node->play();
    const auto out = filternodes::renderEngine(44100);
    TWManager::stop();
    // The first half second after play() is skipped, as the filter needs time to build up its
    // response.
    EXPECT_NEAR(filternodes::rms(out[0], 22050), 0.5 / std::sqrt(2.0), 0.02) << "200 Hz is now the centre";
    EXPECT_EQ(node->internalAU()->parameterWithAddress(0), 200.0f);
}

TEST_F(FilterNodeRender, ZeroWidthsAndQualitiesRenderFiniteOutput) {
    struct Case {
        std::string name;
        Make make;
    };
    // Each case sets a width, quality or time to 0 through make() and keeps the other arguments
    // ordinary; the formant filter gets both of its times as 0.
    const std::vector<Case> cases{
        {"band-pass bandwidth 0", [](const auto& in) { return TWBandPassButterworthFilter::make(in, 2000, 0); }},
        {"band-reject bandwidth 0", [](const auto& in) { return TWBandRejectButterworthFilter::make(in, 3000, 0); }},
        {"resonant bandwidth 0", [](const auto& in) { return TWResonantFilter::make(in, 4000, 0); }},
        {"modal quality 0", [](const auto& in) { return TWModalResonanceFilter::make(in, 500, 0); }},
        {"equaliser bandwidth 0", [](const auto& in) { return TWEqualizerFilter::make(in, 1000, 0, 10); }},
        {"peaking q 0", [](const auto& in) { return TWPeakingParametricEqualizerFilter::make(in, 1000, 2, 0); }},
        {"low shelf q 0", [](const auto& in) { return TWLowShelfParametricEqualizerFilter::make(in, 1000, 2, 0); }},
        {"high shelf q 0", [](const auto& in) { return TWHighShelfParametricEqualizerFilter::make(in, 1000, 2, 0); }},
        {"formant times 0", [](const auto& in) { return TWFormantFilter::make(in, 1000, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)> make = c.make;
        wire<TWNode>(make, 1000, 0.5);
        const auto out = filternodes::renderEngine(8192);
        TWManager::stop();
        // One flag for the whole render gives a single failure per case instead of one for each
        // bad sample, and the remaining cases still run.
        bool finite = true;
        for (const auto& channel : out) {
            for (float x : channel) finite = finite && std::isfinite(x);
        }
        EXPECT_TRUE(finite);
    }
}

TEST_F(FilterNodeRender, ATreeChangeReadsBackOnTheNodeAtOnceAndOnTheTreeFromTheNextRender) {
    const std::function<std::shared_ptr<TWAutoWah>(const std::shared_ptr<TWNode>&)> make =
        [](const std::shared_ptr<TWNode>& input) { return TWAutoWah::make(input); };
    const auto node = wire<TWAutoWah>(make, 440, 0.5);
    node->setMix(0.5);
    // Read before any frame is rendered: the node answers from its own stored value and does not
    // wait for the kernel.
    EXPECT_EQ(node->mix(), 0.5);
    // The kernel takes a ramped target up at its next step, which the tree then reads.
    filternodes::renderEngine(64);
    // Even a short render is enough, because the tree reads the ramp's target and not the value
    // the ramp has reached.
    EXPECT_EQ(node->mixParameter()->value(), 0.5f);
    EXPECT_EQ(node->internalAU()->parameterWithAddress(1), 0.5f);

    // A host writing the tree directly: values beyond the range are limited, NaN never reaches
    // the audio.
    node->mixParameter()->setValue(1e30f);
    // Only the absence of NaN is checked for this parameter below; which number takes its place is
    // left open.
    node->wahParameter()->setValue(std::nanf(""));
    node->amplitudeParameter()->setValue(-std::numeric_limits<float>::infinity());
    // The render has to come before the tree is read again, since the kernel takes the written
    // values up only while rendering. It also carries the ramps towards the limited targets, so
    // the finite check covers them.
    const auto out = filternodes::renderEngine(4096);
    TWManager::stop();
    // The written 1e30 ends at the mix's upper limit of 1, and the amplitude's minus infinity at
    // its lower limit of 0.
    EXPECT_EQ(node->mixParameter()->value(), 1.0f);
    EXPECT_EQ(node->amplitudeParameter()->value(), 0.0f);
    EXPECT_FALSE(std::isnan(node->wahParameter()->value()));
    for (const auto& channel : out) {
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
}
