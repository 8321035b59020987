/*
 * Draws the button pictures in code, registers them by name in the asset store, and builds the two
 * kinds of row that show them. A row takes its state through updateDisplay(), configure() or
 * setSelected(), which keep the uncut name in the label's "fullText" property and then run
 * layoutRow(). That step places the children and cuts the name to the width left over, and a
 * resize runs it again from the same property. Button presses travel through callbacks to the
 * row's delegate, and are dropped while none is set.
 */
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetCollection.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

namespace preset_rows {

bool isPhone() { return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Phone; }

namespace {

// Joins ten points, 36 degrees apart and alternating between the outer and inner radius, starting
// straight up because y grows downwards. The centre sits 3% low since a five-pointed star reaches
// less far below its centre than above it. At 24 x 24 the centre is (12, 12.72) and the outer
// radius 10.56, so the top point is at y 2.16 and the lowest ones near y 21.3.
QPainterPath starPath(const QSizeF& size) {
    const QPointF centre(size.width() / 2, size.height() / 2 + size.height() * 0.03);
    const double outer = std::min(size.width(), size.height()) * 0.44;
    const double inner = outer * 0.45;
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    return path;
}

void drawFavorite(QPainter& painter, const QSize& size, bool filled) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath star = starPath(QSizeF(size));
    // The fill goes first so that the outline stays whole on top of it.
    if (filled) painter.fillPath(star, QColor(244, 197, 66));
    painter.setPen(QPen(filled ? QColor(250, 220, 120) : QColor(200, 204, 210), 1.5));
    painter.drawPath(star);
}

void drawShare(QPainter& painter, const QSize& size) {
    painter.setRenderHint(QPainter::Antialiasing);
    // Points are fractions of the size, so the shape scales with the picture, while the pen width
    // stays fixed.
    const double w = size.width(), h = size.height();
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(w * 0.35, h * 0.45), QPointF(w * 0.22, h * 0.45),
                                    QPointF(w * 0.22, h * 0.85), QPointF(w * 0.78, h * 0.85),
                                    QPointF(w * 0.78, h * 0.45), QPointF(w * 0.65, h * 0.45)}));
    painter.drawLine(QPointF(w * 0.5, h * 0.15), QPointF(w * 0.5, h * 0.62));
    painter.drawPolyline(QPolygonF({QPointF(w * 0.36, h * 0.29), QPointF(w * 0.5, h * 0.15),
                                    QPointF(w * 0.64, h * 0.29)}));
}

void drawEdit(QPainter& painter, const QSize& size) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath pencil;
    pencil.moveTo(w * 0.25, h * 0.75);
    pencil.lineTo(w * 0.3, h * 0.58);
    pencil.lineTo(w * 0.68, h * 0.2);
    pencil.lineTo(w * 0.8, h * 0.32);
    pencil.lineTo(w * 0.42, h * 0.7);
    pencil.closeSubpath();
    painter.drawPath(pencil);
    painter.drawLine(QPointF(w * 0.2, h * 0.85), QPointF(w * 0.8, h * 0.85));
}

void drawDuplicate(QPainter& painter, const QSize& size) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    painter.setPen(QPen(Qt::white, 1.6));
    painter.drawRoundedRect(QRectF(w * 0.2, h * 0.3, w * 0.45, h * 0.5), 2, 2);
    painter.drawRoundedRect(QRectF(w * 0.38, h * 0.15, w * 0.45, h * 0.5), 2, 2);
}

void drawArrow(QPainter& painter, const QSize& size, bool right) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    QPainterPath path;
    // The left arrow mirrors the right one about the middle: at width 30 the right arrow has its
    // tip at 21.6 and its back at 10.2, the left one at 8.4 and 19.8.
    const double tip = right ? w * 0.72 : w * 0.28, back = right ? w * 0.34 : w * 0.66;
    path.moveTo(back, h * 0.22);
    path.lineTo(tip, h * 0.5);
    path.lineTo(back, h * 0.78);
    painter.setPen(QPen(QColor(200, 208, 216), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

void drawLoading(QPainter& painter, const QSize& size) {
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    const double radius = std::min(w, h) * 0.07;
    // Three dots at 30%, 50% and 70% of the width grow more opaque to the right, with alpha 110,
    // 170 and 230.
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(QColor(200, 208, 216, 110 + 60 * i));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(w * (0.3 + 0.2 * i), h * 0.5), radius, radius);
    }
}

} // namespace

