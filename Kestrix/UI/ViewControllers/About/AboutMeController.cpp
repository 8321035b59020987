/*
 * Draws the about-me pictures and runs the page that cycles through them. The constructor fetches
 * the pictures once, viewDidLoad() builds the widgets and shows the current picture, and a
 * repeating timer that lives from viewWillAppear() to viewWillDisappear() moves the index on
 * through updateImage(). Taps on the picture and the buttons all end in openLink(), which picks
 * between the web page and the plug-in's alert by screenVariant_. The variant is read at the tap,
 * so it may be set after construction.
 */
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutShared.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/SystemServices.hpp"

namespace about_me {

constexpr QSize kPictureSize{240, 240};

/// A portrait of the sound designer at the mixing desk, one of four moods.
void drawPortrait(QPainter& painter, const QSize& size, int which) {
    // `which` indexes both colour tables unchecked, so it must stay within 0 to 3; a larger
    // kImageCount needs more entries here and a new wrap in the fader colours below.
    static const QColor skies[] = {QColor(0x2b, 0x3a, 0x67), QColor(0x5c, 0x2a, 0x4e), QColor(0x1f, 0x4d, 0x4a),
                                   QColor(0x5a, 0x45, 0x20)};
    static const QColor accents[] = {QColor(0xff, 0x8a, 0x3d), QColor(0x6c, 0xd4, 0xff), QColor(0xff, 0xd1, 0x4a),
                                     QColor(0xb4, 0x8c, 0xff)};
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, skies[which].lighter(130));
    sky.setColorAt(1, skies[which].darker(160));
    painter.fillRect(QRectF(0, 0, w, h), sky);
    // Headphones, head and shoulders.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x22, 0x22, 0x26));
    // The shoulders reach down to 1.22 of the height; the desk, drawn later, covers them from 0.82
    // on, so the order of drawing matters.
    painter.drawEllipse(QRectF(w * 0.22, h * 0.62, w * 0.56, h * 0.6));
    painter.setBrush(QColor(0xe8, 0xc0, 0x9a));
    painter.drawEllipse(QRectF(w * 0.35, h * 0.24, w * 0.3, h * 0.36));
    painter.setBrush(QColor(0x3a, 0x24, 0x18));
    // Qt counts these angles in sixteenths of a degree, counter-clockwise from three o'clock: 0 to
    // 180 degrees is the upper half, the hair, and the headband below runs from 10 to 170 degrees.
    painter.drawChord(QRectF(w * 0.34, h * 0.2, w * 0.32, h * 0.3), 0, 180 * 16);
    painter.setPen(QPen(accents[which], w * 0.03));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(w * 0.31, h * 0.18, w * 0.38, h * 0.34), 10 * 16, 160 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accents[which]);
    painter.drawRoundedRect(QRectF(w * 0.28, h * 0.36, w * 0.08, h * 0.12), 4, 4);
    painter.drawRoundedRect(QRectF(w * 0.64, h * 0.36, w * 0.08, h * 0.12), 4, 4);
    // The desk with a row of faders.
    painter.setBrush(QColor(0x14, 0x14, 0x16));
    painter.drawRect(QRectF(0, h * 0.82, w, h * 0.18));
    for (int i = 0; i < 8; ++i) {
        const double x = w * (0.08 + 0.11 * i);
        painter.setBrush(QColor(0x55, 0x55, 0x5a));
        painter.drawRect(QRectF(x, h * 0.85, w * 0.015, h * 0.12));
        // Starts at the portrait's own accent and wraps, so the eight faders go through the four
        // colours twice.
        painter.setBrush(accents[(which + i) % 4]);
        // The level stays between 0.1 and 0.9, which puts the cap's top between 0.859 and 0.931 of
        // the height, inside the track that runs from 0.85 to 0.97. For portrait 0 and fader 0 the
        // sine is 0, the level 0.5 and the cap's top 0.895.
        const double level = 0.5 + 0.4 * std::sin(i * 1.3 + which);
        painter.drawRect(QRectF(x - w * 0.02, h * (0.85 + 0.09 * level), w * 0.055, h * 0.025));
    }
}

