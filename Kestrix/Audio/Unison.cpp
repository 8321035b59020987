/*
 * Wires the node network once, then drives it along two paths. One turns detune and type into a
 * shift for each shifter; the other turns the on state and type into a stream count, from which
 * the running shifters, blend and gain follow. Neither path calls the other, so a change of type
 * needs both updates after the field is set. The connections stay as built.
 */
#include "Kestrix/Audio/Unison.hpp"

#include <cmath>
#include <utility>

#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

namespace {

constexpr std::size_t unisonShifterCount = 3;

/// Whether shifter i runs for that many streams; counts far outside 1…4 neither overflow nor wrap.
bool unisonShifterRuns(std::size_t i, int numberOfStreams) {
    // With 3 streams the limit is 2, so shifters 0 and 1 run; with 0 it is −1 and none does.
    return static_cast<long long>(i) < static_cast<long long>(numberOfStreams) - 1;
}

} // namespace

// The base class is initialised before the members, so dryWetMix still holds its node here and is
// moved from only afterwards.
Unison::Unison(std::shared_ptr<TWMixer> inputMixer, std::vector<std::shared_ptr<TWPitchShifter>> pitchShifters,
               std::vector<std::shared_ptr<TWMixer>> pitchMixers, std::shared_ptr<TWMixer> combinedShiftedSignals,
               std::shared_ptr<TWDryWetMixer> dryWetMix)
    : TWNode(dryWetMix->avAudioNode(), false), inputMixer_(std::move(inputMixer)),
      pitchShifters_(std::move(pitchShifters)), pitchMixers_(std::move(pitchMixers)),
      combinedShiftedSignals_(std::move(combinedShiftedSignals)), dryWetMix_(std::move(dryWetMix)) {}

std::shared_ptr<Unison> Unison::make(int numberOfStreams, double detuneCents, double gain) {
    auto inputMixer = TWMixer::make();
    std::vector<std::shared_ptr<TWPitchShifter>> shifters;
    std::vector<std::shared_ptr<TWMixer>> mixers;
    std::vector<std::shared_ptr<TWNode>> streams;
    for (std::size_t i = 0; i < unisonShifterCount; ++i) {
        auto shifter = TWPitchShifter::make(inputMixer, 0, 1024, 512);
        auto mixer = TWMixer::make({shifter});
        shifters.push_back(std::move(shifter));
        // Copied before the move below; the other order would add a null stream.
        streams.push_back(mixer);
        mixers.push_back(std::move(mixer));
    }
    auto combined = TWMixer::make(streams);
    combined->setVolume(gain);
    auto dryWet = TWDryWetMixer::make(inputMixer, combined, 0.5);

    std::shared_ptr<Unison> unison(
        new Unison(std::move(inputMixer), std::move(shifters), std::move(mixers), std::move(combined), std::move(dryWet)));
    unison->numberOfStreams = numberOfStreams;
    // NaN arguments keep the fields' starting values, as the sum's volume keeps its own.
    if (!std::isnan(detuneCents)) unison->detuneCents = detuneCents;
    if (!std::isnan(gain)) unison->gain = gain;
    unison->updateShifts();
    // applyStreams() would overwrite the caller's gain and the 0.5 blend, so only the shifters are
    // set here.
    unison->startStreams();
    return unison;
}

std::shared_ptr<platform::AudioNode> Unison::inputNode() const { return inputMixer_->inputNode(); }

void Unison::updateShifts() {
    // Detune and type are each read once, so all three shifts use the same pair even if another
    // thread sets one meanwhile.
    const double d = detuneCents;
    const UnisonType::Value type = unisonType.load().value();
    const bool hyperOrBeast = type == UnisonType::fourHyper || type == UnisonType::fourBeast;
    const double e = type == UnisonType::four ? 0.777 : (type == UnisonType::fourBeast ? 0.909 : 0.2);
    for (std::size_t i = 0; i < pitchShifters_.size(); ++i) {
        double shift;
        if (i == 0 && hyperOrBeast) {
            shift = 0.8 * d;
        } else if (i == 1 && type != UnisonType::fourHyper) {
            const double k = type == UnisonType::fourBeast ? 2 : 1;
            // For fourBeast, −(1 + 2 · 0.909) = −2.818 times the detune, the mirror of shifter 2's
            // shift.
            shift = -(d + k * e * d);
        } else if (i == 0) {
            // d + e · d · 0, without the 0 · ∞ that would leave an infinite detune's shift NaN.
            shift = d;
        } else {
            // fourHyper's shifter 1 also lands here: 1 + 0.2 · 1 = 1.2 times the detune.
            shift = d + e * d * static_cast<double>(i);
        }
        pitchShifters_[i]->setShift(shift);
    }
}

void Unison::updateStreams() {
    static constexpr std::array<int, UnisonType::caseCount> streamsByType{2, 3, 4, 4, 4};
    const int type = unisonType.load().rawValue();
    // A type made from an unchecked value counts as one of the four-voice layouts.
    numberOfStreams = !isOn ? 1 : (type >= 0 && type < UnisonType::caseCount ? streamsByType[std::size_t(type)] : 4);
    applyStreams();
}

void Unison::startStreams() {
    for (std::size_t i = 0; i < pitchShifters_.size(); ++i) {
        if (unisonShifterRuns(i, numberOfStreams)) {
            pitchShifters_[i]->start();
        } else {
            pitchShifters_[i]->stop();
        }
    }
}

void Unison::applyStreams() {
    startStreams();
    // Stopped shifters still pass the input on, so a single stream relies on the 0 blend to keep
    // the sum out.
    dryWetMix_->setBalance(numberOfStreams >= 2 ? 1.0 / numberOfStreams : 0.0);
    static constexpr std::array<double, 4> gainByStreams{1, 2.5, 5.05, 9.09};
    // Guards the table index, as numberOfStreams is a public field; other counts leave gain and
    // volume alone. Three streams read entry 2, 5.05.
    if (numberOfStreams >= 1 && numberOfStreams <= 4) {
        gain = gainByStreams[static_cast<std::size_t>(numberOfStreams - 1)];
        combinedShiftedSignals_->setVolume(gain);
    }
}
