/*
 * Lets the player set the keyboard's octaves, labels, colour and velocity through four rows of
 * exclusive segments. viewDidLoad builds the controls, connects each to its handler and then
 * selects the segments from the public fields, so the fields must be set before the view loads. A
 * click runs from the button group through onChange to a handler, which updates the field and
 * tells the delegate. The keyboard pictures are drawn through the asset store and shown in a
 * label.
 */
#include "Kestrix/UI/PopUpControllers/PopUpKeySettingsController.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

namespace {

const QColor kNormalTitle = QColor::fromRgbF(0.7333f, 0.7333f, 0.7333f);
const QColor kSelectedTint = QColor::fromRgbF(0.3754f, 0.3745f, 0.3929f);
constexpr QSize kPictureSize(360, 60);

QString segmentStyle() {
    return QStringLiteral(
               "QPushButton { color: %1; background: #1e1e20; border: 1px solid #555558; padding: 5px 4px; }"
               "QPushButton:checked { color: white; background: %2; }")
        .arg(kNormalTitle.name(), kSelectedTint.name());
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(platform::uiFont("AvenirNext-Regular", 13));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(kNormalTitle.name()));
    return label;
}

} // namespace

SegmentedControl::SegmentedControl(const std::vector<QString>& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Each button's group id is its position, so ids and segment indexes are the same number
    // throughout the class.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], this);
        button->setCheckable(true);
        button->setFont(platform::uiFont("AvenirNext-Regular", 13));
        button->setStyleSheet(segmentStyle());
        group_->addButton(button, static_cast<int>(i));
        row->addWidget(button);
    }
    // idClicked follows a click, by the mouse or from click(), but not setChecked. That is why
    // setSelectedSegmentIndex can set up the control without running a handler.
    QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int) { onChange(*this); });
}

int SegmentedControl::count() const { return static_cast<int>(group_->buttons().size()); }

// The group's checkedId is already −1 when no button is checked, so no case of its own is needed.
int SegmentedControl::selectedSegmentIndex() const { return group_->checkedId(); }

void SegmentedControl::setSelectedSegmentIndex(int index) {
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
        return;
    }
    // None selected: an exclusive group keeps one checked, so let go of it for the moment.
    group_->setExclusive(false);
    // Exclusivity is off just for this line, because an exclusive group refuses to uncheck its
    // checked button. It goes back on right after, or later clicks could leave several segments
    // checked.
    if (QAbstractButton* checked = group_->checkedButton()) checked->setChecked(false);
    group_->setExclusive(true);
}

void SegmentedControl::click(int index) {
    // Goes through the button itself, so the check mark, the group's signal and onChange follow as
    // for a real click. An index without a button does nothing.
    if (QAbstractButton* button = group_->button(index)) button->click();
}

// ---- the pop-up

void PopUpKeySettingsController::registerPictures() {
    // The loop below registers the light picture first and the dark one last, so finding the dark
    // one means that both are there. Swapping the order would break this test.
    if (platform::AssetStore::contains(kDarkKeysImage)) return;
    for (const bool dark : {false, true}) {
        platform::AssetStore::registerImage(dark ? kDarkKeysImage : kLightKeysImage, kPictureSize,
                                            [dark](QPainter& painter, const QSize& size) {
                                                // A temporary keyboard widget is built, set up and
                                                // rendered at the requested size whenever the store
                                                // calls this function. The value of dark is captured
                                                // by copy, because the loop variable is gone by
                                                // then.
                                                SynthKeyboard keyboard(size.width(), size.height(), 3, 2, true);
                                                keyboard.labelMode = 1;
                                                keyboard.darkMode = dark;
                                                keyboard.onKeys = {64, 67, 71};
                                                keyboard.render(&painter);
                                            });
    }
}

PopUpKeySettingsController::PopUpKeySettingsController(QWidget* parent) : platform::Screen(parent) {
    // The pictures must be registered before viewDidLoad asks the store for them by name.
    registerPictures();
    resize(kWidth, kHeight);
}

