#pragma once
// The app's two fixed locations: the app-group container (shared by the app and the plug-in)
// and the resource bundle's folder of sampler instruments. Both follow platform::Paths, which
// works each folder out once and caches it until Paths::forget(), so these forget with it.
//
// Threads: any thread but the render thread.

#include <optional>
#include <string>

struct FileConstants {
    /// The app-group container's path; nothing when it is not a folder (it could not be made).
    static std::optional<std::string> sharedContainerPath();
    /// <resources>/Sounds/Sampler Instruments; nothing when that folder is missing.
    static std::optional<std::string> samplerInstrumentsPath();
    /// <resources>/Sounds/OSC, the oscillator-wave sound sets; nothing when that folder is missing.
    static std::optional<std::string> oscillatorSoundsPath();
};
