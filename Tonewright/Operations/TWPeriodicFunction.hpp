#pragma once
// Calls code on the main queue at a period kept by the audio clock: an operation generator whose
// program fires the custom word "triggerFunction" once per period and outputs silence. TWManager
// can connect it to its final mixer before it starts the engine; it calls only while started and
// pulled.
//
// Threads: built and driven on the main thread. The render thread counts triggers and wakes a
// relay thread of the function's own (no allocation, no lock); the relay posts one call per
// trigger to the main queue, in order, each holding the function until it has run.

#include <functional>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"

class TWCustomUgen;

class TWPeriodicFunction : public TWOperationGenerator {
public:
    using Handler = std::function<void()>;

    /// The period in seconds. A period of 0 or below is refused with a log line: the function is
    /// made but silent, and never calls.
    static std::shared_ptr<TWPeriodicFunction> make(double every, Handler handler);
    /// Calls per second: a period of 1 / frequency.
    static std::shared_ptr<TWPeriodicFunction> makeWithFrequency(double frequency, Handler handler);
    ~TWPeriodicFunction() override;

    Handler internalHandler = [] {};
    double duration = 1;
    std::shared_ptr<TWCustomUgen> triggerFunctionUgen;

private:
    struct Relay;
    TWPeriodicFunction() = default;

    std::shared_ptr<Relay> relay_;
};

/// The shared custom word "triggerFunction" ("f"): a trigger other than 0 calls the closure
/// (std::function<void()>) held as user data at once, on the thread running the program; the
/// value passes through.
const std::shared_ptr<TWCustomUgen>& callbackUgen();
