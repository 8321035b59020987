/*
 * Replaces the global operator new and delete so that each replaced new adds one to a process-wide
 * counter and one to the calling thread's, then takes memory from the C heap. Neither counter is
 * ever reset, so a caller measures a stretch of code by the difference between two readings.
 */
#include "CountingAllocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> gCountingAllocations{0};
thread_local std::uint64_t tThreadAllocations = 0;

void* countingAllocation(std::size_t size) {
    // Relaxed order is enough because no other data is published through the counter. Counting
    // comes before malloc, so a failed request counts too.
    gCountingAllocations.fetch_add(1, std::memory_order_relaxed);
    ++tThreadAllocations;
    // malloc(0) may return null, which would look like exhaustion here, so an empty request takes
    // one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* countingAlignedAllocation(std::size_t size, std::align_val_t alignment) {
    gCountingAllocations.fetch_add(1, std::memory_order_relaxed);
    ++tThreadAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment, as C11 aligned_alloc required: 100 bytes
    // at 64 become 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}

} // namespace

namespace kxbench {

std::uint64_t allocationCount() { return gCountingAllocations.load(std::memory_order_relaxed); }
std::uint64_t threadAllocationCount() { return tThreadAllocations; }

} // namespace kxbench

void* operator new(std::size_t size) { return countingAllocation(size); }
void* operator new[](std::size_t size) { return countingAllocation(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return countingAlignedAllocation(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return countingAlignedAllocation(size, alignment); }
// free takes null and blocks from both malloc and aligned_alloc, so every delete form can ignore
// size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
