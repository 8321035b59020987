#pragma once
// View animations. Live, a Qt variant animation drives the steps; under the virtual clock the
// animation jumps to its end at its deadline; in immediate mode (tests) it ends at once.

#include <functional>

class QObject;

namespace platform {

enum class AnimationCurve { Linear, EaseInOut, Spring };

struct AnimationOptions {
    double duration = 0.3;   // seconds
    double delay = 0.0;      // seconds
    AnimationCurve curve = AnimationCurve::EaseInOut;
    double springDamping = 1.0;  // below 1 overshoots (Spring only)
};

class Animator {
public:
    /// `step` gets the progress 0…1 (eased); `completion` whether the animation reached its end.
    using Step = std::function<void(double progress)>;
    using Completion = std::function<void(bool finished)>;

    Animator() = delete;

    /// Animates on behalf of `owner`: nothing more runs once the owner is destroyed. A duration
    /// of zero or less (or NaN) ends at once.
    static void animate(QObject* owner, AnimationOptions options, Step step, Completion completion = {});

    /// Immediate mode: every animation ends during the `animate` call. Off by default.
    static void setImmediate(bool on);
    static bool isImmediate();
};

} // namespace platform
