/*
 * Holds the engine, the output, the final mixer and the nodes waiting for a mixer in one State
 * behind a mutex, and rewires the graph when the output changes. The State is found through
 * state(), which prefers the one scoped to the calling thread over the process's. setOutput()
 * drives the wiring: it stores the node, refreshes the session, picks or makes a mixer, passes it
 * to setFinalMixer(), which connects the waiting nodes, and joins it to the engine's output node.
 * Connections are made after the lock is released, because node code may call back into the
 * manager.
 */
#include "Tonewright/Common/Internals/TWManager.hpp"

#include <cmath>
#include <utility>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManagerState.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"
#include "Tonewright/Operations/TWPeriodicFunction.hpp"

namespace tw::manager {

namespace {
/// The state of the TWManagerContext::Use in force on this thread; null for the process's.
thread_local State* scopedState = nullptr;
} // namespace

// A Use living on this thread wins. Otherwise all threads share one State, built at the first
// call; the language makes that initialization happen once even when threads race for it.
State& state() {
    if (scopedState != nullptr) return *scopedState;
    static State instance;
    return instance;
}

} // namespace tw::manager

TWManagerContext::TWManagerContext() : state_(std::make_unique<tw::manager::State>()) {}

TWManagerContext::~TWManagerContext() = default;

// Keeps raw pointers only, so the context must outlive its Use. Nested uses must end in reverse
// order on the thread that made them, since each destructor puts back the pointer it found.
TWManagerContext::Use::Use(TWManagerContext& context) : previous_(tw::manager::scopedState) {
    tw::manager::scopedState = context.state_.get();
}

TWManagerContext::Use::~Use() { tw::manager::scopedState = previous_; }

using tw::manager::state;

const std::string& TWEngineStarted() {
    static const std::string name = std::string(TW_DOMAIN_PREFIX) + ".engineStarted";
    return name;
}

const std::string& TWEngineRestartedAfterRouteChange() {
    static const std::string name = std::string(TW_DOMAIN_PREFIX) + ".enginerestartedafterroutechange";
    return name;
}

const std::string& TWEngineRestartedAfterConfigurationChange() {
    static const std::string name = std::string(TW_DOMAIN_PREFIX) + ".enginerestartedafterconfigurationchange";
    return name;
}

namespace {

// The check and the creation share one lock, so a second thread waits and then finds the engine
// the first one stored.
std::shared_ptr<platform::AudioEngine> engineMadeOnce() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.engine) s.engine = platform::AudioEngine::make();
    return s.engine;
}

} // namespace

std::shared_ptr<platform::AudioEngine> TWManager::engine() {
    if (TWSettings::audioInputEnabled()) engineMadeOnce()->inputNode();
    return engineMadeOnce();
}

void TWManager::setEngine(std::shared_ptr<platform::AudioEngine> engine) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // Whatever the old value owns is released after the lock: destructors may call back in.
    auto previous = std::exchange(s.engine, std::move(engine));
    // The unlock has to be explicit: previous is declared after lock and so is destroyed before
    // it, which would otherwise release the old engine with the mutex still held.
    lock.unlock();
}

double TWManager::deviceSampleRate() {
    std::shared_ptr<platform::AudioEngine> current;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Copied so that the device is queried without the mutex and the engine stays alive
        // meanwhile. Reading the field instead of calling engine() means that asking for the rate
        // creates no engine.
        current = s.engine;
    }
    // The engine's own device when it has one; else the default device it would open, asked anew.
    if (current && !current->isInManualRenderingMode()) {
        if (const auto device = current->device()) {
            const double rate = device->sampleRate();
            // A rate of zero, infinity or NaN counts as no answer and falls through to the default
            // device.
            if (std::isfinite(rate) && rate > 0) return rate;
        }
    }
    return platform::AudioSession::sharedInstance().defaultDeviceSampleRate(/*askAgain=*/true);
}

TWMIDI& TWManager::midi() {
    static TWMIDI* const instance = new TWMIDI(); // lives until the process ends
    return *instance;
}

platform::AudioFormat TWManager::format() { return TWSettings::audioFormat(); }

bool TWManager::shouldBeRunning() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.shouldBeRunning;
}

void TWManager::setShouldBeRunning(bool value) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.shouldBeRunning = value;
}

// Does nothing when category management is disabled. Errors from the session pass to the caller;
// setOutput() logs them.
void TWManager::updateSession() {
    if (TWSettings::disableAVAudioSessionCategoryManagement()) return;
    TWSettings::setSession(TWSettings::computedSessionCategory(), TWSettings::computedSessionOptions());
}

void TWManager::updateSessionCategoryAndOptions() { updateSession(); }

// MARK: - Output and final mixer

std::shared_ptr<TWNode> TWManager::output() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.output;
}

void TWManager::setOutput(std::shared_ptr<TWNode> node) {
    std::shared_ptr<TWNode> previous;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.output, node);
    }
    previous.reset(); // outside the lock: a node's destructor may call back into the manager
    try {
        updateSession();
    } catch (const platform::Error& error) {
        // A refused category does not stop the wiring below. An exception that is not a
        // platform::Error leaves here, with the output already stored but nothing connected.
        TWLog("Could not set session category: " + error.description());
    }

    // A node that is itself a TWMixer serves as the final mixer directly. For another kind of node
    // a fresh mixer is put behind it, and a null node gets a fresh mixer with nothing connected
    // from here.
    auto mixer = std::dynamic_pointer_cast<TWMixer>(node);
    if (!mixer) {
        mixer = TWMixer::make();
        if (node) node->connect(mixer, mixer->nextInput().bus());
    }
    setFinalMixer(mixer);
    if (mixer) {
        auto current = engine();
        current->connect(mixer->avAudioNode(), current->outputNode(), TWSettings::audioFormat());
    }
}

std::shared_ptr<TWMixer> TWManager::finalMixer() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.finalMixer;
}

// Swapping the waiting list out under the same lock that stores the mixer means each queued entry
// is connected once, even if nodes are added meanwhile. A null mixer leaves the list as it is, for
// the next real mixer to take.
void TWManager::setFinalMixer(std::shared_ptr<TWMixer> mixer) {
    std::vector<std::shared_ptr<TWNode>> waiting;
    std::shared_ptr<TWMixer> previous;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.finalMixer, mixer);
        if (mixer) waiting.swap(s.internalConnections);
    }
    previous.reset();
    if (!mixer) return;
    for (const auto& node : waiting) node->connect(mixer, mixer->nextInput().bus());
}

std::vector<std::shared_ptr<TWNode>> TWManager::internalConnections() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.internalConnections;
}

// Only queues the node; the connection is made when setFinalMixer() next receives a mixer.
void TWManager::addInternalConnection(std::shared_ptr<TWNode> node) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.internalConnections.push_back(std::move(node));
}

void TWManager::start(const std::vector<std::shared_ptr<TWPeriodicFunction>>& periodicFunctions) {
    const auto mixer = finalMixer();
    if (!mixer) {
        TWLog("No output has been assigned yet.");
        return;
    }
    for (const auto& function : periodicFunctions) {
        if (function) function->connect(mixer, mixer->nextInput().bus());
    }
    start();
}

void TWManager::shutdown() {
    // The new engine must be stored first: setOutput(nullptr) below makes a fresh mixer and joins
    // it to whatever engine() returns at that moment.
    setEngine(platform::AudioEngine::make());
    setFinalMixer(nullptr);
    setOutput(nullptr);
    setShouldBeRunning(false);
}

void TWManager::disconnectAllInputs() {
    if (const auto mixer = finalMixer()) engine()->disconnectNodeInput(mixer->avAudioNode());
}
