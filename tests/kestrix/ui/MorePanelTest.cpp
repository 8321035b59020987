// The sampler-layer panel on a real conductor over the sound-table fixture: the arrows' sorted
// list and wrap-around, the sound buttons' titles, the key-tracking steps, the oscillator
// containers, the filter-envelope link, the first-use tip, the phone layout, the browser opened
// over the panel, and the sounds heard after a choice, an arrow and the oscillator switch.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/soundsets/SoundTableFixture.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace more_panel_test {

using P = BaseParameter;
using Field = InstrumentParameter Conductor::*;
using kxtest::SoundTable;
// Turns seconds into frame counts (0.2 s is 9600 frames) and is the rate handed to the spectrum
// helpers, so a wrong value would shift the measured pitches.
constexpr double kRate = 48000;
// Frames asked for in one offline render call; the shared buffer, made with kMaximumFrames, has to
// hold a block of this size.
constexpr std::uint32_t kCycle = 256;

/// The fixture's rows and three more whose names sort around them ("bass" before "Bass").
std::vector<kxtest::SoundRow> panelRows() {
    // Five standard rows come first, so Cello lands at index 5, which the renaming test relies on.
    // Two of the eight rows are oscillator rows, which leaves six for the arrows.
    auto rows = SoundTable::standardRows();
    rows.push_back({"5", SoundTable::kSineMap, "Cello", "Strings"});
    rows.push_back({"6", SoundTable::kPianoMap, "bass", "Keys"});
    rows.push_back({"7", SoundTable::kSquareMap, "Bass", "Keys"});
    return rows;
}

// Preset values are keyed by the full identifier, so the common prefix is put in front of the
// parameter's own key.
ParameterValuePair pair(BaseParameter parameter, float value) {
    return {std::string(InstrumentParameter::identifierPrefix) + std::string(parameter.key()), value};
}

/// Layer 1 alone on its sampled sound, no effects, short envelopes.
InstrumentPreset layerOnePreset(float filterLink = 0) {
    // Mode 1 selects the sampled sound, yet the waveform is still set to 0.75: the last test
    // switches layer 1 to its oscillator and expects to hear the saw from that value. filterLink
    // lets the envelope test load the same preset with the link on or off.
    InstrumentPreset preset("Layer one");
    preset.parameterValues = {
        pair(P::layer1OscMode, 1),   pair(P::layer1Waveform, 0.75f), pair(P::layerMix, 0),       pair(P::layer1Volume, 0.8f),
        pair(P::noiseVolume, 0),     pair(P::mainVolume, 0.5f),      pair(P::seqEnable, 0),      pair(P::arpEnable, 0),
        pair(P::attack, 0),          pair(P::release, 0),            pair(P::delayEnable, 0),    pair(P::verbEnable, 0),
        pair(P::chorusEnable, 0),    pair(P::flangerEnable, 0),      pair(P::autopanDepth, 0),   pair(P::limiterAmount, 0),
        pair(P::adsrFilterLinkEnable, filterLink), pair(P::layer1Semi, 0.5f), pair(P::layer1Detune, 0.5f)};
    return preset;
}