void PopUpKeySettingsController::viewDidLoad() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);

    auto* top = new QHBoxLayout();
    auto* title = heading(QStringLiteral("KEYBOARD SETTINGS"), this);
    title->setFont(platform::uiFont("AvenirNext-Regular", 16));
    // Done is pinned over the pop-up rather than laid out, so this row is made as tall as Done,
    // and the spacing at its end keeps Done's width free.
    title->setMinimumHeight(popoverlook::kDoneHeight);
    top->addWidget(title);
    top->addStretch();
    top->addSpacing(popoverlook::kDoneWidth);
    column->addLayout(top);

    keyboardImage = new QLabel(this);
    keyboardImage->setAlignment(Qt::AlignCenter);
    keyboardImage->setMinimumHeight(kPictureSize.height());
    column->addWidget(keyboardImage);

    column->addWidget(heading(QStringLiteral("Octaves"), this));
    octaveRangeSegment = new SegmentedControl({"1", "2", "3", "4", "5"}, this);
    column->addWidget(octaveRangeSegment);
    column->addWidget(heading(QStringLiteral("Key labels"), this));
    labelModeSegment = new SegmentedControl({"None", "C only", "All keys"}, this);
    column->addWidget(labelModeSegment);
    column->addWidget(heading(QStringLiteral("Keys"), this));
    keyboardModeSegment = new SegmentedControl({"Light", "Dark"}, this);
    column->addWidget(keyboardModeSegment);
    column->addWidget(heading(QStringLiteral("Velocity"), this));
    velocitySegment = new SegmentedControl({"Fixed", "Touch height", "Inverted"}, this);
    column->addWidget(velocitySegment);
    column->addStretch();

    // The handlers are connected before the starting segments are selected; this is harmless
    // because a selection made in code doesn't report, so opening the pop-up sends nothing to the
    // delegate.
    octaveRangeSegment->onChange = [this](SegmentedControl& sender) { octaveRangeDidChange(sender); };
    labelModeSegment->onChange = [this](SegmentedControl& sender) { keyLabelDidChange(sender); };
    keyboardModeSegment->onChange = [this](SegmentedControl& sender) { keyboardModeDidChange(sender); };
    velocitySegment->onChange = [this](SegmentedControl& sender) { velocityDidChange(sender); };

    // What the storyboard gives: light keys.
    keyboardModeSegment->setSelectedSegmentIndex(0);
    showImage(kLightKeysImage);

    // Octaves count from 1 and segments from 0: the default range 2 selects segment 1, titled "2".
    // A range outside 1 to 5 finds no button and leaves none selected.
    octaveRangeSegment->setSelectedSegmentIndex(octaveRange - 1);
    labelModeSegment->setSelectedSegmentIndex(labelMode);
    if (darkMode) {
        showImage(kDarkKeysImage);
        keyboardModeSegment->setSelectedSegmentIndex(1);
    }
    velocitySegment->setSelectedSegmentIndex(static_cast<int>(velocitySetting));

    doneButton = popoverlook::makeDoneButton(this);
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { closeButton(); });
    // Pinned after the other widgets exist; placing it also raises it, so it lies above them and
    // gets its clicks.
    popoverlook::pinDone(*doneButton);
}

void PopUpKeySettingsController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    popoverlook::paintFrame(painter, QRectF(rect()));
}

void PopUpKeySettingsController::showImage(const std::string& name) {
    // The name is kept even when the label doesn't exist yet, so keyboardImageName() answers
    // before the view loads.
    imageName_ = name;
    if (keyboardImage == nullptr) return;
    const double ratio = devicePixelRatioF();
    QPixmap picture = QPixmap::fromImage(platform::AssetStore::image(name, ratio));
    // Marking the pixmap with the screen's ratio makes the label divide its pixels by that ratio,
    // so on a high-density screen the picture gets sharper instead of larger.
    picture.setDevicePixelRatio(ratio);
    keyboardImage->setPixmap(picture);
}

void PopUpKeySettingsController::notifyDelegate() {
    // Octaves, label mode and colour travel together, so a change of one also resends the other
    // two from the fields. The weak pointer is locked for the call, and a delegate that is gone is
    // skipped.
    if (const auto target = delegate.lock()) target->keySettingsChanged(octaveRange, labelMode, darkMode);
}

void PopUpKeySettingsController::octaveRangeDidChange(SegmentedControl& sender) {
    // The inverse of the selection in viewDidLoad: segment 2 gives 3 octaves.
    octaveRange = sender.selectedSegmentIndex() + 1;
    notifyDelegate();
}

void PopUpKeySettingsController::keyLabelDidChange(SegmentedControl& sender) {
    labelMode = sender.selectedSegmentIndex();
    notifyDelegate();
}

void PopUpKeySettingsController::keyboardModeDidChange(SegmentedControl& sender) {
    darkMode = sender.selectedSegmentIndex() == 1;
    // The picture changes before the delegate is told and doesn't depend on it, so the preview
    // follows the choice even without a delegate.
    showImage(darkMode ? kDarkKeysImage : kLightKeysImage);
    notifyDelegate();
}

void PopUpKeySettingsController::velocityDidChange(SegmentedControl& sender) {
    const int index = sender.selectedSegmentIndex();
    // Index 2 is inverted and 1 is normal; 0 and also −1, for no selection, fall to fixed.
    velocitySetting = index == 2   ? KeyboardVelocitySetting::inverted
                      : index == 1 ? KeyboardVelocitySetting::normal
                                   : KeyboardVelocitySetting::fixed;
    const auto target = delegate.lock();
    if (!target) return;
    // Velocity bypasses notifyDelegate: the mode is written straight into the live keyboard, if
    // there is one, and the settings are stored afterwards in either case.
    if (SynthKeyboard* keyboard = target->keyboardView()) keyboard->velocitySetting = velocitySetting;
    target->storeAppSettings();
}

void PopUpKeySettingsController::closeButton() { dismiss(); }
