/*
 * Builds the info pop-up and decides what its video button does. viewDidLoad() fills the column of
 * the shared framed pop-up with a heading, a text, the image and the button, whose click leads to
 * watchVideo(). There the screen variant picks between an alert and opening the product page, and
 * both routes can end in dismiss().
 */
#include "Kestrix/UI/ViewControllers/About/InfoController.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutShared.hpp"
#include "Platform/UI/Fonts.hpp"

InfoController::InfoController(QWidget* parent, ImageLookup lookup) : platform::Screen(parent), lookup_(std::move(lookup)) {
    resize(kWidth, kHeight);
}

void InfoController::viewDidLoad() {
    // Must run before the widgets below are made: they use moreView as their parent and the
    // returned column as their layout.
    QVBoxLayout* column = aboutshared::framedPopUp(*this, 0, lookup_, moreView, runImage, [this] { closePressed(); });
    auto* heading = new QLabel(QStringLiteral("KESTRIX"), moreView);
    heading->setFont(platform::uiFont("AvenirNext-Regular", 20));
    heading->setStyleSheet(QStringLiteral("color: #ff8a3d;"));
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    auto* body = new QLabel(QStringLiteral("Watch the video to see what the panels do and how to make your own sounds."),
                            moreView);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignHCenter);
    body->setFont(platform::uiFont("AvenirNext-Regular", 13));
    body->setStyleSheet(QStringLiteral("color: #bbbbbb;"));
    column->addWidget(body);

    column->addWidget(runImage, 0, Qt::AlignHCenter);

    videoButton = new QPushButton(QStringLiteral("Watch the Video"), moreView);
    videoButton->setFont(platform::uiFont("AvenirNext-Regular", 14));
    videoButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #3a3a3e; border: 1px solid #ff8a3d; border-radius: 6px; padding: 6px; }"));
    QObject::connect(videoButton, &QPushButton::clicked, this, [this] { watchVideo(); });
    column->addWidget(videoButton);
    column->addStretch();
}

void InfoController::closePressed() { dismiss(); }

void InfoController::watchVideo() {
    // The variant is read at each click, not when the view is built, so the value set last is the
    // one that counts.
    if (screenVariant_ == ScreenVariant::plugIn) {
        // Returns with the pop-up still open; dismiss() is handed over as the alert's callback and
        // is not called here.
        aboutshared::presentPlugInAlert(*this, "Please open this app in standalone mode to watch videos. Thank you :)",
                                        [this] { dismiss(); });
        return;
    }
    // A false result skips dismiss(), so the user keeps the pop-up when nothing was opened.
    if (!aboutlinks::open(aboutlinks::kProductPage, this)) return;
    dismiss();
}
