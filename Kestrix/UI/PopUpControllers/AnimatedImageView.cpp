/*
 * Plays a list of picture names as a loop: setAnimation stores the list and shows frame 0, each
 * timeout steps to the next index modulo the count, and showFrame turns the name there into a
 * picture through the lookup or the asset store. The timer is tied to visibility, so showEvent and
 * setAnimation go through restartTimer and hideEvent stops it.
 */
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/UI/AssetStore.hpp"

AnimatedImage AnimatedImage::named(const std::string& prefix, int count, double duration, int repeatLast) {
    AnimatedImage animation;
    animation.duration = duration;
    for (int i = 0; i < count; ++i) animation.frames.push_back(prefix + std::to_string(i));
    // With count 0 there is no last frame to repeat, and the name built below would end in "-1".
    if (count > 0) {
        for (int i = 0; i < repeatLast; ++i) animation.frames.push_back(prefix + std::to_string(count - 1));
    }
    return animation;
}

AnimatedImage AnimatedImage::single(const std::string& name, double duration) { return {{name}, duration}; }

AnimatedImageView::AnimatedImageView(QWidget* parent, ImageLookup lookup) : ImageView(parent), lookup_(std::move(lookup)) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        if (!animation_.frames.empty()) showFrame((frame_ + 1) % static_cast<int>(animation_.frames.size()));
    });
}

void AnimatedImageView::setLookup(ImageLookup lookup) {
    lookup_ = std::move(lookup);
    showFrame(frame_);
}

void AnimatedImageView::setAnimation(AnimatedImage animation) {
    animation_ = std::move(animation);
    showFrame(0);
    restartTimer();
}

void AnimatedImageView::showFrame(int index) {
    frame_ = index;
    // An empty animation also lands here, as setAnimation asks for frame 0; the view then goes
    // blank.
    if (index < 0 || index >= static_cast<int>(animation_.frames.size())) {
        setImage(QImage());
        return;
    }
    const std::string& name = animation_.frames[static_cast<std::size_t>(index)];
    if (lookup_) {
        setImage(lookup_(name).value_or(QImage()));
    } else {
        setImage(platform::AssetStore::image(name, devicePixelRatioF()));
    }
}

void AnimatedImageView::restartTimer() {
    timer_.stop();
    const auto count = static_cast<double>(animation_.frames.size());
    if (count < 2 || !isVisible() || !std::isfinite(animation_.duration) || animation_.duration <= 0) return;
    // The duration is shared among the frames: 15 frames in 1 s give lround(66.67) = 67 ms each.
    // The 1 ms floor avoids a zero interval, which would fire on every pass of the event loop.
    timer_.start(std::max(1, static_cast<int>(std::lround(animation_.duration / count * 1000))));
}

void AnimatedImageView::showEvent(QShowEvent* event) {
    ImageView::showEvent(event);
    restartTimer();
}

void AnimatedImageView::hideEvent(QHideEvent* event) {
    ImageView::hideEvent(event);
    timer_.stop();
}
