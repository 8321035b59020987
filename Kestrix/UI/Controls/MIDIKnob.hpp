/*
 * Joins the draggable knob, a shared parameter and the learn overlay in one widget. Callers
 * holding only a ParameterController reach the same callback that Knob invokes after a drag or
 * double tap.
 */
#pragma once
// A knob bound to an instrument parameter that takes part in MIDI learn.

#include <memory>

#include "Kestrix/UI/Controls/Knob.hpp"
#include "Kestrix/UI/Controls/MIDILearnable.hpp"
#include "Kestrix/UI/Controls/ParameterController.hpp"

class MIDIKnob : public Knob, public ParameterController, public MIDILearnable {
public:
    explicit MIDIKnob(QWidget* parent = nullptr);

    std::shared_ptr<InstrumentParameter> parameter() const override { return parameter_; }
    void setParameter(std::shared_ptr<InstrumentParameter> parameter) override { parameter_ = std::move(parameter); }
    // Qualified because this accessor hides the data member of the same name in Knob.
    const Callback& callback() const override { return Knob::callback; }
    void setCallback(Callback callback) override { Knob::callback = std::move(callback); }

protected:
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    std::shared_ptr<InstrumentParameter> parameter_;
};
