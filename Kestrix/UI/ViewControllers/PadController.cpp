/*
 * Runs the panel with two XY pads, each driving the pair of instrument parameters that its pad
 * type names. The types live in the conductor; refreshPad turns a type into axis titles, bound
 * parameters and a touch point position, and it runs on appearing, after a preset load and after a
 * type change. A moving touch writes straight to the bound parameters, and its release returns
 * them to the stored origin while SNAP is on. Without a conductor the touch and type methods do
 * nothing. Layout is computed by hand from layoutRule, which the phone and plug-in paths adjust
 * before calling layoutPanel.
 */
#include "Kestrix/UI/ViewControllers/PadController.hpp"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SparkEmitter.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

namespace {

// applyPhoneLayout leaves wider panels alone; at exactly this width it uses larger labels and side
// distances than below it.
constexpr double kPadPhoneWidth = 812;
/// The plug-in's layout: side distances widen from this width on; pad 1's share on a phone.
constexpr double kPadPlugInWideWidth = 900;
constexpr double kPadPlugInPhoneShare = 0.37;
constexpr double kPadTopBar = 40;   // the buttons' row above the pads
// The strip left free below the pads; with the top bar it takes 52 off the panel's height.
constexpr double kPadBottomGap = 12;
// PadOutline paints the pad corners in this colour as well, and they look cut away just because
// the panel behind is filled with the same one.
const QColor kPadPanelBackground(0x1e, 0x1e, 0x20);

// The name is a view with its own length, which is passed on, so no terminating zero is needed.
QString padUpperName(PadType type) {
    const std::string_view name = type.displayName();
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())).toUpper();
}

QString padUpperTitle(std::string_view title) {
    return QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size())).toUpper();
}

// Changes the text role alone and keeps the widget's other palette colours.
void padPanelTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

/// The size at which a label's text fits its run: its width, or its height when it is turned a
/// quarter (a turned label draws along its height).
double padFittingPointSize(const RotatableLabel& label) {
    // The sine is 0 for a level label and 1 or -1 for a quarter turn, so 0.7 divides the two cases
    // at roughly 45 degrees.
    if (std::abs(std::sin(label.appliedRotation())) <= 0.7) return fontSizeToFitWidth(label);
    const QFont font = label.font();
    // pointSizeF() is -1 for a font that was set in pixels; its pixel size is used then.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label.text());
    // Scales down in proportion and doesn't enlarge: a text 120 long at size 12 in a label 80 high
    // gives 8.
    if (textWidth > label.height() && textWidth > 0) return size * label.height() / textWidth;
    return size;
}

// Draws a padlock on 40 by 40 pixels at ratio 2, so the coordinates below run from 0 to 20.
QImage padLockIcon() {
    QImage icon(QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels, so it has to be cleared before drawing.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2.2));
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. It ends at a
    // height of 7.5, where the two lines take over and run into the body, which starts at 9.
    painter.drawArc(QRectF(6, 2.5, 8, 10), 0, 180 * 16);
    painter.drawLine(QPointF(6, 7.5), QPointF(6, 9.5));
    painter.drawLine(QPointF(14, 7.5), QPointF(14, 9.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(3.5, 9, 13, 9), 1.5, 1.5);
    return icon;
}

/// Laid over a pad: the panel's colour outside the rounded outline, and the border on it.
class PadOutline : public QWidget {
public:
    explicit PadOutline(QWidget* pad) : QWidget(pad) {
        // The outline covers the whole pad, so without this it would take the touches meant for
        // the pad.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    double cornerRadius = 0;
    QColor borderColor;
    double borderWidth = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        // There is nothing to draw until layoutPanel has passed on a radius or a border.
        if (cornerRadius <= 0 && borderWidth <= 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outside, inside;
        outside.addRect(QRectF(rect()));
        inside.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        // Fills what lies between the square and the rounded shape, which hides the pad's corners
        // without clipping the pad.
        painter.fillPath(outside.subtracted(inside), kPadPanelBackground);
        if (borderWidth <= 0) return;
        // A pen is centred on its path, so half of it would fall outside the pad. With a width of
        // 0.5 the path moves in by 0.25 and the radius goes from 12 to 11.75, which keeps the
        // outer edge of the line on the outline.
        const double in = borderWidth / 2;
        painter.setPen(QPen(borderColor, borderWidth));
        painter.drawRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), cornerRadius - in, cornerRadius - in);
    }
};

