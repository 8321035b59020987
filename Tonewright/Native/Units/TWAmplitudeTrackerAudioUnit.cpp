/*
 * Ties bypass to the kernel's stop and start; clearing bypass therefore also starts a tracker that
 * stop() had halted.
 */
#include "Tonewright/Native/Units/TWAmplitudeTrackerAudioUnit.hpp"

void TWAmplitudeTrackerAudioUnit::setShouldBypassEffect(bool bypass) {
    TWSingleInputAudioUnit::setShouldBypassEffect(bypass);
    if (bypass) {
        kernel.stop();
    } else {
        kernel.start();
    }
}
