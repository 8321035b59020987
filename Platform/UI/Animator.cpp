/*
 * Runs a step function from 0 to 1 and then a completion, choosing one of three routes on each
 * call. Immediate mode, or no duration and no delay, finishes inside the call; a virtual clock or
 * a zero duration schedules just the end; otherwise a Qt animation runs after the delay. All
 * routes end in the same finish closure, which shares the two callbacks with the running
 * animation.
 */
#include "Platform/UI/Animator.hpp"

#include <QEasingCurve>
#include <QObject>
#include <QVariantAnimation>

#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "Platform/Foundation/Clock.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace platform {

namespace {

std::atomic<bool> immediate{false};

QEasingCurve easing(const AnimationOptions& options) {
    switch (options.curve) {
    case AnimationCurve::Linear: return QEasingCurve(QEasingCurve::Linear);
    case AnimationCurve::EaseInOut: return QEasingCurve(QEasingCurve::InOutQuad);
    case AnimationCurve::Spring: {
        // Written as a negation so that NaN damping also takes the curve without overshoot. A
        // damping of 0.6 gives an overshoot of (1 - 0.6) * 3 = 1.2.
        if (!(options.springDamping < 1.0)) return QEasingCurve(QEasingCurve::OutCubic);
        QEasingCurve curve(QEasingCurve::OutBack);
        // Less damping, more overshoot.
        curve.setOvershoot(std::max(0.0, 1.0 - options.springDamping) * 3.0);
        return curve;
    }
    }
    return QEasingCurve(QEasingCurve::Linear);
}

} // namespace

void Animator::setImmediate(bool on) { immediate.store(on); }
bool Animator::isImmediate() { return immediate.load(); }

void Animator::animate(QObject* owner, AnimationOptions options, Step step, Completion completion) {
    const double duration = std::isfinite(options.duration) ? options.duration : 0.0;
    const double delay = std::isfinite(options.delay) && options.delay > 0 ? options.delay : 0.0;
    auto shared = std::make_shared<std::pair<Step, Completion>>(std::move(step), std::move(completion));
    // The last step gets exactly 1.0 before the completion runs. A live animation may have
    // reported 1.0 already, so a step has to bear being called twice with it.
    auto finish = [shared] {
        if (shared->first) shared->first(1.0);
        if (shared->second) shared->second(true);
    };
    if (immediate.load() || (duration <= 0 && delay <= 0)) {
        finish();
        return;
    }
    if (Clock::isVirtual() || duration <= 0) {
        // A delay of 0.2 s and a duration of 0.3 s give a single call after 0.5 s, with no steps
        // in between.
        Scheduler::after(delay + std::max(duration, 0.0), owner, std::move(finish));
        return;
    }
    auto start = [owner, duration, options, shared, finish] {
        auto* animation = new QVariantAnimation(owner);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Rounded to whole milliseconds, 0.3 s being 300; the cap of one hour keeps the value
        // within an int.
        animation->setDuration(static_cast<int>(std::min(duration, 3600.0) * 1000.0 + 0.5));
        animation->setEasingCurve(easing(options));
        QObject::connect(animation, &QVariantAnimation::valueChanged, animation, [shared](const QVariant& value) {
            if (shared->first) shared->first(value.toDouble());
        });
        QObject::connect(animation, &QVariantAnimation::finished, animation, finish);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    if (delay > 0) {
        Scheduler::after(delay, owner, std::move(start));
    } else {
        start();
    }
}

} // namespace platform
