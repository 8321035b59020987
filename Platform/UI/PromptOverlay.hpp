#pragma once
// A prompt drawn over a window's contents: a backdrop that dims the window by 77/255 black and
// takes its clicks, with a rounded frame in the app's dark style at its centre. It is a child
// widget of the window, never a window of its own, so nothing about it holds the window: its
// shortcuts (Ctrl+Q) and closing it keep working while the prompt is open.

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace platform {

class PromptOverlay : public QWidget {
public:
    /// Covers `over`'s window (the active window when null; a window of its own when there is
    /// none). Fill `frame()`, then `present()`.
    explicit PromptOverlay(QWidget* over);

    /// The frame the prompt's contents go in; give it a layout (or take `titledLayout`'s).
    QWidget* frame() const { return frame_; }
    /// The frame's layout, its first row `title` in the prompts' title face.
    QVBoxLayout* titledLayout(const QString& title);
    /// The buttons Return and Escape press (either may be null). Return presses the button in
    /// the frame that has the focus, else `returnButton`; a disabled button is not pressed.
    void setKeyButtons(QPushButton* returnButton, QPushButton* escapeButton);
    /// Centres the frame at its height for its width, shows the prompt on top and focuses
    /// `focus` (the frame when null).
    void present(QWidget* focus = nullptr);
    /// Hides the prompt and deletes it on the next turn of the loop (safe inside its handlers).
    void dismiss();

    /// The prompts' look on `widget` and its children: light text on the frame's dark grey,
    /// dark fields, the accent on default buttons.
    static void applyStyle(QWidget& widget);
    /// Object names that pick a button's colour in the style.
    static constexpr const char* kCancelButton = "promptCancel";
    static constexpr const char* kDestructiveButton = "promptDestructive";

    /// The frame's width at most; narrower windows get their width less a margin.
    static constexpr int kFrameWidth = 380;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeFrame();

    QWidget* frame_;
    QPushButton* returnButton_ = nullptr;
    QPushButton* escapeButton_ = nullptr;
    bool ownWindow_ = false;
};

} // namespace platform
