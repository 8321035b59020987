#pragma once
// The synth panels' base screen. It keeps a panel's parameter controls and the conductor's
// parameters in step both ways: a control the player moves writes its parameter's tree value
// through the callback the base installs; a parameter changed anywhere (another panel, MIDI, an
// LFO, a preset) reaches every control bound to it through the parameter's change notification
// on the app's private centre. Controls whose parameter an LFO modulates show an indicator and
// the live value.
//
// A subclass returns its bound controls from `controls()`, assigns their parameters in its
// `viewDidAppear` before calling the base's, and may override the notification handlers (calling
// the base handler first). `ChildView` names the panels the root screen chooses between.
//
// The handlers see the controls and parameters as bound when the panel appeared; a panel that
// rebinds a control while shown calls `controlsDidChange()`.
//
// Threads: the handlers run on the posting thread (the UI, MIDI, audio queue or a host) and only
// read; every change to a control is a task on the main queue that runs on a later turn, also
// when the caller is the main thread. Tasks and delays hold the panel weakly: once the panel is
// gone they do nothing. A subclass whose handlers use its own members calls `stopObserving()`
// first in its destructor, so no delivery on another thread is still inside them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/UI/ScreenVariant.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Screen.hpp"

class Conductor;
class InstrumentParameter;
class ParameterController;

/// The panels and pages the root screen shows, by raw value.
enum class ChildView : int {
    mainView = 0,
    moreView = 1,
    lfoView = 2,
    fxView = 3,
    seqView = 4,
    hackView = 5,
    padView = 6,
    presetsView = 7,
    aboutView = 8,
    midiLearnView = 9,
    empty = 10,
};

/// The case of a raw value 0…10; nothing for any other.
std::optional<ChildView> childViewFromRawValue(std::int64_t rawValue);
/// Every case in raw-value order.
const std::array<ChildView, 11>& allChildViews();
/// The next panel after `current` that is not in `excluding`, skipping the about and MIDI-learn
/// pages: the cases after `current` up to the preset browser, then from the main panel round to
/// just before `current`; nothing when none is free (and never past the main panel when the
/// search started there). From `midiLearnView` the first candidate is `empty`.
std::optional<ChildView> nextAvailableChildView(ChildView current, std::span<const ChildView> excluding);

/// Sorts ascending by display name in lower case, compared by character code; stable.
void sortBaseParametersInPlace(std::vector<BaseParameter>& parameters);

class ControlPanel : public platform::Screen {
public:
    explicit ControlPanel(QWidget* parent = nullptr);
    ~ControlPanel() override;

    /// False until the end of the first `viewDidAppear`.
    virtual bool isLoaded() const { return isLoaded_; }
    virtual void setLoaded(bool loaded) { isLoaded_ = loaded; }
    /// The deliverable the panel serves; the root screen sets it before the panel shows.
    ScreenVariant screenVariant() const { return screenVariant_; }
    void setScreenVariant(ScreenVariant variant) { screenVariant_ = variant; }
    /// The panel holds its conductor strongly for its whole life. Set it before the panel shows.
    virtual const std::shared_ptr<Conductor>& conductor() const { return conductor_; }
    virtual void setConductor(std::shared_ptr<Conductor> conductor) { conductor_ = std::move(conductor); }

    /// The conductor's control `field` as a control's parameter (sharing the conductor's
    /// ownership); none without a conductor. What a subclass's binding step assigns.
    std::shared_ptr<InstrumentParameter> parameterOf(InstrumentParameter Conductor::*field) const;

    /// Binds `controls` in order to the conductor's `fields` (none without a conductor).
    void bindControls(const std::vector<ParameterController*>& controls,
                      std::span<InstrumentParameter Conductor::* const> fields) const;

    /// The bound controls in a fixed order; the base has none. Main thread.
    virtual std::vector<ParameterController*> controls() const { return {}; }

    // Notification handlers: called on the posting thread.
    /// A parameter's change: every control bound to it takes the value on the main queue; an
    /// LFO's switch or mode re-evaluates the indicators 0.1 s later.
    virtual void receivedNotif(const platform::Notification& notification);
    /// "LFOValueChanged": the live value on the controls of that destination.
    virtual void lfoValueNotification(const platform::Notification& notification);
    /// "LFOConfigurationChanged": the indicators re-evaluated.
    virtual void lfoConfigurationNotification(const platform::Notification& notification);
    /// Shows `value` (the parameter's current value when none) on the controls bound to
    /// `parameter` while it is an LFO destination and an LFO is on.
    virtual void updateLFOIndicator(BaseParameter parameter, std::optional<float> value);
    /// "PresetLoaded" for this instrument: indicators, and the knobs' double-tap positions.
    virtual void presetLoadedNotification(const platform::Notification& notification);
    /// Every bound control takes its parameter's current value on the main queue.
    virtual void refreshControlValues();
    /// Every control's indicator cleared, then shown for each enabled LFO aiming at it.
    virtual void updateLFOIndicators();
    /// The notification's user info when this panel has a conductor and the notification is
    /// addressed to its instrument; nothing otherwise (also without user info).
    virtual std::optional<platform::UserInfo> userInfoForThisInstrument(const platform::Notification& notification) const;

    /// The address rule of the configuration and preset notices: the object's text equals the
    /// instrument's uid; a notice without object matches only a panel without conductor.
    bool isAddressedToThisInstrument(const platform::Notification& notification) const;

    /// Sets a control to a parameter value by its kind (knob position, switch, step label, step
    /// switch, text button, wave picker; other kinds untouched). A value that is not finite is
    /// refused; a knob's position is kept within 0…1. Main thread.
    static void setControlValue(ParameterController& control, float value);

    /// The compact layouts' fonts: every label of the view tree at `labelPoints`, then every
    /// title label at `titlePoints`, each keeping its family.
    static void setPhoneFontSizes(QWidget& root, double labelPoints, double titlePoints);

    /// Removes every observer of this panel and waits until no delivery on another thread is
    /// inside its handlers; queued tasks and delays no longer run. Idempotent. Main thread.
    void stopObserving();

protected:
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;

    /// Observes `name` on the app's centre until the panel disappears (or stops observing), like
    /// the base's own observers: `handler` runs on the posting thread while the panel lives. For a
    /// subclass's extra notices; register them in `viewDidAppear` after the base's.
    void addPanelObserver(const std::string& name, std::function<void(const platform::Notification&)> handler);

    /// Takes the controls and their parameters afresh for the handlers and, while shown, observes
    /// the parameters now bound: for a panel that rebinds a control while shown. Main thread.
    void controlsDidChange();

    /// Runs `task` on the main queue at a later turn (after `seconds` on the Clock), unless this
    /// panel is gone or stopped observing by then. Any thread.
    void postToMain(std::function<void()> task) const;
    void postToMainAfter(double seconds, std::function<void()> task) const;

private:
    struct Binding;
    struct Bindings;
    struct Life;

    /// The bindings a delivery reads: built on the main thread, swapped whole.
    const Bindings& bindings() const;
    void publishBindings();
    void removeObservers();
    void observeBoundParameters();
    std::function<void()> guarded(std::function<void()> task) const;
    void postControlTask(const Binding& binding, std::function<void(ParameterController&)> task) const;
    bool isLFOEnabled(int lfo) const;

    bool isLoaded_ = false;
    ScreenVariant screenVariant_ = ScreenVariant::app;
    std::shared_ptr<Conductor> conductor_;
    std::shared_ptr<Life> life_;
    bool observing_ = false;
    std::vector<platform::ObserverToken> tokens_;
    std::vector<platform::ObserverToken> parameterTokens_;
};