/// A service's badge: a rounded square in its colour with its initial.
QImage badge(const QColor& colour, const QString& letter) {
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill the corners outside the rounded
    // square would show them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(4, 4, 88, 88), 22, 22);
    QFont font = platform::uiFont("AvenirNext-Regular", 44);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, letter);
    return image;
}

} // namespace about_me

void registerAboutMePictures() {
    // The four are registered together, so the first name stands for the whole set.
    if (platform::AssetStore::contains("aboutMe1")) return;
    for (int i = 0; i < AboutMeController::kImageCount; ++i)
        platform::AssetStore::registerImage("aboutMe" + std::to_string(i + 1), about_me::kPictureSize,
                                            [i](QPainter& painter, const QSize& size) {
                                                about_me::drawPortrait(painter, size, i);
                                            });
}

// ---- CustomSocialButton

CustomSocialButton::CustomSocialButton(QWidget* parent) : QPushButton(parent) {
    setText(QString());
    setFlat(true);
    setContentsMargins(0, 0, 0, 0);
    setCursor(Qt::PointingHandCursor);
}

void CustomSocialButton::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void CustomSocialButton::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    // Aspect fit, filling the button's bounds.
    const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // Centres the fitted picture: a 96 by 96 badge in a 56 by 40 button becomes 40 by 40 and
    // starts at x = 8, y = 0.
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter.drawImage(target, picture_);
}

// ---- AboutMeController

AboutMeController::AboutMeController(QWidget* parent, ImageLookup lookup) : platform::Screen(parent) {
    // Only the asset store needs the pictures registered; a lookup passed in must answer to the
    // names "aboutMe1" to "aboutMe4" itself.
    if (!lookup) {
        registerAboutMePictures();
        lookup = aboutshared::assetLookup();
    }
    for (int i = 0; i < kImageCount; ++i) images_[static_cast<std::size_t>(i)] = lookup("aboutMe" + std::to_string(i + 1));
}

AboutMeController::~AboutMeController() {
    // Covers a page destroyed while still showing, when viewWillDisappear() has not stopped the
    // timer.
    if (timer_) timer_->invalidate();
}

void AboutMeController::viewDidLoad() {
    // Without this Qt would not paint the palette's window colour behind a child widget.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x12, 0x12, 0x16));
    setPalette(palette);

    imageView = new ImageView(this);
    // Made after the picture, so it lies above it and gets the press.
    imageTapArea = new aboutshared::TapArea(this, [this] { imageTapped(); });
    name_ = new QLabel(QStringLiteral("Meet the sound designer"), this);
    name_->setFont(platform::uiFont("AvenirNext-Regular", 22));
    name_->setStyleSheet(QStringLiteral("color: #ff8a3d;"));
    blurb_ = new QLabel(QStringLiteral("Every sound in Kestrix was recorded, trimmed and tuned by hand. "
                                       "Follow along for new sounds, videos and behind-the-scenes tips."),
                        this);
    blurb_->setWordWrap(true);
    blurb_->setFont(platform::uiFont("AvenirNext-Regular", 14));
    blurb_->setStyleSheet(QStringLiteral("color: #cccccc;"));

    struct Social {
        // A reference to the page's own member pointer, so the loop below fills instagramButton
        // and the others directly.
        CustomSocialButton*& button;
        QColor colour;
        const char* letter;
        void (AboutMeController::*action)();
    };
    const Social socials[] = {
        {instagramButton, QColor(0xc1, 0x35, 0x84), "I", &AboutMeController::instagramTapped},
        {twitterButton, QColor(0x1d, 0x9b, 0xf0), "X", &AboutMeController::twitterTapped},
        {youtubeButton, QColor(0xe6, 0x21, 0x17), "Y", &AboutMeController::youtubeTapped},
        {tiktokButton, QColor(0x25, 0xf4, 0xee).darker(160), "T", &AboutMeController::tiktokTapped},
    };
    for (const Social& social : socials) {
        social.button = new CustomSocialButton(this);
        social.button->setPicture(about_me::badge(social.colour, QString::fromUtf8(social.letter)));
        // The action is copied into the handler because the table is gone when viewDidLoad()
        // returns.
        QObject::connect(social.button, &QPushButton::clicked, this, [this, action = social.action] { (this->*action)(); });
    }
    joinMailingListButton = new QPushButton(QStringLiteral("My sounds and mailing list"), this);
    joinMailingListButton->setFont(platform::uiFont("AvenirNext-Regular", 14));
    joinMailingListButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #2c2c2f; border: 1px solid #ff8a3d; border-radius: 6px; }"));
    QObject::connect(joinMailingListButton, &QPushButton::clicked, this, [this] { joinMailingListTapped(); });
    showCurrentImage();
    layoutViews();
}

