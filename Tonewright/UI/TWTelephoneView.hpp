#pragma once
// A telephone keypad drawn at fixed positions (the layout ignores the frame): twelve round keys,
// a green call button, a red busy button and a line with the last ten digits pressed. Every
// press and release of a key goes to `callback` as (key, "down") and (key, "up"); keys are "0"…"9",
// "*", "#", "CALL" and "BUSY". A cancelled touch counts as its release. Nothing responds before
// the view has been drawn once (the keys' places are written while drawing).
//
// Main thread only.

#include <QMap>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>

#include "Platform/UI/Touch.hpp"

class QPainter;

class TWTelephoneView : public platform::TouchView {
public:
    using Callback = std::function<void(const QString& key, const QString& state)>;

    TWTelephoneView(const QRect& frame, Callback callback, QWidget* parent = nullptr);

    /// One key with letters under the numeral, in a 100 × 100 design space.
    static void drawKey(QPainter& painter, const QString& text, const QString& numeral, bool isPressed);
    /// One key with only its numeral, centred, in a 100 × 100 design space.
    static void drawCenteredKey(QPainter& painter, const QString& numeral, bool isPressed);

    /// The ten most recent digit, "*" and "#" keys, oldest first.
    const QStringList& last10Presses() const { return last10Presses_; }
    /// The key under the touch that is down; empty when none.
    const QString& currentKey() const { return currentKey_; }
    const QMap<QString, QRectF>& keyRects() const { return keyRects_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void touchesCancelled(const platform::TouchSet& touches) override;

private:
    void release();

    QMap<QString, QRectF> keyRects_;
    QPainterPath callCirclePath_;
    QPainterPath busyCirclePath_;
    QStringList last10Presses_;
    QString currentKey_;
    Callback callback_;
};