// The tests share one conductor, sound table and engine, made once for the suite. What a test
// changes in the conductor is still there for the next one, so tests that switch sounds or
// oscillator modes set them back before they end. Panels are built anew in each test.
class MorePanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A function-local static runs the install once per process, even if the suite is set up
        // again in a repeated run.
        static const bool guarded = (kxtest::RenderGuard::install(), true);
        (void)guarded;
        env = new kxtest::ConductorEnvironment();
        table = new SoundTable(panelRows());
        // The output node is set before the engine starts, and the engine is fetched and its
        // buffer made after that. The preset is loaded last and given 1.2 s, the same wait the
        // filter-envelope test uses after a load.
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
        env->advance(5.0);
        env->conductor->loadPreset(layerOnePreset());
        env->advance(1.2);
    }
    static void TearDownTestSuite() {
        // These are static shared pointers, so they are released by hand; otherwise they would
        // keep the engine and buffer alive past the environment deleted below.
        buffer.reset();
        engine.reset();
        delete table;
        table = nullptr;
        delete env;
        env = nullptr;
        platform::MainLoop::install(); // the conductor's environment took the main queue's wake-up
    }
    // Animations finish at once, so a test can check the end state straight after the action.
    // TearDown undoes this and also removes the phone screen injected by the layout test.
    void SetUp() override { platform::Animator::setImmediate(true); }
    void TearDown() override {
        platform::Animator::setImmediate(false);
        platform::DeviceInfo::clearInjection();
    }

    static Conductor& conductor() { return *env->conductor; }
    static void pump() { kxtest::ConductorEnvironment::pump(); }
    static void advance(double seconds) { env->advance(seconds); }
    // Writes the parameter itself, not a panel control, so a test can check that the panel follows
    // a change made elsewhere.
    static void set(Field field, float value) { (conductor().*field).param()->setValue(value); }
    static float treeValue(Field field) { return (conductor().*field).param()->value(); }
    // Gives the id of the sound the instrument core really holds, not what the panel displays, and
    // -1 when the layer has none. A layer number other than 1 is read as layer 2.
    static std::int64_t layerSoundID(int layer) {
        const auto& sound = layer == 1 ? conductor().instrument->core->layer1SFZ() : conductor().instrument->core->layer2SFZ();
        return sound ? sound->id : -1;
    }
    /// Selects a row of the table as the layer's sound and waits for it to load.
    static void pick(int layer, std::int64_t id) {
        // A failed ASSERT here leaves only this helper; the calling test is marked failed but
        // carries on.
        const auto database = makeSoundDatabase();
        ASSERT_TRUE(database);
        const SFZDefinition* row = database->definition(id);
        ASSERT_NE(row, nullptr);
        if (layer == 1) {
            conductor().selectLayer1Sound(*row);
        } else {
            conductor().selectLayer2Sound(*row);
        }
        // The sound arrives some time after the selection, so time is moved on before the core is
        // checked.
        advance(0.3);
        ASSERT_EQ(layerSoundID(layer), id);
    }

    // Sets didShowTips so that no first-use tip covers the panel, then attaches the conductor
    // before the view loads. The appearance calls are made by hand and the pump runs the work they
    // queued. The widget is not put on screen; a test that needs that calls show() itself.
    std::unique_ptr<MoreController> shownPanel(bool withConductor = true, QSize size = {1024, 300}) {
        auto panel = std::make_unique<MoreController>();
        panel->didShowTips = true;
        if (withConductor) panel->setConductor(env->conductor);
        panel->resize(size);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        pump();
        return panel;
    }
    // Runs a whole disappear and appear cycle on the same panel, for behaviour that depends on the
    // number of appearances or is reset by a new one.
    static void appearAgain(MoreController& panel) {
        panel.beginDisappearance();
        panel.endDisappearance();
        panel.beginAppearance();
        panel.endAppearance();
        pump();
    }

    /// `frames` frames of the left and right channels summed.
    static std::vector<float> render(std::size_t frames) {
        std::vector<float> out;
        for (std::size_t done = 0; done < frames; done += kCycle) {
            // The last block is cut to what remains: 21184 frames are 82 blocks of 256 and one of
            // 192.
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kCycle, frames - done));
            EXPECT_EQ(engine->renderOffline(count, *buffer), platform::ManualRenderingStatus::Success);
            const float* const* channels = buffer->floatChannelData();
            for (std::uint32_t i = 0; i < count; ++i) out.push_back(channels[0][i] + channels[1][i]);
        }
        return out;
    }
    // Harmonics are kept as shares of the fundamental, so the waveform checks do not depend on how
    // loud the layer plays.
    struct Heard {
        double pitch;
        double second; // second harmonic over the fundamental
        double third;  // third harmonic over the fundamental
    };
    /// Note 69 held on layer 1: its strongest frequency and its harmonics' share.
    static Heard hearNote() {
        const MIDIByte channel = conductor().midiChannelIn;
        conductor().keyboardNoteOn(69, 127, channel, 0);
        // Skips the first 0.1 s, where the note starts, and measures the next 16384 frames, about
        // 0.34 s of steady sound.
        constexpr std::size_t begin = 4800, n = 16384;
        const std::vector<float> held = render(begin + n);
        conductor().stopNote(69, channel);
        // Plays out the released note for 0.2 s and discards it, so that it does not leak into the
        // next measurement.
        render(static_cast<std::size_t>(0.2 * kRate));
        const double pitch = kxtest::peakFrequency(held, begin, n, kRate);
        const double fundamental = kxtest::toneAmplitude(held, kRate, pitch, begin, begin + n);
        // This check does not stop the function, so with a silent note the ratios below are still
        // computed and mean nothing; read this failure first.
        EXPECT_GT(fundamental, 0.01) << "the note is not heard";
        return {pitch, kxtest::toneAmplitude(held, kRate, 2 * pitch, begin, begin + n) / fundamental,
                kxtest::toneAmplitude(held, kRate, 3 * pitch, begin, begin + n) / fundamental};
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    static inline SoundTable* table = nullptr;
    static inline std::shared_ptr<platform::AudioEngine> engine;
    static inline std::shared_ptr<platform::PCMBuffer> buffer;
};

