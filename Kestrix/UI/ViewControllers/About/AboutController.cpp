/*
 * Runs the about panel: a grid of buttons, two captions, an animated character and a launch
 * picture that fades into a watermark. viewDidLoad has to come first, because the layout, the
 * timer and the window watcher use what it creates. After that the screen callbacks and the plain
 * show and hide events lead to the same willAppear, didAppear and willDisappear steps, with
 * appeared_ recording the state. While the panel is showing, a repeating timer reads the conductor
 * and picks the walking, running or standing picture. Button taps open links, perform segues or go
 * to the delegate, and several of them take another path in the plug-in.
 */
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QShowEvent>
#include <QHideEvent>

#include <cmath>
#include <functional>
#include <utility>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/MailingList/MailingListSettings.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/SchematicPopUp.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutShared.hpp"
#include "Kestrix/UI/ViewControllers/About/InfoController.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/Foundation/AppState.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Platform/UI/SystemServices.hpp"

/// Stops the timer while the panel's window is minimised and starts it again when it comes back.
class AboutController::WindowWatcher : public QObject {
public:
    // The panel is also the QObject parent, so the watcher is deleted along with it.
    explicit WindowWatcher(AboutController* panel) : QObject(panel), panel_(panel) {}

    /// Follows `window` (the panel's current window) instead of the one before.
    void watch(QWidget* window) {
        // didAppear calls this at each appearance, so an unchanged window keeps the filter it has.
        if (window == window_) return;
        if (window_ != nullptr) window_->removeEventFilter(this);
        window_ = window;
        if (window_ != nullptr) window_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends WindowStateChange after the state has changed, so isMinimized() already gives
        // the new state. A restored window restarts the timer only if the panel is the one on
        // screen.
        if (event->type() == QEvent::WindowStateChange && watched == window_) {
            if (window_->isMinimized()) {
                panel_->stopVUMeterTimer();
            } else if (panel_->isOnScreen()) {
                panel_->startVUMeterTimer();
            }
        }
        // Returning false lets the window go on to handle the event itself.
        return false;
    }

private:
    AboutController* panel_;
    // A QPointer turns null when the window is destroyed, so watch() doesn't call
    // removeEventFilter on a dead window.
    QPointer<QWidget> window_;
};

namespace about_controller {

/// The launch screen: the panel's gradient with the name in `mark`, at the largest size (up to
/// 64) that fits there; no name when `mark` is too small for a legible one. Faded to a watermark,
/// it stays over the panel: `mark` is the room the texts and buttons leave free.
QImage launchScreen(const QSize& size, double pixelRatio, const QRect& mark) {
    // The image is allocated in device pixels but drawn in logical ones: a 1024 x 300 panel at
    // ratio 2 gets 2048 x 600 pixels, while the painter below still works in 1024 x 300.
    QImage image(size * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    QPainter painter(&image);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, QColor(0x14, 0x14, 0x18));
    fill.setColorAt(1, QColor(0x2a, 0x22, 0x3a));
    // A new QImage holds undefined pixels, so the gradient has to span the full size and come
    // before the name.
    painter.fillRect(QRect(QPoint(0, 0), size), fill);
    const QString name = QStringLiteral("KESTRIX");
    QFont font = platform::uiFont("AvenirNext-Regular", 64);
    font.setBold(true);
    // Tries sizes downwards and draws at the first that fits both ways. A mark 50 high starts at
    // 50 rather than 64; one lower than 12, or with a negative height, never enters the loop and
    // leaves the plain gradient.
    for (int pixels = std::min(64, mark.height()); pixels >= 12; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(name) > mark.width() || metrics.height() > mark.height()) continue;
        painter.setFont(font);
        painter.setPen(QColor(0xff, 0x8a, 0x3d));
        painter.drawText(mark, Qt::AlignRight | Qt::AlignVCenter, name);
        break;
    }
    // Painting ends here so that no painter is still active on the image when it is returned.
    painter.end();
    return image;
}

// One button as data: its caption and the member function that buildViews connects to the click.
struct ButtonSpec {
    const char* title;
    void (AboutController::*action)();
};

