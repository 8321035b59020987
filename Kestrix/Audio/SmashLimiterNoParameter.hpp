#pragma once
// Holds the instrument's master peak limiter and reports its pre-gain as a 0…1 amount.

#include <memory>

class TWPeakLimiter;

class SmashLimiterNoParameter {
public:
    /// A limiter with no input (attack 0.012 s, decay 0.024 s, pre-gain 0 dB), then set to
    /// attack 0.001 s, pre-gain −10 dB and decay 0.002 s, in that order.
    SmashLimiterNoParameter();

    /// The pre-gain over −9…3 dB, linearly: (preGain + 9) / 12. Not clamped: −1/12 at −10 dB.
    float normalizedPreGain() const;

    std::shared_ptr<TWPeakLimiter> limiter;
};