PresetUIButton* padArrowButton(QWidget* parent, const QString& title, std::function<void()> action) {
    auto* button = new PresetUIButton(parent);
    button->setText(title);
    button->titlePointSize = 14;
    button->backgroundColor = QColor(34, 34, 34);
    // The button hands over its value, which an arrow has no use for; each call is one step.
    button->callback = [action = std::move(action)](double) { action(); };
    return button;
}

} // namespace

// Acts when a finger goes down, without waiting for its release, and once for each new touch in
// the set.
void PadSelectionButton::touchesBegan(const platform::TouchSet& touches) {
    for (std::size_t i = 0; i < touches.size(); ++i) tapped();
}

// The cell is returned as shared and const, so one description can serve both emitters.
std::shared_ptr<const SparkCell> PadController::makeSparkCell(QColor color) {
    auto cell = std::make_shared<SparkCell>();
    cell->birthRate = 80;
    cell->lifetime = 1.7;
    cell->lifetimeRange = 0;
    cell->alphaSpeed = 1.0;
    cell->color = color;
    cell->velocity = 190;
    cell->velocityRange = 60;
    cell->emissionRange = 2 * std::numbers::pi;
    cell->spin = 15;
    cell->spinRange = 3;
    cell->scale = 0.05;
    cell->scaleRange = 0.1;
    cell->scaleSpeed = 0.15;
    cell->contents = SparkEmitter::kSparkImage;
    return cell;
}

// Creates the controls with the panel as parent, while the emitter and the outline belong to their
// pad, so they move with it and use its coordinates. Positions come later from layoutPanel, and
// parameters are bound when the panel appears.
PadController::PadController(QWidget* parent) : ControlPanel(parent) {
    touchPad1 = new TWTouchPadView(this);
    touchPad2 = new TWTouchPadView(this);
    particleEmitter1 = new SparkEmitter(touchPad1);
    particleEmitter2 = new SparkEmitter(touchPad2);
    pad1Outline_ = new PadOutline(touchPad1);
    pad2Outline_ = new PadOutline(touchPad2);

    const auto makeLabels = [this](TitleLabel*& x, RotatableLabel*& y, TWTouchPadView* pad) {
        x = new TitleLabel(this);
        y = new RotatableLabel(this);
        for (QLabel* label : {static_cast<QLabel*>(x), static_cast<QLabel*>(y)}) {
            // The labels lie over the pads; letting the mouse through keeps the strips beneath
            // them playable.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            label->setAlignment(Qt::AlignCenter);
            label->setFont(platform::uiFont("AvenirNextCondensed-Regular", 11));
            padPanelTextColour(*label, QColor(0x9a, 0xa3, 0xad));
            label->raise();
        }
        // The titles stand on the pads' outer edges, pad 1's on the left and pad 2's on the right,
        // and are turned in opposite directions.
        y->setRotation(pad == touchPad1 ? -90 : 90);
    };
    makeLabels(pad1XLabel, pad1YLabel, touchPad1);
    makeLabels(pad2XLabel, pad2YLabel, touchPad2);

    const auto makeSelection = [this](std::function<void()> tapped) {
        auto* button = new PadSelectionButton(this);
        button->backgroundColor = QColor(34, 34, 34);
        button->cornerRadius = 4;
        button->borderWidth = 1;
        button->titlePointSize = 13;
        button->tapped = std::move(tapped);
        return button;
    };
    pad1SelectionButton = makeSelection([this] { pad1TypeButtonTapped(); });
    pad2SelectionButton = makeSelection([this] { pad2TypeButtonTapped(); });
    pad1LeftButton = padArrowButton(this, QStringLiteral("◀"), [this] { pad1LeftTapped(); });
    pad1RightButton = padArrowButton(this, QStringLiteral("▶"), [this] { pad1RightTapped(); });
    pad2LeftButton = padArrowButton(this, QStringLiteral("◀"), [this] { pad2LeftTapped(); });
    pad2RightButton = padArrowButton(this, QStringLiteral("▶"), [this] { pad2RightTapped(); });

    snapToggle = new SynthUIButton(this);
    snapToggle->setText(QStringLiteral("SNAP"));
    snapToggle->titlePointSize = 12;
    snapToggle->setStateLook(ControlButton::StateLook::onOff);
    lockToggle = new SynthUIButton(this);
    lockToggle->iconImage = padLockIcon();
    lockToggle->tintColor = QColor::fromRgbF(kUnlockedTint, kUnlockedTint, kUnlockedTint);
}

