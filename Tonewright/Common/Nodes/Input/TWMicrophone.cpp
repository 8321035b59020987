/*
 * Builds a microphone node by feeding the shared engine's input node into the node's own mixer.
 * make() settles the format first and only then enables audio input and changes the engine's
 * graph, so a refused format leaves both alone. setDevice() acts on the shared manager, not on
 * this node's wiring.
 */
#include "Tonewright/Common/Nodes/Input/TWMicrophone.hpp"

#include "Platform/Audio/IONodes.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWDevice.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

platform::AudioFormat TWMicrophone::deviceFormat() {
    const platform::AudioFormat input = TWManager::engine()->inputNode()->inputFormat(0);
    // The session's rate replaces the input's own: a mono input at 44100 Hz under a 48000 Hz
    // session gives a mono format at 48000 Hz.
    const double rate = platform::AudioSession::sharedInstance().sampleRate();
    if (input.channelLayoutTag() && !input.isEmpty())
        return platform::AudioFormat(input.commonFormat(), rate, input.channelCount(), input.isInterleaved())
            .withChannelLayout();
    return platform::AudioFormat::standard(rate, 2);
}

std::shared_ptr<TWMicrophone> TWMicrophone::make(std::optional<platform::AudioFormat> format) {
    if (format && format->isEmpty()) {
        TWLog("Error! The mic's format has no channels. Can't init the mic.");
        return nullptr;
    }
    std::shared_ptr<TWMicrophone> microphone(new TWMicrophone());
    const platform::AudioFormat device = deviceFormat();
    if (device.isEmpty()) {
        TWLog("Error! Cannot unwrap format for device. Can't init the mic.");
        return nullptr;
    }
    microphone->setAvAudioNode(microphone->mixer());
    TWSettings::setAudioInputEnabled(true);
    auto engine = TWManager::engine();
    // Attached before it is connected, since an engine only connects nodes it already holds.
    engine->attach(microphone->mixer());
    engine->connect(engine->inputNode(), microphone->mixer(), format ? *format : device);
    return microphone;
}

void TWMicrophone::setDevice(const TWDevice& device) {
    try {
        TWManager::setInputDevice(device);
    } catch (const platform::Error& error) {
        TWLog("Could not set input device", error.localizedDescription());
    }
}
