/*
 * Judges whether the text in a widget tree can be read, using a picture of that tree. `read` asks
 * visibleTextWidgets which widgets show text, takes text and background colours from the image,
 * and compares the text's size by font metrics with the room it has. describeFailures then reports
 * the readings that are too faint or clipped. The image must show the root from its top left
 * corner and carry its device pixel ratio, because widget positions are mapped straight onto it.
 * Readings point at the widgets, so the tree must outlive them.
 */
#include "tests/support/ui/TextLegibility.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <typeinfo>

namespace kxtest::legibility {

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

/// `area` (logical) as device pixels of `image`, inside it.
QRect devicePixels(const QImage& image, const QRect& area) {
    const double ratio = image.devicePixelRatio();
    // Rounds outwards so that partly covered pixels count. QRect's right and bottom are inclusive,
    // hence the + 1 and - 1: columns 3 to 7 at ratio 1.5 become 4 to 11.
    const QRect scaled(QPoint(int(std::floor(area.left() * ratio)), int(std::floor(area.top() * ratio))),
                       QPoint(int(std::ceil((area.right() + 1) * ratio)) - 1, int(std::ceil((area.bottom() + 1) * ratio)) - 1));
    // Keeps later pixel reads within the image; an area wholly outside gives an empty rectangle,
    // over which the callers' loops do not run.
    return scaled.intersected(image.rect());
}

// The text as the user sees it, not as it is stored: markup, mnemonic marks and hidden input are
// dealt with here. Other kinds of widget give an empty string and so are not examined.
QString textOf(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText) {
            QTextDocument document;
            document.setHtml(label->text());
            return document.toPlainText();
        }
        return label->text();
    }
    // An ampersand marks the mnemonic and is not drawn as such: "&Open" reads "Open".
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text().remove('&');
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        // A field that masks its input does not show the stored text, so there is nothing to
        // compare.
        if (field->echoMode() != QLineEdit::Normal) return {};
        return field->text().isEmpty() ? field->placeholderText() : field->text();
    }
    return {};
}

/// The widget drawn on top at `point` (in `parent`'s coordinates) among `parent`'s descendants,
/// skipping the ones that let clicks through (decorations drawn over others).
const QWidget* topmostAt(const QWidget& parent, QPoint point) {
    const QObjectList& children = parent.children();
    // Qt stacks later children above earlier ones, so the walk from the end meets the uppermost
    // first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const auto* child = qobject_cast<const QWidget*>(*it);
        if (child == nullptr || child->isWindow() || child->isHidden()) continue;
        if (!child->geometry().contains(point)) continue;
        // Descendants are tried before the child's own click-through attribute, so a container
        // that lets clicks through can still yield a widget inside it.
        if (const QWidget* deeper = topmostAt(*child, point - child->pos())) return deeper;
        if (child->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
        return child;
    }
    return nullptr;
}

// Uses isHidden, not isVisible, because isVisible is false for children of a window that was never
// shown. The root's own state is not looked at.
bool shownUnder(const QWidget& widget, const QWidget& root) {
    for (const QWidget* at = &widget; at != nullptr && at != &root; at = at->parentWidget())
        if (at->isHidden()) return false;
    return true;
}

/// The room the widget's own painting gives its text, for the Qt widgets whose painting is known;
/// empty for widgets that draw their text themselves.
QRect textRoom(const QWidget& widget) {
    // typeid matches the exact class: a subclass may paint its text elsewhere, so it falls through
    // to the empty rectangle and is not measured.
    if (typeid(widget) == typeid(QLabel)) {
        const auto& label = static_cast<const QLabel&>(widget);
        return label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
    }
    if (typeid(widget) == typeid(QPushButton)) {
        QStyleOptionButton option;
        option.initFrom(&widget);
        option.text = static_cast<const QPushButton&>(widget).text();
        return widget.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &widget);
    }
    if (typeid(widget) == typeid(QCheckBox) || typeid(widget) == typeid(QRadioButton)) {
        QStyleOptionButton option;
        option.initFrom(&widget);
        option.text = static_cast<const QAbstractButton&>(widget).text();
        return widget.style()->subElementRect(
            typeid(widget) == typeid(QCheckBox) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option,
            &widget);
    }
    return {};
}

/// What of `text` does not fit `room` by the widget's font, or empty.
std::string clipping(const QWidget& widget, const QString& text, const QRect& room) {
    // An empty room means the text's place is unknown, not that nothing fits.
    if (room.isEmpty()) return {};
    const QFontMetrics metrics(widget.font());
    // One pixel too many is tolerated: a room 50 px wide accepts 51 and reports 52.
    constexpr int slack = 1;
    std::ostringstream out;
    const auto* label = qobject_cast<const QLabel*>(&widget);
    if (label != nullptr && label->wordWrap()) {
        // The box is as wide as the room but practically unlimited in height, so the result tells
        // how high the wrapped text wants to be.
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, room.width(), 100000), int(label->alignment()) | Qt::TextWordWrap, text);
        // Word wrapping does not break inside a word, so a word wider than the room is cut off
        // even when the height suffices.
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            const int wide = metrics.horizontalAdvance(word);
            if (wide > room.width() + slack) out << "the word '" << word.toStdString() << "' needs " << wide << " px of " << room.width() << "; ";
        }
        if (needed.height() > room.height() + slack)
            out << "wrapped text needs " << needed.height() << " px high of " << room.height();
        return out.str();
    }
    const QStringList lines = text.split('\n');
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    // The first line takes the font's height and each further one a line spacing: three lines at
    // height 16 and spacing 18 need 52 px.
    const int high = metrics.height() + int(lines.size() - 1) * metrics.lineSpacing();
    if (widest > room.width() + slack) out << "needs " << widest << " px wide of " << room.width() << "; ";
    if (high > room.height() + slack) out << "needs " << high << " px high of " << room.height();
    return out.str();
}

} // namespace

