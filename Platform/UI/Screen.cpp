/*
 * Runs a tree of screens through load, appearance and disappearance, and shows one pop-over at a
 * time per presenter. A parent passes appearance calls to its children, and onScreen_ tells
 * addChildScreen and removeFromParentScreen whether they must make those calls themselves. A segue
 * builds a screen and ends in presentPopover, where the backdrop becomes the content's Qt parent
 * and thus its owner. Presenter and content point at each other, so dismissal and the destructor
 * clear both sides. Observer blocks are wrapped to run on the UI thread.
 */
#include "Platform/UI/Screen.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/UIQueue.hpp"

namespace platform {

/// The dimmed layer a pop-over sits on, covering the presenter's window.
class PopoverBackdrop : public QWidget {
public:
    PopoverBackdrop(QWidget* host, Screen& presenter, bool dismissOnOutsideClick)
        : QWidget(host), presenter_(presenter), dismissOnOutsideClick_(dismissOnOutsideClick) {
        setGeometry(host->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 77));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Accepted in both cases, so a click beside the pop-over never reaches the window
        // underneath.
        event->accept();
        if (dismissOnOutsideClick_) presenter_.dismissPopover();
    }

private:
    Screen& presenter_;
    bool dismissOnOutsideClick_;
};

namespace {

// Places the pop-over inside area. With an area of 800 by 600, a size of 320 by 240 and an 80 by
// 30 anchor at (100, 500), x is 139 - 160 = -21, clamped to 0; below would end at 534 + 240 = 774,
// past 600, so y becomes 500 - 4 - 240 = 256.
QRect popoverGeometry(const QRect& area, QSize size, const QRect& anchor) {
    size = size.boundedTo(area.size()).expandedTo(QSize(1, 1));
    QPoint origin;
    if (anchor.isValid()) {
        const int gap = 4;
        origin.setX(anchor.center().x() - size.width() / 2);
        const int below = anchor.top() + anchor.height() + gap;
        if (below + size.height() <= area.top() + area.height()) {
            origin.setY(below);
        } else {
            origin.setY(anchor.top() - gap - size.height());
        }
    } else {
        origin = area.center() - QPoint(size.width() / 2, size.height() / 2);
    }
    origin.setX(std::clamp(origin.x(), area.left(), area.right() + 1 - size.width()));
    origin.setY(std::clamp(origin.y(), area.top(), area.bottom() + 1 - size.height()));
    return QRect(origin, size);
}

} // namespace

Screen::Screen(QWidget* parent) : QWidget(parent) {}