// Needs no conductor: both helpers are plain functions of their arguments.
TEST(MorePanelSteps, ArrowPositionsAndKeyTrackingSteps) {
    // With no current entry the step starts as if from position 0: of 4 entries, next gives 1 and
    // previous gives 3. With a single entry the answer is 0 either way.
    const struct {
        std::optional<std::size_t> current;
        std::size_t count;
        bool forward;
        std::size_t expected;
    } steps[] = {{2, 4, true, 3}, {3, 4, true, 0}, {0, 4, false, 3}, {1, 4, false, 0}, {std::nullopt, 4, true, 1},
                 {std::nullopt, 4, false, 3}, {std::nullopt, 1, true, 0}, {std::nullopt, 1, false, 0}, {0, 1, true, 0}};
    for (const auto& s : steps)
        EXPECT_EQ(steppedSoundIndex(s.current, s.count, s.forward), s.expected)
            << s.current.value_or(99) << " of " << s.count << (s.forward ? " next" : " previous");
    // The value is rounded, halves away from zero, and then wrapped: 2.5 becomes 3, 3.5 becomes 4
    // and wraps to 0, -0.5 becomes -1 and wraps to 3. NaN gives 0, and huge values wrap by their
    // sign instead of overflowing an integer.
    const std::pair<double, int> keytrack[] = {{1, 1}, {2.5, 3}, {3.4, 3}, {3.5, 0}, {4, 0}, {-0.4, 0}, {-0.5, 3},
                                               {std::nan(""), 0}, {1e30, 0}, {-1e30, 3}};
    for (const auto& [x, step] : keytrack) EXPECT_EQ(keytrackStep(x), step) << x;
}

// Follows the arrow on two clocks: the sound is in the core within 0.2 s, while the preset-loaded
// flag stays false until 0.5 s after the click.
TEST_F(MorePanel, ArrowsStepThroughTheSortedSoundsWrapAndMarkThePresetLoadedHalfASecondLater) {
    auto panel = shownPanel();
    ASSERT_TRUE(panel->filteredSFZs);
    std::vector<std::string> names;
    for (const auto& sound : *panel->filteredSFZs) names.push_back(sound.name);
    // The order ignores case, so "bass" and "Bass" count as equal and the row that comes first in
    // the table, id 6, stays in front. The two oscillator rows are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"bass", "Bass", "Cello", "Piano 1", "Sine", "Square Wave"}));
    EXPECT_EQ((*panel->filteredSFZs)[0].id, 6) << "equal names keep table order";

    pick(1, 12); // the last entry
    panel->layer1RightArrow->click();
    pump();
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    advance(0.2);
    EXPECT_EQ(layerSoundID(1), 6) << "from the last entry the right arrow wraps to the first";
    advance(0.29);
    EXPECT_FALSE(conductor().isPresetLoaded.load());
    // Completes 0.2 + 0.29 + 0.01 = 0.5 s; the extra microsecond keeps rounding in the sum from
    // stopping just short of the deadline.
    advance(0.01 + 1e-6);
    EXPECT_TRUE(conductor().isPresetLoaded.load()) << "0.5 s after the arrow";
    panel->layer1LeftArrow->click();
    advance(0.5);
    EXPECT_EQ(layerSoundID(1), 12) << "from the first entry the left arrow wraps to the last";

    // An oscillator row (chosen through search) is not in the list: right → second, left → last.
    pick(2, SoundTable::kNoiseID);
    panel->layer2RightArrow->click();
    advance(0.5);
    EXPECT_EQ(layerSoundID(2), 7);
    pick(2, SoundTable::kNoiseID);
    panel->layer2LeftArrow->click();
    advance(0.5);
    EXPECT_EQ(layerSoundID(2), 12);
    // Puts layer 2 back on the square wave, the title the next test expects on its button.
    pick(2, SoundTable::kSquareID);

    // Without a conductor, or with an empty list, the arrows do nothing.
    auto alone = shownPanel(false);
    alone->layer1RightArrow->click();
    // Empties this panel's list while leaving the optional engaged, which differs from having no
    // list at all.
    panel->filteredSFZs->clear();
    panel->layer1RightArrow->click();
    advance(0.5);
    EXPECT_EQ(layerSoundID(1), 12);
}