void registerPictures() {
    // One name stands for the whole set, so the pictures have to be registered together here.
    // Every ImageButton constructor calls this, and the check makes the repeated calls cheap.
    if (platform::AssetStore::contains(kFavorite)) return;
    const QSize icon(24, 24);
    platform::AssetStore::registerImage(kFavorite, icon, [](QPainter& p, const QSize& s) { drawFavorite(p, s, false); });
    platform::AssetStore::registerImage(kFavoriteFilled, icon,
                                        [](QPainter& p, const QSize& s) { drawFavorite(p, s, true); });
    platform::AssetStore::registerImage("tw_share", icon, drawShare);
    platform::AssetStore::registerImage("tw_edit", icon, drawEdit);
    platform::AssetStore::registerImage("tw_duplicate", icon, drawDuplicate);
    const QSize arrow(30, 30);
    platform::AssetStore::registerImage("left-arrow", arrow, [](QPainter& p, const QSize& s) { drawArrow(p, s, false); });
    platform::AssetStore::registerImage("right-arrow", arrow, [](QPainter& p, const QSize& s) { drawArrow(p, s, true); });
    platform::AssetStore::registerImage("loading", arrow, drawLoading);
}

} // namespace preset_rows


// ---- ImageButton ----

ImageButton::ImageButton(QWidget* parent) : PresetUIButton(parent) {
    // Registration has to come before the first setImageNamed(), which looks the picture up in the
    // store at once.
    preset_rows::registerPictures();
    backgroundColor = QColor(0, 0, 0, 0);
}

void ImageButton::setImageNamed(const std::string& name) {
    imageName_ = name;
    // The picture is fetched for the pixel ratio at the moment of the call.
    iconImage = platform::AssetStore::image(name, devicePixelRatioF());
    update();
}

// ---- TableCell ----

void TableCell::setSelected(bool selected, bool /*animated*/) {
    // Overrides call this first, so that isSelected() already gives the new value when they lay
    // out. update() merely queues the repaint, so a background_ set after this call is still the
    // one painted.
    selected_ = selected;
    update();
}

void TableCell::paintEvent(QPaintEvent*) {
    // Unselected rows carry a colour with alpha 0; skipping it leaves whatever lies behind the row
    // showing.
    if (background_.alpha() == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), background_);
}

namespace {

void setTextColour(QLabel* label, const QColor& colour) {
    // Works on a copy of the label's palette, so its other colour roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* rowLabel(QWidget* parent, double phoneSize, double size) {
    auto* label = new QLabel(parent);
    label->setFont(platform::uiFont("AvenirNext-Regular", preset_rows::isPhone() ? phoneSize : size));
    // Clicks on the name fall through to the row instead of stopping at the label.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A name that looks like markup is shown literally; QLabel would otherwise guess the format
    // from the text.
    label->setTextFormat(Qt::PlainText);
    // Names may be long or hold line breaks: one elided line.
    label->setWordWrap(false);
    return label;
}

/// The text as one line: control characters (line breaks among them) shown as blanks.
QString oneLine(const std::string& text) {
    QString line = QString::fromStdString(text);
    // Replaces in place, one blank for one character, so "A\nB" becomes "A B" with its length
    // unchanged.
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    return line;
}

void setElidedText(QLabel* label, const QString& text) {
    // The uncut text is kept because the label itself may hold a shortened one. Eliding that again
    // after the row widens could never bring the lost letters back.
    label->setProperty("fullText", text);
    const QFontMetrics metrics(label->font());
    // A label without width yet gets the full text; the next layout with a real width cuts it.
    label->setText(label->width() > 0 ? metrics.elidedText(text, Qt::ElideRight, label->width()) : text);
}

} // namespace

// ---- PresetCollectionCell ----

PresetCollectionCell::PresetCollectionCell(QWidget* parent) : TableCell(parent) {
    nameLabel = rowLabel(this, kPhoneFontSize, kFontSize);
    setTextColour(nameLabel, Qt::white);
    editButtonsView = new QWidget(this);
    shareButton = new ImageButton(editButtonsView);
    shareButton->setImageNamed("tw_share");
    // The button sits inside the row's own child widget, so the captured row is there for as long
    // as the button can be pressed.
    shareButton->callback = [this](double) { sharePressed(); };
    editButton = new ImageButton(editButtonsView);
    editButton->setImageNamed("tw_edit");
    editButton->callback = [this](double) { editPressed(); };
    // The preset rows' button face, so a bank's buttons read as buttons too.
    for (ImageButton* button : {shareButton, editButton}) {
        button->backgroundColor = QColor(81, 88, 95);
        button->cornerRadius = 4;
    }
    // Comes last because it reaches the label and both buttons through updateDisplay(). No
    // collection is set yet, so the row starts with the placeholder text.
    setSelected(false, false);
}

