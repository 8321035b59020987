/*
 * Keeps a panel's controls in step with the instrument's parameters. The panel publishes an
 * unchanging list of bindings (control, widget, parameter); notification handlers, which may run
 * on other threads, look up the matching entries there and post tasks to the main queue that
 * update the controls. A shared Life object outlives the panel for as long as an observer block or
 * a delivery holds it, and lets both find out that the panel has stopped. Bindings have to be
 * published before observers are registered, because the parameter observers are derived from
 * them, and published again whenever a control's parameter changes.
 */
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"

#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <any>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/Controls/ParameterController.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/Scheduler.hpp"

// ---- ChildView --------------------------------------------------------------------------------

std::optional<ChildView> childViewFromRawValue(std::int64_t rawValue) {
    // Relies on `empty` having the highest raw value and on no gaps below it. The check is made on
    // the 64-bit value, before the cast could narrow it.
    if (rawValue < 0 || rawValue > static_cast<int>(ChildView::empty)) return std::nullopt;
    return static_cast<ChildView>(rawValue);
}

const std::array<ChildView, 11>& allChildViews() {
    static const std::array<ChildView, 11> cases{
        ChildView::mainView, ChildView::moreView,    ChildView::lfoView,   ChildView::fxView,
        ChildView::seqView,  ChildView::hackView,    ChildView::padView,   ChildView::presetsView,
        ChildView::aboutView, ChildView::midiLearnView, ChildView::empty,
    };
    return cases;
}

// Tries the raw values after `current` in turn, wraps to 0 after midiLearnView and stops on
// meeting `current` again. aboutView and midiLearnView are passed over even when they are not in
// `excluding`. Starting from the view just before aboutView with nothing excluded, the search
// passes over both and returns the view with raw value 0.
std::optional<ChildView> nextAvailableChildView(ChildView current, std::span<const ChildView> excluding) {
    const int start = static_cast<int>(current);
    const auto excluded = [&](int raw) {
        return std::any_of(excluding.begin(), excluding.end(), [raw](ChildView v) { return static_cast<int>(v) == raw; });
    };
    int candidate = start + 1;
    // Every raw value is visited at most once before the search meets `current` again.
    for (int steps = 0; steps <= 2 * static_cast<int>(allChildViews().size()); ++steps) {
        if (!excluded(candidate) && candidate != static_cast<int>(ChildView::aboutView) &&
            candidate != static_cast<int>(ChildView::midiLearnView))
            return childViewFromRawValue(candidate);
        if (candidate >= static_cast<int>(ChildView::midiLearnView)) {
            // The wrap sets `candidate` to 0 without comparing it with `start`, so a search from
            // mainView would miss its own starting point. Reaching the end from there means the
            // later views have been tried.
            if (current == ChildView::mainView) return std::nullopt;
            candidate = 0;
        } else {
            ++candidate;
            if (candidate == start) return std::nullopt;
        }
    }
    return std::nullopt;
}

// Sorts by display name without regard to case; parameters with equal names keep their order.
// "Zap", "attack", "Attack" becomes "attack", "Attack", "Zap", while a plain byte comparison would
// put "Attack" and "Zap" before "attack". The lowercase names are built once per parameter, not in
// each comparison.
void sortBaseParametersInPlace(std::vector<BaseParameter>& parameters) {
    const auto lower = [](BaseParameter parameter) {
        std::string name(parameter.displayName());
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold, hence the cast to unsigned char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    std::vector<std::pair<std::string, BaseParameter>> keyed;
    keyed.reserve(parameters.size());
    for (const BaseParameter parameter : parameters) keyed.emplace_back(lower(parameter), parameter);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::string_view(a.first) < std::string_view(b.first); // char_traits<char>: by unsigned code
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) parameters[i] = keyed[i].second;
}

// ---- Bindings and lifetime ------------------------------------------------------------------

