#pragma once
// The one look of the pop-overs and choosers: the frame (fill, border, corner radius) every
// pop-over draws at its edge, over the presenter's dimmed backdrop; the choosers' header and
// container; and one "Done" button, placed at the top right of the frame or of the header.

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;
class QPushButton;
class QRectF;
class QWidget;
class FramedView;

namespace popoverlook {

/// The frame.
inline const QColor kFill{0x2c, 0x2c, 0x2f};
inline const QColor kBorder{17, 17, 17};
inline constexpr double kBorderWidth = 2;
inline constexpr double kCornerRadius = 12;

/// The choosers that cover a panel: their ground, header (radius 8) and container (radius 16).
inline const QColor kChooserGround{28, 29, 31};
inline const QColor kHeaderFill{44, 47, 52};
inline const QColor kContainerFill{34, 36, 40};
inline constexpr double kHeaderRadius = 8;
inline constexpr double kContainerRadius = 16;

/// Done's title colour, and its place: `kDoneInset` in from the right edge and down from the top
/// of the frame or header it closes, `kDoneSize` large.
inline const QColor kDoneTitle{0xe8, 0xec, 0xf0};
inline constexpr int kDoneInset = 8;
inline constexpr int kDoneWidth = 72;
inline constexpr int kDoneHeight = 30;

/// The title of the choosers' and MIDI learn's flat text buttons (Search, Cancel, Add …): the bar
/// buttons' steel blue, a shade lighter so that it reads on the buttons' grey.
inline const QColor kBarButtonTitle{145, 170, 199};

/// Paints the frame into `bounds` (the border inside them).
void paintFrame(QPainter& painter, const QRectF& bounds);
/// Gives a framed view the frame's look.
void applyFrame(FramedView& view);
/// Paints a chooser's ground over `bounds`, then its header and container.
void paintChooser(QPainter& painter, const QRect& bounds, const QRect& header, const QRect& container);

/// The Done button (or another closing title, such as "DONE" of a chooser's header).
QPushButton* makeDoneButton(QWidget* parent, const QString& title = QStringLiteral("Done"));
/// Where Done goes in `area` (the frame's or the header's rectangle, in the button's parent's
/// coordinates): at its top right.
QRect doneGeometry(const QRect& area);
/// Keeps `done` at the top right of its parent as the parent is resized.
void pinDone(QPushButton& done);

} // namespace popoverlook
