#include "Platform/Foundation/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Error.hpp"

#ifndef KX_BUILD_RESOURCES_DIR
#define KX_BUILD_RESOURCES_DIR ""
#endif
#ifndef KX_INSTALL_PREFIX
#define KX_INSTALL_PREFIX "/usr/local"
#endif

namespace platform::Paths {

namespace {

// A temporary folder this process made: what stood at the path then, and the process.
struct MadeFolder {
    std::filesystem::path path;
    dev_t device;
    ino_t inode;
    pid_t maker;
};

struct PathsCache {
    std::mutex mutex;
    std::optional<std::filesystem::path> documents;
    std::optional<std::filesystem::path> appGroup;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> caches;
    std::optional<std::filesystem::path> temporary;
    std::optional<std::filesystem::path> resources;
    std::filesystem::path bundleResources;
    // Every temporary folder made, also those forget() dropped; removed at a normal exit.
    std::vector<MadeFolder> madeTemporaries;
    bool removalAtExitRegistered = false;
};

PathsCache& pathsCache() {
    static PathsCache* cache = new PathsCache; // outlives static destruction
    return *cache;
}

// An absolute value of the variable, else nothing (XDG ignores relative ones).
std::optional<std::filesystem::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path pathsHome() {
    if (auto home = absoluteEnv("HOME")) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

std::filesystem::path xdgBase(const char* variable, const char* fallback) {
    if (auto base = absoluteEnv(variable)) return *base;
    return pathsHome() / fallback;
}

// Makes the folder and its missing parents; the folder itself gets the mode.
void makeFolder(const std::filesystem::path& folder, mode_t mode) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), mode) == 0) ::chmod(folder.c_str(), mode); // not narrowed by the umask
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs: "$HOME/" at the start or an absolute
// path; anything else is ignored.
std::optional<std::filesystem::path> userDirsDocuments(const std::filesystem::path& configHome) {
    std::ifstream in(configHome / "user-dirs.dirs");
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(in, line)) {
        const std::string_view key = "XDG_DOCUMENTS_DIR=";
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            const std::string rest = value.substr(value.size() > 5 ? 6 : 5);
            found = rest.empty() ? pathsHome() : pathsHome() / rest;
        } else if (!value.empty() && value.front() == '/') {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

// At a normal exit (exit() or a return from main): removes, with everything inside, each
// temporary folder this process made that still stands where it was made. A folder the process
// inherited through fork() is its parent's and stays; a removed folder's name taken by another
// folder or a link is left alone. remove_all removes links inside without following them.
void removeMadeTemporaries() {
    PathsCache& cache = pathsCache();
    std::vector<MadeFolder> made;
    {
        std::lock_guard lock(cache.mutex);
        made.swap(cache.madeTemporaries);
    }
    const pid_t self = ::getpid();
    for (const MadeFolder& folder : made) {
        struct stat info {};
        if (folder.maker != self || ::lstat(folder.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_dev != folder.device || info.st_ino != folder.inode) {
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder.path, ignored);
    }
}

// Called with the cache's lock held.
void removeAtExit(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return;
    PathsCache& cache = pathsCache();
    cache.madeTemporaries.push_back({folder, info.st_dev, info.st_ino, ::getpid()});
    if (!cache.removalAtExitRegistered) cache.removalAtExitRegistered = std::atexit(removeMadeTemporaries) == 0;
}

// Called with the cache's lock held.
std::filesystem::path makeTemporary() {
    std::filesystem::path base = absoluteEnv("TMPDIR").value_or("/tmp");
    std::error_code error;
    std::filesystem::create_directories(base, error); // a TMPDIR that names a missing folder
    std::string pattern = (base / "kestrix-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) { // mode 0700
        std::filesystem::path folder(name.data());
        removeAtExit(folder);
        return folder;
    }
    // No fallback name: a predictable one in a shared folder could be made by someone else first.
    const int failure = errno;
    throw Error("NSPOSIXErrorDomain", failure,
                {{kLocalizedDescriptionKey, "The temporary folder could not be made in " + base.string() + ": " +
                                                std::generic_category().message(failure)}});
}

// Called with the cache's lock held.
std::filesystem::path workOutResources(const std::filesystem::path& bundleResources) {
    if (auto dir = absoluteEnv("KX_RESOURCES_DIR")) return *dir;
    if (!bundleResources.empty()) return bundleResources;
    const std::filesystem::path build = KX_BUILD_RESOURCES_DIR;
    std::error_code error;
    if (!build.empty() && std::filesystem::is_directory(build, error)) return build;
    return std::filesystem::path(KX_INSTALL_PREFIX) / "share" / "kestrix";
}

using Slot = std::optional<std::filesystem::path> PathsCache::*;

template <typename WorkOut>
std::filesystem::path cached(Slot slot, WorkOut workOut) {
    PathsCache& cache = pathsCache();
    std::lock_guard lock(cache.mutex);
    auto& value = cache.*slot;
    if (!value) value = workOut();
    return *value;
}

} // namespace

std::filesystem::path documents() {
    return cached(&PathsCache::documents, [] {
        const std::filesystem::path configHome = xdgBase("XDG_CONFIG_HOME", ".config");
        const std::filesystem::path folder = userDirsDocuments(configHome).value_or(pathsHome() / "Documents") / "Kestrix";
        makeFolder(folder, 0755);
        return folder;
    });
}

std::filesystem::path appGroupContainer() {
    return cached(&PathsCache::appGroup, [] {
        const std::filesystem::path folder = xdgBase("XDG_DATA_HOME", ".local/share") / "kestrix";
        makeFolder(folder, 0700);
        return folder;
    });
}

std::filesystem::path userDefaultsFolder() {
    return cached(&PathsCache::config, [] {
        const std::filesystem::path folder = xdgBase("XDG_CONFIG_HOME", ".config") / "kestrix";
        makeFolder(folder, 0700);
        return folder;
    });
}

std::filesystem::path userDefaultsFile(std::string_view suite) {
    const std::filesystem::path folder = userDefaultsFolder();
    if (suite.empty()) return folder / "defaults.json";
    if (!joinName(folder, suite)) {
        throw Error(kOSStatusErrorDomain, -50,
                    {{kLocalizedDescriptionKey, std::string("A user-defaults suite name cannot leave its folder.")}});
    }
    return folder / (std::string(suite) + ".json");
}

std::filesystem::path caches() {
    return cached(&PathsCache::caches, [] {
        const std::filesystem::path folder = xdgBase("XDG_CACHE_HOME", ".cache") / "kestrix";
        makeFolder(folder, 0700);
        return folder;
    });
}

std::filesystem::path temporary() {
    const std::filesystem::path folder = cached(&PathsCache::temporary, [] { return makeTemporary(); });
    // Once removed, its name is free in a shared folder: what stands there now must be this
    // user's own folder, not a link or someone else's folder.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
        throw Error("NSPOSIXErrorDomain", EPERM,
                    {{kLocalizedDescriptionKey,
                      "The temporary folder " + folder.string() + " is no longer this user's own."}});
    }
    return folder;
}

std::filesystem::path resources() {
    return cached(&PathsCache::resources, [] { return workOutResources(pathsCache().bundleResources); });
}

void setBundleResources(const std::filesystem::path& folder) {
    PathsCache& cache = pathsCache();
    std::lock_guard lock(cache.mutex);
    cache.bundleResources = folder;
    cache.resources.reset();
}

void forget() {
    PathsCache& cache = pathsCache();
    std::lock_guard lock(cache.mutex);
    cache.documents.reset();
    cache.appGroup.reset();
    cache.config.reset();
    cache.caches.reset();
    cache.temporary.reset();
    cache.resources.reset();
}

std::optional<std::filesystem::path> joinName(const std::filesystem::path& folder, std::string_view name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
    return folder / std::filesystem::path(std::string(name));
}

std::string lowerCasedExtension(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

} // namespace platform::Paths
