/*
 * Builds the main synth panel and keeps its captions, info text and waveform in step with the
 * sound. The constructor makes the widgets and groups them into sections; layOut places those
 * sections in two rows on each resize, and paintEvent draws their frames. Showing the panel binds
 * the controls to the conductor and, half a second later, creates the waveform plot. Notifications
 * about the filter type or a loaded preset don't touch the widgets directly but post an update to
 * the main queue. The margin and text-height fields are shared state: the phone and plug-in passes
 * change them and then call layOut, which reads them.
 */
#include "Kestrix/UI/ViewControllers/MainController.hpp"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/UI/TWNodeFFTPlot.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"

namespace {

using namespace panelsections;

// Seconds between the panel's first appearance and the creation of the waveform plot in
// setupOutputPlot.
constexpr double kPlotDelay = 0.5;
/// The plug-in's layout pass fits the plot to its container this much later.
constexpr double kPlugInPlotFitDelay = 0.05;
// Used both as a length limit and as a start index in infoTextShown: zero-based index 40 is the
// 41st character.
constexpr std::size_t kShortInfoText = 40;
const QColor kFrameGrey{34, 34, 34};

// Draws the word mark at 176 by 36 pixels. layOut uses the same two numbers for the logo's aspect
// ratio, so a change of size here has to be made there too.
QImage logoImage() {
    QImage image(QSize(176, 36), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before the text is drawn;
    // otherwise noise would show around the letters.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(198, 204, 210));
    painter.setFont(platform::uiFont("AvenirNextCondensed-Regular", 28));
    painter.drawText(image.rect(), Qt::AlignCenter, "KESTRIX");
    return image;
}

// The tip points down, since y grows downwards: the corners are (2,2), (22,2) and (12,18). The
// 2-pixel margin leaves room for the antialiased edges.
QImage triangleImage() {
    QImage image(QSize(24, 20), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(2, 2);
    path.lineTo(22, 2);
    path.lineTo(12, 18);
    path.closeSubpath();
    painter.fillPath(path, QColor(167, 176, 185));
    return image;
}

/// Draws the rolling plot area behind the waveform.
class PlotContainer : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The default pen would add an outline, so it is switched off and the rounded area is pure
    // fill.
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 33));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

} // namespace

