/*
 * Builds a dark prompt as a backdrop widget with a frame in its middle, laid over a window or,
 * with none to cover, in a small window of its own. The constructor picks the case and records it
 * in ownWindow_, which later steers sizing and painting. The caller fills the frame, may name the
 * Return and Escape buttons, and then calls present. From there window resizes arrive through the
 * event filter and end in placeFrame, until dismiss hides the prompt and queues its deletion.
 */
#include "Platform/UI/PromptOverlay.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace platform {

namespace {

const QColor kPromptFill(0x2c, 0x2c, 0x30);
const QColor kPromptBorder(0x55, 0x55, 0x5c);
constexpr int kPromptMargin = 16;
constexpr double kPromptRadius = 12;

/// The rounded panel the prompt's contents sit on.
class PromptFrame : public QWidget {
public:
    explicit PromptFrame(QWidget* parent) : QWidget(parent) { setObjectName("promptFrame"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The border is stroked centred on the path, so the half-pixel inset keeps it inside the
        // widget: at width 380 the path runs from 0.5 to 379.5 and the stroke covers 0 to 380.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPromptRadius, kPromptRadius);
        painter.fillPath(shape, kPromptFill);
        painter.setPen(QPen(kPromptBorder, 1));
        painter.drawPath(shape);
    }
};

QWidget* overlayHost(QWidget* over) {
    if (over != nullptr) return over->window();
    return QApplication::activeWindow();
}

} // namespace

PromptOverlay::PromptOverlay(QWidget* over) : QWidget(overlayHost(over)), frame_(new PromptFrame(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    ownWindow_ = parentWidget() == nullptr;
    if (ownWindow_) {
        // Nothing to draw over: a small frameless window of its own in the prompt's colours.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        resize(kFrameWidth + 2 * kPromptMargin, 200);
    } else {
        setGeometry(parentWidget()->rect());
        parentWidget()->installEventFilter(this);
    }
    setFocusPolicy(Qt::StrongFocus);
    applyStyle(*frame_);
}

void PromptOverlay::applyStyle(QWidget& widget) {
    QPalette palette = widget.palette();
    const QColor text(0xf2, 0xf2, 0xf2);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    palette.setColor(QPalette::Window, kPromptFill);
    palette.setColor(QPalette::Base, QColor(0x1c, 0x1c, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x24, 0x24, 0x28));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x40));
    palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    palette.setColor(QPalette::Highlight, QColor(0xff, 0x8a, 0x3d));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    // Set after the loop, because setColor without a group writes the disabled state too and would
    // overwrite this colour.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x90, 0x90, 0x90));
    widget.setPalette(palette);
    // The title and button selectors match object names, so they must stay equal to kCancelButton,
    // kDestructiveButton and the name titledLayout sets.
    widget.setStyleSheet(QStringLiteral(
        "QLabel, QCheckBox { color: #f2f2f2; background: transparent; }"
        "QLabel#promptTitle { font-weight: bold; }"
        "QLineEdit { color: #f2f2f2; background: #1c1c20; border: 1px solid #55555c; border-radius: 6px;"
        "  padding: 4px 6px; selection-background-color: #ff8a3d; selection-color: #000000; }"
        "QLineEdit:focus { border-color: #ff8a3d; }"
        "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #9a9aa2; border-radius: 4px;"
        "  background: #1c1c20; }"
        "QCheckBox::indicator:checked { background: #ff8a3d; border-color: #ff8a3d; }"
        "QCheckBox:focus { color: #ffffff; }"
        "QPushButton { color: #ffa060; background: #3a3a40; border: 1px solid #55555c; border-radius: 8px;"
        "  padding: 6px 14px; min-height: 20px; }"
        "QPushButton:hover { background: #44444b; }"
        "QPushButton:pressed { background: #505058; }"
        "QPushButton:focus { border-color: #ff8a3d; }"
        "QPushButton:disabled { color: #909090; }"
        "QPushButton#promptCancel { color: #f2f2f2; font-weight: bold; }"
        "QPushButton#promptDestructive { color: #ff8f8f; }"));
}

QVBoxLayout* PromptOverlay::titledLayout(const QString& title) {
    // Constructing the layout with frame_ installs it there, and a widget takes one layout, so the
    // frame must not have one yet.
    auto* layout = new QVBoxLayout(frame_);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* label = new QLabel(title, frame_);
    label->setObjectName("promptTitle");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QFont font = label->font();
    font.setPixelSize(17);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    return layout;
}

void PromptOverlay::setKeyButtons(QPushButton* returnButton, QPushButton* escapeButton) {
    returnButton_ = returnButton;
    escapeButton_ = escapeButton;
}

void PromptOverlay::keyPressEvent(QKeyEvent* event) {
    QPushButton* button = nullptr;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        button = focused != nullptr && frame_->isAncestorOf(focused) ? focused : returnButton_;
    } else if (event->key() == Qt::Key_Escape) {
        button = escapeButton_;
    }
    if (button == nullptr) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when the button is disabled, so the key does not travel on to the window
    // below. The click may run dismiss, which is why deletion there is deferred.
    event->accept();
    if (button->isEnabled()) button->click();
}

void PromptOverlay::present(QWidget* focus) {
    placeFrame();
    show();
    raise();
    (focus != nullptr ? focus : frame_)->setFocus(Qt::OtherFocusReason);
}

void PromptOverlay::dismiss() {
    hide();
    // Without this, a window resize before the deferred deletion would still lay out the hidden
    // prompt.
    if (parentWidget() != nullptr) parentWidget()->removeEventFilter(this);
    deleteLater();
}

// Sizes and centres the frame. A window 300 wide leaves 300 - 32 = 268 for it; one 1000 wide gives
// it the full 380 at x = 310.
void PromptOverlay::placeFrame() {
    const int available = std::max(1, width() - 2 * kPromptMargin);
    const int frameWidth = std::min(kFrameWidth, available);
    int frameHeight = frame_->sizeHint().height();
    if (QLayout* layout = frame_->layout()) {
        // Brings the layout up to date with rows just added. A wrapped title makes the height
        // depend on the width, so the width is settled first.
        layout->activate();
        frameHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(frameWidth)
                                                  : layout->totalSizeHint().height();
    }
    // resize can come back here through resizeEvent; the height test ends that round.
    if (ownWindow_ && height() != frameHeight + 2 * kPromptMargin) {
        resize(width(), frameHeight + 2 * kPromptMargin);
    }
    frameHeight = std::min(frameHeight, std::max(1, height() - 2 * kPromptMargin));
    frame_->setGeometry((width() - frameWidth) / 2, (height() - frameHeight) / 2, frameWidth, frameHeight);
}

void PromptOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ownWindow_ ? QColor(0x1c, 0x1c, 0x20) : QColor(0, 0, 0, 77));
}

// Keeps presses on the backdrop from reaching the window's own widgets.
void PromptOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PromptOverlay::resizeEvent(QResizeEvent*) { placeFrame(); }

bool PromptOverlay::eventFilter(QObject* watched, QEvent* event) {
    // A new size leads to resizeEvent and so to placeFrame. The event is still passed on, so the
    // window handles it as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace platform
