#pragma once
// One conductor per suite for the filter and effect apply-step tests: its own folders, an offline
// engine and the main queue bound to the test thread. Each test sets the state it reads.
// Expected values come from the steps' ranges and tapers, computed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace apply_effects_fixture {

using P = BaseParameter;
using Step = void (Conductor::*)(BaseParameter, float);

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

/// lo + (hi − lo)·v^taper, with v as the step receives it (a float).
inline double denorm(float v, double lo, double hi, double taper = 1) {
    return lo + (hi - lo) * std::pow(static_cast<double>(v), taper);
}

/// A note-value rate at a tempo: tempo / 60 × cycles per bar × 0.25.
inline double noteValueRate(double tempo, double cycles) { return tempo / 60 * cycles * 0.25; }

/// Apply steps with the parameter each is run for.
using StepList = std::vector<std::pair<Step, P>>;

/// Values no control produces, which presets and imported files pass on unchecked.
inline constexpr std::array<float, 7> kHostileValues{kNaN, kInf, -kInf, 1e30f, -1e30f, -0.5f, 7.0f};

/// The steps whose parameter an LFO can drive: the LFO evaluation runs them on the render thread.
inline StepList lfoReachable(const StepList& steps) {
    const auto& destinations = HalvorInstrument::lfoDestinationList();
    StepList reachable;
    for (const auto& entry : steps) {
        if (std::find(destinations.begin(), destinations.end(), entry.second) != destinations.end()) {
            reachable.push_back(entry);
        }
    }
    return reachable;
}

/// One property read back and the value it must hold.
struct Check {
    std::string what;
    std::function<double(Conductor&)> read;
    double expected;
};

/// Optional preparation, one step with one value, then the checks.
struct Case {
    std::string name;
    std::function<void(Conductor&)> prepare;
    Step step;
    P parameter;
    float value;
    std::vector<Check> checks;
};

class ConductorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { env_ = new kxtest::ConductorEnvironment(); }
    static void TearDownTestSuite() {
        delete env_;
        env_ = nullptr;
    }

    static Conductor& conductor() { return *env_->conductor; }
    static HalvorInstrument& instrument() { return *conductor().instrument; }
    static CoreGeneratorBank& bank() { return *instrument().core; }
    static void run(Step step, P parameter, float value) { (conductor().*step)(parameter, value); }

    /// Runs every case and compares each check within a relative 1e-9.
    static void runCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            if (c.prepare) c.prepare(conductor());
            run(c.step, c.parameter, c.value);
            for (const Check& check : c.checks) {
                const double actual = check.read(conductor());
                EXPECT_NEAR(actual, check.expected, 1e-9 * std::max(1.0, std::fabs(check.expected)))
                    << c.name << ": " << check.what;
            }
        }
    }

    /// Runs every step with every hostile value and checks the settings after each.
    static void expectSettingsFiniteAfterHostileValues(const StepList& steps,
                                                       const std::function<testing::AssertionResult()>& allFinite,
                                                       const std::string& label = "") {
        for (const float hostile : kHostileValues) {
            for (const auto& [step, parameter] : steps) {
                run(step, parameter, hostile);
                EXPECT_TRUE(allFinite()) << parameter.key() << " with " << hostile << label;
            }
        }
    }

    /// Runs the steps on a thread marked as rendering and expects no allocation and no lock. The
    /// framework's setters send nothing for a value the node already holds, so with every value
    /// applied once beforehand the guard sees the steps' own work alone.
    static void expectCleanOnRenderThread(const StepList& steps) {
        for (const float value : {0.75f, kNaN}) {
            for (const auto& [step, parameter] : steps) run(step, parameter, value);
            (void)kxtest::RenderGuard::take();
            {
                const platform::RenderThreadScope rendering;
                for (const auto& [step, parameter] : steps) run(step, parameter, value);
            }
            const kxtest::RenderGuardFindings findings = kxtest::RenderGuard::take();
            EXPECT_TRUE(findings.clean()) << value << ": " << findings.report;
        }
    }

    static inline kxtest::ConductorEnvironment* env_ = nullptr;
};

} // namespace apply_effects_fixture
