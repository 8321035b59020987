#pragma once
// An attack–decay–sustain–release envelope drawn as coloured regions under a curve and edited by
// dragging: a drag that starts in the attack zone changes the attack time, one in the decay–sustain
// zone the decay time (right: longer) and sustain level (up: higher), one in the release zone the
// release time. After every drag step `callback` gets (attack, decay, sustain, release).
//
//   TWADSRView envelope([&](double a, double d, double s, double r) { voice.setEnvelope(a, d, s, r); });
//
// Setting a value from code stores it only. Main thread only.

#include <QColor>
#include <QPainterPath>

#include <functional>

#include "Platform/UI/Touch.hpp"

class TWADSRView : public platform::TouchView {
public:
    using Callback = std::function<void(double attack, double decay, double sustain, double release)>;

    /// The places the drawing and the touch zones derive from, for a drawing of `size`.
    struct Geometry {
        double usableWidth;
        double attackEnd;
        double decayEnd;
        double sustainEnd;
        double releaseEnd;
        double sustainY;
    };

    /// 440 × 150, transparent background; the zones' colour is the stylist's background now.
    explicit TWADSRView(Callback callback = nullptr, QWidget* parent = nullptr);

    double attackDuration = 0.1;
    double decayDuration = 0.1;
    double sustainLevel = 0.5;
    double releaseDuration = 0.1;
    Callback callback;
    QColor attackColor = QColor::fromRgbF(0.767f, 0, 0);
    QColor decayColor = QColor::fromRgbF(0.942f, 0.648f, 0);
    QColor sustainColor = QColor::fromRgbF(0.32f, 0.8f, 0.616f);
    QColor releaseColor = QColor::fromRgbF(0.72f, 0.519f, 0.888f);
    QColor bgColor;
    double curveStrokeWidth = 1;
    QColor curveColor = Qt::black;

    Geometry geometry(QSizeF size) const;
    QSize sizeHint() const override { return {440, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;

private:
    enum class DragArea { none, attack, decaySustain, release };

    QPainterPath attackTouchAreaPath_;
    QPainterPath decaySustainTouchAreaPath_;
    QPainterPath releaseTouchAreaPath_;
    DragArea currentDragArea_ = DragArea::none;
    QPointF lastPoint_;
};
