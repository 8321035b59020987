#pragma once
// Finding controls in a view tree: `collectSubviews<T>` walks depth-first, pre-order, a view
// before its subviews and siblings back to front, hidden views included; a match inside a match
// is collected too. `ControlFrame` groups controls on a panel and draws nothing itself.
// `findReorderControl` finds the icon of a row's reorder handle: a row marks the handle's view
// with `markAsReorderControl`, and the handle's first child is the icon (an `ImageView`).

#include <QWidget>

#include <vector>

class DualImageKnob;
class ImageKnob;
class ImageView;
class MIDIKnob;
class QLabel;
class SeqToggleSwitch;
class TitleLabel;
class ToggleSwitchPirrow;
class TopNavButton;
class UrlButton;

template <class T>
void collectSubviews(QWidget* root, std::vector<T*>& into) {
    if (root == nullptr) return;
    if (T* match = dynamic_cast<T*>(root)) into.push_back(match);
    for (QObject* child : root->children()) {
        if (child->isWidgetType()) collectSubviews(static_cast<QWidget*>(child), into);
    }
}

void collectMIDIKnobs(QWidget* root, std::vector<MIDIKnob*>& into);
void collectToggleSwitches(QWidget* root, std::vector<ToggleSwitchPirrow*>& into);
void collectTitleLabels(QWidget* root, std::vector<TitleLabel*>& into);
void collectLabels(QWidget* root, std::vector<QLabel*>& into);
void collectSeqToggleSwitches(QWidget* root, std::vector<SeqToggleSwitch*>& into);
void collectTopNavButtons(QWidget* root, std::vector<TopNavButton*>& into);
void collectUrlButtons(QWidget* root, std::vector<UrlButton*>& into);

/// Marks `handle` as a row's reorder handle.
void markAsReorderControl(QWidget& handle);
/// The icon of the first marked direct subview of `cell`: its first child when that is an
/// `ImageView`, else nothing.
ImageView* findReorderControl(QWidget* cell);

class ControlFrame : public QWidget {
public:
    explicit ControlFrame(QWidget* parent = nullptr) : QWidget(parent) {}

    // The frame's look: no border, no fill; it only groups.
    static constexpr double borderWidth = 0;
    static constexpr double cornerRadius = 5;
};
