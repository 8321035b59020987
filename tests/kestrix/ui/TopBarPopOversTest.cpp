// The settings and tempo pop-overs against a recording delegate: channel, buffer size (and a
// refusal), don't-sleep, background audio, the velocity curve, the restore alert, the MIDI
// sources; the tempo text table, the placeholder, closing after Save and clicks in and outside.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/PopUpControllers/MIDICell.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"
#include "Kestrix/UI/PopUpControllers/TempoPopOverController.hpp"
#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace top_bar_popovers_test {

// Keeps the text of each log entry for later search. Writing and searching take the same mutex, so
// entries may arrive from another thread while a test is looking.
class Lines : public platform::LogSink {
public:
    void write(const platform::LogEntry& entry) override {
        const std::lock_guard lock(mutex_);
        lines_.push_back(entry.message);
    }
    bool containsText(const std::string& text) const {
        const std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Ties the sink's registration to a scope, so it is removed even when a failing ASSERT leaves the
// test early. Declare it before the action whose log lines are wanted; earlier lines are not seen.
class ScopedSink {
public:
    ScopedSink() : lines(std::make_shared<Lines>()) { platform::Log::addSink(lines); }
    ~ScopedSink() { platform::Log::removeSink(lines); }
    std::shared_ptr<Lines> lines;
};

// Serves both pop-overs and records what they ask for. The settings pop-over is counted through
// stores and the tempo pop-over through saves, so a test can tell which of the two calls was made.
class SettingsDelegate : public MIDISettingsPopOverDelegate, public TempoPopOverDelegate {
public:
    void midiChannelChanged(int channel) override { channels.push_back(channel); }
    void storeAppSettings() override { ++stores; }
    std::shared_ptr<Conductor> conductor() const override { return conductorHeld; }
    bool restoreFactoryPresets() override {
        ++restores;
        return restoreSucceeds;
    }
    // Records the request and leaves source.isOpen alone, so a changed flag in a test is the
    // pop-over's own doing.
    void setMIDISourceOpen(MIDIInput& source, bool open) override { sources.emplace_back(source.name, open); }
    std::shared_ptr<AppSetting> appSettings() const override { return settings; }
    void setTempo(double tempo) override { tempos.push_back(tempo); }
    void saveAppSettings() override { ++saves; }

    std::vector<int> channels;
    int stores = 0;
    int restores = 0;
    // The outcome handed back to the pop-over; set it to false to play a failed restore.
    bool restoreSucceeds = true;
    std::vector<std::pair<std::string, bool>> sources;
    // Null unless a test assigns env.conductor, so the other tests run the pop-over with a
    // delegate that has no conductor.
    std::shared_ptr<Conductor> conductorHeld;
    std::shared_ptr<AppSetting> settings = std::make_shared<AppSetting>();
    std::vector<double> tempos;
    int saves = 0;
};

class TopBarPopOvers : public ::testing::Test {
protected:
    void TearDown() override {
        // The audio session is shared by the whole process. Without the reset, a refusal or
        // preferred duration set in one test would reach the next.
        platform::AudioSession::sharedInstance().reset();
        platform::MainLoop::install();
    }
    // Makes a settings pop-over without a presenter and runs the load and appearance steps by
    // hand. The fields are filled before loading, since the controls take their first state from
    // them. The channel is zero-based, with -1 for omni, and the taper is snapped to the nearest
    // curve.
    std::unique_ptr<PopUpMIDIController> settingsPopUp(int channel, double taper = 1.0) {
        auto popUp = std::make_unique<PopUpMIDIController>();
        popUp->delegate = delegate;
        popUp->userChannelIn = channel;
        popUp->velocityTaperSetting = PopUpMIDIController::nearestTaper(taper);
        popUp->loadViewIfNeeded();
        popUp->beginAppearance();
        popUp->endAppearance();
        return popUp;
    }

    // Declared first, so it outlives the pop-over services below when the fixture is destroyed.
    kxtest::ConductorEnvironment env;
    std::shared_ptr<SettingsDelegate> delegate = std::make_shared<SettingsDelegate>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingPowerInhibitor> power = std::make_shared<platform::RecordingPowerInhibitor>();
    platform::ScopedService<platform::PowerInhibitors, platform::PowerInhibitor> powerScope{power};
};

// ---- Settings ----

TEST_F(TopBarPopOvers, ChannelShowsOmniAndStepsHandTheZeroBasedChannelOn) {
    // The stepper sits one above the stored channel, which leaves its 0 free for omni: -1 shows as
    // 0, and 15 shows as 16. In the other direction, stepper 1 hands on channel 0 and stepper 0
    // hands on -1.
    auto omni = settingsPopUp(-1);
    EXPECT_EQ(omni->channelStepper->value(), 0);
    EXPECT_EQ(omni->channelLabel->text().toStdString(), "MIDI Channel In: Omni");
    omni->channelStepperChanged(1);
    EXPECT_EQ(delegate->channels, std::vector<int>{0});
    EXPECT_EQ(omni->channelLabel->text().toStdString(), "MIDI Channel In: 1");
    omni->channelStepperChanged(0);
    EXPECT_EQ(delegate->channels.back(), -1) << "0 is omni";

    auto top = settingsPopUp(15);
    EXPECT_EQ(top->channelStepper->value(), 16);
    EXPECT_EQ(top->channelStepper->maxValue, 16);
    EXPECT_EQ(top->channelLabel->text().toStdString(), "MIDI Channel In: 16");
}

TEST_F(TopBarPopOvers, BufferSegmentSetsTheLengthAsksTheDeviceAndIsSelectedOnReopening) {
    auto popUp = settingsPopUp(0);
    // The raw value is the power of two of the length: segment 3 gives raw value 8, which is 2^8 =
    // 256 samples. The duration asked of the session is that number divided by the sample rate.
    popUp->bufferSizeSegmentedControl->click(3);
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 8);
    EXPECT_DOUBLE_EQ(platform::AudioSession::sharedInstance().preferredIOBufferDuration(),
                     256.0 / TWSettings::sampleRate());
    EXPECT_EQ(delegate->stores, 1);
    // A second pop-over has no memory of the click, so its selection must come from the stored
    // length.
    auto again = settingsPopUp(0);
    EXPECT_EQ(again->bufferSizeSegmentedControl->selectedSegmentIndex(), 3);
}

// The section tells what the output in use runs at, and selects its period, whatever is preferred
// (a JACK server keeps its own); in the plug-in the host sets both.
TEST_F(TopBarPopOvers, BufferSectionShowsThePeriodRateAndOutputInUse) {
    // The engine and the preferred length are process-wide, so both are kept here and put back
    // further down, before the plug-in part.
    const auto offline = TWManager::engine();
    const auto live = platform::AudioEngine::make();
    live->setDevice(platform::AudioDevice::openNull(48000, 256, 2, 0));
    TWManager::setEngine(live);
    const auto preferred = TWSettings::bufferLength();
    // The preference is deliberately unlike the device: 2^9 = 512 against a period of 256. A
    // pop-over that went by the preference would select segment 4 instead of 3.
    TWSettings::setBufferLength(*TWSettings::BufferLength::fromRawValue(9)); // 512 preferred
    auto popUp = settingsPopUp(0);
    EXPECT_EQ(popUp->deviceInUseLabel->text().toStdString(), "In use: 256 samples at 48000 Hz on Null");
    EXPECT_EQ(popUp->bufferSizeSegmentedControl->selectedSegmentIndex(), 3);

    TWManager::setEngine(offline);
    TWSettings::setBufferLength(preferred);
    auto inHost = std::make_unique<PopUpMIDIController>();
    // The variant is set before the view loads, as the text depends on it. No delegate is given
    // here, so opening has to work without one.
    inHost->setScreenVariant(ScreenVariant::plugIn);
    inHost->loadViewIfNeeded();
    inHost->beginAppearance();
    inHost->endAppearance();
    EXPECT_EQ(inHost->deviceInUseLabel->text().toStdString(), "In use: the host's buffer and rate");
}

TEST_F(TopBarPopOvers, RefusedBufferDurationLogsTwoLinesAndStillStores) {
    ScopedSink sink;
    auto popUp = settingsPopUp(0);
    platform::Error refusal("TestSession", 561017449, {});
    // Makes the session turn down the next request for a buffer duration, so the click below takes
    // the error path.
    platform::AudioSession::sharedInstance().refuse(platform::SessionCall::SetPreferredIOBufferDuration, refusal);
    popUp->bufferSizeSegmentedControl->click(1);
    // Segment 1 is raw value 6, so 2^6 = 64 samples, the number that the log line also names.
    EXPECT_EQ(TWSettings::bufferLength().rawValue(), 6) << "the length is kept though the device refused";
    EXPECT_TRUE(sink.lines->containsText("TWSettings Error: Cannot set Preferred IOBufferDuration to "));
    EXPECT_TRUE(sink.lines->containsText(" ( = 64 samples)"));
    EXPECT_TRUE(sink.lines->containsText("TWSettings Error: " + refusal.localizedDescription() + ")"));
    // A refusal is logged but does not stop the handler, so the settings are still stored once.
    EXPECT_EQ(delegate->stores, 1);
}

TEST_F(TopBarPopOvers, DontSleepHoldsTheScreenAwakeAndHidesBackgroundAudio) {
    auto popUp = settingsPopUp(0);
    // The pop-over is not shown on a screen here, so isVisible would be false for its children.
    // isVisibleTo asks whether a child would appear if the pop-over did.
    ASSERT_TRUE(popUp->backgroundAudioToggle->isVisibleTo(popUp.get()));
    popUp->sleepToggleChanged(1);
    EXPECT_TRUE(power->isInhibited());
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts().back().title, "Don't Sleep Mode");
    EXPECT_EQ(alerts->alerts().back().message,
              "This mode is great for playing live. Background audio will also stay on. Note: It will use more "
              "power and could drain your battery faster");
    EXPECT_FALSE(popUp->backgroundAudioToggle->isVisibleTo(popUp.get()));
    EXPECT_FALSE(popUp->energyLabel->isVisibleTo(popUp.get()));

