#pragma once
// A mandolin of four courses (0 … 3), each STK's mandolin model of two strings and a body, over
// TWMandolinAudioUnit: a course is fretted by note number, plucked, or strummed with the others,
// and the sound is shaped by the detune between a course's strings and the body size. Silent
// until the first pluck; no start or stop.
//
// 'augn' "mand" 'TnWr', registered as "Local TWMandolin" at every build. Setters: NaN is
// refused, an unchanged value is only stored; before the unit's first allocation a value goes to
// the kernel at once, afterwards through the tree as a ramp of the unit's rampDuration. A course
// outside 0 … 3 is ignored, as is a NaN position.
//
// Threads: the node's operations run on the thread that uses it, as a rule the main thread.

#include <cstdint>
#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Native/Units/TWMandolinAudioUnit.hpp"

class TWMandolin : public TWNode, public TWComponent<TWMandolin> {
public:
    using TWAudioUnitType = TWMandolinAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription = {
        .componentType = platform::ComponentType::Generator, .componentSubType = platform::fourCC("mand"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// The designated initializer; a NaN argument keeps 1.
    static std::shared_ptr<TWMandolin> make(double detune = 1, double bodySize = 1);

    /// Null when instantiation did not deliver a TWMandolinAudioUnit.
    const std::shared_ptr<TWMandolinAudioUnit>& internalAU() const { return internalAU_; }
    const std::shared_ptr<platform::Parameter>& detuneParameter() const { return detuneParameter_; }
    const std::shared_ptr<platform::Parameter>& bodySizeParameter() const { return bodySizeParameter_; }

    double detune() const { return detune_; }
    void setDetune(double detune);
    double bodySize() const { return bodySize_; }
    void setBodySize(double bodySize);
    /// Seconds. A write sets the unit's rampDuration and is stored (NaN is refused).
    double rampDuration() const { return rampDuration_; }
    void setRampDuration(double seconds);

    /// Tunes the course to 440 · 2^((noteNumber − 69) / 12) Hz.
    virtual void fret(std::uint8_t noteNumber, int course);
    /// Frets courses 0 … 3 with the four notes, through fret.
    virtual void prepareChord(std::uint8_t course0, std::uint8_t course1, std::uint8_t course2,
                              std::uint8_t course3);
    /// Plucks the course with amplitude velocity / 127 at the position (0 … 1).
    virtual void pluck(int course, double position, std::uint8_t velocity);
    /// Plucks courses 0, 1, 2 and 3 in order, through pluck.
    virtual void strum(double position, std::uint8_t velocity);

    void presetLargeResonantMandolin();
    void presetOctaveUpMandolin();
    void presetElectricGuitarMandolin();
    void presetSmallBodiedDistortedMandolin();
    void presetAcidMandolin();
    /// Logs the current values as the text of a new preset.
    void printCurrentValuesAsPreset() const;

protected:
    TWMandolin();
    /// Registers, instantiates and sends the arguments; on a node made by the caller.
    static std::shared_ptr<TWMandolin> build(std::shared_ptr<TWMandolin> node, double detune, double bodySize);

private:
    /// The setter rule for one value.
    void send(double& stored, double value, const std::shared_ptr<platform::Parameter>& parameter,
              void (TWMandolinAudioUnit::*immediate)(float));

    std::shared_ptr<TWMandolinAudioUnit> internalAU_;
    std::shared_ptr<platform::Parameter> detuneParameter_;
    std::shared_ptr<platform::Parameter> bodySizeParameter_;
    double rampDuration_;
    double detune_ = 1;
    double bodySize_ = 1;
};
