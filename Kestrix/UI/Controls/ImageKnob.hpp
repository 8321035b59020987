#pragma once
// Knobs drawn from film strips: numbered pictures, one per position, looked up by name once per
// change of the strip settings. `ImageKnob` can show a second, semi-transparent indicator strip,
// always (`isDualImage`) or while an LFO modulates the bound parameter (`isLFO`, `lfoValue`).
// `DualImageKnob` always shows both. Turning a knob only swaps the pictures of its image views.

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"

/// Finds a picture by name; nothing when there is none.
using ImageLookup = std::function<std::optional<QImage>(const std::string& name)>;

namespace knobstrips {

/// Frames in each of the app's strips.
inline constexpr int frameCount = 101;
/// Registers the app's strips ("knob_N", "knob02_N", "knob_medium_scale_linear_N") and
/// "knobBackground" with the asset store, once.
void registerAll();
/// Looks names up in the asset store at `devicePixelRatio` (registering the strips first).
ImageLookup assetStoreLookup(double devicePixelRatio = 1.0);

} // namespace knobstrips

class ImageKnob : public MIDIKnob {
public:
    /// As made for a panel: LFO tag, knob image and (hidden) indicator at alpha 0.7. Pictures come
    /// from `lookup` (the asset store when empty).
    explicit ImageKnob(QWidget* parent = nullptr, ImageLookup lookup = {});

    int totalFrames() const { return totalFrames_; }
    void setTotalFrames(int frames);
    int addBackground() const { return addBackground_; }
    void setAddBackground(int add);
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name);
    int isDualImage() const { return isDualImage_; }
    void setIsDualImage(int dual);

    const std::string backgroundImageName = "knobBackground";
    std::string indicatorImageName = "knob_medium_scale_linear_";
    ImageView* imageView = nullptr;
    ImageView* backgroundImageView = nullptr;
    std::vector<QImage> imageArray;
    QLabel* lfoLabel = nullptr;
    ImageView* indicatorView = nullptr;
    std::vector<QImage> indicatorArray;
    double knobInset = 5;
    bool isDualImageKnob = false;
    bool isLFO = false;
    double prevLFOValue = 0;
    double lfoValue = 0;

    /// The strip entry for the current position, or nothing outside 0…`totalFrames` − 1.
    std::optional<int> frameIndex() const;
    /// Shows the pictures for the position and LFO value (the drawing step).
    void showFrames();
    /// The panels' LFO display: a new value redraws only when it differs from the last drawn.
    void showLFOValue(double value);
    void hideLFO();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadImages();
    void layOut();
    std::optional<QImage> find(const std::string& name) const;

    ImageLookup lookup_;
    int totalFrames_ = 0;
    int addBackground_ = 0;
    std::string imageName_ = "knob_";
    int isDualImage_ = 0;
};

class DualImageKnob : public MIDIKnob {
public:
    explicit DualImageKnob(QWidget* parent = nullptr, ImageLookup lookup = {});

    int totalFrames() const { return totalFrames_; }
    void setTotalFrames(int frames);
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name);

    std::string indicatorImageName = "knob_medium_scale_linear_";
    ImageView* imageView = nullptr;
    ImageView* indicatorView = nullptr;
    std::vector<QImage> imageArray;
    std::vector<QImage> indicatorArray;
    double knobInset = 8;

    std::optional<int> frameIndex() const;
    void showFrames();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void loadImages();
    std::optional<QImage> find(const std::string& name) const;

    ImageLookup lookup_;
    int totalFrames_ = 0;
    std::string imageName_ = "knob02_";
};
