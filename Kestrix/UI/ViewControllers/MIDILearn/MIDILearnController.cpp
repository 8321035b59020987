/*
 * Lets the user tie synth parameters to MIDI controller numbers and keeps the result as a named
 * map. The parameters held by the conductor are the source of truth: the screen works on copied
 * records, so a change is written to the parameter first, then saved, then read back by
 * rebuildMappedDefinitions and shown by reloadMapsTable. A destination picked in the chooser or a
 * tapped table row sets the current parameter, and ADD joins it with the typed number. Map names
 * and table rows are refreshed through closures posted to the scheduler with a weak handle to
 * life_, and these read the screen's members when they run.
 */
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/Presets/UniqueName.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnShared.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace midi_learn_screen {

// Covers mouse and touch alike, so that eventFilter can react to the start of a press on either
// kind of input.
bool isPress(const QEvent* event) {
    return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin;
}

TitleLabel* makeTitle(const QString& text, QWidget* parent, double size) {
    auto* title = new TitleLabel(text, parent);
    title->setFont(platform::uiFont("AvenirNextCondensed-Regular", size));
    title->setStyleSheet("color: rgb(150, 160, 170);");
    return title;
}

/// One record per parameter of allParameterControls, in that order.
std::vector<MIDICCDefinition> definitionsOf(const Conductor& conductor) {
    // The records are copies, so a later change to a parameter's controllers does not show in them
    // until the list is built again.
    std::vector<MIDICCDefinition> list;
    for (const InstrumentParameter* parameter : conductor.allParameterControls())
        list.push_back({parameter->identifier(), parameter->midiControllers(),
                        std::string(parameter->baseParameter().displayName())});
    return list;
}

// Linear search that returns the first match, or null for an unknown identifier, which callers
// have to check for.
InstrumentParameter* parameterWithIdentifier(const Conductor& conductor, const std::string& identifier) {
    for (InstrumentParameter* parameter : conductor.allParameterControls())
        if (parameter->identifier() == identifier) return parameter;
    return nullptr;
}

} // namespace midi_learn_screen

using namespace midi_learn_screen;

// ---- MIDILearnCell ----

MIDILearnCell::MIDILearnCell(QWidget* parent) : QWidget(parent) {
    setObjectName(reuseIdentifier);
    paramLabel = new QLabel(this);
    paramLabel->setFont(platform::uiFont("AvenirNext-Regular", 15));
    // The labels let presses through, so a tap on the text reaches the cell's own mousePressEvent;
    // the clear button keeps its presses.
    paramLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    ccLabel = new QLabel(this);
    ccLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 13));
    ccLabel->setStyleSheet("color: rgb(150, 240, 190);");
    ccLabel->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    ccLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    clearButton = new midilearn::TrashButton(this);
    clearButton->inset = 11;
    QObject::connect(clearButton, &QAbstractButton::clicked, this, [this] { clearTapped(); });
    paramLabel->setStyleSheet(QString("color: %1;").arg(kSelectedText.name()));
}

// Controllers {1, 74} give "CC [1, 74]", and an empty list gives "CC []".
QString MIDILearnCell::controllersText(const std::vector<std::uint8_t>& ccs) {
    QStringList numbers;
    for (std::uint8_t cc : ccs) numbers << QString::number(cc);
    return "CC [" + numbers.join(", ") + "]";
}

// Also copies paramLabelText into the label, so that field must be filled before the call; a cell
// without one shows an empty name.
void MIDILearnCell::setSelected(bool selected) {
    selected_ = selected;
    paramLabel->setStyleSheet(QString("color: %1;").arg((selected ? kSelectedText : kText).name()));
    paramLabel->setText(QString::fromStdString(paramLabelText.value_or("")));
    update();
}

// Does nothing until both the identifier and the delegate are set. The delegate answers by
// changing the parameter and asking for new rows, which replaces this very cell.
void MIDILearnCell::clearTapped() {
    if (paramIdentifier && delegate != nullptr) delegate->clearMIDIControllers(*paramIdentifier);
}

void MIDILearnCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), selected_ ? kSelectedBackground : contentBackground);
}

void MIDILearnCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutContents();
}

