#pragma once
// The sequencer's explanatory pop-ups with the app's character.
//
// SeqInfoController waits for the transport to start ("TransportStarted", from any thread), then
// shows the running character and "GREAT JOB!" and closes itself 1.0 s later.
//
// SeqFreeRunningPopUp explains a sequencer switch (free running; the sequence lock with
// `isIntroPanel` off) and, as the stop variant (`isStopPanel`), shows the character stopping and
// resting. Its texts and the cheering character appear 0.6 s (intro) or 0.75 s after it appeared.
//
// View work happens on the main queue only; delayed and cross-thread work holds the pop-up
// through a life token and does nothing once it is gone.

#include <QString>

#include <memory>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Platform/UI/Screen.hpp"

class FramedView;
class QLabel;

namespace seqpopups {
/// The character's loops as the sequencer's pop-ups play them.
AnimatedImage walking(int frames);
AnimatedImage running();
AnimatedImage winning(bool intro);
AnimatedImage stopping();
AnimatedImage resting();
} // namespace seqpopups

class SeqInfoController : public platform::Screen {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 260;

    /// Pictures come from `lookup` (the asset store when empty).
    explicit SeqInfoController(QWidget* parent = nullptr, ImageLookup lookup = {});

    AnimatedImageView* runImage = nullptr;
    AnimatedImageView* walkImage = nullptr;
    FramedView* moreView = nullptr;
    QLabel* headingTitle = nullptr;
    QLabel* bodyText = nullptr;

    void receivedTransportNotif();
    void closePressed();

protected:
    void viewDidLoad() override;

private:
    ImageLookup lookup_;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};

class SeqFreeRunningPopUp : public platform::Screen {
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 300;

    explicit SeqFreeRunningPopUp(QWidget* parent = nullptr, ImageLookup lookup = {});

    AnimatedImageView* runImage = nullptr;
    AnimatedImageView* walkImage = nullptr;
    FramedView* moreView = nullptr;
    QLabel* freeRunningTextView = nullptr;
    QLabel* descTextView = nullptr;
    /// Set by the presenter before presentation.
    bool isStopPanel = false;
    bool isIntroPanel = true;
    /// The texts shown at the reveal; the presenter may replace them before presentation.
    QString titleText = QStringLiteral("FREE RUNNING");
    QString descriptionText = QStringLiteral(
        "The sequencer keeps its place when you let go of the keys: the next note carries on from the "
        "step where it stopped instead of starting again at step 1.");

    /// The reveal's delay after appearing.
    double revealDelay() const { return isIntroPanel ? 0.6 : 0.75; }
    void closePressed();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    ImageLookup lookup_;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
