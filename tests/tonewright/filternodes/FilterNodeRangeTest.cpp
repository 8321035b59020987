// Every filter and resonator node at the ends of its published ranges, each end alone and every
// combination of ends, at 44.1 and 48 kHz, fed full-scale noise (left) and a full-scale 220 Hz sine
// (right) through offline rendering. At the ends the output stays finite and below +24 dBFS (an
// equaliser's +24 dB over its largest gain), and a resonator's level, which its narrow band lifts
// past that, settles; once the values are back at their defaults the level is within 3 dB of a
// fresh node's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "FilterNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandRejectButterworthFilter/TWBandRejectButterworthFilter.hpp"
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

namespace filter_node_range_test {

constexpr double kPlus24dBFS = 15.85;
constexpr double kSineFrequency = 220;
constexpr double kAtEnds = 0.25;   ///< seconds at the values under test
constexpr double kCompared = 0.1;  ///< seconds over which the level is compared

/// How a node is judged.
struct Judged {
    /// The most the node is built to amplify (its gain parameter's top for the equalisers);
    /// 0 for a resonator, whose gain at its centre grows without such a bound as its band
    /// narrows: there the level must not keep rising instead.
    double gain = 1;
    /// Seconds after the defaults return before the level is compared: 0.1, or the ring of the
    /// node's own defaults where that is longer.
    double settle = 0.1;
};

struct Range {
    double minimum, maximum, initial;
};

struct Row {
    std::string name;
    std::vector<Range> ranges;
    Judged judged;
    std::function<std::shared_ptr<TWNode>(const std::shared_ptr<TWNode>&)> make;
    std::function<void(TWNode&, std::size_t, double)> set;
};

template <typename Node>
Row row(std::string name, Judged judged = {}) {
    Row r{std::move(name), {}, judged, {}, {}};
    for (const auto& p : Node::Traits::parameters) r.ranges.push_back({p.minimum, p.maximum, p.defaultValue});
    r.make = [](const std::shared_ptr<TWNode>& input) -> std::shared_ptr<TWNode> {
        auto node = Node::make(input);
        node->setRampDuration(0);
        return node;
    };
    r.set = [](TWNode& node, std::size_t address, double value) { dynamic_cast<Node&>(node).setValue(address, value); };
    return r;
}

/// Every end alone (the others at their defaults), then every combination of ends.
std::vector<std::vector<double>> endSettings(const std::vector<Range>& ranges) {
    std::vector<double> initial;
    for (const Range& r : ranges) initial.push_back(r.initial);
    std::vector<std::vector<double>> settings;
    const auto add = [&](const std::vector<double>& s) {
        if (std::find(settings.begin(), settings.end(), s) == settings.end()) settings.push_back(s);
    };
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        for (const double end : {ranges[i].minimum, ranges[i].maximum}) {
            auto s = initial;
            s[i] = end;
            add(s);
        }
    }
    for (std::uint32_t mask = 0; mask < (1u << ranges.size()); ++mask) {
        std::vector<double> s;
        for (std::size_t i = 0; i < ranges.size(); ++i) s.push_back(mask >> i & 1 ? ranges[i].maximum : ranges[i].minimum);
        add(s);
    }
    return settings;
}

/// Full-scale white noise on the left (a fixed sequence), a full-scale sine on the right.
std::shared_ptr<platform::AudioNode> noiseAndSine() {
    const double rate = TWSettings::sampleRate();
    return platform::SourceNode::make(
        [=, next = std::int64_t{0}, seed = std::uint32_t{0x2545F491}](
            bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
            platform::AudioBufferList& output) mutable -> platform::OSStatus {
            for (std::uint32_t i = 0; i < frames; ++i, ++next) {
                seed = seed * 1664525u + 1013904223u;
                output.channel(0)[i] = static_cast<float>(double(seed) / 2147483647.5 - 1.0);
                if (output.numberBuffers > 1) {
                    output.channel(1)[i] =
                        static_cast<float>(std::sin(2 * std::numbers::pi * kSineFrequency * double(next) / rate));
                }
            }
            return platform::RenderStatus::NoErr;
        },
        TWSettings::audioFormat());
}

double peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, double(std::fabs(x[i])));
    return p;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

std::string describe(const std::vector<double>& setting) {
    std::ostringstream s;
    for (std::size_t i = 0; i < setting.size(); ++i) s << (i ? ", " : "") << setting[i];
    return "values " + s.str();
}

class FilterNodeRanges : public kxtest::ManagerTest {
protected:
    /// The node over the noise and the sine, started on a fresh offline engine.
    static std::shared_ptr<TWNode> wire(const Row& r) {
        TWManager::setEngine(offlineEngine());
        auto node = r.make(kxtest::SourceTWNode::make(noiseAndSine()));
        TWManager::setOutput(node);
        TWManager::start();
        return node;
    }

