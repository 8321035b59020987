/*
 * Maps the metronome's properties to the parameter registers of its program. A setter keeps the
 * value in a member, then setRegister() copies the whole parameter list, changes one entry and
 * hands the list back. The count travels the other way: currentBeat() reads it from register 2.
 */
#include "Tonewright/Operations/TWMetronome.hpp"

#include <cmath>
#include <utility>

#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"

std::shared_ptr<TWMetronome> TWMetronome::make() {
    std::shared_ptr<TWMetronome> metronome(new TWMetronome());
    instantiate(metronome, kProgram, {callbackUgen()});
    metronome->setParameters({metronome->tempo_, double(metronome->subdivision_), -1, metronome->frequency1_,
                              metronome->frequency2_});
    return metronome;
}

// A list that is too short grows first, with zeros in the added registers.
void TWMetronome::setRegister(std::size_t index, double value) {
    auto values = parameters();
    if (values.size() <= index) values.resize(index + 1);
    values[index] = value;
    setParameters(values);
}

void TWMetronome::setTempo(double tempo) {
    tempo_ = tempo;
    setRegister(0, tempo);
}

void TWMetronome::setSubdivision(int subdivision) {
    subdivision_ = subdivision;
    setRegister(1, subdivision);
}

void TWMetronome::setFrequency1(double frequency) {
    frequency1_ = frequency;
    setRegister(3, frequency);
}

void TWMetronome::setFrequency2(double frequency) {
    frequency2_ = frequency;
    setRegister(4, frequency);
}

// With 4 beats, a count of -1 gives 1, 0 gives 2 and 3 wraps to 1. A non-finite count is caught
// before the cast to int, which would be undefined for it.
int TWMetronome::currentBeat() const {
    const auto values = parameters();
    const double count = values.size() > 2 ? values[2] : -1;
    if (subdivision_ <= 0 || !std::isfinite(count)) return 1;
    return static_cast<int>(std::fmod(count + 1, subdivision_)) + 1;
}

void TWMetronome::setCurrentBeat(int beat) { setRegister(2, beat); }

void TWMetronome::reset() {
    setRegister(2, -1);
    // The program's counter keeps its own state: a fresh compile starts the bar again, with a
    // click at once, and swaps in between renders.
    if (internalAU()) internalAU()->setQuill(quill());
}

void TWMetronome::setCallback(std::function<void()> callback) {
    callback_ = std::move(callback);
    // Copied from the member, because the argument has already been moved from.
    callbackUgen()->userData = callback_;
}
