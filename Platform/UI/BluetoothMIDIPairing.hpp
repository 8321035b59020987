#pragma once
// The stand-in of the platform's Bluetooth MIDI pairing screen. The desktop pairs Bluetooth LE
// MIDI devices in its own Bluetooth settings; a paired device then shows up as an ordinary MIDI
// port. So this screen explains that and lists the MIDI sources there are now, with a Done
// button in its title bar that does nothing until a subclass gives it an action.

#include <functional>
#include <string>
#include <vector>

#include "Platform/UI/Screen.hpp"

class QLabel;
class QPushButton;

namespace platform {

class BluetoothMIDICentralScreen : public Screen {
public:
    static constexpr const char* kTitle = "Bluetooth MIDI";
    static constexpr const char* kExplanation =
        "Bluetooth MIDI devices are paired in the desktop's Bluetooth settings. Once paired, a device "
        "appears here as a MIDI port.";
    static constexpr const char* kNoSources = "No MIDI sources";
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 400;

    /// `sources`: the names of the MIDI sources to list, in order.
    explicit BluetoothMIDICentralScreen(std::vector<std::string> sources, QWidget* parent = nullptr);

    const std::vector<std::string>& sources() const { return sources_; }
    QPushButton* doneButton() const { return done_; }
    QLabel* explanationLabel() const { return explanation_; }
    QLabel* sourcesLabel() const { return list_; }
    /// The Done button's action (the right item of the title bar).
    std::function<void()> doneItemAction = [] {};

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::string> sources_;
    QLabel* title_ = nullptr;
    QPushButton* done_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* list_ = nullptr;
};

} // namespace platform