// A resize can arrive before the widgets exist; layoutViews() uses them unchecked, and
// viewDidLoad() calls it itself once they are made.
void AboutMeController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (isViewLoaded()) layoutViews();
}

void AboutMeController::layoutViews() {
    const int h = height();
    // The picture is a square with a margin of 12 above and below, and the text takes the width to
    // its right. At 800 by 300 the side is 276, the text starts at 308 and is 476 wide, the badges
    // are 56 with their left edges at 308, 376, 444 and 512, and the mailing-list button sits at y
    // = 196, 260 wide.
    const int side = std::max(40, h - 24);
    imageView->setGeometry(12, 12, side, side);
    imageTapArea->setGeometry(imageView->geometry());
    const int left = side + 32;
    const int textWidth = std::max(60, width() - left - 16);
    name_->setGeometry(left, 12, textWidth, 32);
    blurb_->setGeometry(left, 48, textWidth, 64);
    // A fifth of the width leaves room for the gaps: at 180 the badges are 36, and four of them
    // with three gaps of 12 fill it exactly.
    const int badge = std::min(56, textWidth / 5);
    int x = left;
    for (CustomSocialButton* button : {instagramButton, twitterButton, youtubeButton, tiktokButton}) {
        button->setGeometry(x, 124, badge, badge);
        x += badge + 12;
    }
    joinMailingListButton->setGeometry(left, 124 + badge + 16, std::min(textWidth, 260), 36);
}

void AboutMeController::viewWillAppear() {
    // Appearing twice without disappearing in between must not leave two timers turning the
    // pictures.
    if (timer_) timer_->invalidate();
    const std::weak_ptr<const void> life = life_;
    timer_ = platform::Timer::scheduled(kImageInterval, true, [this, life](platform::Timer& timer) {
        // The weak pointer expires with the page, so a late firing ends the timer instead of
        // touching a destroyed object.
        if (life.expired()) {
            timer.invalidate();
            return;
        }
        updateImage();
    });
}

void AboutMeController::viewWillDisappear() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void AboutMeController::updateImage() {
    // Wraps from 3 back to 0. The index is not reset when the page disappears, so the cycle
    // resumes where it stopped.
    currentImageIndex_ = (currentImageIndex_ + 1) % kImageCount;
    showCurrentImage();
}

void AboutMeController::showCurrentImage() {
    // updateImage() is public and may be called before viewDidLoad() has made the view; the index
    // still moves on.
    if (imageView == nullptr) return;
    const auto& image = images_[static_cast<std::size_t>(currentImageIndex_)];
    // A missing picture clears the view, so the previous one does not linger in its turn.
    imageView->setImage(image ? *image : QImage());
}

void AboutMeController::imageTapped() { openLink(aboutlinks::kAboutMeLinkPage); }
void AboutMeController::joinMailingListTapped() { openLink(aboutlinks::kAboutMeLinkPage); }
void AboutMeController::instagramTapped() { openLink(aboutlinks::kAboutMeInstagram); }
void AboutMeController::twitterTapped() { openLink(aboutlinks::kAboutMeTwitter); }
void AboutMeController::youtubeTapped() { openLink(aboutlinks::kAboutMeYouTube); }
void AboutMeController::tiktokTapped() { openLink(aboutlinks::kAboutMeTikTok); }

void AboutMeController::openLink(const aboutlinks::Link& link) {
    if (screenVariant_ == ScreenVariant::app) {
        aboutlinks::open(link, this);
        return;
    }
    // The plug-in ignores `link`: whichever button was tapped, "Okay" opens the same app page. It
    // goes straight to the opener because openWebLink() would refuse a scheme other than http or
    // https.
    aboutshared::presentLeaveForAppAlert(
        *this, [] { platform::UrlOpeners::current().open(aboutlinks::kAppAboutMeLink); });
}
