// MIDI learn heard: the root screen over a conductor that plays a saw; CC 74 learned on the main
// panel's cutoff knob by touch opens the filter from 0 to 127 by at least 20 dB above 4 kHz, and
// after a restart of the root the chosen map brings CC 74 back onto the cutoff.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/Spectrum.hpp"

namespace midi_learn_heard_test {

using Rig = kxtest::SynthPanelRig;

class MIDILearnHeard : public ::testing::Test {
protected:
    void TearDown() override {
        root.reset();
        rig.reset();
        platform::DeviceInfo::clearInjection();
    }
    /// The root shown over the rig's conductor, then the saw preset playing a note.
    void startRoot() {
        root = std::make_unique<ParentController>();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(rig->env->conductor);
        root->loadViewIfNeeded();
        root->beginAppearance();
        root->endAppearance();
        rig->env->pump();
        rig->engine = TWManager::engine(); // the root started the engine again
        rig->conductor().loadPreset(Rig::sawPreset());
        rig->env->advance(1.2);
    }
    /// A control change from the hardware: every listener of the MIDI object, as the MIDI thread
    /// calls them; then the conductor's MIDI queue and the main queue.
    void controlChange(std::uint8_t controller, std::uint8_t value) {
        for (const auto& listener : rig->conductor().midi.listeners())
            listener->receivedMIDIController(controller, value, 0, std::nullopt, 0);
        rig->env->pump();
        rig->conductor().midiProcessingQueue->sync([] {});
        rig->env->pump();
    }
    double highEnergyAfterSettling() {
        constexpr std::size_t n = 8192;
        const std::vector<float> out = rig->render(4800 + n);
        const std::vector<float> block(out.begin() + 4800, out.end());
        const std::vector<double> magnitudes = kxtest::magnitudeSpectrum(block, n);
        double energy = 0;
        for (std::size_t bin = 0; bin < magnitudes.size(); ++bin)
            if (double(bin) * Rig::kRate / double(n) > 4000) energy += magnitudes[bin] * magnitudes[bin];
        return energy;
    }
    float cutoff() const { return rig->conductor().cutoffControl.param()->value(); }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    bool injected = (platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768), true);
    std::unique_ptr<Rig> rig = std::make_unique<Rig>();
    std::unique_ptr<ParentController> root;
};

TEST_F(MIDILearnHeard, ControllerLearnedByTouchDrivesTheCutoffAndComesBackFromTheMap) {
    startRoot();
    // A new map (the chosen one from now on), then learning by touch on the main panel's cutoff.
    root->showMIDILearnPanel(false);
    root->midiLearnController()->newPresetTapped();
    root->midiLearnController()->MIDILearnTapped();
    auto* main = dynamic_cast<MainController*>(root->panel(ChildView::mainView));
    ASSERT_NE(main, nullptr);
    kxtest::touches::tap(*main->cutoffKnob, main->cutoffKnob->rect().center());
    ASSERT_TRUE(main->cutoffKnob->isActive());
    controlChange(74, 64);
    ASSERT_EQ(rig->conductor().cutoffControl.midiControllers(), std::vector<std::uint8_t>{74});
    root->midiLearnDoneTapped();
    rig->env->pump();

    rig->conductor().keyboardNoteOn(45, 110, 0, 0);
    controlChange(74, 0);
    EXPECT_FLOAT_EQ(cutoff(), 0.0f);
    const double closed = highEnergyAfterSettling();
    controlChange(74, 127);
    EXPECT_FLOAT_EQ(cutoff(), 1.0f);
    const double open = highEnergyAfterSettling();
    ASSERT_GT(closed, 0);
    EXPECT_GE(10 * std::log10(open / closed), 20.0) << "closed " << closed << ", open " << open;

    // A restart: the numbers forgotten and no settings file, so only the map can bring them back.
    root.reset();
    MIDIMap::resetMIDIMappings(rig->conductor());
    std::filesystem::remove(platform::Paths::appGroupContainer() / ParentAppSettings::kSettingsFileName);
    startRoot();
    EXPECT_EQ(rig->conductor().cutoffControl.midiControllers(), std::vector<std::uint8_t>{74});
    rig->conductor().keyboardNoteOn(45, 110, 0, 0);
    controlChange(74, 127);
    const double reopened = highEnergyAfterSettling();
    controlChange(74, 0);
    EXPECT_FLOAT_EQ(cutoff(), 0.0f);
    const double reclosed = highEnergyAfterSettling();
    EXPECT_GE(10 * std::log10(reopened / reclosed), 20.0) << "closed " << reclosed << ", open " << reopened;
    rig->conductor().endAllNotesFromMIDI(true);
    rig->render(4 * Rig::kCycle);
}

} // namespace midi_learn_heard_test
