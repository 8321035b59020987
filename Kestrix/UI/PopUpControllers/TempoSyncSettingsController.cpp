/*
 * Shows the state of a tempo-sync session and lets the user change it. The session holds the
 * truth: the switches write to it through the setters, and refresh() then reads everything back
 * into the controls. A one-second timer runs the same refresh, which also picks up changes made
 * elsewhere.
 */
#include "Kestrix/UI/PopUpControllers/TempoSyncSettingsController.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/UI/Fonts.hpp"

namespace tempo_sync_settings {

// Shared by the title's height, the start of the content and the separator line in paintEvent, so
// the three move together.
constexpr int kBarHeight = 44;

QLabel* text(const QString& title, int size, QWidget* parent, bool bold = false) {
    auto* label = new QLabel(title, parent);
    label->setFont(platform::uiFont(bold ? "AvenirNext-DemiBold" : "AvenirNext-Regular", size));
    label->setStyleSheet(QStringLiteral("color: rgb(220, 220, 220);"));
    label->setWordWrap(true);
    return label;
}

} // namespace tempo_sync_settings

TempoSyncSettingsController::TempoSyncSettingsController(platform_tempo_sync* session, QWidget* parent)
    : platform::Screen(parent), session_(session) {
    resize(kWidth, kHeight);
}

// Only exactly one peer takes the singular; none reads "Connected to 0 apps".
QString TempoSyncSettingsController::peersText(std::size_t peers) {
    if (peers == 1) return QStringLiteral("Connected to 1 app");
    return QStringLiteral("Connected to %1 apps").arg(peers);
}

void TempoSyncSettingsController::viewDidLoad() {
    using tempo_sync_settings::text;
    auto* title = text(QStringLiteral("Tempo Sync"), 16, this, true);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 0, kWidth, tempo_sync_settings::kBarHeight);
    doneButton = popoverlook::makeDoneButton(this);
    popoverlook::pinDone(*doneButton);
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { doneAction(); });

    // y is the top of the next item: the explanation at 60, the switch rows at 130 and 178, the
    // peer count at 226.
    int y = tempo_sync_settings::kBarHeight + 16;
    auto* explanation = text(QStringLiteral("Play in time with other apps on this computer and on the local network "
                                            "that share their tempo."),
                             13, this);
    explanation->setGeometry(16, y, kWidth - 32, 54);
    y += 70;
    // Takes the pointer by reference so that the new switch lands in the member passed in. Each
    // call also moves y on by 48, so the order of calls is the order on screen.
    auto row = [&](ToggleSwitch*& toggle, const QString& caption) {
        auto* label = text(caption, 14, this);
        label->setGeometry(16, y, kWidth - 100, 31);
        toggle = new ToggleSwitch(this);
        toggle->setGeometry(kWidth - 16 - 51, y, 51, 31);
        y += 48;
    };
    row(enableToggle, QStringLiteral("Share Tempo"));
    row(startStopToggle, QStringLiteral("Sync Start/Stop"));
    peersLabel = text(QString(), 13, this);
    peersLabel->setGeometry(16, y, kWidth - 32, 24);
    // The callbacks are connected once all the controls exist, because the refresh they lead to
    // touches every one of them.
    enableToggle->callback = [this](double value) { setEnabled(value == 1); };
    startStopToggle->callback = [this](double value) { setStartStopSync(value == 1); };
    // Peers come and go while the settings are open.
    auto* poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this] { refresh(); });
    poll->start(1000);
    // Fills the controls right away; otherwise the peer label would stay blank until the timer
    // first fires.
    refresh();
}

// Writes to the session and reads it back, so the switch shows what the session reports and not
// merely what was asked for. This also works before the view has loaded, when refresh() does
// nothing.
void TempoSyncSettingsController::setEnabled(bool enabled) {
    platform_tempo_sync_enable(session_, enabled ? 1 : 0);
    refresh();
}

void TempoSyncSettingsController::setStartStopSync(bool enabled) {
    platform_tempo_sync_enable_start_stop_sync(session_, enabled ? 1 : 0);
    refresh();
}

void TempoSyncSettingsController::refresh() {
    // This one check stands for all the controls, since viewDidLoad creates them together before
    // anything there calls refresh().
    if (enableToggle == nullptr) return;
    const bool enabled = platform_tempo_sync_is_enabled(session_) != 0;
    enableToggle->isOn = enabled;
    startStopToggle->isOn = platform_tempo_sync_is_start_stop_sync_enabled(session_) != 0;
    enableToggle->update();
    startStopToggle->update();
    peersLabel->setText(enabled ? peersText(platform_tempo_sync_peer_count(session_)) : QStringLiteral("Not sharing"));
}

// Later painting covers earlier, so the frame goes over the base class's background and the
// separator over the frame. The line is inset at both ends by the border's width to keep it off
// the border.
void TempoSyncSettingsController::paintEvent(QPaintEvent* event) {
    Screen::paintEvent(event);
    QPainter painter(this);
    popoverlook::paintFrame(painter, QRectF(rect()));
    painter.setPen(QColor(70, 70, 74));
    const int inset = static_cast<int>(popoverlook::kBorderWidth);
    painter.drawLine(inset, tempo_sync_settings::kBarHeight, width() - 1 - inset, tempo_sync_settings::kBarHeight);
}