// Ends the notifications while this is still a complete PadController, before the base class is
// taken down.
PadController::~PadController() { stopObserving(); }

// ---- Life cycle

void PadController::viewDidLoad() {
    // Both toggles get their first state before their callbacks are assigned, so setting it can't
    // run the code below.
    snapToggle->setValue(1);
    snapToggle->setSelected(true);
    lockToggle->setValue(1);
    lockToggle->setSelected(true);
    snapToggle->callback = [this](double value) {
        if (value == 0) {
            snapToggle->backgroundColor = QColor(kSnapOffGrey, kSnapOffGrey, kSnapOffGrey);
            snapToggle->update();
            return;
        }
        // Switching SNAP on takes the present parameter values as the new origins. If a pad was
        // left at 0.8 with SNAP off, later releases return to 0.8 and not to the origin from
        // before.
        postToMain([this] {
            syncPadPosition(1);
            syncPadPosition(2);
            snapToggle->backgroundColor = QColor(kSnapOnGrey, kSnapOnGrey, kSnapOnGrey);
            snapToggle->update();
        });
    };
    // The value runs against the name: 1, the starting state, means unlocked, and anything below 1
    // locks the pad types.
    lockToggle->callback = [this](double value) {
        if (conductor()) conductor()->lockPadTypes = value < 1;
        const double grey = value < 1 ? kLockedTint : kUnlockedTint;
        lockToggle->tintColor = QColor::fromRgbF(grey, grey, grey);
        lockToggle->update();
    };
    setupTouchPadCallbacks();
    setupSelectionButtons();
    setupParticleEmitters();
}

// The outline's look is set before layoutPanel, which copies it to the outlines, and the pads are
// refreshed last, so the touch points are placed in pads that have their size.
void PadController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    for (TWTouchPadView* pad : {touchPad1, touchPad2}) {
        pad->setHorizontalRange({0, 1});
        pad->horizontalTaper = 1;
    }
    padCornerRadius = 12;
    padBorderColor = QColor(24, 24, 24);
    padBorderWidth = 0.5;
    layoutPanel();
    refreshPad(1);
    refreshPad(2);
}

void PadController::viewDidAppear() {
    bindSelectionButtons();
    ControlPanel::viewDidAppear();
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) applyPhoneLayout();
    // The phone layout may just have resized the pads, so the touch points are placed once more a
    // moment later.
    postToMainAfter(0.1, [this] {
        syncPadPosition(1);
        syncPadPosition(2);
    });
}

// A preset can change the pad types as well as the values, so both pads are refreshed completely.
// Notifications for another instrument stop after the base class has seen them.
void PadController::presetLoadedNotification(const platform::Notification& notification) {
    ControlPanel::presetLoadedNotification(notification);
    if (!conductor() || !isAddressedToThisInstrument(notification)) return;
    postToMain([this] {
        refreshPad(1);
        refreshPad(2);
    });
}

// Binding has to precede the sync, which reads its position from the bound parameters; the other
// way round, the pad would show the values of the former type.
void PadController::refreshPad(int pad) {
    updatePadLabels(pad);
    bindPadParameters(pad);
    syncPadPosition(pad);
}

// ---- Setup

void PadController::setupTouchPadCallbacks() {
    touchPad1->callback = [this](double h, double v, bool began) { padMoved(1, h, v, began); };
    touchPad2->callback = [this](double h, double v, bool began) { padMoved(2, h, v, began); };
    // The final coordinates are ignored, because a release goes back to the stored origin and
    // needs no position.
    touchPad1->completionHandler = [this](double, double, bool ended, bool animated) { padCompleted(1, ended, animated); };
    touchPad2->completionHandler = [this](double, double, bool ended, bool animated) { padCompleted(2, ended, animated); };
}

