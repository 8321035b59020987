// The sequencer's pop-ups, the mod-wheel pop-up, the schematic and the MIDI input rows in the
// gallery. The character's frames are drawn here as a stand-in figure (the pop-ups take a picture
// lookup), so the pictures show where the character stands and which of its loops plays.

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <memory>
#include <optional>
#include <string>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/PopUpControllers/MIDICell.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMODController.hpp"
#include "Kestrix/UI/PopUpControllers/SchematicPopUp.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Kestrix/UI/ViewControllers/SeqPopUps.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace seq_panel_gallery {

/// A fox-coloured figure whose pose follows the frame's name (walk, run, win, stop, rest).
std::optional<QImage> characterFrame(const std::string& name) {
    // rfind with position 0 can match at the start only, so this is a test for the prefix "fox".
    // Other names, apart from PeaceCharacter, go to the asset store.
    if (name.rfind("fox", 0) != 0 && name != "PeaceCharacter") {
        return platform::AssetStore::image(name, 2);
    }
    // 192 pixels at a ratio of 2 give a drawing area of 96 by 96, which the coordinates below are
    // written for. A new QImage holds uninitialised pixels, so the transparent fill has to come
    // before the drawing.
    QImage image(192, 192, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The number after the first underscore picks the pose: a name ending in _6 gives 6, one
    // without an underscore gives 0. An underscore must be followed by a number, because std::stoi
    // throws otherwise.
    const int frame = name.find('_') != std::string::npos ? std::stoi(name.substr(name.find('_') + 1)) : 0;
    // Four poses repeat: frames 0 to 3 give -6, -2, 2 and 6, and frame 5 gives -2 again.
    const double swing = (frame % 4 - 1.5) * 4;
    const QColor fur(0xe0, 0x7a, 0x2e);
    p.setPen(QPen(fur.darker(150), 4, Qt::SolidLine, Qt::RoundCap));
    // Legs, apart while moving, together when stopped or resting.
    const bool still = name.rfind("foxStop", 0) == 0 || name == "PeaceCharacter";
    // The hips stay at x 38 and 58 while the feet move in opposite directions: a swing of 6 puts
    // them at 44 and 52.
    p.drawLine(QPointF(38, 62), QPointF(38 + (still ? 0 : swing), 84));
    p.drawLine(QPointF(58, 62), QPointF(58 - (still ? 0 : swing), 84));
    // Body, tail, head with ears.
    p.setPen(Qt::NoPen);
    p.setBrush(fur);
    p.drawEllipse(QRectF(26, 44, 44, 24));
    QPainterPath tail;
    tail.moveTo(28, 54);
    tail.cubicTo(10, 50, 6, 34, 16, 28);
    tail.cubicTo(18, 40, 24, 46, 30, 48);
    p.drawPath(tail);
    // y grows downwards, so -6 raises the head. Ears, muzzle and eye add the same lift to stay
    // attached to it; body, tail and legs do not move.
    const double lift = name.rfind("foxWin", 0) == 0 ? -6 : 0;
    p.drawEllipse(QRectF(58, 26 + lift, 26, 22));
    QPainterPath ears;
    // Filling closes an open outline, so two edges per ear are enough. The second moveTo starts
    // the other ear.
    ears.moveTo(62, 30 + lift);
    ears.lineTo(64, 16 + lift);
    ears.lineTo(70, 28 + lift);
    ears.moveTo(72, 28 + lift);
    ears.lineTo(80, 16 + lift);
    ears.lineTo(82, 32 + lift);
    p.drawPath(ears);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(80, 36 + lift, 8, 6));
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(70, 32 + lift, 3, 3));
    return image;
}

template <class T>
std::unique_ptr<T> appeared(std::unique_ptr<T> popUp) {
    popUp->loadViewIfNeeded();
    popUp->beginAppearance();
    popUp->endAppearance();
    return popUp;
}

const QSize kInfo(SeqInfoController::kWidth, SeqInfoController::kHeight);
const QSize kFreeRunning(SeqFreeRunningPopUp::kWidth, SeqFreeRunningPopUp::kHeight);

KX_GALLERY_WIDGET(seqInfoBefore, "seq-info-popup", kInfo,
                  [] { return appeared(std::make_unique<SeqInfoController>(nullptr, characterFrame)); });
KX_GALLERY_WIDGET(seqInfoAfter, "seq-info-popup-great-job", kInfo, [] {
    auto popUp = appeared(std::make_unique<SeqInfoController>(nullptr, characterFrame));
    // The second state is reached by calling the notification's handler by hand, once the pop-up
    // has appeared.
    popUp->receivedTransportNotif();
    return popUp;
});

