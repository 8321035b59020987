#pragma once
// A knob drawn by the flat knob kit, fitted into its bounds.

#include "Kestrix/UI/Controls/Knob.hpp"

class FlatKnob : public Knob {
public:
    using Knob::Knob;

protected:
    void paintEvent(QPaintEvent* event) override;
};
