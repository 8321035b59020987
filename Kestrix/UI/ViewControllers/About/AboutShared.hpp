#pragma once
// Pieces the about panel, its about-me page and its pop-ups share.

#include <QWidget>

#include <functional>
#include <string>

#include "Kestrix/UI/Controls/ImageKnob.hpp"

class AnimatedImageView;
class FramedView;
class QVBoxLayout;

namespace platform {
class Screen;
}

namespace aboutshared {

/// A transparent area that reports a press (the pictures under it let touches through).
class TapArea : public QWidget {
public:
    TapArea(QWidget* parent, std::function<void()> tapped);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> tapped_;
};

/// Pictures by name from the asset store; none for a name it does not hold.
ImageLookup assetLookup();

/// A pop-up's framed box (black border 3, corner radius 16) `inset` from the pop-up's edges, with
/// a close button on top and the walking character (twelve frames in 1.1 s) made but not yet
/// placed; returns the box's column.
QVBoxLayout* framedPopUp(platform::Screen& popUp, int inset, const ImageLookup& lookup, FramedView*& box,
                         AnimatedImageView*& character, std::function<void()> close);

/// The plug-in's alert for a page only the standalone app shows: "AUv3 Mode" over `over`, its
/// "Okay" running `followUp` while `over` lives.
void presentLeaveForAppAlert(QWidget& over, std::function<void()> followUp);
/// The plug-in's alert over `over` with `message`, titled "AUv3 Mode", whose "Okay" runs
/// `followUp` while `over` lives.
void presentPlugInAlert(QWidget& over, const std::string& message, std::function<void()> followUp);

} // namespace aboutshared
