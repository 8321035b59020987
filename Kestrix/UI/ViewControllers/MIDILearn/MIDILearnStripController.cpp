/*
 * Runs a thin bar with a text label and a button that ends the learning run. Its widgets are built
 * when the view loads and placed again on each resize; a press closes an open popover and then
 * tells the delegate.
 */
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnStripController.hpp"

#include <QPainter>
#include <QResizeEvent>

#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnShared.hpp"
#include "Platform/UI/Fonts.hpp"

MIDILearnStripController::MIDILearnStripController(QWidget* parent) : platform::Screen(parent) {}

void MIDILearnStripController::viewDidLoad() {
    displayLabel = new QLabel(this);
    displayLabel->setObjectName("displayLabel");
    displayLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    displayLabel->setStyleSheet("color: rgb(150, 240, 190);");
    doneButton = midilearn::makeButton("DONE", this);
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { doneTapped(); });
    layOut();
}

void MIDILearnStripController::layOut() {
    // A resize can arrive before the view has loaded, when there is nothing to place.
    if (displayLabel == nullptr) return;
    const int buttonWidth = 96;
    // At width 600 the label spans 16 to 480 and the button 492 to 588.
    displayLabel->setGeometry(16, 0, std::max(0, width() - buttonWidth - 40), height());
    doneButton->setGeometry(width() - buttonWidth - 12, 8, buttonWidth, height() - 16);
}

void MIDILearnStripController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
}

void MIDILearnStripController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(17, 17, 17));
    painter.fillRect(QRect(0, 0, width(), 1), QColor(68, 85, 101));
}

void MIDILearnStripController::doneTapped() {
    if (presentedScreen() != nullptr) dismissPopover();
    // The delegate is held weakly: once it is gone, a press does no more than dismiss the popover.
    if (const auto alive = delegate.lock()) alive->midiLearnDoneTapped();
}
