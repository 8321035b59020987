#pragma once
// Where tests find the shared, read-only test data.

#include <filesystem>

namespace kxtest {

/// The project's source folder (from KX_SOURCE_DIR, which ctest sets).
std::filesystem::path sourceDir();
/// ../shared/testdata beside the project.
std::filesystem::path testDataDir();

} // namespace kxtest
