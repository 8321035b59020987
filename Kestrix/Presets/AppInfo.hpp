#pragma once
// What the app and the plug-in say of themselves: their release version, as the build gives it.

namespace kestrix {

/// The release version this build carries ("0.1.0").
const char* releaseVersion();

/// Puts the release version into the main bundle's information dictionary as
/// "CFBundleShortVersionString" and "CFBundleVersion" (what the about panel shows and presets
/// store), keeping its other entries. The app and the plug-in call it as they start.
void installAppInfo();

} // namespace kestrix