    // A newly opened pop-over must pick up the state in force: the switch is on and the background
    // row is hidden from the start, not just after a change.
    auto reopened = settingsPopUp(0);
    EXPECT_TRUE(reopened->sleepToggle->isOn);
    EXPECT_FALSE(reopened->backgroundAudioToggle->isVisibleTo(reopened.get()));

    popUp->sleepToggleChanged(0);
    EXPECT_FALSE(power->isInhibited());
    EXPECT_TRUE(popUp->backgroundAudioToggle->isVisibleTo(popUp.get()));
    EXPECT_TRUE(popUp->energyLabel->isVisibleTo(popUp.get()));
}

TEST_F(TopBarPopOvers, DontSleepWithoutTheServiceStaysOffAndSaysSo) {
    // The recording service now refuses to hold the screen awake. The switch has to fall back to
    // off, since leaving it on would promise something that is not in effect.
    power->available = false;
    auto popUp = settingsPopUp(0);
    popUp->sleepToggleChanged(1);
    EXPECT_FALSE(power->isInhibited());
    EXPECT_FALSE(popUp->sleepToggle->isOn);
    EXPECT_TRUE(popUp->backgroundAudioToggle->isVisibleTo(popUp.get()));
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_NE(alerts->alerts().back().message.find("could not be reached"), std::string::npos);
}

