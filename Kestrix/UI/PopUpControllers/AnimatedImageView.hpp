#pragma once
// An animated picture: named frames played in a loop over a fixed total duration, as the pop-ups
// show the app's character. Frames are looked up by name (the asset store unless a lookup is
// given); the view shows the first frame until it is on screen and steps through them while it is.

#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"

struct AnimatedImage {
    std::vector<std::string> frames;
    double duration = 0; // seconds for one pass over every frame

    /// `prefix` followed by 0 … count − 1, then the last frame `repeatLast` more times.
    static AnimatedImage named(const std::string& prefix, int count, double duration, int repeatLast = 0);
    /// One picture held for `duration`.
    static AnimatedImage single(const std::string& name, double duration);

    friend bool operator==(const AnimatedImage&, const AnimatedImage&) = default;
};

class AnimatedImageView : public ImageView {
public:
    explicit AnimatedImageView(QWidget* parent = nullptr, ImageLookup lookup = {});

    const AnimatedImage& animation() const { return animation_; }
    /// Shows the first frame; plays the loop while the view is visible.
    void setAnimation(AnimatedImage animation);
    int currentFrame() const { return frame_; }
    void setLookup(ImageLookup lookup);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showFrame(int index);
    void restartTimer();

    ImageLookup lookup_;
    AnimatedImage animation_;
    QTimer timer_;
    int frame_ = 0;
};
