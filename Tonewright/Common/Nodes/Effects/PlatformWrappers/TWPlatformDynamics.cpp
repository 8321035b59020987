/*
 * Builds the dynamics nodes and reads the dynamics processor's live measurements. Each make
 * creates its wrapper, whose constructor sets up the unit and its mixers, then passes a list of
 * start values to TWPlatformEffect::make, which takes ownership and sends them. The lists carry no
 * parameter numbers: an entry's position selects a row of the class's parameterTable, and that row
 * supplies the number. List and table therefore have to change together.
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"

namespace {
// The dynamics processor's read-outs.
constexpr std::uint32_t kDcmpCompressionAmount = 1000;
// Read-out numbers are absent from the parameter tables, so no setter or start value is sent to
// them.
constexpr std::uint32_t kDcmpInputAmplitude = 2000;
constexpr std::uint32_t kDcmpOutputAmplitude = 3000;
} // namespace

// MARK: - Read-outs

double TWPlatformDynamicsProcessorWrapper::compressionAmount() const { return readParameter(kDcmpCompressionAmount); }
double TWPlatformDynamicsProcessorWrapper::inputAmplitude() const { return readParameter(kDcmpInputAmplitude); }
double TWPlatformDynamicsProcessorWrapper::outputAmplitude() const { return readParameter(kDcmpOutputAmplitude); }

// MARK: - Initializers

std::shared_ptr<TWCompressor> TWCompressor::make(const std::shared_ptr<TWNode>& input, double threshold,
                                                 double headRoom, double attackDuration, double releaseDuration,
                                                 double masterGain) {
    // The third entry, attackDuration, meets row 2, whose id is 4, so the unit receives 0.001 on
    // parameter 4 by default. Parameters 2 and 3 have no row here and are not sent.
    return TWPlatformEffect::make(new TWCompressor(input),
                                  {threshold, headRoom, attackDuration, releaseDuration, masterGain});
}

std::shared_ptr<TWExpander> TWExpander::make(const std::shared_ptr<TWNode>& input, double /*threshold*/,
                                             double /*headRoom*/, double expansionRatio, double expansionThreshold,
                                             double attackDuration, double releaseDuration, double masterGain,
                                             double /*compressionAmount*/, double /*inputAmplitude*/,
                                             double /*outputAmplitude*/) {
    // Although expansionRatio is the fifth argument of make, it is the first entry here, because
    // row 0 of this table carries id 2.
    return TWPlatformEffect::make(new TWExpander(input),
                                  {expansionRatio, expansionThreshold, attackDuration, releaseDuration, masterGain});
}

std::shared_ptr<TWDynamicsProcessor> TWDynamicsProcessor::make(const std::shared_ptr<TWNode>& input, double threshold,
                                                               double headRoom, double expansionRatio,
                                                               double expansionThreshold, double attackDuration,
                                                               double releaseDuration, double masterGain,
                                                               double /*compressionAmount*/,
                                                               double /*inputAmplitude*/,
                                                               double /*outputAmplitude*/) {
    // This table has a row for every id from 0 to 6, so position and parameter number coincide,
    // unlike in the compressor and the expander.
    return TWPlatformEffect::make(
        new TWDynamicsProcessor(input),
        {threshold, headRoom, expansionRatio, expansionThreshold, attackDuration, releaseDuration, masterGain});
}

std::shared_ptr<TWPeakLimiter> TWPeakLimiter::make(const std::shared_ptr<TWNode>& input, double attackDuration,
                                                   double decayDuration, double preGain) {
    // Attack, decay and pre-gain meet rows 0, 1 and 2, whose ids are the same numbers.
    return TWPlatformEffect::make(new TWPeakLimiter(input), {attackDuration, decayDuration, preGain});
}
