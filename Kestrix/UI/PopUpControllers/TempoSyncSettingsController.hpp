#pragma once
// The tempo-sync settings of the transport clock's session: share the tempo with peers on the
// local network, follow their start and stop, and how many peers there are now. A Done button in
// the title bar runs `doneAction`.

#include <functional>

#include "Platform/UI/Screen.hpp"

class QLabel;
class QPushButton;
class ToggleSwitch;
struct platform_tempo_sync;

class TempoSyncSettingsController : public platform::Screen {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 400;

    /// `session` must outlive the screen (the transport clock holds it).
    explicit TempoSyncSettingsController(platform_tempo_sync* session, QWidget* parent = nullptr);

    ToggleSwitch* enableToggle = nullptr;
    ToggleSwitch* startStopToggle = nullptr;
    QLabel* peersLabel = nullptr;
    QPushButton* doneButton = nullptr;
    std::function<void()> doneAction = [] {};

    void setEnabled(bool enabled);
    void setStartStopSync(bool enabled);
    /// Reads the session's state into the controls.
    void refresh();
    static QString peersText(std::size_t peers);

protected:
    void viewDidLoad() override;
    void paintEvent(QPaintEvent* event) override;

private:
    platform_tempo_sync* session_;
};