// Places the contents from the right edge inwards. At a width of 400 the clear button starts at
// 356, the controller text covers 206 to 352, and the name gets 400 - 44 - 150 - 20 = 186 from 14
// on. The clamp keeps the name's width from going negative in a narrow cell.
void MIDILearnCell::layOutContents() {
    const int w = width();
    const int h = height();
    clearButton->setGeometry(w - 44, 0, 44, h);
    ccLabel->setGeometry(w - 44 - 150, 0, 146, h);
    paramLabel->setGeometry(14, 0, std::max(0, w - 44 - 150 - 20), h);
}

// onPress is called without a check, so it must be set before the cell can be pressed;
// reloadMapsTable does this for the cells it makes.
void MIDILearnCell::mousePressEvent(QMouseEvent* event) {
    event->accept();
    onPress();
}

// The placeholder row of an empty table. The plug-in text leaves out learning by touch because
// that button is hidden there.
NoDataCell::NoDataCell(ScreenVariant variant, QWidget* parent) : QLabel(parent) {
    const bool plugIn = variant == ScreenVariant::plugIn;
    setObjectName(plugIn ? plugInReuseIdentifier : reuseIdentifier);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setFont(platform::uiFont("AvenirNext-Regular", 14));
    setStyleSheet("color: rgb(150, 160, 170); padding: 12px;");
    setText(plugIn ? "No MIDI mappings yet.\nChoose a parameter, type a CC number and tap ADD."
                   : "No MIDI mappings yet.\nChoose a parameter, type a CC number and tap ADD,\nor tap LEARN BY TOUCH "
                     "and move your hardware.");
}

// ---- MIDILearnTable ----

MIDILearnTable::MIDILearnTable(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled by the wheel or a drag; a bar would take width from the rows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content widget keeps the size that layOutRows gives it, and the scroll range follows
    // from that size.
    setWidgetResizable(false);
    content_ = new QWidget;
    setWidget(content_);
    // Has to follow setWidget, which switches background filling on for the widget it receives.
    // With the fills off, the rounded panel painted by the screen behind the table stays visible.
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

// Takes ownership of the new rows and deletes the old ones at once, so it must not run inside a
// handler of one of those old rows. The two vectors must have equal length, because layOutRows
// reads a height for each row. The selection is dropped, and a caller that wants it back has to
// select again.
void MIDILearnTable::setRows(std::vector<QWidget*> rows, std::vector<int> heights) {
    for (QWidget* row : rows_) delete row;
    rows_ = std::move(rows);
    heights_ = std::move(heights);
    selected_.reset();
    for (QWidget* row : rows_) {
        row->setParent(content_);
        // A widget given to a parent that is already visible stays hidden until it is shown
        // explicitly.
        row->show();
    }
    layOutRows();
}

// An index outside the rows gives null here, and a height of 0 in rowHeight.
QWidget* MIDILearnTable::row(int index) const {
    return index >= 0 && index < rowCount() ? rows_[static_cast<std::size_t>(index)] : nullptr;
}

int MIDILearnTable::rowHeight(int index) const {
    return index >= 0 && index < rowCount() ? heights_[static_cast<std::size_t>(index)] : 0;
}

// An index outside the rows leaves the present selection and scroll position alone. The
// placeholder row is not a MIDILearnCell, so the cast passes over it.
void MIDILearnTable::selectRow(int index) {
    if (index < 0 || index >= rowCount()) return;
    selected_ = index;
    for (int i = 0; i < rowCount(); ++i)
        if (auto* cell = dynamic_cast<MIDILearnCell*>(rows_[static_cast<std::size_t>(i)])) cell->setSelected(i == index);
    const QWidget* shown = rows_[static_cast<std::size_t>(index)];
    // Centres the row: with y 400, height 40 and a viewport 200 high the target is 400 + 20 - 100
    // = 320. The clamp lets rows near either end stay off centre instead of scrolling past the
    // content.
    const int target = shown->y() + shown->height() / 2 - viewport()->height() / 2;
    verticalScrollBar()->setValue(std::clamp(target, verticalScrollBar()->minimum(), verticalScrollBar()->maximum()));
}

// Stacks the rows from the top, each starting where the one before it ended; the final sum becomes
// the content height, 0 without rows. The full width can be used because no scroll bar is ever
// shown.
void MIDILearnTable::layOutRows() {
    int y = 0;
    const int w = width();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setGeometry(0, y, w, heights_[i]);
        // Called directly because setGeometry brings no resize event when the size is unchanged,
        // and a hidden cell gets its event later.
        if (auto* cell = dynamic_cast<MIDILearnCell*>(rows_[i])) cell->layOutContents();
        y += heights_[i];
    }
    content_->resize(w, y);
}

