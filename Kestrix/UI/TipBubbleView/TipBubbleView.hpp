#pragma once
// The tooltip bubble shown next to a control: a rounded bubble with an arrow pointing at the
// control, holding a text, a rich text or any widget. It picks another side when the preferred
// one would cover the control, follows window resizes (the desktop's orientation changes) and is
// dismissed by a tap or by its owner.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "Kestrix/UI/ScreenVariant.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

class TipBubbleView;

class TipBubbleViewDelegate {
public:
    virtual ~TipBubbleViewDelegate() = default;
    virtual void tipViewTapped(TipBubbleView& tipView) = 0;
    virtual void tipViewDismissed(TipBubbleView& tipView) = 0;
};

class TipBubbleView : public QWidget {
public:
    enum class ArrowPosition { any, top, bottom, right, left };

    struct Content {
        enum class Kind { text, attributedText, view };
        Kind kind = Kind::text;
        QString text; // plain text, or rich text (HTML) for attributedText
        QWidget* view = nullptr;
    };

    struct Insets {
        double top, left, bottom, right;
    };

    struct Preferences {
        struct Drawing {
            double cornerRadius = 5;
            double arrowHeight = 5;
            double arrowWidth = 10;
            QColor foregroundColor = Qt::white;
            QColor backgroundColor = Qt::red;
            ArrowPosition arrowPosition = ArrowPosition::any;
            Qt::Alignment textAlignment = Qt::AlignHCenter;
            double borderWidth = 0;
            QColor borderColor = Qt::transparent;
            QFont font;  // the system font of size 15
            QColor shadowColor = Qt::transparent;
            QPointF shadowOffset{0, 0};
            double shadowRadius = 0;
            double shadowOpacity = 0;
            Drawing();
        };
        struct Positioning {
            Insets bubbleInsets{1, 1, 1, 1};
            Insets contentInsets{10, 10, 10, 10};
            double maxWidth = 200;
        };
        struct Animating {
            double dismissScale = 0.1;     // the dismiss transform: a scale
            double showInitialScale = 0;   // the show animation starts from this scale
            double showFinalScale = 1;
            double springDamping = 0.7;
            double springVelocity = 0.7;
            double showInitialAlpha = 0;
            double dismissFinalAlpha = 0;
            double showDuration = 0.7;
            double dismissDuration = 0.7;
            bool dismissOnTap = true;
        };
        Drawing drawing;
        Positioning positioning;
        Animating animating;

        bool hasBorder() const;
        bool hasShadow() const;
    };

    /// Process-wide preferences (the app gives every tip its own).
    static Preferences& globalPreferences();
    /// The preferences of the app's tips: the display font at 14, white text on a 17/255 grey.
    static Preferences appPreferences(ArrowPosition arrowPosition);

    /// Text measurement (width and height before rounding up): the platform's text layout by
    /// default; tests may inject sizes.
    using TextMeasure = std::function<QSizeF(const Content&, const QFont&, double maxWidth)>;
    static void setTextMeasure(TextMeasure measure);

    TipBubbleView(const QString& text, Preferences preferences, TipBubbleViewDelegate* delegate = nullptr);
    TipBubbleView(Content content, Preferences preferences, TipBubbleViewDelegate* delegate = nullptr);
    ~TipBubbleView() override;

    /// Shows the tip pointing at `view` inside `superview` (the view's window when null), which
    /// must contain the view; false (nothing shown) otherwise. The plug-in's tips take the
    /// superview given, wherever the view lies, and show nothing without one.
    bool show(bool animated, QWidget* view, QWidget* superview = nullptr, ScreenVariant variant = ScreenVariant::app);
    /// Creates a tip and shows it; it deletes itself after its dismissal. Null when not shown.
    static TipBubbleView* show(bool animated, QWidget* view, QWidget* superview, const QString& text,
                               Preferences preferences, TipBubbleViewDelegate* delegate = nullptr,
                               ScreenVariant variant = ScreenVariant::app);
    static TipBubbleView* show(bool animated, QWidget* view, QWidget* superview, QWidget* contentView,
                               Preferences preferences, TipBubbleViewDelegate* delegate = nullptr,
                               ScreenVariant variant = ScreenVariant::app);

    void dismiss(std::function<void()> completion = {});
    void handleTap();
    void handleRotation();

    Preferences& preferences() { return preferences_; }
    const Preferences& preferences() const { return preferences_; }
    const Content& content() const { return content_; }
    QWidget* presentingView() const { return presentingView_.data(); }
    TipBubbleViewDelegate* delegate() const { return delegate_; }

    /// The view stays clear: any other colour becomes the bubble's fill.
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return Qt::transparent; }

    QSizeF contentSize();
    QSizeF tipViewSize();
    /// The arrow's tip, in the tip's own coordinates.
    QPointF arrowTip() const { return arrowTip_; }
    /// The tip's frame in its superview, as laid out.
    QRectF tipFrame() const { return frame_; }
    /// The rounded bubble inside the tip.
    QRectF bubbleFrame();
    /// The tip's frame for one arrow position.
    QRectF computeFrame(ArrowPosition position, const QRectF& refViewFrame, const QRectF& superviewFrame);
    /// Lays the tip out for its presenting view inside `superview`.
    void arrange(QWidget* superview);

    std::string description() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drawBubble(QPainter& painter, const QRectF& bubble, ArrowPosition position);
    void applyShadow();

    QPointer<QWidget> presentingView_;
    TipBubbleViewDelegate* delegate_;
    QPointF arrowTip_{0, 0};
    Preferences preferences_;
    Content content_;
    std::optional<QSizeF> contentSize_;
    std::optional<QSizeF> tipViewSize_;
    QRectF frame_;
    double scale_ = 1;
    double opacity_ = 1;
    bool deleteAfterDismissal_ = false;
    bool dismissing_ = false;
    platform::ObserverToken rotationObserver_;
};

const char* arrowPositionName(TipBubbleView::ArrowPosition position);
