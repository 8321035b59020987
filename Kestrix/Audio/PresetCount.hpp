#pragma once
// What the conductor reads of the preset store, which sits above the engine: how many presets it
// holds. The store's own file registers the shared store; in a program without one the
// conductor counts none.
//
// Threads: the source is registered before main and read from any thread.

#include <cstddef>
#include <memory>

class PresetCount {
public:
    using Source = std::shared_ptr<const PresetCount> (*)();

    virtual ~PresetCount() = default;
    virtual std::size_t presetCount() const = 0;

    static void setSharedSource(Source source) noexcept;
    /// The registered shared store (made at the first call), or null when none is registered.
    static std::shared_ptr<const PresetCount> shared();
};
