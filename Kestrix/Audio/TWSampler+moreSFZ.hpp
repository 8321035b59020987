#pragma once
// The app's SFZ map reader for its sound sets: a small SFZ subset, one sample per line that
// names one, sample paths with backslashes accepted. Kept apart from the framework's
// TWSampler::loadSFZ, which reads maps by other rules.

#include <filesystem>

class TWSampler;

/// Replaces the sampler's samples with those of the SFZ file: stops all voices, unloads all
/// samples, loads each sample named (its ".wv" sibling first for ".wav" and ".aif"), then builds
/// the key map and restarts voices. Throws nothing; an unreadable map (not ASCII, not a regular
/// file, over 16 MiB, a name holding a NUL) or a sample that cannot be opened is logged (one line
/// naming the map's path, and the sample's) and ends the reading, keeping the samples loaded so far.
void loadSFZAndFixBackslash(TWSampler& sampler, const std::filesystem::path& url);
