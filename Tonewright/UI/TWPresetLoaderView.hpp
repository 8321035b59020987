#pragma once
// A bar showing one name of a list of preset names: a status block at the left (green with
// `label` when a preset counts as chosen, red otherwise), the name (or "None"), and up and down
// arrows at the right that step through the list, wrapping at both ends, and call back with the
// name chosen. A touch elsewhere clears the chosen mark (shown at the next redraw). The view loads
// nothing itself.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "Tonewright/UI/TWLoaderDrawing.hpp"

class TWPresetLoaderView : public TWLoaderBar {
public:
    using Callback = std::function<void(const QString&)>;

    /// Chosen at `initialIndex` when it lies in the list, otherwise not chosen at index 0.
    TWPresetLoaderView(const QStringList& presets, const QRect& frame, const QFont& font, double fontSize,
                       std::int64_t initialIndex, Callback callback, QWidget* parent = nullptr);
    /// "Preset One", "Preset Two", "Preset Three", none chosen.
    explicit TWPresetLoaderView(const QRect& frame, QWidget* parent = nullptr);

    QString label = QStringLiteral("Preset");
    /// Shown from the next redraw.
    QStringList presets;
    Callback callback = [](const QString&) {};
    /// Stored for callers; the bar draws in the bold system face at 24 points.
    double fontSize = 24;
    QFont font;

    std::int64_t currentIndex() const { return currentIndex_; }
    bool isPresetLoaded() const { return isPresetLoaded_; }
    /// Hit areas and status block of the latest drawing.
    const QPainterPath& presetOuterPath() const { return presetOuterPath_; }
    const QPainterPath& upOuterPath() const { return upOuterPath_; }
    const QPainterPath& downOuterPath() const { return downOuterPath_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;

private:
    void drawPresetLoader(QPainter& painter, const QString& presetName, bool isPresetLoaded);
    /// Brings the index into the list (a shorter list may have been set meanwhile).
    void wrapIndex();

    QPainterPath presetOuterPath_;
    QPainterPath upOuterPath_;
    QPainterPath downOuterPath_;
    std::int64_t currentIndex_ = 0;
    bool isPresetLoaded_ = false;
};
