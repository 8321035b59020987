/*
 * Runs the panel for the two sound layers, their envelopes and the filter's key tracking.
 * viewDidLoad creates the widgets, layOut scales them from a fixed design grid, and viewDidAppear
 * binds them to the conductor and brings the dimmed and hidden views up to date. A layer's sound
 * can be changed by its arrows or in a browser laid over the panel; both ways end in the
 * conductor's select call followed by markSoundChanged. The widget pointers are unset until
 * viewDidLoad, so methods that can run earlier test layer1SoundButton first. Changes to views that
 * follow the sound are posted to the main queue.
 */
#include "Kestrix/UI/ViewControllers/MoreController.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/FileConstants.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/UIConstants.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/UI/Controls/ControlButton.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace more_panel {

const QColor kPanel(38, 38, 40);
const QColor kFrame(30, 31, 34);
const QColor kLabel(167, 176, 185);
constexpr const char* kDisplayFont = "lcd-hd44780u-a02";
/// Where the panel's controls are laid out; the layout scales to the view.
constexpr double kDesignWidth = 1024;
// Design units, not pixels: layOut and paintEvent multiply them by the view's size over this grid.
constexpr double kDesignHeight = 300;
/// The envelopes' frame between the layer frames.
constexpr double kMiddleLeft = 342;
// With side margins of 12 at full design width, the left frame spans 12 to 332, this one 342 to
// 682 and the right one 692 to 1012, which leaves gaps of 10. Wider margins push the outer frames
// towards this one.
constexpr double kMiddleWidth = 340;

// The parent owns the knob, as Qt deletes children with their parent, so the panel can hold it by
// plain pointer. The same goes for the other helpers here.
ImageKnob* knob(QWidget* parent) {
    auto* made = new ImageKnob(parent);
    made->setTotalFrames(101);
    return made;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(platform::uiFont("AvenirNextCondensed-Regular", 11));
    // QColor::name() gives the #rrggbb form that style sheets accept, here #a7b0b9.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kLabel.name()));
    return label;
}

TitleLabel* title(const QString& text, QWidget* parent) {
    auto* label = new TitleLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
    label->setStyleSheet(QStringLiteral("color: white;"));
    return label;
}

QPushButton* arrow(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(platform::uiFont("AvenirNext-Regular", 14));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: rgb(28, 28, 30); border: 1px solid "
                                         "rgb(62, 71, 80); border-radius: 4px; }"
                                         "QPushButton:pressed { background: rgb(56, 56, 56); }")
                              .arg(kLabel.name()));
    return button;
}

// Makes a toggle that shows its text and starts switched off; its real state comes with the
// parameter bound in viewDidAppear.
ToggleSwitchPirrow* textToggle(const QString& text, QWidget* parent) {
    auto* toggle = new ToggleSwitchPirrow(parent);
    toggle->isTextToggle = true;
    toggle->setText(text);
    toggle->setFont(platform::uiFont("AvenirNextCondensed-Regular", 11));
    toggle->titlePointSize = 11;
    toggle->setIsOn(false);
    return toggle;
}

} // namespace more_panel

// ---- helpers

std::vector<SFZDefinition> arrowSounds(const SFZCollectionFromDB& database) {
    // Builds the list the arrow buttons walk through: copies of the sounds whose card is not the
    // oscillator card, sorted by name without regard to case. Because stepSound moves by index,
    // this sort order is also the order the user steps in.
    std::vector<SFZDefinition> sounds;
    for (const SFZDefinition& sound : database.sfzs)
        if (sound.card != PCMController::kOscillatorCard) sounds.push_back(sound);
    sortSoundsByLowercasedName(sounds);
    return sounds;
}

// Moves one place and wraps at both ends. With 5 sounds, forward from 4 gives 0 and backward from
// 0 gives 4. Without a current index it starts from 0, so forward gives 1 and backward 4. The
// count must not be zero; stepSound returns early on an empty list.
std::size_t steppedSoundIndex(std::optional<std::size_t> current, std::size_t count, bool forward) {
    // Signed arithmetic is needed here: stepping back from index 0 has to give -1 for the modulo,
    // not a huge unsigned number.
    const auto from = static_cast<std::int64_t>(current.value_or(0));
    return static_cast<std::size_t>(kx::positiveModulo(from + (forward ? 1 : -1), static_cast<std::int64_t>(count)));
}

