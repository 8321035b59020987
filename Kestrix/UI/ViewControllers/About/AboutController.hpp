#pragma once
// The about panel: the product's links, the character that walks while no key is held and runs
// while keys are held (a tap switches it off and on), MIDI learn, the mailing-list sign-up, mail to
// the maker, the schematic, the info pop-up, the sign-in pop-up and, on the app's "aboutme" link,
// the about-me page over the whole panel.
//
// The character's timer ticks every 0.0625 s (the first tick at once) while the panel is in a
// window: from appearance and from the app's resume until disappearance and suspend; it only sets
// which picture shows. The sign-in button performs "SegueToEmail" on the root screen (the topmost
// parent screen), which presents the sign-in pop-up.
//
// Threads: main thread.

#include <QPointer>

#include <memory>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"

class AboutMeController;
class AnimatedImageView;
class ImageView;
class QLabel;
class UrlButton;
class VersionLabel;

namespace platform {
class Timer;
}

/// What the about panel asks of the root screen.
class AboutViewDelegate {
public:
    virtual ~AboutViewDelegate() = default;
    virtual void showMIDILearnPanel(bool fromAboutPage) = 0;
    virtual void startMailingListSignUp() = 0;
    virtual void storeAppSettings() = 0;
};

class AboutController : public ControlPanel {
public:
    static constexpr double kTickInterval = 0.0625;
    static constexpr double kLaunchFadeDuration = 2.0;
    static constexpr double kLaunchFadeAlpha = 0.1;
    /// Captions show from this width on; a phone up to it fits every text to the first caption.
    static constexpr int kWideWidth = 812;
    static constexpr int kWalkFrames = 15;
    static constexpr double kWalkDuration = 1.0;
    static constexpr int kRunFrames = 8;
    static constexpr double kRunDuration = 0.4;
    static constexpr const char* kStopSegue = "SegueToStop";
    static constexpr const char* kSchematicSegue = "SegueToSchematic";
    static constexpr const char* kInfoSegue = "SegueToInfo";
    static constexpr const char* kSignInSegue = "SegueToEmail";

    /// Pictures come from `lookup` (the asset store when empty).
    explicit AboutController(QWidget* parent = nullptr, ImageLookup lookup = {});
    ~AboutController() override;

    /// Held weakly; set by the root screen when it makes the panel.
    void setDelegate(std::weak_ptr<AboutViewDelegate> delegate) { delegate_ = std::move(delegate); }

    AnimatedImageView* walkImage = nullptr;
    AnimatedImageView* runImage = nullptr;
    ImageView* stopImage = nullptr;
    QLabel* labelRealVideoGameSounds = nullptr;
    QLabel* labelRealVideoGameSounds2 = nullptr;
    UrlButton* moreAppsButton = nullptr;
    VersionLabel* versionLabel = nullptr;
    ImageView* launchScreenImage = nullptr;
    /// The area over the character that takes its taps.
    QWidget* heroArea = nullptr;

    // Actions.
    void appWebsiteTapped();
    void videoButtonTapped();
    void tutorialButtonTapped();
    void tonewrightCodeTapped();
    void aboutTonewrightTapped();
    void moreAppsTapped();
    void MIDILearnTapped();
    void joinEmailListTapped();
    void contactTapped();
    void schematicTapped();
    void infoTapped();
    void signInTapped();
    void heroTapped();

    /// Starts the character's timer when the panel is loaded and visible (one timer at most).
    void startVUMeterTimer();
    void stopVUMeterTimer();
    bool hasAnimationTimer() const { return animationTimer_ != nullptr; }
    /// How often the timers have fired in all (a second running timer shows as extra firings).
    long timerFirings() const { return timerFirings_; }
    /// One step of the timer: which of the three pictures shows.
    void tick();

    void showAboutMe();
    void hideAboutMe();
    /// The attached about-me page, or null.
    AboutMeController* aboutMeController() const;

    /// The buttons by title (tests, the gallery).
    UrlButton* button(const QString& title) const;

    /// The plug-in's way to the standalone app: opens `link` through the UrlOpener on the main
    /// queue, writing the outcome to the log; a text that is no link is only logged.
    void openStandaloneAppLink(const std::string& link);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget* sender) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class WindowWatcher;
    void willAppear();
    void didAppear();
    void willDisappear();
    void buildViews();
    void layoutViews();
    /// Draws the launch screen for the panel's size with the name where nothing else is.
    void layoutWatermark();
    void applyWidthRules();
    /// The plug-in's layout pass: the captions only from 812 points on.
    void compactLayoutPass();
    /// The plug-in's leave-for-the-app alert, whose "Okay" opens `link`.
    void offerStandaloneApp(std::string link);
    AboutMeController& aboutMePage();

    ImageLookup lookup_;
    std::weak_ptr<AboutViewDelegate> delegate_;
    std::shared_ptr<platform::Timer> animationTimer_;
    QPointer<AboutMeController> aboutMeControllerCache_;
    QWidget* stage_ = nullptr;
    QLabel* title_ = nullptr;
    std::vector<UrlButton*> buttons_;
    std::vector<platform::ObserverToken> appObservers_;
    WindowWatcher* windowWatcher_ = nullptr;
    bool appeared_ = false;
    long timerFirings_ = 0;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
