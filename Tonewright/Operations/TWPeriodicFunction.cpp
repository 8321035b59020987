/*
 * Builds a small audio program whose metronome fires a custom word, and carries each firing from
 * the render thread to the main queue. The word's closure signals a relay, the relay's thread
 * turns counted triggers into posted calls, and each call runs the handler. The function and the
 * closure share the relay, which refers back to the function only weakly. The destructor stops the
 * thread before the function's members go away.
 */
#include "Tonewright/Operations/TWPeriodicFunction.hpp"

#include <any>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Operations/TWCustomUgen.hpp"
#include "Tonewright/Operations/TWOperation.hpp"

// State shared by the render thread, the relay thread and the function. The reference to the
// function is weak because the function owns the relay; a strong one would keep both alive
// forever.
struct TWPeriodicFunction::Relay {
    std::atomic<std::uint64_t> pending{0};
    std::atomic<bool> quit{false};
    std::binary_semaphore wake{0};
    std::weak_ptr<TWPeriodicFunction> function;
    std::thread thread;

    /// Render thread: counts the trigger and wakes the relay.
    void signal() {
        pending.fetch_add(1, std::memory_order_release);
        wake.release();
    }

    static void run(const std::shared_ptr<Relay>& relay) {
        for (;;) {
            relay->wake.acquire();
            // Posts one call for each counted trigger, so a count of 3 gives three posts rather
            // than one merged call.
            while (relay->pending.load(std::memory_order_acquire) > 0) {
                relay->pending.fetch_sub(1, std::memory_order_acq_rel);
                // Once the function has expired, the trigger is still counted down but nothing is
                // posted.
                if (auto function = relay->function.lock()) {
                    platform::DispatchQueue::main()->async(
                        [function = std::move(function)] { function->internalHandler(); });
                }
            }
            // Tested only after the count has been drained, so a quit request does not leave the
            // inner loop halfway.
            if (relay->quit.load(std::memory_order_acquire)) return;
        }
    }
};

std::shared_ptr<TWPeriodicFunction> TWPeriodicFunction::make(double every, Handler handler) {
    std::shared_ptr<TWPeriodicFunction> function(new TWPeriodicFunction());
    function->internalHandler = std::move(handler);
    function->duration = every;
    auto relay = std::make_shared<Relay>();
    relay->function = function;
    function->relay_ = relay;
    function->triggerFunctionUgen = std::make_shared<TWCustomUgen>(
        "triggerFunction", "f", std::any(), [relay](TWCustomUgen&, TWQuillStack& stack, std::any& userData) {
            // The word takes its trigger off the stack and pushes nothing back; the program
            // supplies its own two zeros as output.
            const float trigger = stack.popFloat();
            // Until make() stores the weak pointer as user data, the cast fails and triggers are
            // ignored.
            if (trigger != 0 && std::any_cast<std::weak_ptr<TWPeriodicFunction>>(&userData) != nullptr) relay->signal();
        });
    // The thread holds its own share of the relay, so the relay outlives the function if the
    // thread is still finishing.
    relay->thread = std::thread([relay] { Relay::run(relay); });
    if (every <= 0) {
        // Such a period would fire on every sample: the function stays silent and never calls.
        TWLog("A periodic function needs a period above 0 seconds, not", every,
              TWLogOptions{.file = "TWPeriodicFunction.cpp", .function = "make(every:handler:)"});
        instantiate(function, "0 0", {});
    } else {
        // With a period of 0.5, dmetro triggers every half second and the custom word consumes the
        // trigger.
        instantiate(function, twNumberText(every) + " dmetro (_triggerFunction fe) 0 0",
                    {function->triggerFunctionUgen});
    }
    function->triggerFunctionUgen->userData = std::weak_ptr<TWPeriodicFunction>(function);
    return function;
}

std::shared_ptr<TWPeriodicFunction> TWPeriodicFunction::makeWithFrequency(double frequency, Handler handler) {
    // A frequency of 4 gives a period of 0.25 seconds. A negative one gives a negative period,
    // which make() refuses.
    return make(1 / frequency, std::move(handler));
}

TWPeriodicFunction::~TWPeriodicFunction() {
    if (!relay_) return;
    // The flag is set before the wake, so the thread finds it when it gets up.
    relay_->quit.store(true, std::memory_order_release);
    relay_->wake.release();
    // The last call may end on the relay thread itself.
    if (relay_->thread.get_id() == std::this_thread::get_id()) relay_->thread.detach();
    else if (relay_->thread.joinable()) relay_->thread.join();
}

// Every caller receives the same object, created on first use, so its user data is shared too.
// Missing user data, another type or an empty closure means that no call is made.
const std::shared_ptr<TWCustomUgen>& callbackUgen() {
    static const std::shared_ptr<TWCustomUgen> ugen = std::make_shared<TWCustomUgen>(
        "triggerFunction", "f", std::any(), [](TWCustomUgen&, TWQuillStack& stack, std::any& userData) {
            const float trigger = stack.popFloat();
            if (trigger != 0) {
                if (const auto* callback = std::any_cast<std::function<void()>>(&userData); callback && *callback)
                    (*callback)();
            }
            stack.pushFloat(trigger);
        });
    return ugen;
}
