/*
 * Holds one process-wide information dictionary behind a mutex; reads return a copy, so callers
 * can use it without locking.
 */
#include "Platform/Foundation/Bundle.hpp"

#include <mutex>

namespace platform {
namespace {
std::mutex gMutex;
UserInfo gInfo;
} // namespace

Bundle& Bundle::main() {
    static Bundle bundle;
    return bundle;
}

UserInfo Bundle::infoDictionary() const {
    std::lock_guard lock(gMutex);
    return gInfo;
}

void Bundle::setInfoDictionary(UserInfo info) {
    std::lock_guard lock(gMutex);
    gInfo = std::move(info);
}

} // namespace platform
