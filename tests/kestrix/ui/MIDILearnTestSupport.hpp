#pragma once
// The MIDI learn tests' root screen: a tablet-sized root over a conductor environment of its own,
// shown, with recorded alerts; control changes sent as the MIDI thread sends them, to the root's
// own listener.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace kxtest::midilearn {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path containerMapFile(const std::string& name) {
    return platform::Paths::appGroupContainer() / *MIDIMap::fileName(name);
}

/// Objects that Qt deletes later (a hidden learn screen, a closed chooser) go now.
inline void deleteDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class RootRig {
public:
    RootRig() {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = std::make_unique<ParentController>();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(env->conductor);
        root->loadViewIfNeeded();
        root->beginAppearance();
        root->endAppearance();
        env->pump();
    }
    ~RootRig() {
        root.reset();
        deleteDeferred();
        env.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    RootRig(const RootRig&) = delete;
    RootRig& operator=(const RootRig&) = delete;

    Conductor& conductor() const { return *env->conductor; }

    /// The root's own MIDI listener (the one that is not the conductor).
    std::shared_ptr<TWMIDIListener> rootListener() const {
        for (const auto& listener : env->conductor->midi.listeners())
            if (listener.get() != static_cast<TWMIDIListener*>(env->conductor.get())) return listener;
        return nullptr;
    }
    /// A control change as the MIDI thread delivers it, without pumping.
    void send(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0) const {
        rootListener()->receivedMIDIController(controller, value, channel, std::nullopt, 0);
    }
    /// A control change, then the main queue.
    void controlChange(std::uint8_t controller, std::uint8_t value, std::uint8_t channel = 0) const {
        send(controller, value, channel);
        env->pump();
    }

    /// The first `count` learnable knobs with parameters of their own (no two on one parameter).
    std::vector<MIDIKnob*> boundKnobs(std::size_t count) const {
        std::vector<MIDIKnob*> found;
        for (MIDIKnob* knob : root->midiKnobs()) {
            const auto parameter = knob->parameter();
            if (!parameter) continue;
            bool taken = false;
            for (MIDIKnob* other : found) taken = taken || other->parameter() == parameter;
            if (!taken) found.push_back(knob);
            if (found.size() == count) break;
        }
        return found;
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env = std::make_unique<kxtest::ConductorEnvironment>();
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingReviewRequester> reviews = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope{reviews};
    std::unique_ptr<ParentController> root;
};

} // namespace kxtest::midilearn
