#pragma once
// Pieces the MIDI learn screens share: the trash button, the plain text button and the screens'
// colours.

#include <QAbstractButton>
#include <QColor>
#include <QPushButton>

#include <functional>
#include <string>

#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"

namespace midilearn {

inline const QColor kScreenBackground(28, 29, 31);
inline const QColor kHeaderBackground(44, 47, 52);
inline const QColor kButtonTitle = popoverlook::kBarButtonTitle;
inline const QColor kDeleteTint = QColor::fromRgbF(0.7400f, 0.2840f, 0.2820f, 0.7505f);

/// A flat text button in the screens' style; `clicked` is its action.
QPushButton* makeButton(const QString& title, QWidget* parent);

/// The trash picture, drawn by code in `tint` inside the bounds less `inset` on every side.
class TrashButton : public QAbstractButton {
public:
    explicit TrashButton(QWidget* parent = nullptr);

    QColor tint = kDeleteTint;
    double inset = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace midilearn
