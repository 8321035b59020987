// The phase-locked vocoder node: its unit's description and tree, the values it sends, and what
// start() reads from a file (rate conversion, the mean of two channels, refusals), rendered.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "NodeRender.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Log.hpp"
#include "TempFolder.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Playback/PhaseLockedVocoder/TWPhaseLockedVocoder.hpp"
#include "tests/support/AudioMeasure.hpp"

namespace vocoder_node_test {

// Writes short sine files to a temporary folder, builds vocoder nodes on them and renders their
// units offline, checking both the parameter values that arrive and the sound that comes out. A
// sound test makes the node, allocates its unit through a UnitRenderer, sets the ramp to zero so
// values apply at once, calls start() and then renders. The output is read by its power at one
// frequency or by its sign changes. The fixture's framework format and the analysis both count on
// 44.1 kHz, so the two must change together.
constexpr double kPi = 3.141592653589793;

/// Power of `x[from, from + n)` at `frequency` (Goertzel), at 44.1 kHz.
double powerAt(const std::vector<float>& x, std::size_t from, std::size_t n, double frequency) {
    // Only this coefficient depends on the frequency: twice the cosine of the phase step per
    // sample, about 1.996 at 441 Hz.
    const double w = 2 * std::cos(2 * kPi * frequency / 44100);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        const double s0 = x[i] + w * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The power is not divided by n, so values compare only between windows of one length. A sine
    // of amplitude 0.5 over 8192 samples gives about (0.5 × 8192 / 2)² = 2048², or 4.2 million.
    return s1 * s1 + s2 * s2 - w * s1 * s2;
}

// Counts sign changes between neighbours in `x[from, to)`. Zero counts as positive, so pure
// silence gives 0.
int zeroCrossings(const std::vector<float>& x, std::size_t from, std::size_t to) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) crossings += (x[i - 1] < 0) != (x[i] < 0) ? 1 : 0;
    return crossings;
}

class VocoderNode : public samplertest::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The tests count frames at 44.1 kHz, so the rate is pinned before a test body builds its
        // node.
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
    }

    /// A file of `channels` channels at `rate`, channel c holding sign(c) × 0.5 sin(2π f(t) t),
    /// f(t) the first frequency for the first half and the second after it.
    std::shared_ptr<platform::AudioFile> file(double rate, std::size_t channels, double first, double second,
                                              double seconds = 1, bool oppositeRight = false) {
        const auto frames = static_cast<std::size_t>(rate * seconds);
        std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
        for (std::size_t f = 0; f < frames; ++f) {
            const double frequency = f < frames / 2 ? first : second;
            // Phase runs from the file's start, not from the switch. With 441 then 882 Hz over one
            // second, the switch falls at 220.5 cycles of the first and 441 of the second; both
            // sines are at zero there, so the halves join without a jump.
            const auto v = static_cast<float>(0.5 * std::sin(2 * kPi * frequency * static_cast<double>(f) / rate));
            for (std::size_t c = 0; c < channels; ++c) data[c][f] = c == 1 && oppositeRight ? -v : v;
        }
        // The counter gives each file of a test its own name, so a later call does not overwrite
        // an earlier file.
        const auto path = folder_ / ("v" + std::to_string(count++) + ".wav");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return a file.
        EXPECT_TRUE(kxtest::writeWav(path, data, rate, 32));
        return platform::AudioFile::openForReading(path);
    }

    int count = 0;
};

TEST_F(VocoderNode, TheUnitsDescriptionTreeAndInitialValues) {
    auto node = TWPhaseLockedVocoder::make(file(44100, 1, 441, 441), 2, 0.5, 1);
    ASSERT_NE(node->internalAU(), nullptr);
    auto& unit = *node->internalAU();
    EXPECT_EQ(TWPhaseLockedVocoder::ComponentDescription.componentType, platform::fourCC("augn"));
    EXPECT_EQ(TWPhaseLockedVocoder::ComponentDescription.componentSubType, platform::fourCC("minc"));
    EXPECT_EQ(unit.audioUnitName(), "Local TWPhaseLockedVocoder");
    EXPECT_EQ(unit.componentVersion(), 0xFFFFFFFFu);

    struct Expected {
        const char* identifier;
        const char* name;
        float maximum;
    };
    // Rows stand in address order: the loop's index is both the parameter address and the row.
    const Expected expected[] = {{"position", "Position", 1000}, {"amplitude", "Amplitude", 1},
                                 {"pitchRatio", "Pitch Ratio", 1000}};
    for (std::size_t address = 0; address < 3; ++address) {
        const auto& parameter = node->parameter(address);
        ASSERT_NE(parameter, nullptr) << address;
        EXPECT_EQ(parameter->identifier(), expected[address].identifier);
        EXPECT_EQ(parameter->displayName(), expected[address].name);
        EXPECT_EQ(parameter->address(), address);
        EXPECT_EQ(parameter->minValue(), 0.0F);
        EXPECT_EQ(parameter->maxValue(), expected[address].maximum);
        EXPECT_EQ(parameter->flags(), 0xC2000000u);
    }
    // Built with (2, 0.5, 1): the kernel holds them before start().
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(0), 2.0F);
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(1), 0.5F);
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(2), 1.0F);

    EXPECT_FALSE(node->isStarted());

    // An equal value sends nothing; another reaches the kernel (through the tree, by the next
    // render).
    samplertest::UnitRenderer renderer(unit);
    node->setRampDuration(0);
    // Goes past the node, whose own position stays 2. The setPosition(2) below therefore matches
    // what the node holds and the 7 survives the render, while 3 differs and gets through.
    unit.setParameterImmediatelyWithAddress(0, 7);
    node->setPosition(2);
    renderer.render(64);
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(0), 7.0F);
    node->setPosition(3);
    renderer.render(64);
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(0), 3.0F);
    // NaN leaves the position at 3 in both node and unit. The other two are finite doubles far
    // outside float's range, and the unit ends at the nearest bound, 1000 and 0.
    node->setPosition(std::nan(""));
    node->setPitchRatio(1e300);
    node->setAmplitude(-1e300);
    renderer.render(64);
    EXPECT_EQ(node->position(), 3.0);
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(0), 3.0F);
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(2), 1000.0F) << "held within its range";
    EXPECT_FLOAT_EQ(unit.parameterWithAddress(1), 0.0F);
    node->setRampDuration(0.125);
    EXPECT_EQ(unit.rampDuration(), 0.125);
}

