#pragma once
// Unified logging back end: log objects with a subsystem and a category, leveled entries,
// written to standard error and to any sinks that are attached (tests attach a capture).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Entry levels, with the numeric values of the system log's types.
enum class LogType : std::uint8_t { Default = 0x00, Info = 0x01, Debug = 0x02, Error = 0x10, Fault = 0x11 };

std::string_view logTypeName(LogType type);

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogType type;
    std::string message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
};

/// A log object. Cheap to copy; writing takes no lock of the caller's and may happen on any
/// thread except the render thread.
class Log {
public:
    Log(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    void write(LogType type, std::string_view message) const;

    /// Sinks receive every entry of every log object. Standard error is one of them unless the
    /// environment sets KX_LOG_STDERR=0; it leaves out debug entries unless KX_LOG_DEBUG=1.
    static void addSink(std::shared_ptr<LogSink> sink);
    static void removeSink(const std::shared_ptr<LogSink>& sink);

private:
    std::string subsystem_;
    std::string category_;
};

/// Collects the entries written while it lives, for tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    /// The messages alone, in order.
    std::vector<std::string> messages() const;
    /// Whether some message contains the text.
    bool contains(std::string_view text) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace platform
