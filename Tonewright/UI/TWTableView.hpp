#pragma once
// One cycle of a wave table: a background in the stylist's next colour (a new one at every
// drawing) with a thick black border, a thin centre line, and the samples as a black line scaled
// so that the largest magnitude reaches 90 % of the half-height. The scale is taken when the view
// is made; later changes of the table's content are drawn with it. Samples that are not finite
// are drawn on the centre line; a table without a finite non-zero sample draws no wave.
//
// Main thread only.

#include <QPainterPath>
#include <QWidget>

#include <memory>

class TWTable;

class TWTableView : public QWidget {
public:
    TWTableView(std::shared_ptr<const TWTable> table, const QRect& frame, QWidget* parent = nullptr);

    /// The largest finite sample magnitude when the view was made (1 for an empty table).
    double absmax() const { return absmax_; }
    /// The wave for a drawing of `size`; empty when there is nothing to draw.
    QPainterPath wavePath(QSizeF size) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const TWTable> table_;
    double absmax_ = 1;
};
