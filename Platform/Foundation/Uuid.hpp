#pragma once
// Random (version-4) UUIDs.

#include <string>

namespace platform {

/// A fresh version-4 UUID as 36 upper-case characters, 8-4-4-4-12. Thread-safe.
std::string makeUUID();

} // namespace platform
