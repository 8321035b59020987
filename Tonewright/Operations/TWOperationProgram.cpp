/*
 * Turns finished operations into program text, either by the type of a single result or by channel
 * count, and answers unusable input with a log line and an empty text.
 */
#include "Tonewright/Operations/TWOperationProgram.hpp"

#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Operations/TWOperation.hpp"

namespace tw {

std::string operationProgram(const std::shared_ptr<TWParameter>& result, std::string_view function,
                             std::string_view failure) {
    // The dup copies the single value, so both output channels carry the same signal.
    if (const auto mono = std::dynamic_pointer_cast<TWOperation>(result)) return mono->programText() + " dup ";
    // The swap exchanges the two values a stereo operation leaves, which puts channel 0 on top.
    if (const auto stereo = std::dynamic_pointer_cast<TWStereoOperation>(result))
        return stereo->programText() + " swap ";
    TWLog(failure, TWLogOptions{.file = "TWOperationProgram.cpp", .function = function});
    return {};
}

std::string operationsProgram(int channelCount, const std::vector<std::shared_ptr<TWOperation>>& operations,
                              std::string_view function, std::string_view failure) {
    const std::size_t needed = channelCount == 2 ? 2 : 1;
    bool complete = operations.size() >= needed;
    // The size test comes first, so the loop never indexes past the end; a null entry counts as
    // missing.
    for (std::size_t i = 0; complete && i < needed; ++i) complete = operations[i] != nullptr;
    if (!complete) {
        TWLog(failure, TWLogOptions{.file = "TWOperationProgram.cpp", .function = function});
        return {};
    }
    if (channelCount == 2) return operations[1]->programText() + " " + operations[0]->programText();
    return operations[0]->programText();
}

} // namespace tw
