#pragma once
// Keeping the screen awake (the idle timer disabled): the desktop's screensaver-inhibit service on
// the session bus (org.freedesktop.ScreenSaver), and a recording fake for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/ServiceSlot.hpp"

namespace platform {

class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;
    /// Asks for the screen to stay awake; true when it is held now (a second call keeps the one
    /// hold). False when the service refused or is missing.
    virtual bool inhibit(const std::string& reason) = 0;
    /// Gives the hold back; nothing when none is held.
    virtual void release() = 0;
    virtual bool isInhibited() const = 0;
};

/// Over the session bus; without a bus or service `inhibit` fails and nothing is held.
class DBusPowerInhibitor : public PowerInhibitor {
public:
    ~DBusPowerInhibitor() override;
    bool inhibit(const std::string& reason) override;
    void release() override;
    bool isInhibited() const override { return cookie_.has_value(); }

private:
    std::optional<std::uint32_t> cookie_;
};

class RecordingPowerInhibitor : public PowerInhibitor {
public:
    bool inhibit(const std::string& reason) override {
        reasons.push_back(reason);
        held = available;
        return held;
    }
    void release() override {
        if (held) ++releases;
        held = false;
    }
    bool isInhibited() const override { return held; }

    /// Whether the service grants a hold.
    bool available = true;
    bool held = false;
    int releases = 0;
    std::vector<std::string> reasons;
};

using PowerInhibitors = ServiceSlot<PowerInhibitor, DBusPowerInhibitor>;

} // namespace platform
