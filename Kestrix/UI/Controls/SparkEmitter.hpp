#pragma once
// A small particle painter: a view laid over another whose cells give birth to sparks at the
// emitter position, which fly out, spin, grow and fade in over their lifetime, painted with
// additive composition. The main queue drives it through platform::Scheduler at 60 steps a
// second while sparks live or are being born; with neither it rests. Sparks that could never
// reach the view from where the emitter stands are not made.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <memory>
#include <random>
#include <string>
#include <vector>

/// What one kind of spark looks like; ranges vary a value uniformly by ± the range.
struct SparkCell {
    double birthRate = 0;     // per second
    double lifetime = 0;      // seconds
    double lifetimeRange = 0;
    double alphaSpeed = 0;    // per second
    QColor color = Qt::white;
    double velocity = 0;      // points per second
    double velocityRange = 0;
    double emissionRange = 0; // radians around the emission direction (0, to the right)
    double spin = 0;          // radians per second
    double spinRange = 0;
    double scale = 1;
    double scaleRange = 0;
    double scaleSpeed = 0;    // per second
    std::string contents;     // an image of the asset store
};

class SparkEmitter : public QWidget {
public:
    static constexpr const char* kSparkImage = "spark";
    static constexpr double kStep = 1.0 / 60;
    /// At most this many sparks live at once.
    static constexpr std::size_t kMaximumSparks = 4096;

    enum class RenderMode { normal, additive };

    /// Transparent to touches.
    explicit SparkEmitter(QWidget* parent = nullptr);

    /// The multiplier of every cell's birth rate (1 at first). A non-finite or negative rate is
    /// refused.
    double birthRate() const { return birthRate_; }
    void setBirthRate(double rate);
    QPointF emitterPosition() const { return position_; }
    /// A position that is not finite is refused.
    void setEmitterPosition(QPointF position);
    RenderMode renderMode = RenderMode::normal;
    void setEmitterCells(std::vector<std::shared_ptr<const SparkCell>> cells);
    const std::vector<std::shared_ptr<const SparkCell>>& emitterCells() const { return cells_; }

    std::size_t sparkCount() const { return sparks_.size(); }
    /// Whether a step is scheduled.
    bool isRunning() const { return scheduled_; }

    /// Moves the sparks `seconds` on (clamped to 0…0.1) and gives birth to new ones.
    void advance(double seconds);
    /// Paints the sparks onto `painter` (device pixel ratio `devicePixelRatio`) in view points.
    void paintSparks(QPainter& painter, double devicePixelRatio);

    /// Registers the spark picture with the asset store (once).
    static void registerSparkImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Spark {
        QPointF position;
        QPointF velocity;
        double age = 0;
        double lifetime = 0;
        double angle = 0;
        double spin = 0;
        double scale = 0;
        double alpha = 0;
        std::size_t cell = 0;
    };

    bool canReachView() const;
    void scheduleStep();
    void step();
    const QImage& tintedSprite(std::size_t cell, double devicePixelRatio);

    double birthRate_ = 1;
    QPointF position_;
    std::vector<std::shared_ptr<const SparkCell>> cells_;
    std::vector<double> owed_; // births owed per cell
    std::vector<Spark> sparks_;
    std::minstd_rand random_;
    bool scheduled_ = false;
    double lastStep_ = 0;
    // Per cell: the cell's picture tinted with its colour, at the ratio it was made for.
    std::vector<std::pair<double, QImage>> sprites_;
};
