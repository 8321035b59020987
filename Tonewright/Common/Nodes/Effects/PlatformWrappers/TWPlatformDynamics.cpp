#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"

namespace {
// The dynamics processor's parameters.
constexpr std::uint32_t kDcmpThreshold = 0;
constexpr std::uint32_t kDcmpHeadRoom = 1;
constexpr std::uint32_t kDcmpExpansionRatio = 2;
constexpr std::uint32_t kDcmpExpansionThreshold = 3;
constexpr std::uint32_t kDcmpAttackTime = 4;
constexpr std::uint32_t kDcmpReleaseTime = 5;
constexpr std::uint32_t kDcmpMasterGain = 6;
constexpr std::uint32_t kDcmpCompressionAmount = 1000;
constexpr std::uint32_t kDcmpInputAmplitude = 2000;
constexpr std::uint32_t kDcmpOutputAmplitude = 3000;
// The peak limiter's.
constexpr std::uint32_t kLmtrAttackTime = 0;
constexpr std::uint32_t kLmtrDecayTime = 1;
constexpr std::uint32_t kLmtrPreGain = 2;
} // namespace

// MARK: - Read-outs

double TWPlatformDynamicsProcessorWrapper::compressionAmount() const { return readParameter(kDcmpCompressionAmount); }
double TWPlatformDynamicsProcessorWrapper::inputAmplitude() const { return readParameter(kDcmpInputAmplitude); }
double TWPlatformDynamicsProcessorWrapper::outputAmplitude() const { return readParameter(kDcmpOutputAmplitude); }

// MARK: - TWCompressor

std::shared_ptr<TWCompressor> TWCompressor::make(const std::shared_ptr<TWNode>& input, double threshold,
                                                 double headRoom, double attackDuration, double releaseDuration,
                                                 double masterGain) {
    std::shared_ptr<TWCompressor> node(new TWCompressor(input));
    node->sendInitialParameter(node->threshold_, threshold, kDcmpThreshold);
    node->sendInitialParameter(node->headRoom_, headRoom, kDcmpHeadRoom);
    node->sendInitialParameter(node->attackDuration_, attackDuration, kDcmpAttackTime);
    node->sendInitialParameter(node->releaseDuration_, releaseDuration, kDcmpReleaseTime);
    node->sendInitialParameter(node->masterGain_, masterGain, kDcmpMasterGain);
    return node;
}

void TWCompressor::setThreshold(double value) {
    setClampedParameter(threshold_, value, thresholdRange, kDcmpThreshold);
}
void TWCompressor::setHeadRoom(double value) { setClampedParameter(headRoom_, value, headRoomRange, kDcmpHeadRoom); }
void TWCompressor::setAttackDuration(double value) {
    setClampedParameter(attackDuration_, value, attackDurationRange, kDcmpAttackTime);
}
void TWCompressor::setReleaseDuration(double value) {
    setClampedParameter(releaseDuration_, value, releaseDurationRange, kDcmpReleaseTime);
}
void TWCompressor::setMasterGain(double value) {
    setClampedParameter(masterGain_, value, masterGainRange, kDcmpMasterGain);
}

// MARK: - TWExpander

std::shared_ptr<TWExpander> TWExpander::make(const std::shared_ptr<TWNode>& input, double /*threshold*/,
                                             double /*headRoom*/, double expansionRatio, double expansionThreshold,
                                             double attackDuration, double releaseDuration, double masterGain,
                                             double /*compressionAmount*/, double /*inputAmplitude*/,
                                             double /*outputAmplitude*/) {
    std::shared_ptr<TWExpander> node(new TWExpander(input));
    node->sendInitialParameter(node->expansionRatio_, expansionRatio, kDcmpExpansionRatio);
    node->sendInitialParameter(node->expansionThreshold_, expansionThreshold, kDcmpExpansionThreshold);
    node->sendInitialParameter(node->attackDuration_, attackDuration, kDcmpAttackTime);
    node->sendInitialParameter(node->releaseDuration_, releaseDuration, kDcmpReleaseTime);
    node->sendInitialParameter(node->masterGain_, masterGain, kDcmpMasterGain);
    return node;
}

