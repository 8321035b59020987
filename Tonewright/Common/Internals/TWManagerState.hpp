#pragma once
// The manager's class-level state, shared by its source files. The mutex guards only the
// pointers' reads and writes; it is never held while the engine or a node is called.

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"

class TWMixer;
class TWNode;
class TWTester;

namespace tw::manager {

struct State {
    std::mutex mutex;
    std::shared_ptr<platform::AudioEngine> engine;
    bool shouldBeRunning = false;
    std::shared_ptr<TWNode> output;
    std::shared_ptr<TWMixer> finalMixer;
    std::vector<std::shared_ptr<TWNode>> internalConnections;
    std::shared_ptr<TWTester> tester;
    platform::ObserverToken routeChangeObservation;
    platform::ObserverToken configurationChangeObservation;
};

State& state();

} // namespace tw::manager

namespace tw::manager {

/// Back to the state of a fresh process, but for the MIDI object, which is made once: no
/// engine, output, final mixer or waiting nodes, not running, no observations. For tests that
/// share one process.
void resetState();

} // namespace tw::manager