void MIDILearnTable::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layOutRows();
}

// Checks characters, not the range: "999" can be typed and is turned down later by
// validateCCEntry. Empty text is acceptable, so the return key still reports it. isDigit also
// takes digits of other scripts, which parseControllerNumber rejects.
QValidator::State DigitsOnlyValidator::validate(QString& input, int&) const {
    for (const QChar c : input)
        if (!c.isDigit()) return Invalid;
    return Acceptable;
}

// ---- MIDILearnController ----

MIDILearnController::MIDILearnController(QWidget* parent) : platform::Screen(parent) {}

MIDILearnController::~MIDILearnController() {
    // The chooser holds a plain pointer to this screen and may still exist after this body has
    // run, so the pointer is cleared to stop it calling back.
    if (midiDestinationCache) midiDestinationCache->delegate = nullptr;
}

// Reads an optional sign and ASCII digits into 0 to 255, without trimming spaces. "007" gives 7
// and "-0" gives 0, while "", "+", "-5" and "12a" give nothing. The narrower MIDI limit of 127 is
// left to validateCCEntry.
std::optional<std::uint8_t> MIDILearnController::parseControllerNumber(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    if (at == text.size()) return std::nullopt;
    unsigned value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + unsigned(c - u'0');
        // Checked after each digit, so a long string stops early and value cannot overflow: "300"
        // fails at 30 * 10 + 0.
        if (value > 255) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

void MIDILearnController::viewDidLoad() {
    setAutoFillBackground(false);
    // layOut finds the titles by index, so the order in which they are added matters: 0 is the
    // heading, 1 the destination and 2 the number.
    titles_.push_back(makeTitle("MIDI LEARN", this, 17));
    midiListenerLabel = new QLabel("CC: --, Value: --", this);
    midiListenerLabel->setObjectName("midiListenerLabel");
    midiListenerLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    midiListenerLabel->setStyleSheet("QLabel { color: rgb(150, 240, 190); background: rgb(10, 26, 18); border: 2px "
                                     "solid black; border-radius: 4px; padding-left: 8px; }");
    titles_.push_back(makeTitle("DESTINATION", this, 12));
    paramSelectButton = new ParameterTextButton(this);
    paramSelectButton->setText("SELECT PARAMETER");
    paramSelectButton->setFont(platform::uiFont("AvenirNext-Regular", 14));
    // The button has no clicked connection; eventFilter opens the chooser when the press begins.
    paramSelectButton->installEventFilter(this);
    titles_.push_back(makeTitle("CC NUMBER", this, 12));
    ccNumberTextField = new QLineEdit(this);
    ccNumberTextField->setObjectName("ccNumberTextField");
    ccNumberTextField->setFont(platform::uiFont("lcd-hd44780u-a02", 15));
    ccNumberTextField->setPlaceholderText("0-127");
    ccNumberTextField->setValidator(new DigitsOnlyValidator(ccNumberTextField));
    ccNumberTextField->setStyleSheet("QLineEdit { color: white; background: rgb(17,17,17); border: 1px solid "
                                     "rgb(70,74,80); border-radius: 4px; padding: 2px 6px; }");
    QObject::connect(ccNumberTextField, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    addButton = midilearn::makeButton("ADD", this);
    midiLearnButton = midilearn::makeButton("LEARN BY TOUCH", this);
    doneButton = midilearn::makeButton("DONE", this);
    mapPresetLabel = new QLabel(this);
    mapPresetLabel->setObjectName("mapPresetLabel");
    mapPresetLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 14));
    mapPresetLabel->setStyleSheet("QLabel { color: rgb(238, 238, 238); background: rgb(24, 24, 24); border-radius: "
                                  "4px; padding-left: 8px; }");
    mapPresetLabel->setCursor(Qt::PointingHandCursor);
    mapPresetLabel->installEventFilter(this);
    newMapButton = midilearn::makeButton("NEW", this);
    loadMapButton = midilearn::makeButton("LOAD", this);
    saveMapButton = midilearn::makeButton("SAVE", this);
    clearAllButton = midilearn::makeButton("CLEAR ALL", this);
    midiMapsTableView = new MIDILearnTable(this);
    auv3WarningBox = new QLabel("Learning by touching the controls works in the standalone app.", this);
    auv3WarningBox->setObjectName("auv3WarningBox");
    auv3WarningBox->setWordWrap(true);
    auv3WarningBox->setAlignment(Qt::AlignCenter);
    auv3WarningBox->setFont(platform::uiFont("AvenirNext-Regular", 12));
    auv3WarningBox->setStyleSheet("QLabel { color: rgb(255, 214, 140); background: rgb(58, 44, 20); border: 1px solid "
                                  "rgb(150, 110, 40); border-radius: 4px; padding: 4px; }");
    auv3WarningBox->hide();
    // The button is hidden rather than left out, so the pointer stays valid for layOut, which
    // gives its width to DONE in the plug-in.
    if (screenVariant_ == ScreenVariant::plugIn) midiLearnButton->hide();

    QObject::connect(addButton, &QPushButton::clicked, this, [this] { addParamMappingTapped(); });
    QObject::connect(midiLearnButton, &QPushButton::clicked, this, [this] { MIDILearnTapped(); });
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { doneTapped(); });
    QObject::connect(newMapButton, &QPushButton::clicked, this, [this] { newPresetTapped(); });
    QObject::connect(loadMapButton, &QPushButton::clicked, this, [this] { loadMapPresetTapped(); });
    QObject::connect(saveMapButton, &QPushButton::clicked, this, [this] { saveMapPresetTapped(); });
    QObject::connect(clearAllButton, &QPushButton::clicked, this, [this] { clearAllTapped(); });

    // Registered after the buttons exist, because the popover options take them as anchors.
    registerSegue(
        loadMapSegue, [] { return std::unique_ptr<platform::Screen>(new LoadMapPopUp()); },
        platform::PopoverOptions{LoadMapPopUp::preferredSize, loadMapButton, true});
    registerSegue(
        saveMapSegue, [] { return std::unique_ptr<platform::Screen>(new SaveMapPopUp()); },
        platform::PopoverOptions{SaveMapPopUp::preferredSize, saveMapButton, true});
    layOut();
}