// The order here is the order in the grid, four to a row. The titles are also lookup keys:
// button() is called with "More Apps" and "Sign In", so renaming either means changing those calls
// too. layoutViews takes its row count from this table.
constexpr ButtonSpec kButtons[] = {
    {"Website", &AboutController::appWebsiteTapped},
    {"Video", &AboutController::videoButtonTapped},
    {"Tutorial", &AboutController::tutorialButtonTapped},
    {"Tonewright Code", &AboutController::tonewrightCodeTapped},
    {"About Tonewright", &AboutController::aboutTonewrightTapped},
    {"More Apps", &AboutController::moreAppsTapped},
    {"MIDI Learn", &AboutController::MIDILearnTapped},
    {"Join Email List", &AboutController::joinEmailListTapped},
    {"Contact", &AboutController::contactTapped},
    {"Schematic", &AboutController::schematicTapped},
    {"Info", &AboutController::infoTapped},
    {"Sign In", &AboutController::signInTapped},
};

} // namespace about_controller

namespace aboutc = about_controller;

// An injected lookup replaces the asset lookup, and the character pictures are then not registered
// here. The pop-ups are registered as factories, so none is built yet. The sign-in segue is not
// among them; signInTapped performs it on the topmost screen.
AboutController::AboutController(QWidget* parent, ImageLookup lookup) : ControlPanel(parent), lookup_(std::move(lookup)) {
    resize(1024, 300);
    if (!lookup_) {
        character::registerPictures();
        lookup_ = aboutshared::assetLookup();
    }
    registerSegue(kStopSegue, [] { return std::make_unique<SeqFreeRunningPopUp>(); },
                  {QSize(SeqFreeRunningPopUp::kWidth, SeqFreeRunningPopUp::kHeight), nullptr, true});
    registerSegue(kSchematicSegue, [] { return std::make_unique<SchematicPopUp>(); },
                  {QSize(SchematicPopUp::kWidth, SchematicPopUp::kHeight), nullptr, true});
    registerSegue(kInfoSegue, [] { return std::make_unique<InfoController>(); },
                  {QSize(InfoController::kWidth, InfoController::kHeight), nullptr, true});
}

// Repeats the clean-up of willDisappear, since the panel can be destroyed while it still counts as
// appeared. The timer and the observers hold callbacks that use this object.
AboutController::~AboutController() {
    stopVUMeterTimer();
    const auto center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : appObservers_) center->removeObserver(token);
    stopObserving();
}

// buildViews has to run before the animations are set, as it creates walkImage and runImage. The
// watcher made here is used by didAppear without a null check, so the view must be loaded before
// the panel appears.
void AboutController::viewDidLoad() {
    ControlPanel::viewDidLoad();
    buildViews();
    walkImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, kWalkFrames, kWalkDuration));
    runImage->setAnimation(AnimatedImage::named(character::kRunPrefix, kRunFrames, kRunDuration));
    windowWatcher_ = new WindowWatcher(this);
}