TEST_F(TopBarPopOvers, VelocitySegmentsSetTheConductorsTaper) {
    delegate->conductorHeld = env.conductor;
    // The distances from 2.0 are 1.6 to the soft curve (0.4), 1.0 to normal (1.0) and 2.0 to hard
    // (4.0), so normal is selected.
    auto popUp = settingsPopUp(0, 2.0);
    EXPECT_EQ(popUp->velocityTaperSegment->selectedSegmentIndex(), 1) << "2.0 is nearest to normal";
    for (const auto& [segment, taper] : std::vector<std::pair<int, double>>{{0, 0.4}, {1, 1.0}, {2, 4.0}}) {
        popUp->velocityTaperSegment->click(segment);
        EXPECT_DOUBLE_EQ(env.conductor->velocityTaper, taper) << segment;
    }
    // With no segment selected the handler falls back to normal. Setting the index does not run
    // the handler, so it is called by hand.
    popUp->velocityTaperSegment->setSelectedSegmentIndex(-1);
    popUp->midiVelocityDidChange();
    EXPECT_EQ(popUp->velocityTaperSetting, VelocityTaper::normal);
    EXPECT_DOUBLE_EQ(env.conductor->velocityTaper, 1.0);
    // Three clicks and the one direct call make four; assigning the index stored nothing.
    EXPECT_EQ(delegate->stores, 4);
}