void MIDILearnController::layOut() {
    // A resize can arrive before viewDidLoad has made the controls; the table pointer stands for
    // all of them.
    if (midiMapsTableView == nullptr) return;
    const int w = width();
    const int h = height();
    const int margin = 12;
    // The left column takes 40 % of the width but at least 220. A width of 1000 gives left = 400
    // and col = 376; a width of 500 would give 200 and is raised to 220, so col = 196.
    const int left = std::max(220, w * 40 / 100);
    const int col = left - 2 * margin;
    titles_[0]->setGeometry(margin, 6, col, 28);
    midiListenerLabel->setGeometry(margin, 36, col, 32);
    titles_[1]->setGeometry(margin, 74, col, 18);
    paramSelectButton->setGeometry(margin, 94, col, 34);
    titles_[2]->setGeometry(margin, 134, col, 18);
    const int addWidth = 80;
    ccNumberTextField->setGeometry(margin, 154, col - addWidth - 8, 34);
    addButton->setGeometry(margin + col - addWidth, 154, addWidth, 34);
    const int half = (col - 8) / 2;
    midiLearnButton->setGeometry(margin, 200, half, 34);
    if (screenVariant_ == ScreenVariant::plugIn) {
        doneButton->setGeometry(margin, 200, col, 34);
    } else {
        // DONE takes what the halving leaves over, so an odd column width still ends flush with
        // the fields above.
        doneButton->setGeometry(margin + half + 8, 200, col - half - 8, 34);
    }
    // Shrinks with the space left below it: a height of 300 gives the full 48, 280 gives 28, and
    // 252 or less gives 0.
    auv3WarningBox->setGeometry(margin, 242, col, std::clamp(h - 242 - 10, 0, 48));

    const int right = left + margin / 2;
    const int rw = std::max(0, w - right - margin);
    mapPresetLabel->setGeometry(right, 8, rw, 30);
    // Four buttons with three gaps of 6. At a screen width of 1000, right is 406 and rw is 582, so
    // each button is (582 - 18) / 4 = 141 wide and the last one ends at 988, the right margin.
    const int buttonWidth = (rw - 3 * 6) / 4;
    int x = right;
    for (QPushButton* button : {newMapButton, loadMapButton, saveMapButton, clearAllButton}) {
        button->setGeometry(x, 44, buttonWidth, 30);
        x += buttonWidth + 6;
    }
    midiMapsTableView->setGeometry(right, 82, rw, std::max(0, h - 82 - 10));
}

