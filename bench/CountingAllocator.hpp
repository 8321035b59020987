#pragma once
// Global operator new and delete that count every allocation on any thread; linked only into
// the benchmarks that report allocations.

#include <cstdint>

namespace kxbench {

/// operator new calls so far, on any thread.
std::uint64_t allocationCount();
/// operator new calls so far on the calling thread.
std::uint64_t threadAllocationCount();

} // namespace kxbench
