/*
 * Builds two pop-ups from one shared frame: a close button on top and a small stage where two
 * animated views lie on each other, the first visible and the second hidden. Loading creates the
 * widgets, and a later swap hides the first view and shows the second. In SeqInfoController a
 * transport notification triggers that swap; in SeqFreeRunningPopUp a timer started on appearing
 * does, after the texts and loops were chosen from the presenter's flags just before.
 */
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace seqpopups {
AnimatedImage walking(int frames) { return AnimatedImage::named("foxWalk_", frames, 1.1); }
// The app ships run frames 0 … 7 only; a longer request would show four missing frames.
AnimatedImage running() { return AnimatedImage::named(character::kRunPrefix, character::kRunFrames, 0.4); }
AnimatedImage winning(bool intro) { return AnimatedImage::named("foxWin_", 12, 0.89, intro ? 4 : 0); }
AnimatedImage stopping() { return AnimatedImage::named("foxStop_", 12, 1.5, 8); }
AnimatedImage resting() { return AnimatedImage::single("PeaceCharacter", 5); }
} // namespace seqpopups

namespace seq_popups_detail {

const QColor kText(0xbb, 0xbb, 0xbb);

// The parent owns the label, so callers keep plain pointers and never delete them.
QLabel* text(const QString& content, int size, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(platform::uiFont("AvenirNext-Regular", size));
    // name() gives "#bbbbbb", so the sheet reads "color: #bbbbbb;".
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kText.name()));
    // Wrapping is needed for the long texts: the column's margins leave at most 360 − 32 = 328
    // pixels of width.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

/// The framed content area filling the pop-up with a close button on top and the character's
/// two views in one spot (only one shows at a time); returns the frame's column.
QVBoxLayout* framedContent(platform::Screen& popUp, const ImageLookup& lookup, FramedView*& frame,
                           AnimatedImageView*& walk, AnimatedImageView*& run, std::function<void()> close) {
    auto* outer = new QVBoxLayout(&popUp);
    outer->setContentsMargins(0, 0, 0, 0);
    // The reference parameters are the caller's own members, so moreView, walkImage and runImage
    // are null until this function has run; labels parented to moreView must be created after it.
    frame = new FramedView(&popUp);
    frame->setBorder(Qt::black, 3, 10);
    outer->addWidget(frame);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 10, 16, 16);
    auto* top = new QHBoxLayout();
    top->addStretch();
    auto* button = popUpCloseButton(QStringLiteral("Close"), frame);
    // With the pop-up as context object the connection ends when it is destroyed, so the captured
    // pointer is not used afterwards.
    QObject::connect(button, &QPushButton::clicked, &popUp, std::move(close));
    top->addWidget(button);
    column->addLayout(top);

    // The stage is not added to the column here: each caller places it through
    // walkImage->parentWidget(), one below its texts and the other above them.
    auto* stage = new QWidget(frame);
    stage->setFixedSize(96, 96);
    character::registerPictures();
    walk = new AnimatedImageView(stage, lookup);
    run = new AnimatedImageView(stage, lookup);
    // The stage has no layout, so both views keep this fixed 96 by 96 rectangle.
    walk->setGeometry(stage->rect());
    run->setGeometry(stage->rect());
    run->hide();
    return column;
}

} // namespace seq_popups_detail

// ---- SeqInfoController

SeqInfoController::SeqInfoController(QWidget* parent, ImageLookup lookup)
    : platform::Screen(parent), lookup_(std::move(lookup)) {
    resize(kWidth, kHeight);
}

void SeqInfoController::viewDidLoad() {
    QVBoxLayout* column = seq_popups_detail::framedContent(*this, lookup_, moreView, walkImage, runImage,
                                                           [this] { closePressed(); });
    headingTitle = seq_popups_detail::text(QStringLiteral("START THE SEQUENCER"), 18, moreView);
    column->addWidget(headingTitle);
    bodyText = seq_popups_detail::text(QStringLiteral("Switch the sequencer on and hold a key: the steps play in time with the transport."),
                    13, moreView);
    column->addWidget(bodyText);
    column->addWidget(walkImage->parentWidget(), 0, Qt::AlignHCenter);
    column->addStretch();

    // Both loops are set in advance, so the notification only has to switch visibility.
    walkImage->setAnimation(seqpopups::walking(12));
    runImage->setAnimation(seqpopups::running());

    // Any thread may post; the task goes to the main queue and runs only while the pop-up lives.
    const std::weak_ptr<const void> life = life_;
    observe(LocalNotificationCenter::shared().center, AppNotification::transportStarted,
            [this, life](const platform::Notification&) {
                platform::Scheduler::post(life, [this] { receivedTransportNotif(); });
            });
}

// Touches widgets, so it must run on the main queue; the observer posts it there instead of
// calling it directly.
void SeqInfoController::receivedTransportNotif() {
    walkImage->hide();
    runImage->show();
    headingTitle->setText(QStringLiteral("GREAT JOB!"));
    platform::Scheduler::after(1.0, std::weak_ptr<const void>(life_), [this] { dismiss(); });
}

void SeqInfoController::closePressed() { dismiss(); }

// ---- SeqFreeRunningPopUp

SeqFreeRunningPopUp::SeqFreeRunningPopUp(QWidget* parent, ImageLookup lookup)
    : platform::Screen(parent), lookup_(std::move(lookup)) {
    resize(kWidth, kHeight);
}

void SeqFreeRunningPopUp::viewDidLoad() {
    QVBoxLayout* column = seq_popups_detail::framedContent(*this, lookup_, moreView, walkImage, runImage,
                                                           [this] { closePressed(); });
    column->addWidget(walkImage->parentWidget(), 0, Qt::AlignHCenter);
    freeRunningTextView = seq_popups_detail::text(QString(), 18, moreView);
    descTextView = seq_popups_detail::text(QString(), 13, moreView);
    column->addWidget(freeRunningTextView);
    column->addWidget(descTextView);
    // The stretch takes up the room of the hidden labels, so the stage above them keeps its place
    // when they appear.
    column->addStretch();

    // Until the reveal only the walking (or stopping) character shows.
    freeRunningTextView->hide();
    descTextView->hide();
}

void SeqFreeRunningPopUp::viewWillAppear() {
    // The stop variant overwrites both texts, so a presenter's own wording survives only with
    // isStopPanel off.
    if (isStopPanel) {
        titleText = QStringLiteral("TAKING A BREAK");
        descriptionText = QStringLiteral("The character rests now. Switch the animation on again here whenever you miss it.");
    }
    freeRunningTextView->setText(titleText);
    descTextView->setText(descriptionText);
    // Stays in effect only outside the stop variant, which replaces it below; the last argument is
    // then 4 for the intro and 0 for the lock.
    runImage->setAnimation(seqpopups::winning(isIntroPanel));
    if (isStopPanel) {
        walkImage->setAnimation(seqpopups::stopping());
        runImage->setAnimation(seqpopups::resting());
    } else {
        walkImage->setAnimation(seqpopups::walking(15));
    }
}

void SeqFreeRunningPopUp::viewDidAppear() {
    // The delay depends on isIntroPanel alone: a stop panel that leaves it at true reveals after
    // 0.6 s.
    platform::Scheduler::after(revealDelay(), std::weak_ptr<const void>(life_), [this] {
        // A pop-up already dismissed (its deletion still pending) stays as it is.
        if (!isOnScreen()) return;
        walkImage->hide();
        runImage->show();
        freeRunningTextView->show();
        descTextView->show();
    });
}

void SeqFreeRunningPopUp::closePressed() { dismiss(); }