// Creates the widgets as children of the panel, so Qt deletes them with it. Containers come before
// what they hold: the filter picker lives in filterPickerContainer and the placeholder line in
// fftContainer. No parameter is bound here; that waits for viewDidAppear.
MainController::MainController(QWidget* parent) : ControlPanel(parent) {
    setFont(platform::uiFont("AvenirNext-Regular", 13)); // the panel's own family, whatever the application's
    mainVolumeKnob = makeKnob(this);
    limiterKnob = makeKnob(this);
    verbToggle = makeToggle(this, "ON");
    verbSizeKnob = makeKnob(this);
    verbLoCutKnob = makeKnob(this);
    verbMixKnob = makeKnob(this);
    delayToggle = makeToggle(this, "ON");
    delayTimeKnob = makeKnob(this);
    delayFeedbackKnob = makeKnob(this);
    delayMixKnob = makeKnob(this);
    autoPanRateKnob = makeKnob(this);
    autoPanDepthKnob = makeKnob(this);
    freqBackgroundView = new RoundedFrameView(this);
    cutoffKnob = makeKnob(this);
    rezKnob = makeKnob(this);
    filterPickerContainer = new RoundedFrameView(this);
    filterTypePicker = new FilterWavePicker(filterPickerContainer);
    distortionToggle = makeToggle(this, "ON");
    distortionAmountKnob = makeKnob(this);
    filterEGStrengthKnob = makeKnob(this);
    noiseLevelKnob = makeKnob(this);

    fftContainer = new PlotContainer(this);
    fftLinePlaceHolder = new QWidget(fftContainer);
    fftLinePlaceHolder->setStyleSheet("background: rgb(238, 238, 238);");
    triangleIndicator = new ImageView(this);
    triangleIndicator->setImage(triangleImage());
    labelInfoTextDisplay = new QLabel(this);
    labelInfoTextDisplay->setFont(platform::uiFont("AvenirNext-Regular", 10));
    labelInfoTextDisplay->setWordWrap(true);
    labelInfoTextDisplay->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Preset texts are shown literally. With Qt's automatic format, a text that looks like markup
    // would be rendered as rich text.
    labelInfoTextDisplay->setTextFormat(Qt::PlainText);
    {
        QPalette palette = labelInfoTextDisplay->palette();
        palette.setColor(QPalette::WindowText, kCaptionColor);
        labelInfoTextDisplay->setPalette(palette);
    }
    logoImageInfoText = new ImageView(this);
    logoImageInfoText->setImage(logoImage());

    const auto section = [this](const QString& title, std::vector<Cell> cells) {
        Section s = makeSection(this, title);
        s.cells = std::move(cells);
        return s;
    };
    const auto knob = [this](QWidget* view, const QString& caption) {
        return Cell{view, makeCaption(this, caption), CellKind::knob, 1};
    };
    const auto toggle = [this](QWidget* view) { return Cell{view, makeCaption(this, ""), CellKind::toggle, 0.8}; };
    // These two captions are kept in members, unlike those made by the knob helper, because
    // updateFilterLabels rewrites them when the filter type changes.
    cutoffLabel = makeCaption(this, "CUTOFF");
    rezLabel = makeCaption(this, "REZ");
    // The order of these pushes matters, because layOut addresses the sections by index: 0 to 3
    // form the upper row, 4 to 7 the lower one. Inserting a section shifts the later ones and
    // needs the same change there.
    sections_.push_back(section("MASTER", {knob(mainVolumeKnob, "VOLUME"), knob(limiterKnob, "LIMITER")}));
    sections_.push_back(section("REVERB", {toggle(verbToggle), knob(verbSizeKnob, "SIZE"), knob(verbLoCutKnob, "LO CUT"),
                                           knob(verbMixKnob, "MIX")}));
    sections_.push_back(section("DELAY", {toggle(delayToggle), knob(delayTimeKnob, "TIME"),
                                          knob(delayFeedbackKnob, "FEEDBACK"), knob(delayMixKnob, "MIX")}));
    sections_.push_back(section("FILTER", {Cell{cutoffKnob, cutoffLabel, CellKind::knob, 1},
                                           Cell{rezKnob, rezLabel, CellKind::knob, 1}, knob(filterEGStrengthKnob, "ENV"),
                                           Cell{filterPickerContainer, makeCaption(this, "TYPE"), CellKind::fill, 1.4}}));
    sections_.push_back(section("AUTO PAN", {knob(autoPanRateKnob, "RATE"), knob(autoPanDepthKnob, "DEPTH")}));
    sections_.push_back(section("DRIVE", {toggle(distortionToggle), knob(distortionAmountKnob, "AMOUNT")}));
    sections_.push_back(section("NOISE", {knob(noiseLevelKnob, "LEVEL")}));
    sections_.push_back(section("OUTPUT", {Cell{fftContainer, nullptr, CellKind::fill, 3.2}}));
    // The cell has no view and only reserves space. layOut reads the frame's geometry and puts the
    // info text and the logo inside it by hand.
    infoSection_ = section("PRESET", {Cell{nullptr, nullptr, CellKind::fill, 2.8}});

    freqBackgroundView->lower();
    // Comes last because layOut indexes sections_ without checking its size, so the sections must
    // exist before a resize event can arrive.
    resize(kPadWidth, kHeight);
}

// Observing stops while this class's members still exist. By the time the base destructor runs,
// sections_ is gone and virtual calls no longer reach the overrides here.
MainController::~MainController() { stopObserving(); }

