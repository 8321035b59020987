// The Bluetooth MIDI button and its pairing screen: what the screen says and lists, a pop-over
// centred in the given view or at the button, Done through the presenter, and no presenter.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/Screen.hpp"
#include "Tonewright/UI/TWBluetoothMIDIButton.hpp"

namespace tw_bluetooth_midi_button_test {

// Checks a button that opens a pairing screen, using a small presenter screen as the button's
// parent. presentPairing() looks for such a screen above the button and returns what it presented,
// or null if there is none. The presented screen refers back to its presenter in uiViewController,
// and Done leaves the presenter with nothing presented. Both ends are also tried without a
// presenter, where nothing may open or change.
class Host : public platform::Screen {
public:
    Host() {
        resize(800, 600);
        // The parent owns the button and deletes it, so the raw pointer needs no delete.
        button = new TWBluetoothMIDIButton(this);
        button->setGeometry(20, 20, 100, 30);
    }
    TWBluetoothMIDIButton* button;
};

TEST(TWBluetoothMIDIButton, ScreenSaysWherePairingHappensAndListsTheSources) {
    // The second name is far wider than the 320-pixel screen, so it shows that one name can
    // stretch neither the text nor the label.
    TWBTMIDICentralViewController screen({"Keystation 49", std::string(10000, 'k')});
    screen.resize(320, 400);
    screen.loadViewIfNeeded();
    const std::string text = screen.explanationLabel()->text().toStdString();
    EXPECT_NE(text.find("paired in the desktop's Bluetooth settings"), std::string::npos);
    EXPECT_NE(text.find("MIDI port"), std::string::npos);
    const std::string listed = screen.sourcesLabel()->text().toStdString();
    EXPECT_NE(listed.find("Keystation 49"), std::string::npos);
    EXPECT_LT(listed.size(), 1000u) << "a long name is cut to the width";
    EXPECT_LE(screen.sourcesLabel()->width(), 320);

    // An empty list gives the fixed kNoSources text, here without an explicit loadViewIfNeeded().
    TWBTMIDICentralViewController none(std::vector<std::string>{});
    none.resize(320, 400);
    EXPECT_EQ(none.sourcesLabel()->text().toStdString(), platform::BluetoothMIDICentralScreen::kNoSources);
}

TEST(TWBluetoothMIDIButton, CentredInTheGivenViewElseAtTheButton) {
    Host host;
    host.loadViewIfNeeded();
    // The view to centre in must be set before presentPairing(), which decides the placement.
    host.button->centerPopupIn(&host);
    TWBTMIDICentralViewController* centred = host.button->presentPairing();
    ASSERT_NE(centred, nullptr);
    EXPECT_TRUE(host.button->lastPresentationCentred());
    EXPECT_EQ(host.presentedScreen(), centred);
    EXPECT_EQ(centred->uiViewController, &host);
    host.dismissPopover();

    // A fresh host, on which centerPopupIn() is not called, so the pop-over falls back to the
    // button.
    Host plain;
    plain.loadViewIfNeeded();
    TWBTMIDICentralViewController* atButton = plain.button->presentPairing();
    ASSERT_NE(atButton, nullptr);
    EXPECT_FALSE(plain.button->lastPresentationCentred());
    EXPECT_EQ(plain.presentedScreen(), atButton);
}

TEST(TWBluetoothMIDIButton, AClickPresentsAndDoneDismissesThroughThePresenter) {
    Host host;
    host.loadViewIfNeeded();
    QTest::mouseClick(host.button, Qt::LeftButton);
    // The cast gives null both when nothing is presented and when it is another kind of screen, so
    // one assertion covers both.
    auto* shown = dynamic_cast<TWBTMIDICentralViewController*>(host.presentedScreen());
    ASSERT_NE(shown, nullptr);
    shown->doneButton()->click();
    // Only the host is asked after Done, so the test does not rely on the dismissed screen still
    // existing.
    EXPECT_EQ(host.presentedScreen(), nullptr);
}

TEST(TWBluetoothMIDIButton, WithoutAnchorOrPresenterNothingOpensAndDoneDoesNothing) {
    TWBluetoothMIDIButton loose;
    EXPECT_EQ(loose.presentPairing(), nullptr);
    // A parent alone is not enough: a plain QWidget cannot present, so the result is null just as
    // with no parent.
    QWidget plainParent;
    auto* inPlainView = new TWBluetoothMIDIButton(&plainParent);
    EXPECT_EQ(inPlainView->presentPairing(), nullptr) << "no screen to present it";

    TWBTMIDICentralViewController unpresented(std::vector<std::string>{});
    // The screen was never presented, so uiViewController is null, and both the direct call and
    // the click must cope with that.
    unpresented.doneAction();
    unpresented.doneButton()->click();
    EXPECT_EQ(unpresented.uiViewController, nullptr);
}

} // namespace tw_bluetooth_midi_button_test

#include "tests/support/ui/Gallery.hpp"

namespace tw_bluetooth_midi_button_test {

KX_GALLERY_WIDGET(bluetoothPairing, "tw-bluetooth-midi-pairing", QSize(320, 400), [] {
    auto screen = std::make_unique<TWBTMIDICentralViewController>(
        std::vector<std::string>{"Keystation 49 MIDI 1", "WIDI Master Bluetooth", "Midi Through Port-0"});
    screen->loadViewIfNeeded();
    return std::unique_ptr<QWidget>(std::move(screen));
});

} // namespace tw_bluetooth_midi_button_test