// Creates the widgets once and ends with layoutViews, which touches nearly all of them and so
// can't be called any earlier.
void AboutController::buildViews() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x20));
    setPalette(palette);

    auto label = [this](const QString& text, int size, const QColor& colour) {
        auto* made = new QLabel(text, this);
        made->setFont(platform::uiFont("AvenirNext-Regular", size));
        made->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
        return made;
    };
    title_ = label(QStringLiteral("About Kestrix"), 26, QColor(0xff, 0x8a, 0x3d));
    // On a phone every text takes the size that fits the first caption: it stays short.
    labelRealVideoGameSounds = label(QStringLiteral("Sampled instruments and oscillators, layered."), 16,
                                     QColor(0xdd, 0xdd, 0xdd));
    labelRealVideoGameSounds2 = label(
        QStringLiteral("Piano, strings, guitars, brass and drum kits, shaped with filters, LFOs, a sequencer and effects."),
        14, QColor(0xaa, 0xaa, 0xaa));

    // The variant is read while the buttons are built, so it must be set before the view loads;
    // changing it later neither adds nor removes buttons.
    const bool plugIn = screenVariant() == ScreenVariant::plugIn;
    for (const auto& spec : aboutc::kButtons) {
        // The framework's pages are not linked from the plug-in.
        if (plugIn && (spec.action == &AboutController::tonewrightCodeTapped ||
                       spec.action == &AboutController::aboutTonewrightTapped))
            continue;
        auto* made = new UrlButton(QString::fromUtf8(spec.title), this);
        made->setFont(platform::uiFont("AvenirNext-Regular", 15));
        made->setStyleSheet(QStringLiteral("color: white;"));
        // The member pointer is copied into the lambda, and passing the panel as context ends the
        // connection when the panel goes.
        QObject::connect(made, &QPushButton::clicked, this, [this, action = spec.action] { (this->*action)(); });
        buttons_.push_back(made);
    }
    // Has to follow the loop, because button() searches the list that the loop fills.
    moreAppsButton = button(QStringLiteral("More Apps"));

    versionLabel = new VersionLabel(this);
    versionLabel->setFontSize(14);
    versionLabel->setFontColour(QColor(0x9a, 0x9a, 0x9a));

    stage_ = new QWidget(this);
    // The three pictures lie on top of each other in the stage. Walking starts opaque, running
    // transparent and standing hidden, which matches the walking state until the first tick
    // decides.
    walkImage = new AnimatedImageView(stage_, lookup_);
    runImage = new AnimatedImageView(stage_, lookup_);
    stopImage = new ImageView(stage_);
    // The lookup may return nothing; the standing view then stays empty.
    if (auto standing = lookup_(character::kStanding)) stopImage->setImage(*standing);
    stopImage->hide();
    runImage->setAlpha(0);
    heroArea = new aboutshared::TapArea(stage_, [this] { heroTapped(); });

    launchScreenImage = new ImageView(this);
    // The picture covers the whole panel and is raised above everything in layoutViews, so without
    // this it would swallow the clicks meant for the buttons.
    launchScreenImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutViews();
}

// Finds a button by its exact caption and returns null when there is none, as for the two
// framework buttons in the plug-in.
UrlButton* AboutController::button(const QString& title) const {
    for (UrlButton* each : buttons_)
        if (each->text() == title) return each;
    return nullptr;
}

void AboutController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    // The labels and buttons exist only once the view is loaded, so earlier size changes are
    // ignored; buildViews does the first layout itself.
    if (!isViewLoaded()) return;
    layoutViews();
    if (screenVariant() == ScreenVariant::plugIn) compactLayoutPass();
}

// Shows or hides both captions by width. layoutViews has already placed the watermark using the
// captions' former state, so it is placed again here. isHidden() reads the caption's own flag,
// whereas isVisible() would also be false whenever the panel itself is not shown.
void AboutController::compactLayoutPass() {
    labelRealVideoGameSounds->setHidden(width() < kWideWidth);
    labelRealVideoGameSounds2->setHidden(labelRealVideoGameSounds->isHidden());
    layoutWatermark();
}

// Places everything from the current size. At 1024 x 300 the margin is 16 and the stage is
// min(150, max(80, 204)) = 150 square at (858, 65). That leaves 1024 - 48 - 150 = 826 for the text
// column, and each button is (826 - 24) / 4 = 200 wide.
void AboutController::layoutViews() {
    const int w = width();
    const int h = height();
    const int margin = std::max(8, w / 64);
    const int stageSide = std::min(h / 2, std::max(80, w / 5));
    stage_->setGeometry(w - margin - stageSide, (h - stageSide) / 2 - 10, stageSide, stageSide);
    for (QWidget* picture : {static_cast<QWidget*>(walkImage), static_cast<QWidget*>(runImage),
                             static_cast<QWidget*>(stopImage), heroArea})
        picture->setGeometry(stage_->rect());
    // The tap area must be above the pictures that share its rectangle, or they would be hit
    // first.
    heroArea->raise();

    const int textWidth = w - 3 * margin - stageSide;
    title_->setGeometry(margin, margin / 2, textWidth, 36);
    labelRealVideoGameSounds->setGeometry(margin, margin / 2 + 38, textWidth, 22);
    labelRealVideoGameSounds2->setGeometry(margin, margin / 2 + 60, textWidth, 20);

    const int columns = 4;
    // Division rounded up: 12 entries give (12 + 3) / 4 = 3 rows. The full table is counted even
    // in the plug-in, whose 10 buttons also need 3.
    const int rows = static_cast<int>((std::size(aboutc::kButtons) + columns - 1) / columns);
    const int gap = 8;
    // Without the captions the buttons move up under the title.
    const int gridTop = margin / 2 + (w >= kWideWidth ? 90 : 44);
    const int gridBottom = h - 34;
    const int cellW = (textWidth - (columns - 1) * gap) / columns;
    // Shares the free height among the rows, held between 20 and 40. At a height of 300 with the
    // grid starting at 98, (266 - 98 - 16) / 3 = 50 is cut to 40. In a very short panel the floor
    // of 20 wins over fitting above gridBottom.
    const int cellH = std::max(20, std::min(40, (gridBottom - gridTop - (rows - 1) * gap) / rows));
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        buttons_[i]->setGeometry(margin + column * (cellW + gap), gridTop + row * (cellH + gap), cellW, cellH);
    }
    versionLabel->setGeometry(margin, h - 30, textWidth, 24);
    launchScreenImage->setGeometry(rect());
    launchScreenImage->raise();
    layoutWatermark();
}

