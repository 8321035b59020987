#pragma once
// The app's version, optionally with its build number, in the app's display font; and the look
// of the about screen's link buttons.

#include <QLabel>
#include <QPushButton>

#include <optional>
#include <string>

/// The main bundle's "CFBundleShortVersionString" and "CFBundleVersion", when present as text.
std::optional<std::string> releaseVersionNumber();
std::optional<std::string> buildVersionNumber();

class VersionLabel : public QWidget {
public:
    explicit VersionLabel(QWidget* parent = nullptr);

    bool showBuild() const { return showBuild_; }
    void setShowBuild(bool on);
    bool showVersionText() const { return showVersionText_; }
    void setShowVersionText(bool on);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    const QColor& fontColour() const { return fontColour_; }
    void setFontColour(const QColor& colour);
    const std::string& fontName() const { return fontName_; }
    void setFontName(std::string name);

    std::string build;
    std::string version;

    /// ("VERSION: ") + version + ("-" + build).
    std::string composedText() const;
    QLabel* textLabel();

private:
    void restyle();

    bool showBuild_ = false;
    double fontSize_ = 22.0;
    QColor fontColour_ = Qt::black;
    std::string fontName_ = "lcd-hd44780u-a02";
    bool showVersionText_ = true;
    QLabel* textLabel_ = nullptr;
};

/// A thin-bordered link button whose one-line title shrinks to fit its width.
class UrlButton : public QPushButton {
public:
    explicit UrlButton(const QString& title = {}, QWidget* parent = nullptr);

    /// The font size at which the title fits the button's width on one line.
    double fittedFontSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