/// The free-running pop-up after its reveal.
std::unique_ptr<SeqFreeRunningPopUp> revealed(bool stop) {
    // Virtual time is in force before the pop-up is built, so the advance of one second below
    // carries it past its reveal without waiting.
    const platform::VirtualTimeScope time;
    auto popUp = std::make_unique<SeqFreeRunningPopUp>(nullptr, characterFrame);
    popUp->isStopPanel = stop;
    popUp->loadViewIfNeeded();
    popUp->beginAppearance();
    popUp->show();
    popUp->endAppearance();
    platform::Clock::advance(1);
    popUp->hide();
    return popUp;
}

KX_GALLERY_WIDGET(seqFreeRunning, "seq-free-running-popup", kFreeRunning, [] { return revealed(false); });
KX_GALLERY_WIDGET(seqStopVariant, "seq-stop-popup", kFreeRunning, [] { return revealed(true); });
// This goes through appeared() instead of revealed(), so no time passes and the picture shows the
// stop panel before its reveal.
KX_GALLERY_WIDGET(seqStopVariantStopping, "seq-stop-popup-stopping", kFreeRunning, [] {
    auto popUp = std::make_unique<SeqFreeRunningPopUp>(nullptr, characterFrame);
    popUp->isStopPanel = true;
    return appeared(std::move(popUp));
});

KX_GALLERY_WIDGET(modWheelPopUp, "mod-wheel-popup", QSize(PopUpMODController::kWidth, PopUpMODController::kHeight), [] {
    auto popUp = std::make_unique<PopUpMODController>();
    // The values are set before appeared() loads the view. The two bend ranges differ in size, so
    // a mix-up of upper and lower would show.
    popUp->modWheelDestination = 2;
    popUp->pitchBendUpperSemitones = 2;
    popUp->pitchBendLowerSemitones = -7;
    return appeared(std::move(popUp));
});

KX_GALLERY_WIDGET(schematicPopUp, "schematic-popup", QSize(SchematicPopUp::kWidth, SchematicPopUp::kHeight),
                  [] { return appeared(std::make_unique<SchematicPopUp>(nullptr, characterFrame)); });

KX_GALLERY_WIDGET(midiCellRows, "midi-cells", QSize(320, 2 * MIDICell::kRowHeight), [] {
    auto table = std::make_unique<QWidget>();
    const bool open[] = {true, false};
    const char* names[] = {"Keystation 49 MIDI 1", "Virtual Keyboard"};
    for (int i = 0; i < 2; ++i) {
        // The cell is owned by its Qt parent, the table, which deletes it. The gallery size above
        // allows for two rows, so another row needs a larger height too.
        auto* cell = new MIDICell(table.get());
        cell->configure(std::make_shared<MIDIInput>(names[i], open[i]));
        cell->setGeometry(0, i * MIDICell::kRowHeight, 320, MIDICell::kRowHeight);
    }
    return table;
});

} // namespace seq_panel_gallery

namespace seq_panel_gallery {

/// The panel as it plays a pattern: a lit fifth step, some steps off and transposed, locked.
std::unique_ptr<SeqController> playingPanel() {
    // This panel has no conductor: the values below are written straight into its controls, and no
    // sequencer runs behind them.
    auto panel = std::make_unique<SeqController>();
    panel->didShowTips = true;
    panel->loadViewIfNeeded();
    panel->beginAppearance();
    panel->endAppearance();
    const int offsets[16] = {0, 7, 12, 0, -5, 3, 0, 12, 0, 0, 7, -12, 24, 0, 5, 0};
    for (int i = 0; i < 16; ++i) {
        // An offset of -24 to 24 semitones maps to 0 to 1: -12 becomes 0.25, 0 becomes 0.5 and 24
        // becomes 1.
        ControlPanel::setControlValue(*panel->stepParamLabels[static_cast<std::size_t>(i)],
                                      static_cast<float>((offsets[i] + 24) / 48.0));
        // Steps 4, 8, 12 and 16 are off.
        ControlPanel::setControlValue(*panel->stepToggleOutlets[static_cast<std::size_t>(i)], i % 4 == 3 ? 0.0f : 1.0f);
    }
    ControlPanel::setControlValue(*panel->seqEnableToggle, 1);
    ControlPanel::setControlValue(*panel->seqDivisionKnob, 0.7f);
    ControlPanel::setControlValue(*panel->seqGateKnob, 0.8f);
    ControlPanel::setControlValue(*panel->seqStepsStepper, 1.0f);
    ControlPanel::setControlValue(*panel->seqDestinationStepper, 0.0f);
    panel->lockSequenceToggle->setIsOn(true);
    // Stands in for a beat, as no sequencer posts one here. The position counts from 1.
    panel->highlightStep(5);
    return panel;
}

KX_GALLERY_WIDGET(seqPanel, "seq-panel", QSize(SeqController::kWidth, SeqController::kHeight), [] { return playingPanel(); });

} // namespace seq_panel_gallery
