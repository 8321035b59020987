// Rendering the graph without the hardware: into a file, into the offline tester, and the
// audition through the hardware for a fixed time.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWManagerState.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Internals/Testing/TWTester.hpp"
#include "Tonewright/Common/Nodes/TWNode.hpp"

namespace {

constexpr std::uint32_t kTestBlockFrames = 4096;
// Frame counts at or above 2^63 are not representable.
constexpr double kFrameLimit = 9223372036854775808.0;
// The audition's sleep takes an unsigned 32-bit count of microseconds.
constexpr double kAuditionMicrosecondsLimit = 4294967296.0;

[[noreturn]] void renderError(const std::string& message) {
    throw platform::Error(tw::kRenderToFileErrorDomain, 1, {{platform::kLocalizedDescriptionKey, message}});
}

// The negated comparison also refuses NaN, for which every ordered comparison is false. Zero
// passes, and so does infinity, which the callers' upper limits catch.
void checkPositive(double duration) {
    if (!(duration >= 0)) renderError("Seconds needs to be a positive value");
}

} // namespace

void tw::renderToFile(platform::AudioEngine& engine, platform::AudioFile& file, std::uint32_t maximumFrameCount,
                      double duration, const std::function<void()>& prerender,
                      const std::function<void(double)>& progress) {
    checkPositive(duration);
    const double rate = file.processingFormat().sampleRate();
    // Also refuses infinity and NaN. It must come before the conversion to a 64-bit integer below,
    // which is undefined for values out of range.
    if (!(rate * duration < kFrameLimit)) renderError("Seconds needs to be a finite value");

    // A platform exception from one of these steps reaches the caller as a TWError, which can be
    // caught as platform::Error like the errors from renderError().
    TWTry([&] {
        if (engine.isRunning()) engine.stop();
        engine.enableManualRenderingMode(platform::ManualRenderingMode::Offline, file.processingFormat(),
                                         maximumFrameCount);
        engine.reset();
        engine.start();
    });
    const auto buffer =
        platform::PCMBuffer::make(engine.manualRenderingFormat(), engine.manualRenderingMaximumFrameCount());
    if (!buffer) renderError("Couldn't create buffer in renderToFile");
    // Runs with the engine started but no block rendered yet, so what it sets up is in place for
    // the first block.
    if (prerender) prerender();

    // The fraction of a frame is dropped: 44100 × 0.50001 = 22050.441 gives 22050. A target of 0
    // skips the loop, so the progress division below never sees a zero divisor.
    const auto target = static_cast<std::int64_t>(engine.manualRenderingFormat().sampleRate() * duration);
    while (file.framePosition() < target) {
        // The last request is cut to what is missing. For an empty file, a target of 10000 and a
        // capacity of 4096, full blocks lead to requests of 4096, 4096 and 1808 frames.
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::int64_t>(buffer->frameCapacity(), target - file.framePosition()));
        switch (engine.renderOffline(frames, *buffer)) {
        case platform::ManualRenderingStatus::Success:
            file.write(*buffer);
            if (progress) {
                progress(std::min(1.0, static_cast<double>(file.framePosition()) / static_cast<double>(target)));
            }
            break;
        case platform::ManualRenderingStatus::CannotDoInCurrentContext:
            // Nothing was written, so the file position stands still and the loop asks for the
            // same frames again.
            TWLog("renderToFile cannotDoInCurrentContext");
            break;
        case platform::ManualRenderingStatus::InsufficientDataFromInputNode:
        case platform::ManualRenderingStatus::Error:
            renderError("renderToFile render error");
        }
    }

    TWTry([&] {
        engine.stop();
        engine.disableManualRenderingMode();
    });
}

void TWManager::renderToFile(platform::AudioFile& file, std::uint32_t maximumFrameCount, double duration,
                             const std::function<void()>& prerender, const std::function<void(double)>& progress) {
    tw::renderToFile(*engine(), file, maximumFrameCount, duration, prerender, progress);
}

void TWManager::test(const std::shared_ptr<TWNode>& node, double duration, const std::function<void()>& afterStart) {
    checkPositive(duration);
    const platform::AudioFormat format = TWSettings::audioFormat();
    const double samples = std::trunc(format.sampleRate() * duration);
    // The tester's count is held to the 32-bit signed range, 2147483647 samples, or about 44739
    // seconds at 48000 Hz. Infinity and NaN fail the comparison too, and the check comes before
    // the tester is made or the output replaced.
    if (!(samples <= std::numeric_limits<std::int32_t>::max())) {
        renderError("Seconds needs to be a finite value");
    }
    const auto count = static_cast<std::int64_t>(samples);

    const auto tester = TWTester::make(node, count);
    {
        auto& s = tw::manager::state();
        std::lock_guard lock(s.mutex);
        s.tester = tester;
    }
    // Puts the tester in front of the final mixer, so that pulling blocks from the engine pulls
    // the tested node through it. The previous output is not restored afterwards.
    setOutput(tester);

    const auto current = engine();
    TWTry([&] {
        current->reset();
        current->enableManualRenderingMode(platform::ManualRenderingMode::Offline, format, kTestBlockFrames);
        current->start();
    });
    if (afterStart) afterStart();
    // Comes after afterStart, so what that callback sets going is in place before the tester
    // starts.
    tester->start();

    const auto buffer =
        platform::PCMBuffer::make(current->manualRenderingFormat(), current->manualRenderingMaximumFrameCount());
    if (!buffer) renderError("Couldn't create buffer in test");
    // Requests are whole blocks, so the engine may run past the count: 10000 samples take three
    // full blocks and end at sample time 12288. The tester was given the exact count. A
    // CannotDoInCurrentContext status is simply tried again.
    while (current->manualRenderingSampleTime() < count) {
        // A block that fails or renders nothing would leave the sample time where it is for good.
        const auto status = current->renderOffline(buffer->frameCapacity(), *buffer);
        if (status == platform::ManualRenderingStatus::Error ||
            status == platform::ManualRenderingStatus::InsufficientDataFromInputNode) {
            renderError("Offline test render error");
        }
    }
    tester->stop();
}

void TWManager::auditionTest(const std::shared_ptr<TWNode>& node, double duration) {
    checkPositive(duration);
    // Parts of a microsecond are dropped. The limit is checked before the cast to 32 bits further
    // down, which could not hold 2^32, that is 4294.967296 seconds.
    const double microseconds = std::trunc(duration * 1000000);
    if (!(microseconds < kAuditionMicrosecondsLimit)) {
        renderError("Seconds needs to be below 4294.967296 for an audition");
    }
    setOutput(node);
    start();
    // The cast gives null for a null node or one that is not toggleable, and the audition then
    // goes on without a play() call.
    if (const auto toggleable = std::dynamic_pointer_cast<TWToggleable>(node)) toggleable->play();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::uint32_t>(microseconds)));
    stop();
    // Leaves the engine running again with the node still as the output.
    start();
}

// Reads the state in force on this thread, so a tester made under a TWManagerContext::Use is found
// only while that context is in use here.
std::shared_ptr<TWTester> TWManager::tester() {
    auto& s = tw::manager::state();
    std::lock_guard lock(s.mutex);
    return s.tester;
}
