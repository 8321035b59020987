#pragma once
// The program texts the operation nodes build from operations: the values they leave become the
// output channels, channel 0 the top of the stack.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TWOperation;
class TWParameter;

namespace tw {

/// A one-channel operation's text and " dup ", a stereo one's and " swap "; anything else logs
/// `failure` (for `function`) and gives the empty text.
std::string operationProgram(const std::shared_ptr<TWParameter>& result, std::string_view function,
                             std::string_view failure);
/// With 2 channels the second operation's text, a blank and the first's; otherwise the first's.
/// Too few operations log `failure` and give the empty text.
std::string operationsProgram(int channelCount, const std::vector<std::shared_ptr<TWOperation>>& operations,
                              std::string_view function, std::string_view failure);

} // namespace tw