namespace more_panel {

/// The sound table as last parsed, kept while the table file, the resources folder and the
/// presence of the map folders are the same: a title then costs two stats, not a parse.
class SoundTitleTable {
public:
    // Returns the parsed table, or null when the sampler folder or the table file is missing or
    // nothing could be parsed. The pointer refers to storage inside this object, so it is good
    // only until a later call parses again or clears it; use it at once and don't keep it.
    const SFZCollectionFromDB* database() {
        const std::lock_guard lock(mutex_);
        const bool instruments = FileConstants::samplerInstrumentsPath().has_value();
        const bool oscillators = FileConstants::oscillatorSoundsPath().has_value();
        const std::string path = (platform::Paths::resources() / SFZCollectionFromDB::soundTablePath).string();
        struct stat info {};
        // Dropping the cached table here means that titles don't outlive the files they came from,
        // and that the table is parsed afresh when the files return.
        if (!instruments || ::stat(path.c_str(), &info) != 0) {
            database_.reset();
            parsed_ = false;
            return nullptr;
        }
        // Device, inode, size and modification time together reveal a replaced or edited file. The
        // nanoseconds catch a second edit within one second that leaves the size unchanged.
        const Key key{path, info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, oscillators};
        // parsed_ is kept apart from database_ so that a parse without a result is remembered too.
        // Otherwise each title would try again while the files stay the same.
        if (!parsed_ || key != key_) {
            database_ = makeSoundDatabase();
            key_ = key;
            parsed_ = true;
        }
        return database_ ? &*database_ : nullptr;
    }

private:
    // The defaulted comparison covers every field, so a field added here takes part in the check
    // without further code.
    struct Key {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        time_t seconds = 0;
        long nanoseconds = 0;
        bool oscillators = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // Guards the three fields below while database() checks and refills them.
    std::mutex mutex_;
    bool parsed_ = false;
    Key key_;
    std::optional<SFZCollectionFromDB> database_;
};

// The static is built on the first call, which C++ makes thread-safe, and is then shared by every
// panel in the process.
SoundTitleTable& soundTitleTable() {
    static SoundTitleTable table;
    return table;
}

} // namespace more_panel

// Turns a sound parameter's value into the name on the button, with "n/a" for a value that can't
// be an id, a missing table or an unknown id. The limit of 9.0e18 lies just under the largest
// 64-bit integer, about 9.22e18, so the later cast cannot overflow.
QString soundTitle(double soundValue) {
    // Ids are whole numbers; a value outside what an id can be names no row.
    if (!std::isfinite(soundValue) || std::abs(soundValue) >= 9.0e18) return QStringLiteral("n/a");
    const SFZCollectionFromDB* database = more_panel::soundTitleTable().database();
    if (database == nullptr) return QStringLiteral("n/a");
    // The fraction is cut off, not rounded, so 12.9 looks up id 12.
    const SFZDefinition* row = database->definition(static_cast<std::int64_t>(std::trunc(soundValue)));
    return row != nullptr ? QString::fromStdString(row->name) : QStringLiteral("n/a");
}

// Brings a number to one of the steps 0 to 3 by wrapping, not clamping: 4 becomes 0 and -1 becomes
// 3. Rounding comes first, so 3.4 stays at 3 while 3.5 rounds to 4 and wraps to 0. NaN and
// infinities give 0.
int keytrackStep(double x) {
    if (!std::isfinite(x)) return 0;
    const double rounded = std::round(std::clamp(x, -1.0e6, 1.0e6));
    if (rounded < 0) return 3;
    if (rounded > 3) return 0;
    return static_cast<int>(rounded);
}

// ---- the panel

void SoundPickerButton::touchesEnded(const platform::TouchSet& touches) {
    // A touch counts only if it ends inside the button, so sliding off cancels it. Returning after
    // the first hit makes several fingers lifted together act as one tap.
    for (const platform::Touch& touch : touches)
        if (rect().contains(touch.location.toPoint())) {
            tapped();
            return;
        }
}

// Only the size is set here. The child widgets come in viewDidLoad, so a resize or paint before
// that finds none.
MoreController::MoreController(QWidget* parent) : ControlPanel(parent) { resize(1024, 300); }

MoreController::~MoreController() {
    stopObserving();
    // tip_ clears itself when the bubble is deleted elsewhere, so this test prevents a second
    // deletion of a tip that is already gone.
    if (tip_) delete tip_.data();
}

std::vector<ParameterController*> MoreController::controls() const {
    // One pointer stands for all of them, since viewDidLoad creates the widgets together. Before
    // that the list is empty rather than full of unset pointers.
    if (layer1SoundButton == nullptr) return {};
    return {layer1SoundButton,       layer1SemiTuneKnob,       layer1DetuneKnob,         layer1PanKnob,
            layerMixerKnob,          layer2SoundButton,        layer2SemiTuneKnob,       layer2DetuneKnob,
            layer2PanKnob,           layer1VolumeKnob,         layer2VolumeKnob,         adsrFilterLinkToggle,
            attackKnob,              decayKnob,                sustainKnob,              releaseKnob,
            samplerFilterAttackKnob, samplerFilterDecayKnob,   samplerFilterSustainKnob, samplerFilterReleaseKnob,
            layer1OscToggle,         layer2OscToggle,          layer1OscWavePicker,      layer2OscWavePicker,
            keytrackParamLabel,      layer1PWMKnob,            layer2PWMKnob,            samplerFilterVelocityKnob};
}

void MoreController::viewDidLoad() {
    using namespace more_panel;
    ControlPanel::viewDidLoad();
    // Both layers are built by the same code and differ only in the members that receive the
    // widgets at the end, so a control added for one layer also needs its assignment in both
    // branches.
    for (const int layer : {1, 2}) {
        const QString n = QString::number(layer);
        // Titles and captions without a member are found again by object name. layOut builds the
        // same strings, and a name that doesn't match gives a null label, which its place helper
        // would dereference.
        title(QStringLiteral("LAYER ") + n, this)->setObjectName(QStringLiteral("layerTitle") + n);
        auto* sound = new SoundPickerButton(this);
        sound->setFont(platform::uiFont(kDisplayFont, 11));
        sound->titlePointSize = 11;
        sound->cornerRadius = 4;
        sound->borderWidth = 1;
        sound->backgroundColor = QColor(20, 22, 24);
        sound->titleColor = QColor(190, 220, 240);
        auto* left = arrow(QStringLiteral("◀"), this);
        auto* right = arrow(QStringLiteral("▶"), this);
        auto* oscToggle = textToggle(QStringLiteral("PCM"), this);
        auto* oscContainer = new QWidget(this);
        auto* picker = new OscWavePicker(oscContainer);
        // This name repeats in the wave and PWM containers of both layers. That works because
        // layOut looks it up through the container and not through the panel.
        caption(QStringLiteral("WAVE"), oscContainer)->setObjectName(QStringLiteral("caption"));
        auto* pwmContainer = new QWidget(this);
        auto* pwm = knob(pwmContainer);
        caption(QStringLiteral("PWM"), pwmContainer)->setObjectName(QStringLiteral("caption"));
        auto* volume = knob(this);
        auto* semi = knob(this);
        auto* detune = knob(this);
        auto* pan = knob(this);
        for (const auto& [view, text] : {std::pair{volume, "VOLUME"}, {semi, "SEMI"}, {detune, "DETUNE"}, {pan, "PAN"}})
            caption(QString::fromUtf8(text), this)->setObjectName(QStringLiteral("caption-%1-%2").arg(n, text));
        semi->resetToMiddle = 1;
        detune->resetToMiddle = 1;
        pan->resetToMiddle = 1;
        if (layer == 1) {
            layer1SoundButton = sound;
            layer1LeftArrow = left;
            layer1RightArrow = right;
            layer1OscToggle = oscToggle;
            layer1OscContainer = oscContainer;
            layer1OscWavePicker = picker;
            layer1PWMContainer = pwmContainer;
            layer1PWMKnob = pwm;
            layer1VolumeKnob = volume;
            layer1SemiTuneKnob = semi;
            layer1DetuneKnob = detune;
            layer1PanKnob = pan;
        } else {
            layer2SoundButton = sound;
            layer2LeftArrow = left;
            layer2RightArrow = right;
            layer2OscToggle = oscToggle;
            layer2OscContainer = oscContainer;
            layer2OscWavePicker = picker;
            layer2PWMContainer = pwmContainer;
            layer2PWMKnob = pwm;
            layer2VolumeKnob = volume;
            layer2SemiTuneKnob = semi;
            layer2DetuneKnob = detune;
            layer2PanKnob = pan;
        }
    }
    title(QStringLiteral("AMP ENVELOPE"), this)->setObjectName(QStringLiteral("ampTitle"));
    title(QStringLiteral("FILTER ENVELOPE"), this)->setObjectName(QStringLiteral("filterTitle"));
    attackKnob = knob(this);
    decayKnob = knob(this);
    sustainKnob = knob(this);
    releaseKnob = knob(this);
    layerMixerKnob = knob(this);
    layerMixerKnob->resetToMiddle = 1;
    samplerFilterAttackKnob = knob(this);
    samplerFilterDecayKnob = knob(this);
    samplerFilterSustainKnob = knob(this);
    samplerFilterReleaseKnob = knob(this);
    samplerFilterVelocityKnob = knob(this);
    for (const char* text : {"ATTACK", "DECAY", "SUSTAIN", "MIX"})
        caption(QString::fromUtf8(text), this)->setObjectName(QStringLiteral("caption-amp-%1").arg(text));
    // Missing from the list above because it needs a member: applyPhoneLayout measures this label
    // to choose the phone font size.
    labelRelease = caption(QStringLiteral("RELEASE"), this);
    for (const char* text : {"ATTACK", "DECAY", "SUSTAIN", "RELEASE", "VELOCITY"})
        caption(QString::fromUtf8(text), this)->setObjectName(QStringLiteral("caption-filter-%1").arg(text));
    adsrFilterLinkToggle = more_panel::textToggle(QStringLiteral("LINK"), this);
    caption(QStringLiteral("KEY TRACK"), this)->setObjectName(QStringLiteral("caption-keytrack"));
    keytrackParamLabel = new StepParamLabel(this);
    keytrackPlusButton = more_panel::arrow(QStringLiteral("+"), this);

    // Sound titles follow the sound parameters' values.
    for (ParameterTextButton* button : {layer1SoundButton, layer2SoundButton}) {
        // Runs with the sound parameter's value, which is a sound id, and shows the matching name.
        // The guard stops it once the panel is gone, while the button can be captured directly, as
        // it holds this callback itself.
        button->buttonUpdateCallback = [panel = QPointer<MoreController>(this), button](double value) {
            if (!panel) return;
            button->setText(soundTitle(value));
        };
    }
    // While the envelopes are linked, the filter's four envelope knobs are dimmed and locked;
    // switching the link off frees them.
    adsrFilterLinkToggle->secondaryCallback = [panel = QPointer<MoreController>(this)](bool on) {
        if (panel) panel->setFilterEnvelopeKnobsDimmed(on);
    };
    // The range 0 to 3 also appears in keytrackStep and setKeytrackStep, and the three places have
    // to agree.
    keytrackParamLabel->stepRange = {0, 3};
    keytrackParamLabel->isKeytrackLabel = true;
    keytrackParamLabel->roundedCorners = true;

    layer1SoundButton->tapped = [this] { soundPickerOneTapped(); };
    layer2SoundButton->tapped = [this] { soundPickerTwoTapped(); };
    QObject::connect(layer1LeftArrow, &QPushButton::clicked, this, [this] { layer1LeftButton(); });
    QObject::connect(layer1RightArrow, &QPushButton::clicked, this, [this] { layer1RightButton(); });
    QObject::connect(layer2LeftArrow, &QPushButton::clicked, this, [this] { layer2LeftButton(); });
    QObject::connect(layer2RightArrow, &QPushButton::clicked, this, [this] { layer2RightButton(); });
    // Connected to pressed, not clicked like the arrows, so the step changes as the finger goes
    // down.
    QObject::connect(keytrackPlusButton, &QPushButton::pressed, this, [this] { plusKeytrackingTouchDown(); });

    // The list is read once at load. Without a sound table it stays unset, and the arrows then do
    // nothing because stepSound tests for that.
    if (const auto database = makeSoundDatabase()) filteredSFZs = arrowSounds(*database);
    layOut();
}

void MoreController::resizeEvent(QResizeEvent*) {
    // Sizes can arrive before viewDidLoad; both calls return at once in that case.
    layOut();
    if (screenVariant() == ScreenVariant::plugIn) compactLayoutPass();
}

void MoreController::compactLayoutPass() {
    if (layer1SoundButton == nullptr) return;
    layer1SoundButton->update();
    layer2SoundButton->update();
    // On other devices the plug-in pass ends after asking the sound buttons to repaint. Phones
    // also get smaller fonts and side margins of 12, which layOut then applies.
    if (platform::DeviceInfo::idiom() != platform::InterfaceIdiom::Phone) return;
    setPhoneFontSizes(*this, 9, 9);
    leftFrameConstraint = 12;
    rightFrameConstraint = 12;
    layOut();
}

// Places everything from design units. At a width of 812, sx is about 0.793, so the middle frame's
// x of 342 lands at pixel 271. Width and height scale separately, so the panel stretches instead
// of keeping its proportions.
void MoreController::layOut() {
    if (layer1SoundButton == nullptr) return;
    const double sx = width() / more_panel::kDesignWidth;
    const double sy = height() / more_panel::kDesignHeight;
    const auto place = [sx, sy](QWidget* view, double x, double y, double w, double h) {
        view->setGeometry(QRectF(x * sx, y * sy, w * sx, h * sy).toRect());
    };
    // Searching direct children only keeps the lookup away from the labels inside the wave and PWM
    // containers.
    const auto captionOf = [this](const QString& name) { return findChild<QLabel*>(name, Qt::FindDirectChildrenOnly); };
    const double knobSide = 58;
    for (const int layer : {1, 2}) {
        const QString n = QString::number(layer);
        // Layer frames hug the panel's edges by the frame constraints.
        const double x0 = layer == 1 ? leftFrameConstraint / sx : 1024 - 320 - rightFrameConstraint / sx;
        const bool one = layer == 1;
        place(captionOf(QStringLiteral("layerTitle") + n), x0 + 8, 8, 120, 20);
        place(one ? layer1OscToggle : layer2OscToggle, x0 + 250, 8, 62, 22);
        place(one ? layer1LeftArrow : layer2LeftArrow, x0 + 8, 38, 28, 32);
        place(one ? layer1SoundButton : layer2SoundButton, x0 + 40, 38, 240, 32);
        place(one ? layer1RightArrow : layer2RightArrow, x0 + 284, 38, 28, 32);
        const std::array<std::pair<ImageKnob*, const char*>, 4> knobs = {
            std::pair{one ? layer1VolumeKnob : layer2VolumeKnob, "VOLUME"}, {one ? layer1SemiTuneKnob : layer2SemiTuneKnob, "SEMI"},
            {one ? layer1DetuneKnob : layer2DetuneKnob, "DETUNE"}, {one ? layer1PanKnob : layer2PanKnob, "PAN"}};
        for (std::size_t i = 0; i < knobs.size(); ++i) {
            // The columns start 14, 90, 166 and 242 units into the frame, so the last knob, 58
            // wide, ends at 300 of the frame's 320.
            const double x = x0 + 14 + double(i) * 76;
            place(knobs[i].first, x, 84, knobSide, knobSide);
            place(captionOf(QStringLiteral("caption-%1-%2").arg(n, knobs[i].second)), x - 8, 144, knobSide + 16, 16);
        }
        QWidget* osc = one ? layer1OscContainer : layer2OscContainer;
        QWidget* pwm = one ? layer1PWMContainer : layer2PWMContainer;
        // The containers come first, because the picker and the captions inside take their width
        // from them. Those children use coordinates relative to their container, so x0 does not
        // appear in their geometry.
        place(osc, x0 + 8, 176, 200, 100);
        place(pwm, x0 + 226, 176, 86, 100);
        (one ? static_cast<QWidget*>(layer1OscWavePicker) : layer2OscWavePicker)->setGeometry(0, int(8 * sy), osc->width(), int(64 * sy));
        osc->findChild<QLabel*>(QStringLiteral("caption"))->setGeometry(0, int(76 * sy), osc->width(), int(16 * sy));
        (one ? layer1PWMKnob : layer2PWMKnob)->setGeometry(int(14 * sx), int(8 * sy), int(knobSide * sx), int(knobSide * sy));
        pwm->findChild<QLabel*>(QStringLiteral("caption"))->setGeometry(0, int(76 * sy), pwm->width(), int(16 * sy));
    }
    const double mx = more_panel::kMiddleLeft;
    place(captionOf(QStringLiteral("ampTitle")), mx + 8, 8, 200, 20);
    // Knob and caption are paired in column order. The release entry uses the member label, which
    // carries no object name to search for.
    const std::array<std::pair<ImageKnob*, QLabel*>, 5> amp = {
        std::pair{attackKnob, captionOf(QStringLiteral("caption-amp-ATTACK"))}, {decayKnob, captionOf(QStringLiteral("caption-amp-DECAY"))},
        {sustainKnob, captionOf(QStringLiteral("caption-amp-SUSTAIN"))}, {releaseKnob, labelRelease},
        {layerMixerKnob, captionOf(QStringLiteral("caption-amp-MIX"))}};
    const std::array<std::pair<ImageKnob*, QLabel*>, 5> filter = {
        std::pair{samplerFilterAttackKnob, captionOf(QStringLiteral("caption-filter-ATTACK"))},
        {samplerFilterDecayKnob, captionOf(QStringLiteral("caption-filter-DECAY"))},
        {samplerFilterSustainKnob, captionOf(QStringLiteral("caption-filter-SUSTAIN"))},
        {samplerFilterReleaseKnob, captionOf(QStringLiteral("caption-filter-RELEASE"))},
        {samplerFilterVelocityKnob, captionOf(QStringLiteral("caption-filter-VELOCITY"))}};
    // Both envelopes share the same five columns, at 10, 76, 142, 208 and 274 units into the
    // middle frame; the last knob ends at 332 of 340.
    for (std::size_t i = 0; i < 5; ++i) {
        const double x = mx + 10 + double(i) * 66;
        place(amp[i].first, x, 32, knobSide, knobSide);
        place(amp[i].second, x - 6, 92, knobSide + 12, 16);
        place(filter[i].first, x, 150, knobSide, knobSide);
        place(filter[i].second, x - 6, 210, knobSide + 12, 16);
    }
    place(captionOf(QStringLiteral("filterTitle")), mx + 8, 122, 160, 22);
    place(adsrFilterLinkToggle, mx + 266, 120, 62, 22);
    place(captionOf(QStringLiteral("caption-keytrack")), mx + 8, 244, 90, 40);
    place(keytrackParamLabel, mx + 100, 248, 120, 32);
    place(keytrackPlusButton, mx + 226, 248, 40, 32);
    keytrackParamLabel->setStyleSheet(QStringLiteral("border-radius: %1px;").arg(keytrackParamLabel->height() / 10));
    // An open browser covers the whole panel, so it has to follow each new size.
    if (PCMController* browser = openPCMController()) browser->setGeometry(rect());
}

void MoreController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), more_panel::kPanel);
    // Until the widgets exist only the background is painted, without frames.
    if (layer1SoundButton == nullptr) return;
    const double sx = width() / more_panel::kDesignWidth;
    const double sy = height() / more_panel::kDesignHeight;
    painter.setPen(QPen(QColor(56, 58, 62), 1));
    painter.setBrush(more_panel::kFrame);
    // These two positions repeat the formula for x0 in layOut. Dividing by sx cancels the later
    // multiplication, so a margin of 12 stays 12 real pixels at any width. Changing it in one
    // place alone would pull the frames away from their contents.
    const double left = leftFrameConstraint / sx;
    const double right = 1024 - 320 - rightFrameConstraint / sx;
    for (const auto& [x, w] : {std::pair{left, 320.0}, {right, 320.0}, {more_panel::kMiddleLeft, more_panel::kMiddleWidth}})
        painter.drawRoundedRect(QRectF(x * sx, 4 * sy, w * sx, 292 * sy), 8, 8);
}

