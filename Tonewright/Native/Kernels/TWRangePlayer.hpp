#pragma once
// The play logic shared by the disk streamer and the wave-table player: a start and an end point
// (with one-time overrides), a loop range, the direction each implies, and the per-frame decision
// to go on, stop (completion handler) or wrap (loop callback). Positions are frames; points are
// whole frames in 64-bit integers, so a point past 2^24 lands on its frame.
//
// Per frame: `next` (the position one step on) past the play range's end stops the play or, with
// loop on, enters the loop phase at the loop start (loop end for negative rates); in the loop
// phase passing the loop's far end wraps back. The frame in which a play ends is silent.
//
// Threads: the setters, start, stop, rewind and seekTo come from the thread that drives the unit
// and store atomics only; start, rewind and seekTo are taken up by the render thread at its next
// cycle. The rest runs on the render thread, which calls the handlers.

#include <atomic>
#include <cmath>
#include <cstdint>

#include "Tonewright/Native/Base/TWRenderCallback.hpp"

class TWRangePlayer {
public:
    /// Largest point magnitude kept (2^53: every frame up to it is exact in a double position).
    static constexpr std::int64_t kMaximumPoint = std::int64_t{1} << 53;

    // Points in frames, rounded to the nearest whole frame and kept within ±kMaximumPoint;
    // values that are not finite are ignored.
    void setStartPoint(double value) noexcept { storeFrame(startPoint_, value); }
    void setEndPoint(double value) noexcept { storeFrame(endPoint_, value); }
    void setLoopStartPoint(double value) noexcept { storeFrame(loopStartPoint_, value); }
    void setLoopEndPoint(double value) noexcept { storeFrame(loopEndPoint_, value); }
    /// For the next play only.
    void setTempStartPoint(double value) noexcept;
    void setTempEndPoint(double value) noexcept;
    std::int64_t startPoint() const noexcept { return startPoint_.load(); }
    std::int64_t endPoint() const noexcept { return endPoint_.load(); }
    std::int64_t loopStartPoint() const noexcept { return loopStartPoint_.load(); }
    std::int64_t loopEndPoint() const noexcept { return loopEndPoint_.load(); }
    void setLoop(bool loop) noexcept { loop_.store(loop); }

    void setCompletionHandler(TWRenderCallback::Callback handler) { completionHandler_.set(std::move(handler)); }
    void setLoadCompletionHandler(TWRenderCallback::Callback handler) { loadCompletionHandler_.set(std::move(handler)); }
    void setLoopCallback(TWRenderCallback::Callback handler) { loopCallback_.set(std::move(handler)); }

    void start() noexcept;
    /// No completion handler; the overrides are dropped.
    void stop() noexcept;
    /// Back to the start position.
    void rewind() noexcept;
    /// To a frame position; values that are not finite are ignored.
    void seekTo(double position) noexcept;
    bool isPlaying() const noexcept { return started_.load(); }

    /// Progress through the play range, 0 … 1 (1 − progress for negative rates); 0 for an
    /// empty range.
    double position() const noexcept;
    /// The frame position the render thread reached.
    double framePosition() const noexcept { return position_.load(); }

protected:
    /// What a rate makes of the points, for one frame or a cycle at a steady rate.
    struct Motion {
        double rate;
        double start;        // start position
        double end;          // end position
        double mainDirection;
        double loopDirection;
        double loopTarget;   // where the loop phase (re)starts
        double loopBoundary; // passing it wraps
        bool loop;
    };

    virtual ~TWRangePlayer() = default;
    virtual double rateForPosition() const noexcept = 0;
    /// Tells the owner where play went (a reader that keeps ahead, for one).
    virtual void moved(double /*position*/, int /*direction*/, double /*jumpTarget*/) noexcept {}
    /// Called by start() once the owner has heard where the play begins (moved()); the owner may
    /// ready the play's first frames before start() returns.
    virtual void starting(double /*position*/, int /*direction*/, double /*jumpTarget*/) noexcept {}

    Motion motion(double rate) const noexcept;
    /// Step per frame at that speed (source frames per output frame, without sign).
    double step(const Motion& m, double speed) const noexcept {
        return (inLoopPhase_ ? m.loopDirection : m.mainDirection) * speed;
    }
    /// Applies a pending start, rewind or seek; call at the start of a cycle.
    void takeUpMove(const Motion& m) noexcept;
    /// The decision for one frame given the position one step on; false when the play is (or
    /// just went) silent.
    bool advance(double next, const Motion& m) noexcept;
    /// Publishes the position at the end of a cycle.
    void publish(const Motion& m) noexcept;
    /// Tells the owner (moved()) where the render position is, without publishing it.
    void tellRenderPosition(const Motion& m) noexcept;
    void callLoadCompletion() noexcept { loadCompletionHandler_.call(); }

    double renderPosition_ = 0;

private:
    enum Move : std::uint32_t { None = 0, Start = 1, Rewind = 2, Seek = 3 };
    struct Range {
        double start;
        double end;
    };

    static bool storeFrame(std::atomic<std::int64_t>& field, double value) noexcept;
    Range range(double rate) const noexcept;
    static bool pastEnd(double x, const Range& r, double rate) noexcept;

    std::atomic<std::int64_t> startPoint_{0}, endPoint_{1}, tempStartPoint_{0}, tempEndPoint_{1};
    std::atomic<bool> useTempStartPoint_{false}, useTempEndPoint_{false};
    std::atomic<std::int64_t> loopStartPoint_{0}, loopEndPoint_{1};
    std::atomic<bool> loop_{false};
    std::atomic<bool> started_{false};
    std::atomic<std::uint32_t> move_{None};
    std::atomic<double> seekPosition_{0};
    std::atomic<double> position_{0};

    bool mainPlayComplete_ = false;
    bool inLoopPhase_ = false;

    TWRenderCallback completionHandler_;
    TWRenderCallback loadCompletionHandler_;
    TWRenderCallback loopCallback_;
};