TEST_F(TopBarPopOvers, NearestTaperTiesGoToTheLowerCurve) {
    // Two rows are ties: 0.7 lies 0.3 from both 0.4 and 1.0, and 2.5 lies 1.5 from both 1.0 and
    // 4.0. Each goes to the lower curve. A value beyond the last curve, such as 100, ends at hard.
    for (const auto& [t, expected] : std::vector<std::pair<double, VelocityTaper>>{
             {0.7, VelocityTaper::soft}, {2.5, VelocityTaper::normal}, {3.0, VelocityTaper::hard},
             {0.6, VelocityTaper::soft}, {1.0, VelocityTaper::normal}, {100, VelocityTaper::hard}})
        EXPECT_EQ(PopUpMIDIController::nearestTaper(t), expected) << t;
}

TEST_F(TopBarPopOvers, BackgroundAudioWarnsAndReachesTheConductor) {
    // The pop-over reaches the conductor through the delegate, so it must be assigned before the
    // switch is changed.
    delegate->conductorHeld = env.conductor;
    auto popUp = settingsPopUp(0);
    popUp->backgroundAudioChanged(1);
    EXPECT_TRUE(env.conductor->backgroundAudioEnabled);
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts().back().title, "Important");
    popUp->backgroundAudioChanged(0);
    EXPECT_FALSE(env.conductor->backgroundAudioEnabled);
    // Switching on and switching off each store the settings.
    EXPECT_EQ(delegate->stores, 2);
}

TEST_F(TopBarPopOvers, RestoreAlertCancelsOrRestoresAndReportsTheOutcome) {
    ScopedSink sink;
    auto popUp = settingsPopUp(0);
    popUp->restorePressed();
    ASSERT_EQ(alerts->alerts().size(), 1u);
    // This refers to an entry in the presenter's own list, and tapping a button removes that
    // entry. It must not be read after the tap below.
    const platform::Alert& ask = alerts->alerts().back();
    EXPECT_EQ(ask.title, "Restore Presets");
    ASSERT_EQ(ask.actions.size(), 2u);
    EXPECT_EQ(ask.actions[0].title, "Cancel");
    EXPECT_EQ(ask.actions[1].title, "Okay! 👍🏼");
    ASSERT_TRUE(alerts->tap("Cancel"));
    EXPECT_TRUE(sink.lines->containsText("User canceled"));
    // Cancelling leaves the presets alone and closes the question with no further alert.
    EXPECT_EQ(delegate->restores, 0);
    EXPECT_TRUE(alerts->alerts().empty());

    popUp->restorePressed();
    ASSERT_TRUE(alerts->tap("Okay! 👍🏼"));
    EXPECT_EQ(delegate->restores, 1);
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts().back().title, "Presets Restored");
    // Dismisses the report, so the count of one in the failure round covers just the new alert.
    alerts->tap("Ok");

    delegate->restoreSucceeds = false;
    popUp->restorePressed();
    ASSERT_TRUE(alerts->tap("Okay! 👍🏼"));
    ASSERT_EQ(alerts->alerts().size(), 1u);
    EXPECT_EQ(alerts->alerts().back().title, "Presets Not Restored") << "no success shown for a failure";
}

