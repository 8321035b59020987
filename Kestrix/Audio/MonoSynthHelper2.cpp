#include "Kestrix/Audio/MonoSynthHelper2.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/RealtimeSignal.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWMorphingOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/Generators/Polysynths/FilterPolysynths/TWPWMOscillatorFilterSynth.hpp"
#include "Tonewright/Common/Nodes/TWPolyphonicNode.hpp"

namespace mono_synth_helper {

/// Bends of the two synth classes; other nodes get none.
void setNodeBend(TWPolyphonicNode& node, double semitones)
{
    if (auto* pwm = dynamic_cast<TWPWMOscillatorFilterSynth*>(&node)) {
        pwm->setPitchBend(semitones);
    } else if (auto* morphing = dynamic_cast<TWMorphingOscillatorFilterSynth*>(&node)) {
        morphing->setPitchBend(semitones);
    }
}

// A glide request in one word, so that a glide published on one thread is read whole by the
// tick on another:
//   bit 0 running, bit 1 from the base, bits 2–11 the start offset + 512, bits 12–21 the target
//   + 512 (semitones from the base note), bits 22–53 the glide time in whole microseconds (so a
//   decimal time such as 0.1 s comes back as the same double and takes its exact tick count),
//   bits 54–63 a generation that tells two equal requests apart.
constexpr std::uint64_t kRunning = 1;
constexpr std::uint64_t kFromBase = 2;
constexpr int kOffsetBias = 512;
constexpr double kMicroseconds = 1e6;

struct GlideRequest {
    bool running = false;
    bool fromBase = false;
    int fromOffset = 0;
    int target = 0;
    double time = 0;
};

std::uint64_t packGlide(const GlideRequest& r, std::uint64_t generation)
{
    static_assert(MonoSynthHelper2::maximumGlideTime * kMicroseconds < 4294967296.0, "glide time fits 32 bits");
    const auto timeBits = static_cast<std::uint32_t>(std::llround(r.time * kMicroseconds));
    return (r.running ? kRunning : 0) | (r.fromBase ? kFromBase : 0)
           | (static_cast<std::uint64_t>(r.fromOffset + kOffsetBias) & 0x3FF) << 2
           | (static_cast<std::uint64_t>(r.target + kOffsetBias) & 0x3FF) << 12
           | static_cast<std::uint64_t>(timeBits) << 22 | (generation & 0x3FF) << 54;
}

GlideRequest unpackGlide(std::uint64_t word)
{
    GlideRequest r;
    r.running = (word & kRunning) != 0;
    r.fromBase = (word & kFromBase) != 0;
    r.fromOffset = static_cast<int>((word >> 2) & 0x3FF) - kOffsetBias;
    r.target = static_cast<int>((word >> 12) & 0x3FF) - kOffsetBias;
    r.time = static_cast<double>(static_cast<std::uint32_t>(word >> 22)) / kMicroseconds;
    return r;
}

} // namespace mono_synth_helper

struct MonoSynthHelper2::GlideState {
    /// Set once the owner ticks the glide itself (followHostTime): the timer's ticks do nothing.
    std::atomic<bool> ownerTicks{false};
    std::atomic<std::uint64_t> request{0};
    std::atomic<std::uint64_t> generation{0};
    std::atomic<TWPolyphonicNode*> node{nullptr};
    std::atomic<double> basePitchBend{0};
    // The tick's own progress through the request it last saw; only the ticking thread uses them.
    std::atomic<std::uint64_t> tickRequest{0};
    std::atomic<std::int64_t> ticks{0};
    // Ticks under way; the helper's destructor clears `node` and waits for them.
    std::atomic<int> ticking{0};
    // Raised when a glide starts; wakes startTimer on the main queue.
    platform::RealtimeSignal started;
    // The main queue's repeating tick while a glide runs; main queue only.
    std::shared_ptr<platform::Timer> timer;
    std::atomic<bool> timerRuns{false};

    bool isRunning() const { return (request.load(std::memory_order_acquire) & mono_synth_helper::kRunning) != 0; }