std::vector<ParameterController*> MainController::controls() const {
    return {mainVolumeKnob,    limiterKnob,      verbToggle,       verbSizeKnob,         verbLoCutKnob,
            verbMixKnob,       delayToggle,      delayTimeKnob,    delayFeedbackKnob,    delayMixKnob,
            autoPanRateKnob,   autoPanDepthKnob, cutoffKnob,       rezKnob,              filterTypePicker,
            distortionToggle,  distortionAmountKnob, filterEGStrengthKnob, noiseLevelKnob};
}

void MainController::bindParameters() {
    using C = Conductor;
    // Entry i belongs to entry i of controls(); index 14, for example, is the filter type picker
    // and layer1FilterTypeControl. Both lists must be changed together. Leaving an entry out here
    // still compiles, since std::array fills the rest with null member pointers.
    static const std::array<InstrumentParameter C::*, 19> fields{
        &C::volumeMasterControl,   &C::limiterControl,       &C::reverbEnableControl,   &C::reverbSizeControl,
        &C::reverbLoCutControl,    &C::reverbMixControl,     &C::delayEnableControl,    &C::delayTimeControl,
        &C::delayFeedbackControl,  &C::delayMixControl,      &C::autopanRateControl,    &C::autopanDepthControl,
        &C::cutoffControl,         &C::rezControl,           &C::layer1FilterTypeControl, &C::distortionEnableControl,
        &C::distortionAmountControl, &C::filterStrengthControl, &C::noiseVolumeControl,
    };
    bindControls(controls(), fields);
}

// ---- Appearance -------------------------------------------------------------------------------

void MainController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    scheduleInfoTextUpdate();
    freqBackgroundView->borderColor = kFrameGrey;
    freqBackgroundView->borderWidth = 1.0;
    // Half the height as radius turns the frame into a pill. layOut sets the same value again
    // whenever the height may have changed.
    freqBackgroundView->cornerRadius = freqBackgroundView->height() / 2.0;
    filterPickerContainer->borderColor = kFrameGrey;
    filterPickerContainer->borderWidth = 1.5;
    filterPickerContainer->cornerRadius = filterPickerContainer->height() / 2.0;
    // The filter type may have changed while the panel was hidden, so the captions are refreshed
    // before it shows.
    updateFilterLabels();
}

void MainController::viewDidAppear() {
    bindParameters();
    ControlPanel::viewDidAppear();
    // The plot is created once and then kept, so later appearances only resume. If the panel
    // appears twice within the delay, two tasks are queued, and the second finds outputPlot set
    // and returns.
    if (didCreatePlot) {
        resumeFFTPlot();
    } else {
        postToMainAfter(kPlotDelay, [this] { setupOutputPlot(); });
    }
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone) {
        const double w = width();
        // The two width tests differ at exactly 812: such a panel gets the small fonts and the
        // 28-pixel text height but keeps its margins. At 811 it gets the 8-pixel margins as well.
        if (w < 812) {
            leftFrameConstraint = 8;
            rightFrameConstraint = 8;
        }
        if (w <= 812) {
            setPhoneFontSizes(*this, 9, 11);
            QFont font = labelInfoTextDisplay->font();
            font.setPixelSize(8);
            labelInfoTextDisplay->setFont(font);
            hudTextHeightConstraint = 28;
        }
        // The margins and the text height are only numbers until layOut applies them, so it has to
        // run after the tests above.
        layOut();
    }
    // The plug-in keeps the placeholder on the first showing only when an iOS app runs on a Mac,
    // which this platform never is: both variants hide it.
    if (fftLinePlaceHolder != nullptr) fftLinePlaceHolder->hide();
    freqBackgroundView->cornerRadius = freqBackgroundView->height() / 2.0;
    freqBackgroundView->update();
}

void MainController::viewWillDisappear() {
    ControlPanel::viewWillDisappear();
    pauseFFTPlot();
}

// ---- Notifications ----------------------------------------------------------------------------

