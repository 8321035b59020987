/*
 * Sets up a node plot on the manager's output as a filled, mirrored, scrolling level history,
 * either directly or wrapped in a plain parent view.
 */
#include "Tonewright/UI/TWRollingOutputPlot.hpp"

#include <QWidget>

#include "Tonewright/Common/Internals/TWManager.hpp"

namespace {

void setRollingLook(TWRollingOutputPlot& plot, const QColor& background) {
    plot.setPlotType(platform::WaveformPlotView::PlotType::Rolling);
    plot.setBackgroundColor(background);
    plot.setLineColor(Qt::green);
    plot.setFill(true);
    plot.setMirror(true);
    plot.setCenterLine(true);
}

} // namespace

TWRollingOutputPlot::TWRollingOutputPlot(const QRect& frame, std::int64_t bufferSize, QWidget* parent)
    : TWNodeOutputPlot(TWManager::output(), frame, kDefaultBufferSize, parent) {
    setBufferSize(bufferSize);
    setRollingLook(*this, Qt::white);
}

std::unique_ptr<QWidget> TWRollingOutputPlot::createView(double width, double height) {
    const QRect frame = originFrame(width, height);
    auto view = std::make_unique<QWidget>();
    view->setGeometry(frame);
    // The parent view owns the plot and deletes it, so the raw pointer needs no delete here.
    auto* plot = new TWRollingOutputPlot(frame, kDefaultBufferSize, view.get());
    // Replaces the white background the constructor has just set.
    setRollingLook(*plot, Qt::black);
    return view;
}