void PadController::setupSelectionButtons() {
    // The QPointer turns null when the panel is destroyed, so a callback that runs later does
    // nothing.
    const QPointer<PadController> weakSelf(this);
    // The value passed in is ignored; the text comes from the type held by the conductor, so the
    // button shows what the pad really uses.
    pad1SelectionButton->buttonUpdateCallback = [weakSelf](double) {
        if (weakSelf && weakSelf->conductor()) weakSelf->pad1SelectionButton->setText(padUpperName(weakSelf->conductor()->pad1Type.load()));
    };
    pad2SelectionButton->buttonUpdateCallback = [weakSelf](double) {
        if (weakSelf && weakSelf->conductor()) weakSelf->pad2SelectionButton->setText(padUpperName(weakSelf->conductor()->pad2Type.load()));
    };
}

void PadController::setupParticleEmitters() {
    const auto cell = makeSparkCell(QColor::fromRgbF(0.69995f, 0.28200f, 0.32386f, 1));
    for (auto [emitter, pad] : {std::pair{particleEmitter1, touchPad1}, std::pair{particleEmitter2, touchPad2}}) {
        emitter->setGeometry(pad->rect());
        emitter->renderMode = SparkEmitter::RenderMode::additive;
        // Parks the emitter outside the pad until the first touch brings it to the middle.
        emitter->setEmitterPosition({-400, -400});
        emitter->setEmitterCells({cell});
        emitter->raise();
    }
}

void PadController::bindSelectionButtons() {
    pad1SelectionButton->setParameter(parameterOf(&Conductor::pad1DestinationControl));
    pad2SelectionButton->setParameter(parameterOf(&Conductor::pad2DestinationControl));
}

// Lists the two selection buttons alone; the pads write to their parameters themselves in
// padMoved.
std::vector<ParameterController*> PadController::controls() const { return {pad1SelectionButton, pad2SelectionButton}; }

// ---- Touches

void PadController::padMoved(int pad, double horizontal, double vertical, bool began) {
    // Handles the start of a touch and its movement. Here and in the methods below, any pad number
    // other than 1 means pad 2.
    if (!conductor()) return;
    TWTouchPadView* view = pad == 1 ? touchPad1 : touchPad2;
    SparkEmitter* emitter = pad == 1 ? particleEmitter1 : particleEmitter2;
    // The sparks come from the middle of the pad, not from the finger. The point is worked out at
    // each move, so it follows a change of size.
    emitter->setEmitterPosition({view->width() / 2.0, view->height() / 2.0});
    // The sparks and the down flag are switched on once per touch; padCompleted switches both off.
    if (began) {
        emitter->setBirthRate(1);
        (pad == 1 ? conductor()->isPad1Down : conductor()->isPad2Down) = true;
    }
    const auto& x = pad == 1 ? pad1XInstParam : pad2XInstParam;
    const auto& y = pad == 1 ? pad1YInstParam : pad2YInstParam;
    // Both axes have to be bound; with one missing, neither is written.
    if (x && y) {
        x->param()->setValue(static_cast<float>(horizontal));
        y->param()->setValue(static_cast<float>(vertical));
    }
}

// Closes what padMoved opened. The sparks stop even without a conductor, whereas the flag needs
// one.
void PadController::padCompleted(int pad, bool ended, bool animated) {
    if (ended) {
        (pad == 1 ? particleEmitter1 : particleEmitter2)->setBirthRate(0);
        if (conductor()) (pad == 1 ? conductor()->isPad1Down : conductor()->isPad2Down) = false;
        // Posted a little later, so "Pad Off" comes after the values that the restore below writes
        // during this call. The lambda captures nothing and doesn't depend on the panel still
        // being there.
        postToMainAfter(0.01, [] {
            LocalNotificationCenter::shared().center->post(AppNotification::updateDisplay, nullptr,
                                                           {{AppUserInfoKey::displayText, std::string("Pad Off")}});
        });
    }
    // Animated completions are left out, so one that results from moving the touch point back
    // can't start another restore.
    if (snapToggle->value() == 1 && ended && !animated) restorePadOrigin(pad);
}

// ---- Pads

void PadController::updatePadLabels(int pad) {
    // The titles come from the pad type, so the type has to be stored in the conductor before this
    // runs.
    if (!conductor()) return;
    const PadType type = pad == 1 ? conductor()->pad1Type.load() : conductor()->pad2Type.load();
    const auto [x, y] = type.axisTitles();
    (pad == 1 ? static_cast<QLabel*>(pad1XLabel) : pad2XLabel)->setText(padUpperTitle(x));
    (pad == 1 ? pad1YLabel : pad2YLabel)->setText(padUpperTitle(y));
}

