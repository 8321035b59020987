#pragma once
// The device's audio input (the shared engine's input node) as a node with a volume and on/off
// switching by volume. Creating one switches the framework's audio input on; destroying it
// switches it off again (its connections stay in the engine).

#include <memory>

#include "Tonewright/Common/Nodes/Input/TWInputMixerNode.hpp"

class TWStereoInput : public TWInputMixerNode {
public:
    static std::shared_ptr<TWStereoInput> make();
    ~TWStereoInput() override;

private:
    TWStereoInput();
};