TEST_F(VocoderNode, AStillPositionHoldsTheSoundOfThatPoint) {
    // 441 Hz for the first half second, 882 Hz after; held at 0.25 s.
    auto node = TWPhaseLockedVocoder::make(file(44100, 1, 441, 882), 0.25, 1, 1);
    // The renderer keeps only a reference to the unit and releases its resources on destruction,
    // so it is declared after the node and goes first.
    samplertest::UnitRenderer renderer(*node->internalAU());
    node->setRampDuration(0);
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_TRUE(node->isStarted());
    // Twice the file's length: a position that advanced with time would have left the first tone
    // long before the late window.
    const auto out = renderer.render(44100 * 2)[0];
    // The early window starts half a second in, clear of the onset. The late one ends at frame
    // 88192, just inside the 88200 rendered; powerAt does not check its bounds.
    const double early = powerAt(out, 22050, 8192, 441);
    const double late = powerAt(out, 80000, 8192, 441);
    EXPECT_GT(early, 100 * powerAt(out, 22050, 8192, 882));
    EXPECT_GT(late, 100 * powerAt(out, 80000, 8192, 882)) << "still the first half's tone";
    EXPECT_NEAR(late / early, 1.0, 0.1) << "a steady spectrum";
    node->stop();
    EXPECT_FALSE(node->isStarted());
}

TEST_F(VocoderNode, StartReadsTheFileAtTheFrameworksRateAndMixesStereoToTheMean) {
    // A 441 Hz tone at 22.05 kHz, converted: 441 Hz at 44.1 kHz (882 Hz unconverted).
    {
        auto node = TWPhaseLockedVocoder::make(file(22050, 1, 441, 441), 0.5, 1, 1);
        samplertest::UnitRenderer renderer(*node->internalAU());
        node->setRampDuration(0);
        node->start();
        const auto out = renderer.render(44100)[0];
        // Half a second of 441 Hz holds 220.5 cycles with two crossings each, about 441.
        // Unconverted it would be about 882, far beyond the margin of 6.
        EXPECT_NEAR(zeroCrossings(out, 22050, 44100), 441, 6);
    }
    // Left and right in opposite phase: their mean is silence, either channel alone is not.
    {
        auto node = TWPhaseLockedVocoder::make(file(44100, 2, 441, 441, 1, true), 0.5, 1, 1);
        samplertest::UnitRenderer renderer(*node->internalAU());
        node->setRampDuration(0);
        node->start();
        EXPECT_TRUE(node->isStarted());
        const auto out = renderer.render(44100)[0];
        for (std::size_t f = 0; f < out.size(); ++f) ASSERT_NEAR(out[f], 0.0F, 1e-4) << f;
    }
    {
        auto node = TWPhaseLockedVocoder::make(file(44100, 2, 441, 441), 0.5, 1, 1);
        samplertest::UnitRenderer renderer(*node->internalAU());
        node->setRampDuration(0);
        node->start();
        const auto out = renderer.render(44100)[0];
        // Counterpart of the silent case: the same channels in phase must be heard, so the silence
        // above comes from cancelling and not from a file that failed to load. The bound tests
        // presence, not level.
        EXPECT_GT(powerAt(out, 22050, 8192, 441), 1e3);
    }
}

TEST_F(VocoderNode, AFileOfMoreThanTwoChannelsOrNoneIsRefusedAndStaysSilent) {
    // Capturing begins before start(), which is where the channel count is refused; make() still
    // returns a node for such a file.
    platform::LogCapture log;
    auto node = TWPhaseLockedVocoder::make(file(44100, 3, 441, 441), 0.5, 1, 1);
    samplertest::UnitRenderer renderer(*node->internalAU());
    node->start();
    EXPECT_TRUE(log.contains("Unsupported Format, channel count is greater than stereo"));
    EXPECT_FALSE(node->isStarted());
    const auto out = renderer.render(4096);
    // The renderer fills the buffers with 9 before each cycle, so exact zeros show that the unit
    // writes its output even when the node has not started.
    for (const float v : out[0]) ASSERT_EQ(v, 0.0F);

    auto none = TWPhaseLockedVocoder::make(nullptr, 0.5, 1, 1);
    none->start();
    EXPECT_FALSE(none->isStarted());
    none->stop();
}

} // namespace vocoder_node_test