void PadController::bindPadParameters(int pad) {
    if (!conductor()) return;
    const PadType type = pad == 1 ? conductor()->pad1Type.load() : conductor()->pad2Type.load();
    const auto [horizontal, vertical] = type.axisParameters();
    // Looks through the conductor's controls for the one with the wanted base parameter, and gives
    // null when there is none.
    const auto find = [this](BaseParameter wanted) -> std::shared_ptr<InstrumentParameter> {
        for (InstrumentParameter* control : conductor()->allParameterControls()) {
            // The shared pointer points at the control but shares ownership of the conductor,
            // which owns the control. A bound axis thus keeps the conductor alive, and the control
            // isn't deleted through it.
            if (control != nullptr && control->baseParameter() == wanted) return {conductor(), control};
        }
        return nullptr;
    };
    // If no control matches, the axis keeps its former binding instead of losing it.
    if (auto x = find(horizontal)) (pad == 1 ? pad1XInstParam : pad2XInstParam) = std::move(x);
    if (auto y = find(vertical)) (pad == 1 ? pad1YInstParam : pad2YInstParam) = std::move(y);
}

// Takes the parameters' present values as the pad's origin and moves the touch point there. This
// writes nothing to the parameters, so it may run whenever they change from elsewhere.
void PadController::syncPadPosition(int pad) {
    if (!conductor()) return;
    const auto& x = pad == 1 ? pad1XInstParam : pad2XInstParam;
    const auto& y = pad == 1 ? pad1YInstParam : pad2YInstParam;
    if (!x || !y) return;
    const double originX = x->param()->value();
    const double originY = y->param()->value();
    // Checked before anything is stored, so NaN or infinity can't become an origin that
    // restorePadOrigin would later write back.
    if (!std::isfinite(originX) || !std::isfinite(originY)) return;
    (pad == 1 ? pad1OriginX : pad2OriginX) = originX;
    (pad == 1 ? pad1OriginY : pad2OriginY) = originY;
    (pad == 1 ? touchPad1 : touchPad2)->animateToPosition(originX, originY);
}

void PadController::restorePadOrigin(int pad) {
    if (!conductor()) return;
    const auto& x = pad == 1 ? pad1XInstParam : pad2XInstParam;
    const auto& y = pad == 1 ? pad1YInstParam : pad2YInstParam;
    if (!x || !y) return;
    const double originX = pad == 1 ? pad1OriginX : pad2OriginX;
    const double originY = pad == 1 ? pad1OriginY : pad2OriginY;
    x->param()->setValue(static_cast<float>(originX));
    y->param()->setValue(static_cast<float>(originY));
    (pad == 1 ? touchPad1 : touchPad2)->animateToPosition(originX, originY);
}

// ---- Destinations

void PadController::stepPad(int pad, bool forward) {
    // Moves the pad to its neighbouring type. The other pad's type is handed to next and previous,
    // so both pads' types count in the step.
    if (!conductor()) return;
    // A reference to the conductor's own field, so the assignment below changes the shared type
    // and not a copy.
    auto& own = pad == 1 ? conductor()->pad1Type : conductor()->pad2Type;
    const PadType other = pad == 1 ? conductor()->pad2Type.load() : conductor()->pad1Type.load();
    const PadType current = own.load();
    const PadType type = forward ? current.next(other) : current.previous(other);
    (pad == 1 ? conductor()->pad1DestinationControl : conductor()->pad2DestinationControl)
        .param()
        ->setValue(static_cast<float>(type.rawValue()));
    // Has to be stored before the refresh, which reads the type back from the conductor.
    own = type;
    refreshPad(pad);
}

void PadController::pad1RightTapped() { stepPad(1, true); }
void PadController::pad1LeftTapped() { stepPad(1, false); }
void PadController::pad2RightTapped() { stepPad(2, true); }
void PadController::pad2LeftTapped() { stepPad(2, false); }
void PadController::pad1TypeButtonTapped() { showDestinationChooser(1); }
void PadController::pad2TypeButtonTapped() { showDestinationChooser(2); }

