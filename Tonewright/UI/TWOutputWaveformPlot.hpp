#pragma once
// An oscilloscope of the output: TWNodeOutputPlot over TWManager::output() on a transparent
// background.

#include <memory>

#include "Tonewright/UI/TWNodeOutputPlot.hpp"

class QWidget;

class TWOutputWaveformPlot : public TWNodeOutputPlot {
public:
    using TWNodeOutputPlot::TWNodeOutputPlot;

    /// A plain view of width × height at the origin holding, as its only child, a plot of
    /// TWManager::output() with the same frame: one line over a transparent background.
    static std::unique_ptr<QWidget> createView(double width, double height);
};
