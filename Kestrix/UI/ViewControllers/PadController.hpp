#pragma once
// The pad panel: two XY pads, each driving the two parameters of its destination (horizontal,
// then vertical, written as the finger's position), sparks while a pad is held, the snap toggle
// (a released pad springs back to where the last sync left it) and the lock toggle (the pads keep
// their destinations across preset loads). Each pad's selection button opens the destination
// chooser; its arrows step through the destinations, skipping the other pad's.

#include <QColor>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/PadDestinationController.hpp"

class PresetUIButton;
class RotatableLabel;
class SparkEmitter;
struct SparkCell;
class SynthUIButton;
class TitleLabel;
class TWTouchPadView;

/// A destination button that also reports a tap.
class PadSelectionButton : public ParameterTextButton {
public:
    using ParameterTextButton::ParameterTextButton;
    std::function<void()> tapped = [] {};

protected:
    void touchesBegan(const platform::TouchSet& touches) override;
};

/// Where the pads sit: pad 1 this far from the left edge, pad 2 this far from the right, each
/// pad this share of the panel's width.
struct PadLayoutRule {
    double pad1LeftConstant = 56;
    double pad2RightConstant = 56;
    double pad1WidthMultiplier = 0.36;
};

class PadController : public ControlPanel, public PadDestinationDelegate {
public:
    static constexpr double kSnapOnGrey = 56;
    static constexpr double kSnapOffGrey = 40;
    static constexpr double kLockedTint = 0.8;
    static constexpr double kUnlockedTint = 0.6;

    explicit PadController(QWidget* parent = nullptr);
    ~PadController() override;

    TWTouchPadView* touchPad1 = nullptr;
    TWTouchPadView* touchPad2 = nullptr;
    PadSelectionButton* pad1SelectionButton = nullptr;
    PadSelectionButton* pad2SelectionButton = nullptr;
    PresetUIButton* pad1LeftButton = nullptr;
    PresetUIButton* pad1RightButton = nullptr;
    PresetUIButton* pad2LeftButton = nullptr;
    PresetUIButton* pad2RightButton = nullptr;
    SynthUIButton* snapToggle = nullptr;
    SynthUIButton* lockToggle = nullptr;
    SparkEmitter* particleEmitter1 = nullptr;
    SparkEmitter* particleEmitter2 = nullptr;
    double pad1OriginX = 0.5;
    double pad1OriginY = 0.5;
    double pad2OriginX = 0.5;
    double pad2OriginY = 0.5;
    TitleLabel* pad1XLabel = nullptr;
    TitleLabel* pad2XLabel = nullptr;
    RotatableLabel* pad1YLabel = nullptr;
    RotatableLabel* pad2YLabel = nullptr;
    /// The pads' side distances and pad 1's width share (the phone layout changes them).
    PadLayoutRule layoutRule;
    /// The pads' outline, set on appearing: corners cut round at this radius, a border around.
    double padCornerRadius = 0;
    QColor padBorderColor;
    double padBorderWidth = 0;
    std::shared_ptr<InstrumentParameter> pad1XInstParam;
    std::shared_ptr<InstrumentParameter> pad1YInstParam;
    std::shared_ptr<InstrumentParameter> pad2XInstParam;
    std::shared_ptr<InstrumentParameter> pad2YInstParam;
    QPointer<PadDestinationController> padDestinationControllerCache;

    /// The spark of both pads' emitters.
    static std::shared_ptr<const SparkCell> makeSparkCell(QColor color);

    // Actions of the panel's buttons.
    void pad1TypeButtonTapped();
    void pad2TypeButtonTapped();
    void pad1RightTapped();
    void pad1LeftTapped();
    void pad2RightTapped();
    void pad2LeftTapped();

    /// The two selection buttons, pad 1's first.
    std::vector<ParameterController*> controls() const override;
    void presetLoadedNotification(const platform::Notification& notification) override;

    // PadDestinationDelegate
    void didSelectPadType(PadType type, int pad) override;
    void closePadDestination() override;

    // Pad `pad` is 1 or 2 (any other number is pad 2); each does nothing without a conductor.
    /// The axis labels from the pad's type, upper-cased.
    void updatePadLabels(int pad);
    /// The pad's two parameters from its type; a parameter not found keeps the previous binding.
    void bindPadParameters(int pad);
    /// The origin from the bound parameters' values, and the marker moved there.
    void syncPadPosition(int pad);
    /// The bound parameters back to the origin, and the marker moved there.
    void restorePadOrigin(int pad);
    /// The chooser over the panel, for pad `pad` (opens also without a conductor).
    void showDestinationChooser(int pad);
    void bindSelectionButtons();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupTouchPadCallbacks();
    void setupSelectionButtons();
    void setupParticleEmitters();
    void applyPhoneLayout();
    /// The plug-in's pass: the selection buttons redrawn, phone fonts and pad width, and the side
    /// distances and touch-point width by the width.
    void compactLayoutPass();
    void layoutPanel();
    void padMoved(int pad, double horizontal, double vertical, bool began);
    void padCompleted(int pad, bool ended, bool animated);
    void stepPad(int pad, bool forward);
    void refreshPad(int pad);

    // The outlines laid over the pads.
    QWidget* pad1Outline_ = nullptr;
    QWidget* pad2Outline_ = nullptr;
};
