#pragma once
// The desktop window: the root screen laid out at the design height (768) and drawn scaled to the
// window's height, as a tablet scales its 1024 × 768 layout to its screen. The root's width
// follows the window's width at that scale. Clicks and key presses reach the root's controls
// through the same scale. The first window fits the screen's free area (logical pixels, whatever
// the scale factor) at the layout's 4:3.

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRect>
#include <QSize>

class ParentController;
class QGraphicsProxyWidget;

class ParentWindow : public QGraphicsView {
public:
    /// Takes `root` into the window (it must have no parent), its view loaded first.
    explicit ParentWindow(ParentController* root);

    /// The window's height over the design height.
    double contentScale() const { return scale_; }
    /// A point of the root in the window's (viewport's) coordinates.
    QPoint mapFromRoot(QPointF point) const;

    /// Room kept for the window manager's frame and title bar around the content.
    static constexpr int kFrameAllowanceWidth = 16;
    static constexpr int kFrameAllowanceHeight = 48;
    /// The content size of a first window on a screen whose free area is `available` (logical
    /// pixels): the design size when it fits with the frame's allowance, else the largest 4:3
    /// size that does. An empty or invalid area gives the design size.
    static QSize initialSize(QSize available);
    /// Sizes the window by `initialSize` and centres it in `available`.
    void fitInto(const QRect& available);
    /// `fitInto` the free area of the screen the window will show on (the primary screen before
    /// it is shown); the design size without a screen.
    void fitToScreen();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsScene scene_;
    ParentController* root_;
    QGraphicsProxyWidget* proxy_;
    double scale_ = 1;
};