    static void sweep(const std::vector<Row>& rows) {
        for (const double rate : {44100.0, 48000.0}) {
            SCOPED_TRACE(rate);
            TWSettings::setSampleRate(rate);
            ASSERT_EQ(TWSettings::audioFormat().channelCount(), 2u);
            for (const Row& r : rows) sweep(r, rate);
        }
    }

    static void sweep(const Row& r, double rate) {
        SCOPED_TRACE(r.name);
        const auto frames = [&](double seconds) { return static_cast<std::uint32_t>(seconds * rate); };
        const std::uint32_t atEnds = frames(kAtEnds);
        const std::uint32_t from = atEnds + frames(r.judged.settle);
        const std::uint32_t to = from + frames(kCompared);

        wire(r);
        const auto fresh = filternodes::renderEngine(to);
        TWManager::stop();

        for (const auto& setting : endSettings(r.ranges)) {
            SCOPED_TRACE(describe(setting));
            const auto node = wire(r);
            for (std::size_t a = 0; a < setting.size(); ++a) r.set(*node, a, setting[a]);
            auto out = filternodes::renderEngine(atEnds);
            for (std::size_t a = 0; a < setting.size(); ++a) r.set(*node, a, r.ranges[a].initial);
            const auto after = filternodes::renderEngine(to - atEnds);
            TWManager::stop();
            for (std::size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), after[c].begin(), after[c].end());

            for (std::size_t c = 0; c < out.size(); ++c) {
                SCOPED_TRACE(c == 0 ? "noise" : "sine");
                const auto& y = out[c];
                ASSERT_TRUE(allFinite(y));
                if (r.judged.gain > 0) {
                    EXPECT_LT(peak(y, 0, atEnds), kPlus24dBFS * r.judged.gain);
                } else {
                    // A resonator's level settles: the second half at the ends is no louder
                    // than four times the quarter before it.
                    EXPECT_LE(rms(y, atEnds / 2, atEnds), 4 * rms(y, atEnds / 4, atEnds / 2) + 1e-6);
                }
                const double expected = rms(fresh[c], from, to);
                const double level = rms(y, from, to);
                EXPECT_GE(level, 0.7 * expected) << "fresh " << expected;
                EXPECT_LE(level, 1.4 * expected) << "fresh " << expected;
            }
        }
    }
};

} // namespace filter_node_range_test

using namespace filter_node_range_test;

TEST_F(FilterNodeRanges, ButterworthAndToneFilters) {
    sweep({row<TWLowPassButterworthFilter>("LowPassButterworthFilter"),
           row<TWHighPassButterworthFilter>("HighPassButterworthFilter"),
           row<TWBandPassButterworthFilter>("BandPassButterworthFilter"),
           row<TWBandRejectButterworthFilter>("BandRejectButterworthFilter"),
           row<TWToneFilter>("ToneFilter"), row<TWToneComplementFilter>("ToneComplementFilter")});
}

TEST_F(FilterNodeRanges, ResonantLowPassFilters) {
    sweep({row<TWMoogLadder>("MoogLadder"), row<TWKorgLowPassFilter>("KorgLowPassFilter"),
           row<TWRolandTB303Filter>("RolandTB303Filter"), row<TWThreePoleLowpassFilter>("ThreePoleLowpassFilter")});
}

TEST_F(FilterNodeRanges, Resonators) {
    // The modal filter's defaults (500 Hz, Q 50) ring for about 0.2 s, the string resonator's
    // (100 Hz, feedback 0.95) for about 1.3 s before they fall by 60 dB.
    sweep({row<TWResonantFilter>("ResonantFilter", {.gain = 0}),
           row<TWModalResonanceFilter>("ModalResonanceFilter", {.gain = 0, .settle = 0.3}),
           row<TWFormantFilter>("FormantFilter", {.gain = 0}),
           row<TWStringResonator>("StringResonator", {.gain = 0, .settle = 1.0})});
}

TEST_F(FilterNodeRanges, Equalisers) {
    sweep({row<TWEqualizerFilter>("EqualizerFilter", {.gain = 10}),
           row<TWLowShelfParametricEqualizerFilter>("LowShelfParametricEqualizerFilter", {.gain = 10}),
           row<TWHighShelfParametricEqualizerFilter>("HighShelfParametricEqualizerFilter", {.gain = 10}),
           row<TWPeakingParametricEqualizerFilter>("PeakingParametricEqualizerFilter", {.gain = 10})});
}
