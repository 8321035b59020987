#pragma once
// Code-built layouts of the synth panels: titled sections of equal cells (a knob with its
// caption, a switch, or a view that fills its cell), laid out in rows across the panel; rounded,
// bordered frames; a view's opacity and touch blocking.

#include <QColor>
#include <QLabel>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

class ControlFrame;
class ImageKnob;
class TitleLabel;
class ToggleSwitchPirrow;

namespace panelsections {

/// The panels' colours.
inline const QColor kPanelBackground{38, 38, 40};
inline const QColor kSectionBackground{48, 48, 52};
inline const QColor kCaptionColor{167, 176, 185};
inline const QColor kTitleColor{220, 224, 228};

enum class CellKind {
    knob,   // a square centred above the caption
    toggle, // a switch centred in the cell
    fill,   // the cell's whole rectangle above the caption
};

struct Cell {
    QWidget* view = nullptr;
    QLabel* caption = nullptr; // optional
    CellKind kind = CellKind::knob;
    double units = 1;
};

/// A titled group of cells in one row.
struct Section {
    ControlFrame* frame = nullptr;
    TitleLabel* title = nullptr;
    std::vector<Cell> cells;

    double units() const;
};

/// A section with its frame and title on `parent`.
Section makeSection(QWidget* parent, const QString& title);
/// A caption under a control: centred, condensed, in the caption colour.
QLabel* makeCaption(QWidget* parent, const QString& text);
/// A panel knob on the app's strips.
ImageKnob* makeKnob(QWidget* parent);
/// A panel switch showing `title`, off.
ToggleSwitchPirrow* makeToggle(QWidget* parent, const QString& title);
/// Lays the sections out across `area`, widths in proportion to their cells, `gap` apart.
void layOutRow(const QRectF& area, const std::vector<Section*>& row, double gap);
/// Rounded rectangles of the sections' frames, for the panel's paint.
void paintSections(QWidget& panel, const std::vector<const Section*>& sections);

/// A view's opacity, its children included (1 draws it as it is), and whether touches reach it.
void setAlpha(QWidget& view, double alpha);
double alpha(const QWidget& view);
void setTouchesEnabled(QWidget& view, bool enabled);
bool touchesEnabled(const QWidget& view);

} // namespace panelsections

/// A view that draws a rounded, bordered frame; its subviews sit inside.
class RoundedFrameView : public QWidget {
public:
    explicit RoundedFrameView(QWidget* parent = nullptr) : QWidget(parent) {}

    double cornerRadius = 0;
    double borderWidth = 0;
    QColor borderColor{34, 34, 34};
    QColor fillColor{0, 0, 0, 0};

protected:
    void paintEvent(QPaintEvent* event) override;
};
