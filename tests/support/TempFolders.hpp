/*
 * Gives a test private folders by changing the process's environment. The constructor makes a
 * uniquely named root, then saves and replaces the variables one by one; the destructor restores
 * them and deletes the root. Both tell platform::Paths to forget once the variables are final. The
 * environment belongs to the whole process, so objects that overlap must be destroyed in reverse
 * order of creation.
 */
#pragma once
// Tests' own folders: every override of platform::Paths (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, TMPDIR, KX_RESOURCES_DIR) pointed at fresh folders inside one new temporary
// folder for as long as the object lives.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Paths.hpp"

namespace kxtest {

class ScopedFolders {
public:
    ScopedFolders() {
        // Read before the loop below replaces TMPDIR. A relative value is passed over for /tmp. A
        // nested object finds the outer one's tmp folder here and makes its root inside it.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/kx-folders-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("ScopedFolders: cannot make " + pattern);
        root_ = name.data();
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            const char* old = std::getenv(kVariables[i].name);
            // An unset variable is kept apart from an empty one, so that the destructor can unset
            // it again.
            saved_[i] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
            const std::filesystem::path folder = root_ / kVariables[i].folder;
            std::filesystem::create_directories(folder);
            ::setenv(kVariables[i].name, folder.c_str(), 1);
        }
        platform::Paths::forget();
    }
    ~ScopedFolders() {
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            if (saved_[i]) {
                ::setenv(kVariables[i].name, saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kVariables[i].name);
            }
        }
        platform::Paths::forget();
        // The error_code overload keeps a failed deletion from throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    // A copy would restore the variables and delete the root a second time.
    ScopedFolders(const ScopedFolders&) = delete;
    ScopedFolders& operator=(const ScopedFolders&) = delete;

    /// The folder that holds every overridden one: home, config, data, cache, tmp, resources.
    const std::filesystem::path& root() const { return root_; }

private:
    struct Variable {
        const char* name;
        const char* folder;
    };
    // saved_ uses the same indices, so its size must follow this array's.
    static constexpr std::array<Variable, 6> kVariables{{{"HOME", "home"},
                                                          {"XDG_CONFIG_HOME", "config"},
                                                          {"XDG_DATA_HOME", "data"},
                                                          {"XDG_CACHE_HOME", "cache"},
                                                          {"TMPDIR", "tmp"},
                                                          {"KX_RESOURCES_DIR", "resources"}}};

    std::filesystem::path root_;
    std::array<std::optional<std::string>, 6> saved_;
};

/// A test whose Paths folders are its own.
class FoldersTest : public ::testing::Test {
protected:
    ScopedFolders& folders() { return folders_; }

private:
    // A base-class member, so it exists before a derived fixture's members are built and outlives
    // them.
    ScopedFolders folders_;
};

} // namespace kxtest
