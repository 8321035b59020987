#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/platform/builtin/BuiltInUnitTestSupport.hpp"

namespace builtin_unit_reset_test {

using namespace builtin_unit_test_support;
namespace BuiltIn = platform::BuiltInEffects;

// After a loud passage and reset() each unit is as if new from the first frame on: a filter
// turns silence into silence (no ringing state), the dynamics units pass a quiet tone untouched
// (no gain reduction left over). Without the reset each probe differs.
TEST(BuiltInUnitResetTest, ResetLeavesNothingOfTheLoudPassage) {
    struct Case {
        std::uint32_t subType;
        std::vector<std::pair<platform::AudioUnitParameterID, float>> settings;
        double probeAmplitude;  // 0: silence
    };
    const Case cases[] = {
        {BuiltIn::HighPassFilter, {{0, 200}, {1, 20}}, 0},
        {BuiltIn::LowPassFilter, {{0, 100}, {1, 20}}, 0},
        {BuiltIn::HighShelfFilter, {{1, 12}}, 0},
        {BuiltIn::LowShelfFilter, {{1, 12}}, 0},
        // Release 3 s; no expansion, which a probe starting at a zero sample would set off.
        {BuiltIn::DynamicsProcessor, {{5, 3}, {3, -120}}, 0.01},
        {BuiltIn::PeakLimiter, {{1, 0.06f}, {2, 12}}, 0.1},
    };
    const Channels loud = sine(60, 0.9, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::fourCCText(c.subType));
        const Channels probe = c.probeAmplitude > 0 ? sine(1000, c.probeAmplitude, 256.0 / 44100)
                                                    : Channels(2, std::vector<float>(256, 0.0f));
        // The limiter's pre-gain applies to the probe as well.
        const double probeGain = c.subType == BuiltIn::PeakLimiter ? std::pow(10.0, 12.0 / 20) : 1.0;
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(reset ? "reset" : "not reset");
            const auto unit = allocatedUnit(c.subType);
            for (const auto& [id, value] : c.settings) setParameter(*unit, id, value);
            renderThrough(*unit, loud, 256);
            if (reset) unit->reset();
            const Channels output = renderThrough(*unit, probe, 256);
            double largestError = 0;
            for (std::size_t ch = 0; ch < probe.size(); ++ch) {
                for (std::size_t i = 0; i < probe[ch].size(); ++i) {
                    largestError = std::max(largestError, std::fabs(output[ch][i] - probe[ch][i] * probeGain));
                }
            }
            if (reset) {
                EXPECT_LT(largestError, 1e-6);
            } else {
                EXPECT_GT(largestError, 1e-3) << "the probe must tell a unit with state left from a new one";
            }
        }
    }
}

} // namespace builtin_unit_reset_test