void MIDILearnController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
    if (screenVariant_ == ScreenVariant::plugIn) compactLayoutPass();
}

// Picks font sizes by width, for the plug-in on each resize: below 812 gives 8 and 12, 812 to 932
// inclusive gives 10 and 14, and anything wider gives 12 and 18.
void MIDILearnController::compactLayoutPass() {
    const double w = width();
    if (w < 812) {
        ControlPanel::setPhoneFontSizes(*this, 8, 12);
    } else if (w <= 932) {
        ControlPanel::setPhoneFontSizes(*this, 10, 14);
    } else {
        ControlPanel::setPhoneFontSizes(*this, 12, 18);
    }
}

void MIDILearnController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), midilearn::kScreenBackground);
    if (midiMapsTableView != nullptr) {
        QPainterPath table;
        // Two pixels larger than the table on each side, so the panel shows as a rim around the
        // rows.
        table.addRoundedRect(QRectF(midiMapsTableView->geometry()).adjusted(-2, -2, 2, 2), 6, 6);
        painter.fillPath(table, QColor(40, 42, 46));
    }
}

// Returning true consumes the press, so the watched widget never sees it and the action runs once,
// at press time. Other events go on to the base class.
bool MIDILearnController::eventFilter(QObject* watched, QEvent* event) {
    if (isPress(event)) {
        if (watched == paramSelectButton) {
            paramSelectTapped();
            return true;
        }
        if (watched == mapPresetLabel) {
            presetLabelTapped();
            return true;
        }
    }
    return platform::Screen::eventFilter(watched, event);
}

void MIDILearnController::viewWillAppear() {
    // Done before the table is filled in viewDidAppear, which shows the list built here.
    rebuildMappedDefinitions();
    paramSelectButton->cornerRadius = 4;
    paramSelectButton->borderWidth = 1;
    paramSelectButton->borderColor = QColor(0, 0, 0);
    paramSelectButton->update();
    if (screenVariant_ == ScreenVariant::plugIn) auv3WarningBox->show();
}

void MIDILearnController::viewDidAppear() {
    if (platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone && width() <= phoneWidthLimit)
        ControlPanel::setPhoneFontSizes(*this, phoneLabelSize, phoneTitleSize);
    reloadMapsTable();
}

// Replaces both lists and the map name with what the conductor holds. Anything set in these
// members alone is lost here, so a new mapping must already be in the parameters and a new name in
// conductor->midiMapName. Without a conductor the old values stay.
void MIDILearnController::rebuildMappedDefinitions() {
    if (!conductor) return;
    currentMapPresetName = conductor->midiMapName;
    allMIDIDefinitions = definitionsOf(*conductor);
    // Compares case-sensitively, so capitals sort before lower-case letters. Equal names keep the
    // order of allParameterControls.
    std::stable_sort(allMIDIDefinitions.begin(), allMIDIDefinitions.end(),
                     [](const MIDICCDefinition& a, const MIDICCDefinition& b) { return a.displayName < b.displayName; });
    mappedMIDIDefinitions.clear();
    for (const MIDICCDefinition& definition : allMIDIDefinitions)
        if (!definition.ccs.empty()) mappedMIDIDefinitions.push_back(definition);
    updateLabels();
}

