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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWCustomUgen;
class TWOperation;
class TWOperationGeneratorAudioUnit;
class TWParameter;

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

    using ParameterOperations = std::vector<std::shared_ptr<TWOperation>>;
    /// The program of the operation the closure builds from the 14 parameter registers: a
    /// one-channel operation plays on both channels, a stereo one left on channel 0. Any other
    /// result logs "Operation initialization failed." and leaves the program empty.
    static std::shared_ptr<TWOperationGenerator> make(
        const std::function<std::shared_ptr<TWParameter>(const ParameterOperations&)>& operation);
    /// With 2 channels the first operation plays on channel 0 and the second on channel 1;
    /// otherwise the first alone. Too few operations log "Operation initialization failed." and
    /// leave the program empty.
    static std::shared_ptr<TWOperationGenerator> make(
        int channelCount, const std::function<ParameterOperations(const ParameterOperations&)>& operations);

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

    /// Registers 0-13 pulse to 1 on the first frame of the unit's next render; other numbers are
    /// ignored.
    void trigger(int index);

    bool isStarted() const override;
    void start() override;
    void stop() override;
    /// Stops, hands the unit exactly the node's custom unit generators, recompiles the text and
    /// starts. A text that does not compile leaves the previous program playing.
    void restart();

protected:
    TWOperationGenerator() = default;
    /// Registers and instantiates the unit; the completion hands it the custom unit generators
    /// and the text.
    static void instantiate(const std::shared_ptr<TWOperationGenerator>& node, const std::string& quill,
                            std::vector<std::shared_ptr<TWCustomUgen>> customUgens);

private:

    std::shared_ptr<TWOperationGeneratorAudioUnit> internalAU_;
    std::string quill_;
    std::vector<std::shared_ptr<TWCustomUgen>> customUgens_;
};
