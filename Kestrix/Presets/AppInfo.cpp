/*
 * Hands out the version string fixed at compile time and writes it into the main bundle's
 * information dictionary; the build stops when KX_RELEASE_VERSION is not defined.
 */
#include "Kestrix/Presets/AppInfo.hpp"

#include <string>
#include <utility>

#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Foundation/UserInfo.hpp"

#ifndef KX_RELEASE_VERSION
#error "KX_RELEASE_VERSION is set by the build from the project's version"
#endif

namespace kestrix {

const char* releaseVersion() { return KX_RELEASE_VERSION; }

void installAppInfo() {
    platform::Bundle& bundle = platform::Bundle::main();
    platform::UserInfo info = bundle.infoDictionary();
    info["CFBundleShortVersionString"] = std::string(releaseVersion());
    info["CFBundleVersion"] = std::string(releaseVersion());
    // The entries were changed in a local object, so this call hands them to the bundle.
    bundle.setInfoDictionary(std::move(info));
}

} // namespace kestrix
