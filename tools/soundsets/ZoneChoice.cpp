#include "tools/soundsets/ZoneChoice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace soundsets {

namespace {

/// The first half second as played: what the set is levelled by.
constexpr auto kLevelFrames = static_cast<std::size_t>(0.5 * kSampleRate);
constexpr auto kAttackFrames = static_cast<std::size_t>(0.05 * kSampleRate);

/// How far a zone may peak from its neighbours once the set is levelled.
constexpr double kLevelReach = 6.0;

double decibels(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -300.0; }

/// Keys low…high, nearest `root` first, the lower of two as near.
std::vector<int> keysNearest(const Zone& zone) {
    std::vector<int> keys;
    for (int key = zone.low; key <= zone.high; ++key) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(),
                     [&](int a, int b) { return std::abs(a - zone.root) < std::abs(b - zone.root); });
    return keys;
}

/// The level about zone `i`: the median of its own and those of the zones up to two either side
/// (one zone far off leaves its neighbours' median where they are).
double neighbourLevel(const std::vector<double>& levels, std::size_t i) {
    std::vector<double> near;
    for (std::size_t j = i > 2 ? i - 2 : 0; j <= i + 2 && j < levels.size(); ++j) near.push_back(levels[j]);
    std::sort(near.begin(), near.end());
    const std::size_t half = near.size() / 2;
    return near.size() % 2 ? near[half] : 0.5 * (near[half - 1] + near[half]);
}

std::string offLevel(double by) {
    char text[64];
    std::snprintf(text, sizeof text, "peaks %.1f dB %s its neighbours once levelled", std::fabs(by),
                  by > 0 ? "above" : "below");
    return text;
}

} // namespace

std::optional<std::string> soundRefusal(const Take& take) {
    // A take holds sound when, against the RMS of its first half second as played (what the set
    // is levelled by), what it plays after its first 50 ms up to then and each 50 ms of its loop
    // are no more than 50 dB down: a click before silence, or a note that ends before its loop
    // does, holds none.
    const Samples played = playback(take.x, take.loop, kLevelFrames);
    const double floor = rms(played, 0, kLevelFrames) * std::pow(10.0, -50.0 / 20);
    if (!(floor > 0) || rms(played, kAttackFrames, kLevelFrames - kAttackFrames) < floor)
        return "is silent after its attack";
    if (take.loop) {
        const Loop& loop = *take.loop;
        if (loop.end >= take.x.size() || loop.end <= loop.start) return "is shorter than its loop";
        for (std::size_t from = loop.start; from <= loop.end; from += kAttackFrames) {
            const std::size_t length = std::min(kAttackFrames, loop.end + 1 - from);
            if (rms(take.x, from, length) < floor) return "is shorter than its loop";
        }
    }
    return std::nullopt;
}

double levelledPeak(const Take& take) {
    const Samples played = playback(take.x, take.loop, kLevelFrames);
    const double level = rms(played, 0, kLevelFrames);
    constexpr auto window = static_cast<std::size_t>(0.01 * kSampleRate);
    double loudest = 0;
    for (std::size_t from = 0; from + window <= kLevelFrames; from += window / 4)
        loudest = std::max(loudest, rms(played, from, window));
    return level > 0 ? decibels(loudest / level) : 0.0;
}

std::vector<ZoneTake> chooseTakes(const std::string& set, const std::vector<Zone>& zones,
                                  const std::function<Take(int key)>& make, std::vector<Replacement>& replaced) {
    std::map<int, Take> takes;
    const auto takeOf = [&](int key) -> const Take& {
        auto found = takes.find(key);
        if (found == takes.end()) found = takes.emplace(key, make(key)).first;
        return found->second;
    };
    const auto failure = [&](int key, const std::string& why, const Zone& zone) {
        return std::runtime_error(set + ": key " + std::to_string(key) + " " + why + ", and no key from " +
                                  std::to_string(zone.low) + " to " + std::to_string(zone.high) +
                                  " gives a good take");
    };
    const auto refusal = [](const Take& take) -> std::optional<std::string> {
        return peak(take.x) < kSilentPeak ? std::optional<std::string>("is silent") : soundRefusal(take);
    };

    // Each zone's root or its nearest key whose take holds sound.
    std::vector<Zone> own;  // the kept zones' own keys, where a replacement may come from
    std::vector<int> chosen;
    for (const Zone& zone : zones) {
        const std::string rootWhy = refusal(takeOf(zone.root)).value_or("");
        std::optional<int> good, sounding;
        std::string soundingWhy;
        for (const int key : keysNearest(zone)) {
            const std::optional<std::string> why = refusal(takeOf(key));
            if (!why) {
                good = key;
                break;
            }
            if (*why != "is silent" && !sounding) {
                sounding = key;
                soundingWhy = *why;
            }
        }
        if (!good) {
            // Keys the font leaves silent are played by a neighbouring zone; keys that sound,
            // but none well, stop the build.
            if (sounding) throw failure(*sounding, soundingWhy, zone);
            replaced.push_back({zone.root, rootWhy, std::nullopt});
            continue;
        }
        if (*good != zone.root) replaced.push_back({zone.root, rootWhy, *good});
        own.push_back(zone);
        chosen.push_back(*good);
    }
    if (chosen.empty()) throw std::runtime_error(set + ": every key is silent");

    // A zone that peaks far from its neighbours once levelled takes the nearest of its keys that
    // does not.
    std::vector<double> levels;
    for (const int key : chosen) levels.push_back(levelledPeak(takeOf(key)));
    for (std::size_t i = 0; i < chosen.size() && chosen.size() > 1; ++i) {
        const double expected = neighbourLevel(levels, i);
        const double off = levels[i] - expected;
        if (std::fabs(off) <= kLevelReach) continue;
        const Zone zone{own[i].low, own[i].high, chosen[i]};
        std::optional<int> good;
        for (const int key : keysNearest(zone)) {
            if (key == chosen[i]) continue;
            const Take& take = takeOf(key);
            if (refusal(take)) continue;
            if (std::fabs(levelledPeak(take) - expected) <= kLevelReach) {
                good = key;
                break;
            }
        }
        if (!good) throw failure(chosen[i], offLevel(off), zone);
        replaced.push_back({chosen[i], offLevel(off), *good});
        chosen[i] = *good;
        levels[i] = levelledPeak(takeOf(*good));
    }

    // The kept zones cover the keyboard: each reaches down to the one below, the outer ones to 0
    // and 127.
    std::vector<ZoneTake> result;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const Zone zone{result.empty() ? 0 : result.back().zone.high + 1, i + 1 == chosen.size() ? 127 : own[i].high,
                        chosen[i]};
        result.push_back({zone, std::move(takes.at(chosen[i]))});
    }
    return result;
}

} // namespace soundsets
