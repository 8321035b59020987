#pragma once
// Clicks at a tempo from a fixed program of the operation language: a short sine blip on every
// beat, higher on the first beat of a bar, and the callback on every click. The properties are
// the program's parameter registers: 0 tempo, 1 beats per bar, 2 the count the program writes,
// 3 and 4 the pitches of the first and the other beats.
//
// Threads: built and driven on the control thread. The callback runs on the render thread, inside
// the click's sample, and must not block; it lives in the shared callbackUgen(), so the one set
// last, on any metronome, serves every metronome, from the next compile (the engine's start).

#include <functional>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"

class TWMetronome : public TWOperationGenerator {
public:
    static constexpr const char* kProgram =
        "(0 p) bpm2rate metro (_triggerFunction fe) dup 0.001 0.01 0.001 tenvx swap (1 p) 0 count dup 2 pset "
        "0 eq (4 p) (3 p) branch 0.4 sine * dup";

    /// Tempo 60, 4 beats per bar, 2000 and 1000 Hz; registers [60, 4, −1, 2000, 1000].
    static std::shared_ptr<TWMetronome> make();

    double tempo() const { return tempo_; }
    void setTempo(double tempo);
    int subdivision() const { return subdivision_; }
    void setSubdivision(int subdivision);
    double frequency1() const { return frequency1_; }
    void setFrequency1(double frequency);
    double frequency2() const { return frequency2_; }
    void setFrequency2(double frequency);

    /// The beat that sounds next, from 1; 1 before the first click, after reset() and while the
    /// subdivision is not positive.
    int currentBeat() const;
    void setCurrentBeat(int beat);
    /// Starts the bar again: the next click, at once, is the first beat of a bar.
    void reset();

    const std::function<void()>& callback() const { return callback_; }
    /// Also becomes the user data of callbackUgen().
    void setCallback(std::function<void()> callback);

private:
    TWMetronome() = default;
    void setRegister(std::size_t index, double value);

    double tempo_ = 60;
    int subdivision_ = 4;
    double frequency1_ = 2000;
    double frequency2_ = 1000;
    std::function<void()> callback_ = [] {};
};
