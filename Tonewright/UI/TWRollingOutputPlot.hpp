#pragma once
// A scrolling history of the output's level: the root-mean-square level of the newest
// bufferSize() samples of each 1024-frame buffer of TWManager::output(), drawn green, filled and
// mirrored about the centre.

#include <QRect>

#include <cstdint>
#include <memory>

#include "Tonewright/UI/TWNodeOutputPlot.hpp"

class QWidget;

class TWRollingOutputPlot : public TWNodeOutputPlot {
public:
    /// Taps TWManager::output() (none: taps nothing and counts as connected) in buffers of 1024
    /// frames and hands the view the newest `bufferSize` samples of each (clamped to 8192); white
    /// background.
    TWRollingOutputPlot(const QRect& frame, std::int64_t bufferSize, QWidget* parent = nullptr);

    /// A plain view of width × height at the origin holding, as its only child, a rolling plot of
    /// the same frame on a black background.
    static std::unique_ptr<QWidget> createView(double width, double height);
};