void MIDILearnController::updateLabels() {
    // The name is read when the closure runs, so a change made after posting is the one shown.
    // Upper case is for display; the stored name keeps its case.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        mapPresetLabel->setText(QString::fromStdString(currentMapPresetName).toUpper());
    });
}

// Builds new rows from mappedMIDIDefinitions as it stands when the closure runs, so a rebuild made
// between posting and running is taken in. The old rows go, and the row of the current parameter
// is then selected again.
void MIDILearnController::reloadMapsTable() {
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        std::vector<QWidget*> rows;
        std::vector<int> heights;
        if (mappedMIDIDefinitions.empty()) {
            rows.push_back(new NoDataCell(screenVariant_));
            heights.push_back(noDataRowHeight);
        }
        for (std::size_t i = 0; i < mappedMIDIDefinitions.size(); ++i) {
            const MIDICCDefinition& record = mappedMIDIDefinitions[i];
            auto* cell = new MIDILearnCell;
            cell->delegate = this;
            cell->paramIdentifier = record.identifier;
            cell->paramLabelText = record.displayName;
            cell->ccLabel->setText(MIDILearnCell::controllersText(record.ccs));
            cell->contentBackground = i % 2 == 0 ? kEvenRowBackground : kOddRowBackground;
            // Must come after paramLabelText is set, since this call writes the name into the
            // label.
            cell->setSelected(false);
            const int row = static_cast<int>(i);
            // The captured index matches the list these rows were built from, so a change to the
            // list has to be followed by a reload.
            cell->onPress = [this, row] {
                midiMapsTableView->selectRow(row);
                selectMapping(row);
            };
            rows.push_back(cell);
            heights.push_back(mappedRowHeight);
        }
        midiMapsTableView->setRows(std::move(rows), std::move(heights));
        // setRows has cleared the selection. The current parameter is looked up by display name,
        // and the first match wins; when it has no mapping, nothing is selected.
        if (mappedMIDIDefinitions.empty() || !currentMIDIParam) return;
        const auto found = std::find_if(
            mappedMIDIDefinitions.begin(), mappedMIDIDefinitions.end(),
            [&](const MIDICCDefinition& record) { return record.displayName == currentMIDIParam->displayName; });
        if (found != mappedMIDIDefinitions.end())
            midiMapsTableView->selectRow(static_cast<int>(found - mappedMIDIDefinitions.begin()));
    });
}

void MIDILearnController::presentAlert(const std::string& title, const std::string& message) {
    platform::Alert alert;
    alert.title = title;
    alert.message = message;
    alert.actions.push_back({"OK", platform::AlertActionStyle::Default, {}});
    platform::Alerts::current().present(std::move(alert), this);
}

// Accepts 0 to 127 and stores the number. Empty text and a number such as 200, which parses but is
// too large, both clear the field and bring up the alert.
void MIDILearnController::validateCCEntry() {
    const QString text = ccNumberTextField->text();
    const auto number = text.isEmpty() ? std::nullopt : parseControllerNumber(text);
    if (number && *number <= 127) {
        currentMIDICC = *number;
        consolePrint("Valid UInt8 number: " + std::to_string(*number));
        return;
    }
    ccNumberTextField->clear();
    presentAlert("Must be a MIDI CC #", "Please enter a number between 0 and 127.");
}

void MIDILearnController::textFieldShouldReturn() {
    ccNumberTextField->clearFocus();
    validateCCEntry();
}

// Needs a conductor and does not check for one, so callers do. It collects the map from the
// parameters, which means a change must reach its parameter before this call to be saved.
void MIDILearnController::saveMappedDefinitions() {
    mappedMIDIDefinitions = MIDIMap::midiMapFromParameters(*conductor);
    MIDIMap::saveMIDIMap(mappedMIDIDefinitions, currentMapPresetName);
}

