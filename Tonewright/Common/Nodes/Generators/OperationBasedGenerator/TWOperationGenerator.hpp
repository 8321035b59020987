#pragma once
// Plays a program of the operation language as a sound source, over TWOperationGeneratorAudioUnit
// ('augn' / "cstg" / "TnWr"). The program reads the 14 parameters (or trigger pulses) from
// registers 0-13 and leaves channel 0 on top of the stack; it reaches the first custom unit
// generator as 'triggerFunction' fe. The text is program code (it may load libraries and read and
// write files): only the app's own texts may reach it.
//
// Threads: built and driven on the control thread; a new text is compiled there while the engine
// goes on rendering the old one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWCustomUgen;
class TWOperationGeneratorAudioUnit;

class TWOperationGenerator : public TWNode, public TWToggleable {
public:
    using TWAudioUnitType = TWOperationGeneratorAudioUnit;
    static constexpr platform::ComponentDescription ComponentDescription{
        .componentType = platform::ComponentType::Generator, .componentSubType = platform::fourCC("cstg"),
        .componentManufacturer = platform::fourCC("TnWr"), .componentFlags = platform::ComponentFlag::SandboxSafe,
        .componentFlagsMask = 0};

    /// Registers and instantiates the unit and hands it the custom unit generators, in order, and
    /// the text. The unit is not started.
    static std::shared_ptr<TWOperationGenerator> make(const std::string& quill,
                                                      std::vector<std::shared_ptr<TWCustomUgen>> customUgens = {});
    /// A node without a unit: every operation does nothing.
    static std::shared_ptr<TWOperationGenerator> make();

    const std::shared_ptr<TWOperationGeneratorAudioUnit>& internalAU() const { return internalAU_; }

    const std::string& quill() const { return quill_; }
    /// Keeps the text and restarts the node with it.
    void setQuill(const std::string& quill);
    const std::vector<std::shared_ptr<TWCustomUgen>>& customUgens() const { return customUgens_; }
    /// Handed to the unit at the next restart.
    void setCustomUgens(std::vector<std::shared_ptr<TWCustomUgen>> customUgens) {
        customUgens_ = std::move(customUgens);
    }
    /// The unit's 14 parameters; empty without a unit.
    std::vector<double> parameters() const;
    /// Handed to the unit (the first 14; missing ones become 0); nothing without a unit.
    void setParameters(const std::vector<double>& values);

    /// Registers 0-13 hold 1 for the unit's next render; other numbers are ignored.
    void trigger(int index);

    bool isStarted() const override;
    void start() override;
    void stop() override;
    /// Stops, hands the unit exactly the node's custom unit generators, recompiles the text and
    /// starts. A text that does not compile leaves the previous program playing.
    void restart();

private:
    TWOperationGenerator() = default;

    std::shared_ptr<TWOperationGeneratorAudioUnit> internalAU_;
    std::string quill_;
    std::vector<std::shared_ptr<TWCustomUgen>> customUgens_;
};