void MainController::receivedNotif(const platform::Notification& notification) {
    ControlPanel::receivedNotif(notification);
    // Only the key of the layer-1 filter type leads to new captions; other notifications end with
    // the base class. The update is posted because Qt widgets may be touched only on the main
    // thread.
    if (notification.name == BaseParameter(BaseParameter::layer1FilterType).key())
        postToMain([this] { updateFilterLabels(); });
}

void MainController::presetLoadedNotification(const platform::Notification& notification) {
    ControlPanel::presetLoadedNotification(notification);
    scheduleInfoTextUpdate();
}

void MainController::scheduleInfoTextUpdate() {
    postToMain([this] { updateInfoText(); });
}

// ---- Info text --------------------------------------------------------------------------------

bool MainController::isOwnInfoText(std::string_view text) {
    // The comparisons are exact and case-sensitive, so "Kestrix " with a trailing space counts as
    // the preset's own text.
    return !text.empty() && text != InstrumentPreset::kDefaultInfoText && text != "Your Preset" && text != "Kestrix";
}

QString MainController::infoTextShown(std::string_view text) {
    // Characters are code points; invalid UTF-8 reads as replacement characters.
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Working on UCS-4 makes one list entry one code point, so a cut cannot split a surrogate
    // pair, and characters outside the basic plane count once towards the limit.
    const QList<uint> points = whole.toUcs4();
    const auto cut = [&](qsizetype end) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), end);
    };
    // A blank line wins whatever the text's length: "Pad\n\nSoft" gives "Pad", and a text that
    // starts with two line feeds gives an empty string. Writing the bound as i + 1 keeps the
    // look-ahead inside the list and also covers an empty or one-character text.
    for (qsizetype i = 0; i + 1 < points.size(); ++i) {
        if (points[i] == '\n' && points[i + 1] == '\n') return cut(i);
    }
    if (points.size() > static_cast<qsizetype>(kShortInfoText)) {
        // Line feeds before index 40 are kept. With 60 characters and line feeds at indexes 10 and
        // 42, the result is the first 42 characters, including the one at 10.
        for (qsizetype i = static_cast<qsizetype>(kShortInfoText); i < points.size(); ++i) {
            if (points[i] == '\n') return cut(i);
        }
    }
    return whole;
}

void MainController::updateInfoText() {
    const auto& c = conductor();
    // Without a conductor or a current preset, the label keeps the text it had.
    if (c == nullptr || !c->currentPreset) return;
    const std::string& text = c->currentPreset->infoText;
    if (isOwnInfoText(text)) logoImageInfoText->hide();
    labelInfoTextDisplay->setText(infoTextShown(text));
}

// ---- Filter captions --------------------------------------------------------------------------

void MainController::updateFilterLabels() {
    // Reads the type from the instrument's core rather than from the picker, so the result doesn't
    // depend on the picker having been updated first. Low-pass gives CUTOFF and REZ, high-pass
    // HIPASS and REZ, band-pass BAND and WIDTH.
    const auto& c = conductor();
    if (c == nullptr) return;
    const FilterWaveforms type = c->instrument->core->layer1FilterType();
    const bool lowpass = type == FilterWaveforms::lowpass;
    cutoffLabel->setText(lowpass ? "CUTOFF" : type == FilterWaveforms::highpass ? "HIPASS" : "BAND");
    rezLabel->setText(type == FilterWaveforms::bandpass ? "WIDTH" : "REZ");
    // The envelope knob works only with the low-pass filter. For the other types it is dimmed and
    // takes no touches, and the triangle above it fades too.
    setAlpha(*filterEGStrengthKnob, lowpass ? 1.0 : 0.5);
    setTouchesEnabled(*filterEGStrengthKnob, lowpass);
    triangleIndicator->setAlpha(lowpass ? 1.0 : 0.3);
}

// ---- The plot ---------------------------------------------------------------------------------

