#pragma once
// Hands one render event to a kernel of either family: parameter and ramp events to
// startRamp, MIDI events to handleMIDIEvent; other types are ignored.

#include "Platform/AudioUnit/RenderEvent.hpp"

namespace tw {

template <typename Kernel>
void dispatchRenderEvent(Kernel& kernel, const platform::RenderEvent* event) noexcept {
    switch (event->head.eventType) {
    case platform::RenderEventType::Parameter:
    case platform::RenderEventType::ParameterRamp:
        kernel.startRamp(event->parameter.parameterAddress, event->parameter.value,
                         event->parameter.rampDurationSampleFrames);
        break;
    case platform::RenderEventType::MIDI:
        kernel.handleMIDIEvent(event->MIDI);
        break;
    default:
        break;
    }
}

} // namespace tw