TEST_F(TopBarPopOvers, SourceRowsTickOpenSourcesAndAClickClosesOrReopensOne) {
    auto popUp = std::make_unique<PopUpMIDIController>();
    popUp->delegate = delegate;
    // A name of 10000 characters checks that the table keeps to the panel's width however long a
    // device calls itself.
    popUp->midiSources = {std::make_shared<MIDIInput>("Keystation", true),
                          std::make_shared<MIDIInput>(std::string(10000, 'x'), true)};
    popUp->loadViewIfNeeded();
    // The size is set before the appearance steps, so the rows are laid out for a real width.
    popUp->resize(660, 300);
    popUp->beginAppearance();
    popUp->endAppearance();
    ASSERT_EQ(popUp->numberOfRows(), 2);
    EXPECT_TRUE(popUp->cellAt(0)->showsCheckmark());
    EXPECT_EQ(popUp->cellAt(0)->height(), MIDICell::kRowHeight);
    EXPECT_LE(popUp->inputTable->width(), 660) << "a long name does not widen the table";
    // Selecting a row flips its source: open becomes closed and the tick goes, and a second
    // selection brings both back. Each flip is also reported to the delegate by name.
    popUp->didSelectRow(0);
    EXPECT_FALSE(popUp->midiSources[0]->isOpen);
    EXPECT_FALSE(popUp->cellAt(0)->showsCheckmark());
    popUp->didSelectRow(0);
    EXPECT_TRUE(popUp->midiSources[0]->isOpen);
    const std::vector<std::pair<std::string, bool>> expected{{"Keystation", false}, {"Keystation", true}};
    EXPECT_EQ(delegate->sources, expected);
    // A row past the end is ignored, so the delegate still has the two earlier reports.
    popUp->didSelectRow(7); // no such row
    EXPECT_EQ(delegate->sources.size(), 2u);
}

TEST_F(TopBarPopOvers, TipsButtonIsMomentaryAndOpensTheTipsPage) {
    auto popUp = settingsPopUp(0);
    // The value is raised by hand to play a held button; the handler has to drop it to 0 again
    // itself.
    popUp->midiTipsButton->setValue(1);
    popUp->midiTipsPressed();
    EXPECT_EQ(popUp->midiTipsButton->value(), 0);
    EXPECT_NE(dynamic_cast<MIDITipsPage*>(popUp->presentedScreen()), nullptr);
}

// ---- Tempo ----

TEST_F(TopBarPopOvers, TempoTextTable) {
    struct Case {
        const char* text;
        std::optional<double> tempo; // none: kept
    };
    // The whole text must be a number, so a space before or after it, a comma or trailing letters
    // rule it out. A positive result is held to 10 through 240: "300" gives 240, and "1e-300"
    // gives 10. Zero, negative numbers and nan set nothing and keep the current tempo.
    for (const Case& c : {Case{"128", 128.0}, Case{"1e2", 100.0}, Case{"300", 240.0}, Case{"inf", 240.0},
                          Case{"0x40", 64.0}, Case{"+99.5", 99.5}, Case{"1e-300", 10.0}, Case{"9.99", 10.0},
                          Case{"0", std::nullopt}, Case{"-5", std::nullopt}, Case{"128 ", std::nullopt},
                          Case{" 128", std::nullopt}, Case{"", std::nullopt}, Case{"1,5", std::nullopt},
                          Case{"nan", std::nullopt}, Case{"-inf", std::nullopt}, Case{"12abc", std::nullopt}}) {
        const double parsed = TempoPopOverController::parseTempo(c.text);
        EXPECT_EQ(TempoPopOverController::tempoToSet(parsed), c.tempo) << '"' << c.text << '"';
    }
    // Ten thousand nines are far beyond the largest double, yet the result is still held to 240
    // like "inf".
    EXPECT_EQ(TempoPopOverController::tempoToSet(TempoPopOverController::parseTempo(std::string(10000, '9'))), 240.0);
}

TEST_F(TopBarPopOvers, TempoPlaceholderDropsAWholeTemposFraction) {
    for (const auto& [tempo, text] : std::vector<std::pair<double, std::string>>{{120.0, "120"}, {120.5, "120.5"}, {0, "0"}}) {
        TempoPopOverController popUp;
        // The tempo is given before the view loads, when the placeholder is made. As the field
        // itself stays empty, saving without typing leaves the tempo as it is.
        popUp.tempo = tempo;
        popUp.loadViewIfNeeded();
        EXPECT_EQ(popUp.tempoTextField->placeholderText().toStdString(), text);
        EXPECT_TRUE(popUp.tempoTextField->text().isEmpty());
    }
}

