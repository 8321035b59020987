/*
 * Paints a transport bar and turns touches on it into player calls. The painting stores four
 * button rectangles as paths, and touchesBegan tests the first touch against them, so nothing can
 * be hit before the first painting. Stop and play go straight to the player; an arrow moves the
 * index, stops the player, loads the file of that name and restarts playback if it was running.
 */
#include "Tonewright/UI/TWResourcesAudioFileLoaderView.hpp"

#include <QPainter>

#include <exception>

#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWPlayer.hpp"
#include "Tonewright/UI/TWLoaderDrawing.hpp"
#include "Tonewright/UI/TWStylist.hpp"

TWResourcesAudioFileLoaderView::TWResourcesAudioFileLoaderView(const QRect& frame, QWidget* parent)
    : TWLoaderBar(frame, parent) {}

TWResourcesAudioFileLoaderView::TWResourcesAudioFileLoaderView(std::shared_ptr<TWPlayer> player,
                                                               const QStringList& filenames, const QRect& frame,
                                                               QWidget* parent)
    : TWResourcesAudioFileLoaderView(frame, parent) {
    this->player = std::move(player);
    titles_ = filenames;
}

// Has no checks of its own for the player or the index: the caller must have a player and an index
// inside the list, as touchesBegan ensures.
void TWResourcesAudioFileLoaderView::loadCurrent() {
    const QString& title = titles_[currentIndex_];
    // A name, not a path: nothing outside the resources folder is opened.
    if (title.isEmpty() || title.contains('/') || title == "." || title == "..") return;
    try {
        auto file = TWAudioFile::readFileName(title.toStdString(), TWAudioFile::BaseDirectory::resources);
        // A null result skips the load, and a standard exception from opening or loading ends
        // here, so a bad file does not break the touch handling.
        if (file) player->load(file);
    } catch (const std::exception&) {
        // The player keeps its file.
    }
}

void TWResourcesAudioFileLoaderView::touchesBegan(const platform::TouchSet& touches) {
    if (!player || titles_.isEmpty() || touches.empty()) return;
    // Read before any button acts, because the stop further down would otherwise hide that the
    // player was running.
    const bool wasPlaying = player->isPlaying();
    const QPointF p = touches.front().location;
    if (stopOuterPath_.contains(p)) player->stop();
    if (playOuterPath_.contains(p)) player->play();
    const bool up = upOuterPath_.contains(p);
    const bool down = downOuterPath_.contains(p);
    // Stop and play finish here without a repaint, as they change nothing the bar draws.
    if (!up && !down) return;
    if (up) --currentIndex_;
    if (down) ++currentIndex_;
    const auto count = std::int64_t(titles_.size());
    // With three names, up from index 0 gives -1 and wraps to 2, while down from 2 gives 3 and
    // wraps to 0.
    if (currentIndex_ < 0) currentIndex_ = count - 1;
    if (currentIndex_ >= count) currentIndex_ = 0;
    player->stop();
    loadCurrent();
    // Also runs when the load failed, in which case the player is started again with the file it
    // still holds.
    if (wasPlaying) player->play();
    update();
}

void TWResourcesAudioFileLoaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An empty list leaves the index at 0 with nothing to read, so an empty name is drawn.
    const QString name = currentIndex_ < titles_.size() ? titles_[currentIndex_] : QString();
    drawAudioFileLoader(painter, TWStylist::sharedInstance().colorForFalseValue(), name);
}

void TWResourcesAudioFileLoaderView::drawAudioFileLoader(QPainter& painter, const QColor& stopColor,
                                                        const QString& fileName) {
    const double w = width(), h = height(), b = borderWidth();
    const QColor text = twloader::text(textColor());
    const QColor border = twloader::border(borderColor());
    // Button width follows the bar's width and icon size its height: 600 by 60 gives buttons 78
    // wide and icons 30 high.
    const double button = 0.13 * w;
    const double icon = 0.5 * h;

    painter.fillRect(QRectF(b, b, w - 2 * b, h - 2 * b), twloader::background(bgColor()));

    // The paths are rebuilt on every painting, so the hit areas follow a resize only once the bar
    // is redrawn.
    stopOuterPath_ = QPainterPath();
    stopOuterPath_.addRect(QRectF(b, b, button, h - 2 * b));
    painter.fillPath(stopOuterPath_, stopColor);
    QPainterPath square;
    square.addRoundedRect(QRectF((button - icon) / 2 + 3, 0.25 * h, icon, icon), 3, 3);
    painter.fillPath(square, text);

    playOuterPath_ = QPainterPath();
    playOuterPath_.addRect(QRectF(button + b, b, button, h - 2 * b));
    painter.fillPath(playOuterPath_, TWStylist::sharedInstance().colorForTrueValue());
    const QRectF play(button + 2 * b + (button - icon) / 2, 0.25 * h, icon, icon);
    twloader::strokeTriangle(painter, play.topLeft(), play.bottomLeft(), {play.right(), play.center().y()}, text, 1,
                             true);

    // Dividers at the right edges of the two buttons; with width 600 and border 2 they stand at x
    // = 80 and 158.
    painter.setPen(QPen(border, b / 2));
    painter.drawLine(QPointF(button + b, b), QPointF(button + b, h - b));
    painter.drawLine(QPointF(2 * button + b, b), QPointF(2 * button + b, h - b));

    // The halves meet at mid-height, so the whole strip responds although the arrows are smaller:
    // at height 60 the down area is 30 to 60, its arrow 34.8 to 52.8.
    downOuterPath_ = QPainterPath();
    downOuterPath_.addRect(QRectF(0.9 * w, 0.5 * h, 0.07 * w, 0.5 * h));
    twloader::strokeArrow(painter, QRectF(0.9 * w, 0.58 * h, 0.07 * w, 0.3 * h), true, text, b);
    upOuterPath_ = QPainterPath();
    upOuterPath_.addRect(QRectF(0.9 * w, 0, 0.07 * w, 0.5 * h));
    twloader::strokeArrow(painter, QRectF(0.9 * w, 0.12 * h, 0.07 * w, 0.3 * h), false, text, b);

    twloader::drawCentredText(painter, QRectF(130, 0, 300, 60), fileName, Qt::AlignLeft, text);
    twloader::strokeFrame(painter, rect(), border, b);
}