// The chooser's answer. The type goes both to the conductor's field, which this panel reads, and
// to the destination parameter, which the selection button is bound to.
void PadController::didSelectPadType(PadType type, int pad) {
    if (!conductor()) return;
    const int which = pad == 1 ? 1 : 2;
    (which == 1 ? conductor()->pad1Type : conductor()->pad2Type) = type;
    (which == 1 ? conductor()->pad1DestinationControl : conductor()->pad2DestinationControl)
        .param()
        ->setValue(static_cast<float>(type.rawValue()));
    refreshPad(which);
}

// Opens the chooser over the whole panel. It is made once and reused until closePadDestination
// drops it, so the pad number and types are set again at each opening. Without a conductor it
// keeps the types it had.
void PadController::showDestinationChooser(int pad) {
    PadDestinationController* chooser = padDestinationControllerCache;
    if (chooser == nullptr) {
        chooser = new PadDestinationController(this);
        chooser->hide();
        padDestinationControllerCache = chooser;
    }
    chooser->delegate = this;
    chooser->padNumber = pad;
    if (conductor()) {
        chooser->pad1Type = conductor()->pad1Type.load();
        chooser->pad2Type = conductor()->pad2Type.load();
        chooser->selectedPadType = pad == 1 ? chooser->pad1Type : chooser->pad2Type;
    }
    addChildScreen(chooser, this);
    chooser->setGeometry(rect());
    chooser->raise();
}

void PadController::closePadDestination() {
    PadDestinationController* chooser = padDestinationControllerCache;
    if (chooser == nullptr) return;
    // Cleared first, so that the next opening makes a new chooser and layoutPanel no longer
    // resizes the one on its way out.
    padDestinationControllerCache = nullptr;
    chooser->removeFromParentScreen();
    // Called from the chooser's own Done: it goes once that event is over.
    chooser->deleteLater();
}

// ---- Layout

void PadController::applyPhoneLayout() {
    // Below 812 the labels get size 8 and the sides 8; at exactly 812 they get 9 and 42, and each
    // pad takes 0.37 of the width. Larger panels keep their layout.
    const double width = this->width();
    if (width > kPadPhoneWidth) return;
    const double labelSize = width < kPadPhoneWidth ? 8 : 9;
    setPhoneFontSizes(*this, labelSize, labelSize);
    // The fit is measured after the first call, so it starts from the font that call left on the
    // label. Joining the two calls would measure the old font.
    setPhoneFontSizes(*this, labelSize, padFittingPointSize(*pad1YLabel));
    if (width < kPadPhoneWidth) {
        layoutRule.pad1LeftConstant = 8;
        layoutRule.pad2RightConstant = 8;
    } else {
        layoutRule.pad1LeftConstant = 42;
        layoutRule.pad2RightConstant = 42;
        layoutRule.pad1WidthMultiplier = 0.37;
    }
    layoutPanel();
}

