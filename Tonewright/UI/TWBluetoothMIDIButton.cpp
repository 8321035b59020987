/*
 * Opens the pairing screen in a pop-over when the button is released, and lets that screen close
 * itself. presentPairing looks for the presenting screen among the anchor's ancestors, then stores
 * it in the new pairing screen, where doneAction uses it to dismiss the pop-over.
 */
#include "Tonewright/UI/TWBluetoothMIDIButton.hpp"

#include <QMouseEvent>

#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"

TWBTMIDICentralViewController::TWBTMIDICentralViewController(QWidget* parent)
    : TWBTMIDICentralViewController(TWManager::midi().inputNames(), parent) {}

TWBTMIDICentralViewController::TWBTMIDICentralViewController(std::vector<std::string> sources, QWidget* parent)
    : BluetoothMIDICentralScreen(std::move(sources), parent) {
    doneItemAction = [this] { doneAction(); };
}

void TWBTMIDICentralViewController::doneAction() {
    if (uiViewController) uiViewController->dismissPopover();
}

TWBluetoothMIDIButton::TWBluetoothMIDIButton(QWidget* parent) : QPushButton(parent) {}

TWBTMIDICentralViewController* TWBluetoothMIDIButton::presentPairing() {
    QWidget* anchor = realSuperView ? realSuperView.data() : parentWidget();
    if (anchor == nullptr) return nullptr;
    // The presenter is the screen whose view the anchor is, or lies in.
    platform::Screen* presenter = nullptr;
    // Starts with the anchor itself, so an anchor that is a screen presents directly.
    for (QWidget* view = anchor; view != nullptr && presenter == nullptr; view = view->parentWidget())
        presenter = dynamic_cast<platform::Screen*>(view);
    if (presenter == nullptr) return nullptr;
    // Set once a presenter is found, so a failed attempt leaves the previous answer in place.
    lastCentred_ = static_cast<bool>(realSuperView);
    platform::PopoverOptions options;
    options.preferredSize = QSize(platform::BluetoothMIDICentralScreen::kWidth,
                                  platform::BluetoothMIDICentralScreen::kHeight);
    options.anchor = lastCentred_ ? nullptr : this;
    options.dismissOnOutsideClick = true;
    // The cast relies on presentPopover returning the screen it was handed.
    auto* shown = static_cast<TWBTMIDICentralViewController*>(
        presenter->presentPopover(std::make_unique<TWBTMIDICentralViewController>(), options));
    shown->uiViewController = presenter;
    return shown;
}

void TWBluetoothMIDIButton::mouseReleaseEvent(QMouseEvent* event) {
    QPushButton::mouseReleaseEvent(event);
    // A press dragged off the button and released outside opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) presentPairing();
}
