#pragma once
// Holds the process-wide tap thread inside the block of a tap of its own from construction until
// release(), so that a test can render while no tap's ring is drained.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/Tap.hpp"

namespace kxtest {

class TapThreadHold {
public:
    /// Returns once the tap thread is held (at most 20 s).
    TapThreadHold()
        : tap_(platform::Tap::make(1, platform::AudioFormat::standard(44100, 1), 1,
                                   [this](const platform::PCMBuffer&, const platform::AudioTime&) { hold(); }))
    {
        float frame = 0;
        platform::AudioBufferList list;
        list.numberBuffers = 1;
        list.buffers[0] = {1, sizeof frame, &frame};
        tap_->push(list, 1, platform::AudioTimeStamp{});
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kBound, [this] { return held_; });
    }
    ~TapThreadHold()
    {
        release();
        tap_->stop();
    }
    TapThreadHold(const TapThreadHold&) = delete;
    TapThreadHold& operator=(const TapThreadHold&) = delete;

    bool isHeld() const
    {
        std::lock_guard lock(mutex_);
        return held_ && !released_;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static constexpr std::chrono::seconds kBound{20};

    void hold()
    {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kBound, [this] { return released_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::shared_ptr<platform::Tap> tap_;
};

} // namespace kxtest
