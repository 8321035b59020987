#pragma once
// The about-me page: the sound designer's picture, which changes every 4.5 s and links to their
// page, and picture buttons to their profiles on four services and to the same link page.
// `CustomSocialButton` is a pure picture button whose picture fills it.
//
// The pictures "aboutMe1" … "aboutMe4" are drawn by code (`registerAboutMePictures`). A missing
// picture shows as none; the cycle goes on. In the plug-in every link offers the standalone app's
// about-me page instead. Threads: main thread.

#include <QPushButton>

#include <array>
#include <memory>
#include <optional>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ScreenVariant.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Platform/UI/Screen.hpp"

class ImageView;
class QLabel;

namespace platform {
class Timer;
}

/// Registers "aboutMe1" … "aboutMe4" with the asset store (once).
void registerAboutMePictures();

class CustomSocialButton : public QPushButton {
public:
    explicit CustomSocialButton(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

class AboutMeController : public platform::Screen {
public:
    static constexpr double kImageInterval = 4.5;
    static constexpr int kImageCount = 4;

    /// Pictures come from `lookup` (the asset store when empty).
    explicit AboutMeController(QWidget* parent = nullptr, ImageLookup lookup = {});
    ~AboutMeController() override;

    ImageView* imageView = nullptr;
    QWidget* imageTapArea = nullptr;
    CustomSocialButton* instagramButton = nullptr;
    CustomSocialButton* twitterButton = nullptr;
    CustomSocialButton* youtubeButton = nullptr;
    CustomSocialButton* tiktokButton = nullptr;
    QPushButton* joinMailingListButton = nullptr;

    /// The deliverable served; the about panel sets it when it makes the page.
    ScreenVariant screenVariant() const { return screenVariant_; }
    void setScreenVariant(ScreenVariant variant) { screenVariant_ = variant; }

    int currentImageIndex() const { return currentImageIndex_; }
    const std::array<std::optional<QImage>, kImageCount>& images() const { return images_; }
    bool hasTimer() const { return timer_ != nullptr; }

    void updateImage();
    void imageTapped();
    void joinMailingListTapped();
    void instagramTapped();
    void twitterTapped();
    void youtubeTapped();
    void tiktokTapped();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showCurrentImage();
    void layoutViews();
    /// Opens `link` in the app; in the plug-in, offers the standalone app's about-me page instead.
    void openLink(const aboutlinks::Link& link);

    std::array<std::optional<QImage>, kImageCount> images_;
    ScreenVariant screenVariant_ = ScreenVariant::app;
    int currentImageIndex_ = 0;
    std::shared_ptr<platform::Timer> timer_;
    QLabel* name_ = nullptr;
    QLabel* blurb_ = nullptr;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
