/*
 * Builds the fader's unit with its parameter tree, and the node that drives it. One list,
 * faderParameters(), fixes the address order that the tree, the node's parameters_ array and the
 * starting values all share. make() stores the values, instantiates the unit, looks up the tree's
 * parameters, sends the values and then makes the automation. Later writes go through setValue(),
 * which picks the route to the unit and keeps the node's copy.
 */
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"

#include <cmath>
#include <vector>

#include "Tonewright/Common/Automation/TWParameterAutomation.hpp"
#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWFaderDSP.hpp"

namespace {

// A function-local static, built on first use and shared by all faders; the setter writes through
// the returned reference.
tw::ClosedRange<double>& faderGainRangeStorage() {
    static tw::ClosedRange<double> range{0.0, 4.0};
    return range;
}

/// The tree's parameters in address order, the gains over the current gain range.
std::array<TWEffectParameter, TWFaderTraits::parameterCount> faderParameters() {
    // Read at each call, so a unit's tree keeps the range that held when it was built.
    const auto gains = TWFader::gainRange();
    using FaderUnit = platform::ParameterUnit;
    return {{
        {"leftGain", "Left Gain", gains.lowerBound, gains.upperBound, FaderUnit::LinearGain, 1.0},
        {"rightGain", "Right Gain", gains.lowerBound, gains.upperBound, FaderUnit::LinearGain, 1.0},
        {"taper", "Taper", 0.1, 10.0, FaderUnit::Generic, 1.0},
        {"skew", "Skew", 0.0, 1.0, FaderUnit::Generic, 0.0},
        {"offset", "Offset", 0.0, 1000000000.0, FaderUnit::Generic, 0.0},
        {"flipStereo", "Flip Stereo", 0.0, 1.0, FaderUnit::Boolean, 0.0},
        {"mixToMono", "Mix To Mono", 0.0, 1.0, FaderUnit::Boolean, 0.0},
    }};
}

TWLogOptions faderSite(const char* function, int line) {
    return TWLogOptions{.file = "TWFader.cpp", .function = function, .line = line};
}

} // namespace

TWDSPBase* TWFaderTraits::createDSP(int channelCount, double sampleRate) {
    return createFaderDSP(channelCount, sampleRate);
}

// The two argument lists run in opposite order: rate first here, channel count first in createDSP.
TWDSPBase* TWFaderAudioUnit::initDSP(double sampleRate, std::uint32_t channelCount) {
    return TWFaderTraits::createDSP(static_cast<int>(channelCount), sampleRate);
}

void TWFaderAudioUnit::initializeUnit() {
    TWAudioUnitBase::initializeUnit();
    const auto specs = faderParameters();
    std::vector<std::shared_ptr<platform::ParameterNode>> children;
    // A second set of references, because the children are moved into the tree before the starting
    // values are set.
    std::vector<std::shared_ptr<platform::Parameter>> parameters;
    children.reserve(specs.size());
    for (std::size_t address = 0; address < specs.size(); ++address) {
        const auto& s = specs[address];
        // The list index becomes the address, so the order in faderParameters() must match
        // TWFader::Address.
        auto parameter = tw::createParameter(s.identifier, s.displayName, address, {s.minimum, s.maximum}, s.unit,
                                             AudioUnitParameterOptions::defaultOptions);
        parameters.push_back(parameter);
        children.push_back(std::move(parameter));
    }
    setParameterTree(tw::treeWithChildren(std::move(children)));
    for (std::size_t address = 0; address < specs.size(); ++address) {
        parameters[address]->setValue(static_cast<float>(specs[address].defaultValue));
    }
}

// The recipe's member definitions come from the Impl header included above; instantiating them
// here gives other source files something to link to.
template class TWEffectNodeBase<TWFader, TWFaderAudioUnit>;

tw::ClosedRange<double> TWFader::gainRange() { return faderGainRangeStorage(); }

void TWFader::setGainRange(tw::ClosedRange<double> range) {
    // NaN needs its own tests, since any comparison with it is false and the order test would let
    // it through. Equal bounds are accepted.
    if (std::isnan(range.lowerBound) || std::isnan(range.upperBound) || range.lowerBound > range.upperBound) return;
    faderGainRangeStorage() = range;
}

