// The sampler-layer panel in the gallery: both layers on sampled sounds, and both on their
// oscillators with the wave pickers and pulse-width knobs shown.

#include <memory>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace more_panel_gallery {

// Builds the panel without attaching a conductor, so the values in the picture are assigned here
// by hand. The controls are reached after loadViewIfNeeded, and the caller owns the returned
// panel.
std::unique_ptr<QWidget> panelIn(bool oscillators) {
    auto panel = std::make_unique<MoreController>();
    panel->didShowTips = true;
    panel->resize(1024, 300);
    panel->loadViewIfNeeded();
    panel->layer1SoundButton->setText(QStringLiteral("Grand Piano"));
    panel->layer2SoundButton->setText(QStringLiteral("Warm Pad"));
    for (ImageKnob* knob : {panel->layer1VolumeKnob, panel->layer2VolumeKnob}) knob->assignKnobValue(0.7);
    for (ImageKnob* knob : {panel->layer1SemiTuneKnob, panel->layer2SemiTuneKnob, panel->layer1DetuneKnob,
                            panel->layer2DetuneKnob, panel->layer1PanKnob, panel->layer2PanKnob, panel->layerMixerKnob})
        knob->assignKnobValue(0.5);
    const double envelope[] = {0.05, 0.3, 0.8, 0.4};
    // One counter walks the envelope in knob order: attack 0.05, decay 0.3, sustain 0.8, release
    // 0.4. It goes back to 0 before the filter knobs, which then show the same shape.
    int i = 0;
    for (ImageKnob* knob : {panel->attackKnob, panel->decayKnob, panel->sustainKnob, panel->releaseKnob}) knob->assignKnobValue(envelope[i++]);
    i = 0;
    for (ImageKnob* knob : {panel->samplerFilterAttackKnob, panel->samplerFilterDecayKnob, panel->samplerFilterSustainKnob,
                            panel->samplerFilterReleaseKnob})
        knob->assignKnobValue(envelope[i++]);
    panel->samplerFilterVelocityKnob->assignKnobValue(0.6);
    panel->keytrackParamLabel->setValue(2.0 / 3);
    // The switch reads the other way round from the argument: on means sampled sound, so
    // oscillators == true turns both switches off.
    for (ToggleSwitchPirrow* toggle : {panel->layer1OscToggle, panel->layer2OscToggle}) toggle->setIsOn(!oscillators);
    panel->layer1OscWavePicker->setValue(0.5);
    panel->layer2OscWavePicker->setValue(0.75);
    panel->layer1PWMKnob->assignKnobValue(0.3);
    panel->layer2PWMKnob->assignKnobValue(0.5);
    // Must agree with the switches above: the wave pickers and pulse-width knobs show exactly when
    // the switches are off.
    for (QWidget* container : {panel->layer1OscContainer, panel->layer1PWMContainer, panel->layer2OscContainer,
                               panel->layer2PWMContainer})
        container->setHidden(!oscillators);
    return panel;
}

// Registration happens as a side effect of initialising this constant. Because of the &&, the
// second picture is added only if the first call returned true.
[[maybe_unused]] const bool registered =
    kxtest::gallery::addWidget("more-panel-samples", QSize(1024, 300), [] { return panelIn(false); }) &&
    kxtest::gallery::addWidget("more-panel-oscillators", QSize(1024, 300), [] { return panelIn(true); });

} // namespace more_panel_gallery