// Places everything from the panel's size and layoutRule. For a width of 1000, a share of 0.37 and
// sides of 42, the pads are 370 wide and run from 42 to 412 and from 588 to 958. Both pads use pad
// 1's share, so they stay equal. Sizes are kept at 0 or above on a very small panel.
void PadController::layoutPanel() {
    const double w = width(), h = height();
    const double padWidth = std::max(0.0, w * layoutRule.pad1WidthMultiplier);
    const double padHeight = std::max(0.0, h - kPadTopBar - kPadBottomGap);
    const QRectF pad1(layoutRule.pad1LeftConstant, kPadTopBar, padWidth, padHeight);
    const QRectF pad2(w - layoutRule.pad2RightConstant - padWidth, kPadTopBar, padWidth, padHeight);
    touchPad1->setGeometry(pad1.toRect());
    touchPad2->setGeometry(pad2.toRect());
    particleEmitter1->setGeometry(touchPad1->rect());
    particleEmitter2->setGeometry(touchPad2->rect());
    for (QWidget* view : {pad1Outline_, pad2Outline_}) {
        // The members are plain widgets in the header, but the constructor puts nothing except a
        // PadOutline in them, so the cast holds.
        auto* outline = static_cast<PadOutline*>(view);
        outline->cornerRadius = padCornerRadius;
        outline->borderColor = padBorderColor;
        outline->borderWidth = padBorderWidth;
        outline->setGeometry(outline->parentWidget()->rect());
        // Puts the outline above the emitter, so sparks are covered at the corners too.
        outline->raise();
        outline->update();
    }

    const double arrow = 30, gap = 4, barHeight = 30, barTop = 4;
    // Puts an arrow at each end of the pad's width and the selection button between them. A pad
    // 370 wide leaves 370 - 2 * 34 = 302 for the button.
    const auto placeBar = [&](const QRectF& pad, QWidget* left, QWidget* selection, QWidget* right) {
        left->setGeometry(QRectF(pad.left(), barTop, arrow, barHeight).toRect());
        right->setGeometry(QRectF(pad.right() - arrow, barTop, arrow, barHeight).toRect());
        selection->setGeometry(
            QRectF(pad.left() + arrow + gap, barTop, std::max(0.0, pad.width() - 2 * (arrow + gap)), barHeight).toRect());
    };
    placeBar(pad1, pad1LeftButton, pad1SelectionButton, pad1RightButton);
    placeBar(pad2, pad2LeftButton, pad2SelectionButton, pad2RightButton);

    const double labelHeight = 18;
    pad1XLabel->setGeometry(QRectF(pad1.left(), pad1.bottom() - labelHeight - 2, pad1.width(), labelHeight).toRect());
    pad2XLabel->setGeometry(QRectF(pad2.left(), pad2.bottom() - labelHeight - 2, pad2.width(), labelHeight).toRect());
    // Narrow and as high as the pad, because the turned text runs along the height;
    // padFittingPointSize measures against that height.
    pad1YLabel->setGeometry(QRectF(pad1.left() + 2, pad1.top(), labelHeight, pad1.height()).toRect());
    pad2YLabel->setGeometry(QRectF(pad2.right() - labelHeight - 2, pad2.top(), labelHeight, pad2.height()).toRect());

    const double middle = (pad1.right() + pad2.left()) / 2;
    // Leaves 8 on either side of the toggles where there is room. A gap of 176 would allow 160 and
    // is held to 84; a gap of 46 or less gives 30.
    const double toggleWidth = std::clamp(pad2.left() - pad1.right() - 16, 30.0, 84.0);
    // The toggles sit above and below the pads' middle: the first ends 6 above it and the second
    // starts 6 below.
    snapToggle->setGeometry(QRectF(middle - toggleWidth / 2, kPadTopBar + padHeight / 2 - 40, toggleWidth, 34).toRect());
    lockToggle->setGeometry(QRectF(middle - toggleWidth / 2, kPadTopBar + padHeight / 2 + 6, toggleWidth, 34).toRect());

    // An open chooser covers the panel, so it has to follow each new size.
    if (padDestinationControllerCache != nullptr) padDestinationControllerCache->setGeometry(rect());
}

void PadController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    // The plug-in path sets layoutRule from the new width first and calls layoutPanel itself.
    if (screenVariant() == ScreenVariant::plugIn) {
        compactLayoutPass();
    } else {
        layoutPanel();
    }
}

void PadController::compactLayoutPass() {
    if (touchPad1 == nullptr) return;
    pad1SelectionButton->update();
    pad2SelectionButton->update();
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) {
        // The phone's share stays in layoutRule for later passes. Side distances are set again
        // each time, as they depend on the width.
        setPhoneFontSizes(*this, 9, 15);
        layoutRule.pad1WidthMultiplier = kPadPlugInPhoneShare;
    }
    // Below 900 the sides are 8 and the touch point 30 wide; from 900 on they are 42 and 38. The
    // rule has to be complete before layoutPanel reads it.
    const bool narrow = width() < kPadPlugInWideWidth;
    layoutRule.pad1LeftConstant = narrow ? 8 : 42;
    layoutRule.pad2RightConstant = narrow ? 8 : 42;
    layoutPanel();
    const int touchPointWidth = narrow ? 30 : 38;
    for (TWTouchPadView* pad : {touchPad1, touchPad2}) {
        QLabel* marker = pad->touchPointImageView();
        // Changes the width alone; the touch point keeps its place and height.
        marker->setGeometry(marker->x(), marker->y(), touchPointWidth, marker->height());
    }
}

void PadController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kPadPanelBackground);
}