std::shared_ptr<TWFader> TWFader::make(std::shared_ptr<TWNode> input, double gain, double taper, double skew,
                                       double offset) {
    std::shared_ptr<TWFader> node(new TWFader());
    TWFader& self = *node;
    // One gain argument fills both sides as well. The fields are written directly because there is
    // no unit yet; the values are sent further down.
    if (!std::isnan(gain)) {
        self.gain_ = gain;
        self.leftGain_ = gain;
        self.rightGain_ = gain;
    }
    if (!std::isnan(taper)) self.taper_ = taper;
    if (!std::isnan(skew)) self.skew_ = skew;
    if (!std::isnan(offset)) self.offset_ = offset;

    registerUnit();
    self.instantiateUnit(input, TWFaderTraits::logSite);

    // Without a unit or tree the caller still gets a node, holding its values but with no
    // parameters and no automation.
    const auto tree = self.internalAU_ ? self.internalAU_->parameterTree() : nullptr;
    if (!tree) {
        TWLog("Parameter Tree Failed", faderSite(TWFaderTraits::logSite.function, TWFaderTraits::logSite.treeFailedLine));
        return node;
    }
    const auto specs = faderParameters();
    // Found by identifier but stored by address, so that parameters_[taperAddress] is the taper.
    for (std::size_t i = 0; i < specs.size(); ++i) self.parameters_[i] = tw::parameter(*tree, specs[i].identifier);

    // The index is sent as the address, so this order must match Address too: the taper is third
    // and goes to address 2.
    const std::array<double, TWFaderTraits::parameterCount> initial{
        self.leftGain_, self.rightGain_, self.taper_, self.skew_, self.offset_,
        self.flipStereo_ ? 1.0 : 0.0, self.mixToMono_ ? 1.0 : 0.0};
    for (std::size_t i = 0; i < initial.size(); ++i) {
        if (self.internalAU_) self.internalAU_->setParameterImmediatelyWithAddress(i, static_cast<float>(initial[i]));
    }
    if (self.internalAU_ && self.avAudioUnit()) {
        self.automation_ = TWParameterAutomation::make(self.internalAU_, self.avAudioUnit());
    }
    return node;
}

TWFader::TWFader() = default;

TWFader::~TWFader() { TWLog("* { TWFader }", faderSite("deinit", 208)); }

// Once the unit is set up, the value goes through the tree parameter; before that it goes straight
// to the unit by address. The field is stored in either case and also without a unit, while NaN
// changes nothing.
void TWFader::setValue(std::uint64_t address, double value, double& field) {
    if (std::isnan(value)) return;
    if (internalAU_) {
        if (internalAU_->isSetUp()) {
            if (const auto& parameter = parameters_[address]) parameter->setValue(static_cast<float>(value));
        } else {
            internalAU_->setParameterImmediatelyWithAddress(address, static_cast<float>(value));
        }
    }
    field = value;
}

// Tests NaN itself, as the side setters would skip it but gain_ would still take it. Writing one
// side later leaves gain_ alone: after setGain(0.5) and setLeftGain(2), gain() is still 0.5.
void TWFader::setGain(double value) {
    if (std::isnan(value)) return;
    setLeftGain(value);
    setRightGain(value);
    gain_ = value;
}

void TWFader::setFlipStereo(bool on) {
    // setValue() stores into a double, so a temporary takes that write and the bool is set
    // afterwards.
    double stored = flipStereo_ ? 1.0 : 0.0;
    setValue(flipStereoAddress, on ? 1.0 : 0.0, stored);
    flipStereo_ = on;
}

void TWFader::setMixToMono(bool on) {
    double stored = mixToMono_ ? 1.0 : 0.0;
    setValue(mixToMonoAddress, on ? 1.0 : 0.0, stored);
    mixToMono_ = on;
}

// A gain of 0.5 reads as about -6.02 dB, and a gain of 0 as minus infinity.
double TWFader::dB() const { return 20.0 * std::log10(gain_); }

// -20 dB gives 10^-1, a gain of 0.1, and minus infinity gives 0. NaN passes through pow() and is
// refused by setGain().
void TWFader::setDB(double value) { setGain(std::pow(10.0, value / 20.0)); }

void TWFader::addAutomationPoint(double value, std::int64_t at, std::int64_t anchorTime, std::uint32_t rampDuration,
                                 std::optional<double> taper, std::optional<double> skew,
                                 std::optional<std::uint32_t> offset) {
    const auto& left = parameters_[leftGainAddress];
    const auto& right = parameters_[rightGainAddress];
    if (!left || !right) {
        TWLog("Param addresses aren't valid",
              faderSite("addAutomationPoint(value:at:anchorTime:rampDuration:taper:skew:offset:)", 245));
        return;
    }
    // All points of one call share the time, anchor and ramp duration. A value of 0.5 with a taper
    // of 2 adds three points: 2 at address 2, then 0.5 at addresses 0 and 1. The node's stored
    // values do not change, so gain() does not follow the automation.
    const auto add = [&](platform::AUParameterAddress address, float pointValue) {
        if (automation_) automation_->addPoint(address, pointValue, at, anchorTime, rampDuration);
    };
    if (taper && parameters_[taperAddress]) add(parameters_[taperAddress]->address(), static_cast<float>(*taper));
    if (skew && parameters_[skewAddress]) add(parameters_[skewAddress]->address(), static_cast<float>(*skew));
    if (offset && parameters_[offsetAddress]) add(parameters_[offsetAddress]->address(), static_cast<float>(*offset));
    add(left->address(), static_cast<float>(value));
    add(right->address(), static_cast<float>(value));
}

void TWFader::startAutomation(std::optional<platform::AudioTimeStamp> at,
                              std::optional<platform::AudioTimeStamp> duration) {
    if (automation_) automation_->startAutomationAt(at, duration);
}

void TWFader::stopAutomation() {
    if (automation_) automation_->stopAutomation();
}

void TWFader::start() {
    if (internalAU_) internalAU_->setShouldBypassEffect(false);
}

void TWFader::stop() {
    if (internalAU_) internalAU_->setShouldBypassEffect(true);
}

void TWFader::detach() {
    TWNode::detach();
    // Only make() creates an automation, so from here on the fader ignores new points,
    // startAutomation() and stopAutomation().
    automation_.reset();
}
