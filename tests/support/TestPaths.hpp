#pragma once
// Where tests find the shared, read-only test data.

#include <filesystem>
#include <string>

namespace kxtest {

/// The project's source folder (from KX_SOURCE_DIR, which ctest sets).
std::filesystem::path sourceDir();
/// The shared test data: $KX_TESTDATA_DIR, else shared/testdata beside the project (or beside
/// one of its ancestors), else the workplace's /work/shared/testdata.
std::filesystem::path testDataDir();
/// The release version the project's top CMakeLists.txt declares ("0.1.0"); empty when unread.
std::string projectVersion();

} // namespace kxtest
