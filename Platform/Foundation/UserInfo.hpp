#pragma once
// Keyed extra values carried by notifications, errors and exceptions.

#include <any>
#include <map>
#include <string>

namespace platform {

using UserInfo = std::map<std::string, std::any>;

} // namespace platform