void MainController::setupOutputPlot() {
    const auto& c = conductor();
    // Makes repeated calls harmless: both the delayed task from viewDidAppear and startFFTDisplay
    // can get here, and the first one with a conductor creates the plot.
    if (c == nullptr || outputPlot != nullptr) return;
    for (QObject* child : fftContainer->children()) {
        if (child->isWidgetType()) delete child;
    }
    // layOut and viewDidAppear test this pointer before they use the placeholder, so it must not
    // keep its old value once the widget is gone.
    fftLinePlaceHolder = nullptr;
    outputPlot = new TWNodeOutputPlot(c->instrument->ampTracker, QRect(0, 0, fftContainer->width(), fftContainer->height()),
                                      1024, fftContainer);
    outputPlot->setMirror(true);
    outputPlot->setCenterLine(true);
    outputPlot->setBackgroundColor(QColor(62, 62, 67, 0));
    outputPlot->setLineColor(QColor(238, 238, 238));
    outputPlot->setGain(1.0f);
    // A quiet preset's few hundredths of full scale still fill the plot; silence stays flat.
    outputPlot->setAutoGain(true);
    // The field starts as true, so it is brought into line with the outline drawing set next. The
    // first tap then flips it to true and fills the plot.
    isAudioPlotFilled = false;
    outputPlot->setFill(false);
    outputPlot->setClickHandler([this] { audioPlotToggled(); });
    outputPlot->show();
    didCreatePlot = true;
}

void MainController::audioPlotToggled() {
    isAudioPlotFilled = !isAudioPlotFilled;
    std::vector<TWNodeOutputPlot*> plots;
    for (QObject* child : fftContainer->children()) {
        if (auto* plot = dynamic_cast<TWNodeOutputPlot*>(child)) plots.push_back(plot);
    }
    if (!plots.empty()) plots.front()->setFill(isAudioPlotFilled);
}

void MainController::startFFTDisplay() {
    // Before the panel has loaded this does nothing; viewDidAppear creates the plot later in that
    // case.
    if (!isLoaded()) return;
    setupOutputPlot();
    resumeFFTPlot();
}

void MainController::resumeFFTPlot() { withFFTPlot(true); }

void MainController::pauseFFTPlot() { withFFTPlot(false); }

void MainController::withFFTPlot(bool resume) {
    for (QObject* child : fftContainer->children()) {
        if (auto* plot = dynamic_cast<TWNodeFFTPlot*>(child)) {
            // The task runs later, when the plot may already be deleted. QPointer turns null in
            // that case, where a plain pointer would dangle.
            postToMain([plot = QPointer<TWNodeFFTPlot>(plot), resume] {
                if (plot.isNull()) return;
                if (resume) {
                    plot->resume();
                } else {
                    plot->pause();
                }
            });
            return;
        }
    }
}

// ---- Layout -----------------------------------------------------------------------------------

void MainController::resizeEvent(QResizeEvent* event) {
    // layOut runs in both variants. The plug-in then adds its own pass, which picks margins and
    // fonts for the new width and lays out again.
    ControlPanel::resizeEvent(event);
    layOut();
    if (screenVariant() == ScreenVariant::plugIn) compactLayoutPass();
}

void MainController::compactLayoutPass() {
    if (!isLoaded()) return;
    // Both outcomes set every value, so widening the window undoes the narrow look. A width of 812
    // gives margins of 8 and a text height of 28, while 813 gives 16 and 50.
    const bool narrow = width() <= 812;
    leftFrameConstraint = narrow ? 8 : 16;
    rightFrameConstraint = narrow ? 8 : 16;
    hudTextHeightConstraint = narrow ? 28 : 50;
    setPhoneFontSizes(*this, narrow ? 9 : 12, narrow ? 12 : 15);
    layOut();
    postToMainAfter(kPlugInPlotFitDelay, [this] {
        // The plot is looked up when the delay has passed, not when the task is queued, so one
        // created in the meantime is found and a deleted one is not used.
        for (QObject* child : fftContainer->children()) {
            if (auto* plot = dynamic_cast<TWNodeOutputPlot*>(child)) {
                postToMain([this, plot = QPointer<TWNodeOutputPlot>(plot)] {
                    if (plot) plot->setGeometry(0, 0, fftContainer->width(), fftContainer->height());
                });
                return;
            }
        }
    });
}

