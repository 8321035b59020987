/*
 * Keeps one process-wide function pointer, stored with release and loaded with acquire order, that
 * shared() calls to get the store.
 */
#include "Kestrix/Audio/PresetCount.hpp"

#include <atomic>

namespace {
constinit std::atomic<PresetCount::Source> sharedSource{nullptr};
} // namespace

void PresetCount::setSharedSource(Source source) noexcept { sharedSource.store(source, std::memory_order_release); }

std::shared_ptr<const PresetCount> PresetCount::shared() {
    const Source source = sharedSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : nullptr;
}
