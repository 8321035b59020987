/*
 * Runs a particle system on a timer and paints it. The setters wake it through scheduleStep, which
 * queues one step; the step advances the sparks, asks for a repaint and queues the next while
 * there is work. The lists of cells, owed births and tinted sprites run in parallel by index, and
 * each spark stores such an index, so the lists must be replaced together and the sparks dropped
 * with them.
 */
#include "Kestrix/UI/Controls/SparkEmitter.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace {

// A spark of scale 1 is painted this wide, whatever the pixel size of its cell's picture.
constexpr double kSparkPictureSide = 64; // the picture's side in points

/// value ± range, uniformly.
double sparkVaried(std::minstd_rand& random, double value, double range) {
    // A zero range returns before a number is drawn, so a fixed value does not shift the random
    // sequence for the values after it.
    if (range == 0) return value;
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    return value + range * spread(random);
}

} // namespace

void SparkEmitter::registerSparkImage() {
    if (platform::AssetStore::contains(kSparkImage)) return;
    // A white four-pointed glint over a soft glow; the cells' colours tint it.
    platform::AssetStore::registerImage(kSparkImage, QSize(64, 64), [](QPainter& painter, const QSize& size) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(size.width() / 2.0, size.height() / 2.0);
        const double radius = size.width() / 2.0;
        QRadialGradient glow(centre, radius);
        glow.setColorAt(0, QColor(255, 255, 255, 255));
        glow.setColorAt(0.25, QColor(255, 255, 255, 150));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, radius, radius);
        QPainterPath glint;
        // The eight corners alternate between tips and waist points, clockwise from the top. At
        // size 64 the radius is 32, so the tips lie 30.4 from the centre and the waist points 3.84
        // off it on both axes.
        const double arm = radius * 0.95, waist = radius * 0.12;
        glint.moveTo(centre + QPointF(0, -arm));
        glint.lineTo(centre + QPointF(waist, -waist));
        glint.lineTo(centre + QPointF(arm, 0));
        glint.lineTo(centre + QPointF(waist, waist));
        glint.lineTo(centre + QPointF(0, arm));
        glint.lineTo(centre + QPointF(-waist, waist));
        glint.lineTo(centre + QPointF(-arm, 0));
        glint.lineTo(centre + QPointF(-waist, -waist));
        glint.closeSubpath();
        painter.setBrush(QColor(255, 255, 255, 230));
        painter.drawPath(glint);
    });
}

SparkEmitter::SparkEmitter(QWidget* parent) : QWidget(parent) {
    // Each emitter its own sequence (the same ones in every run).
    static std::uint32_t emitters = 0;
    // The counter is raised before use: the first emitter is seeded with 20260 + 7919 = 28179, the
    // second with 36098.
    random_.seed(20260 + 7919 * ++emitters);
    registerSparkImage();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    sparks_.reserve(256);
}

// A rate of 0 stops births only; living sparks fly on until their lifetime ends.
void SparkEmitter::setBirthRate(double rate) {
    if (!std::isfinite(rate) || rate < 0) return;
    birthRate_ = rate;
    scheduleStep();
}

void SparkEmitter::setEmitterPosition(QPointF position) {
    if (!std::isfinite(position.x()) || !std::isfinite(position.y())) return;
    position_ = position;
    scheduleStep();
}

void SparkEmitter::setEmitterCells(std::vector<std::shared_ptr<const SparkCell>> cells) {
    // Null cells must go before the parallel lists are sized, since the rest of the class
    // dereferences each cell unchecked.
    std::erase(cells, nullptr);
    cells_ = std::move(cells);
    owed_.assign(cells_.size(), 0);
    sprites_.assign(cells_.size(), {});
    sparks_.clear();
    scheduleStep();
}

// Compares the emitter's distance from the view with the farthest a spark could get. With speed
// 100, life 2 and scale 1 without ranges or growth, the reach is 100 × 2 + 64 = 264, so an emitter
// 300 points left of the view gives no births. The absolute values keep the bound wide enough for
// negative settings.
bool SparkEmitter::canReachView() const {
    double reach = 0;
    for (const auto& cell : cells_) {
        const double life = std::abs(cell->lifetime) + std::abs(cell->lifetimeRange);
        const double speed = std::abs(cell->velocity) + std::abs(cell->velocityRange);
        const double size = (std::abs(cell->scale) + std::abs(cell->scaleRange) + std::abs(cell->scaleSpeed) * life) * kSparkPictureSide;
        reach = std::max(reach, speed * life + size);
    }
    const double dx = std::max({0.0, -position_.x(), position_.x() - width()});
    const double dy = std::max({0.0, -position_.y(), position_.y() - height()});
    return std::hypot(dx, dy) <= reach;
}

void SparkEmitter::scheduleStep() {
    if (scheduled_) return;
    const bool births = birthRate_ > 0 && !cells_.empty() && canReachView();
    // The emitter comes to rest here; a later setter call starts it again.
    if (!births && sparks_.empty()) return;
    scheduled_ = true;
    // Stamped on waking, so the time spent at rest is not played back as one long step.
    lastStep_ = platform::Clock::now();
    platform::Scheduler::after(kStep, this, [this] { step(); });
}

