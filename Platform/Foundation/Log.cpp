/*
 * Hands each log entry to every sink in a process-wide list. Adding or removing a sink builds a
 * new list under the registry's mutex and swaps it in, while a write takes the current list and
 * calls the sinks with that mutex released. A sink may therefore log, or attach and detach sinks,
 * from inside its own write. LogCapture is such a sink, storing entries under a mutex of its own.
 */
#include "Platform/Foundation/Log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Unset and empty both give the fallback. Only the exact text "0" means off, so "false" turns a
// flag on.
bool envFlag(const char* name, bool fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return std::strcmp(value, "0") != 0;
}

class StderrSink final : public LogSink {
public:
    void write(const LogEntry& entry) override {
        // Read once, at the first entry; later changes to the environment have no effect.
        static const bool debug = envFlag("KX_LOG_DEBUG", false);
        if (entry.type == LogType::Debug && !debug) return;
        // Built whole and written with one fwrite, so lines from different threads do not mix.
        std::string line;
        line.reserve(entry.message.size() + 48);
        line += '[';
        line += entry.subsystem;
        line += ':';
        line += entry.category;
        line += "] ";
        line += logTypeName(entry.type);
        line += ": ";
        line += entry.message;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

// The vector behind `sinks` is replaced, never changed in place, because writers read it without
// the mutex.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> sinks;

    Registry() {
        auto initial = std::make_shared<std::vector<std::shared_ptr<LogSink>>>();
        if (envFlag("KX_LOG_STDERR", true)) initial->push_back(std::make_shared<StderrSink>());
        sinks = std::move(initial);
    }

    std::shared_ptr<const std::vector<std::shared_ptr<LogSink>>> snapshot() {
        std::lock_guard lock(mutex);
        return sinks;
    }
};

// Never destroyed: threads of outside libraries (JACK's) may log while the process exits.
Registry& registry() {
    static auto* instance = new Registry();
    return *instance;
}

} // namespace

std::string_view logTypeName(LogType type) {
    switch (type) {
    case LogType::Default: return "default";
    case LogType::Info: return "info";
    case LogType::Debug: return "debug";
    case LogType::Error: return "error";
    case LogType::Fault: return "fault";
    }
    // Reached only by a value outside the enumerators.
    return "default";
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// The snapshot keeps its sinks alive, so one removed during the loop may still receive this entry.
void Log::write(LogType type, std::string_view message) const {
    auto sinks = registry().snapshot();
    // Leaves before the strings are copied into an entry.
    if (sinks->empty()) return;
    const LogEntry entry{subsystem_, category_, type, std::string(message)};
    for (const auto& sink : *sinks) sink->write(entry);
}

void Log::addSink(std::shared_ptr<LogSink> sink) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto next = std::make_shared<std::vector<std::shared_ptr<LogSink>>>(*reg.sinks);
    next->push_back(std::move(sink));
    reg.sinks = std::move(next);
}

void Log::removeSink(const std::shared_ptr<LogSink>& sink) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto next = std::make_shared<std::vector<std::shared_ptr<LogSink>>>(*reg.sinks);
    // Erases every occurrence, so a sink added twice is gone after one call.
    std::erase(*next, sink);
    reg.sinks = std::move(next);
}

// Held by shared pointer, so a write still in progress when the capture is destroyed has a live
// sink to write to.
class LogCapture::Sink final : public LogSink {
public:
    void write(const LogEntry& entry) override {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
    mutable std::mutex mutex;
    std::vector<LogEntry> entries;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { Log::addSink(sink_); }
LogCapture::~LogCapture() { Log::removeSink(sink_); }

// Returns a copy, which lets messages() and contains() walk it without holding the lock.
std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->entries;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (auto& entry : entries()) out.push_back(entry.message);
    return out;
}

// An empty text matches as soon as there is one entry.
bool LogCapture::contains(std::string_view text) const {
    for (auto& entry : entries())
        if (entry.message.find(text) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->entries.clear();
}

} // namespace platform
