#pragma once
// The app's folders on Linux: documents, the app-group container, user defaults, caches, the
// temporary folder and the resources, each worked out once from the environment (XDG base
// directories, TMPDIR, KX_RESOURCES_DIR) or, for the resources of a plug-in, its bundle, made on
// first use and cached until forget(). And the one join of a typed name to a folder.
//
// Threads: every function may be called from any thread (not the render thread).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::Paths {

/// <XDG documents folder>/Kestrix: the XDG_DOCUMENTS_DIR entry of
/// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents. Made with mode 0755.
std::filesystem::path documents();
/// $XDG_DATA_HOME/kestrix (default $HOME/.local/share/kestrix). Mode 0700.
std::filesystem::path appGroupContainer();
/// $XDG_CONFIG_HOME/kestrix (default $HOME/.config/kestrix). Mode 0700.
std::filesystem::path userDefaultsFolder();
/// defaults.json in userDefaultsFolder(), or <suite>.json for a suite. Throws platform::Error
/// (-50) for a suite name that joinName refuses.
std::filesystem::path userDefaultsFile(std::string_view suite = {});
/// $XDG_CACHE_HOME/kestrix (default $HOME/.cache/kestrix). Mode 0700.
std::filesystem::path caches();
/// A folder of this process's own inside $TMPDIR (default /tmp), mode 0700; never $TMPDIR
/// itself. Throws platform::Error (NSPOSIXErrorDomain, the errno) when it cannot be made; the
/// next call tries again. Once made, the same path is given (also after it was removed), but
/// EPERM is thrown when a link or another user's entry stands at it. Every folder made here
/// (also one forget() dropped) is removed with its contents at the process's normal exit, when it
/// is still the folder that was made; a child made by fork() leaves its parent's folder alone.
std::filesystem::path temporary();
/// KX_RESOURCES_DIR, else the bundle's resources when set (setBundleResources), else the build
/// tree's resources folder when it exists (builds and tests), else <install prefix>/share/kestrix.
/// Never made.
std::filesystem::path resources();
/// The resources folder of the plug-in bundle this code was loaded from; an empty path clears
/// it. The next resources() call works the folder out again. Kept by forget().
void setBundleResources(const std::filesystem::path& folder);
/// Drops every cached folder, so the next call works it out again (tests, after changing the
/// environment). Folders already made stay.
void forget();

/// folder/name, or nothing for a name that is empty, holds '/' or NUL, or is or has a ".."
/// part: no name leaves its folder.
std::optional<std::filesystem::path> joinName(const std::filesystem::path& folder, std::string_view name);

/// The extension of a file name without its dot, lower-cased: "wav" for take.WAV; empty for none.
std::string lowerCasedExtension(const std::filesystem::path& url);

} // namespace platform::Paths
