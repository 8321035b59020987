#include "Platform/Foundation/AppState.hpp"

#include <atomic>

#include "Platform/Foundation/NotificationCenter.hpp"

namespace platform {
namespace {
std::atomic<ApplicationState> gState{ApplicationState::Active};
}

ApplicationState AppState::applicationState() { return gState.load(std::memory_order_relaxed); }
void AppState::setApplicationState(ApplicationState state) { gState.store(state, std::memory_order_relaxed); }

// "Will" resign: observers still see the active state while they run.
void AppState::resignActive() {
    NotificationCenter::defaultCenter()->post(kApplicationWillResignActiveNotification);
    setApplicationState(ApplicationState::Inactive);
}

// "Did" become active: observers already see it.
void AppState::becomeActive() {
    setApplicationState(ApplicationState::Active);
    NotificationCenter::defaultCenter()->post(kApplicationDidBecomeActiveNotification);
}

} // namespace platform