void MoreController::bindParameters() {
    // The conductor's controls in the order of `controls()`.
    static constexpr std::array<InstrumentParameter Conductor::*, 28> fields = {
        &Conductor::layer1SoundControl,
        &Conductor::layer1SemiControl,
        &Conductor::layer1DetuneControl,
        &Conductor::layer1PanControl,
        &Conductor::layerMixControl,
        &Conductor::layer2SoundControl,
        &Conductor::layer2SemiControl,
        &Conductor::layer2DetuneControl,
        &Conductor::layer2PanControl,
        &Conductor::layer1VolumeControl,
        &Conductor::layer2VolumeControl,
        &Conductor::adsrFilterLinkEnableControl,
        &Conductor::attackControl,
        &Conductor::decayControl,
        &Conductor::sustainControl,
        &Conductor::releaseControl,
        &Conductor::filterAttackControl,
        &Conductor::filterDecayControl,
        &Conductor::filterSustainControl,
        &Conductor::filterReleaseControl,
        &Conductor::layer1OscModeControl,
        &Conductor::layer2OscModeControl,
        &Conductor::layer1OscWaveControl,
        &Conductor::layer2OscWaveControl,
        &Conductor::filterTrackingControl,
        &Conductor::layer1PWMControl,
        &Conductor::layer2PWMControl,
        &Conductor::filterVelocityControl,
    };
    // Pairs the two lists by position, so a control added to controls() needs its field at the
    // same index in the table above, and the array size has to grow with it.
    bindControls(controls(), fields);
}

