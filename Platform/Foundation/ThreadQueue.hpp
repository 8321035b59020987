#pragma once
// A thread's own queue: what DispatchQueue::current() answers on a thread that pumps a queue by
// hand outside any queue's work (a UI thread that is not the main thread), so that timers made
// there fire on it.

#include <memory>

namespace platform {

class DispatchQueue;

/// Names the calling thread's own queue (held weakly); null clears it. DispatchQueue::current()
/// answers it on this thread outside any queue's work, before the main queue.
void setThreadQueue(const std::shared_ptr<DispatchQueue>& queue);

} // namespace platform