void AboutController::layoutWatermark() {
    // The name goes right of the title's and the captions' text, above the buttons and the
    // character, where it runs through nothing once faded.
    const int margin = std::max(8, width() / 64);
    // The labels are as wide as the whole text column, so the measured text, not the label's right
    // edge, tells where the writing ends.
    int left = title_->x() + QFontMetrics(title_->font()).horizontalAdvance(title_->text());
    int bottom = stage_->y();
    for (const QLabel* caption : {labelRealVideoGameSounds, labelRealVideoGameSounds2}) {
        // A hidden caption takes no room, so a narrow panel reserves space only for the title.
        if (caption->isHidden()) continue;
        left = std::max(left, caption->x() + QFontMetrics(caption->font()).horizontalAdvance(caption->text()));
    }
    for (const UrlButton* each : buttons_) bottom = std::min(bottom, each->y());
    // The two corners are inclusive. At 1024 x 300 with the buttons starting at 98, the stage top
    // of 65 sets the bottom: the mark runs from 8 to 57 and is 50 high. Long text can push the
    // left corner past the right one; the width is then not positive and launchScreen leaves the
    // name out.
    const QRect mark(QPoint(left + 2 * margin, margin / 2), QPoint(width() - margin, bottom - margin / 2));
    // The picture is painted anew each time, since both the panel size and the free room go into
    // it.
    launchScreenImage->setImage(aboutc::launchScreen(size(), devicePixelRatioF(), mark));
}

void AboutController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    willAppear();
}

void AboutController::viewDidAppear() {
    ControlPanel::viewDidAppear();
    didAppear();
}

// Mirrors the appearing callbacks: the panel's own teardown comes before the base class's.
void AboutController::viewWillDisappear() {
    willDisappear();
    ControlPanel::viewWillDisappear();
}

// The root screen switches panels by showing and hiding them: those count as appearances too.
void AboutController::showEvent(QShowEvent* event) {
    ControlPanel::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a window is restored,
    // and not from show(). It only restarts the timer, without a new appearance or another launch
    // fade.
    if (event->spontaneous()) {
        if (appeared_) startVUMeterTimer();
        return;
    }
    // If the screen callbacks have already reported this appearance, appeared_ is set and the
    // steps are not run a second time.
    if (appeared_ || !isViewLoaded() || !isOnScreen()) return;
    willAppear();
    didAppear();
}

void AboutController::hideEvent(QHideEvent* event) {
    ControlPanel::hideEvent(event);
    // The counterpart of showEvent: a hide by the window system pauses the timer and leaves
    // appeared_ set, while a hide by the program ends the appearance.
    if (event->spontaneous()) {
        stopVUMeterTimer();
    } else if (appeared_) {
        willDisappear();
    }
}

// Returns the panel to its starting state: the about-me page is gone and the launch picture is
// opaque again, ready for didAppear to fade it.
void AboutController::willAppear() {
    appeared_ = true;
    hideAboutMe();
    launchScreenImage->setAlpha(1.0);
}

