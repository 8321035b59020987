/*
 * Pins down the parameter table of the synth: numbering, stored keys, defaults, ranges, curves and
 * display texts. Most tests walk a table of expected rows, while others go through all the cases,
 * so that a parameter missing from the rows is still checked. The helper `curve` computes the
 * power mapping separately, and the range and taper tests measure the conversions against it. The
 * last two tests cover what a host or the audio thread may do: pass values that are not finite or
 * far out of range, and convert values where nothing may allocate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/MusicalDivision.hpp"
#include "tests/support/RenderGuard.hpp"

namespace base_parameter_test {

using P = BaseParameter;

/// The power-curve mapping lower + (upper − lower) · x^taper.
double curve(double x, double lower, double upper, double taper) { return lower + (upper - lower) * std::pow(x, taper); }

} // namespace base_parameter_test

// Raw value, address and position in allCases() are one and the same number, running from 0 to 187
// without gaps. A parameter inserted in the middle would shift the address of all those after it.
TEST(BaseParameter, LookupByRawValueAndAddress) {
    using base_parameter_test::P;
    const auto& all = P::allCases();
    // Fatal, because the checks below rest on this count: 187 is the last valid number and 188 the
    // first invalid one.
    ASSERT_EQ(all.size(), 188u);
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].rawValue(), static_cast<int>(i));
    EXPECT_EQ(all.front(), P(P::mainVolume));
    EXPECT_EQ(all.back(), P(P::empty));

    ASSERT_TRUE(P::fromRawValue(187).has_value());
    EXPECT_EQ(*P::fromRawValue(187), P(P::empty));
    ASSERT_TRUE(P::fromAddress(187).has_value());
    EXPECT_EQ(*P::fromAddress(187), P(P::empty));
    EXPECT_EQ(*P::fromAddress(7), P(P::cutoff));
    EXPECT_EQ(P(P::seqStep16Toggle).address(), 161u);

    const std::int64_t wrapped = (std::int64_t{1} << 32) + 5; // would read as address 5 if truncated
    // One past the end, one below the start, a value whose low 32 bits alone would be valid, and
    // the smallest 64-bit number. The lookup has to compare the full width before it narrows.
    for (std::int64_t raw : {std::int64_t{188}, std::int64_t{-1}, wrapped, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_FALSE(P::fromRawValue(raw).has_value()) << raw;
    }
    // The same limits for unsigned addresses. Here −1 turns into the largest 64-bit number, and
    // the top bit alone would become negative if it were read as signed.
    for (std::uint64_t address : {std::uint64_t{188}, static_cast<std::uint64_t>(wrapped),
             static_cast<std::uint64_t>(-1), std::uint64_t{1} << 63}) {
        EXPECT_FALSE(P::fromAddress(address).has_value()) << address;
    }
}

// Keys are written out as literals, so renaming an enumerator cannot silently change what a preset
// is looked up by.
TEST(BaseParameter, KeysAndNamesAsStoredInPresets) {
    using base_parameter_test::P;
    // The key often differs from the enumerator, as with cutoff and "cutoffLayer1". The last five
    // rows are cases where the two agree.
    const struct {
        P parameter;
        std::string_view key;
    } renamed[] = {
        {P::mainVolume, "volumeControl"}, {P::cutoff, "cutoffLayer1"}, {P::resonance, "resonanceLayer1"},
        {P::cutoff2, "cutoffLayer2"}, {P::resonance2, "resonanceLayer2"}, {P::ringModEnable, "ringMod"},
        {P::fmModeEnable, "fmDrumMode"}, {P::fmDropTime, "fmModTime"}, {P::fmPitch, "fmModCents"},
        {P::unisonEnable, "unison"}, {P::syncEnable, "oscSync"}, {P::voiceVibratoDepth, "vibratoSemitones"},
        {P::voiceVibratoRate, "vibratoRate"}, {P::tempoSyncEnable, "isTempoSyncd"},
        {P::filter303Enable, "filterRezBoostEnable"}, {P::lfoSnapbackEnable, "lfoSnapbackEnable"},
        {P::seqStep1Offset, "seqStep1Offset"}, {P::seqStep16Toggle, "seqStep16Toggle"},
        {P::modwheelDestination, "modwheelDestination"}, {P::empty, "empty"},
    };
    // The message prints the raw value, since the key is the very thing in doubt.
    for (const auto& c : renamed) EXPECT_EQ(c.parameter.key(), c.key) << c.parameter.rawValue();

    const struct {
        P parameter;
        std::string_view name;
    } names[] = {
        {P::mainVolume, "Volume"}, {P::ringModDepth, "RingMod R2D2"}, {P::filterVelocity, "Filter VelocityScaling"},
        {P::seqStep9Offset, "Seq Step 9"}, {P::seqStep12Toggle, "Seq Step 12 On"}, {P::empty, "---"},
    };
    for (const auto& c : names) EXPECT_EQ(c.parameter.displayName(), c.name) << c.parameter.rawValue();

    // Identifiers and notifications are formed from keys: every key names one parameter.
    std::set<std::string_view> keys;
    for (const P parameter : P::allCases()) {
        // insert() reports false in `second` when the key is already there, so a duplicate fails
        // at its second owner. Display names only have to be non-empty; they may repeat.
        EXPECT_TRUE(keys.insert(parameter.key()).second) << parameter.key();
        EXPECT_FALSE(parameter.displayName().empty()) << parameter.key();
    }
}

TEST(BaseParameter, DefaultsIncludingThoseComputedFromPlainValues) {
    using base_parameter_test::P;
    // Rows with an expression work back from a plain value to the control position. For
    // phaserNotch, 1000 Hz in the range 100 to 3000 with taper 1 is 900 / 2900 = 0.3103. For
    // fmPitch the taper of 1.5 is undone by the power 1 / 1.5. Defaults are not confined to 0 to
    // 1: layer2Sound has 12.
    const struct {
        P parameter;
        double value;
    } cases[] = {
        {P::fmPitch, std::pow((24 - 0.01) / (96 - 0.01), 1 / 1.5)}, // 0.3967676
        {P::arpOctave, 1.0 / 3},
        {P::phaserFeedback, 0.3 / 0.8},
        {P::phaserNotch, (1000.0 - 100) / (3000 - 100)}, // 0.3103448
        {P::arpInterval, 1}, {P::layer1HighNote, 1}, {P::layer2Waveform, 0.75}, {P::unisonType, 0},
        {P::lfo1Dest1Param, 1}, {P::lfo2Dest1Param, 2}, {P::lfo3Dest1Param, 3}, {P::lfo1Dest2Param, 0},
        {P::layer1Sound, 1}, {P::layer2Sound, 12}, {P::pad1Destination, 4}, {P::pad2Destination, 2},
        {P::seqGate, 0.5}, {P::seqDivision, 0.72}, {P::seqTotalSteps, 0.48}, {P::crushMix, 0.777},
        {P::attack, 0.002}, {P::empty, 0},
    };
    for (const auto& c : cases) {
        // Values such as 1/3 or 0.777 have no exact binary form, hence the tolerance. The step
        // defaults below are exact in binary and are compared with equality.
        EXPECT_NEAR(c.parameter.defaultValue(), c.value, 1e-6) << c.parameter.key();
    }
    for (int step = 0; step < 16; ++step) {
        // Relies on the sixteen offsets having consecutive raw values, and likewise the toggles
        // two lines on. Step 0 is seqStep1Offset with 0.5, step 1 is seqStep2Offset with 0.75.
        const P offset(static_cast<P::Value>(P::seqStep1Offset + step));
        EXPECT_EQ(offset.defaultValue(), step % 2 == 0 ? 0.5f : 0.75f) << offset.key(); // step numbers 1, 3, … are odd
        EXPECT_EQ(P(static_cast<P::Value>(P::seqStep1Toggle + step)).defaultValue(), 1.0f);
    }
    for (const P parameter : {P(P::seqGate), P(P::empty), P(P::lfo1Dest1Param)}) {
        EXPECT_EQ(parameter.range().lowerBound, 0) << parameter.key();
        EXPECT_EQ(parameter.range().upperBound, 1) << parameter.key();
    }
}

TEST(BaseParameter, PlainValuesFollowEachRangeAndTaper) {
    using base_parameter_test::P;
    using base_parameter_test::curve;
    // Ranges and tapers are compared exactly, so a limit changed in the parameter table has to be
    // changed here too.
    const struct {
        P parameter;
        double lower, upper, taper;
    } cases[] = {
        {P::cutoff, 50, 20000, 4.04}, {P::resonance2, 0, 0.99, 1.25}, {P::delayMix, 0, 1, 1.5},
        {P::freeFormHertz, 0.01, 16, 4}, {P::filterSustain, 0, 1, 3.33}, {P::filterRelease, 0.01, 8, 2.02},
        {P::ringModDepth, 0.1, 7000, 2}, {P::unisonDetune, 0, 0.5, 3.03}, {P::voiceVibratoDepth, 0, 12, 3},
        {P::distortionAmount, 1, 2.75, 1.1}, {P::layer1Pan, -1, 1, 1}, {P::phaserNotch, 100, 3000, 1},
        {P::globalBend, -24, 24, 1}, {P::filterVelocity, 0, 1.5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.parameter.key()));
        EXPECT_EQ(c.parameter.range().lowerBound, c.lower);
        EXPECT_EQ(c.parameter.range().upperBound, c.upper);
        EXPECT_EQ(c.parameter.taper(), c.taper);
        for (float x : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
            // The tolerance grows with the width of the range: about 2e-5 for cutoff, which spans
            // 19950 Hz, but 5e-10 for unisonDetune, which spans 0.5.
            EXPECT_NEAR(c.parameter.plainValue(x), curve(x, c.lower, c.upper, c.taper), 1e-9 * (c.upper - c.lower)) << x;
        }
        // The way back: a plain value computed from 0.3 must normalize to 0.3 again. The wider
        // tolerance allows for the 32-bit result.
        const double v = curve(0.3, c.lower, c.upper, c.taper);
        EXPECT_NEAR(c.parameter.normalized(v), 0.3f, 1e-6);
    }
    // Allows only a few units in the last place of a double, so a mapping computed in 32 bits
    // would fail here.
    EXPECT_DOUBLE_EQ(P(P::cutoff).plainValue(0.5f), 50 + 19950 * std::pow(0.5, 4.04)); // 1262.779…
    EXPECT_EQ(P(P::cutoff).normalized(20000), 1.0f);

    // Rounded cases round halves away from zero; the LFO switches keep their value.
    EXPECT_EQ(P(P::layer1Sound).plainValue(0.3f), 3000);
    // A switch from 0 to 1 turns over at one half: 0.3 rounds down to 0, and 0.5 rounds up to 1.
    EXPECT_EQ(P(P::stereoWiden).plainValue(0.3f), 0);
    EXPECT_EQ(P(P::stereoWiden).plainValue(0.5f), 1);
    EXPECT_EQ(P(P::layer1Semi).plainValue(0.26f), -12); // −11.52
    // Not rounded, so the plain value stays 0.5 even though the text for the same position already
    // reads "On".
    EXPECT_EQ(P(P::lfo1Enable).plainValue(0.5f), 0.5);
    EXPECT_EQ(P(P::lfo1Enable).valueText(0.5f), "On");
    EXPECT_EQ(P(P::distortionEnable).plainValue(0.5f), 0.5);
}

// Goes through all parameters, where the test above samples a few. A new parameter is expected to
// be linear and unrounded until it is entered in the lists here.
TEST(BaseParameter, EveryCaseHasItsTaperAndRounding) {
    using base_parameter_test::P;
    using base_parameter_test::curve;
    // The curved cases; every other case is linear.
    const struct {
        double taper;
        std::initializer_list<P::Value> cases;
    } tapers[] = {
        {4.04, {P::cutoff, P::cutoff2}},
        {1.25, {P::resonance, P::resonance2}},
        {1.5, {P::delayMix, P::fmPitch, P::crushMix, P::filterRez, P::noiseVolume}},
        {4, {P::freeFormHertz}},
        {3.33, {P::attack, P::decay, P::attack2, P::decay2, P::filterAttack, P::filterDecay, P::filterSustain}},
        {2.02, {P::release, P::release2, P::filterRelease}},
        {2, {P::ringModDepth, P::fmDropTime}},
        {3.03, {P::unisonDetune}},
        {3, {P::voiceVibratoDepth}},
        {1.1, {P::distortionAmount}},
    };
    // The cases whose plain value is a whole number; the LFO and distortion switches are not among them.
    std::set<int> rounded{P::layer1OscMode, P::layer2OscMode, P::layer1Sound, P::layer2Sound, P::verbEnable,
        P::stereoWiden, P::delayEnable, P::monoEnable, P::legatoEnable, P::glideEnable, P::chorusEnable,
        P::flangerEnable, P::ringModEnable, P::fmModeEnable, P::unisonEnable, P::arpEnable, P::syncEnable,
        P::phaserEnable, P::layer1Semi, P::layer2Semi, P::layer1RetroMode, P::layer2RetroMode, P::crushEnable,
        P::adsrLinkEnable, P::adsrFilterLinkEnable, P::filterLinkEnable, P::tempoSyncEnable, P::filter303Enable,
        P::filterEnable, P::seqEnable, P::lfo1HzEnable, P::lfo2HzEnable, P::lfo3HzEnable, P::lfoSnapbackEnable,
        P::lfo2SnapbackEnable, P::lfo3SnapbackEnable, P::pad1Destination, P::pad2Destination};
    for (int step = 0; step < 16; ++step) rounded.insert(P::seqStep1Toggle + step);
    // The set drops duplicates, so the count of 38 names above plus 16 step toggles also catches a
    // name entered twice.
    ASSERT_EQ(rounded.size(), 54u);

    for (const P parameter : P::allCases()) {
        SCOPED_TRACE(std::string(parameter.key()));
        // Linear unless a row names the parameter. No parameter stands in two rows, so the order
        // of the rows does not matter.
        double taper = 1;
        for (const auto& row : tapers) {
            for (const P::Value value : row.cases) {
                if (value == parameter.value()) taper = row.taper;
            }
        }
        EXPECT_EQ(parameter.taper(), taper);
        const bool rounds = rounded.count(parameter.rawValue()) != 0;
        EXPECT_EQ(parameter.isRounded(), rounds);
        const auto range = parameter.range();
        // The middle position puts the 0 to 1 switches exactly on a half, where the direction of
        // rounding shows; the other two fall on either side of it.
        for (float x : {0.37f, 0.5f, 0.81f}) {
            // The unrounded value. At 0.26 layer1Semi would give −11.52, which the next step turns
            // into −floor(11.52 + 0.5) = −12.
            const double exact = curve(x, range.lowerBound, range.upperBound, taper);
            // Halves away from zero, written without std::round.
            const double whole = exact < 0 ? -std::floor(-exact + 0.5) : std::floor(exact + 0.5);
            EXPECT_NEAR(parameter.plainValue(x), rounds ? whole : exact, 1e-9 * (range.upperBound - range.lowerBound))
                << x;
        }
    }
}

// Texts do not simply print the plain value. Whole numbers may be cut off rather than rounded:
// mainVolume at 0.999 reads "99%", and cutoff at 0.5 reads "1262 Hz" for 1262.78. The phaserNotch
// text runs backwards, from 3000 Hz at 0 to 100 Hz at 1, while its plain value rises from 100 to
// 3000.
TEST(BaseParameter, ValueTexts) {
    using base_parameter_test::P;
    const struct {
        P parameter;
        // Passed to valueText() as it stands. It is mostly a position from 0 to 1, but
        // modwheelDestination takes a whole number such as 9, and some rows go outside the range
        // on purpose.
        float value;
        const char* text;
    } cases[] = {
        {P::layerMix, 0, "L1 100% | L2 0%"},
        {P::layerMix, 1, "L1 0% | L2 100%"},
        {P::resonance, 0.9f, "Careful \u26A1\uFE0F 90%"}, // 0.9 × 100 in 32 bits is 90, in 64 bits 89.99…
        {P::resonance, 0.89f, "89%"},
        {P::resonance2, 0.89f, "89%"},
        {P::cutoff, 0.5f, "1262 Hz"},
        {P::filterRez, 1, "Careful \u26A1\uFE0F"},
        {P::filterRez, 0.5f, "7.07"},
        {P::phaserNotch, 0, "3000.00 Hz"},
        {P::phaserNotch, 1, "100.00 Hz"},
        {P::autopanRate, 1, "1/64"},
        {P::autopanRate, 0, "8 Bars"},
        {P::delayTime, 0, "1/64"},
        {P::delayTime, 1, "8 Bars"},
        {P::seqDivision, 0.72f, "1/16"},
        {P::lfo2Rate, 0.5f, "1/4"},
        {P::seqTotalSteps, 0.48f, "8"},
        {P::seqStep3Offset, 0.5f, "0"},
        {P::seqStep3Offset, 0, "-24"},
        {P::arpType, 0.6f, "UP/DN"},
        {P::arpType, 1, "RANDOM"},
        {P::unisonType, 1, "4 Beast"},
        {P::limiterAmount, 0.01f, "Off \u26A1\uFE0F"},
        {P::limiterAmount, 0.02f, "2%"},
        {P::modwheelDestination, 2, "L1 Cutoff"},
        {P::modwheelDestination, 9, "Vibrato"},
        {P::modwheelDestination, 6, "LFO2 Rate"},
        {P::empty, 0.5f, ""},
        {P::mainVolume, 0.999f, "99%"},
        {P::verbSize, 1, "Blackhole"},
        {P::seqGate, 1, "Gate Off"},
        {P::seqGate, 0.25f, "25%"},
        {P::layer1PWM, 0, "Square"},
        {P::unisonStereo, 0.5f, "50%"},
        {P::filterVelocity, 1, "150%"},
        {P::verbLoCut, 0.5f, "400.00 Hz"},
        {P::freeFormHertz, 0, "0.010 Hz"},
        {P::freeFormHertz, 0.5f, "1.01 Hz"},
        {P::phaserSpeed, 0, "1.00 bpm"},
        {P::attack, 0.5f, "0.80 sec"},
        {P::layer1Detune, 0.5f, "0.000 semi"},
        {P::layer1Detune, 1, "0.50 semi"},
        {P::globalBend, 0, "-24.00"},
        {P::layer2Semi, 0.75f, "12"},
        {P::arpOctave, 1, "3"},
        {P::stereoWiden, 0.3f, "Off"},
        {P::seqStep7Toggle, 1, "On"},
        {P::layer2OscMode, 1, "Extended"},
        {P::seqEnable, 1, "On, Arp Off"},
        {P::seqEnable, 0, "Off"},
        {P::pad2Destination, 0.2f, "Updated"},
        {P::fmDestination, 0.5f, "OSC 1"},
        {P::seqDestination, 1, "OSC 2"},
        {P::crushBitRate, 1, "2-bit"},
        {P::filterTracking, 1, "Full"},
        {P::layer1Waveform, 1, "Pulse"},
        {P::layer1Waveform, 1.5f, "Sine"},
        {P::layer2FilterType, 0.5f, "High Pass"},
        {P::layer2FilterType, 1, "Band Pass"},
        {P::lfo3Waveform, 1, "Sample & Hold"},
        {P::lfo1Mode, 1, "ArpShot"},
        {P::unisonType, 1.5f, "Changed"},
        {P::mainVolume, -5, "-500%"},
    };
    for (const auto& c : cases) {
        // The curved texts can be checked by hand: freeFormHertz at 0.5 is 0.01 + 15.99 × 0.5⁴ =
        // 1.009, shown as "1.01 Hz".
        EXPECT_EQ(c.parameter.valueText(c.value), c.text) << c.parameter.key() << " at " << c.value;
    }
    // The sign in UTF-8: U+26A1 then the emoji variation selector U+FE0F.
    EXPECT_EQ(P(P::resonance).valueText(1), "Careful \xE2\x9A\xA1\xEF\xB8\x8F 100%");
}

TEST(BaseParameter, HostileValuesGiveTextsWithoutUndefinedBehaviour) {
    using base_parameter_test::P;
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::set<std::string> divisionNames;
    // The names come from MusicalDivision itself, so this test needs no list of its own to tell a
    // real division from a stray text.
    for (const MusicalDivision division : MusicalDivision::allCases()) divisionNames.insert(std::string(division.description()));
    const P divisionCases[] = {P::autopanRate, P::chorusRate, P::flangerRate, P::lfo1Rate, P::lfo2Rate, P::lfo3Rate,
                               P::tremoloRate, P::voiceVibratoRate, P::seqDivision, P::delayTime};

    for (const P parameter : P::allCases()) {
        SCOPED_TRACE(std::string(parameter.key()));
        for (float x : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            EXPECT_EQ(parameter.valueText(x), "") << x;
        }
        // Finite but awkward: too large for an integer, just outside the range, negative zero, and
        // a number so small that a float holds it only in subnormal form.
        for (float x : {1e30f, -1e30f, -5.0f, 1.5f, std::numeric_limits<float>::max(), -0.0f, 1e-40f}) {
            const std::string text = parameter.valueText(x); // UBSan reports any float-to-integer overflow
            EXPECT_EQ(text.find("nan"), std::string::npos) << x << ": " << text;
            EXPECT_EQ(text.find("inf"), std::string::npos) << x << ": " << text;
            for (const P division : divisionCases) {
                // For the ten division parameters an empty text is accepted, but any other text
                // has to be a real division name.
                if (division == parameter && !text.empty()) {
                    EXPECT_TRUE(divisionNames.count(text)) << x << ": " << text;
                }
            }
            (void)parameter.normalized(static_cast<double>(x) * 1e300);
        }
    }
    // Values far outside the range name no division rather than reading past the 17 names.
    EXPECT_EQ(P(P::delayTime).valueText(1.5f), "");
    EXPECT_EQ(P(P::delayTime).valueText(-5), "");
    // This parameter counts backwards: (1 + 0.5) × 16 = 24 lies beyond the last index, 16. At the
    // default, (1 − 0.72) × 16 = 4.48 rounds to index 4, "1/16".
    EXPECT_EQ(P(P::seqDivision).valueText(-0.5f), "");
    EXPECT_EQ(P(P::seqDivision).valueText(1.03f), "1/64"); // (1 − 1.03) × 16 rounds to −0
    // Too large for an integer, so the result is an empty text instead of a converted number.
    EXPECT_EQ(P(P::cutoff).valueText(1e30f), "");
    EXPECT_EQ(P(P::arpOctave).valueText(1e30f), "");
    EXPECT_EQ(P(P::modwheelDestination).valueText(1e30f), "");
    // Negative numbers share the text of destination 9 rather than giving an empty one.
    EXPECT_EQ(P(P::modwheelDestination).valueText(-5), "Vibrato");
    EXPECT_EQ(P(P::mainVolume).valueText(1e30f), "");

    // Normalizing beyond the 32-bit range gives an infinity; not-finite values stay so.
    EXPECT_EQ(P(P::cutoff).normalized(1e300), inf);
    // normalized() does not clamp. In the range −1 to 1 this comes to about −5e299, which a float
    // can hold only as negative infinity.
    EXPECT_EQ(P(P::layer1Pan).normalized(-1e300), -inf);
    EXPECT_TRUE(std::isnan(P(P::cutoff).normalized(std::nan(""))));
    EXPECT_TRUE(std::isnan(P(P::cutoff).plainValue(std::numeric_limits<float>::quiet_NaN())));
}

TEST(BaseParameter, ConversionsAndLookupsRunOnTheRenderThread) {
    using base_parameter_test::P;
    // The LFOs and the sequencer convert values once per buffer: nothing here may allocate or lock.
    double sum = 0;
    {
        // The guard lives only in this inner block. The check on `sum` comes after it, since a
        // failing gtest assertion builds messages and may allocate.
        const kxtest::RenderThread rendering;
        // Runs two past the last address, 187, so that failed lookups are also made under the
        // guard.
        for (std::uint64_t address = 0; address < 190; ++address) {
            const auto parameter = P::fromAddress(address);
            if (!parameter) continue;
            const double plain = parameter->plainValue(parameter->defaultValue());
            // Adding the results to `sum` gives the calls a use, so they cannot be dropped as
            // having no effect.
            sum += parameter->normalized(plain) + parameter->range().clamp(plain) + parameter->taper();
            sum += static_cast<double>(parameter->key().size() + parameter->displayName().size());
        }
        for (const MusicalDivision division : MusicalDivision::allCases()) {
            sum += division.stepLength() + static_cast<double>(division.description().size());
        }
    }
    EXPECT_TRUE(std::isfinite(sum));
}
