#pragma once
// The MIDI-learn hot spot of a learnable control (MIDIKnob and the learnable toggle): in learn
// mode an overlay covers the control; a touch selects or deselects it as the target of the next
// controller change, restyling the overlay's border and announcing the selection with
// "MIDIKnobTouched" on the app's private notification centre.

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>

class QPainter;

/// The overlay: a tinted rounded rectangle with a border, transparent to touches.
class HotSpotOverlay : public QWidget {
public:
    explicit HotSpotOverlay(QWidget* parent);

    QColor background;          // opaque; its alpha is backgroundAlpha
    float backgroundAlpha = 1;
    QColor borderColor;
    double borderWidth = 0;
    double cornerRadius = 0;
    /// Drawn over the tint and border: what of the control must stay readable under them.
    std::function<void(QPainter&)> paintAbove;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MIDILearnable {
public:
    static constexpr std::uint8_t noController = 255;

    explicit MIDILearnable(QWidget& control);
    virtual ~MIDILearnable();
    MIDILearnable(const MIDILearnable&) = delete;
    MIDILearnable& operator=(const MIDILearnable&) = delete;

    std::function<void()> midiLearnCallback = [] {};
    /// The overlay; an empty overlay outside the view tree until `addHotspot`.
    HotSpotOverlay* hotspotView = nullptr;
    bool hasHotSpot = false;
    std::uint8_t midiCC = noController;
    bool midiLearnMode = false;

    bool isActive() const { return isActive_; }
    /// Restyles the overlay; true also posts "MIDIKnobTouched" (on every assignment).
    void setIsActive(bool active);

    /// Builds a fresh overlay over the control's current bounds, on top.
    void addHotspot();
    /// Leaving learn mode: not in learn mode, overlay removed from the tree, not active.
    void endMIDILearn();

protected:
    /// The learn-mode part of a touch's beginning.
    void learnTouchBegan();
    /// Called when a fresh overlay covers the control, and when learn mode takes it away.
    virtual void hotspotAdded(HotSpotOverlay&) {}
    virtual void hotspotRemoved() {}

private:
    QWidget& control_;
    bool isActive_ = false;
};
