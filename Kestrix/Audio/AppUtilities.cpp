/*
 * Turns text into log entries, MD5 digests and device names for the rest of the app. Ordinary
 * lines go straight to the log, while render-thread lines are copied into fixed-size records,
 * pushed on a preallocated queue and announced by a signal; a later drain on another thread pops
 * them and writes them through the ordinary path. The queue, the drop counter and the draining
 * flag are process-wide, so all callers share one backlog and one count. The digest and
 * device-name helpers touch none of that state.
 */
#include "Kestrix/Audio/AppUtilities.hpp"

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/EventQueue.hpp"
#include "Platform/Foundation/RealtimeSignal.hpp"
#include "Platform/Foundation/Md5.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

struct AppUtilitiesModel {
    std::string_view identifier;
    std::string_view name;
};

// The lookup scans from the top and compares whole identifiers, so row order has no effect while
// identifiers are unique; a repeated identifier would be answered by its first row. Several
// identifiers may share one name.
constexpr AppUtilitiesModel kAppUtilitiesModels[] = {
    {"iPod5,1", "iPod Touch 5"},
    {"iPod7,1", "iPod Touch 6"},
    {"iPhone3,1", "iPhone 4"}, {"iPhone3,2", "iPhone 4"}, {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4s"},
    {"iPhone5,1", "iPhone 5"}, {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"}, {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"}, {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone9,1", "iPhone 7"}, {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"}, {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone10,1", "iPhone 8"}, {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"}, {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"}, {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"}, {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPad2,1", "iPad 2"}, {"iPad2,2", "iPad 2"}, {"iPad2,3", "iPad 2"}, {"iPad2,4", "iPad 2"},
    {"iPad3,1", "iPad 3"}, {"iPad3,2", "iPad 3"}, {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"}, {"iPad3,5", "iPad 4"}, {"iPad3,6", "iPad 4"},
    {"iPad4,1", "iPad Air"}, {"iPad4,2", "iPad Air"}, {"iPad4,3", "iPad Air"},
    {"iPad5,3", "iPad Air 2"}, {"iPad5,4", "iPad Air 2"},
    {"iPad6,11", "iPad 5"}, {"iPad6,12", "iPad 5"},
    {"iPad7,5", "iPad 6"}, {"iPad7,6", "iPad 6"},
    {"iPad2,5", "iPad Mini"}, {"iPad2,6", "iPad Mini"}, {"iPad2,7", "iPad Mini"},
    {"iPad4,4", "iPad Mini 2"}, {"iPad4,5", "iPad Mini 2"}, {"iPad4,6", "iPad Mini 2"},
    {"iPad4,7", "iPad Mini 3"}, {"iPad4,8", "iPad Mini 3"}, {"iPad4,9", "iPad Mini 3"},
    {"iPad5,1", "iPad Mini 4"}, {"iPad5,2", "iPad Mini 4"},
    {"iPad6,3", "iPad Pro 9.7 Inch"}, {"iPad6,4", "iPad Pro 9.7 Inch"},
    {"iPad6,7", "iPad Pro 12.9 Inch"}, {"iPad6,8", "iPad Pro 12.9 Inch"},
    {"iPad7,1", "iPad Pro (12.9-inch) (2nd generation)"}, {"iPad7,2", "iPad Pro (12.9-inch) (2nd generation)"},
    {"iPad7,3", "iPad Pro (10.5-inch)"}, {"iPad7,4", "iPad Pro (10.5-inch)"},
    {"iPad8,1", "iPad Pro (11-inch)"}, {"iPad8,2", "iPad Pro (11-inch)"},
    {"iPad8,3", "iPad Pro (11-inch)"}, {"iPad8,4", "iPad Pro (11-inch)"},
    {"iPad8,5", "iPad Pro (12.9-inch) (3rd generation)"}, {"iPad8,6", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,7", "iPad Pro (12.9-inch) (3rd generation)"}, {"iPad8,8", "iPad Pro (12.9-inch) (3rd generation)"},
    {"AppleTV5,3", "Apple TV"},
    {"AppleTV6,2", "Apple TV 4K"},
    {"AudioAccessory1,1", "HomePod"},
};

// One stored console line, logged as is.
struct AppUtilitiesConsoleLine {
    // Counts the bytes in use; at most 120, so one byte is enough.
    std::uint8_t length = 0;
    // Carries no terminating zero: a 120-byte line fills the array completely, so readers must go
    // by length.
    char text[realtimeConsoleLineLength]{};
};
static_assert(realtimeConsoleLineLength <= 255, "a line's length fits its byte");

// Made during static initialisation, before any render thread can print, and never destroyed:
// render threads and the main queue's drain timer may still use it while static objects are torn
// down (a plug-in host that exits with an instance alive).
platform::EventQueue<AppUtilitiesConsoleLine>& gAppUtilitiesConsole =
    *new platform::EventQueue<AppUtilitiesConsoleLine>(realtimeConsoleCapacity);
// Orders no other data, which is why relaxed access is enough throughout.
std::atomic<std::uint64_t> gAppUtilitiesConsoleDropped{0};
// True while one thread is inside the drain loop.
std::atomic<bool> gAppUtilitiesConsoleDraining{false};

// Takes the line in two parts so that a prefix can be joined to a message without allocating. A
// line is stored whole or dropped whole, never cut: with the 8-byte prefix "deboog: " a message
// may have up to 112 bytes, and one of 113 is counted as dropped.
bool storeConsoleLine(std::string_view first, std::string_view second) noexcept
{
    AppUtilitiesConsoleLine line;
    const std::size_t total = first.size() + second.size();
    if (total > realtimeConsoleLineLength) {
        gAppUtilitiesConsoleDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    char* out = line.text;
    for (const std::string_view part : {first, second}) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!part.empty()) std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    line.length = static_cast<std::uint8_t>(total);
    // A full queue refuses the new line and keeps the older ones.
    if (!gAppUtilitiesConsole.push(line)) {
        gAppUtilitiesConsoleDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The conductors' drains write it.
    LocalNotificationCenter::realtimeSignal().raise();
    // True means stored, not yet logged. The signal was raised after the push, so a drain it wakes
    // can find the line.
    return true;
}

} // namespace

const platform::Log& consoleLog()
{
    // Never destroyed, like the queue: a host's threads may still print while the process exits.
    static const auto* const log = new platform::Log("Kestrix", "console");
    return *log;
}

void consolePrint(std::string_view line, platform::LogType type)
{
    consoleLog().write(type, line);
}

// Prefix and message are joined first so that they form a single log entry; the extra 8 bytes
// reserved are the prefix.
void deboogPrint(std::string_view message, platform::LogType type)
{
    std::string line;
    line.reserve(message.size() + 8);
    line.append("deboog: ").append(message);
    consolePrint(line, type);
}

// The result is discarded, so a lost message shows only in droppedRealtimeConsoleLines().
void deboogPrintRealtime(std::string_view message) noexcept
{
    storeConsoleLine("deboog: ", message);
}

bool printRealtime(std::string_view line) noexcept
{
    return storeConsoleLine(line, {});
}

std::size_t drainRealtimeConsole()
{
    // The exchange tests and claims the flag in one step; a caller that finds it taken returns at
    // once instead of waiting. Acquire here pairs with the release in the destructor below, so
    // each drainer sees the queue as the previous one left it.
    if (gAppUtilitiesConsoleDraining.exchange(true, std::memory_order_acquire)) return 0;
    // Released however the drain ends: a log write may throw (an allocation).
    struct Release {
        ~Release() { gAppUtilitiesConsoleDraining.store(false, std::memory_order_release); }
    } release;
    std::size_t written = 0;
    AppUtilitiesConsoleLine line;
    // One call writes at most 256 lines, so a thread that keeps printing cannot hold the drain
    // forever. The count is tested before the pop; the other way round, a line could be taken from
    // the queue and never written.
    while (written < realtimeConsoleCapacity && gAppUtilitiesConsole.pop(line)) {
        consolePrint(std::string_view(line.text, line.length));
        ++written;
    }
    return written;
}

std::uint64_t droppedRealtimeConsoleLines() noexcept
{
    return gAppUtilitiesConsoleDropped.load(std::memory_order_relaxed);
}

std::string md5HexString(std::string_view text)
{
    return platform::md5Hex(text);
}

// For example, "iPhone10,3" followed by zero padding becomes the bare identifier and gives "iPhone
// X", while "x86_64" has no row and comes back unchanged.
std::string modelNameForMachine(std::string_view machineField)
{
    std::string identifier;
    identifier.reserve(machineField.size());
    std::copy_if(machineField.begin(), machineField.end(), std::back_inserter(identifier),
                 [](char byte) { return byte != '\0'; });
    const auto* const found = std::find_if(std::begin(kAppUtilitiesModels), std::end(kAppUtilitiesModels),
                                           [&](const AppUtilitiesModel& model) { return model.identifier == identifier; });
    if (found != std::end(kAppUtilitiesModels)) {
        return std::string(found->name);
    }
    return identifier;
}

// Passes the whole fixed-size machine field, padding included, because modelNameForMachine skips
// the zero bytes. The name is empty when uname fails.
std::string modelName()
{
    struct utsname record {};
    if (::uname(&record) != 0) {
        return {};
    }
    return modelNameForMachine(std::string_view(record.machine, sizeof(record.machine)));
}