TEST_F(MorePanel, SoundButtonsShowTheTableNameOrNotAvailable) {
    auto panel = shownPanel();
    EXPECT_EQ(panel->layer2SoundButton->text(), "Square Wave");
    // The value is a floating-point id: 5.9 is cut to 5, not rounded to 6, and negative, unknown,
    // NaN or oversized values give "n/a".
    const struct {
        double value;
        const char* title;
    } titles[] = {{300, "Sine"}, {5.9, "Cello"}, {999, "n/a"}, {-1, "n/a"}, {std::nan(""), "n/a"}, {1e30, "n/a"}};
    for (const auto& t : titles) {
        panel->layer1SoundButton->value = t.value;
        panel->layer1SoundButton->buttonUpdateCallback(t.value);
        EXPECT_EQ(panel->layer1SoundButton->text(), t.title) << t.value;
    }
    // A table rewritten to the same size is read again.
    auto renamed = panelRows();
    // "Celli" is as long as "Cello", so a cache that compared only the file's size would miss the
    // change.
    renamed[5].name = "Celli";
    {
        const SoundTable rewritten(renamed);
        EXPECT_EQ(soundTitle(5), "Celli");
    }
    // A named object, so the original rows stay in place until the test ends.
    const SoundTable restored(panelRows());
    EXPECT_EQ(soundTitle(5), "Cello");
    const std::filesystem::path moved = table->tablePath().string() + ".away";
    // The file must be back before the test ends, as the suite shares it. Only EXPECT checks stand
    // in between, so a failed one cannot return early and skip the move back.
    std::filesystem::rename(table->tablePath(), moved);
    panel->layer1SoundButton->buttonUpdateCallback(300);
    EXPECT_EQ(panel->layer1SoundButton->text(), "n/a") << "no database";
    auto withoutTable = shownPanel();
    // Without a database the optional itself is empty, which is why other tests assert it before
    // they dereference it.
    EXPECT_FALSE(withoutTable->filteredSFZs);
    std::filesystem::rename(moved, table->tablePath());
}

TEST_F(MorePanel, HostileRowsKeepTheArrowsAndTitlesSound) {
    const std::string longName(10000, 'W');
    auto rows = panelRows();
    rows.push_back({"40", SoundTable::kSineMap, longName, "Keys"});
    rows.push_back({"41", SoundTable::kSineMap, "../../etc", "Keys"});
    rows.push_back({"42", SoundTable::kSineMap, "a/b", "Keys"});
    rows.push_back({"43", SoundTable::kSineMap, "", "Keys"});
    rows.push_back({"6", SoundTable::kSineMap, "Second six", "Keys"});
    const SoundTable hostile(rows);
    auto panel = shownPanel();
    ASSERT_TRUE(panel->filteredSFZs);
    // Six usual entries and the five added here. The second row with id 6 stays in the list,
    // although a title lookup for 6 finds the first one.
    EXPECT_EQ(panel->filteredSFZs->size(), 11u);
    EXPECT_EQ(panel->filteredSFZs->front().name, "");
    EXPECT_EQ(soundTitle(6), "bass") << "the first row of a shared id";
    panel->layer1SoundButton->buttonUpdateCallback(40);
    EXPECT_EQ(panel->layer1SoundButton->text().size(), 10000);
    // Grabbing the panel forces a paint with the 10000-character title in place.
    EXPECT_FALSE(panel->grab().isNull());
    // The long name of W's sorts after "Square Wave" and so is the last entry; one step right
    // lands on the empty name, id 43.
    pick(1, 40);
    panel->layer1RightArrow->click();
    advance(0.5);
    EXPECT_EQ(layerSoundID(1), 43) << "after the long name, the list wraps to the empty one";
    // The usual table has to return before the pick, which looks its row up there; the layer would
    // otherwise stay on a sound whose row is gone.
    const SoundTable restored(panelRows());
    pick(1, SoundTable::kPianoID);
}

