#pragma once
// What every style kit shares: fitting a kit's design canvas into a frame (`ResizingBehavior`),
// shadows that scale with the picture, groups that cast one shadow, inner shadows, gradients,
// centred text, colour mixing and the pickers' group rectangle. Kits are classes of static
// drawing operations that leave the painter as they found it.

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

class QFont;
class QLinearGradient;
class QPainter;
class QPainterPath;
class QString;

enum class ResizingBehavior { aspectFit = 0, aspectFill = 1, stretch = 2, center = 3 };

/// The behaviour of a raw value 0…3; none for any other.
std::optional<ResizingBehavior> resizingBehaviorFromRaw(int raw);
/// The rectangle the canvas `rect` is drawn into for `target`.
QRectF applyResizing(ResizingBehavior behavior, const QRectF& rect, const QRectF& target);

namespace stylekit {

struct Shadow {
    QColor color;
    QPointF offset; // canvas units
    double blur;    // canvas units
};

/// Maps a kit's canvas into `frame` for its lifetime (the painter's state is restored after).
class Canvas {
public:
    Canvas(QPainter& painter, const QRectF& frame, ResizingBehavior resizing, double width, double height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    /// min(x scale, y scale): what shadows' offsets and blurs are multiplied by.
    double shadowScale() const { return shadowScale_; }
    QRectF resized() const { return resized_; }

private:
    QPainter& painter_;
    QRectF resized_;
    double shadowScale_ = 1;
};

/// The on/off controls' colours, one set across the app so that "on" reads the same everywhere:
/// the accent of a lit lamp and of an on switch's track, a lamp that is off, the title of a lit
/// button and the face of a momentary button held down.
inline const QColor kLitAccent{110, 200, 255};
inline const QColor kLitTrack{40, 122, 168};
inline const QColor kUnlitLamp{12, 12, 14};
inline const QColor kLitTitle{225, 245, 255};
inline const QColor kHeldFace{62, 110, 132};
/// The title of a button that is off but acts: light enough to read (not the grey of a disabled one).
inline const QColor kOffTitle{150, 156, 162};
/// A title over the lighter faces (a selected tab, an engaged SYNC), where the plain grey title fades.
inline const QColor kBrightTitle{204, 210, 215};

/// A colour from components in 0…1.
QColor rgb(double r, double g, double b, double a = 1);
QPainterPath oval(const QRectF& rect);
QPainterPath roundedRect(const QRectF& rect, double radius);
QPainterPath rectangle(const QRectF& rect);

/// (1 − t) · a + t · b per component.
QColor mixed(const QColor& a, const QColor& b, double t);

/// Draws `draw` as one group casting `shadow` (a transparency layer); `bounds` (current
/// coordinates) holds everything the group paints.
void withShadow(QPainter& painter, const Shadow& shadow, double scale, const QRectF& bounds,
                const std::function<void(QPainter&)>& draw);
/// Fills `path` with `color`, casting `shadow`.
void fillWithShadow(QPainter& painter, const QPainterPath& path, const QColor& color, const Shadow& shadow, double scale);
/// A shadow along the inside edge of `path`.
void innerShadow(QPainter& painter, const QPainterPath& path, const Shadow& shadow, double scale);
/// Fills `path` with `gradient` (no extension past its ends).
void fillGradient(QPainter& painter, const QPainterPath& path, const QLinearGradient& gradient);
/// `text` centred in `rect`, wrapped to its width, cut at its edges.
void drawCentredText(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color);
/// The pickers' group rectangle.
QRectF pickerGroup(const QRectF& frame, double dx, double widthFactor);

} // namespace stylekit
