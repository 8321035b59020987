#pragma once
// A transport bar for auditioning the resource folder's audio files: a red stop button, a green
// play button, the current file's name, and up and down arrows that step through the names
// (wrapping) and load the chosen file into the player, playing on if it was playing. A name that
// cannot be opened or loaded leaves the player's file as it was; the name is shown all the same.
// Without a player, or with no names, touches do nothing.

#include <QColor>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include "Tonewright/UI/TWLoaderDrawing.hpp"

class TWPlayer;

class TWResourcesAudioFileLoaderView : public TWLoaderBar {
public:
    explicit TWResourcesAudioFileLoaderView(const QRect& frame, QWidget* parent = nullptr);
    TWResourcesAudioFileLoaderView(std::shared_ptr<TWPlayer> player, const QStringList& filenames, const QRect& frame,
                                   QWidget* parent = nullptr);

    std::shared_ptr<TWPlayer> player;

    std::int64_t currentIndex() const { return currentIndex_; }
    const QStringList& titles() const { return titles_; }
    /// Hit areas of the latest drawing.
    const QPainterPath& stopOuterPath() const { return stopOuterPath_; }
    const QPainterPath& playOuterPath() const { return playOuterPath_; }
    const QPainterPath& upOuterPath() const { return upOuterPath_; }
    const QPainterPath& downOuterPath() const { return downOuterPath_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesBegan(const platform::TouchSet& touches) override;

private:
    void drawAudioFileLoader(QPainter& painter, const QColor& stopColor, const QString& fileName);
    /// Opens the current title in the resources folder and loads it; a failure changes nothing.
    void loadCurrent();

    QPainterPath stopOuterPath_;
    QPainterPath playOuterPath_;
    QPainterPath upOuterPath_;
    QPainterPath downOuterPath_;
    std::int64_t currentIndex_ = 0;
    QStringList titles_{"File One", "File Two", "File Three"};
};