// The parameter holds step / 3 for steps 0 to 3. Starting at step 1, five taps give steps 2, 3, 0,
// 1 and 2, that is 2/3, 1, 0, 1/3 and 2/3.
TEST_F(MorePanel, KeyTrackingPlusCyclesThroughFourSteps) {
    set(&Conductor::filterTrackingControl, 1.0f / 3);
    advance(0.01);
    auto panel = shownPanel();
    EXPECT_NEAR(panel->keytrackParamLabel->stepValue, 1, 1e-6);
    std::vector<float> written;
    for (int tap = 0; tap < 5; ++tap) {
        QTest::mousePress(panel->keytrackPlusButton, Qt::LeftButton);
        QTest::mouseRelease(panel->keytrackPlusButton, Qt::LeftButton);
        // Read before the pump, so the tap itself must write the parameter; the label may follow
        // on a later turn.
        written.push_back(treeValue(&Conductor::filterTrackingControl));
        pump();
    }
    const std::vector<float> expected{2.0f / 3, 1, 0, 1.0f / 3, 2.0f / 3};
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(written[i], expected[i], 1e-6) << "tap " << i;
    EXPECT_NEAR(panel->keytrackParamLabel->stepValue, 2, 1e-6);
}

// Mode 0 is the oscillator and shows the containers; mode 1 is the sampled sound and hides them.
// The layers start in different modes, so a mix-up between them would show.
TEST_F(MorePanel, OscillatorContainersFollowTheModeOnALaterTurn) {
    set(&Conductor::layer1OscModeControl, 0);
    set(&Conductor::layer2OscModeControl, 1);
    advance(0.05);
    auto panel = shownPanel();
    EXPECT_FALSE(panel->layer1OscContainer->isHidden());
    EXPECT_FALSE(panel->layer1PWMContainer->isHidden());
    EXPECT_TRUE(panel->layer2OscContainer->isHidden()) << "sampled sound on layer 2 at appearance";
    EXPECT_TRUE(panel->layer2PWMContainer->isHidden());

    set(&Conductor::layer1OscModeControl, 1);
    // The panel's reaction is queued on the main loop, so the old state must still be there until
    // pump() runs.
    EXPECT_FALSE(panel->layer1OscContainer->isHidden()) << "not before the next turn";
    pump();
    EXPECT_TRUE(panel->layer1OscContainer->isHidden());
    EXPECT_TRUE(panel->layer1PWMContainer->isHidden());
    EXPECT_TRUE(panel->layer2OscContainer->isHidden());
    set(&Conductor::layer1OscModeControl, 0);
    pump();
    EXPECT_FALSE(panel->layer1OscContainer->isHidden());
    EXPECT_FALSE(panel->layer1PWMContainer->isHidden());
    set(&Conductor::layer1OscModeControl, 1);
    set(&Conductor::layer2OscModeControl, 1);
    // Layer 1 is left on its sampled sound; the last test expects to find its switch on.
    advance(0.05);
}

