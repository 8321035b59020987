/*
 * Builds the titled sections of the synth panels and places them by proportion. A caller makes a
 * section on a panel, fills its cells with knobs, toggles and captions, and passes rows of
 * sections to layOutRow, which sets the geometry of the frames, titles and cell views.
 * paintSections later reads the frames' geometry back to draw the backgrounds, so a row has to be
 * laid out before its sections are painted in place. RoundedFrameView stands apart and paints from
 * its own fields.
 */
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/ViewOpacity.hpp"
#include "Platform/UI/Fonts.hpp"

namespace panelsections {

namespace {

constexpr double kTitleHeight = 16;
constexpr double kCaptionHeight = 14;
constexpr double kInset = 4;

// Changes a copy of the label's palette, so the other roles stay as they were; WindowText is the
// role a QLabel draws its text in.
void colour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

} // namespace

// The floor of 1 lets a section without cells keep a share of the row and keeps layOutRow from
// dividing by zero.
double Section::units() const {
    double total = 0;
    for (const Cell& cell : cells) total += cell.units;
    return std::max(total, 1.0);
}

Section makeSection(QWidget* parent, const QString& title) {
    Section section;
    section.frame = new ControlFrame(parent);
    // The frame lies over the controls made before it and only marks out the section (the panel
    // paints it): clicks go through to the controls.
    section.frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    section.title = new TitleLabel(title, parent);
    section.title->setFont(platform::uiFont("AvenirNextCondensed-Regular", 12));
    section.title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    colour(*section.title, kTitleColor);
    return section;
}

QLabel* makeCaption(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNextCondensed-Regular", 10));
    label->setAlignment(Qt::AlignCenter);
    colour(*label, kCaptionColor);
    return label;
}

ImageKnob* makeKnob(QWidget* parent) {
    auto* knob = new ImageKnob(parent);
    knob->setTotalFrames(knobstrips::frameCount);
    return knob;
}

ToggleSwitchPirrow* makeToggle(QWidget* parent, const QString& title) {
    auto* toggle = new ToggleSwitchPirrow(parent);
    toggle->isTextToggle = true;
    toggle->setText(title);
    toggle->setIsOn(false);
    return toggle;
}

// Shares the width left after the gaps by units. With a width of 410, a gap of 10 and sections of
// 3 and 1 units, 400 is usable, a unit is 100, and the frames are 300 and 100 wide, the second
// starting 310 from the left.
void layOutRow(const QRectF& area, const std::vector<Section*>& row, double gap) {
    double units = 0;
    for (const Section* section : row) units += section->units();
    // The size is unsigned, so an empty row must not reach the subtraction, which would wrap
    // round.
    const double usable = area.width() - gap * static_cast<double>(row.size() > 0 ? row.size() - 1 : 0);
    // With no units or no room left the widgets keep their earlier geometry.
    if (units <= 0 || usable <= 0) return;
    const double unit = usable / units;
    double x = area.left();
    for (Section* section : row) {
        const QRectF frame(x, area.top(), unit * section->units(), area.height());
        x += frame.width() + gap;
        section->frame->setGeometry(frame.toAlignedRect());
        section->title->setGeometry(QRectF(frame.left() + 8, frame.top() + 2, frame.width() - 16, kTitleHeight).toRect());
        // In a row 100 high the cells start at 20 and are 76 high; a caption takes 14 of that and
        // leaves the body 62.
        const double top = frame.top() + kTitleHeight + 4;
        const double height = frame.bottom() - kInset - top;
        double cx = frame.left() + kInset;
        const double cellUnit = (frame.width() - 2 * kInset) / section->units();
        for (const Cell& cell : section->cells) {
            const QRectF slot(cx, top, cellUnit * cell.units, height);
            cx += slot.width();
            const double captionHeight = cell.caption != nullptr ? kCaptionHeight : 0;
            const QRectF body(slot.left() + 2, slot.top(), slot.width() - 4, std::max(0.0, slot.height() - captionHeight));
            if (cell.caption != nullptr)
                cell.caption->setGeometry(QRectF(slot.left(), body.bottom(), slot.width(), kCaptionHeight).toRect());
            // A cell without a view still takes up its width, and its caption is already placed,
            // so it can serve as a spacer.
            if (cell.view == nullptr) continue;
            switch (cell.kind) {
            case CellKind::knob: {
                const double side = std::max(0.0, std::min(body.width(), body.height()));
                cell.view->setGeometry(
                    QRectF(body.center().x() - side / 2, body.center().y() - side / 2, side, side).toRect());
                break;
            }
            case CellKind::toggle: {
                // A switch shrinks with a small cell but does not grow past 52 by 26.
                const double w = std::min(body.width(), 52.0);
                const double h = std::min(body.height(), 26.0);
                cell.view->setGeometry(QRectF(body.center().x() - w / 2, body.center().y() - h / 2, w, h).toRect());
                break;
            }
            case CellKind::fill: cell.view->setGeometry(body.toRect()); break;
            }
        }
    }
}

void paintSections(QWidget& panel, const std::vector<const Section*>& sections) {
    // Qt lets a widget be painted only during its own paint event, so this has to be called from
    // the panel's paintEvent.
    QPainter painter(&panel);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(panel.rect(), kPanelBackground);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSectionBackground);
    for (const Section* section : sections) {
        if (section->frame->isHidden()) continue;
        // geometry() is in the parent's coordinates, so the frames have to be direct children of
        // `panel`.
        painter.drawRoundedRect(QRectF(section->frame->geometry()), ControlFrame::cornerRadius, ControlFrame::cornerRadius);
    }
}

void setAlpha(QWidget& view, double alpha) { viewopacity::set(view, alpha); }

double alpha(const QWidget& view) { return viewopacity::of(view); }

// The attribute also takes mouse events from the view's children; the events go on to whatever
// lies beneath. Keyboard focus is not touched.
void setTouchesEnabled(QWidget& view, bool enabled) { view.setAttribute(Qt::WA_TransparentForMouseEvents, !enabled); }

bool touchesEnabled(const QWidget& view) { return !view.testAttribute(Qt::WA_TransparentForMouseEvents); }

} // namespace panelsections

void RoundedFrameView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so half the border would fall outside the widget; a
    // border of 4 moves the box in by 2.
    const double inset = borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A radius above half the shorter side is cut down: 50 on a borderless 100 by 40 view becomes
    // 20, which gives round ends.
    const double radius = std::clamp(cornerRadius, 0.0, std::min(box.width(), box.height()) / 2);
    painter.setBrush(fillColor);
    if (borderWidth > 0) {
        painter.setPen(QPen(borderColor, borderWidth));
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.drawRoundedRect(box, radius, radius);
}
