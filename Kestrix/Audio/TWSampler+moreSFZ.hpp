#pragma once
// The app's SFZ map reader for its sound sets: a small SFZ subset, one sample per line that
// names one, sample paths with backslashes accepted. Kept apart from the framework's
// TWSampler::loadSFZ, which reads maps by other rules.

#include <filesystem>
#include <memory>
#include <vector>

class TWSampler;

namespace TonewrightCore {
struct SampleAudio;
} // namespace TonewrightCore

/// Replaces the sampler's samples with those of the SFZ file: stops all voices, unloads all
/// samples, loads each sample named (its ".wv" sibling first for ".wav" and ".aif"; each file's
/// audio decoded once for the process and shared by every sampler playing it), then builds
/// the key map and restarts voices. Throws nothing; an unreadable map (not ASCII, not a regular
/// file, over 16 MiB, a name holding a NUL) or a sample that cannot be opened is logged (one line
/// naming the map's path, and the sample's) and ends the reading, keeping the samples loaded so far.
void loadSFZAndFixBackslash(TWSampler& sampler, const std::filesystem::path& url);

/// Decodes the samples the map names as loadSFZAndFixBackslash would load them, into the
/// process's shared audio (a later load of the map then reads no file while these are held),
/// and hands them back. Logs nothing: a sample that cannot be read is left to the load to report;
/// reading stops where a load would.
std::vector<std::shared_ptr<const TonewrightCore::SampleAudio>> readSFZSampleAudio(const std::filesystem::path& url);