/// One bound control as a delivery on any thread sees it. The control itself is touched only on
/// the main queue, after `widget` shows it still exists.
struct ControlPanel::Binding {
    ParameterController* control = nullptr;
    // Becomes null when the widget is destroyed. It is null from the start for a control that is
    // no QWidget, and tasks posted for such a binding do nothing.
    QPointer<QWidget> widget;
    // Copied when the list is published, so a delivery need not ask the control for it.
    std::shared_ptr<InstrumentParameter> parameter;
};

// Never changed after it is published, which lets several threads read it without a lock.
struct ControlPanel::Bindings {
    std::vector<Binding> entries;
};

/// Shared with the observers and the queued tasks: whether the panel still takes deliveries, how
/// many deliveries are inside its handlers, and the bindings they read (replaced whole on the
/// main thread; a replaced list is freed once no delivery is counted in).
struct ControlPanel::Life {
    std::atomic<bool> alive{true};
    // Also counts deliveries that found `alive` false, until they leave their scope.
    std::atomic<int> inFlight{0};
    std::atomic<const Bindings*> current{nullptr};
    std::vector<std::unique_ptr<const Bindings>> owned; // main thread only

    // The new list is stored before the count is read. With sequentially consistent order, a
    // delivery either shows up in the count, and the old lists stay, or it reads the new list.
    // Lists kept back this way are freed by a later publish that finds the count at zero. A
    // publish made from inside a handler finds itself counted, so the list that handler is walking
    // stays valid.
    void publish(std::unique_ptr<const Bindings> next) {
        const Bindings* published = next.get();
        current.store(published, std::memory_order_seq_cst);
        owned.push_back(std::move(next));
        // A delivery counted in after this check can only read `published`.
        if (inFlight.load(std::memory_order_seq_cst) == 0)
            std::erase_if(owned, [published](const auto& b) { return b.get() != published; });
    }
};

