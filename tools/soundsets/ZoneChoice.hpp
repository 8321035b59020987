#pragma once
// Which key of the font gives each zone of a sampled set its sample: a take that holds no sound
// after its attack or through its loop, or that stands out of level from its neighbours once the
// set is levelled, is refused, and the zone takes the nearest of its keys whose take is good.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/soundsets/SampleShaping.hpp"

namespace soundsets {

/// A zone's sample as it is made: the note rendered from its onset, and its loop if it has one.
struct Take {
    Samples x;
    std::optional<Loop> loop;
};

/// Keys low…high play the sample of key `root`.
struct Zone {
    int low = 0;
    int high = 0;
    int root = 0;
};

/// A take whose peak is under this is silent: the font has nothing at that key.
constexpr float kSilentPeak = 1e-4f;

/// Why `take` holds no sound ("is silent after its attack", "is shorter than its loop"); nothing
/// when it does.
std::optional<std::string> soundRefusal(const Take& take);

/// The take's loudest 10 ms against the RMS of its first half second as played (what the set is
/// levelled by), in dB: how far above the set's level it peaks once levelled.
double levelledPeak(const Take& take);

/// A zone whose root key gave no good take: why ("is silent", a refusal), and the key taken
/// instead (none when the zone's keys are all silent and a neighbouring zone plays them).
struct Replacement {
    int key = 0;
    std::string why;
    std::optional<int> taken;
};

struct ZoneTake {
    Zone zone;
    Take take;
};

/// Each zone's take: that `make` gives of its root or, when that one is silent or refused, of
/// the zone's key nearest the root (the lower one first) whose take is good. A zone whose keys
/// are all silent is left out, its keys played by the zone above or, at the top, below; the
/// outer zones reach keys 0 and 127. Throws std::runtime_error naming `set` and the key when a
/// zone has keys that sound but none that gives a good take, or when every key is silent.
std::vector<ZoneTake> chooseTakes(const std::string& set, const std::vector<Zone>& zones,
                                  const std::function<Take(int key)>& make, std::vector<Replacement>& replaced);

} // namespace soundsets