TEST_F(MorePanel, LinkedFilterEnvelopeKnobsAreDimmedUntilTheLinkIsOff) {
    set(&Conductor::adsrFilterLinkEnableControl, 1);
    advance(0.05);
    auto panel = shownPanel();
    const std::vector<ImageKnob*> knobs{panel->samplerFilterAttackKnob, panel->samplerFilterDecayKnob,
                                        panel->samplerFilterSustainKnob, panel->samplerFilterReleaseKnob};
    // Dimming means two things together: half opacity, and letting mouse events pass through so
    // that the knob cannot be turned.
    const auto expectDimmed = [&](bool dimmed, const char* when) {
        for (ImageKnob* knob : knobs) {
            EXPECT_EQ(MoreController::alphaOf(knob), dimmed ? 0.5 : 1.0) << when;
            EXPECT_EQ(knob->testAttribute(Qt::WA_TransparentForMouseEvents), dimmed) << when;
        }
    };
    expectDimmed(true, "after appearance");
    EXPECT_TRUE(panel->adsrFilterLinkToggle->isSelected());
    QTest::mousePress(panel->adsrFilterLinkToggle, Qt::LeftButton);
    QTest::mouseRelease(panel->adsrFilterLinkToggle, Qt::LeftButton);
    pump();
    EXPECT_EQ(treeValue(&Conductor::adsrFilterLinkEnableControl), 0);
    expectDimmed(false, "after the toggle went off");

    // Here the link changes through a preset and not through the toggle, so the knobs have to
    // follow the parameter, in both directions.
    conductor().loadPreset(layerOnePreset(1));
    advance(1.2);
    expectDimmed(true, "after a preset load with the link on");
    conductor().loadPreset(layerOnePreset(0));
    advance(1.2);
    expectDimmed(false, "after a preset load with the link off");
}

TEST_F(MorePanel, FirstUseTipOnTheFirstTwoAppearancesOnly) {
    // Built by hand because shownPanel() sets didShowTips, which would suppress the tip under
    // test. The first appearance happens here; the loop adds the second and third.
    auto panel = std::make_unique<MoreController>();
    panel->setConductor(env->conductor);
    panel->loadViewIfNeeded();
    panel->beginAppearance();
    panel->endAppearance();
    pump();
    for (int appearance = 1; appearance <= 3; ++appearance) {
        if (appearance > 1) appearAgain(*panel);
        // The guarded pointer turns null when the bubble is deleted, so a tip counts as gone
        // whether it was destroyed or merely taken out of the panel.
        QPointer<TipBubbleView> tip = panel->tipView();
        if (appearance == 3) {
            EXPECT_TRUE(!tip || tip->parentWidget() == nullptr) << "no tip on the third appearance";
            break;
        }
        ASSERT_TRUE(tip) << "appearance " << appearance;
        EXPECT_EQ(tip->content().text, MoreController::kTipText);
        EXPECT_EQ(tip->presentingView(), panel->layer2OscToggle);
        advance(2.99);
        EXPECT_EQ(tip->parentWidget(), panel.get());
        advance(0.01 + 1e-6);
        EXPECT_TRUE(!tip || tip->parentWidget() == nullptr) << "gone 3.0 s later";
    }
    EXPECT_EQ(panel->tipsCount, 2);
}

TEST_F(MorePanel, PhoneLayoutShrinksTheSoundTitles) {
    // 820 × 270 gets a larger title than the wider 830 × 250, so the size does not grow with width
    // alone.
    const struct {
        QSize size;
        double constraint;
        double titlePoints;
    } phones[] = {{{800, 250}, 8, 9}, {{820, 270}, 16, 12}, {{830, 250}, 16, 10}, {{900, 250}, 16, 11}};
    for (const auto& phone : phones) {
        // Injected before the panel is built, so that its layout already sees the phone; TearDown
        // clears it.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, phone.size.width(), phone.size.height());
        auto panel = shownPanel(true, phone.size);
        EXPECT_EQ(panel->leftFrameConstraint, phone.constraint) << phone.size.width();
        EXPECT_EQ(panel->rightFrameConstraint, phone.constraint);
        for (ParameterTextButton* button : {panel->layer1SoundButton, panel->layer2SoundButton}) {
            EXPECT_EQ(button->titlePointSize, phone.titlePoints) << phone.size.width() << "×" << phone.size.height();
            EXPECT_EQ(button->font().family().toStdString(), platform::uiFontFamily("lcd-hd44780u-a02"));
        }
    }
}

