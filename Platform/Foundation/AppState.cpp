#include "Platform/Foundation/AppState.hpp"

#include <atomic>

namespace platform {
namespace {
std::atomic<ApplicationState> gState{ApplicationState::Active};
}

ApplicationState AppState::applicationState() { return gState.load(std::memory_order_relaxed); }
void AppState::setApplicationState(ApplicationState state) { gState.store(state, std::memory_order_relaxed); }

} // namespace platform
