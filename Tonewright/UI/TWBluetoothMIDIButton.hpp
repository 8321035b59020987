#pragma once
// A button that opens the Bluetooth MIDI pairing screen in a pop-over, and that screen with a Done
// button which dismisses it through the screen that presented it.

#include <QPointer>
#include <QPushButton>

#include <string>
#include <vector>

#include "Platform/UI/BluetoothMIDIPairing.hpp"

class TWBTMIDICentralViewController : public platform::BluetoothMIDICentralScreen {
public:
    /// Lists the sources of the shared MIDI object.
    explicit TWBTMIDICentralViewController(QWidget* parent = nullptr);
    TWBTMIDICentralViewController(std::vector<std::string> sources, QWidget* parent = nullptr);

    /// The screen that presented this one; none until the button sets it.
    QPointer<platform::Screen> uiViewController;

    /// Asks `uiViewController` to dismiss what it presented; nothing without one.
    void doneAction();
};

class TWBluetoothMIDIButton : public QPushButton {
public:
    explicit TWBluetoothMIDIButton(QWidget* parent = nullptr);

    /// The view in whose centre the pop-over is shown (without an arrow); else it points at the
    /// button.
    QPointer<QWidget> realSuperView;
    void centerPopupIn(QWidget* view) { realSuperView = view; }

    /// The pairing pop-over, as a touch ending on the button opens it: anchored at
    /// `realSuperView`'s centre, else at the button; presented by the screen of that view. Null
    /// when there is no anchor or no screen to present it.
    TWBTMIDICentralViewController* presentPairing();
    /// Whether the last presentation was centred (no arrow) rather than at the button.
    bool lastPresentationCentred() const { return lastCentred_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool lastCentred_ = false;
};