// The window is looked up at each appearance because the panel may have been moved to another one.
// The width rules come before the fade, as they settle the captions and the picture that is then
// faded.
void AboutController::didAppear() {
    windowWatcher_->watch(window());
    applyWidthRules();
    // The alpha runs in a straight line from 1 at progress 0 to kLaunchFadeAlpha at progress 1;
    // with an end value of 0.2, halfway would give 0.6. The completion ignores its flag and sets
    // the end value either way.
    platform::Animator::animate(
        launchScreenImage, {kLaunchFadeDuration, 0, platform::AnimationCurve::Linear},
        [image = launchScreenImage](double progress) { image->setAlpha(1.0 + (kLaunchFadeAlpha - 1.0) * progress); },
        [image = launchScreenImage](bool) { image->setAlpha(kLaunchFadeAlpha); });
    startVUMeterTimer();

    const auto center = platform::NotificationCenter::defaultCenter();
    // viewDidAppear doesn't check appeared_, so this can run twice without a disappearance in
    // between. Dropping the former tokens keeps each notice from being handled twice.
    for (const auto& token : appObservers_) center->removeObserver(token);
    appObservers_.clear();
    const std::weak_ptr<const void> life = life_;
    // Turns a member function into a notification handler that posts the call instead of making it
    // directly. The handler holds life_ weakly, so an observer doesn't prolong it.
    auto onMain = [this, life](void (AboutController::*step)()) {
        return [this, life, step](const platform::Notification&) {
            // The notices come on the posting thread; the timer belongs to the main queue.
            platform::Scheduler::post(life, [this, step] { (this->*step)(); });
        };
    };
    appObservers_.push_back(center->addObserver(platform::kApplicationDidBecomeActiveNotification, nullptr,
                                                onMain(&AboutController::startVUMeterTimer)));
    appObservers_.push_back(center->addObserver(platform::kApplicationWillResignActiveNotification, nullptr,
                                                onMain(&AboutController::stopVUMeterTimer)));
}

// Clearing appeared_ lets the next show event count as a new appearance. The observers go as well,
// so that an app activation doesn't restart the timer of a panel that has left the screen.
void AboutController::willDisappear() {
    appeared_ = false;
    const auto center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : appObservers_) center->removeObserver(token);
    appObservers_.clear();
    stopVUMeterTimer();
}

void AboutController::applyWidthRules() {
    const bool wide = width() >= kWideWidth;
    labelRealVideoGameSounds->setVisible(wide);
    labelRealVideoGameSounds2->setVisible(wide);
    // The font fitting below is for phones up to and including kWideWidth; other cases need only
    // the watermark, whose room depends on the captions just shown or hidden.
    if (platform::DeviceInfo::idiom() != platform::InterfaceIdiom::Phone || width() > kWideWidth) {
        layoutWatermark();
        return;
    }
    // Rounded down so that the text still fits, 12.8 becoming 12, and kept at 1 or more because
    // QFont::setPixelSize needs a positive size.
    const int size = std::max(1, static_cast<int>(std::floor(fontSizeToFitWidth(*labelRealVideoGameSounds))));
    auto resized = [size](QWidget& widget) {
        QFont font = widget.font();
        font.setPixelSize(size);
        widget.setFont(font);
    };
    std::vector<QLabel*> labels;
    collectLabels(this, labels);
    for (QLabel* each : labels) resized(*each);
    versionLabel->setFontSize(size);
    std::vector<UrlButton*> links;
    collectUrlButtons(this, links);
    for (UrlButton* each : links) resized(*each);
    // Comes last because the smaller fonts change the text widths from which the watermark's room
    // is measured.
    layoutWatermark();
}

// ---- the character ----

void AboutController::startVUMeterTimer() {
    // Can be called repeatedly: a running timer is kept. The visibility test also stops a start
    // that was posted before the panel was hidden but runs afterwards.
    if (!isViewLoaded() || !isVisible() || animationTimer_ != nullptr) return;
    // Qt still counts a widget in a minimised window as visible, so this needs a test of its own.
    if (window() != nullptr && window()->isMinimized()) return;
    const std::weak_ptr<const void> life = life_;
    // The weak handle is checked before any member is touched; once life_ is gone the timer ends
    // itself. timerFirings_ counts only the timer's own firings, not the direct tick below.
    animationTimer_ = platform::Timer::scheduled(kTickInterval, true, [this, life](platform::Timer& timer) {
        if (life.expired()) {
            timer.invalidate();
            return;
        }
        ++timerFirings_;
        tick();
    });
    // Sets the right picture at once instead of after the first interval.
    tick();
}

