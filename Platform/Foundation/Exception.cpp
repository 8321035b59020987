/*
 * Fixes the what() text at construction; what_ is declared last, so the name and reason that
 * description() reads are already initialised.
 */
#include "Platform/Foundation/Exception.hpp"

namespace platform {

Exception::Exception(std::string name, std::optional<std::string> reason, UserInfo userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)),
      what_(description()) {}

std::string Exception::description() const { return reason_ ? *reason_ : name_; }

void Exception::raise(std::string name, std::optional<std::string> reason) {
    throw Exception(std::move(name), std::move(reason));
}

} // namespace platform