void MIDILearnController::addParamMapping() {
    ccNumberTextField->clearFocus();
    validateCCEntry();
    if (!currentMIDIParam) {
        presentAlert("Oops!", "Please select a paramter destination first");
        return;
    }
    if (!currentMIDICC) {
        presentAlert("Oops!", "Please enter a MIDI CC Number first");
        return;
    }
    if (!conductor) return;
    InstrumentParameter* parameter = parameterWithIdentifier(*conductor, currentMIDIParam->identifier);
    if (parameter != nullptr) {
        // The parameter is handed a list with this single number. Saving comes next because it
        // reads the parameters back, and the rebuild and reload then show the result.
        parameter->setMidiControllers({*currentMIDICC});
        saveMappedDefinitions();
    }
    rebuildMappedDefinitions();
    reloadMapsTable();
}

void MIDILearnController::selectMapping(int row) {
    // Ends editing: a number being typed is not validated here.
    ccNumberTextField->clearFocus();
    if (row < 0 || row >= static_cast<int>(mappedMIDIDefinitions.size())) return;
    // A copy, so the values stay good even if the list is rebuilt later.
    const MIDICCDefinition record = mappedMIDIDefinitions[static_cast<std::size_t>(row)];
    if (record.ccs.empty()) return;
    currentMIDIParam = record;
    // The number field holds a single value, so a mapping with {1, 74} is shown as 1.
    currentMIDICC = record.ccs.front();
    const std::weak_ptr<const void> alive(life_);
    platform::Scheduler::post(alive, [this, name = record.displayName] {
        paramSelectButton->setText(QString::fromStdString(name));
    });
    platform::Scheduler::post(alive, [this, cc = record.ccs.front()] { ccNumberTextField->setText(QString::number(cc)); });
}

void MIDILearnController::clearMIDIControllers(const std::string& identifier) {
    if (!conductor) return;
    if (InstrumentParameter* parameter = parameterWithIdentifier(*conductor, identifier)) {
        parameter->removeAllMidiControllers();
        consolePrint("Cleared midiControllers for identifier: " + identifier);
    } else {
        consolePrint("Identifier not found in allParameterControls");
    }
    // Also runs for an unknown identifier; the map is then saved again from the parameters as they
    // are.
    saveMappedDefinitions();
    rebuildMappedDefinitions();
    reloadMapsTable();
}

// The delegate carries out the reset, and this method itself saves no map. The lists are read from
// the parameters afterwards to pick up the result.
void MIDILearnController::clearAllTapped() {
    if (delegate != nullptr) delegate->resetMIDIMappings();
    rebuildMappedDefinitions();
    reloadMapsTable();
}

// Starts a map under a name not yet among the saved ones and records it as the chosen map. This
// method writes no map itself; later saves from this screen use the new name.
void MIDILearnController::newMap() {
    const std::string name = kx::makeUniqueName(newMapBaseName, MIDIMap::savedMIDIMapNames());
    currentMapPresetName = name;
    platform::Defaults::standard().setString(MIDIMap::kChosenMapKey, name);
    if (delegate != nullptr) delegate->resetMIDIMappings();
    if (conductor) {
        // Set before the rebuild below, which copies this name back and would otherwise restore
        // the old one.
        conductor->midiMapName = name;
        conductor->isNORD_A1MIDIMap.store(false);
        conductor->isNORDLEAD2.store(false);
    }
    updateLabels();
    reloadMapsTable();
    rebuildMappedDefinitions();
}

void MIDILearnController::didLoadMap(const std::string& name, const std::vector<MIDICCDefinition>& definitions) {
    consolePrint("Loaded map '" + name + "' with " + std::to_string(definitions.size()) + " MIDI CCs");
    platform::Defaults::standard().setString(MIDIMap::kChosenMapKey, name);
    // The reset comes before applyMIDIMap; in the opposite order it would act on the mappings just
    // applied.
    if (delegate != nullptr) delegate->resetMIDIMappings();
    mappedMIDIDefinitions = definitions;
    currentMapPresetName = name;
    if (!conductor) return;
    MIDIMap::applyMIDIMap(*conductor, name, definitions);
    updateLabels();
    // Replaces the list assigned above with what the parameters hold after the map was applied, so
    // the table shows the actual state.
    rebuildMappedDefinitions();
    reloadMapsTable();
}

