#pragma once
// The app's console lines (consoleLog() entries) written while a ConsoleLines lives, on any
// thread, with the text each one had as a line of standard output.

#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Foundation/Log.hpp"

namespace kxtest {

class ConsoleLines {
public:
    /// The console entries alone, in order.
    std::vector<platform::LogEntry> entries() const {
        const platform::Log& console = consoleLog();
        std::vector<platform::LogEntry> found;
        for (platform::LogEntry& entry : capture_.entries())
            if (entry.subsystem == console.subsystem() && entry.category == console.category())
                found.push_back(std::move(entry));
        return found;
    }
    /// Every console message followed by a newline.
    std::string text() const {
        std::string all;
        for (const platform::LogEntry& entry : entries()) all.append(entry.message).push_back('\n');
        return all;
    }
    void clear() { capture_.clear(); }

private:
    platform::LogCapture capture_;
};

} // namespace kxtest