    // Main queue: a glide that runs gets a timer, one tick away.
    static void startTimer(const std::weak_ptr<GlideState>& weak)
    {
        const auto state = weak.lock();
        if (!state || state->ownerTicks.load(std::memory_order_relaxed) || !state->isRunning()) return;
        if (state->timer && state->timer->isValid()) return;
        state->timerRuns.store(true, std::memory_order_relaxed);
        state->timer = platform::Timer::scheduled(tickInterval, true, [weak](platform::Timer& timer) {
            const auto ticking = weak.lock();
            if (ticking && !ticking->ownerTicks.load(std::memory_order_relaxed)) ticking->tick();
            // Stopped once no glide runs; a glide started after this check raises the signal,
            // whose run comes after this tick on the same queue and starts another timer.
            if (!ticking || ticking->ownerTicks.load(std::memory_order_relaxed) || !ticking->isRunning()) {
                timer.invalidate();
                if (ticking) ticking->timerRuns.store(false, std::memory_order_relaxed);
            }
        });
    }

    void tick()
    {
        const std::uint64_t word = request.load(std::memory_order_acquire);
        if ((word & mono_synth_helper::kRunning) == 0) return;
        ticking.fetch_add(1, std::memory_order_seq_cst);
        if (TWPolyphonicNode* target = node.load(std::memory_order_seq_cst)) advance(word, *target);
        ticking.fetch_sub(1, std::memory_order_release);
    }

    void advance(std::uint64_t word, TWPolyphonicNode& target)
    {
        if (tickRequest.load(std::memory_order_relaxed) != word) {
            tickRequest.store(word, std::memory_order_relaxed);
            ticks.store(0, std::memory_order_relaxed);
        }
        const std::int64_t n = ticks.fetch_add(1, std::memory_order_relaxed) + 1;
        const mono_synth_helper::GlideRequest r = mono_synth_helper::unpackGlide(word);
        const double time = r.time;
        const double span = r.target - r.fromOffset;
        const double step = r.fromBase ? r.target / (time / tickInterval)
                                       : span * tickInterval / (time / 12.0 * std::abs(span));
        // The offset after n steps, computed afresh rather than summed, so that a glide of whole
        // steps lands on its target on its last tick.
        double offset = r.fromOffset + static_cast<double>(n) * step;
        constexpr double kSlack = 1e-9;
        const bool arrived = !std::isfinite(offset) || (step > 0 && offset >= r.target - kSlack)
                             || (step < 0 && offset <= r.target + kSlack) || step == 0;
        if (arrived) {
            offset = r.target;
            std::uint64_t expected = word;
            request.compare_exchange_strong(expected, word & ~mono_synth_helper::kRunning, std::memory_order_acq_rel);
        }
        mono_synth_helper::setNodeBend(target, basePitchBend.load(std::memory_order_relaxed) + offset);
    }
};

MonoSynthHelper2::MonoSynthHelper2() : glide_(std::make_shared<GlideState>())
{
    std::weak_ptr<GlideState> weak = glide_;
    std::shared_ptr<platform::RealtimeSignal::Subscription> subscription = glide_->started.subscribe(
        0.0, [weak] { GlideState::startTimer(weak); }, platform::DispatchQueue::main());
    glideStarts_ = std::move(subscription);
}

