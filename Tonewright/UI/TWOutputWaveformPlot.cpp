/*
 * Builds a plain container around a plot of the output; the plot is the container's child, so Qt
 * deletes it together with the view the caller owns.
 */
#include "Tonewright/UI/TWOutputWaveformPlot.hpp"

#include <QWidget>

#include "Tonewright/Common/Internals/TWManager.hpp"

std::unique_ptr<QWidget> TWOutputWaveformPlot::createView(double width, double height) {
    const QRect frame = originFrame(width, height);
    auto view = std::make_unique<QWidget>();
    view->setGeometry(frame);
    auto* plot = new TWOutputWaveformPlot(TWManager::output(), frame, kDefaultBufferSize, view.get());
    plot->setPlotType(PlotType::Buffer);
    plot->setBackgroundColor(Qt::transparent);
    plot->setCenterLine(true);
    return view;
}