namespace {

/// The deliveries under way on this thread, by the counter they are counted in: a panel stopped
/// from inside one of its own handlers does not wait for itself.
thread_local std::vector<const std::atomic<int>*> deliveriesOnThisThread;

/// Counts a delivery in for its lifetime; false when the panel no longer takes deliveries.
class DeliveryScope {
public:
    // The order matters: count in first, read `alive` second. stopObserving() does the reverse,
    // clearing `alive` and then reading the count, so at least one side sees the other. Were
    // `alive` read first, a delivery could see true while the stopping thread still sees a count
    // of zero and goes on to destroy the panel.
    explicit DeliveryScope(std::atomic<bool>& alive, std::atomic<int>& inFlight) : inFlight_(inFlight) {
        inFlight_.fetch_add(1, std::memory_order_seq_cst);
        deliveriesOnThisThread.push_back(&inFlight_);
        entered_ = alive.load(std::memory_order_seq_cst);
    }
    ~DeliveryScope() {
        // Scopes on one thread end in the reverse order of their start, so the last entry is this
        // one. This runs for refused deliveries too, since they were counted in.
        deliveriesOnThisThread.pop_back();
        inFlight_.fetch_sub(1, std::memory_order_seq_cst);
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    explicit operator bool() const noexcept { return entered_; }

private:
    std::atomic<int>& inFlight_;
    bool entered_ = false;
};

/// The uid text a notification carries as its object, or null.
const std::string* objectText(const platform::Notification& notification) {
    // The cast is unchecked: a sender that is not null must point to a std::string.
    return static_cast<const std::string*>(notification.sender);
}

template <typename T>
std::optional<T> entry(const platform::UserInfo& info, const char* key) {
    // The stored type must match exactly. A double stored under a key that is read as float gives
    // nothing, just like a missing key.
    const auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
}

/// The parameter's current tree value; nothing without one or when it is not finite.
std::optional<float> currentValue(const std::shared_ptr<InstrumentParameter>& parameter) {
    if (parameter == nullptr || parameter->param() == nullptr) return std::nullopt;
    const float value = parameter->param()->value();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

bool isLFOSwitch(BaseParameter p) {
    using P = BaseParameter;
    return p == P::lfo1Enable || p == P::lfo2Enable || p == P::lfo3Enable || p == P::lfo1Mode || p == P::lfo2Mode ||
           p == P::lfo3Mode;
}

constexpr double kLFORefreshDelay = 0.1;

/// Screen sizes are logical pixels (as the app's fonts are made).
int pixels(double points) { return std::isfinite(points) && points >= 1 ? static_cast<int>(std::min(points, 4096.0) + 0.5) : 1; }

} // namespace

// ---- ControlPanel -----------------------------------------------------------------------------

ControlPanel::ControlPanel(QWidget* parent) : platform::Screen(parent), life_(std::make_shared<Life>()) {
    // An empty list from the start, so bindings() has something to dereference before any control
    // is bound.
    life_->publish(std::make_unique<Bindings>());
}

// Waits for running deliveries before the members go away. The subclass's own members are already
// gone here, so handlers that use those must have been stopped earlier.
ControlPanel::~ControlPanel() { stopObserving(); }

std::shared_ptr<InstrumentParameter> ControlPanel::parameterOf(InstrumentParameter Conductor::*field) const {
    if (conductor_ == nullptr || field == nullptr) return nullptr;
    // Points at the field inside the conductor but shares ownership of the conductor itself.
    // Whoever holds the result, a published binding included, keeps the whole conductor alive.
    return std::shared_ptr<InstrumentParameter>(conductor_, &((*conductor_).*field));
}

// Clears `alive` first so that new deliveries are refused, then drops the observers, then waits
// for the rest. Deliveries on the calling thread cannot finish while it waits and are left out:
// with a count of 2, one of them its own, it waits until the count is 1.
void ControlPanel::stopObserving() {
    life_->alive.store(false, std::memory_order_seq_cst);
    removeObservers();
    // Deliveries on other threads that entered before `alive` went false finish their reads.
    const auto own = static_cast<int>(
        std::count(deliveriesOnThisThread.begin(), deliveriesOnThisThread.end(), &life_->inFlight));
    while (life_->inFlight.load(std::memory_order_seq_cst) > own) std::this_thread::yield();
}

// The reference holds during a delivery; outside one, on the main thread, it holds until the next
// publish.
const ControlPanel::Bindings& ControlPanel::bindings() const {
    return *life_->current.load(std::memory_order_seq_cst);
}

// Takes a snapshot of each control's present parameter, so it has to run again after a rebind.
// Main thread only, because publish() changes the list of owned snapshots.
void ControlPanel::publishBindings() {
    auto next = std::make_unique<Bindings>();
    for (ParameterController* control : controls()) {
        if (control == nullptr) continue;
        next->entries.push_back(Binding{control, QPointer<QWidget>(dynamic_cast<QWidget*>(control)), control->parameter()});
    }
    life_->publish(std::move(next));
}

void ControlPanel::removeObservers() {
    const auto& center = LocalNotificationCenter::shared().center;
    for (const auto& token : parameterTokens_) center->removeObserver(token);
    for (const auto& token : tokens_) center->removeObserver(token);
    parameterTokens_.clear();
    tokens_.clear();
    // Makes controlsDidChange() publish without registering anything while the panel is not on
    // screen.
    observing_ = false;
}

// Registers one observer for each distinct parameter key. receivedNotif() already serves every
// binding of a parameter, so with two knobs on one key a second observer would only update both
// twice.
void ControlPanel::observeBoundParameters() {
    const auto& center = LocalNotificationCenter::shared().center;
    for (const auto& token : parameterTokens_) center->removeObserver(token);
    parameterTokens_.clear();
    std::vector<std::string> names;
    for (const Binding& binding : bindings().entries) {
        if (binding.parameter == nullptr) continue;
        std::string key(binding.parameter->baseParameter().key());
        if (std::find(names.begin(), names.end(), key) != names.end()) continue;
        names.push_back(key);
        addPanelObserver(key, [this](const platform::Notification& n) { receivedNotif(n); });
        // addPanelObserver() appends to tokens_. Moving the token to its own list lets a rebind
        // replace the parameter observers and leave the preset and LFO ones registered.
        parameterTokens_.push_back(std::move(tokens_.back()));
        tokens_.pop_back();
    }
}

void ControlPanel::controlsDidChange() {
    // Comes first, since the observers are chosen from the list published here.
    publishBindings();
    if (observing_) observeBoundParameters();
}

void ControlPanel::addPanelObserver(const std::string& name, std::function<void(const platform::Notification&)> handler) {
    tokens_.push_back(LocalNotificationCenter::shared().center->addObserver(
        name, nullptr, [life = life_, handler = std::move(handler)](const platform::Notification& notification) {
            // Held for the delivery: a handler may end the panel, which drops this block.
            const std::shared_ptr<Life> keep = life;
            // Copied to the stack because dropping the block also destroys its captured handler,
            // which may be the one running.
            const auto run = handler;
            // Declared after `keep`, so it is destroyed first and counts out while the counter
            // still exists.
            const DeliveryScope scope(keep->alive, keep->inFlight);
            if (scope) run(notification);
        }));
}

void ControlPanel::setPhoneFontSizes(QWidget& root, double labelPoints, double titlePoints) {
    std::vector<QLabel*> labels;
    collectLabels(&root, labels);
    for (QLabel* label : labels) {
        QFont font = label->font();
        // pixels() rounds to the nearest whole number, so 11.5 gives 12. It returns 1 for NaN,
        // infinity or anything below 1, as Qt needs a pixel size above zero, and stops at 4096.
        font.setPixelSize(pixels(labelPoints));
        label->setFont(font);
    }
    std::vector<TitleLabel*> titles;
    collectTitleLabels(&root, titles);
    // Runs after the labels, so a title that was also collected as a label ends up with the title
    // size.
    for (TitleLabel* title : titles) {
        QFont font = title->font();
        font.setPixelSize(pixels(titlePoints));
        title->setFont(font);
    }
}

void ControlPanel::postToMain(std::function<void()> task) const {
    platform::Scheduler::post(std::weak_ptr<const void>(life_), guarded(std::move(task)));
}

void ControlPanel::postToMainAfter(double seconds, std::function<void()> task) const {
    platform::Scheduler::after(seconds, std::weak_ptr<const void>(life_), guarded(std::move(task)));
}

// Makes the task a no-op once the panel has stopped. The flag is tested as well as the pointer
// because an observer block or a delivery can keep Life in existence after the panel is gone.
// Tasks that capture `this` depend on this check.
std::function<void()> ControlPanel::guarded(std::function<void()> task) const {
    return [life = std::weak_ptr<Life>(life_), task = std::move(task)] {
        const auto alive = life.lock();
        if (alive != nullptr && alive->alive.load()) task();
    };
}

// Pairs controls and fields by position and stops at the shorter list: with three controls and two
// fields the third keeps its parameter. A null control uses up its position, so the later pairs do
// not shift. Without a conductor the controls are given a null parameter.
void ControlPanel::bindControls(const std::vector<ParameterController*>& list,
                                std::span<InstrumentParameter Conductor::* const> fields) const {
    for (std::size_t i = 0; i < list.size() && i < fields.size(); ++i) {
        if (list[i] != nullptr) list[i]->setParameter(parameterOf(fields[i]));
    }
}

void ControlPanel::postControlTask(const Binding& binding, std::function<void(ParameterController&)> task) const {
    postToMain([widget = binding.widget, control = binding.control, task = std::move(task)] {
        // The raw pointer may be used only after this test, which is made when the task runs and
        // not when it is posted: the widget can be destroyed in between.
        if (!widget.isNull()) task(*control);
    });
}

// ---- Appearance -------------------------------------------------------------------------------

void ControlPanel::viewWillAppear() {
    platform::Screen::viewWillAppear();
    for (ParameterController* control : controls()) {
        // Gives each control the callback made for it by parameterWriter(), before its value is
        // first shown.
        if (control != nullptr) control->setCallback(ParameterController::parameterWriter(*control));
    }
    publishBindings();
    refreshControlValues();
}

void ControlPanel::viewDidAppear() {
    platform::Screen::viewDidAppear();
    publishBindings(); // the subclass has just bound its parameters
    // Done on the first appearance only. After that, the stored knob position changes here only
    // when a preset is loaded.
    if (!isLoaded()) {
        for (const Binding& binding : bindings().entries) {
            auto* knob = dynamic_cast<Knob*>(binding.control);
            const auto value = currentValue(binding.parameter);
            if (knob != nullptr && value) knob->presetKnobValue = *value;
        }
    }
    setLoaded(true);
    // Drops what an earlier appearance may have left, so that no observer is registered twice. It
    // also resets observing_, so it must precede the line that sets it.
    removeObservers();
    // Takes deliveries again after a stopObserving(); set before the observers are added, or their
    // first deliveries would be refused.
    life_->alive.store(true);
    observing_ = true;
    observeBoundParameters();
    refreshControlValues();
    updateLFOIndicators();
    addPanelObserver(AppNotification::presetLoaded, [this](const platform::Notification& n) { presetLoadedNotification(n); });
    addPanelObserver(AppNotification::lfoValueChanged, [this](const platform::Notification& n) { lfoValueNotification(n); });
    addPanelObserver(AppNotification::lfoConfigurationChanged,
                     [this](const platform::Notification& n) { lfoConfigurationNotification(n); });
}

void ControlPanel::viewWillDisappear() {
    platform::Screen::viewWillDisappear();
    // Leaves `alive` set, so tasks already queued still update the controls.
    removeObservers();
}

// ---- Values -----------------------------------------------------------------------------------

void ControlPanel::refreshControlValues() {
    const Bindings& current = bindings();
    for (const Binding& binding : current.entries) {
        if (binding.parameter == nullptr) continue;
        const BaseParameter parameter = binding.parameter->baseParameter();
        for (const Binding& target : current.entries) {
            if (target.parameter == nullptr || target.parameter->baseParameter() != parameter) continue;
            // Read now and captured, so the task shows the value as of this call. A missing or
            // non-finite value leaves the control as it is.
            if (const auto value = currentValue(target.parameter)) {
                postControlTask(target, [v = *value](ParameterController& control) { setControlValue(control, v); });
            }
        }
    }
}

// Shows a value on whichever kind of control this is; the first matching cast wins, and a kind not
// listed is left alone. Knobs are clamped to 0 to 1, so 1.3 shows as 1.0. Switches treat anything
// above zero as on, so 0.01 is on and 0 is off. Step labels, text buttons and wave pickers get the
// value unclamped.
void ControlPanel::setControlValue(ParameterController& control, float value) {
    if (!std::isfinite(value)) return;
    if (auto* knob = dynamic_cast<MIDIKnob*>(&control)) {
        knob->assignKnobValue(std::clamp(static_cast<double>(value), 0.0, 1.0));
    } else if (auto* toggle = dynamic_cast<ToggleSwitchPirrow*>(&control)) {
        toggle->setIsOn(value > 0);
    } else if (auto* label = dynamic_cast<StepParamLabel*>(&control)) {
        label->setValue(value);
    } else if (auto* step = dynamic_cast<SeqToggleSwitch*>(&control)) {
        step->setValue(value > 0 ? 1 : 0);
        step->setSelected(value > 0);
        step->update();
    } else if (auto* button = dynamic_cast<ParameterTextButton*>(&control)) {
        button->value = value;
        button->buttonUpdateCallback(value);
    } else if (auto* picker = dynamic_cast<WavePicker*>(&control)) {
        picker->setValue(value);
        picker->update();
    }
}

// ---- Notifications ----------------------------------------------------------------------------

std::optional<platform::UserInfo> ControlPanel::userInfoForThisInstrument(const platform::Notification& notification) const {
    const std::string* object = objectText(notification);
    // The notification center is shared, so posts of other instruments arrive here too; the uid
    // sorts them out.
    if (conductor_ == nullptr || object == nullptr || *object != conductor_->instrument->uid) return std::nullopt;
    if (notification.userInfo.empty()) return std::nullopt;
    return notification.userInfo;
}

// Unlike userInfoForThisInstrument(), accepts a post with empty user info. Without a conductor,
// only a post that names no object matches.
bool ControlPanel::isAddressedToThisInstrument(const platform::Notification& notification) const {
    const std::string* object = objectText(notification);
    if (conductor_ == nullptr) return object == nullptr;
    return object != nullptr && *object == conductor_->instrument->uid;
}

void ControlPanel::receivedNotif(const platform::Notification& notification) {
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto value = entry<float>(*info, AppUserInfoKey::normalized);
    const auto parameter = entry<BaseParameter>(*info, AppUserInfoKey::param);
    if (!value || !parameter) return;
    // Turning an LFO on or off, or changing its mode, changes which overlays belong on screen, so
    // they are rebuilt after the delay; the switch's own control is updated by the loop below.
    if (isLFOSwitch(*parameter)) postToMainAfter(kLFORefreshDelay, [this] { updateLFOIndicators(); });
    for (const Binding& binding : bindings().entries) {
        if (binding.parameter == nullptr || binding.parameter->baseParameter() != *parameter) continue;
        postControlTask(binding, [v = *value](ParameterController& control) { setControlValue(control, v); });
    }
}

void ControlPanel::lfoValueNotification(const platform::Notification& notification) {
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto value = entry<float>(*info, AppUserInfoKey::normalized);
    const auto parameter = entry<BaseParameter>(*info, AppUserInfoKey::param);
    if (!value || !parameter) return;
    // Only the LFO overlay moves; the control's own value is left alone.
    updateLFOIndicator(*parameter, *value);
}

void ControlPanel::lfoConfigurationNotification(const platform::Notification& notification) {
    if (isAddressedToThisInstrument(notification)) updateLFOIndicators();
}

bool ControlPanel::isLFOEnabled(int lfo) const {
    if (conductor_ == nullptr) return false;
    const LFOData& lfos = *conductor_->instrument->lfoData;
    switch (lfo) {
    case 1: return lfos.isLFO1Enabled.load();
    case 2: return lfos.isLFO2Enabled.load();
    case 3: return lfos.isLFO3Enabled.load();
    default: return false;
    }
}

// Moves the overlay of the controls bound to `parameter`, provided some LFO is enabled and the
// parameter is a destination of one of the three. The checks come before the loop, so posts about
// other parameters queue nothing.
void ControlPanel::updateLFOIndicator(BaseParameter parameter, std::optional<float> value) {
    if (conductor_ == nullptr || !(isLFOEnabled(1) || isLFOEnabled(2) || isLFOEnabled(3))) return;
    const HalvorInstrument& instrument = *conductor_->instrument;
    const bool isDestination = parameter == instrument.lfo1Dest1Param.load() || parameter == instrument.lfo1Dest2Param.load() ||
                               parameter == instrument.lfo2Dest1Param.load() || parameter == instrument.lfo2Dest2Param.load() ||
                               parameter == instrument.lfo3Dest1Param.load() || parameter == instrument.lfo3Dest2Param.load();
    if (!isDestination) return;
    for (const Binding& binding : bindings().entries) {
        if (binding.parameter == nullptr || binding.parameter->baseParameter() != parameter) continue;
        postControlTask(binding, [value, parameter = binding.parameter](ParameterController& control) {
            // Without a given value, the parameter's value is read when the task runs, not when it
            // was posted.
            const auto shown = value ? value : currentValue(parameter);
            if (!shown || !std::isfinite(*shown)) return;
            if (auto* knob = dynamic_cast<ImageKnob*>(&control)) {
                knob->lfoValue = *shown;
                // Skips the repaint when the overlay has not moved: a second 0.4 in a row draws
                // nothing.
                if (knob->lfoValue != knob->prevLFOValue) {
                    knob->update();
                    knob->prevLFOValue = knob->lfoValue;
                }
            } else if (auto* label = dynamic_cast<StepParamLabel*>(&control)) {
                label->lfoValue = *shown;
                label->updateLFOLabel();
            }
        });
    }
}

// Refreshes the LFO overlays and each knob's stored preset position. The values shown by the
// controls are not written here.
void ControlPanel::presetLoadedNotification(const platform::Notification& notification) {
    if (!isAddressedToThisInstrument(notification)) return;
    updateLFOIndicators();
    for (const Binding& binding : bindings().entries) {
        auto* knob = dynamic_cast<Knob*>(binding.control);
        if (knob == nullptr) continue;
        if (const auto value = currentValue(binding.parameter)) {
            // The double-tap position is the knob's own field: written on the main queue.
            postControlTask(binding, [v = *value](ParameterController& control) {
                if (auto* k = dynamic_cast<Knob*>(&control)) k->presetKnobValue = v;
            });
        }
    }
}

void ControlPanel::updateLFOIndicators() {
    if (conductor_ == nullptr) return;
    const HalvorInstrument& instrument = *conductor_->instrument;
    const auto showFor = [this](int lfo) {
        return [this, lfo](ParameterController& control) {
            // Tested when the task runs, so an LFO switched off after the post is not shown.
            if (!isLFOEnabled(lfo)) return;
            const float value = currentValue(control.parameter()).value_or(0.0f);
            if (auto* knob = dynamic_cast<ImageKnob*>(&control)) {
                knob->showLFOValue(value);
            } else if (auto* label = dynamic_cast<StepParamLabel*>(&control)) {
                label->isLFO = true;
                label->lfoIndicatorLabel->show();
                label->lfoLabel->show();
                label->lfoValue = value;
                label->updateLFOLabel();
            }
        };
    };
    // Read once for the whole pass, so every binding is compared with the same destinations. Entry
    // 0 belongs to LFO 1, hence the `lfo - 1` below.
    const std::array<std::pair<BaseParameter, BaseParameter>, 3> destinations{
        std::pair{instrument.lfo1Dest1Param.load(), instrument.lfo1Dest2Param.load()},
        std::pair{instrument.lfo2Dest1Param.load(), instrument.lfo2Dest2Param.load()},
        std::pair{instrument.lfo3Dest1Param.load(), instrument.lfo3Dest2Param.load()},
    };
    for (const Binding& binding : bindings().entries) {
        // Hides the old overlay first and posts the show tasks after it; this relies on the queue
        // running tasks in the order posted. It comes before the parameter test, so a control that
        // has lost its parameter loses its overlay too.
        postControlTask(binding, [](ParameterController& control) {
            if (auto* knob = dynamic_cast<ImageKnob*>(&control)) {
                knob->hideLFO();
            } else if (auto* label = dynamic_cast<StepParamLabel*>(&control); label != nullptr && label->isLFO) {
                label->isLFO = false;
                label->lfoIndicatorLabel->hide();
                label->lfoLabel->hide();
            }
        });
        if (binding.parameter == nullptr) continue;
        const BaseParameter parameter = binding.parameter->baseParameter();
        for (int lfo = 1; lfo <= 3; ++lfo) {
            const auto& [first, second] = destinations[static_cast<std::size_t>(lfo - 1)];
            // A parameter driven by LFO 1 and LFO 3 gets two show tasks, and either LFO being
            // enabled is enough to show the overlay. One LFO with the same parameter in both slots
            // posts a single task.
            if (parameter == first || parameter == second) postControlTask(binding, showFor(lfo));
        }
    }
}
