/*
 * Supplies the framework's log objects and the part of TWLog that needs no templates. The TWLog
 * constructor asks enabled() first and turns its items into text when logging is on; write() then
 * adds the caller's place in the source and sends the line to the chosen log object, or to the
 * general one.
 */
#include "Tonewright/Common/Internals/TWLog.hpp"

#include "Tonewright/Common/Internals/TWSettings.hpp"

const platform::Log& OSLog::general() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "general");
    return log;
}
const platform::Log& OSLog::settings() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "settings");
    return log;
}
const platform::Log& OSLog::midi() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "midi");
    return log;
}
const platform::Log& OSLog::fileHandling() {
    static const platform::Log log(TW_DOMAIN_PREFIX, "fileHandling");
    return log;
}

namespace tw::logdetail {

bool enabled() { return TWSettings::enableLogging(); }

// The parameter list goes first, because blanks or "::" inside it would mislead the two searches
// from the right. "void Foo::bar(int)" becomes "void Foo::bar", then "Foo::bar", then "bar".
std::string_view shortFunctionName(std::string_view name) {
    name = name.substr(0, name.find('('));
    if (auto space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
    if (auto scope = name.rfind("::"); scope != std::string_view::npos) name.remove_prefix(scope + 2);
    return name;
}

void write(std::string_view content, const TWLogOptions& options, const std::source_location& location) {
    std::string_view file = options.file.value_or(location.file_name());
    if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    const std::string_view function = options.function.value_or(shortFunctionName(location.function_name()));
    const int line = options.line.value_or(static_cast<int>(location.line()));

    std::string where;
    where.reserve(file.size() + function.size() + 16);
    where += file;
    where += ':';
    where += function;
    where += ':';
    where += std::to_string(line);

    std::string entry;
    // The location appears twice; the 4 covers the ':', the " (" and the ')'.
    entry.reserve(2 * where.size() + content.size() + 4);
    entry += where;
    entry += ':';
    entry += content;
    entry += " (";
    entry += where;
    entry += ')';
    (options.log ? *options.log : OSLog::general()).write(options.type, entry);
}

} // namespace tw::logdetail
