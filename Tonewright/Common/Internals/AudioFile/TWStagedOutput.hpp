#pragma once
// Outputs of the converter and of whole-file processing are written under a hidden temporary name
// beside their path (".converter-<pid>-XXXXXX.tmp") and renamed over it only once whole, so that a
// failure or a crash part-way leaves the file that was there as it was.
//
// Threads: any thread but the render thread.

#include <filesystem>
#include <memory>

#include "Platform/Foundation/StagedFile.hpp"

/// Stages `output` (a symbolic link is written through, as opening it would). The first staging in
/// a folder in this process first removes what writers that are gone left staged there. Null when
/// the temporary file cannot be made.
std::unique_ptr<platform::StagedFile> twStageOutput(const std::filesystem::path& output);
