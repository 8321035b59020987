#pragma once
// The desktop window: the root screen laid out at the design height (768) and drawn scaled to the
// window's height, as a tablet scales its 1024 × 768 layout to its screen. The root's width
// follows the window's width at that scale. Clicks and key presses reach the root's controls
// through the same scale.

#include <QGraphicsScene>
#include <QGraphicsView>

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsScene scene_;
    ParentController* root_;
    QGraphicsProxyWidget* proxy_;
    double scale_ = 1;
};
