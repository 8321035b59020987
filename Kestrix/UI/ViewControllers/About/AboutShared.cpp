/*
 * Supplies the building blocks of the about screens: a press area, a picture lookup, the pop-up
 * frame and the plug-in's alerts. framedPopUp() builds the frame and hands its parts back for the
 * caller to fill. Both alert functions end in presentPlugInAlert(), which ties the follow-up to
 * the life of the widget it was raised over.
 */
#include "Kestrix/UI/ViewControllers/About/AboutShared.hpp"

#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/Screen.hpp"

namespace aboutshared {

TapArea::TapArea(QWidget* parent, std::function<void()> tapped) : QWidget(parent), tapped_(std::move(tapped)) {}

void TapArea::mousePressEvent(QMouseEvent* event) {
    // Accepting keeps Qt from passing the press on to the parent widget. The callback runs on the
    // press, not the release, and must not be empty, since calling an empty std::function throws.
    event->accept();
    tapped_();
}

ImageLookup assetLookup() {
    return [](const std::string& name) -> std::optional<QImage> {
        if (!platform::AssetStore::contains(name)) return std::nullopt;
        return platform::AssetStore::image(name);
    };
}

QVBoxLayout* framedPopUp(platform::Screen& popUp, int inset, const ImageLookup& lookup, FramedView*& box,
                         AnimatedImageView*& character, std::function<void()> close) {
    auto* outer = new QVBoxLayout(&popUp);
    outer->setContentsMargins(inset, inset, inset, inset);
    box = new FramedView(&popUp);
    box->setBorder(QColor(0, 0, 0), 3.0, 16.0);
    outer->addWidget(box);

    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(18, 8, 18, 16);
    auto* top = new QHBoxLayout();
    top->addStretch();
    auto* button = popUpCloseButton(QStringLiteral("Close"), box);
    // With the pop-up as context, Qt drops the connection when the pop-up is destroyed.
    QObject::connect(button, &QPushButton::clicked, &popUp, std::move(close));
    top->addWidget(button);
    column->addLayout(top);

    character::registerPictures();
    character = new AnimatedImageView(box, lookup);
    // The character is not in a layout yet; the caller adds it to the returned column or places it
    // elsewhere.
    character->setFixedSize(96, 96);
    character->setAnimation(AnimatedImage::named(character::kWalkPrefix, 12, 1.1));
    return column;
}

void presentPlugInAlert(QWidget& over, const std::string& message, std::function<void()> followUp) {
    platform::Alert alert;
    alert.title = "AUv3 Mode";
    alert.message = message;
    alert.actions.push_back({"Okay", platform::AlertActionStyle::Default,
                             [screen = QPointer<QWidget>(&over), followUp = std::move(followUp)](const std::string&) {
                                 // The QPointer turns null when the widget is destroyed, so an
                                 // "Okay" after that does nothing and the follow-up may use the
                                 // widget.
                                 if (screen) followUp();
                             }});
    platform::Alerts::current().present(std::move(alert), &over);
}

void presentLeaveForAppAlert(QWidget& over, std::function<void()> followUp) {
    presentPlugInAlert(over,
                       "This will take you to the standalone app. Then you can use all the links on this page. Thank "
                       "you :)",
                       std::move(followUp));
}

} // namespace aboutshared