void MIDILearnController::didSaveMap(const std::string& name) {
    currentMapPresetName = name;
    updateLabels();
    platform::Defaults::standard().setString(MIDIMap::kChosenMapKey, name);
    // Keeps the conductor in step, because the next rebuild takes the map name from there.
    if (conductor) conductor->midiMapName = name;
}

// Reuses a chooser that still exists and otherwise makes one. Delegate, conductor and list are set
// before it becomes a child screen, so they are in place when its view comes up.
void MIDILearnController::showDestinationPicker() {
    if (!conductor) return;
    MIDIDestinationController* chooser = midiDestinationCache;
    if (chooser == nullptr) {
        chooser = new MIDIDestinationController;
        midiDestinationCache = chooser;
    }
    chooser->delegate = this;
    chooser->conductor = conductor;
    std::vector<MIDICCDefinition> destinations = allMIDIDefinitions;
    // Sorts a copy without regard to case, unlike the table: "Lead" comes before "LFO" here,
    // whereas the case-sensitive order puts "LFO" first.
    std::stable_sort(destinations.begin(), destinations.end(), [](const MIDICCDefinition& a, const MIDICCDefinition& b) {
        return kx::unicodeLowercased(a.displayName) < kx::unicodeLowercased(b.displayName);
    });
    chooser->allDestinations = std::move(destinations);
    addChildScreen(chooser, this);
    chooser->setGeometry(rect());
    chooser->raise();
}

// The choice is kept even before the view is loaded; just the button text is skipped then, as the
// button does not exist yet. The name is copied into the closure because the reference may not
// outlive the call.
void MIDILearnController::didSelectDestination(const MIDICCDefinition& destination) {
    currentMIDIParam = destination;
    if (!isViewLoaded()) return;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, name = destination.displayName] {
        paramSelectButton->setText(QString::fromStdString(name));
    });
}

void MIDILearnController::closeDestinationChooser() {
    MIDIDestinationController* chooser = midiDestinationCache;
    if (chooser == nullptr) return;
    chooser->removeFromParentScreen();
    // Called from the chooser's own button: it goes once that handler has returned.
    chooser->deleteLater();
}

// Gives each popover its starting state and makes this screen its delegate, so that the outcome
// comes back through didLoadMap or didSaveMap.
void MIDILearnController::prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget*) {
    if (identifier == loadMapSegue) {
        if (auto* load = dynamic_cast<LoadMapPopUp*>(&destination)) {
            load->selectedMapName = currentMapPresetName;
            load->delegate = this;
        }
    } else if (identifier == saveMapSegue) {
        if (auto* save = dynamic_cast<SaveMapPopUp*>(&destination)) {
            save->currentMapPresetName = currentMapPresetName;
            save->myMidiCCs = mappedMIDIDefinitions;
            save->delegate = this;
        }
    }
}

// ---- Actions ----

void MIDILearnController::doneTapped() {
    // An open popover is closed first, so it does not stay up over a hidden panel.
    if (presentedScreen() != nullptr) dismissPopover();
    if (delegate != nullptr) delegate->hideMIDILearnPanel();
}

void MIDILearnController::MIDILearnTapped() {
    // The button is hidden in the plug-in, and this check also stops calls that arrive by another
    // way.
    if (screenVariant_ == ScreenVariant::plugIn) return;
    if (presentedScreen() != nullptr) dismissPopover();
    if (delegate != nullptr) delegate->startMIDILearnFromUI(fromAboutPage);
}

void MIDILearnController::paramSelectTapped() { showDestinationPicker(); }
// Opens the same popover as the LOAD button; what differs is the widget passed as the source.
void MIDILearnController::presetLabelTapped() { performSegue(loadMapSegue, mapPresetLabel); }
void MIDILearnController::loadMapPresetTapped() { performSegue(loadMapSegue, loadMapButton); }
void MIDILearnController::saveMapPresetTapped() { performSegue(saveMapSegue, saveMapButton); }
void MIDILearnController::newPresetTapped() { newMap(); }
void MIDILearnController::addParamMappingTapped() { addParamMapping(); }