void MoreController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    // A browser still open from the last showing is closed, so the panel comes back with its own
    // controls in view.
    hidePCMController();
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) {
        for (ParameterTextButton* button : {layer1SoundButton, layer2SoundButton}) {
            button->setFont(platform::uiFont(more_panel::kDisplayFont, 11));
            button->titlePointSize = 11;
        }
    }
}

void MoreController::viewDidAppear() {
    // The list from controls() is filled by now, since the widgets were made when the view loaded.
    bindParameters();
    ControlPanel::viewDidAppear();
    const auto& c = conductor();
    // The link may have been switched while the panel was out of sight, so the dimming is taken
    // from the instrument and not from the toggle.
    if (c) setFilterEnvelopeKnobsDimmed(c->instrument->isADSRFilterLinkEnabled.load() > 0);
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) applyPhoneLayout();
    if (!didShowTips && tipsCount <= 1) showTips();
    if (c) {
        setOscContainersHidden(1, !c->instrument->core->layer1OscMode());
        setOscContainersHidden(2, !c->instrument->core->layer2OscMode());
    }
}

void MoreController::applyPhoneLayout() {
    // The size that lets the RELEASE caption fit its label sets the font for the whole panel, and
    // the second size passed on is 3 larger.
    const double size = fontSizeToFitWidth(*labelRelease);
    setPhoneFontSizes(*this, size, size + 3);
    const double w = width();
    const double h = height();
    double titlePoints = 11;
    // Width decides first: the narrowest range gets margins of 8 and 9-point sound names, the next
    // 10 points, anything wider 11. The height test follows and overrides the font only, so a
    // narrow but tall panel shows 12 points and still keeps the margins of 8.
    if (w < UIConstants::layoutWidth812) {
        leftFrameConstraint = 8;
        rightFrameConstraint = 8;
        titlePoints = 9;
    } else if (w < UIConstants::layoutWidth852) {
        titlePoints = 10;
    }
    if (h >= UIConstants::layoutHeight266) titlePoints = 12;
    for (ParameterTextButton* button : {layer1SoundButton, layer2SoundButton}) {
        button->setFont(platform::uiFont(more_panel::kDisplayFont, titlePoints));
        button->titlePointSize = titlePoints;
    }
    // layOut moves the child widgets, but the frames are painted by the panel itself from the same
    // margins, so it needs a repaint as well.
    layOut();
    update();
}