void PresetCollectionCell::setSelected(bool selected, bool animated) {
    // Must precede updateDisplay(), which derives the edit width and the buttons' visibility from
    // isSelected().
    TableCell::setSelected(selected, animated);
    setTextColour(nameLabel, selected ? QColor(Qt::white) : kText);
    background_ = selected ? kSelectedBackground : QColor(65, 70, 77, 0);
    updateDisplay();
}

bool PresetCollectionCell::isEditableBank() const {
    // The cast gives null for an empty cell as well as for a collection that is not a bank, so
    // both count as not editable. The favourites bank is recognised by its name alone.
    const auto* bank = dynamic_cast<const PresetBank*>(collection.get());
    return bank != nullptr && bank->name() != PresetsManager::kFavoritesName;
}

// Has to be called after `collection` or `bankText` is assigned, since they are plain fields that
// refresh nothing by themselves. With bankText "3" and a collection named "Pads" the row reads "3:
// Pads"; without a collection bankText is ignored.
void PresetCollectionCell::updateDisplay() {
    QString text;
    if (collection) {
        if (bankText) text = QString::fromStdString(*bankText) + ": ";
        text += oneLine(collection->name());
    } else {
        text = "No collection defined in cell";
    }
    nameLabel->setProperty("fullText", text);
    editButtonWidth = isSelected() ? kEditWidth : 0;
    // Visibility is settled before layoutRow(), which gives room to the buttons that are not
    // hidden. The favourites bank can be shared but not edited, so it shows one button where other
    // banks show two.
    editButton->setVisible(isSelected() && isEditableBank());
    shareButton->setVisible(isSelected() && dynamic_cast<const PresetBank*>(collection.get()) != nullptr);
    layoutRow();
}

void PresetCollectionCell::sharePressed() {
    // The delegate is a plain pointer the row does not own, so it must outlive the row or be set
    // back to null.
    if (delegate != nullptr) delegate->shareBank();
}

void PresetCollectionCell::editPressed() {
    if (delegate != nullptr) delegate->editBank(*this);
}

void PresetCollectionCell::resizeEvent(QResizeEvent* event) {
    TableCell::resizeEvent(event);
    layoutRow();
}

void PresetCollectionCell::layoutRow() {
    const int h = height();
    // The edit area opens with the selection; the buttons shown in it each get a square of the
    // row's height (as the preset rows' buttons do), the area widening past its 50 points when
    // both need it.
    std::vector<ImageButton*> shown;
    // isHidden() reports a button's own state. isVisible() would be false until the whole window
    // is on screen, and a row laid out before that would get no buttons.
    if (editButtonWidth > 0)
        for (ImageButton* button : {shareButton, editButton})
            if (!button->isHidden()) shown.push_back(button);
    const int gap = 6;
    const int inset = std::max(2, h / 8);
    // With a row height of 40 the inset is 5 and the side 30. Two buttons need 2 * 30 + 6 + 6 = 72
    // points, so the area widens from 50 to 72; a single one needs 36 and the area stays at 50. An
    // unselected row has none and gets width 0.
    const int side = std::max(0, h - 2 * inset);
    const int count = static_cast<int>(shown.size());
    const int needed = count > 0 ? count * side + (count - 1) * gap + gap : 0;
    const int edit = std::max(int(editButtonWidth), needed);
    editButtonsView->setGeometry(width() - edit, 0, edit, h);
    for (int i = 0; i < count; ++i) shown[static_cast<std::size_t>(i)]->setGeometry(i * (side + gap), inset, side, side);
    // Starts 10 points in and ends 4 before the edit area: in a row 300 wide with an area of 72,
    // the name gets 214.
    nameLabel->setGeometry(10, 0, std::max(0, width() - edit - 14), h);
    setElidedText(nameLabel, nameLabel->property("fullText").toString());
}

// ---- PresetCell ----

PresetCell::PresetCell(QWidget* parent) : TableCell(parent) {
    presetNameLabel = rowLabel(this, kPhoneFontSize, kFontSize);
    cellButtons = new QWidget(this);
    // Takes the action as a member pointer, so the three buttons share one face and differ in
    // picture and request.
    const auto makeButton = [this](const char* image, void (PresetCell::*action)()) {
        auto* button = new ImageButton(cellButtons);
        button->setImageNamed(image);
        button->backgroundColor = QColor(81, 88, 95);
        button->cornerRadius = 4;
        button->callback = [this, action](double) { (this->*action)(); };
        return button;
    };
    renameButton = makeButton("tw_edit", &PresetCell::editPressed);
    shareButton = makeButton("tw_share", &PresetCell::sharePressed);
    duplicateButton = makeButton("tw_duplicate", &PresetCell::duplicatePressed);
    // A child of the row rather than of cellButtons, so the marker stays in view when the
    // selection hides the other buttons.
    favoriteButton = new ImageButton(this);
    favoriteButton->setImageNamed(preset_rows::kFavorite);
    favoriteButton->callback = [this](double) { favoritePressed(); };
    setSelected(false, false);
}