// Does nothing without a timer, so the various callers need not check first. The pointer is reset
// as well as invalidated, because startVUMeterTimer takes a non-null one as running.
void AboutController::stopVUMeterTimer() {
    if (animationTimer_ == nullptr) return;
    animationTimer_->invalidate();
    animationTimer_.reset();
}

// Picks one picture from the conductor's state. Animation on without held notes gives walking 1
// and running 0; held notes swap the two; animation off sets both to 0 and shows the standing
// picture. Without a conductor the pictures stay as they are.
void AboutController::tick() {
    const std::shared_ptr<Conductor>& held = conductor();
    if (held == nullptr) return;
    if (held->isHeroAnimation) {
        stopImage->hide();
        // A missing instrument or sequencer counts as no held notes, so the character walks.
        const bool running = held->instrument != nullptr && held->instrument->seq != nullptr &&
                             held->instrument->seq->hasHeldNotes();
        walkImage->setAlpha(running ? 0 : 1);
        runImage->setAlpha(running ? 1 : 0);
    } else {
        runImage->setAlpha(0);
        walkImage->setAlpha(0);
        stopImage->show();
    }
}

// Flips the shared flag and has the delegate store the settings. The picture follows at the next
// tick, and the stop pop-up opens only when the animation is switched off, not on.
void AboutController::heroTapped() {
    const std::shared_ptr<Conductor>& held = conductor();
    if (held == nullptr) return;
    held->isHeroAnimation = !held->isHeroAnimation;
    if (auto delegate = delegate_.lock()) delegate->storeAppSettings();
    if (!held->isHeroAnimation) performSegue(kStopSegue, this);
}

// Configures a pop-up for this panel: the info page takes over the screen variant, and the
// sequencer pop-up is marked as the stop panel only when it comes from the stop segue.
void AboutController::prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget* sender) {
    ControlPanel::prepareForSegue(identifier, destination, sender);
    if (auto* info = dynamic_cast<InfoController*>(&destination)) info->setScreenVariant(screenVariant());
    if (identifier != kStopSegue) return;
    if (auto* stop = dynamic_cast<SeqFreeRunningPopUp*>(&destination)) stop->isStopPanel = true;
}

// ---- actions ----

void AboutController::appWebsiteTapped() {
    // The plug-in doesn't open the page directly; it offers to leave for the standalone app
    // instead.
    if (screenVariant() == ScreenVariant::plugIn) {
        offerStandaloneApp(aboutlinks::appItemLink());
        return;
    }
    aboutlinks::open(aboutlinks::kProductPage, this);
}

// Video and tutorial share the website's action, including its plug-in branch.
void AboutController::videoButtonTapped() { appWebsiteTapped(); }
void AboutController::tutorialButtonTapped() { appWebsiteTapped(); }
// These two have no plug-in branch, since buildViews leaves their buttons out there.
void AboutController::tonewrightCodeTapped() { aboutlinks::open(aboutlinks::kFrameworkPage, this); }
void AboutController::aboutTonewrightTapped() { aboutlinks::open(aboutlinks::kMakerPage, this); }

void AboutController::moreAppsTapped() {
    if (screenVariant() == ScreenVariant::plugIn) {
        offerStandaloneApp(platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad ? aboutlinks::kAppMoreAppsLink
                                                                                          : aboutlinks::appItemLink());
        return;
    }
    aboutlinks::open(aboutlinks::kMoreAppsPage, this);
}

void AboutController::MIDILearnTapped() {
    if (auto delegate = delegate_.lock()) delegate->showMIDILearnPanel(true);
}

void AboutController::joinEmailListTapped() {
    if (screenVariant() == ScreenVariant::plugIn) {
        // The plug-in can't start a sign-up from here: it either confirms the address already
        // stored or offers the standalone app. Outside it, the delegate starts the sign-up.
        if (const std::optional<std::string> stored = readUserEmailFromAppGroup()) {
            platform::Alerts::current().present({"Thanks!",
                                                 "You've already signed up with the email:\n" + *stored,
                                                 {{"Ok", platform::AlertActionStyle::Default, {}}},
                                                 std::nullopt},
                                                this);
        } else {
            offerStandaloneApp(aboutlinks::appItemLink());
        }
        return;
    }
    if (auto delegate = delegate_.lock()) delegate->startMailingListSignUp();
}