void MoreController::showTips() {
    tip_ = TipBubbleView::show(true, layer2OscToggle, this, QString::fromUtf8(kTipText),
                               TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::top), nullptr,
                               screenVariant());
    ++tipsCount;
    didShowTips = false;
    // The bubble closes by itself after three seconds. It may have been deleted earlier, hence the
    // test of tip_ inside the task.
    platform::Scheduler::after(3.0, this, [this] {
        if (tip_) tip_->dismiss();
    });
}

// ---- sounds

std::shared_ptr<const SFZDefinition> MoreController::layerSound(int layer) const {
    // Gives the sound the instrument's core holds for a layer, or null without a conductor. Any
    // number other than 1 means layer 2.
    const auto& c = conductor();
    if (!c) return nullptr;
    return layer == 1 ? c->instrument->core->layer1SFZ() : c->instrument->core->layer2SFZ();
}

// Moves a layer to the neighbouring sound in the sorted list. It does nothing without a conductor,
// without a list, or while the layer has no sound to step from.
void MoreController::stepSound(int layer, bool forward) {
    const auto& c = conductor();
    if (!c || !filteredSFZs || filteredSFZs->empty()) return;
    const auto current = layerSound(layer);
    if (!current) return;
    // The position is searched by id on each step instead of being remembered, because the browser
    // or a preset can change the sound in between. An oscillator sound is not in this list, so
    // stepping then starts as if from the first entry.
    const auto found = std::find_if(filteredSFZs->begin(), filteredSFZs->end(),
                                    [&](const SFZDefinition& sound) { return sound.id == current->id; });
    const std::optional<std::size_t> at =
        found != filteredSFZs->end() ? std::optional<std::size_t>(found - filteredSFZs->begin()) : std::nullopt;
    const SFZDefinition& target = (*filteredSFZs)[steppedSoundIndex(at, filteredSFZs->size(), forward)];
    if (layer == 1) {
        c->selectLayer1Sound(target);
    } else {
        c->selectLayer2Sound(target);
    }
    markSoundChanged();
}

