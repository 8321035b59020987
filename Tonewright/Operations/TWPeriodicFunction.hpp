#pragma once
// A periodic function of the operation language as a node: a generator that TWManager can
// connect to its final mixer before it starts the engine. Until it is given a program it
// renders silence.

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWPeriodicFunction : public TWNode {
public:
    /// Attached to the shared engine.
    static std::shared_ptr<TWPeriodicFunction> make();

protected:
    TWPeriodicFunction();
};
