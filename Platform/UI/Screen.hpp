#pragma once
// A screen (a view controller): a widget whose life-cycle calls are explicit, so tests drive
// them; child screens; segues by identifier (the presenter's prepare step runs before the
// destination loads); pop-overs at a preferred size over a dimmed backdrop; observers that are
// removed with the screen.

#include <QSize>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/NotificationCenter.hpp"

namespace platform {

class PopoverBackdrop;

struct PopoverOptions {
    QSize preferredSize{320, 240};
    /// The pop-over sits below the anchor (above when there is no room), else centred.
    QWidget* anchor = nullptr;
    /// A click on the backdrop dismisses it.
    bool dismissOnOutsideClick = false;
};

class Screen : public QWidget {
public:
    explicit Screen(QWidget* parent = nullptr);
    ~Screen() override;

    /// Loads the view once: `viewDidLoad` runs on the first call.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return loaded_; }

    /// Appearance, driven by the presenter (or the app for the root screen); passed on to the
    /// child screens.
    void beginAppearance();
    void endAppearance();
    void beginDisappearance();
    void endDisappearance();
    bool isOnScreen() const { return onScreen_; }

    /// Adds `child` (loaded first) as a child screen whose view goes into `container` (this
    /// screen when null); it appears with this screen.
    void addChildScreen(Screen* child, QWidget* container = nullptr);
    /// Removes this screen from its parent screen (its view leaves the tree; ownership passes to
    /// the caller, who usually deletes it).
    void removeFromParentScreen();
    Screen* parentScreen() const { return parentScreen_; }
    const std::vector<Screen*>& childScreens() const { return children_; }

    /// Segues: a factory per identifier, presented as a pop-over with `options`.
    using Factory = std::function<std::unique_ptr<Screen>()>;
    void registerSegue(std::string identifier, Factory factory, PopoverOptions options);
    /// Builds the destination, runs `prepareForSegue`, then presents it. False for an unknown
    /// identifier.
    bool performSegue(const std::string& identifier, QWidget* sender = nullptr);

    /// Presents `screen` as a pop-over over this screen's window; replaces one already shown.
    Screen* presentPopover(std::unique_ptr<Screen> screen, PopoverOptions options);
    /// Dismisses the pop-over this screen presented (nothing when none). `completion` runs after.
    void dismissPopover(std::function<void()> completion = {});
    Screen* presentedScreen() const { return presented_; }
    /// The screen that presented this one as a pop-over.
    Screen* presentingScreen() const { return presenting_; }
    /// A presented screen dismisses itself through its presenter.
    void dismiss(std::function<void()> completion = {});

    /// Observes `name` on `center` for as long as this screen lives.
    void observe(const std::shared_ptr<NotificationCenter>& center, std::string name, NotificationCenter::Block block,
                 const void* sender = nullptr);
    /// `block` as `observe` runs it: on the UI thread, during the post when posted there (or while
    /// no UI queue of its own is installed), else later on the UI queue as a copy, while this
    /// screen lives. For observers a screen adds and removes itself.
    NotificationCenter::Block onUIThread(const std::shared_ptr<NotificationCenter>& center,
                                         NotificationCenter::Block block);

protected:
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void willMoveToParentScreen(Screen* /*parent*/) {}
    virtual void didMoveToParentScreen(Screen* /*parent*/) {}
    /// The presenter's step between building a segue's destination and presenting it.
    virtual void prepareForSegue(const std::string& /*identifier*/, Screen& /*destination*/, QWidget* /*sender*/) {}

private:
    struct Segue {
        Factory factory;
        PopoverOptions options;
    };
    bool loaded_ = false;
    bool onScreen_ = false;
    Screen* parentScreen_ = nullptr;
    std::vector<Screen*> children_;
    std::map<std::string, Segue> segues_;
    Screen* presented_ = nullptr;
    Screen* presenting_ = nullptr;
    PopoverBackdrop* backdrop_ = nullptr;
    std::vector<std::pair<std::weak_ptr<NotificationCenter>, ObserverToken>> observers_;
};

} // namespace platform