TEST_F(TopBarPopOvers, SaveStoresTheSwitchForAnyTextAndClosesHalfASecondLater) {
    for (const char* text : {"128", "0", "", "nan"}) {
        delegate->tempos.clear();
        delegate->settings->loadTempoWithPreset = true;
        platform::Screen presenter;
        presenter.loadViewIfNeeded();
        // The presenter owns the pop-over and hands back a plain screen pointer, hence the cast.
        // The pointer is good just until the pop-over closes.
        auto* popUp = static_cast<TempoPopOverController*>(
            presenter.presentPopover(std::make_unique<TempoPopOverController>(), {QSize(460, 190), nullptr, false}));
        popUp->delegate = delegate;
        popUp->tempoTextField->setText(text);
        popUp->loadTempoFromPresetToggle->callback(0);
        // The delegate's count runs on through the loop, so each round compares with its own
        // starting value.
        const int saves = delegate->saves;
        popUp->save();
        EXPECT_FALSE(delegate->settings->loadTempoWithPreset) << text;
        EXPECT_EQ(delegate->saves, saves + 1);
        // The switch is saved whatever the text says, while the tempo goes out for "128" alone;
        // "0", empty text and "nan" are no tempo.
        EXPECT_EQ(delegate->tempos.size(), std::string(text) == "128" ? 1u : 0u) << text;
        EXPECT_TRUE(popUp->runImage->isVisibleTo(popUp));
        EXPECT_FALSE(popUp->walkImage->isVisibleTo(popUp));
        // The close is due 0.5 s after saving: still open at 0.49 s, gone at 0.51 s. From then on
        // popUp is not touched, and the presenter alone is asked.
        env.advance(0.49);
        EXPECT_EQ(presenter.presentedScreen(), popUp);
        env.advance(0.02);
        EXPECT_EQ(presenter.presentedScreen(), nullptr);
    }
}

TEST_F(TopBarPopOvers, TempoCancelKeepsTheStoredSwitch) {
    platform::Screen presenter;
    presenter.loadViewIfNeeded();
    auto* popUp = static_cast<TempoPopOverController*>(
        presenter.presentPopover(std::make_unique<TempoPopOverController>(), {QSize(460, 190), nullptr, false}));
    popUp->delegate = delegate;
    delegate->settings->loadTempoWithPreset = true;
    // Flipping the switch changes the pop-over's own copy; the stored setting is written on
    // saving, so cancelling still finds it true.
    popUp->loadTempoFromPresetToggle->callback(0);
    popUp->cancelButton->callback(1);
    // Cancelling closes at once: no time is advanced before this check.
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
    EXPECT_TRUE(delegate->settings->loadTempoWithPreset);
    EXPECT_EQ(delegate->saves, 0);
}

TEST_F(TopBarPopOvers, AClickOutsideThePanelClosesAndOnItNot) {
    platform::Screen presenter;
    presenter.resize(800, 600);
    presenter.loadViewIfNeeded();
    auto* popUp = static_cast<TempoPopOverController*>(
        presenter.presentPopover(std::make_unique<TempoPopOverController>(), {QSize(460, 190), nullptr, false}));
    popUp->resize(460, 190);
    // Click positions count from the corner of the widget named. The first lands on the panel
    // itself, the second at (2, 2) of the pop-over, in the margin around the panel.
    QTest::mouseClick(popUp->popupView, Qt::LeftButton, {}, QPoint(200, 100));
    EXPECT_EQ(presenter.presentedScreen(), popUp) << "on the panel";
    QTest::mouseClick(popUp, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

// The text is a valid tempo, so saving gets as far as handing it on and must cope with there being
// no delegate. The timed close does not depend on one; 0.6 s is past its 0.5 s delay.
TEST_F(TopBarPopOvers, SaveWithoutADelegateOnlyRunsAndCloses) {
    platform::Screen presenter;
    presenter.loadViewIfNeeded();
    auto* popUp = static_cast<TempoPopOverController*>(
        presenter.presentPopover(std::make_unique<TempoPopOverController>(), {QSize(460, 190), nullptr, false}));
    popUp->tempoTextField->setText("128");
    popUp->save();
    env.advance(0.6);
    EXPECT_EQ(presenter.presentedScreen(), nullptr);
}

} // namespace top_bar_popovers_test
