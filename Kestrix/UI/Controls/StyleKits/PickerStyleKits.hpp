#pragma once
// The waveform and filter-type pickers: a row of icons laid out in fractions of the frame, the one
// `fraction` selects in the selected colour. They neither save nor transform the painter beyond
// setting its pen.

class QPainter;
class QRectF;

class LFOPickerStyleKit {
public:
    static void drawLFOWaveformPicker(QPainter& painter, const QRectF& frame, double fraction);
    /// 1…5, or 0 for none.
    static int selectedIcon(double fraction);
};

class OscPickerStyleKit {
public:
    static void drawOscWaveformPicker(QPainter& painter, const QRectF& frame, double fraction);
    static int selectedIcon(double fraction);
};

class Osc4PickerStyleKit {
public:
    static void drawOsc4WaveformPicker(QPainter& painter, const QRectF& frame, double fraction);
    static int selectedIcon(double fraction);
};

class FilterTypePickerStyleKit {
public:
    static void drawFilterTypePicker(QPainter& painter, const QRectF& frame, double fraction);
    static int selectedIcon(double fraction);
};
