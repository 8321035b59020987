#pragma once
// The info pop-up: the walking character in a framed box and a video button that opens the
// product's page and then closes the pop-up (an address that is no web link leaves it open).

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Platform/UI/Screen.hpp"

class AnimatedImageView;
class FramedView;
class QPushButton;

class InfoController : public platform::Screen {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 300;

    explicit InfoController(QWidget* parent = nullptr, ImageLookup lookup = {});

    AnimatedImageView* runImage = nullptr;
    FramedView* moreView = nullptr;
    QPushButton* videoButton = nullptr;

    void closePressed();
    void watchVideo();

protected:
    void viewDidLoad() override;

private:
    ImageLookup lookup_;
};
