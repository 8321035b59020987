/*
 * Tracks a playback position over a main range and an optional loop, forwards or backwards.
 * Control calls store a new position and leave a pending move in atomics; takeUpMove adopts that
 * move into renderPosition_, advance decides whether the next position ends, wraps or continues
 * playback, and publish makes the render position visible unless a newer move is waiting. A Motion
 * gathers the range, loop and direction for one rate, so these steps work from the same values.
 */
#include "Tonewright/Native/Kernels/TWRangePlayer.hpp"

#include <algorithm>

// Returns false and leaves the field alone for NaN or infinity. Clamping comes before the
// conversion because an out-of-range double has no defined integer value. Halves round away from
// zero: 10.5 is stored as 11.
bool TWRangePlayer::storeFrame(std::atomic<std::int64_t>& field, double value) noexcept {
    if (!std::isfinite(value)) return false;
    constexpr auto limit = static_cast<double>(kMaximumPoint);
    field.store(static_cast<std::int64_t>(std::round(std::clamp(value, -limit, limit))));
    return true;
}

void TWRangePlayer::setTempStartPoint(double value) noexcept {
    // The flag is raised only after the point is stored, so a reader that sees it does not pick up
    // an older point.
    if (storeFrame(tempStartPoint_, value)) useTempStartPoint_.store(true);
}

void TWRangePlayer::setTempEndPoint(double value) noexcept {
    if (storeFrame(tempEndPoint_, value)) useTempEndPoint_.store(true);
}

// Backwards playback swaps the roles: with points 0 and 48000 and no temporary ones, rate 1 gives
// {0, 48000} and rate -1 gives {48000, 0}.
TWRangePlayer::Range TWRangePlayer::range(double rate) const noexcept {
    const bool useStart = useTempStartPoint_.load();
    const bool useEnd = useTempEndPoint_.load();
    // Points are within ±2^53, exact as doubles.
    const auto frame = [](const std::atomic<std::int64_t>& point) { return static_cast<double>(point.load()); };
    if (rate > 0) {
        return {frame(useStart ? tempStartPoint_ : startPoint_), frame(useEnd ? tempEndPoint_ : endPoint_)};
    }
    const double end = frame(useEnd ? tempStartPoint_ : startPoint_);
    if (rate == 0) return {0, end};
    return {frame(useStart && useEnd ? tempEndPoint_ : endPoint_), end};
}

bool TWRangePlayer::pastEnd(double x, const Range& r, double rate) noexcept {
    if (rate == 0) return x > 0;
    // Landing exactly on the end is not past it. For a range from 100 down to 50, 50 still plays
    // and 49 is past.
    return (x > r.end && r.end >= r.start) || (x < r.end && r.end < r.start);
}

TWRangePlayer::Motion TWRangePlayer::motion(double rate) const noexcept {
    const Range r = range(rate);
    const auto loopStart = static_cast<double>(loopStartPoint_.load());
    const auto loopEnd = static_cast<double>(loopEndPoint_.load());
    // Direction follows both the order of the points and the sign of the rate. Points 100 and 200
    // at rate -1 run downwards, wrapping from below 100 to 200. Equal points count as forward.
    const bool loopForward =
        (loopEnd > loopStart && rate >= 0) || (loopEnd < loopStart && rate < 0) || loopEnd == loopStart;
    return Motion{.rate = rate,
                  .start = r.start,
                  .end = r.end,
                  .mainDirection = r.end < r.start ? -1.0 : 1.0,
                  .loopDirection = loopForward ? 1.0 : -1.0,
                  .loopTarget = rate > 0 ? loopStart : (rate < 0 ? loopEnd : 0.0),
                  .loopBoundary = rate > 0 ? loopEnd : (rate < 0 ? loopStart : 0.0),
                  .loop = loop_.load()};
}