// Splits the height into two equal rows with 6 pixels above, between and below. At the default
// height of 300 a row is (300 - 18) / 2 = 141 pixels high, so the rows start at 6 and 153 and the
// lower one ends at 294.
void MainController::layOut() {
    const double w = width();
    const double h = height();
    const double gap = 6;
    const double top = 6;
    const double rowHeight = (h - top * 3) / 2;
    const QRectF first(leftFrameConstraint, top, w - leftFrameConstraint - rightFrameConstraint, rowHeight);
    const QRectF second(leftFrameConstraint, top * 2 + rowHeight, first.width(), rowHeight);
    layOutRow(first, {&sections_[0], &sections_[1], &sections_[2], &sections_[3]}, gap);
    layOutRow(second, {&sections_[4], &sections_[5], &sections_[6], &sections_[7], &infoSection_}, gap);

    // The filter: a pill behind cutoff and resonance, a frame round the type picker.
    const QRect knobs = cutoffKnob->geometry().united(rezKnob->geometry()).adjusted(-6, -4, 6, 4);
    freqBackgroundView->setGeometry(knobs);
    freqBackgroundView->cornerRadius = knobs.height() / 2.0;
    // Stacks the pill below its siblings, or it would cover the two knobs it frames.
    freqBackgroundView->lower();
    const QRect pickerArea = filterPickerContainer->rect();
    // The picker is at most 40 pixels high and centred vertically: a 60-pixel container puts it at
    // y = 10, and a 30-pixel one is filled from top to bottom.
    const int pickerHeight = std::min(pickerArea.height(), 40);
    filterTypePicker->setGeometry(QRect(6, (pickerArea.height() - pickerHeight) / 2, std::max(0, pickerArea.width() - 12),
                                        pickerHeight));
    filterPickerContainer->cornerRadius = filterPickerContainer->height() / 2.0;
    const QRect env = filterEGStrengthKnob->geometry();
    // The triangle is 12 wide and 10 high, so these offsets centre it over the envelope knob with
    // its tip on the knob's top edge.
    triangleIndicator->setGeometry(env.left() + env.width() / 2 - 6, env.top() - 10, 12, 10);

    // The info text under its title, the logo centred below.
    const QRect info = infoSection_.frame->geometry();
    const int textTop = info.top() + 22;
    labelInfoTextDisplay->setGeometry(info.left() + 8, textTop, info.width() - 16,
                                      static_cast<int>(std::min<double>(hudTextHeightConstraint, info.bottom() - textTop)));
    const int logoWidth = std::min(info.width() - 16, 140);
    // Multiplying before dividing matters in integer arithmetic: 140 * 36 / 176 is 28, whereas 36
    // / 176 on its own would be 0.
    const int logoHeight = logoWidth * 36 / 176;
    logoImageInfoText->setGeometry(info.center().x() - logoWidth / 2, info.bottom() - logoHeight - 8, logoWidth,
                                   logoHeight);
    // The plug-in's plot follows its container a moment later (compactLayoutPass).
    if (outputPlot != nullptr && screenVariant() == ScreenVariant::app)
        outputPlot->setGeometry(0, 0, fftContainer->width(), fftContainer->height());
    if (fftLinePlaceHolder != nullptr)
        fftLinePlaceHolder->setGeometry(8, fftContainer->height() / 2, std::max(0, fftContainer->width() - 16), 1);
}

void MainController::paintEvent(QPaintEvent* /*event*/) {
    // The preset section is kept outside sections_, so it has to be added by hand or its frame
    // would not be drawn.
    std::vector<const panelsections::Section*> all;
    for (const auto& section : sections_) all.push_back(&section);
    all.push_back(&infoSection_);
    paintSections(*this, all);
}
