#pragma once
// The info pop-up: the walking character in a framed box and a video button that opens the
// product's page and then closes the pop-up (an address that is no web link leaves it open). In the
// plug-in the video button says the videos play in the standalone app; its "Okay" closes the pop-up.

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ScreenVariant.hpp"
#include "Platform/UI/Screen.hpp"

class AnimatedImageView;
class FramedView;
class QPushButton;

class InfoController : public platform::Screen {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 300;

    explicit InfoController(QWidget* parent = nullptr, ImageLookup lookup = {});

    /// The deliverable served; the about panel sets it before the pop-up loads.
    ScreenVariant screenVariant() const { return screenVariant_; }
    void setScreenVariant(ScreenVariant variant) { screenVariant_ = variant; }

    AnimatedImageView* runImage = nullptr;
    FramedView* moreView = nullptr;
    QPushButton* videoButton = nullptr;

    void closePressed();
    void watchVideo();

protected:
    void viewDidLoad() override;

private:
    ImageLookup lookup_;
    ScreenVariant screenVariant_ = ScreenVariant::app;
};