void TWExpander::setExpansionRatio(double value) {
    setClampedParameter(expansionRatio_, value, expansionRatioRange, kDcmpExpansionRatio);
}
void TWExpander::setExpansionThreshold(double value) {
    setClampedParameter(expansionThreshold_, value, expansionThresholdRange, kDcmpExpansionThreshold);
}
void TWExpander::setAttackDuration(double value) {
    setClampedParameter(attackDuration_, value, attackDurationRange, kDcmpAttackTime);
}
void TWExpander::setReleaseDuration(double value) {
    setClampedParameter(releaseDuration_, value, releaseDurationRange, kDcmpReleaseTime);
}
void TWExpander::setMasterGain(double value) {
    setClampedParameter(masterGain_, value, masterGainRange, kDcmpMasterGain);
}

// MARK: - TWDynamicsProcessor

std::shared_ptr<TWDynamicsProcessor> TWDynamicsProcessor::make(const std::shared_ptr<TWNode>& input, double threshold,
                                                               double headRoom, double expansionRatio,
                                                               double expansionThreshold, double attackDuration,
                                                               double releaseDuration, double masterGain,
                                                               double /*compressionAmount*/,
                                                               double /*inputAmplitude*/,
                                                               double /*outputAmplitude*/) {
    std::shared_ptr<TWDynamicsProcessor> node(new TWDynamicsProcessor(input));
    node->sendInitialParameter(node->threshold_, threshold, kDcmpThreshold);
    node->sendInitialParameter(node->headRoom_, headRoom, kDcmpHeadRoom);
    node->sendInitialParameter(node->expansionRatio_, expansionRatio, kDcmpExpansionRatio);
    node->sendInitialParameter(node->expansionThreshold_, expansionThreshold, kDcmpExpansionThreshold);
    node->sendInitialParameter(node->attackDuration_, attackDuration, kDcmpAttackTime);
    node->sendInitialParameter(node->releaseDuration_, releaseDuration, kDcmpReleaseTime);
    node->sendInitialParameter(node->masterGain_, masterGain, kDcmpMasterGain);
    return node;
}

void TWDynamicsProcessor::setThreshold(double value) {
    setClampedParameter(threshold_, value, thresholdRange, kDcmpThreshold);
}
void TWDynamicsProcessor::setHeadRoom(double value) {
    setClampedParameter(headRoom_, value, headRoomRange, kDcmpHeadRoom);
}
void TWDynamicsProcessor::setExpansionRatio(double value) {
    setClampedParameter(expansionRatio_, value, expansionRatioRange, kDcmpExpansionRatio);
}
void TWDynamicsProcessor::setExpansionThreshold(double value) {
    setClampedParameter(expansionThreshold_, value, expansionThresholdRange, kDcmpExpansionThreshold);
}
void TWDynamicsProcessor::setAttackDuration(double value) {
    setClampedParameter(attackDuration_, value, attackDurationRange, kDcmpAttackTime);
}
void TWDynamicsProcessor::setReleaseDuration(double value) {
    setClampedParameter(releaseDuration_, value, releaseDurationRange, kDcmpReleaseTime);
}
void TWDynamicsProcessor::setMasterGain(double value) {
    setClampedParameter(masterGain_, value, masterGainRange, kDcmpMasterGain);
}

// MARK: - TWPeakLimiter

std::shared_ptr<TWPeakLimiter> TWPeakLimiter::make(const std::shared_ptr<TWNode>& input, double attackDuration,
                                                   double decayDuration, double preGain) {
    std::shared_ptr<TWPeakLimiter> node(new TWPeakLimiter(input));
    node->sendInitialParameter(node->attackDuration_, attackDuration, kLmtrAttackTime);
    node->sendInitialParameter(node->decayDuration_, decayDuration, kLmtrDecayTime);
    node->sendInitialParameter(node->preGain_, preGain, kLmtrPreGain);
    return node;
}

void TWPeakLimiter::setAttackDuration(double value) {
    setClampedParameter(attackDuration_, value, attackDurationRange, kLmtrAttackTime);
}
void TWPeakLimiter::setDecayDuration(double value) {
    setClampedParameter(decayDuration_, value, decayDurationRange, kLmtrDecayTime);
}
void TWPeakLimiter::setPreGain(double value) { setClampedParameter(preGain_, value, preGainRange, kLmtrPreGain); }