void TWRangePlayer::start() noexcept {
    const Motion m = motion(rateForPosition());
    // Stored here as well as in the pending move, so position reports the new start before the
    // render side takes it up.
    position_.store(m.start);
    move_.store(Start);
    started_.store(true);
    const int direction = m.mainDirection < 0 ? -1 : 1;
    const double jumpTarget = m.loop ? m.loopTarget : m.start;
    moved(m.start, direction, jumpTarget);
    starting(m.start, direction, jumpTarget);
}

// Temporary points last for one play only; the position stays where it is.
void TWRangePlayer::stop() noexcept {
    started_.store(false);
    useTempStartPoint_.store(false);
    useTempEndPoint_.store(false);
}

void TWRangePlayer::rewind() noexcept {
    const Motion m = motion(rateForPosition());
    position_.store(m.start);
    move_.store(Rewind);
    moved(m.start, m.mainDirection < 0 ? -1 : 1, m.loop ? m.loopTarget : m.start);
}

void TWRangePlayer::seekTo(double position) noexcept {
    if (!std::isfinite(position)) return;
    const Motion m = motion(rateForPosition());
    // Kept apart from position_, which publish overwrites, and stored before move_ so that
    // takeUpMove finds it.
    seekPosition_.store(position);
    position_.store(position);
    move_.store(Seek);
    moved(position, m.mainDirection < 0 ? -1 : 1, m.loop ? m.loopTarget : m.start);
}

double TWRangePlayer::position() const noexcept {
    const double rate = rateForPosition();
    const Range r = range(rate);
    if (r.end == r.start) return 0; // an empty range has no progress
    const double p = (position_.load() - r.start) / (r.end - r.start);
    // Keeps progress measured from the start point in reverse too: from 48000 down to 0, position
    // 36000 gives p = 0.25 and returns 0.75.
    return rate > 0 ? p : 1 - p;
}

void TWRangePlayer::takeUpMove(const Motion& m) noexcept {
    // Reading and clearing in one step takes up each move once; a later move replaces one still
    // waiting. Only Start resets the loop state.
    switch (move_.exchange(None)) {
    case Start:
        renderPosition_ = m.start;
        inLoopPhase_ = false;
        mainPlayComplete_ = false;
        break;
    case Rewind:
        renderPosition_ = m.start;
        break;
    case Seek:
        renderPosition_ = seekPosition_.load();
        break;
    default:
        break;
    }
}

// Returns whether playback goes on. It changes renderPosition_ only to jump to the loop target;
// otherwise next is not stored here.
bool TWRangePlayer::advance(double next, const Motion& m) noexcept {
    if (!started_.load(std::memory_order_relaxed)) return false;
    const Range r{m.start, m.end};
    const bool past = pastEnd(next, r, m.rate);
    if (past) mainPlayComplete_ = true;
    if (m.loop) {
        if (!inLoopPhase_ && mainPlayComplete_ && past) {
            inLoopPhase_ = true;
            renderPosition_ = m.loopTarget;
        }
        if (inLoopPhase_ && mainPlayComplete_) {
            // The jump lands exactly on the target, dropping any overshoot. With a range of 0 to
            // 200 and a loop of 100 to 200, a next of 201 enters the loop and also counts as a
            // wrap, so the callback runs at once.
            const bool wrapped = m.loopDirection > 0 ? next > m.loopBoundary : next < m.loopBoundary;
            if (wrapped) {
                renderPosition_ = m.loopTarget;
                loopCallback_.call();
            }
        }
        return true;
    }
    if (past) {
        // Stopping first means that a start made from the completion handler is not undone.
        stop();
        completionHandler_.call();
        return false;
    }
    return true;
}

void TWRangePlayer::publish(const Motion& m) noexcept {
    // A start, rewind or seek made during the cycle keeps its position and the reader's
    // expectation until the next cycle takes it up.
    if (move_.load() != None) return;
    position_.store(renderPosition_);
    tellRenderPosition(m);
}

void TWRangePlayer::tellRenderPosition(const Motion& m) noexcept {
    const double direction = inLoopPhase_ ? m.loopDirection : m.mainDirection;
    moved(renderPosition_, direction < 0 ? -1 : 1, m.loop ? m.loopTarget : m.start);
}