void MoreController::markSoundChanged() {
    // The selection cleared the flag while the sampler reloads; it holds the conductor itself.
    std::shared_ptr<Conductor> c = conductor();
    // The task holds its own shared pointer, so it stays valid even if the panel is destroyed
    // within the half second. It uses the pointer without a test, which is why both callers check
    // for a conductor first.
    platform::Scheduler::after(0.5, std::weak_ptr<const void>(c), [c] { c->isPresetLoaded = true; });
}

void MoreController::selectNextSound(int layer) { stepSound(layer, true); }
void MoreController::selectPreviousSound(int layer) { stepSound(layer, false); }
void MoreController::layer1LeftButton() { selectPreviousSound(1); }
void MoreController::layer1RightButton() { selectNextSound(1); }
void MoreController::layer2LeftButton() { selectPreviousSound(2); }
void MoreController::layer2RightButton() { selectNextSound(2); }

void MoreController::soundPickerOneTapped() {
    // Set before the browser opens, because showPCMController reads it, and kept afterwards so
    // that presetLoadedNotification knows which layer the browser is showing.
    selectedLayer = 1;
    showPCMController();
}

void MoreController::soundPickerTwoTapped() {
    selectedLayer = 2;
    showPCMController();
}

// Creates the browser on first use and hands back the same one until hidePCMController lets go of
// it. The cache is a guarded pointer, so a browser deleted elsewhere also leads to a new one.
PCMController* MoreController::pcmController() {
    if (!pcmControllerCache_) pcmControllerCache_ = new PCMController();
    return pcmControllerCache_.data();
}