MonoSynthHelper2::~MonoSynthHelper2()
{
    // The timer stops itself at its next tick: the request is cleared and the state let go.
    glideStarts_.reset();
    // A tick already under way on another thread (the timer's firing outlives invalidate) ends
    // before the node, which the owner may free next, is let go.
    glide_->request.store(0, std::memory_order_release);
    glide_->node.store(nullptr, std::memory_order_seq_cst);
    while (glide_->ticking.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

double MonoSynthHelper2::basePitchBend() const
{
    return glide_->basePitchBend.load(std::memory_order_relaxed);
}

void MonoSynthHelper2::setBasePitchBend(double semitones)
{
    if (!std::isfinite(semitones)) return;
    glide_->basePitchBend.store(semitones, std::memory_order_relaxed);
}

void MonoSynthHelper2::setGlideTime(double seconds)
{
    if (std::isnan(seconds)) return;
    glideTime_.store(std::clamp(seconds, 0.0, maximumGlideTime), std::memory_order_relaxed);
}

std::optional<std::uint8_t> MonoSynthHelper2::baseNote() const
{
    const int note = baseNote_.load(std::memory_order_relaxed);
    if (note == noNote) return std::nullopt;
    return static_cast<std::uint8_t>(note);
}

std::optional<std::uint8_t> MonoSynthHelper2::currentNote() const
{
    const int note = currentNote_.load(std::memory_order_relaxed);
    if (note == noNote) return std::nullopt;
    return static_cast<std::uint8_t>(note);
}

void MonoSynthHelper2::updateHeldNotes(std::uint8_t note, bool isOn)
{
    const std::uint64_t bit = std::uint64_t{1} << (note & 63);
    auto& word = held_[note >> 6];
    if (isOn) {
        word.fetch_or(bit, std::memory_order_acq_rel);
    } else {
        word.fetch_and(~bit, std::memory_order_acq_rel);
    }
}

void MonoSynthHelper2::clearHeldNotes()
{
    for (auto& word : held_) word.store(0, std::memory_order_release);
}

std::vector<std::uint8_t> MonoSynthHelper2::heldNotes() const
{
    std::vector<std::uint8_t> notes;
    for (int w = 0; w < 4; ++w) {
        std::uint64_t bits = held_[w].load(std::memory_order_acquire);
        while (bits != 0) {
            notes.push_back(static_cast<std::uint8_t>(w * 64 + std::countr_zero(bits)));
            bits &= bits - 1;
        }
    }
    return notes;
}

int MonoSynthHelper2::heldNoteCount() const
{
    int count = 0;
    for (const auto& word : held_) count += std::popcount(word.load(std::memory_order_acquire));
    return count;
}

std::optional<std::uint8_t> MonoSynthHelper2::lowestHeldNote() const
{
    for (int w = 0; w < 4; ++w) {
        const std::uint64_t bits = held_[w].load(std::memory_order_acquire);
        if (bits != 0) return static_cast<std::uint8_t>(w * 64 + std::countr_zero(bits));
    }
    return std::nullopt;
}

bool MonoSynthHelper2::isGliding() const
{
    return glide_->isRunning();
}

bool MonoSynthHelper2::isTicking() const
{
    return glide_->timerRuns.load(std::memory_order_relaxed);
}

double MonoSynthHelper2::frequencyOf(std::uint8_t note, double referenceFrequency)
{
    if (std::isfinite(referenceFrequency) && referenceFrequency > 0) {
        referenceFrequency_.store(referenceFrequency, std::memory_order_relaxed);
    } else {
        referenceFrequency = referenceFrequency_.load(std::memory_order_relaxed);
    }
    return tw::midiNoteToFrequency(note, referenceFrequency);
}

void MonoSynthHelper2::setBend(TWPolyphonicNode& node, double semitones) const
{
    mono_synth_helper::setNodeBend(node, semitones);
}

void MonoSynthHelper2::stopGlide()
{
    glide_->request.store(0, std::memory_order_release);
}

void MonoSynthHelper2::startGlide(TWPolyphonicNode& node, int fromOffset, int target, bool fromBase, double time)
{
    mono_synth_helper::GlideRequest r;
    r.running = true;
    r.fromBase = fromBase;
    r.fromOffset = fromOffset;
    r.target = target;
    r.time = time;
    glide_->node.store(&node, std::memory_order_release);
    const std::uint64_t generation = glide_->generation.fetch_add(1, std::memory_order_relaxed);
    glide_->request.store(mono_synth_helper::packGlide(r, generation), std::memory_order_release);
    if (!glide_->ownerTicks.load(std::memory_order_relaxed)) glide_->started.raise();
}

void MonoSynthHelper2::glideTick()
{
    glide_->tick();
}

void MonoSynthHelper2::followHostTime()
{
    glide_->ownerTicks.store(true, std::memory_order_relaxed);
}

void MonoSynthHelper2::noteOn(std::uint8_t note, std::uint8_t velocity, TWPolyphonicNode& node,
                              double referenceFrequency)
{
    lastPlayedVelocity_.store(velocity, std::memory_order_relaxed);
    updateHeldNotes(note, true);
    if (isLegato()) {
        const auto current = currentNote();
        if (!current || heldNoteCount() < 2) {
            startLegatoNote(note, velocity, node, referenceFrequency);
        } else {
            glide(*current, note, node);
        }
        currentNote_.store(note, std::memory_order_relaxed);
    } else {
        retriggerNote(note, velocity, node, referenceFrequency);
    }
}

void MonoSynthHelper2::startLegatoNote(std::uint8_t note, std::uint8_t velocity, TWPolyphonicNode& node,
                                       double referenceFrequency)
{
    if (baseNote() && heldNoteCount() != 1) {
        glideFromBase(note, node);
        currentNote_.store(note, std::memory_order_relaxed);
        return;
    }
    // A glide left running would bend the new note.
    stopGlide();
    baseNote_.store(note, std::memory_order_relaxed);
    setBend(node, basePitchBend());
    node.play(note, velocity, frequencyOf(note, referenceFrequency), 0);
    currentNote_.store(note, std::memory_order_relaxed);
}

void MonoSynthHelper2::retriggerNote(std::uint8_t note, std::uint8_t velocity, TWPolyphonicNode& node,
                                     double referenceFrequency)
{
    stopGlide();
    if (const auto current = currentNote()) node.stop(*current);
    setBend(node, basePitchBend());
    node.play(note, velocity, frequencyOf(note, referenceFrequency), 0);
    baseNote_.store(note, std::memory_order_relaxed);
    currentNote_.store(note, std::memory_order_relaxed);
}

void MonoSynthHelper2::noteOff(std::uint8_t note, TWPolyphonicNode& node, double referenceFrequency)
{
    updateHeldNotes(note, false);
    const auto current = currentNote();
    if (!current || *current != note) return;
    const auto lowest = lowestHeldNote();
    if (isLegato()) {
        if (lowest) {
            glide(note, *lowest, node);
            currentNote_.store(*lowest, std::memory_order_relaxed);
        } else {
            stopGlide();
            if (const auto base = baseNote()) node.stop(*base);
            setBend(node, basePitchBend());
            baseNote_.store(noNote, std::memory_order_relaxed);
            currentNote_.store(noNote, std::memory_order_relaxed);
        }
        return;
    }
    stopGlide();
    currentNote_.store(noNote, std::memory_order_relaxed);
    node.stop(note);
    setBend(node, basePitchBend());
    if (lowest) {
        node.play(*lowest, lastPlayedVelocity(), frequencyOf(*lowest, referenceFrequency), 0);
        currentNote_.store(*lowest, std::memory_order_relaxed);
    }
}

void MonoSynthHelper2::glide(std::uint8_t from, std::uint8_t to, TWPolyphonicNode& node)
{
    const auto base = baseNote();
    if (!base) return;
    stopGlide();
    const int target = to - *base;
    currentNote_.store(to, std::memory_order_relaxed);
    const double time = glideTime();
    if (time <= immediateGlideTime || from == to) {
        setBend(node, basePitchBend() + target);
        return;
    }
    startGlide(node, from - *base, target, false, time);
}

void MonoSynthHelper2::glideFromBase(std::uint8_t to, TWPolyphonicNode& node)
{
    const auto base = baseNote();
    if (!base) return;
    stopGlide();
    const int target = to - *base;
    const double time = glideTime();
    if (time <= immediateGlideTime || target == 0) {
        setBend(node, basePitchBend() + target);
    } else {
        startGlide(node, 0, target, true, time);
    }
    currentNote_.store(to, std::memory_order_relaxed);
}