void SparkEmitter::step() {
    // Cleared first, or scheduleStep below would take this step for one still pending and the
    // animation would stop.
    scheduled_ = false;
    const double now = platform::Clock::now();
    advance(now - lastStep_);
    update();
    scheduleStep();
    // scheduleStep has just stamped a later time; putting back the time read above counts the work
    // of this step in the next one.
    lastStep_ = now;
}

void SparkEmitter::advance(double seconds) {
    if (!std::isfinite(seconds)) return;
    // After a stall of 2 seconds the sparks move on by only 0.1, and a clock that runs backwards
    // moves nothing.
    const double dt = std::clamp(seconds, 0.0, 0.1);
    for (Spark& spark : sparks_) {
        spark.age += dt;
        spark.position += spark.velocity * dt;
        spark.angle += spark.spin * dt;
        spark.scale += cells_[spark.cell]->scaleSpeed * dt;
        spark.alpha = std::clamp(spark.alpha + cells_[spark.cell]->alphaSpeed * dt, 0.0, 1.0);
    }
    // Dead sparks leave before births, which frees their room under the limit; newborn sparks
    // first move in the next call.
    std::erase_if(sparks_, [](const Spark& spark) { return spark.age >= spark.lifetime; });

    const bool births = birthRate_ > 0 && canReachView();
    for (std::size_t index = 0; index < cells_.size(); ++index) {
        const SparkCell& cell = *cells_[index];
        if (!births) {
            // Clearing the debt prevents a burst when births resume.
            owed_[index] = 0;
            continue;
        }
        const double rate = cell.birthRate * birthRate_;
        // Fractions of a birth carry over. At 25 births a second and dt 0.1 the first call owes
        // 2.5, makes 2 and keeps 0.5; the next owes 3 and makes 3.
        owed_[index] += std::isfinite(rate) && rate > 0 ? rate * dt : 0;
        const double due = std::floor(owed_[index]);
        owed_[index] -= due;
        // Births past the limit are dropped, not owed.
        const auto room = static_cast<double>(kMaximumSparks - std::min(kMaximumSparks, sparks_.size()));
        // Taking the minimum before the cast keeps a huge count within the range of the integer.
        for (auto count = static_cast<std::size_t>(std::min(due, room)); count > 0; --count) {
            Spark spark;
            spark.cell = index;
            spark.lifetime = sparkVaried(random_, cell.lifetime, cell.lifetimeRange);
            // Written as a negation so that NaN is refused too; the skipped spark still uses up
            // one of the due births.
            if (!(spark.lifetime > 0)) continue;
            // Half the range to either side: a range of π spreads the sparks from −π/2 to π/2
            // around rightwards.
            const double direction = sparkVaried(random_, 0, cell.emissionRange / 2);
            const double speed = sparkVaried(random_, cell.velocity, cell.velocityRange);
            spark.position = position_;
            spark.velocity = QPointF(std::cos(direction), std::sin(direction)) * speed;
            spark.spin = sparkVaried(random_, cell.spin, cell.spinRange);
            spark.scale = sparkVaried(random_, cell.scale, cell.scaleRange);
            spark.alpha = cell.color.alphaF();
            sparks_.push_back(spark);
        }
    }
}

// Caches one sprite per cell and rebuilds it when the device pixel ratio changes. The returned
// reference lasts until the cells are replaced.
const QImage& SparkEmitter::tintedSprite(std::size_t cell, double devicePixelRatio) {
    auto& [ratio, sprite] = sprites_[cell];
    if (sprite.isNull() || ratio != devicePixelRatio) {
        QImage picture = platform::AssetStore::image(cells_[cell]->contents, devicePixelRatio)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&picture);
        tint.setCompositionMode(QPainter::CompositionMode_Multiply);
        tint.fillRect(picture.rect(), cells_[cell]->color);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // Multiply also tints the clear pixels; keep the picture's own coverage.
        tint.drawImage(0, 0, platform::AssetStore::image(cells_[cell]->contents, devicePixelRatio));
        tint.end();
        sprite = std::move(picture);
        ratio = devicePixelRatio;
    }
    return sprite;
}

void SparkEmitter::paintSparks(QPainter& painter, double devicePixelRatio) {
    if (sparks_.empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (renderMode == RenderMode::additive) painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QRectF bounds = QRectF(rect());
    const QTransform base = painter.transform();
    for (const Spark& spark : sparks_) {
        // A negative scaleSpeed can carry the scale below zero; the size then grows again, so −0.5
        // paints 32 points wide.
        const double side = std::abs(spark.scale) * kSparkPictureSide;
        if (side <= 0 || spark.alpha <= 0) continue;
        const QRectF box(spark.position - QPointF(side / 2, side / 2), QSizeF(side, side));
        if (!bounds.intersects(box)) continue;
        const QImage& sprite = tintedSprite(spark.cell, devicePixelRatio);
        painter.setOpacity(spark.alpha);
        // Applied from left to right: the sprite, centred on the origin, is turned, moved to the
        // spark and then taken through the painter's own transform, which setTransform would
        // otherwise discard.
        painter.setTransform(QTransform::fromTranslate(spark.position.x(), spark.position.y()).rotateRadians(spark.angle) * base);
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), sprite);
    }
    painter.restore();
}

void SparkEmitter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSparks(painter, devicePixelRatioF());
}