// Hands the browser its layer, sounds and current selection before adding it as a child screen, so
// its view can already use them when it comes up.
void MoreController::showPCMController() {
    PCMController* browser = pcmController();
    browser->delegate = this;
    browser->layer = selectedLayer;
    browser->didShowTips = didShowPCMControllerTips;
    // Read afresh at each opening, unlike the arrow list from viewDidLoad, and with oscillator
    // sounds included. Without a table the browser gets an empty list.
    const auto database = makeSoundDatabase();
    browser->allSFZs = database ? database->sfzs : std::vector<SFZDefinition>{};
    if (const auto& c = conductor()) {
        if (const auto current = layerSound(selectedLayer)) browser->selectedSFZ = *current;
        browser->isHeroAnimation = c->isHeroAnimation;
    }
    browser->setGeometry(rect());
    addChildScreen(browser, this);
    // Puts the browser above the panel's own controls, which are its siblings.
    browser->raise();
}

void MoreController::hidePCMController() {
    PCMController* browser = pcmControllerCache_.data();
    if (browser == nullptr) return;
    // Released: the next opening makes a new browser. Deleted later, as the call may come from
    // inside the browser's own button.
    pcmControllerCache_.clear();
    // The local pointer is still needed here, as the cache was cleared above. Leaving the screen
    // first takes the browser out of view before Qt deletes it on a later turn of the event loop.
    browser->removeFromParentScreen();
    browser->deleteLater();
}

