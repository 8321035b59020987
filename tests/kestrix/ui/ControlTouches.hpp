#pragma once
// Touches for control tests: mouse presses, moves and releases sent straight to a widget (one
// touch each), and several fingers at once through a touch device.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <vector>

namespace kxtest::touches {

inline void send(QWidget& view, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

inline void press(QWidget& view, QPointF at) { send(view, QEvent::MouseButtonPress, at); }
inline void move(QWidget& view, QPointF to) { send(view, QEvent::MouseMove, to); }
inline void release(QWidget& view, QPointF at) { send(view, QEvent::MouseButtonRelease, at); }

inline void tap(QWidget& view, QPointF at) {
    press(view, at);
    release(view, at);
}

/// Press at `from`, one move per point of `path`, release at its end.
inline void drag(QWidget& view, QPointF from, const std::vector<QPointF>& path) {
    press(view, from);
    for (const QPointF& to : path) move(view, to);
    release(view, path.empty() ? from : path.back());
}

/// Ten fingers down at once across the view, moved far away, then lifted.
inline void tenFingers(QWidget& view) {
    static QPointingDevice* device = QTest::createTouchDevice();
    QWidget* window = view.window();
    if (!window->isVisible()) {
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
    }
    auto down = QTest::touchEvent(&view, device);
    for (int i = 0; i < 10; ++i) down.press(i, QPoint(i * 7, i * 3), &view);
    down.commit();
    auto moved = QTest::touchEvent(&view, device);
    for (int i = 0; i < 10; ++i) moved.move(i, QPoint(i * 1000000, -i * 1000000), &view);
    moved.commit();
    auto up = QTest::touchEvent(&view, device);
    for (int i = 0; i < 10; ++i) up.release(i, QPoint(i, i), &view);
    up.commit();
}

} // namespace kxtest::touches