TEST_F(MorePanel, TheBrowserCoversThePanelAndAChoiceIsHeardTheArrowBringsTheNextAndTheSwitchTheWave) {
    pick(1, SoundTable::kPianoID);
    render(static_cast<std::size_t>(0.5 * kRate)); // what earlier loads left to play out
    auto panel = shownPanel();
    panel->show();
    QTest::mouseClick(panel->layer1SoundButton, Qt::LeftButton);
    PCMController* browser = panel->openPCMController();
    // A fatal check, since the pointer is used right below.
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->parentWidget(), panel.get());
    EXPECT_EQ(browser->geometry(), panel->rect());
    EXPECT_EQ(browser->layer, 1);
    // Eight rows against the six the arrows step through; this is how an oscillator row can become
    // a layer's sound.
    EXPECT_EQ(browser->allSFZs.size(), 8u) << "every row, the oscillator rows included";
    EXPECT_EQ(browser->selectedSFZ->id, SoundTable::kPianoID);
    EXPECT_NE(browser->tipView(), nullptr) << "the dice tip until a sound was chosen";

    browser->searchSounds("sine");
    // selectSound takes an index into the filtered list, so the search must have left exactly one
    // row before 0 can mean Sine.
    ASSERT_EQ(browser->currentSFZs.size(), 1u);
    browser->selectSound(0);
    EXPECT_EQ(panel->openPCMController(), browser) << "the browser stays open";
    EXPECT_TRUE(panel->didShowPCMControllerTips);
    advance(0.2);
    EXPECT_EQ(layerSoundID(1), SoundTable::kSineID);
    EXPECT_EQ(panel->layer1SoundButton->text(), "Sine");
    // Note 69 is A at 440 Hz. A pure sine has hardly any third harmonic, which tells it from the
    // square wave heard later.
    const Heard sine = hearNote();
    EXPECT_NEAR(sine.pitch, 440.0, 1.0);
    EXPECT_LT(sine.third, 0.02);

    // The next appearance closes the browser; the next opening makes a new one, without the tip.
    appearAgain(*panel);
    EXPECT_EQ(panel->openPCMController(), nullptr);
    panel->soundPickerTwoTapped();
    ASSERT_NE(panel->openPCMController(), nullptr);
    EXPECT_TRUE(panel->openPCMController()->didShowTips);
    EXPECT_EQ(panel->openPCMController()->layer, 2);
    panel->openPCMController()->doneButton->click();
    EXPECT_EQ(panel->openPCMController(), nullptr);

    panel->layer1RightArrow->click();
    advance(0.5);
    EXPECT_EQ(layerSoundID(1), SoundTable::kSquareID) << "the sound after Sine";
    EXPECT_EQ(panel->layer1SoundButton->text(), "Square Wave");
    const Heard square = hearNote();
    // An ideal square wave has its third harmonic at 1/3 of the fundamental, so 0.2 leaves room
    // for filtering.
    EXPECT_GT(square.third, 0.2) << "a square's third harmonic, not the sine's";

    // The oscillator switch: the layer plays the picker's wave (0.75: the saw).
    EXPECT_EQ(panel->layer1OscWavePicker->value(), 0.75);
    EXPECT_TRUE(panel->layer1OscToggle->isSelected()) << "sampled sound: the switch is on";
    QTest::mousePress(panel->layer1OscToggle, Qt::LeftButton);
    QTest::mouseRelease(panel->layer1OscToggle, Qt::LeftButton);
    advance(0.05);
    // The core's flag has the opposite sense to the parameter: it is true when the parameter is 0
    // and the switch is off.
    EXPECT_TRUE(conductor().instrument->core->layer1OscMode());
    EXPECT_FALSE(panel->layer1OscContainer->isHidden());
    const Heard saw = hearNote();
    EXPECT_NEAR(saw.pitch, 440.0, 1.0);
    // An ideal saw has its second harmonic at 1/2 of the fundamental, while a square has none, so
    // this proves that the layer left the sampled square.
    EXPECT_NEAR(saw.second, 0.5, 0.1) << "a saw's second harmonic";
    set(&Conductor::layer1OscModeControl, 1);
    // Gives the sampled mode time to take effect, so the shared conductor is not left on its
    // oscillator.
    advance(0.05);
}

} // namespace more_panel_test