// Called by the browser through its delegate pointer when a sound is chosen. It follows the same
// path as the arrows, but with the given sound and no search.
void MoreController::didSelectSound(int layer, const SFZDefinition& sound) {
    const auto& c = conductor();
    if (!c) return;
    if (layer == 1) {
        c->selectLayer1Sound(sound);
    } else {
        c->selectLayer2Sound(sound);
    }
    markSoundChanged();
    // Kept on the panel because the browser is discarded on closing; the next one receives it in
    // showPCMController.
    didShowPCMControllerTips = true;
}

// ---- key tracking

void MoreController::plusKeytrackingTouchDown() { setKeytrackStep(keytrackParamLabel->stepValue + 1); }

// Wraps the step and sends it through the label's own callback, so the button takes the same route
// as a change made on the label. Plus at step 3 asks for 4, which becomes 0. The callback takes a
// normalized value, hence the conversion from the range 0 to 3.
void MoreController::setKeytrackStep(double x) {
    const int step = keytrackStep(x);
    keytrackParamLabel->callback()(tw::normalized(double(step), 0.0, 3.0, 1.0));
}

// ---- views that follow the sound

double MoreController::alphaOf(const QWidget* view) {
    return panelsections::alpha(*view);
}

void MoreController::setFilterEnvelopeKnobsDimmed(bool dimmed) {
    postToMain([this, dimmed] {
        // Tested when the task runs, since a notification can arrive before the view is loaded and
        // the knobs would not exist yet.
        if (!isViewLoaded()) return;
        for (ImageKnob* knob : {samplerFilterAttackKnob, samplerFilterDecayKnob, samplerFilterSustainKnob, samplerFilterReleaseKnob}) {
            panelsections::setAlpha(*knob, dimmed ? 0.5 : 1.0);
            // Dimming alone would leave the knobs usable. With this attribute Qt passes mouse
            // events through to the widget beneath. The velocity knob is left out of the list and
            // stays active.
            knob->setAttribute(Qt::WA_TransparentForMouseEvents, dimmed);
        }
    });
}

// Shows or hides a layer's wave picker and PWM knob together, by way of the containers that hold
// them and their captions.
void MoreController::setOscContainersHidden(int layer, bool hidden) {
    postToMain([this, layer, hidden] {
        for (QWidget* view : layer == 1 ? std::array<QWidget*, 2>{layer1OscContainer, layer1PWMContainer}
                                        : std::array<QWidget*, 2>{layer2OscContainer, layer2PWMContainer})
            view->setHidden(hidden);
    });
}

void MoreController::receivedNotif(const platform::Notification& notification) {
    ControlPanel::receivedNotif(notification);
    // Notifications meant for another instrument give no info here and stop at the next line, so
    // several instruments can run side by side.
    const auto info = userInfoForThisInstrument(notification);
    if (!info) return;
    const auto normalized = info->find(AppUserInfoKey::normalized);
    const auto param = info->find(AppUserInfoKey::param);
    if (normalized == info->end() || param == info->end()) return;
    // Given a pointer, any_cast returns null on a wrong type instead of throwing. The match is
    // exact: a value stored as double would be ignored, not converted.
    const auto* value = std::any_cast<float>(&normalized->second);
    const auto* parameter = std::any_cast<BaseParameter>(&param->second);
    if (value == nullptr || parameter == nullptr) return;
    if (*parameter == BaseParameter::layer1OscMode) setOscContainersHidden(1, *value > 0);
    if (*parameter == BaseParameter::layer2OscMode) setOscContainersHidden(2, *value > 0);
}

void MoreController::presetLoadedNotification(const platform::Notification& notification) {
    ControlPanel::presetLoadedNotification(notification);
    const auto& c = conductor();
    if (!c || !isAddressedToThisInstrument(notification)) return;
    setFilterEnvelopeKnobsDimmed(c->instrument->isADSRFilterLinkEnabled.load() == 1);
    // Copied now, so the task refers to the layer that was selected when the preset loaded, even
    // if another one is picked before it runs.
    const int layer = selectedLayer;
    postToMain([this, layer] {
        // Looked up inside the task because the browser may have been closed since the
        // notification. The new selection is set before the reload so that the refreshed list can
        // reflect it.
        PCMController* browser = openPCMController();
        if (browser == nullptr || !browser->isViewLoaded()) return;
        if (const auto current = layerSound(layer)) browser->selectedSFZ = *current;
        browser->reloadSounds();
    });
}

TipBubbleView* MoreController::tipView() const { return tip_.data(); }