// The weights add up to 1, so black gives 0 and white 1.
double relativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Symmetric in its arguments and at least 1: equal colours give 1, black and white 1.05 / 0.05
    // = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Finds the fullest group of similar colours, so slight shading does not split a background into
// many rare colours.
QColor dominantColour(const QImage& image, const QRect& area) {
    const QRect pixels = devicePixels(image, area);
    struct Group {
        int count = 0;
        long long r = 0, g = 0, b = 0;
    };
    std::map<QRgb, Group> groups;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Dropping the low three bits groups each channel in steps of 8: 33 and 38 both fall
            // under 32.
            Group& group = groups[qRgb(qRed(pixel) & 0xf8, qGreen(pixel) & 0xf8, qBlue(pixel) & 0xf8)];
            ++group.count;
            group.r += qRed(pixel);
            group.g += qGreen(pixel);
            group.b += qBlue(pixel);
        }
    }
    const Group* best = nullptr;
    // The map is ordered by colour and the comparison strict, so a tie goes to the lowest key and
    // the result is repeatable.
    for (const auto& [key, group] : groups)
        if (best == nullptr || group.count > best->count) best = &group;
    if (best == nullptr) return {};
    // Averages the real pixel values, not the masked key, so a flat colour comes back exactly.
    return QColor(int(best->r / best->count), int(best->g / best->count), int(best->b / best->count));
}

// Smoothed glyph edges blend into the background, so the pixel with the highest contrast is the
// best estimate of the text's colour. An area without a differing pixel returns the background
// itself.
QColor strongestColour(const QImage& image, const QRect& area, const QColor& background) {
    const QRect pixels = devicePixels(image, area);
    QColor strongest = background;
    double best = 1;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor pixel = QColor::fromRgb(image.pixel(x, y));
            const double contrast = contrastRatio(pixel, background);
            if (contrast > best) {
                best = contrast;
                strongest = pixel;
            }
        }
    }
    return strongest;
}

// Examines descendants only: text the root itself draws is not included. Disabled widgets are left
// out too.
std::vector<const QWidget*> visibleTextWidgets(const QWidget& root) {
    std::vector<const QWidget*> found;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->isWindow() || !shownUnder(*widget, root) || !widget->isEnabled()) continue;
        if (widget->width() <= 0 || widget->height() <= 0) continue;
        if (textOf(*widget).trimmed().isEmpty()) continue;
        // Being covered is judged at the centre point alone, so a widget overlapped just at its
        // edge still counts.
        const QPoint centre = widget->mapTo(&root, widget->rect().center());
        if (!root.rect().contains(centre)) continue;
        const QWidget* top = topmostAt(root, centre);
        // A widget's own child lying on top does not hide it; one from elsewhere in the tree does.
        if (top != nullptr && top != widget && !widget->isAncestorOf(top)) continue;
        found.push_back(widget);
    }
    return found;
}

std::vector<TextReading> read(const QWidget& root, const QImage& image) {
    std::vector<TextReading> readings;
    for (const QWidget* widget : visibleTextWidgets(root)) {
        TextReading reading;
        reading.widget = widget;
        reading.text = textOf(*widget);
        reading.area = QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size()).intersected(root.rect());
        // Relies on the background filling more of the widget than any other colour, its text
        // included.
        reading.background = dominantColour(image, reading.area);
        // The text's pixels, away from the widget's border.
        const QRect inner = reading.area.adjusted(2, 2, -2, -2);
        // The inset leaves nothing of a widget 4 px high or less; the whole area is searched then.
        reading.textColour = strongestColour(image, inner.isEmpty() ? reading.area : inner, reading.background);
        reading.contrast = contrastRatio(reading.textColour, reading.background);
        QString shown = reading.text;
        if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr && Qt::mightBeRichText(label->text()))
            shown.clear(); // laid out as a document: not measured line by line
        if (!shown.isEmpty()) reading.clipped = clipping(*widget, shown, textRoom(*widget));
        readings.push_back(std::move(reading));
    }
    return readings;
}

// An empty result means that no reading failed. A line may carry both faults, contrast first.
std::string describeFailures(const std::vector<TextReading>& readings) {
    std::ostringstream out;
    for (const TextReading& reading : readings) {
        const bool faint = reading.contrast < kMinimumContrast;
        if (!faint && reading.clipped.empty()) continue;
        out << "  " << reading.widget->metaObject()->className();
        if (!reading.widget->objectName().isEmpty()) out << " '" << reading.widget->objectName().toStdString() << "'";
        out << " \"" << reading.text.left(40).toStdString() << "\" at " << reading.area.x() << "," << reading.area.y()
            << " " << reading.area.width() << "x" << reading.area.height() << ":";
        if (faint) {
            out << " contrast " << std::round(reading.contrast * 100) / 100 << " (" << reading.textColour.name().toStdString()
                << " on " << reading.background.name().toStdString() << ")";
        }
        if (!reading.clipped.empty()) out << " clipped: " << reading.clipped;
        out << "\n";
    }
    return out.str();
}

} // namespace kxtest::legibility
