#pragma once
// Shared by the drawn-control tests: a fixture that starts each test with the stylist as a fresh
// one (theme midnight, counter 0) and puts its theme and counter back afterwards.

#include <gtest/gtest.h>

#include <QColor>

#include <cstdint>
#include <cstdlib>

#include "Tonewright/UI/TWStylist.hpp"

namespace controls {

class StylistTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTheme_ = stylist().theme;
        savedCounter_ = stylist().counter();
        stylist().theme = TWTheme::midnight;
        stylist().setCounter(0);
    }
    void TearDown() override {
        stylist().theme = savedTheme_;
        stylist().setCounter(savedCounter_);
    }
    static TWStylist& stylist() { return TWStylist::sharedInstance(); }

private:
    TWTheme savedTheme_ = TWTheme::midnight;
    std::int64_t savedCounter_ = 0;
};

/// The five cycle entries as the colour table gives them.
inline const QColor cycleEntry[5] = {QColor(165, 26, 216), QColor(238, 66, 102), QColor(244, 96, 54),
                                     QColor(36, 110, 185), QColor(14, 173, 105)};

inline QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

} // namespace controls

#include <QImage>
#include <QPainter>
#include <QEvent>
#include <QWidget>

namespace controls {

/// Sets the stylist's theme for a scope.
class ThemeScope {
public:
    explicit ThemeScope(TWTheme theme) : saved_(TWStylist::sharedInstance().theme) {
        TWStylist::sharedInstance().theme = theme;
    }
    ~ThemeScope() { TWStylist::sharedInstance().theme = saved_; }
    ThemeScope(const ThemeScope&) = delete;
    ThemeScope& operator=(const ThemeScope&) = delete;

private:
    TWTheme saved_;
};

/// The widget painted over transparency at 1×.
inline QImage paintedImage(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

/// Whether two colours differ by at most `tolerance` in every 8-bit component.
inline bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

/// Counts the paint events a widget receives once installed as its event filter.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

/// The gallery's background for a theme: the stylist's background colour of that theme.
inline QColor themeBackground(TWTheme theme) {
    return theme == TWTheme::basic ? QColor(255, 255, 255) : QColor(26, 26, 26);
}

} // namespace controls

#include <functional>
#include <string>

#include "tests/support/ui/Gallery.hpp"

namespace controls {

/// Registers `<name>-basic` and `<name>-midnight`, each painted with that theme set, over that
/// theme's background.
inline bool addThemedPictures(const std::string& name, QSize size, std::function<void(QPainter&)> paint) {
    for (TWTheme theme : {TWTheme::basic, TWTheme::midnight}) {
        kxtest::gallery::addPicture(
            name + (theme == TWTheme::basic ? "-basic" : "-midnight"), size,
            [paint, theme](QPainter& painter) {
                ThemeScope scope(theme);
                paint(painter);
            },
            themeBackground(theme));
    }
    return true;
}

} // namespace controls