// The link is moved into the callback, so it outlives this call and is there when the alert runs
// it.
void AboutController::offerStandaloneApp(std::string link) {
    aboutshared::presentLeaveForAppAlert(*this, [this, link = std::move(link)] { openStandaloneAppLink(link); });
}

void AboutController::openStandaloneAppLink(const std::string& link) {
    // Being static, the log can be used in the posted lambda without a capture, after this
    // function has returned.
    static const platform::Log log("Kestrix", "AboutController");
    if (!aboutlinks::isLink(link)) {
        log.write(platform::LogType::Info, "Invalid URL");
        return;
    }
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        log.write(platform::LogType::Info, "UIApplication instance not found in responder chain");
        return;
    }
    // The application object does the opening: it goes on once this panel is gone.
    platform::Scheduler::post(application, [link, panel = QPointer<AboutController>(this)] {
        // The panel is held by a QPointer, so it is null here if it was destroyed before the
        // posted call ran.
        if (platform::openUrlOrTell(link, panel)) {
            log.write(platform::LogType::Info, "Successfully opened the standalone app");
        } else {
            log.write(platform::LogType::Error, "Failed to open URL from responder chain");
        }
    });
}

// Falls back step by step: an alert if mail can't be sent at all, silence if the contact doesn't
// form a mail address, then the composer. Only when that reports failure is the address shown for
// the user to copy down.
void AboutController::contactTapped() {
    platform::MailComposer& composer = platform::MailComposers::current();
    if (!composer.canSendMail()) {
        platform::Alerts::current().present(
            {"Could Not Send Email", "Your device could not send e-mail.  Please check e-mail configuration and try again.",
             {{"OK", platform::AlertActionStyle::Cancel, {}}}, std::nullopt},
            this);
        return;
    }
    const std::string contact = aboutlinks::address(aboutlinks::kContactAddress);
    if (!aboutlinks::isMailAddress(contact)) return;
    if (composer.compose({{contact}, screenVariant() == ScreenVariant::plugIn ? "From Kestrix AUv3" : "From Kestrix", ""}))
        return;
    // No mail program took it: the address, to write from elsewhere.
    platform::Alerts::current().present({"Could Not Start an E-mail",
                                         "No mail program on this computer took the message. Write to:\n" + contact,
                                         {{"OK", platform::AlertActionStyle::Cancel, {}}},
                                         std::nullopt},
                                        this);
}

void AboutController::schematicTapped() { performSegue(kSchematicSegue); }
void AboutController::infoTapped() { performSegue(kInfoSegue); }

void AboutController::signInTapped() {
    // The sign-in segue is not registered by this panel, so the topmost screen performs it.
    // Without a parent that is the panel itself. The button goes along as the sender.
    platform::Screen* root = this;
    while (root->parentScreen() != nullptr) root = root->parentScreen();
    root->performSegue(kSignInSegue, button(QStringLiteral("Sign In")));
}

// ---- the about-me page ----

AboutMeController* AboutController::aboutMeController() const { return aboutMeControllerCache_.data(); }

// Creates the page on first use and hands out the same one until hideAboutMe deletes it. It has no
// parent at this point; showAboutMe attaches it.
AboutMeController& AboutController::aboutMePage() {
    if (aboutMeControllerCache_ == nullptr) {
        aboutMeControllerCache_ = new AboutMeController();
        aboutMeControllerCache_->setScreenVariant(screenVariant());
    }
    return *aboutMeControllerCache_;
}

void AboutController::showAboutMe() {
    AboutMeController& page = aboutMePage();
    // A page that is already attached is left as it is, so repeated calls do no harm.
    if (page.parentScreen() == this) return;
    addChildScreen(&page, this);
    page.setGeometry(rect());
    // The launch picture was raised over the panel, so the page has to be raised above it.
    page.raise();
    page.show();
}

// Detaches the page before deleting it, so the panel doesn't keep a deleted child. The cache isn't
// reset by hand: aboutMePage relies on it reading null once the page is gone, as a QPointer does.
void AboutController::hideAboutMe() {
    if (aboutMeControllerCache_ == nullptr) return;
    AboutMeController* page = aboutMeControllerCache_;
    if (page->parentScreen() == this) page->removeFromParentScreen();
    // The page lives only while it is attached.
    delete page;
}
