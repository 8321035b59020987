#include "Kestrix/UI/PopUpControllers/TempoSyncSettingsController.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/UI/Fonts.hpp"

namespace tempo_sync_settings {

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

QString TempoSyncSettingsController::peersText(std::size_t peers) {
    if (peers == 1) return QStringLiteral("Connected to 1 app");
    return QStringLiteral("Connected to %1 apps").arg(peers);
}

void TempoSyncSettingsController::viewDidLoad() {
    using tempo_sync_settings::text;
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(17, 17, 17));
    setPalette(palette);
    auto* title = text(QStringLiteral("Tempo Sync"), 16, this, true);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 0, kWidth, tempo_sync_settings::kBarHeight);
    doneButton = new QPushButton(QStringLiteral("Done"), this);
    doneButton->setFlat(true);
    doneButton->setFont(platform::uiFont("AvenirNext-DemiBold", 15));
    doneButton->setStyleSheet(QStringLiteral("QPushButton { color: rgb(10, 132, 255); border: none; }"));
    doneButton->setGeometry(kWidth - 72, 0, 64, tempo_sync_settings::kBarHeight);
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { doneAction(); });

    int y = tempo_sync_settings::kBarHeight + 16;
    auto* explanation = text(QStringLiteral("Play in time with other apps on this computer and on the local network "
                                            "that share their tempo."),
                             13, this);
    explanation->setGeometry(16, y, kWidth - 32, 54);
    y += 70;
    auto row = [&](ToggleSwitch*& toggle, const QString& title) {
        auto* label = text(title, 14, this);
        label->setGeometry(16, y, kWidth - 100, 31);
        toggle = new ToggleSwitch(this);
        toggle->setGeometry(kWidth - 16 - 51, y, 51, 31);
        y += 48;
    };
    row(enableToggle, QStringLiteral("Share Tempo"));
    row(startStopToggle, QStringLiteral("Sync Start/Stop"));
    peersLabel = text(QString(), 13, this);
    peersLabel->setGeometry(16, y, kWidth - 32, 24);
    enableToggle->callback = [this](double value) { setEnabled(value == 1); };
    startStopToggle->callback = [this](double value) { setStartStopSync(value == 1); };
    // Peers come and go while the settings are open.
    auto* poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this] { refresh(); });
    poll->start(1000);
    refresh();
}

void TempoSyncSettingsController::setEnabled(bool enabled) {
    platform_tempo_sync_enable(session_, enabled ? 1 : 0);
    refresh();
}

void TempoSyncSettingsController::setStartStopSync(bool enabled) {
    platform_tempo_sync_enable_start_stop_sync(session_, enabled ? 1 : 0);
    refresh();
}

void TempoSyncSettingsController::refresh() {
    if (enableToggle == nullptr) return;
    const bool enabled = platform_tempo_sync_is_enabled(session_) != 0;
    enableToggle->isOn = enabled;
    startStopToggle->isOn = platform_tempo_sync_is_start_stop_sync_enabled(session_) != 0;
    enableToggle->update();
    startStopToggle->update();
    peersLabel->setText(enabled ? peersText(platform_tempo_sync_peer_count(session_)) : QStringLiteral("Not sharing"));
}

void TempoSyncSettingsController::paintEvent(QPaintEvent* event) {
    Screen::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(70, 70, 74));
    painter.drawLine(0, tempo_sync_settings::kBarHeight, width(), tempo_sync_settings::kBarHeight);
}
