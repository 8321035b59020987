/*
 * Starts a touch as a plain knob, then offers it to MIDI learn.
 */
#include "Kestrix/UI/Controls/MIDIKnob.hpp"

MIDIKnob::MIDIKnob(QWidget* parent) : Knob(parent), MIDILearnable(static_cast<QWidget&>(*this)) {}

void MIDIKnob::touchesBegan(const platform::TouchSet& touches) {
    Knob::touchesBegan(touches);
    learnTouchBegan();
}