std::string PresetCell::rowText(const std::string& name, std::optional<std::uint8_t> programNumber,
                                std::optional<std::uint8_t> bankNumber) {
    std::string text;
    // A number of 0 is still shown, as what counts is whether the optional holds a value. Bank 0,
    // program 5 and "Lead" give "0 ▸ 5: Lead"; without a bank it is "5: Lead". std::to_string()
    // widens the byte to int, so digits come out, not a character.
    if (bankNumber) text += std::to_string(*bankNumber) + kBankSeparator;
    if (programNumber) text += std::to_string(*programNumber) + ": ";
    return text + name;
}

// Fills the row without touching its selection, so a selected row keeps its open buttons. The name
// becomes visible through layoutRow(), which reads the property set here.
void PresetCell::configure(const InstrumentPreset& shown, std::optional<std::uint8_t> programNumber,
                           std::optional<std::uint8_t> bankNumber, bool isFavorite) {
    preset = shown;
    presetNameLabel->setProperty("fullText", oneLine(rowText(shown.name, programNumber, bankNumber)));
    favoriteButton->setImageNamed(isFavorite ? preset_rows::kFavoriteFilled : preset_rows::kFavorite);
    layoutRow();
}

void PresetCell::setSelected(bool selected, bool animated) {
    // The row's buttons keep their own background whatever the selection does.
    const QColor kept = duplicateButton->backgroundColor;
    TableCell::setSelected(selected, animated);
    // One button's colour serves for all three because the constructor gives them the same face.
    for (ImageButton* button : {duplicateButton, renameButton, shareButton}) button->backgroundColor = kept;
    setTextColour(presetNameLabel, selected ? QColor(Qt::white) : kText);
    background_ = selected ? kSelectedBackground : QColor(65, 70, 77, 0);
    // Set before layoutRow(), which shares this width among the buttons and takes it from the
    // name.
    cellButtonWidth = selected ? kButtonsWidth : 0;
    cellButtons->setVisible(selected);
    layoutRow();
}

void PresetCell::editPressed() {
    // The request carries no preset or cell; the delegate works out the current preset itself.
    if (delegate != nullptr) delegate->editCurrentPreset();
}
void PresetCell::sharePressed() {
    if (delegate != nullptr) delegate->shareCurrentPreset();
}
void PresetCell::duplicatePressed() {
    if (delegate != nullptr) delegate->duplicateCurrentPreset();
}
void PresetCell::favoritePressed() {
    // The star is not switched here: the row changes its picture when configure() is called with
    // the new state.
    if (delegate != nullptr) delegate->toggleFavoriteCurrentPreset();
}

void PresetCell::resizeEvent(QResizeEvent* event) {
    TableCell::resizeEvent(event);
    layoutRow();
}

// Places the star at the right edge, the buttons left of it and the name in the rest. At 400 x 44
// the star is 36 wide at x 360, the selected row's 172 points of buttons run from 184 to 356, and
// the name gets 170, ending 4 short of them. Unselected, the name gets 342.
void PresetCell::layoutRow() {
    const int h = height();
    const int favorite = std::min(h, 36);
    favoriteButton->setGeometry(width() - favorite - 4, (h - favorite) / 2, favorite, favorite);
    const int buttons = int(cellButtonWidth);
    cellButtons->setGeometry(width() - favorite - 8 - buttons, 0, buttons, h);
    const int gap = 6;
    // Three buttons and two gaps share the area: (172 - 12) / 3 gives 53 each, at x 0, 59 and 118.
    // A closed area would give -4, hence the floor of 0.
    const int each = std::max(0, (buttons - 2 * gap) / 3);
    const int inset = std::max(2, h / 8);
    // Left to right order on screen.
    ImageButton* const order[] = {renameButton, shareButton, duplicateButton};
    for (int i = 0; i < 3; ++i) order[i]->setGeometry(i * (each + gap), inset, each, h - 2 * inset);
    presetNameLabel->setGeometry(10, 0, std::max(0, width() - favorite - buttons - 22), h);
    setElidedText(presetNameLabel, presetNameLabel->property("fullText").toString());
}