Screen::~Screen() {
    for (const auto& [center, token] : observers_) {
        if (auto alive = center.lock()) alive->removeObserver(token);
    }
    if (parentScreen_ != nullptr) {
        auto& siblings = parentScreen_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Child widgets are deleted later, by the QWidget destructor, when children_ no longer exists;
    // with the link cut their destructors don't reach for it.
    for (Screen* child : children_) child->parentScreen_ = nullptr;
    if (presenting_ != nullptr && presenting_->presented_ == this) {
        presenting_->presented_ = nullptr;
        presenting_->backdrop_ = nullptr;
    }
    // The backdrop refers to this screen: it goes first, with the pop-over on it.
    if (presented_ != nullptr) presented_->presenting_ = nullptr;
    delete backdrop_;
}

void Screen::loadViewIfNeeded() {
    if (loaded_) return;
    // Set before the hook, so a nested call from viewDidLoad does not load again.
    loaded_ = true;
    viewDidLoad();
}

void Screen::beginAppearance() {
    loadViewIfNeeded();
    viewWillAppear();
    // The list is walked in place, so a child's hook must not add or remove children of this
    // screen.
    for (Screen* child : children_) child->beginAppearance();
}

void Screen::endAppearance() {
    onScreen_ = true;
    viewDidAppear();
    for (Screen* child : children_) child->endAppearance();
}

void Screen::beginDisappearance() {
    viewWillDisappear();
    for (Screen* child : children_) child->beginDisappearance();
}

void Screen::endDisappearance() {
    onScreen_ = false;
    viewDidDisappear();
    for (Screen* child : children_) child->endDisappearance();
}

void Screen::addChildScreen(Screen* child, QWidget* container) {
    if (child == nullptr || child == this || child->parentScreen_ == this) return;
    // A child coming from another parent goes through its full removal there first, disappearance
    // calls included.
    if (child->parentScreen_ != nullptr) child->removeFromParentScreen();
    child->willMoveToParentScreen(this);
    child->loadViewIfNeeded();
    child->setParent(container != nullptr ? container : this);
    child->parentScreen_ = this;
    children_.push_back(child);
    // On a visible parent the child catches up on both appearance steps around show. Otherwise the
    // parent's own appearance calls reach it later through children_.
    if (onScreen_) child->beginAppearance();
    child->show();
    if (onScreen_) child->endAppearance();
    child->didMoveToParentScreen(this);
}

void Screen::removeFromParentScreen() {
    Screen* parent = parentScreen_;
    if (parent == nullptr) return;
    willMoveToParentScreen(nullptr);
    if (onScreen_) beginDisappearance();
    hide();
    setParent(nullptr);
    // onScreen_ is still true here, since endDisappearance is what clears it, so the begin and end
    // calls stay paired.
    if (onScreen_) endDisappearance();
    auto& siblings = parent->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    parentScreen_ = nullptr;
    didMoveToParentScreen(nullptr);
}

void Screen::registerSegue(std::string identifier, Factory factory, PopoverOptions options) {
    segues_[std::move(identifier)] = Segue{std::move(factory), options};
}

bool Screen::performSegue(const std::string& identifier, QWidget* sender) {
    const auto found = segues_.find(identifier);
    // An empty factory, or one that returns null, fails in the same way as an unknown identifier.
    if (found == segues_.end() || !found->second.factory) return false;
    std::unique_ptr<Screen> destination = found->second.factory();
    if (destination == nullptr) return false;
    prepareForSegue(identifier, *destination, sender);
    // A copy, so falling back to this sender as the anchor does not alter the registered segue.
    PopoverOptions options = found->second.options;
    if (options.anchor == nullptr) options.anchor = sender;
    presentPopover(std::move(destination), options);
    return true;
}

Screen* Screen::presentPopover(std::unique_ptr<Screen> screen, PopoverOptions options) {
    if (screen == nullptr) return nullptr;
    if (presented_ != nullptr) dismissPopover();
    QWidget* host = window();
    backdrop_ = new PopoverBackdrop(host, *this, options.dismissOnOutsideClick);
    // Ownership leaves the unique_ptr here and passes to the backdrop at setParent below.
    Screen* content = screen.release();
    content->loadViewIfNeeded();
    content->setParent(backdrop_);
    QRect anchor;
    if (options.anchor != nullptr) {
        // Host coordinates also fit the backdrop, which covers the host from (0, 0).
        anchor = QRect(options.anchor->mapTo(host, QPoint(0, 0)), options.anchor->size());
    }
    content->setGeometry(popoverGeometry(backdrop_->rect(), options.preferredSize, anchor));
    content->presenting_ = this;
    presented_ = content;
    content->beginAppearance();
    backdrop_->show();
    backdrop_->raise();
    content->show();
    content->endAppearance();
    return content;
}

void Screen::dismissPopover(std::function<void()> completion) {
    if (presented_ == nullptr) {
        if (completion) completion();
        return;
    }
    Screen* content = presented_;
    PopoverBackdrop* backdrop = backdrop_;
    content->beginDisappearance();
    backdrop->hide();
    content->endDisappearance();
    // The links are cleared before completion runs, so completion can present another pop-over
    // from this screen.
    content->presenting_ = nullptr;
    presented_ = nullptr;
    backdrop_ = nullptr;
    // The dismissal may come from inside the backdrop's or the content's own event handler.
    backdrop->deleteLater();
    if (completion) completion();
}

void Screen::dismiss(std::function<void()> completion) {
    if (presenting_ != nullptr) {
        presenting_->dismissPopover(std::move(completion));
    } else if (completion) {
        completion();
    }
}

// Wraps block so that it runs at once when the post is on the UI thread or no UI queue is
// installed, and otherwise goes to the queue with a copy of the notification.
NotificationCenter::Block Screen::onUIThread(const std::shared_ptr<NotificationCenter>& center,
                                             NotificationCenter::Block block) {
    return [screen = QPointer<Screen>(this), block = std::move(block),
            keep = UIQueue::senderCopy(center.get())](const Notification& notification) {
        if (!UIQueue::isInstalled() || UIQueue::isUIThread()) {
            block(notification);
            return;
        }
        // Taken during the post, on the posting thread. If it yields an object, the queued copy's
        // sender points to that object, which the closure keeps alive until block has run.
        std::shared_ptr<const void> kept = keep ? keep(notification.sender) : nullptr;
        UIQueue::queue()->async([screen, block, copy = notification, kept = std::move(kept)]() mutable {
            if (screen.isNull()) return;
            if (kept) copy.sender = kept.get();
            block(copy);
        });
    };
}

void Screen::observe(const std::shared_ptr<NotificationCenter>& center, std::string name,
                     NotificationCenter::Block block, const void* sender) {
    if (center == nullptr) return;
    // The center is held weakly, so observing does not prolong its life; the token lets the
    // destructor remove the observer.
    observers_.emplace_back(center, center->addObserver(std::move(name), sender, onUIThread(center, std::move(block))));
}

} // namespace platform
